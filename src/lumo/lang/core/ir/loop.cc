// Loops.
#include "lumo/lang/core/ir/loop.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"

// Ties three blocks into one structured loop, walks them and copies them as a unit. The
// constructor requires all three and makes the loop their parent. An unused initializer is
// therefore a block without a terminator, not a null pointer, which is what HasInitializer()
// tests.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Loop);

namespace lumo::core::ir {

Loop::Loop(ir::Id id, ir::Block* i, MultiInBlock* b, MultiInBlock* c)
    : Base(id), initializer_(i), body_(b), continuing_(c) {
    LUMO_ASSERT(initializer_);
    LUMO_ASSERT(body_);
    LUMO_ASSERT(continuing_);
    initializer_->SetParent(this);
    body_->SetParent(this);
    continuing_->SetParent(this);
}

Loop::~Loop() = default;

std::string Loop::KindName() const {
    return "loop";
}

bool Loop::HasInitializer() const {
    return initializer_->Terminator() != nullptr;
}

void Loop::VisitBlocks(const std::function<void(ir::Block*)>& fn) {
    // Visits in the order initializer, body, continuing. The casts give the list a single element
    // type; the range-for could not deduce one from mixed pointer types.
    for (ir::Block* block :
         {initializer_, static_cast<ir::Block*>(body_), static_cast<ir::Block*>(continuing_)}) {
        if (block != nullptr) {
            fn(block);
        }
    }
}

void Loop::VisitBlocks(const std::function<void(const ir::Block*)>& fn) const {
    for (const ir::Block* block :
         {static_cast<const ir::Block*>(initializer_), static_cast<const ir::Block*>(body_),
          static_cast<const ir::Block*>(continuing_)}) {
        if (block != nullptr) {
            fn(block);
        }
    }
}

Loop* Loop::Clone(CloneContext& ctx) {
    // The blocks start empty because the loop that holds them must exist before any contents are
    // cloned.
    auto* i = ctx.ir.CreateBlock<MultiInBlock>();
    auto* b = ctx.ir.CreateBlock<MultiInBlock>();
    auto* c = ctx.ir.CreateBlock<MultiInBlock>();
    auto* copy = ctx.ir.CreateInstruction<Loop>(i, b, c);
    // Before the blocks, so that the branches and exits inside them target the copy.
    ctx.Replace(this, copy);
    initializer_->CloneInto(ctx, i);
    body_->CloneInto(ctx, b);
    continuing_->CloneInto(ctx, c);
    CloneResultsInto(ctx, copy);
    return copy;
}

}  // namespace lumo::core::ir
