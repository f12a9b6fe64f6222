// A structure declaration

#ifndef LUMO_LANG_WGSL_AST_STRUCT_H_
#define LUMO_LANG_WGSL_AST_STRUCT_H_

#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Identifier;
class StructMember;

/// A structure declaration.
class Struct final : public Castable<Struct, TypeDecl> {
  public:
    Struct(GenerationID pid,
           NodeID nid,
           const Source& src,
           const Identifier* n,
           VectorRef<const StructMember*> mems,
           VectorRef<const Attribute*> attrs);
    ~Struct() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Struct* Clone(CloneContext& ctx) const override;

    /// The members in source order.
    const Vector<const StructMember*, 8> members;

    /// The attributes of the structure.
    const Vector<const Attribute*, 4> attributes;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_STRUCT_H_
