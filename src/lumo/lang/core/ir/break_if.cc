// Break-ifs.
#include "lumo/lang/core/ir/break_if.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/multi_in_block.h"

// Builds the terminator that closes a loop's continuing block. Construction links it to the loop
// twice, as a branch into the body and as an exit of the loop, so a clone made through the
// constructor gets both links for its remapped loop.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::BreakIf);

namespace lumo::core::ir {

BreakIf::BreakIf(ir::Id id,
                 ir::Value* condition,
                 ir::Loop* loop,
                 VectorRef<ir::Value*> next_iter_values,
                 VectorRef<ir::Value*> exit_values)
    : Base(id), loop_(loop), num_next_iter_values_(next_iter_values.Length()) {
    LUMO_ASSERT(loop_);
    AddOperand(kConditionOperandOffset, condition);
    AddOperands(kArgsOperandOffset, next_iter_values);
    // Both lists share one operand array, filled in index order. With two next-iteration values
    // these take operands 1 and 2, and the exit values start at 3.
    AddOperands(kArgsOperandOffset + num_next_iter_values_, exit_values);
    loop_->Body()->AddInboundBranch(this);
    SetControlInstruction(loop_);
}

BreakIf::~BreakIf() = default;

std::string BreakIf::KindName() const {
    return "break_if";
}

BreakIf* BreakIf::Clone(CloneContext& ctx) {
    return ctx.ir.CreateInstruction<BreakIf>(ctx.Remap(Condition()), ctx.Remap(loop_),
                                             ctx.Remap(NextIterValues()), ctx.Remap(ExitValues()));
}

}  // namespace lumo::core::ir
