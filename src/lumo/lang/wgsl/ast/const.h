// A `const` declaration; its initializer is never null

#ifndef LUMO_LANG_WGSL_AST_CONST_H_
#define LUMO_LANG_WGSL_AST_CONST_H_

#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Expression;
class Identifier;
class IdentifierExpression;

/// A `const` declaration; its initializer is never null.
class Const final : public Castable<Const, Variable> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Const;

    Const(GenerationID pid,
          NodeID nid,
          const Source& src,
          const Identifier* n,
          const IdentifierExpression* ty,
          const Expression* init,
          AttributeList attrs);
    ~Const() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Const* Clone(CloneContext& ctx) const override;

    const char* Kind() const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CONST_H_
