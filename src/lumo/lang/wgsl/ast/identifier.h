// A name: of a declaration, of a member, or as used by an expression

#ifndef LUMO_LANG_WGSL_AST_IDENTIFIER_H_
#define LUMO_LANG_WGSL_AST_IDENTIFIER_H_

#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::ast {

/// A name: of a declaration, of a member, or as used by an expression.
class Identifier : public Castable<Identifier, Node> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Identifier;

    Identifier(GenerationID pid, NodeID nid, const Source& src, Symbol sym);
    ~Identifier() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Identifier* Clone(CloneContext& ctx) const override;

    /// The interned name.
    const Symbol symbol;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_IDENTIFIER_H_
