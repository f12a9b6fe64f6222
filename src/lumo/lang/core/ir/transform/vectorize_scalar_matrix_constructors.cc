// core.VectorizeScalarMatrixConstructors.
#include "lumo/lang/core/ir/transform/vectorize_scalar_matrix_constructors.h"

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir::transform {

namespace {

struct State {
    Module& ir;
    Builder b{ir};

    void Process() {
        // The candidates are gathered first: the rewrite creates instructions, and the arena must
        // not grow under the walk. The new constructions take vectors, so none is a candidate.
        Vector<Construct*, 16> worklist;
        for (Instruction* inst : ir.InstructionsOf<Construct>()) {
            auto* construct = inst->As<Construct>();
            if (construct == nullptr || !construct->Alive()) {
                continue;
            }
            if (!construct->Result()->Type()->Is<core::type::Matrix>()) {
                continue;
            }
            auto args = construct->Operands();
            if (args.IsEmpty() || !args[0]->Type()->Is<core::type::Scalar>()) {
                continue;
            }
            worklist.Push(construct);
        }
        for (Construct* construct : worklist) {
            b.InsertBefore(construct, [&] { ReplaceConstructor(construct); });
        }
    }

    /// Builds the columns of @p construct from its scalars, then the matrix from the columns
    /// under the original result, and destroys @p construct.
    void ReplaceConstructor(Construct* construct) {
        const auto* mat = construct->Result()->Type()->As<core::type::Matrix>();
        const core::type::Vector* column_type = mat->ColumnType();
        const uint32_t rows = mat->Rows();
        auto args = construct->Operands();

        Vector<Value*, 4> columns;
        for (uint32_t c = 0; c < mat->Columns(); c++) {
            Vector<Value*, 4> elements;
            for (uint32_t r = 0; r < rows; r++) {
                elements.Push(args[c * rows + r]);
            }
            columns.Push(b.Construct(column_type, std::move(elements))->Result());
        }
        b.Construct(construct->DetachResult(), std::move(columns));
        construct->Destroy();
    }
};

}  // namespace

Result<SuccessType> VectorizeScalarMatrixConstructors(Module& ir) {
    auto valid = ValidateBeforePass(
        ir, "core.VectorizeScalarMatrixConstructors",
        Capabilities{Capability::kAllowPointersAndHandlesInStructures,
                     Capability::kAllowVectorElementPointer, Capability::kAllowAnyLetType});
    if (valid != Success) {
        return valid;
    }
    State{ir}.Process();
    return Success;
}

}  // namespace lumo::core::ir::transform
