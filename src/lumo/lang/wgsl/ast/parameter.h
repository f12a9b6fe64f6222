// A formal parameter of a function; its initializer is always null

#ifndef LUMO_LANG_WGSL_AST_PARAMETER_H_
#define LUMO_LANG_WGSL_AST_PARAMETER_H_

#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class Attribute;
class Expression;
class Identifier;
class IdentifierExpression;

/// A formal parameter of a function; its initializer is always null.
class Parameter final : public Castable<Parameter, Variable> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Parameter;

    Parameter(GenerationID pid,
              NodeID nid,
              const Source& src,
              const Identifier* n,
              const IdentifierExpression* ty,
              AttributeList attrs);
    ~Parameter() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Parameter* Clone(CloneContext& ctx) const override;

    const char* Kind() const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_PARAMETER_H_
