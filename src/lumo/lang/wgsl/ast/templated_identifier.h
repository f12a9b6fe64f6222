// A name with a template list: `vec3<f32>`, `array<f32, 4>`, `ptr<function, i32>`

#ifndef LUMO_LANG_WGSL_AST_TEMPLATED_IDENTIFIER_H_
#define LUMO_LANG_WGSL_AST_TEMPLATED_IDENTIFIER_H_

#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Expression;

/// A name with a template list: `vec3<f32>`, `array<f32, 4>`, `ptr<function, i32>`.
class TemplatedIdentifier final : public Castable<TemplatedIdentifier, Identifier> {
  public:
    TemplatedIdentifier(GenerationID pid,
                        NodeID nid,
                        const Source& src,
                        Symbol sym,
                        VectorRef<const Expression*> args,
                        VectorRef<const Attribute*> attrs);
    ~TemplatedIdentifier() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const TemplatedIdentifier* Clone(CloneContext& ctx) const override;

    /// The template arguments; never empty.
    const Vector<const Expression*, 3> arguments;

    /// The attributes of the identifier.
    const Vector<const Attribute*, 0> attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_TEMPLATED_IDENTIFIER_H_
