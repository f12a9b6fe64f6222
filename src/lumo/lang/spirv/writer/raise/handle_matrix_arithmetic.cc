// spirv.HandleMatrixArithmetic.
#include "lumo/lang/spirv/writer/raise/handle_matrix_arithmetic.h"

#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/writer/raise/module_has_type.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer::raise {

namespace {

using core::ir::Instruction;
using core::ir::Value;

// Lowers matrix arithmetic by walking the module's binaries and conversions and replacing those
// that involve a matrix. A product maps to one dialect call, whereas sums, differences and
// conversions are split into column vectors and put together again. MatrixOf gives null for a
// value of another type, which is how the walk picks its binaries. A rewrite inserts its
// instructions before the old one and moves the old result onto the last of them, so existing
// users need no update; only then is the old instruction destroyed.
const core::type::Matrix* MatrixOf(const Value* v) {
    return v->Type()->As<core::type::Matrix>();
}

struct HandleMatrixArithmeticState {
    core::ir::Module& ir;
    core::ir::Builder b{ir};

    void Run() {
        // The column-wise rewrites create binaries and conversions of their own, but on vectors,
        // so these would fail the matrix tests below if the walk met them.
        for (Instruction* inst : ir.InstructionsOf<core::ir::CoreBinary, core::ir::Convert>()) {
            if (auto* binary = inst->As<core::ir::CoreBinary>()) {
                // One matrix operand is enough: scalar * matrix and vector * matrix have it on the
                // right only.
                if (MatrixOf(binary->LHS()) || MatrixOf(binary->RHS())) {
                    b.InsertBefore(binary, [&] { RewriteBinary(binary); });
                    binary->Destroy();
                }
            } else if (auto* convert = inst->As<core::ir::Convert>()) {
                if (convert->Result()->Type()->Is<core::type::Matrix>()) {
                    b.InsertBefore(convert, [&] { ColumnWiseConvert(convert); });
                    convert->Destroy();
                }
            }
        }
    }

    void RewriteBinary(core::ir::CoreBinary* binary) {
        core::BinaryOp op = binary->Op();
        // Sums and differences work element by element and can be split by column; an element of a
        // matrix product mixes a row with a column, so products cannot.
        if (op == core::BinaryOp::kAdd || op == core::BinaryOp::kSubtract) {
            ColumnWiseBinary(binary);
            return;
        }
        if (op == core::BinaryOp::kMultiply) {
            Multiply(binary);
            return;
        }
        LUMO_UNREACHABLE() << "unhandled matrix arithmetic instruction";
    }

    void Multiply(core::ir::CoreBinary* binary) {
        Value* lhs = binary->LHS();
        Value* rhs = binary->RHS();
        const auto* lt = lhs->Type();
        const auto* rt = rhs->Type();
        // kNone stands for an operand pairing that no branch below has matched, and leads to the
        // internal error.
        spirv::BuiltinFn fn = spirv::BuiltinFn::kNone;
        Value* first = lhs;
        Value* second = rhs;
        if (lt->Is<core::type::Matrix>()) {
            if (rt->Is<core::type::Matrix>()) {
                fn = spirv::BuiltinFn::kMatrixTimesMatrix;
            } else if (rt->Is<core::type::Vector>()) {
                fn = spirv::BuiltinFn::kMatrixTimesVector;
            } else if (rt->Is<core::type::Scalar>()) {
                fn = spirv::BuiltinFn::kMatrixTimesScalar;
            }
        } else if (lt->Is<core::type::Scalar>()) {
            // OpMatrixTimesScalar takes the matrix first.
            fn = spirv::BuiltinFn::kMatrixTimesScalar;
            first = rhs;
            second = lhs;
        } else if (lt->Is<core::type::Vector>()) {
            // The right operand must be a matrix here, because Run passes on binaries with at
            // least one matrix operand and the left one is a vector.
            fn = spirv::BuiltinFn::kVectorTimesMatrix;
        }
        if (fn == spirv::BuiltinFn::kNone) {
            LUMO_UNREACHABLE() << "unhandled matrix arithmetic instruction";
        }
        b.Call<spirv::ir::BuiltinCall>(binary->DetachResult(), fn, first, second);
    }

    void ColumnWiseBinary(core::ir::CoreBinary* binary) {
        const auto* mat = binary->Result()->Type()->As<core::type::Matrix>();
        LUMO_ASSERT(mat);
        Vector<Value*, 4> columns;
        // One round per column, not per row: a mat3x2 takes three rounds, each on a vec2.
        for (uint32_t i = 0; i < mat->Columns(); i++) {
            auto* lhs = b.Access(mat->ColumnType(), binary->LHS(), core::u32(i));
            auto* rhs = b.Access(mat->ColumnType(), binary->RHS(), core::u32(i));
            columns.Push(b.Binary(binary->Op(), mat->ColumnType(), lhs, rhs)->Result());
        }
        b.Construct(binary->DetachResult(), columns);
    }

    void ColumnWiseConvert(core::ir::Convert* convert) {
        const auto* mat = convert->Result()->Type()->As<core::type::Matrix>();
        Value* source = convert->Args()[0];
        const auto* src = source->Type()->As<core::type::Matrix>();
        LUMO_ASSERT(src);
        Vector<Value*, 4> columns;
        // The access uses the source's column type and the conversion the target's: from
        // mat2x2<f32> to mat2x2<f16>, a round reads a vec2<f32> and makes a vec2<f16>.
        for (uint32_t i = 0; i < mat->Columns(); i++) {
            auto* column = b.Access(src->ColumnType(), source, core::u32(i));
            columns.Push(b.Convert(mat->ColumnType(), column)->Result());
        }
        b.Construct(convert->DetachResult(), columns);
    }
};

}  // namespace

Result<SuccessType> HandleMatrixArithmetic(core::ir::Module& ir) {
    // Runs before any rewrite, so on failure this pass has changed nothing.
    auto valid = core::ir::ValidateBeforePass(ir, "spirv.HandleMatrixArithmetic", {});
    if (valid != Success) {
        return valid;
    }
    // Both rewrites need a matrix operand or result.
    if (ModuleHasType<core::type::Matrix>(ir)) {
        HandleMatrixArithmeticState{ir}.Run();
    }
    return Success;
}

}  // namespace lumo::spirv::writer::raise
