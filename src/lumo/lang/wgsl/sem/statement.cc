// lumo::sem::Statement and lumo::sem::CompoundStatement.

#include "lumo/lang/wgsl/sem/statement.h"

#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Statements form a tree through their parents, and the questions about the enclosing function and
// block are answered by climbing it. Only the outermost statement holds the function, so a parent
// must exist before its children are made. Compound statements add a severity table and a scope,
// whose declarations move from one field to a list and then to a list with a map as they grow.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Statement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::CompoundStatement);

namespace lumo::sem {

// The bits beside the parent or function start as 1 | 2 | 4 = 7 with a parent and 3 without. Both
// pointers are stored as Node, so reading one back needs a cast chosen by kHasParentBit.
Statement::Statement(const ast::Statement* declaration,
                     const CompoundStatement* parent,
                     const sem::Function* function)
    // Behaviours {Next} (the low three bits clear, the Next bit set), reachable.
    : declaration_(declaration, 0),
      parent_or_function_(
          parent != nullptr ? static_cast<const Node*>(parent) : static_cast<const Node*>(function),
          kNextBit | kReachableBit | (parent != nullptr ? kHasParentBit : uintptr_t{0})) {
    // A statement with a parent answers the parent's function: it must be the one given.
    LUMO_DASSERT(parent == nullptr || function == nullptr || parent->Function() == function);
}

Statement::~Statement() = default;

const sem::Function* Statement::Function() const {
    const Statement* outermost = this;
    while (const CompoundStatement* parent = outermost->Parent()) {
        outermost = parent;
    }
    // The loop ended on a statement without a parent, so this word holds the function, or null
    // outside one, and the cast is valid.
    return static_cast<const sem::Function*>(outermost->parent_or_function_.Pointer());
}

const wgsl::DiagnosticRuleSeverities* Statement::DiagnosticSeverities() const {
    auto* compound = As<CompoundStatement>();
    return compound != nullptr ? compound->diagnostic_severities_.get() : nullptr;
}

void Statement::SetDiagnosticSeverity(wgsl::DiagnosticRule rule,
                                      wgsl::DiagnosticSeverity severity) {
    auto* compound = As<CompoundStatement>();
    LUMO_ASSERT(compound);
    // Made only once; a later entry goes to the same table, where the first severity of a rule
    // stays.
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

// The result of Add is ignored, so a repeated name is dropped silently.
void CompoundStatement::AddDecl(const LocalVariable* variable) {
    decls_.Add(variable->Declaration()->name->symbol, variable);
}

CompoundStatement::DeclMap::DeclMap() = default;

CompoundStatement::DeclMap::~DeclMap() = default;

size_t CompoundStatement::DeclMap::Count() const {
    if (first_ == nullptr) {
        return 0;
    }
    return rest_ ? 1 + rest_->variables.Length() : 1;
}

// Positions after 0 are shifted by one in the list: position 3 is variables[2]. They need rest_ to
// exist.
const LocalVariable* CompoundStatement::DeclMap::At(size_t position) const {
    return position == 0 ? first_ : rest_->variables[position - 1];
}

CompoundStatement::OrderedLocalVariable CompoundStatement::DeclMap::Get(Symbol name) const {
    // Once made, the map holds the whole scope, so a miss is final and needs no search.
    if (rest_ && rest_->positions) {
        const uint32_t* position = rest_->positions->Get(name);
        return position != nullptr ? OrderedLocalVariable{*position, At(*position)}
                                   : OrderedLocalVariable{};
    }
    const size_t count = Count();
    for (size_t position = 0; position < count; position++) {
        const LocalVariable* variable = At(position);
        if (variable->Declaration()->name->symbol == name) {
            return OrderedLocalVariable{position, variable};
        }
    }
    return OrderedLocalVariable{};
}

bool CompoundStatement::DeclMap::Add(Symbol name, const LocalVariable* variable) {
    // Tested before anything is changed, so a refused name leaves no gap in the positions.
    if (Get(name).variable != nullptr) {
        return false;
    }
    const size_t position = Count();
    if (position == 0) {
        first_ = variable;
        return true;
    }
    if (!rest_) {
        rest_ = std::make_unique<Rest>();
    }
    // Pushed before the map is built, because the loop below reads this variable back through
    // At().
    rest_->variables.Push(variable);
    if (rest_->positions) {
        rest_->positions->Add(name, static_cast<uint32_t>(position));
    } else if (position + 1 > kIndexedFrom) {
        // Reached at the ninth name: position 8 gives 9 > 8, and the loop enters positions 0 to 8,
        // including first_.
        rest_->positions = std::make_unique<Positions>();
        for (size_t i = 0; i <= position; i++) {
            rest_->positions->Add(At(i)->Declaration()->name->symbol, static_cast<uint32_t>(i));
        }
    }
    return true;
}

}  // namespace lumo::sem
