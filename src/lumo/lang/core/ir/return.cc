// Returns.
#include "lumo/lang/core/ir/return.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/module.h"

// Builds and copies the terminator that leaves a function, kept as one operand for a bare return
// and two for one with a value; Clone picks between the two constructors by what Value() reports.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Return);

namespace lumo::core::ir {

Return::Return(ir::Id id, Function* func) : Base(id) {
    AddOperand(kFunctionOperandOffset, func);
}

Return::Return(ir::Id id, Function* func, ir::Value* value) : Base(id) {
    AddOperand(kFunctionOperandOffset, func);
    AddOperand(kArgsOperandOffset, value);
}

Return::~Return() = default;

std::string Return::KindName() const {
    return "return";
}

Function* Return::Func() const {
    return lumo::As<Function>(Operand(kFunctionOperandOffset));
}

Return* Return::Clone(CloneContext& ctx) {
    ir::Value* func_value = ctx.Remap(Operand(kFunctionOperandOffset));
    auto* func = lumo::As<Function>(func_value);
    // Value() gives null both for a missing operand 1 and for one that holds null, so either is
    // copied with the function alone.
    if (ir::Value* value = Value()) {
        return ctx.ir.CreateInstruction<Return>(func, ctx.Remap(value));
    }
    return ctx.ir.CreateInstruction<Return>(func);
}

}  // namespace lumo::core::ir
