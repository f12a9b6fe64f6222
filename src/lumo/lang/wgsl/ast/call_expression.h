// A call of a function or builtin, or a value constructor or conversion (the target names the type)

#ifndef LUMO_LANG_WGSL_AST_CALL_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_CALL_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::ast {

class IdentifierExpression;

/// A call of a function or builtin, or a value constructor or conversion (the target names the
/// type).
class CallExpression final : public Castable<CallExpression, Expression> {
  public:
    CallExpression(GenerationID pid,
                   NodeID nid,
                   const Source& src,
                   const IdentifierExpression* tgt,
                   VectorRef<const Expression*> arguments);
    ~CallExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const CallExpression* Clone(CloneContext& ctx) const override;

    /// The called function, builtin or type.
    const IdentifierExpression* target;

    /// The arguments.
    const Vector<const Expression*, 8> args;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CALL_EXPRESSION_H_
