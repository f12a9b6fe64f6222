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
        const uint32_t entry = nodes_[node->node_id.value];
        // Every entry's window number is below windows_.Length(): unchecked. Entry 0 (window 0,
        // whose bias is 0) is null without a test.
        return reinterpret_cast<const Node*>(windows_.Slice().data[entry >> kOffsetBits] +
                                             (uintptr_t{entry} << kAlignBits));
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
        if (id < nodes_.Length() && nodes_[id] == 0) {
            nodes_[id] = Encode(sem_node);
            return;
        }
        AddSlow(ast_node, sem_node);
    }

    /// Records @p sem_node for @p ast_node, replacing what the slot held (the resolver's loads and
    /// materializations stand in for the expression they wrap).
    void Replace(const ast::Node* ast_node, const Node* sem_node) {
        const uint32_t id = ast_node->node_id.value;
        if (id < nodes_.Length()) {
            nodes_[id] = Encode(sem_node);
            return;
        }
        ReplaceSlow(ast_node, sem_node);
    }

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
    /// An entry is a window number (the high kWindowNumberBits) and the node's offset in that
    /// window in units of 8 bytes (the low kOffsetBits): half the size of a pointer, in a table
    /// of one entry per syntax node. A window is an aligned 2 MiB of the address space; the nodes
    /// of a program lie in few of them (the blocks of its arena), so the list of windows in use
    /// stays short, and a program would need 32 GiB of semantic nodes to use them all.
    static constexpr uint32_t kAlignBits = 3;
    static constexpr uint32_t kWindowBits = 21;
    static constexpr uint32_t kOffsetBits = kWindowBits - kAlignBits;
    static constexpr uint32_t kWindowNumberBits = 32 - kOffsetBits;
    static_assert(alignof(Node) >= (size_t{1} << kAlignBits), "an entry drops 3 address bits");

    /// @returns the entry of @p sem_node (0 for null): inline for a node in the window of the
    /// last one encoded, out of line for the others.
    uint32_t Encode(const Node* sem_node) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(sem_node);
        if ((address >> kWindowBits) == last_window_) {
            return static_cast<uint32_t>((address >> kAlignBits) - last_window_entry_bias_);
        }
        return EncodeInOtherWindow(sem_node);
    }
    /// Encode() for a node in another window than the last: a search of the windows in use,
    /// newest first, or a new one.
    uint32_t EncodeInOtherWindow(const Node* sem_node);

    /// Leaves a moved-from table empty, as a new one.
    void ResetAfterMove();

    /// Add() for a slot beyond the table or one already filled.
    void AddSlow(const ast::Node* ast_node, const Node* sem_node);
    /// Replace() for a slot beyond the table.
    void ReplaceSlow(const ast::Node* ast_node, const Node* sem_node);

    /// The entry of each syntax node, by node id.
    Vector<uint32_t, 0> nodes_;
    /// The bias of each window in use, by window number: the window's first address less the
    /// window number shifted as in an entry, so that a node's address is its window's bias plus
    /// its whole entry times 8. Window 0 is the one at address 0, whose bias is 0.
    Vector<uintptr_t, 4> windows_{uintptr_t{0}};
    /// The last window encoded (address >> kWindowBits), and what Encode() subtracts from the
    /// address of a node in it (in units of 8 bytes) to make its entry.
    uintptr_t last_window_ = 0;
    uintptr_t last_window_entry_bias_ = 0;
    const sem::Module* module_ = nullptr;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_INFO_H_
