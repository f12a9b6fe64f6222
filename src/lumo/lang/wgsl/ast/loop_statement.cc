// `loop` with an optional continuing block

#include "lumo/lang/wgsl/ast/loop_statement.h"

#include <utility>

#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/utils/ice/ice.h"

// Statement node that ties a required body to an optional continuing block and a list of
// attributes. The constructor checks the children, and Clone() copies them before it creates the
// new loop.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::LoopStatement);

namespace lumo::ast {

LoopStatement::LoopStatement(GenerationID pid,
                             NodeID nid,
                             const Source& src,
                             const BlockStatement* b,
                             const BlockStatement* cont,
                             VectorRef<const Attribute*> attrs)
    : Base(pid, nid, src), body(b), continuing(cont), attributes(std::move(attrs)) {
    LUMO_ASSERT(body);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(body, generation_id);
    // No null check comes before this one, unlike for the body, because a loop may have no
    // continuing block.
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(continuing, generation_id);
    for (auto* attr : attributes) {
        LUMO_ASSERT(attr);
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(attr, generation_id);
    }
}

LoopStatement::~LoopStatement() = default;

const LoopStatement* LoopStatement::Clone(CloneContext& ctx) const {
    // Separate statements fix the cloning order as body, continuing, attributes. Nested inside the
    // Create() call, the order would be unspecified in C++, and node ids could differ between
    // compilers.
    auto* b = ctx.Clone(body);
    auto* cont = ctx.Clone(continuing);
    auto attrs = ctx.Clone(attributes);
    return ctx.dst->Create<LoopStatement>(source, b, cont, std::move(attrs));
}

}  // namespace lumo::ast
