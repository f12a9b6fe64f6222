// lumo::sem::Load: the implicit read of the memory that a reference expression names.

#ifndef LUMO_LANG_WGSL_SEM_LOAD_H_
#define LUMO_LANG_WGSL_SEM_LOAD_H_

#include "lumo/lang/wgsl/sem/value_expression.h"

namespace lumo::sem {

/// Reads the memory of a reference. Its type is the reference's store type; it has no constant
/// value. A reference whose type is no memory view is an internal compiler error.
class Load final : public Castable<Load, ValueExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Load;

    Load(const ValueExpression* reference, const Statement* statement, core::EvaluationStage stage);
    ~Load() override;

    /// The expression whose memory is read.
    const ValueExpression* Reference() const { return Operand(); }
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_LOAD_H_
