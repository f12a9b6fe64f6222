// lumo::sem::Info.

#include "lumo/lang/wgsl/sem/info.h"

#include <utility>

#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::sem {

// Maps syntax-tree nodes to semantic nodes through a table indexed by node id, and finds the
// diagnostic severity that applies at a node. A table entry is a 32-bit code: a window index in
// the high bits and an aligned offset within that window below, so entries have meaning only
// together with the window list. Adding and replacing first grow the table, then encode the
// pointer, which may register a new window. The severity lookup starts at the semantic node and
// goes outward through statements, function and module.
Info::Info() = default;

Info::Info(Info&& other)
    : nodes_(std::move(other.nodes_)),
      windows_(std::move(other.windows_)),
      last_window_(other.last_window_),
      last_window_entry_bias_(other.last_window_entry_bias_),
      module_(other.module_) {
    other.ResetAfterMove();
}

Info& Info::operator=(Info&& other) {
    // Without this test a self-move would end by clearing the table.
    if (this != &other) {
        nodes_ = std::move(other.nodes_);
        windows_ = std::move(other.windows_);
        last_window_ = other.last_window_;
        last_window_entry_bias_ = other.last_window_entry_bias_;
        module_ = other.module_;
        other.ResetAfterMove();
    }
    return *this;
}

// Restores the empty state, including the base of 0 at window index 0 that the encoding of null
// relies on, so a moved-from object can be filled again.
void Info::ResetAfterMove() {
    nodes_.Clear();
    windows_.Clear();
    windows_.Push(0);
    last_window_ = 0;
    last_window_entry_bias_ = 0;
    module_ = nullptr;
}

Info::~Info() = default;

// Entries are taken along with their window list and cached window, since they can be decoded only
// against the list they were made with. The semantic nodes are shared, so they must outlive both
// objects.
Info Info::Wrap(const Info& inner) {
    Info out;
    out.nodes_ = inner.nodes_;
    out.windows_ = inner.windows_;
    out.last_window_ = inner.last_window_;
    out.last_window_entry_bias_ = inner.last_window_entry_bias_;
    out.module_ = inner.module_;
    return out;
}

void Info::EnsureNodeSlot(uint32_t id) {
    // Widening before the addition keeps the largest id from wrapping to 0 where size_t has 64
    // bits.
    size_t wanted = static_cast<size_t>(id) + 1;
    if (wanted <= nodes_.Length()) {
        return;
    }
    // Exactly the length asked for: the resolver sizes the table once for the whole program.
    if (nodes_.Capacity() < wanted) {
        nodes_.Reserve(wanted);
    }
    nodes_.Resize(wanted);
}

// Finds or registers the node's window and makes it the cached one. The list stores each window
// less its own index: window 10 at index 2 is kept as 8 << kWindowBits, and the search matches it
// because 8 + 2 = 10. An index larger than the window wraps around in unsigned arithmetic, and the
// sum wraps back.
uint32_t Info::EncodeInOtherWindow(const Node* sem_node) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(sem_node);
    const uintptr_t window = address >> kWindowBits;
    // Newest first: a node made earlier most often lies in a block made lately. Window 0 is
    // always there, so null and the lowest addresses end the search at it.
    size_t number = windows_.Length();
    while (number > 0 &&
           windows_[number - 1] + (uintptr_t{number - 1} << kWindowBits) != window << kWindowBits) {
        --number;
    }
    if (number == 0) {
        // The index has to fit the entry's kWindowNumberBits.
        if (windows_.Length() >= (size_t{1} << kWindowNumberBits)) {
            LUMO_ICE() << "the semantic nodes lie in more than " << windows_.Length()
                       << " windows of 2 MiB";
        }
        number = windows_.Length() + 1;
        windows_.Push((window - (number - 1)) << kWindowBits);
    }
    last_window_ = window;
    // Subtracting this bias leaves the window index above the offset bits. For null, in window 0
    // at index 0, bias and entry are both 0.
    last_window_entry_bias_ = (window - (number - 1)) << kOffsetBits;
    return static_cast<uint32_t>((address >> kAlignBits) - last_window_entry_bias_);
}

void Info::AddSlow(const ast::Node* ast_node, const Node* sem_node) {
    EnsureNodeSlot(ast_node->node_id.value);
    // The slot must exist before this read. A second add for one node is an internal compiler
    // error; ReplaceSlow omits the check.
    LUMO_ASSERT(Get(ast_node) == nullptr);
    nodes_[ast_node->node_id.value] = Encode(sem_node);
}

void Info::ReplaceSlow(const ast::Node* ast_node, const Node* sem_node) {
    EnsureNodeSlot(ast_node->node_id.value);
    nodes_[ast_node->node_id.value] = Encode(sem_node);
}

namespace {

/// @returns the entry of @p rule in @p severities (which may be null), or kUndefined.
wgsl::DiagnosticSeverity Lookup(const wgsl::DiagnosticRuleSeverities* severities,
                                wgsl::DiagnosticRule rule) {
    if (severities == nullptr) {
        return wgsl::DiagnosticSeverity::kUndefined;
    }
    auto* severity = severities->Get(rule);
    return severity != nullptr ? *severity : wgsl::DiagnosticSeverity::kUndefined;
}

}  // namespace

wgsl::DiagnosticSeverity Info::DiagnosticSeverity(const ast::Node* ast_node,
                                                  wgsl::DiagnosticRule rule) const {
    const Node* sem = Get(ast_node);
    LUMO_ASSERT(sem != nullptr);

    // Statements and functions record only the rules their own @diagnostic attributes set, so the
    // answer is the first scope, innermost out, that records the rule; the module records all.
    const Statement* stmt = nullptr;
    const Function* func = nullptr;
    // An expression outside function bodies has no statement, so only the module is asked.
    if (auto* expr = sem->As<ValueExpression>()) {
        stmt = expr->Stmt();
    } else if (auto* s = sem->As<Statement>()) {
        // Function is final, so comparing type records exactly misses no derived class.
        stmt = s;
    } else if (&sem->TypeInfo() == &TypeInfo::Of<Function>()) {
        func = static_cast<const Function*>(sem);
    }

    auto severity = wgsl::DiagnosticSeverity::kUndefined;
    for (; stmt != nullptr; stmt = stmt->Parent()) {
        severity = Lookup(stmt->DiagnosticSeverities(), rule);
        if (severity != wgsl::DiagnosticSeverity::kUndefined) {
            return severity;
        }
        // The outermost statement supplies the function, which is therefore asked after the
        // enclosing statements. If a block turns a rule off and its function sets it to error, a
        // call in the block gets off.
        if (stmt->Parent() == nullptr) {
            func = stmt->Function();
        }
    }
    if (func != nullptr) {
        severity = Lookup(func->DiagnosticSeverities(), rule);
        if (severity != wgsl::DiagnosticSeverity::kUndefined) {
            return severity;
        }
    }
    if (module_ != nullptr) {
        severity = Lookup(&module_->DiagnosticSeverities(), rule);
    }
    // Fails when no scope records the rule, for example with a null module_ and no matching
    // attribute.
    LUMO_ASSERT(severity != wgsl::DiagnosticSeverity::kUndefined);
    return severity;
}

}  // namespace lumo::sem
