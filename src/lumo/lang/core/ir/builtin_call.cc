// Builtin calls of any dialect.
#include "lumo/lang/core/ir/builtin_call.h"

// Sets up the operands and result of builtin calls, in a plain form and a member form that also
// takes an object.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::BuiltinCall);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::MemberBuiltinCall);

namespace lumo::core::ir {

BuiltinCall::BuiltinCall(ir::Id id, InstructionResult* result, VectorRef<ir::Value*> args)
    : Base(id) {
    // Set for every call, as the constructor is not told which builtin it is.
    SetOrderSensitive();
    AddOperands(0, args);
    AddResult(result);
}

BuiltinCall::~BuiltinCall() = default;

MemberBuiltinCall::MemberBuiltinCall(ir::Id id,
                                     InstructionResult* result,
                                     ir::Value* object,
                                     VectorRef<ir::Value*> args)
    : Base(id) {
    SetOrderSensitive();
    // The object goes in ahead of the arguments, each at its fixed offset.
    AddOperand(kObjectOperandOffset, object);
    AddOperands(kArgsOperandOffset, args);
    AddResult(result);
}

MemberBuiltinCall::~MemberBuiltinCall() = default;

}  // namespace lumo::core::ir
