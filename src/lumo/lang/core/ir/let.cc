// Lets.
#include "lumo/lang/core/ir/let.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Implements the let instruction, which takes one value operand and yields one result. Cloning
// remaps the operand through the clone context and gives the copy a result of its own.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Let);

namespace lumo::core::ir {

Let::Let(ir::Id id, InstructionResult* result, ir::Value* value) : Base(id) {
    AddOperand(kValueOperandOffset, value);
    AddResult(result);
}

Let::~Let() = default;

std::string Let::KindName() const {
    return "let";
}

Let* Let::Clone(CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    auto* copy = ctx.ir.CreateInstruction<Let>(new_result, ctx.Remap(Value()));
    // Names are kept by the module rather than the instruction, so the copy's result must be named
    // explicitly.
    if (Symbol name = ctx.ir.GetName(Result())) {
        ctx.ir.SetName(copy->Result(), name.Name());
    }
    return copy;
}

}  // namespace lumo::core::ir
