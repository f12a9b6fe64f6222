// One member of a structure declaration

#ifndef LUMO_LANG_WGSL_AST_STRUCT_MEMBER_H_
#define LUMO_LANG_WGSL_AST_STRUCT_MEMBER_H_

#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Identifier;
class IdentifierExpression;

/// One member of a structure declaration.
class StructMember final : public Castable<StructMember, Node> {
  public:
    StructMember(GenerationID pid,
                 NodeID nid,
                 const Source& src,
                 const Identifier* n,
                 const IdentifierExpression* ty,
                 VectorRef<const Attribute*> attrs);
    ~StructMember() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const StructMember* Clone(CloneContext& ctx) const override;

    /// The member name; never templated.
    const Identifier* name;

    /// The member type; never null.
    const IdentifierExpression* type;

    /// The member attributes (offset, size, align, location, builtin, ...).
    const Vector<const Attribute*, 4> attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_STRUCT_MEMBER_H_
