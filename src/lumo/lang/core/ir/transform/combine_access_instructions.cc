// core.CombineAccessInstructions.
#include "lumo/lang/core/ir/transform/combine_access_instructions.h"

#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"

namespace lumo::core::ir::transform {

namespace {

struct CombineAccessInstructionsState {
    Module& ir;

    /// True when an access takes @p parent's result as its object.
    static bool HasChildAccess(Access* parent) {
        for (const Usage& use : parent->Result()->Usages()) {
            if (use.operand_index == Access::kObjectOperandOffset &&
                use.instruction->Is<Access>()) {
                return true;
            }
        }
        return false;
    }

    void Process() {
        // The arena walk reaches every access wherever it stands. A child visited before its
        // parent has pulled its own children onto the parent's result, so they are folded
        // again when the parent is visited: chains collapse whatever their creation order.
        for (Instruction* inst : ir.InstructionsOf<Access>()) {
            auto* parent = inst->As<Access>();
            if (parent == nullptr || !parent->Alive()) {
                continue;
            }
            // Most accesses feed loads and stores only: look for a child before paying for the
            // copy of the use set that a rewrite under iteration needs.
            if (HasChildAccess(parent)) {
                parent->Result()->ForEachUse([&](Usage use) {
                    auto* child = use.instruction->As<Access>();
                    if (child == nullptr || use.operand_index != Access::kObjectOperandOffset) {
                        return;
                    }
                    Vector<Value*, 8> operands;
                    operands.Push(parent->Object());
                    for (Value* idx : parent->Indices()) {
                        operands.Push(idx);
                    }
                    for (Value* idx : child->Indices()) {
                        operands.Push(idx);
                    }
                    child->SetOperands(operands);
                });
            }
            if (!parent->Result()->IsUsed()) {
                parent->Destroy();
            }
        }
    }
};

}  // namespace

Result<SuccessType> CombineAccessInstructions(Module& ir) {
    auto valid = ValidateBeforePass(ir, "core.CombineAccessInstructions", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    CombineAccessInstructionsState{ir}.Process();
    return Success;
}

}  // namespace lumo::core::ir::transform
