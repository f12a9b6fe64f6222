// `object.member`, swizzles included

#ifndef LUMO_LANG_WGSL_AST_MEMBER_ACCESSOR_EXPRESSION_H_
#define LUMO_LANG_WGSL_AST_MEMBER_ACCESSOR_EXPRESSION_H_

#include "lumo/lang/wgsl/ast/accessor_expression.h"

namespace lumo::ast {

class Expression;
class Identifier;

/// `object.member`, swizzles included.
class MemberAccessorExpression final
    : public Castable<MemberAccessorExpression, AccessorExpression> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = MemberAccessorExpression;

    MemberAccessorExpression(GenerationID pid,
                             NodeID nid,
                             const Source& src,
                             const Expression* obj,
                             const Identifier* mem);
    ~MemberAccessorExpression() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const MemberAccessorExpression* Clone(CloneContext& ctx) const override;

    /// The member name; never templated.
    const Identifier* member;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_MEMBER_ACCESSOR_EXPRESSION_H_
