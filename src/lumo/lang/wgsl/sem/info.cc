// lumo::sem::Info.

#include "lumo/lang/wgsl/sem/info.h"

#include <utility>

#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::sem {

Info::Info() = default;

Info::Info(Info&& other) : nodes_(std::move(other.nodes_)), module_(other.module_) {
    other.module_ = nullptr;
}

Info& Info::operator=(Info&& other) {
    if (this != &other) {
        nodes_ = std::move(other.nodes_);
        module_ = other.module_;
        other.module_ = nullptr;
    }
    return *this;
}

Info::~Info() = default;

Info Info::Wrap(const Info& inner) {
    Info out;
    out.nodes_ = inner.nodes_;
    out.module_ = inner.module_;
    return out;
}

void Info::EnsureNodeSlot(uint32_t id) {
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

void Info::AddSlow(const ast::Node* ast_node, const Node* sem_node) {
    EnsureNodeSlot(ast_node->node_id.value);
    LUMO_ASSERT(nodes_[ast_node->node_id.value] == nullptr);
    nodes_[ast_node->node_id.value] = sem_node;
}

void Info::Replace(const ast::Node* ast_node, const Node* sem_node) {
    EnsureNodeSlot(ast_node->node_id.value);
    nodes_[ast_node->node_id.value] = sem_node;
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
    if (auto* expr = sem->As<ValueExpression>()) {
        stmt = expr->Stmt();
    } else if (auto* s = sem->As<Statement>()) {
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
    LUMO_ASSERT(severity != wgsl::DiagnosticSeverity::kUndefined);
    return severity;
}

}  // namespace lumo::sem
