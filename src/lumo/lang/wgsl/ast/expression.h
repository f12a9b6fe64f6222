// Abstract base of every expression, type expressions included

#ifndef LUMO_LANG_WGSL_AST_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/node.h"

namespace lumo::ast {

/// Abstract base of every expression, type expressions included.
class Expression : public Castable<Expression, Node> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Expression;

  protected:
    Expression(GenerationID pid, NodeID nid, const Source& src) : Base(pid, nid, src) {}

  public:
    ~Expression() override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_EXPRESSION_H_
