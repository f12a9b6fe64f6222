// `@align(expression)` on a structure member

#ifndef LUMO_LANG_WGSL_AST_STRUCT_MEMBER_ALIGN_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_STRUCT_MEMBER_ALIGN_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// `@align(expression)` on a structure member.
class StructMemberAlignAttribute final : public Castable<StructMemberAlignAttribute, Attribute> {
  public:
    StructMemberAlignAttribute(GenerationID pid,
                               NodeID nid,
                               const Source& src,
                               const Expression* exp);
    ~StructMemberAlignAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const StructMemberAlignAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_STRUCT_MEMBER_ALIGN_ATTRIBUTE_H_
