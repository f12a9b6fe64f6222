// The base of every syntax-tree node.

#include "lumo/lang/wgsl/ast/node.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Node);

namespace lumo::ast {

Node::~Node() = default;

}  // namespace lumo::ast
