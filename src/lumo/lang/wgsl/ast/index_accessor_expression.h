// `object[index]`

#ifndef LUMO_LANG_WGSL_AST_INDEX_ACCESSOR_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_INDEX_ACCESSOR_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/accessor_expression.h"

namespace lumo::ast {

class Expression;

/// `object[index]`.
class IndexAccessorExpression final : public Castable<IndexAccessorExpression, AccessorExpression> {
  public:
    IndexAccessorExpression(GenerationID pid,
                            NodeID nid,
                            const Source& src,
                            const Expression* obj,
                            const Expression* idx);
    ~IndexAccessorExpression() override;

    /// The index.
    const Expression* index;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INDEX_ACCESSOR_EXPRESSION_H_
