// lumo::spirv::reader::DecomposeStridedArray: arrays with an explicit element stride become
// arrays of a structure whose one member is padded to the stride.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_DECOMPOSE_STRIDED_ARRAY_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_DECOMPOSE_STRIDED_ARRAY_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::spirv::reader {

/// WGSL has no array stride. Each array type whose stride differs from its element's natural
/// stride becomes an array of a wrapper structure "strided_arr" (one per array type, with "_1",
/// "_2"... for the next ones) holding the element as member "el" with @size(stride); an element
/// access a[i] becomes a[i].el and an array value constructor wraps each argument. An array type
/// whose stride is its natural one only loses the stride attribute. Runs after SimplifyPointers:
/// an index through a pointer is an internal compiler error. Returns no program when no array
/// type carries a stride attribute.
class DecomposeStridedArray final
    : public Castable<DecomposeStridedArray, ast::transform::Transform> {
  public:
    DecomposeStridedArray();
    ~DecomposeStridedArray() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_DECOMPOSE_STRIDED_ARRAY_H_
