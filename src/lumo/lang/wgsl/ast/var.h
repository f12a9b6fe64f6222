// A `var` declaration, at module or function scope

#ifndef LUMO_LANG_WGSL_AST_VAR_H_
#define LUMO_LANG_WGSL_AST_VAR_H_

#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Expression;
class Identifier;
class IdentifierExpression;

/// A `var` declaration, at module or function scope.
class Var final : public Castable<Var, Variable> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Var;

    Var(GenerationID pid,
        NodeID nid,
        const Source& src,
        const Identifier* n,
        const IdentifierExpression* ty,
        const Expression* address_space,
        const Expression* access,
        const Expression* init,
        AttributeList attrs);
    ~Var() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Var* Clone(CloneContext& ctx) const override;

    const char* Kind() const override;

    /// The address space written in the template list; null when not written.
    const Expression* declared_address_space;

    /// The access mode written in the template list; null when not written.
    const Expression* declared_access;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_VAR_H_
