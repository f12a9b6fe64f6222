// An `override` declaration; the initializer may be null

#ifndef LUMO_LANG_WGSL_AST_OVERRIDE_H_
#define LUMO_LANG_WGSL_AST_OVERRIDE_H_

#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Expression;
class Identifier;
class IdentifierExpression;

/// An `override` declaration; the initializer may be null.
class Override final : public Castable<Override, Variable> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Override;

    Override(GenerationID pid,
             NodeID nid,
             const Source& src,
             const Identifier* n,
             const IdentifierExpression* ty,
             const Expression* init,
             AttributeList attrs);
    ~Override() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Override* Clone(CloneContext& ctx) const override;

    const char* Kind() const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_OVERRIDE_H_
