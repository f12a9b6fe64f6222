// lumo::sem::Node: the base of every semantic node that the resolver attaches to the syntax tree.

#ifndef LUMO_LANG_WGSL_SEM_NODE_H_
#define LUMO_LANG_WGSL_SEM_NODE_H_

#include "lumo/utils/rtti/castable.h"

namespace lumo::sem {

/// Base of the semantic nodes. Nodes live in the semantic-node arena of the builder that the
/// resolver fills and die with it; every pointer between them is non-owning.
class Node : public Castable<Node, RecordedCastableBase> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Node;

    ~Node() override;

  protected:
    Node();
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_NODE_H_
