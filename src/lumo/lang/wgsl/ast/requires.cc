// A `requires` directive

#include "lumo/lang/wgsl/ast/requires.h"

#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

// Builds and copies the node that holds a directive's set of language features.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Requires);

namespace lumo::ast {

Requires::Requires(GenerationID pid, NodeID nid, const Source& src, LanguageFeatures feats)
    : Base(pid, nid, src), features(std::move(feats)) {}

Requires::~Requires() = default;

const Requires* Requires::Clone(CloneContext& ctx) const {
    // The features are values, not child nodes, so they go to the copy without passing through
    // ctx.
    return ctx.dst->Create<Requires>(source, features);
}

}  // namespace lumo::ast
