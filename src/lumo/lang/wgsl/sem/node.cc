// lumo::sem::Node.

#include "lumo/lang/wgsl/sem/node.h"

// Defines the constructor and destructor at the semantic nodes' base.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Node);

namespace lumo::sem {

Node::Node() = default;
Node::~Node() = default;

}  // namespace lumo::sem
