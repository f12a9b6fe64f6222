// `@group(expression)`

#ifndef LUMO_LANG_WGSL_AST_GROUP_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_GROUP_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@group(expression)`.
class GroupAttribute final : public Castable<GroupAttribute, Attribute> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = GroupAttribute;

    GroupAttribute(GenerationID pid, NodeID nid, const Source& src, const Expression* exp);
    ~GroupAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const GroupAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_GROUP_ATTRIBUTE_H_
