// Roots of the core type class tree: every type node, and the interned (unique) nodes.
#ifndef SRC_LUMO_LANG_CORE_TYPE_NODE_H_
#define SRC_LUMO_LANG_CORE_TYPE_NODE_H_

#include <cstdint>

#include "lumo/utils/rtti/castable.h"

namespace lumo::core::type {

/// Base of every node a type manager owns: types, array counts and structure members.
class Node : public Castable<Node, RecordedCastableBase> {
  public:
    ~Node() override;

  protected:
    Node();
};

/// A node that the type manager interns: two unique nodes denote the same thing exactly when
/// their unique hashes are equal and Equals() is true.
class UniqueNode : public Castable<UniqueNode, Node> {
  public:
    ~UniqueNode() override;

    /// True when @p other denotes the same thing. Never compares the unique hash.
    virtual bool Equals(const UniqueNode& other) const = 0;

    /// The hash fixed by the concrete class's constructor.
    uint64_t unique_hash;

  protected:
    explicit UniqueNode(uint64_t hash);
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_NODE_H_
