// lumo::spirv::reader::DecomposeStridedMatrix: matrix members with a column stride WGSL cannot
// give a matrix become arrays of columns with that stride.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_DECOMPOSE_STRIDED_MATRIX_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_DECOMPOSE_STRIDED_MATRIX_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::spirv::reader {

/// For each member of a uniform or storage structure that carries a matrix stride attribute:
/// - a stride equal to the matrix's natural column stride only loses the stride attribute and its
///   ignore-stride companion;
/// - any other stride on a matCxR<T> member makes the member array<vecR<T>, Cu> with that array
///   stride (and only its offset as attribute); a read of the whole member goes through the
///   generated "arr_to_matCxR_stride_S" function, a whole write through "matCxR_stride_S_to_arr",
///   a column access stays an element access;
/// - any other stride on an array of matrices (array<matCxR<T>, N> with stride A) makes the member
///   array<array<vecR<T>, Cu> with the stride, N> with stride A: a matrix element read goes
///   through "arr_to_matCxR_stride_S", written through "matCxR_stride_S_to_arr", the whole array
///   through "arr_to_mat_array" and "mat_array_to_arr" (element by element), columns and pointers
///   to an element reach the element's array;
/// - on arrays of arrays of matrices it is the error "custom matrix strides not currently
///   supported on nested arrays of matrices".
/// Returns no program when no such member exists.
class DecomposeStridedMatrix final
    : public Castable<DecomposeStridedMatrix, ast::transform::Transform> {
  public:
    DecomposeStridedMatrix();
    ~DecomposeStridedMatrix() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_DECOMPOSE_STRIDED_MATRIX_H_
