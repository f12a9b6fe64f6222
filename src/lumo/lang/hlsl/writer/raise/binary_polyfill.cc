// hlsl.BinaryPolyfill.
#include "lumo/lang/hlsl/writer/raise/binary_polyfill.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace {

// Replaces multiplications that involve a matrix and another matrix or a vector, and
// floating-point remainders. Process() first collects the matching instructions and only then
// rewrites them, so the module is not changed during the walk and the multiply that Modulo() emits
// is not visited. Both rewrites put new instructions in front of the old one and leave it for
// Process() to destroy.
struct BinaryPolyfillState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};

    void Process() {
        Vector<core::ir::Binary*, 4> binary_worklist;
        for (core::ir::Instruction* inst : ir.Instructions()) {
            auto* binary = inst->As<core::ir::Binary>();
            if (binary == nullptr) {
                continue;
            }
            const core::type::Type* lhs = binary->LHS()->Type();
            const core::type::Type* rhs = binary->RHS()->Type();
            if (binary->Op() == core::BinaryOp::kMultiply) {
                bool lhs_mat = lhs->Is<core::type::Matrix>();
                bool rhs_mat = rhs->Is<core::type::Matrix>();
                // A matrix times a scalar is not collected, since HLSL's * already scales a
                // matrix.
                if ((lhs->Is<core::type::Vector>() && rhs_mat) ||
                    (lhs_mat && rhs->Is<core::type::Vector>()) || (lhs_mat && rhs_mat)) {
                    binary_worklist.Push(binary);
                }
            } else if (binary->Op() == core::BinaryOp::kModulo && lhs->IsFloatScalarOrVector()) {
                binary_worklist.Push(binary);
            }
        }
        for (core::ir::Binary* binary : binary_worklist) {
            if (binary->Op() == core::BinaryOp::kMultiply) {
                MatrixMultiply(binary);
            } else if (binary->Op() == core::BinaryOp::kModulo) {
                Modulo(binary);
            } else {
                LUMO_UNIMPLEMENTED();
            }
            // Destroyed last because the rewrites use it as their insertion point.
            binary->Destroy();
        }
    }

    /// HLSL's mul(a, b) treats a matrix as WGSL's transposed, so the operands swap.
    void MatrixMultiply(core::ir::Binary* binary) {
        core::ir::Value* lhs = binary->LHS();
        core::ir::Value* rhs = binary->RHS();
        // The result object moves to the new call, so its users and its name need no update.
        core::ir::InstructionResult* result = binary->DetachResult();
        auto* call = b.Call<hlsl::ir::BuiltinCall>(result, hlsl::BuiltinFn::kMul, rhs, lhs);
        call->InsertBefore(binary);
    }

    /// WGSL's floating-point % truncates the quotient: lhs - trunc(lhs / rhs) * rhs.
    void Modulo(core::ir::Binary* binary) {
        const core::type::Type* type = binary->Result()->Type();
        core::ir::Value* lhs = binary->LHS();
        core::ir::Value* rhs = binary->RHS();
        core::ir::Value* difference = nullptr;
        b.InsertBefore(binary, [&] {
            auto* div = b.Binary(core::BinaryOp::kDivide, type, lhs, rhs);
            auto* let = b.Let(type);
            let->SetValue(div->Result());
            // A core call, which hlsl.BuiltinPolyfill rewrites in turn if it runs afterwards.
            auto* truncated = b.Call(type, core::BuiltinFn::kTrunc, let->Result());
            auto* product = b.Binary(core::BinaryOp::kMultiply, type, truncated, rhs);
            difference = b.Binary(core::BinaryOp::kSubtract, type, lhs, product)->Result();
        });
        // Unlike the matrix case the old result is not reused, so its users are moved to the
        // difference before the instruction goes.
        binary->Result()->ReplaceAllUsesWith(difference);
    }
};

}  // namespace

Result<SuccessType> BinaryPolyfill(core::ir::Module& ir) {
    auto valid = core::ir::ValidateBeforePass(
        ir, "hlsl.BinaryPolyfill",
        core::ir::Capabilities{core::ir::Capability::kAllowPointersAndHandlesInStructures});
    if (valid != Success) {
        return valid;
    }
    BinaryPolyfillState{ir}.Process();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
