// `continue;`

#ifndef LUMO_LANG_WGSL_AST_CONTINUE_STATEMENT_H_
#define LUMO_LANG_WGSL_AST_CONTINUE_STATEMENT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

/// `continue;`.
class ContinueStatement final : public Castable<ContinueStatement, Statement> {
  public:
    ContinueStatement(GenerationID pid, NodeID nid, const Source& src);
    ~ContinueStatement() override;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CONTINUE_STATEMENT_H_
