// One member of a structure declaration

#include "lumo/lang/wgsl/ast/struct_member.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/utils/ice/ice.h"

// Builds and copies one structure member. The constructor enforces the rules on name, type and
// attributes, and a clone passes through the same checks.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::StructMember);

namespace lumo::ast {

StructMember::StructMember(GenerationID pid,
                           NodeID nid,
                           const Source& src,
                           const Identifier* n,
                           const IdentifierExpression* ty,
                           VectorRef<const Attribute*> attrs)
    : Base(pid, nid, src), name(n), type(ty), attributes(std::move(attrs)) {
    // Must come before the next check, which dereferences name.
    LUMO_ASSERT(name);
    // A member name is a plain identifier; template arguments may appear in its type, as in `a :
    // vec4<f32>`.
    LUMO_ASSERT(!name->Is<TemplatedIdentifier>());
    LUMO_ASSERT(type);
    // Attributes are optional, so an empty list is fine, but each entry must be non-null.
    for (auto* attr : attributes) {
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

StructMember::~StructMember() = default;

const StructMember* StructMember::Clone(CloneContext& ctx) const {
    auto* n = ctx.Clone(name);
    auto* ty = ctx.Clone(type);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<StructMember>(source, n, ty, std::move(attrs));
}

}  // namespace lumo::ast
