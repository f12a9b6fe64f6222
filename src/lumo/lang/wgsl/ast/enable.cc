// An `enable` directive

#include "lumo/lang/wgsl/ast/enable.h"

#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/extension.h"

// Keeps the extensions listed by one `enable` directive and answers whether a given one is among
// them.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Enable);

namespace lumo::ast {

Enable::Enable(GenerationID pid, NodeID nid, const Source& src, VectorRef<const Extension*> exts)
    : Base(pid, nid, src), extensions(std::move(exts)) {}

Enable::~Enable() = default;

bool Enable::HasExtension(wgsl::Extension extension) const {
    // A linear scan that stops at the first match, so duplicates do no harm and an empty list
    // gives false.
    for (auto* ext : extensions) {
        if (ext->name == extension) {
            return true;
        }
    }
    return false;
}

const Enable* Enable::Clone(CloneContext& ctx) const {
    // Clones the entries too, so the copy's list points into the destination.
    auto exts = ctx.Clone(extensions);
    return ctx.dst->Create<Enable>(source, std::move(exts));
}

}  // namespace lumo::ast
