// core.VectorizeScalarMatrixConstructors: matrices constructed from scalars are constructed from
// column vectors instead.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_VECTORIZE_SCALAR_MATRIX_CONSTRUCTORS_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_VECTORIZE_SCALAR_MATRIX_CONSTRUCTORS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir::transform {

/// Rewrites every matrix construction whose first operand is a scalar into one column-vector
/// construction per column (operands taken in column-major order), followed by the construction
/// of the matrix from those columns, which keeps the original result so its uses are unchanged.
/// Constructions from columns, conversions, copies and zero values are left alone. A scalar
/// construction must have exactly columns x rows operands; fewer is an internal compiler error.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> VectorizeScalarMatrixConstructors(Module& ir);

}  // namespace lumo::core::ir::transform

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_VECTORIZE_SCALAR_MATRIX_CONSTRUCTORS_H_
