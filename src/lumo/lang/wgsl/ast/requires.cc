// A `requires` directive

#include "lumo/lang/wgsl/ast/requires.h"

#include <utility>

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Requires);

namespace lumo::ast {

Requires::Requires(GenerationID pid, NodeID nid, const Source& src, LanguageFeatures feats)
    : Base(pid, nid, src), features(std::move(feats)) {}

Requires::~Requires() = default;

}  // namespace lumo::ast
