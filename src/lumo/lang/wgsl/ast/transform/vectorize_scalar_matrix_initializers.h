// lumo::ast::transform::VectorizeScalarMatrixInitializers: matrix constructors from scalars
// become constructors from column vectors.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_VECTORIZE_SCALAR_MATRIX_INITIALIZERS_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_VECTORIZE_SCALAR_MATRIX_INITIALIZERS_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// `matCxR<T>(e0, ..., eN)` becomes `matCxR<T>(vecR<T>(...), ...)`, column by column; a single
/// scalar argument becomes a call of a generated `build_matCxR` helper (one per matrix type) that
/// fills every element with it. Returns nothing when there is no such constructor.
class VectorizeScalarMatrixInitializers final
    : public Castable<VectorizeScalarMatrixInitializers, Transform> {
  public:
    VectorizeScalarMatrixInitializers();
    ~VectorizeScalarMatrixInitializers() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_VECTORIZE_SCALAR_MATRIX_INITIALIZERS_H_
