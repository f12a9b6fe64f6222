// Multi-entry blocks: parameters and inbound branches.
#include "lumo/lang/core/ir/multi_in_block.h"

#include <new>

#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/utils/ice/ice.h"

// Keeps a block's parameter list and the parameters' own block pointers in step, and records the
// branches that enter the block. Both SetParams overloads end in one routine, which detaches the
// old parameters, replaces the list whole, then attaches the new ones. CloneInto fills an existing
// block through it before the instructions are cloned.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::MultiInBlock);

namespace lumo::core::ir {

MultiInBlock::MultiInBlock() = default;

MultiInBlock::~MultiInBlock() {
    // The list keeps its state outside itself, in branch_state_, so the word must be passed in
    // here.
    inbound_branches_.Release(branch_state_);
}

MultiInBlock* MultiInBlock::Clone(CloneContext&) {
    LUMO_UNREACHABLE() << "blocks must be cloned with CloneInto";
    return nullptr;
}

void MultiInBlock::CloneInto(CloneContext& ctx, Block* out) {
    LUMO_ASSERT(out->Is<MultiInBlock>());
    auto* multi = static_cast<MultiInBlock*>(out);
    Vector<BlockParam*, 2> params;
    for (BlockParam* param : Params()) {
        params.Push(ctx.Clone(param));
    }
    multi->SetParams(std::move(params));
    Block::CloneInto(ctx, out);
}

void MultiInBlock::SetParams(VectorRef<BlockParam*> params) {
    // Copied first because the argument may view this block's own list, whose storage Assign frees
    // before it reads.
    Vector<BlockParam*, 2> fresh(params);
    // A parameter that moved to another block since keeps its new owner.
    for (BlockParam* param : Params()) {
        if (param != nullptr && param->Block() == this) {
            param->SetBlock(nullptr);
        }
    }
    params_.Assign(fresh.Slice());
    // A local predicate (function.cc has a file-local one of the same name, which the assertion's
    // message names too).
    auto IsNull = [](const BlockParam* p) { return p == nullptr; };
    LUMO_ASSERT(!params_.Any(IsNull));
    for (BlockParam* param : Params()) {
        param->SetBlock(this);
    }
}

void MultiInBlock::SetParams(std::initializer_list<BlockParam*> params) {
    SetParams(Vector<BlockParam*, 2>(params));
}

void MultiInBlock::AddInboundBranch(ir::Terminator* node) {
    LUMO_ASSERT(node != nullptr);
    inbound_branches_.Push(branch_state_, node);
}

void MultiInBlock::ParamList::Assign(const lumo::Slice<BlockParam*>& params) {
    Free();
    if (params.IsEmpty()) {
        return;
    }
    // One allocation holds the length, then the pointers: where both are 8 bytes, three parameters
    // take 8 + 24 = 32 bytes.
    storage_ = static_cast<unsigned char*>(
        ::operator new(sizeof(size_t) + params.Length() * sizeof(BlockParam*)));
    new (storage_) size_t(params.Length());
    auto* items = reinterpret_cast<BlockParam**>(storage_ + sizeof(size_t));
    for (size_t i = 0; i < params.Length(); i++) {
        new (items + i) BlockParam*(params[i]);
    }
}

void MultiInBlock::ParamList::Free() {
    ::operator delete(storage_);
    // Null stands for the empty list, so Assign can return early and a repeated Free does nothing.
    storage_ = nullptr;
}

}  // namespace lumo::core::ir
