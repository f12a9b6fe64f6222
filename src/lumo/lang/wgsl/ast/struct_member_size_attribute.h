// `@size(expression)` on a structure member

#ifndef LUMO_LANG_WGSL_AST_STRUCT_MEMBER_SIZE_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_STRUCT_MEMBER_SIZE_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@size(expression)` on a structure member.
class StructMemberSizeAttribute final : public Castable<StructMemberSizeAttribute, Attribute> {
  public:
    StructMemberSizeAttribute(GenerationID pid,
                              NodeID nid,
                              const Source& src,
                              const Expression* exp);
    ~StructMemberSizeAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const StructMemberSizeAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_STRUCT_MEMBER_SIZE_ATTRIBUTE_H_
