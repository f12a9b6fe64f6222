// Abstract base of the compiler-internal attributes that transforms attach; never written in WGSL

#ifndef LUMO_LANG_WGSL_AST_INTERNAL_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_INTERNAL_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class IdentifierExpression;

/// Abstract base of the compiler-internal attributes that transforms attach; never written in WGSL.
/// Its source range is always empty.
class InternalAttribute : public Castable<InternalAttribute, Attribute> {
  public:
  protected:
    InternalAttribute(GenerationID pid, NodeID nid, VectorRef<const IdentifierExpression*> deps);

  public:
    ~InternalAttribute() override;

    /// @returns "internal" for every internal attribute.
    std::string Name() const override;

    /// @returns the internal attribute's own name.
    virtual std::string InternalName() const = 0;

    /// The declarations that the attribute refers to.
    const Vector<const IdentifierExpression*, 1> dependencies;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INTERNAL_ATTRIBUTE_H_
