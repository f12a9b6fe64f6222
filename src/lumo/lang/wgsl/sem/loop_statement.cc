// Semantic loop and branch statements.

#include "lumo/lang/wgsl/sem/loop_statement.h"

#include "lumo/utils/ice/ice.h"

// Constructs the semantic statements for loops and branches, each of which hands its declaration,
// parent and function to its base class. Conditions are not constructor arguments: in the four
// classes that have one it starts null and is filled in afterwards through SetCondition().
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::LoopStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::LoopContinuingBlockStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::ForLoopStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::WhileStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::IfStatement);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::BreakIfStatement);

namespace lumo::sem {

LoopStatement::LoopStatement(const ast::Statement* declaration,
                             const CompoundStatement* parent,
                             const sem::Function* function)
    : Base(declaration, parent, function) {
    // These run after the base is constructed, so the base constructor sees a null parent or
    // function before it is reported here.
    LUMO_ASSERT(parent);
    LUMO_ASSERT(function);
}

LoopStatement::~LoopStatement() = default;

// The one class here built on BlockStatement, so a cast to BlockStatement finds a continuing block
// but not the loop itself.
LoopContinuingBlockStatement::LoopContinuingBlockStatement(const ast::Statement* declaration,
                                                           const CompoundStatement* parent,
                                                           const sem::Function* function)
    : Base(declaration, parent, function) {
    LUMO_ASSERT(parent);
    LUMO_ASSERT(function);
}

LoopContinuingBlockStatement::~LoopContinuingBlockStatement() = default;

// Unlike LoopStatement, accepts a null parent or function without an assertion of its own.
ForLoopStatement::ForLoopStatement(const ast::Statement* declaration,
                                   const CompoundStatement* parent,
                                   const sem::Function* function)
    : Base(declaration, parent, function) {}

ForLoopStatement::~ForLoopStatement() = default;

WhileStatement::WhileStatement(const ast::Statement* declaration,
                               const CompoundStatement* parent,
                               const sem::Function* function)
    : Base(declaration, parent, function) {}

WhileStatement::~WhileStatement() = default;

IfStatement::IfStatement(const ast::Statement* declaration,
                         const CompoundStatement* parent,
                         const sem::Function* function)
    : Base(declaration, parent, function) {}

IfStatement::~IfStatement() = default;

// Shares the CompoundStatement base with the loops and the `if`, so it can serve as the parent of
// other statements.
BreakIfStatement::BreakIfStatement(const ast::Statement* declaration,
                                   const CompoundStatement* parent,
                                   const sem::Function* function)
    : Base(declaration, parent, function) {}

BreakIfStatement::~BreakIfStatement() = default;

}  // namespace lumo::sem
