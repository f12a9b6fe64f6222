// lumo::sem::Statement and lumo::sem::CompoundStatement.

#include "lumo/lang/wgsl/sem/statement.h"

#include <cassert>

#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Statement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::CompoundStatement);

namespace lumo::sem {

Statement::Statement(const ast::Statement* declaration,
                     const CompoundStatement* parent,
                     const sem::Function* function)
    : declaration_(declaration),
      parent_or_function_(parent != nullptr ? static_cast<const Node*>(parent)
                                            : static_cast<const Node*>(function)),
      has_parent_(parent != nullptr) {
    // A statement with a parent answers the parent's function: it must be the one given.
    assert(parent == nullptr || function == nullptr || parent->Function() == function);
}

Statement::~Statement() = default;

const sem::Function* Statement::Function() const {
    const Statement* outermost = this;
    while (outermost->has_parent_) {
        outermost = static_cast<const CompoundStatement*>(outermost->parent_or_function_);
    }
    return static_cast<const sem::Function*>(outermost->parent_or_function_);
}

const wgsl::DiagnosticRuleSeverities* Statement::DiagnosticSeverities() const {
    auto* compound = As<CompoundStatement>();
    return compound != nullptr ? compound->diagnostic_severities_.get() : nullptr;
}

void Statement::SetDiagnosticSeverity(wgsl::DiagnosticRule rule,
                                      wgsl::DiagnosticSeverity severity) {
    auto* compound = As<CompoundStatement>();
    LUMO_ASSERT(compound);
    if (!compound->diagnostic_severities_) {
        compound->diagnostic_severities_ = std::make_unique<wgsl::DiagnosticRuleSeverities>();
    }
    compound->diagnostic_severities_->Add(rule, severity);
}

const BlockStatement* Statement::NearestBlockStatement() const {
    for (const Statement* s = this; s != nullptr; s = s->Parent()) {
        if (auto* block = s->As<BlockStatement>()) {
            return block;
        }
    }
    return nullptr;
}

CompoundStatement::CompoundStatement(const ast::Statement* declaration,
                                     const CompoundStatement* parent,
                                     const sem::Function* function)
    : Base(declaration, parent, function) {}

CompoundStatement::~CompoundStatement() = default;

void CompoundStatement::AddDecl(const LocalVariable* variable) {
    decls_.Add(variable->Declaration()->name->symbol, variable);
}

CompoundStatement::DeclMap::DeclMap() = default;

CompoundStatement::DeclMap::~DeclMap() = default;

const CompoundStatement::OrderedLocalVariable* CompoundStatement::DeclMap::Get(Symbol name) const {
    if (positions_) {
        const uint32_t* position = positions_->Get(name);
        return position != nullptr ? &entries_[*position] : nullptr;
    }
    for (const OrderedLocalVariable& entry : entries_) {
        if (entry.variable->Declaration()->name->symbol == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool CompoundStatement::DeclMap::Add(Symbol name, const LocalVariable* variable) {
    if (Get(name) != nullptr) {
        return false;
    }
    const size_t position = entries_.Length();
    entries_.Push(OrderedLocalVariable{static_cast<uint64_t>(position), variable});
    if (positions_) {
        positions_->Add(name, static_cast<uint32_t>(position));
    } else if (entries_.Length() > kIndexedFrom) {
        positions_ = std::make_unique<Positions>();
        for (const OrderedLocalVariable& entry : entries_) {
            positions_->Add(entry.variable->Declaration()->name->symbol,
                            static_cast<uint32_t>(entry.order));
        }
    }
    return true;
}

}  // namespace lumo::sem
