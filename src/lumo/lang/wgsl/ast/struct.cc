// A structure declaration

#include "lumo/lang/wgsl/ast/struct.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/utils/ice/ice.h"

// Builds and copies structure declarations, checking at construction that the listed nodes are
// present and belong to the same generation as the structure.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Struct);

namespace lumo::ast {

Struct::Struct(GenerationID pid,
               NodeID nid,
               const Source& src,
               const Identifier* n,
               VectorRef<const StructMember*> mems,
               VectorRef<const Attribute*> attrs)
    : Base(pid, nid, src, n), members(std::move(mems)), attributes(std::move(attrs)) {
    // Walks the stored vector, as mems has already been moved from. An empty list passes, but a
    // null entry does not.
    for (auto* mem : members) {
        LUMO_ASSERT(mem);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(mem, generation_id);
    }
    for (auto* attr : attributes) {
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

Struct::~Struct() = default;

const Struct* Struct::Clone(CloneContext& ctx) const {
    auto* n = ctx.Clone(name);
    auto mems = ctx.Clone(members);
    auto attrs = ctx.Clone(attributes);
    // The cloned lists are moved into the call, as they aren't used again here.
    return ctx.dst->Create<Struct>(source, n, std::move(mems), std::move(attrs));
}

}  // namespace lumo::ast
