// The base of every syntax-tree node: generation, node id and source.

#ifndef LUMO_LANG_WGSL_AST_NODE_H_
#define LUMO_LANG_WGSL_AST_NODE_H_

#include <cstdint>

#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/rtti/castable.h"
#include "lumo/utils/symbol/generation_id.h"

namespace lumo::ast {

class CloneContext;

/// The number of a node within its generation: dense, in creation order. The semantic model uses
/// `value` as the index of its node table.
struct NodeID {
    uint32_t value = 0;
    bool operator==(const NodeID& other) const { return value == other.value; }
    bool operator!=(const NodeID& other) const { return value != other.value; }
};

/// Abstract base of every syntax-tree node. Nodes never change once made; they live in the arena
/// of the builder that made them and point to their children without owning them. Constructors
/// check their invariants with internal compiler errors.
class Node : public Castable<Node, RecordedCastableBase> {
  public:
    /// Plain members only: freeing the arena skips the destructor (see CastableBase).
    using DestroysNothing = Node;

    ~Node() override;

    /// @returns the copy of this node made in @p ctx's destination builder: the children are
    /// cloned through @p ctx first, so the copy's node id is higher than theirs.
    virtual const Node* Clone(CloneContext& ctx) const = 0;

    /// The generation (builder or program) that made the node; 0 is the invalid id.
    const GenerationID generation_id;
    /// The node's number within its generation.
    const NodeID node_id;
    /// The source range the node stands for.
    const Source source;

  protected:
    // Inline: every node's construction runs it.
    Node(GenerationID pid, NodeID nid, const Source& src)
        : generation_id(pid), node_id(nid), source(src) {}
};

/// @returns the generation id of @p node, or the invalid id when @p node is null. Inline: the
/// generation checks run it for every node a clone context clones.
inline GenerationID NodeGenerationID(const Node* node) {
    return node ? node->generation_id : GenerationID{};
}

/// Lets the generation-id checks take node pointers.
inline GenerationID GenerationIDOf(const Node* node) {
    return NodeGenerationID(node);
}

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_NODE_H_
