// A type alias declaration

#ifndef LUMO_LANG_WGSL_AST_ALIAS_H_
#define LUMO_LANG_WGSL_AST_ALIAS_H_

#include "lumo/lang/wgsl/ast/type_decl.h"

namespace lumo::ast {

class Identifier;
class IdentifierExpression;

/// A type alias declaration.
class Alias final : public Castable<Alias, TypeDecl> {
  public:
    Alias(GenerationID pid,
          NodeID nid,
          const Source& src,
          const Identifier* n,
          const IdentifierExpression* subtype);
    ~Alias() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Alias* Clone(CloneContext& ctx) const override;

    /// The aliased type; never null.
    const IdentifierExpression* type;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_ALIAS_H_
