// The `_` on the left of a phony assignment

#ifndef LUMO_LANG_WGSL_AST_PHONY_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_PHONY_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/expression.h"

namespace lumo::ast {

/// The `_` on the left of a phony assignment.
class PhonyExpression final : public Castable<PhonyExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = PhonyExpression;

    PhonyExpression(GenerationID pid, NodeID nid, const Source& src);
    ~PhonyExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const PhonyExpression* Clone(CloneContext& ctx) const override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_PHONY_EXPRESSION_H_
