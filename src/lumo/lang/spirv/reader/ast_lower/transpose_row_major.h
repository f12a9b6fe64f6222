// lumo::spirv::reader::TransposeRowMajor: stores row-major matrix members of uniform and storage
// structures transposed, and converts every use between the stored and the logical matrix.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_TRANSPOSE_ROW_MAJOR_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_TRANSPOSE_ROW_MAJOR_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::spirv::reader {

/// A WGSL matrix in memory is always column-major. A structure member marked row_major (a matCxR
/// or an array of them) in a structure used in the uniform or storage address space is declared
/// with its transposed type matRxC (column-major matRxC is row-major matCxR; arrays keep their
/// stride through a stride attribute) and every use is converted:
/// - whole matrices through transpose(), whole arrays through "lumo_transpose_array" helpers;
/// - single columns through "lumo_load_row_major_column" / "lumo_store_row_major_column"
///   helpers that take a pointer to the stored matrix;
/// - single elements by swapping the two indices (m[c][r] is stored at m[r][c]);
/// - a member read from a structure value, and the argument of a structure value constructor
///   with one argument per member, are converted as whole values. Calls of user functions
///   returning such a structure already carry the stored form and are left alone.
/// Returns no program when no such member exists.
class TransposeRowMajor final : public Castable<TransposeRowMajor, ast::transform::Transform> {
  public:
    TransposeRowMajor();
    ~TransposeRowMajor() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_TRANSPOSE_ROW_MAJOR_H_
