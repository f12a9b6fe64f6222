// Abstract base of the declarations that name a type: structures and aliases

#ifndef LUMO_LANG_WGSL_AST_TYPE_DECL_H_
#define LUMO_LANG_WGSL_AST_TYPE_DECL_H_

#include "lumo/lang/wgsl/ast/node.h"

namespace lumo::ast {

class Identifier;

/// Abstract base of the declarations that name a type: structures and aliases.
class TypeDecl : public Castable<TypeDecl, Node> {
  public:
  protected:
    TypeDecl(GenerationID pid, NodeID nid, const Source& src, const Identifier* n);

  public:
    ~TypeDecl() override;

    /// The declared name; never templated.
    const Identifier* name;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_TYPE_DECL_H_
