// A `const_assert`, at module scope or as a statement

#ifndef LUMO_LANG_WGSL_AST_CONST_ASSERT_H_
#define LUMO_LANG_WGSL_AST_CONST_ASSERT_H_

#include "lumo/lang/wgsl/ast/statement.h"

namespace lumo::ast {

class Expression;

/// A `const_assert`, at module scope or as a statement.
class ConstAssert final : public Castable<ConstAssert, Statement> {
  public:
    ConstAssert(GenerationID pid, NodeID nid, const Source& src, const Expression* cond);
    ~ConstAssert() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const ConstAssert* Clone(CloneContext& ctx) const override;

    /// The asserted condition; never null.
    const Expression* condition;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_CONST_ASSERT_H_
