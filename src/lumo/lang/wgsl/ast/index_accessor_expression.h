// `object[index]`

#ifndef LUMO_LANG_WGSL_AST_INDEX_ACCESSOR_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_INDEX_ACCESSOR_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/accessor_expression.h"

namespace lumo::ast {

class Expression;

/// `object[index]`.
class IndexAccessorExpression final : public Castable<IndexAccessorExpression, AccessorExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = IndexAccessorExpression;

    IndexAccessorExpression(GenerationID pid,
                            NodeID nid,
                            const Source& src,
                            const Expression* obj,
                            const Expression* idx);
    ~IndexAccessorExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const IndexAccessorExpression* Clone(CloneContext& ctx) const override;

    /// The index.
    const Expression* index;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_INDEX_ACCESSOR_EXPRESSION_H_
