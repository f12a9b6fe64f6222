// lumo::hlsl::ir::Ternary: HLSL's conditional expression.
#include "lumo/lang/hlsl/ir/ternary.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/module.h"

// Builds and copies a conditional expression whose meaning rests on operand position, so the
// constructor and Clone both have to keep the order false, true, condition.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::ir::Ternary);

namespace lumo::hlsl::ir {

Ternary::Ternary(core::ir::Id id,
                 core::ir::InstructionResult* result,
                 VectorRef<core::ir::Value*> args)
    : Base(id) {
    AddResult(result);
    // Offset 0 puts args[0], args[1] and args[2] where False(), True() and Condition() read them.
    AddOperands(0, args);
}

Ternary::~Ternary() = default;

std::string Ternary::KindName() const {
    return "hlsl.ternary";
}

Ternary* Ternary::Clone(core::ir::CloneContext& ctx) {
    auto* new_result = ctx.Clone(Result());
    auto operands = ctx.Remap(OperandSlice());
    return ctx.ir.CreateInstruction<Ternary>(new_result, operands);
}

}  // namespace lumo::hlsl::ir
