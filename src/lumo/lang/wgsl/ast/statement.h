// Abstract base of every statement

#ifndef LUMO_LANG_WGSL_AST_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_STATEMENT_H_

#include "lumo/lang/wgsl/ast/node.h"

namespace lumo::ast {

/// Abstract base of every statement.
class Statement : public Castable<Statement, Node> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Statement;

  protected:
    Statement(GenerationID pid, NodeID nid, const Source& src) : Base(pid, nid, src) {}

  public:
    ~Statement() override;

    /// @returns the statement's kind as the parser names it in a diagnostic about a missing
    /// semicolon: "statement" for the kinds without a name of their own.
    const char* Name() const;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_STATEMENT_H_
