// `object.member`, swizzles included

#include "lumo/lang/wgsl/ast/member_accessor_expression.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/utils/ice/ice.h"

// Expression node that adds a member name to the object held by its accessor base class. The
// constructor accepts only a plain, non-null identifier, and Clone() copies the object and then
// the name.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::MemberAccessorExpression);

namespace lumo::ast {

MemberAccessorExpression::MemberAccessorExpression(GenerationID pid,
                                                   NodeID nid,
                                                   const Source& src,
                                                   const Expression* obj,
                                                   const Identifier* mem)
    : Base(pid, nid, src, obj), member(mem) {
    // This must stay ahead of the templated check below, which dereferences the pointer.
    LUMO_ASSERT(member);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(member, generation_id);
    LUMO_ASSERT(!member->Is<TemplatedIdentifier>());
}

MemberAccessorExpression::~MemberAccessorExpression() = default;

const MemberAccessorExpression* MemberAccessorExpression::Clone(CloneContext& ctx) const {
    // The object comes from the base class, yet it is cloned here because the constructor needs
    // both children at once.
    auto* obj = ctx.Clone(object);
    auto* mem = ctx.Clone(member);
    return ctx.dst->Create<MemberAccessorExpression>(source, obj, mem);
}

}  // namespace lumo::ast
