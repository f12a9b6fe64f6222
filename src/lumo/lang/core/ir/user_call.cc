// Calls of IR functions.
#include "lumo/lang/core/ir/user_call.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"

// Keeps a call's target and arguments in one operand list with the function first, so argument 2
// is operand 3; replacing the arguments therefore means storing the target again too.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::UserCall);

namespace lumo::core::ir {

UserCall::UserCall(ir::Id id,
                   InstructionResult* result,
                   Function* target,
                   VectorRef<ir::Value*> args)
    : Base(id) {
    SetOrderSensitive();
    AddOperand(kFunctionOperandOffset, target);
    AddOperands(kArgsOperandOffset, args);
    AddResult(result);
}

UserCall::~UserCall() = default;

std::string UserCall::KindName() const {
    return "call";
}

Function* UserCall::Target() const {
    if (OperandCount() == 0) {
        return nullptr;
    }
    return lumo::As<Function>(Operand(kFunctionOperandOffset));
}

void UserCall::SetArgs(VectorRef<ir::Value*> args) {
    // Copied before anything is cleared, because args could be a view into this call's own
    // operands, which are rewritten below.
    Vector<ir::Value*, 4> fresh(args);
    // Target() reads operand 0, so it must run before the clearing.
    Function* target = Target();
    ClearOperandUsages();
    AddOperand(kFunctionOperandOffset, target);
    AddOperands(kArgsOperandOffset, fresh);
}

UserCall* UserCall::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    // Stays null for a call without operands, which has no operand 0 to remap.
    Function* target = nullptr;
    if (OperandCount() != 0) {
        target = ctx.Remap<ir::Value>(Operand(kFunctionOperandOffset))->As<Function>();
    }
    auto* copy = ctx.ir.CreateInstruction<UserCall>(new_result, target, ctx.Remap(Args()));
    // The constructor takes no template parameters, so without this step the copy would lack them.
    CopyTemplateParamsTo(copy);
    return copy;
}

}  // namespace lumo::core::ir
