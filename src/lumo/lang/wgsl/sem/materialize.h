// lumo::sem::Materialize: an abstract-typed expression given a concrete type.

#ifndef LUMO_LANG_WGSL_SEM_MATERIALIZE_H_
#define LUMO_LANG_WGSL_SEM_MATERIALIZE_H_

#include "lumo/lang/wgsl/sem/value_expression.h"

namespace lumo::sem {

/// Gives @p expr the concrete @p type. Constant stage when a constant value is given, else not
/// evaluated; never side effects.
class Materialize final : public Castable<Materialize, ValueExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Materialize;

    Materialize(const ValueExpression* expr,
                const Statement* statement,
                const core::type::Type* type,
                const core::constant::Value* constant);
    ~Materialize() override;

    /// The abstract-typed expression.
    const ValueExpression* Expr() const { return Operand(); }
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_MATERIALIZE_H_
