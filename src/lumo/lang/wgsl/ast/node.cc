// The base of every syntax-tree node.

#include "lumo/lang/wgsl/ast/node.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::Node);

namespace lumo::ast {

Node::Node(GenerationID pid, NodeID nid, const Source& src)
    : generation_id(pid), node_id(nid), source(src) {}

Node::~Node() = default;

}  // namespace lumo::ast
