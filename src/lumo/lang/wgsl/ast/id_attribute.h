// `@id(expression)`

#ifndef LUMO_LANG_WGSL_AST_ID_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_ID_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@id(expression)`.
class IdAttribute final : public Castable<IdAttribute, Attribute> {
  public:
    IdAttribute(GenerationID pid, NodeID nid, const Source& src, const Expression* exp);
    ~IdAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const IdAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_ID_ATTRIBUTE_H_
