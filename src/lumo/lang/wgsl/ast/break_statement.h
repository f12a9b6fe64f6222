// `break;`

#ifndef LUMO_LANG_WGSL_AST_BREAK_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_BREAK_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

/// `break;`.
class BreakStatement final : public Castable<BreakStatement, Statement> {
  public:
    BreakStatement(GenerationID pid, NodeID nid, const Source& src);
    ~BreakStatement() override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BREAK_STATEMENT_H_
