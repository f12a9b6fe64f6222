// The explicit byte offset of a structure member; never written in WGSL

#ifndef LUMO_LANG_WGSL_AST_STRUCT_MEMBER_OFFSET_ATTRIBUTE_H_
#define LUMO_LANG_WGSL_AST_STRUCT_MEMBER_OFFSET_ATTRIBUTE_H_

#include "lumo/lang/wgsl/ast/attribute.h"

namespace lumo::ast {

class Expression;

/// The explicit byte offset of a structure member; never written in WGSL.
class StructMemberOffsetAttribute final : public Castable<StructMemberOffsetAttribute, Attribute> {
  public:
    StructMemberOffsetAttribute(GenerationID pid,
                                NodeID nid,
                                const Source& src,
                                const Expression* exp);
    ~StructMemberOffsetAttribute() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const StructMemberOffsetAttribute* Clone(CloneContext& ctx) const override;

    std::string Name() const override;

    /// The attribute's argument.
    const Expression* expression;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_STRUCT_MEMBER_OFFSET_ATTRIBUTE_H_
