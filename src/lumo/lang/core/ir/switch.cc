// Switches.
#include "lumo/lang/core/ir/switch.h"

#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/module.h"

// Implements the multi-way branch, whose condition is an operand while its cases, with their
// selectors and blocks, sit in a separate list. VisitBlocks hands out the case blocks in list
// order, which is how walks such as the reference analyses reach nested code. Clone creates the
// copy from the remapped condition, registers it, then fills in its cases and results.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Switch);

namespace lumo::core::ir {

Switch::Switch(ir::Id id, ir::Value* cond) : Base(id) {
    LUMO_ASSERT(cond);
    AddOperand(kConditionOperandOffset, cond);
}

Switch::~Switch() = default;

std::string Switch::KindName() const {
    return "switch";
}

void Switch::VisitBlocks(const std::function<void(ir::Block*)>& fn) {
    for (Case& c : cases_) {
        if (c.block != nullptr) {
            fn(c.block);
        }
    }
}

void Switch::VisitBlocks(const std::function<void(const ir::Block*)>& fn) const {
    for (const Case& c : cases_) {
        if (c.block != nullptr) {
            fn(c.block);
        }
    }
}

Switch* Switch::Clone(CloneContext& ctx) {
    auto* copy = ctx.ir.CreateInstruction<Switch>(ctx.Remap(Condition()));
    // Before the blocks, so that the exits inside them leave the copy.
    ctx.Replace(this, copy);
    copy->cases_.Reserve(cases_.Length());
    for (const Case& c : cases_) {
        auto* block = ctx.ir.CreateBlock<ir::Block>();
        block->SetParent(copy);
        c.block->CloneInto(ctx, block);
        Case out;
        for (const CaseSelector& selector : c.selectors) {
            // Selector values are held by the case and not as operands, so they are cloned here; a
            // selector without a value keeps its null.
            out.selectors.Push(CaseSelector{
                selector.selector_value ? ctx.Clone(selector.selector_value) : nullptr});
        }
        out.block = block;
        copy->cases_.Push(std::move(out));
    }
    CloneResultsInto(ctx, copy);
    return copy;
}

}  // namespace lumo::core::ir
