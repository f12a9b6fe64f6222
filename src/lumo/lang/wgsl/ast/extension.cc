// One extension name inside an `enable` directive, with its own source range

#include "lumo/lang/wgsl/ast/extension.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Extension);

namespace lumo::ast {

Extension::Extension(GenerationID pid, NodeID nid, const Source& src, wgsl::Extension ext)
    : Base(pid, nid, src), name(ext) {}

Extension::~Extension() = default;

}  // namespace lumo::ast
