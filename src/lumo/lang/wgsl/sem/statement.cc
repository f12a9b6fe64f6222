// lumo::sem::Statement and lumo::sem::CompoundStatement.

#include "lumo/lang/wgsl/sem/statement.h"

#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/variable.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::sem::Statement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::CompoundStatement);

namespace lumo::sem {

Statement::Statement(const ast::Statement* declaration,
                     const CompoundStatement* parent,
                     const sem::Function* function)
    : declaration_(declaration), parent_(parent), function_(function) {}

Statement::~Statement() = default;

void Statement::SetDiagnosticSeverity(wgsl::DiagnosticRule rule,
                                      wgsl::DiagnosticSeverity severity) {
    if (!diagnostic_severities_) {
        diagnostic_severities_ = std::make_unique<wgsl::DiagnosticRuleSeverities>();
    }
    diagnostic_severities_->Add(rule, severity);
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
    Symbol name = variable->Declaration()->name->symbol;
    decls_.Add(name, OrderedLocalVariable{static_cast<uint64_t>(decls_.Count()), variable});
}

}  // namespace lumo::sem
