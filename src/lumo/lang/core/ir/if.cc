// Ifs.
#include "lumo/lang/core/ir/if.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Implements the two-way branch and its const-expression variant, which differ here only in their
// kind name and in the class their clone gets. The constructor stores the condition as an operand
// and makes the instruction the parent of both blocks. Clone is written once, in If, and calls the
// virtual CreateCopy to make an instruction of the right class.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::If);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::ConstExprIf);

namespace lumo::core::ir {

If::If(ir::Id id, ir::Value* cond, ir::Block* t, ir::Block* f) : Base(id), true_(t), false_(f) {
    LUMO_ASSERT(true_);
    LUMO_ASSERT(false_);
    AddOperand(kConditionOperandOffset, cond);
    true_->SetParent(this);
    false_->SetParent(this);
}

If::~If() = default;

std::string If::KindName() const {
    return "if";
}

void If::VisitBlocks(const std::function<void(ir::Block*)>& fn) {
    if (true_ != nullptr) {
        fn(true_);
    }
    if (false_ != nullptr) {
        fn(false_);
    }
}

void If::VisitBlocks(const std::function<void(const ir::Block*)>& fn) const {
    if (true_ != nullptr) {
        fn(true_);
    }
    if (false_ != nullptr) {
        fn(false_);
    }
}

If* If::CreateCopy(CloneContext& ctx, ir::Value* cond, ir::Block* t, ir::Block* f) {
    return ctx.ir.CreateInstruction<If>(cond, t, f);
}

If* If::Clone(CloneContext& ctx) {
    ir::Value* cond = ctx.Remap(Condition());
    // Created empty, since the new If needs non-null blocks at construction; CloneInto fills them
    // afterwards.
    auto* t = ctx.ir.CreateBlock<ir::Block>();
    auto* f = ctx.ir.CreateBlock<ir::Block>();
    If* copy = CreateCopy(ctx, cond, t, f);
    // Before the blocks, so that the exits inside them leave the copy.
    ctx.Replace(this, copy);
    true_->CloneInto(ctx, t);
    false_->CloneInto(ctx, f);
    CloneResultsInto(ctx, copy);
    return copy;
}

ConstExprIf::ConstExprIf(ir::Id id, ir::Value* cond, ir::Block* t, ir::Block* f)
    : Base(id, cond, t, f) {}

ConstExprIf::~ConstExprIf() = default;

std::string ConstExprIf::KindName() const {
    return "constexpr_if";
}

// Without this override, cloning a ConstExprIf would yield a plain If, because the inherited Clone
// creates its copy through here.
If* ConstExprIf::CreateCopy(CloneContext& ctx, ir::Value* cond, ir::Block* t, ir::Block* f) {
    return ctx.ir.CreateInstruction<ConstExprIf>(cond, t, f);
}

}  // namespace lumo::core::ir
