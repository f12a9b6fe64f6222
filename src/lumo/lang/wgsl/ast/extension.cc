// One extension name inside an `enable` directive, with its own source range

#include "lumo/lang/wgsl/ast/extension.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Extension);

namespace lumo::ast {

Extension::Extension(GenerationID pid, NodeID nid, const Source& src, wgsl::Extension ext)
    : Base(pid, nid, src), name(ext) {}

Extension::~Extension() = default;

const Extension* Extension::Clone(CloneContext& ctx) const {
    return ctx.dst->Create<Extension>(source, name);
}

}  // namespace lumo::ast
