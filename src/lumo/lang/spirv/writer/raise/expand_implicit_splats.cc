// spirv.ExpandImplicitSplats.
#include "lumo/lang/spirv/writer/raise/expand_implicit_splats.h"

#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/spirv/ir/builtin_call.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Instruction;
using core::ir::Value;

// Rewrites vector constructs, binaries and mix calls that mix a scalar into a vector result, so
// that the scalar is repeated per component or handed to a dialect call. The entry function
// validates the module first, then a state object walks those three instruction kinds and sends
// each to its own handler. A handler checks the shape and returns without touching the instruction
// when it doesn't match. Constructs are extended in place and float multiplies are replaced, while
// the remaining cases share one helper that splats a single operand.
bool IsScalar(const Value* v) {
    return v != nullptr && v->Type() != nullptr && v->Type()->Is<core::type::Scalar>();
}

struct ExpandImplicitSplatsState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};

    void Run() {
        for (Instruction* inst : ir.InstructionsOf<core::ir::Construct, core::ir::CoreBinary,
                                                   core::ir::CoreBuiltinCall>()) {
            if (auto* construct = inst->As<core::ir::Construct>()) {
                ExpandConstruct(construct);
            } else if (auto* binary = inst->As<core::ir::CoreBinary>()) {
                ExpandBinary(binary);
            } else if (auto* call = inst->As<core::ir::CoreBuiltinCall>()) {
                ExpandMix(call);
            }
        }
    }

    /// vecN(s) becomes vecN(s, s, ...).
    void ExpandConstruct(core::ir::Construct* construct) {
        // A matrix or other non-vector result gives null here and is left alone, as is a vector
        // built from one vector, because its only argument is not a scalar.
        auto* vec = construct->Result()->Type()->As<core::type::Vector>();
        if (vec == nullptr || construct->Args().Length() != 1 || !IsScalar(construct->Args()[0])) {
            return;
        }
        Value* scalar = construct->Args()[0];
        // Starts at 1 because the first component is already an argument: a vec3 gets two more,
        // ending with three.
        for (uint32_t i = 1; i < vec->Width(); i++) {
            construct->AppendArg(scalar);
        }
    }

    void ExpandBinary(core::ir::CoreBinary* binary) {
        const auto* type = binary->Result()->Type();
        if (!type->Is<core::type::Vector>()) {
            return;
        }
        bool lhs_scalar = IsScalar(binary->LHS());
        bool rhs_scalar = IsScalar(binary->RHS());
        // A vector result doesn't imply a scalar operand: vector with vector has nothing to splat.
        if (!lhs_scalar && !rhs_scalar) {
            return;
        }
        // The element type decides the route: f32 and f16 vectors take the dialect call, while an
        // integer multiply falls through to the splat below.
        if (type->IsFloatVector() && binary->Op() == core::BinaryOp::kMultiply) {
            // OpVectorTimesScalar takes the vector first.
            Value* vector = lhs_scalar ? binary->RHS() : binary->LHS();
            Value* scalar = lhs_scalar ? binary->LHS() : binary->RHS();
            // The new call takes over the existing result value, so its users and its name carry
            // over without being rewritten. Detaching has to come before the binary is destroyed.
            auto* result = binary->DetachResult();
            auto* call = ir.CreateInstruction<spirv::ir::BuiltinCall>(
                result, spirv::BuiltinFn::kVectorTimesScalar, Vector<Value*, 2>{vector, scalar});
            binary->ReplaceWith(call);
            binary->Destroy();
            return;
        }
        SplatOperand(binary, lhs_scalar ? core::ir::CoreBinary::kLhsOperandOffset
                                        : core::ir::CoreBinary::kRhsOperandOffset);
    }

    /// mix(a, b, t) over vectors with a scalar t.
    void ExpandMix(core::ir::CoreBuiltinCall* call) {
        // Only the factor is examined. A mix whose result is a scalar already has matching
        // operands and stays as it is.
        if (call->Func() != core::BuiltinFn::kMix ||
            !call->Result()->Type()->Is<core::type::Vector>() || call->Args().Length() != 3 ||
            !IsScalar(call->Args()[2])) {
            return;
        }
        SplatOperand(call, 2);
    }

    /// Replaces operand @p index of @p inst with a construct of the instruction's vector result
    /// type holding that operand in every component.
    void SplatOperand(Instruction* inst, size_t index) {
        // Callers must have checked that the result is a vector, since the cast is used without a
        // null test.
        const auto* vec = inst->Result()->Type()->As<core::type::Vector>();
        Value* scalar = inst->Operands()[index];
        Vector<Value*, 4> args;
        for (uint32_t i = 0; i < vec->Width(); i++) {
            args.Push(scalar);
        }
        auto* construct = ir.CreateInstruction<core::ir::Construct>(b.InstructionResult(vec), args);
        // The construct has to precede the instruction that reads its result. Only the chosen
        // operand is swapped, so operand order is kept, which matters for subtraction and
        // division.
        construct->InsertBefore(inst);
        inst->SetOperand(index, construct->Result());
    }
};

}  // namespace

Result<SuccessType> ExpandImplicitSplats(core::ir::Module& ir) {
    // A failure is returned before any instruction has been changed.
    auto valid = core::ir::ValidateBeforePass(ir, "spirv.ExpandImplicitSplats", {});
    if (valid != Success) {
        return valid;
    }
    ExpandImplicitSplatsState{ir}.Run();
    return Success;
}

}  // namespace lumo::spirv::writer::raise
