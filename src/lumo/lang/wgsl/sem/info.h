// lumo::sem::Info: the table from syntax-tree nodes to their semantic nodes.

#ifndef LUMO_LANG_WGSL_SEM_INFO_H_
#define LUMO_LANG_WGSL_SEM_INFO_H_

#include <cstddef>
#include <cstdint>

#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/diagnostic_rule.h"
#include "lumo/lang/wgsl/diagnostic_severity.h"
#include "lumo/lang/wgsl/sem/node.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::sem {

class Module;

/// The semantic node of each syntax-tree node, indexed by the node's id, and the module's
/// semantic node. Moved, never copied (Wrap() makes the one deliberate copy).
class Info {
  public:
    Info();
    Info(Info&& other);
    Info& operator=(Info&& other);
    ~Info();

    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;

    /// A table holding the entries and the module of @p inner, for a builder that continues a
    /// program; the nodes stay owned by the program.
    static Info Wrap(const Info& inner);

    /// @returns the semantic node of @p node, or null when it has none or its id lies at or
    /// beyond the table.
    /// Inline: the resolver and the lowering ask for nearly every node, several times.
    const Node* Get(const ast::Node* node) const {
        if (node == nullptr || node->node_id.value >= nodes_.Length()) {
            return nullptr;
        }
        return nodes_[node->node_id.value];
    }

    /// The typed form: null as well when the semantic node is of another class.
    template <typename SEM>
    const SEM* Get(const ast::Node* node) const {
        return lumo::As<SEM>(Get(node));
    }

    /// Records @p sem_node for @p ast_node; a slot that already holds a node is an internal
    /// compiler error.
    void Add(const ast::Node* ast_node, const Node* sem_node) {
        // The resolver sizes the table for the whole program first, so the common case is an
        // empty slot already there; growth and the report of a filled slot stay out of line.
        const uint32_t id = ast_node->node_id.value;
        if (id < nodes_.Length() && nodes_[id] == nullptr) {
            nodes_[id] = sem_node;
            return;
        }
        AddSlow(ast_node, sem_node);
    }

    /// Records @p sem_node for @p ast_node, replacing what the slot held (the resolver's loads and
    /// materializations stand in for the expression they wrap).
    void Replace(const ast::Node* ast_node, const Node* sem_node);

    /// Makes the table long enough for @p id: exactly id + 1 entries when it is shorter, new
    /// entries null. It never shrinks.
    void EnsureNodeSlot(uint32_t id);

    /// The number of slots.
    size_t Length() const { return nodes_.Length(); }

    const sem::Module* Module() const { return module_; }
    void SetModule(const sem::Module* module) { module_ = module; }

    /// @returns the severity of @p rule in effect at @p ast_node: the innermost of the holding
    /// statements, their function and the module that sets the rule. A node without semantic node
    /// or a walk that ends undefined is an internal compiler error.
    wgsl::DiagnosticSeverity DiagnosticSeverity(const ast::Node* ast_node,
                                                wgsl::DiagnosticRule rule) const;

  private:
    /// Add() for a slot beyond the table or one already filled.
    void AddSlow(const ast::Node* ast_node, const Node* sem_node);

    Vector<const Node*, 0> nodes_;
    const sem::Module* module_ = nullptr;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_INFO_H_
