// Abstract base of the index and member accessors

#ifndef LUMO_LANG_WGSL_AST_ACCESSOR_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_ACCESSOR_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/expression.h"

namespace lumo::ast {

/// Abstract base of the index and member accessors.
class AccessorExpression : public Castable<AccessorExpression, Expression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = AccessorExpression;

  protected:
    AccessorExpression(GenerationID pid, NodeID nid, const Source& src, const Expression* obj);

  public:
    ~AccessorExpression() override;

    /// The accessed value.
    const Expression* object;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_ACCESSOR_EXPRESSION_H_
