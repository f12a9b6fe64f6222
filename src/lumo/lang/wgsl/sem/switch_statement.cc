// Semantic `switch` statements, clauses and selectors.

#include "lumo/lang/wgsl/sem/switch_statement.h"

#include "lumo/utils/ice/ice.h"

// Builds the semantic nodes of a `switch` in two steps. The constructors place a statement under
// its parent and function; clauses, bodies and selectors are attached afterwards, so a new switch
// has no cases and a new clause has a null body.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::SwitchStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::CaseStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::CaseSelector);

namespace lumo::sem {

SwitchStatement::SwitchStatement(const ast::Statement* declaration,
                                 const CompoundStatement* parent,
                                 const sem::Function* function)
    : Base(declaration, parent, function) {
    LUMO_ASSERT(parent);
    LUMO_ASSERT(function);
}

SwitchStatement::~SwitchStatement() = default;

CaseStatement::CaseStatement(const ast::Statement* declaration,
                             const CompoundStatement* parent,
                             const sem::Function* function)
    : Base(declaration, parent, function) {
    LUMO_ASSERT(parent);
    LUMO_ASSERT(function);
}

CaseStatement::~CaseStatement() = default;

// A null value is legal and makes this the `default` selector, so it is not asserted.
CaseSelector::CaseSelector(const ast::CaseSelector* declaration, const core::constant::Value* value)
    : declaration_(declaration), value_(value) {}

CaseSelector::~CaseSelector() = default;

}  // namespace lumo::sem
