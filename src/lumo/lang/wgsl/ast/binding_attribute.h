// `@binding(expression)`

#ifndef LUMO_LANG_WGSL_AST_BINDING_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_BINDING_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@binding(expression)`.
class BindingAttribute final : public Castable<BindingAttribute, Attribute> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = BindingAttribute;

    BindingAttribute(GenerationID pid, NodeID nid, const Source& src, const Expression* exp);
    ~BindingAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const BindingAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BINDING_ATTRIBUTE_H_
