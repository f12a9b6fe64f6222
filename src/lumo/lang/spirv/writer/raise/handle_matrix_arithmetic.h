// spirv.HandleMatrixArithmetic: matrix operations in the forms SPIR-V has instructions for.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_HANDLE_MATRIX_ARITHMETIC_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_HANDLE_MATRIX_ARITHMETIC_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// Rewrites in @p ir every binary with a matrix operand and every conversion to a matrix type:
/// multiplications become the dialect calls matrix_times_matrix, matrix_times_vector,
/// matrix_times_scalar (the matrix first, also for scalar * matrix) and vector_times_matrix;
/// additions, subtractions and conversions are done column by column and the matrix is rebuilt
/// with a construct that takes over the old result. Another operator on a matrix is an internal
/// compiler error.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> HandleMatrixArithmetic(core::ir::Module& ir);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_HANDLE_MATRIX_ARITHMETIC_H_
