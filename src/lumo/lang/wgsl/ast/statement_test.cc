// Tests of the statement nodes: their names in diagnostics and the default-clause query.

#include <functional>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/compound_assignment_statement.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/increment_decrement_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/test_helper.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/ast/while_statement.h"

namespace lumo::ast {
namespace {

using test::TestBuilder;
// Gives an empty list of T nodes for the list arguments of Create(). Spelling out T fixes the
// element type, which a bare {} would leave a template parameter unable to deduce.
template <typename T>
VectorRef<const T*> NoStatementNodes() {
    return TestBuilder::None<T>();
}

// Checks Name() against a table with one node of each listed kind. The first twelve rows cover the
// names that Name() tests for, and the last six the kinds that fall through to plain "statement".
TEST(StatementTest, Names) {
    TestBuilder b;
    // The call f() is an expression, so the table wraps it in a CallStatement to get a statement
    // with a name.
    auto* call = b.Create<CallExpression>(b.Expr("f"), NoStatementNodes<Expression>());
    // A null expression makes this the default selector, which gives the case clause below its one
    // selector.
    auto* selector = b.Create<CaseSelector>(nullptr);
    struct Case {
        const Statement* statement;
        const char* name;
    };
    // A new test in Name() needs a row here, and a kind that gains its own name must have its
    // "statement" row changed.
    const std::vector<Case> kCases = {
        {b.Create<AssignmentStatement>(b.Expr("a"), b.Expr("b")), "assignment statement"},
        {b.Block(), "block statement"},
        {b.Create<BreakStatement>(), "break statement"},
        {b.Create<CaseStatement>(Vector<const CaseSelector*, 1>{selector}, b.Block()),
         "case statement"},
        {b.Create<CallStatement>(call), "function call"},
        {b.Create<ContinueStatement>(), "continue statement"},
        {b.Create<DiscardStatement>(), "discard statement"},
        {b.Create<IfStatement>(b.Expr("c"), b.Block(), nullptr, NoStatementNodes<Attribute>()),
         "if statement"},
        {b.Create<LoopStatement>(b.Block(), nullptr, NoStatementNodes<Attribute>()),
         "loop statement"},
        {b.Create<ReturnStatement>(), "return statement"},
        {b.Create<SwitchStatement>(b.Expr("c"), NoStatementNodes<CaseStatement>(),
                                   NoStatementNodes<Attribute>(), NoStatementNodes<Attribute>()),
         "switch statement"},
        {b.Create<VariableDeclStatement>(
             b.Create<Let>(b.Ident("l"), nullptr, b.Expr("x"), NoStatementNodes<Attribute>())),
         "variable declaration"},
        {b.Create<BreakIfStatement>(b.Expr("c")), "statement"},
        {b.Create<CompoundAssignmentStatement>(b.Expr("a"), b.Expr("b"), core::BinaryOp::kAdd),
         "statement"},
        {b.Create<IncrementDecrementStatement>(b.Expr("a"), false), "statement"},
        {b.Create<ForLoopStatement>(nullptr, nullptr, nullptr, b.Block(),
                                    NoStatementNodes<Attribute>()),
         "statement"},
        {b.Create<WhileStatement>(b.Expr("c"), b.Block(), NoStatementNodes<Attribute>()),
         "statement"},
        {b.Create<ConstAssert>(b.Expr("c")), "statement"},
    };
    for (const Case& c : kCases) {
        // Compares the characters, not the pointers. The type name is printed on failure because
        // six rows share the text "statement" and the name alone would not tell which one failed.
        EXPECT_STREQ(c.statement->Name(), c.name) << c.statement->TypeInfo().name;
    }
}

// A clause counts as default when one of its selectors is the default one, even next to ordinary
// selectors, as in `case one, default`.
TEST(StatementTest, ContainsDefault) {
    TestBuilder b;
    auto* one = b.Create<CaseSelector>(b.Expr("one"));
    auto* two = b.Create<CaseSelector>(b.Expr("two"));
    auto* fallback = b.Create<CaseSelector>(nullptr);
    // Confirms what the rest relies on: a selector without expression is the default.
    EXPECT_TRUE(fallback->IsDefault());
    // The default selector stands second, so a query that looked only at the first selector would
    // fail here.
    auto* with_default =
        b.Create<CaseStatement>(Vector<const CaseSelector*, 2>{one, fallback}, b.Block());
    // Has the same shape with two ordinary selectors, so only the missing default can explain the
    // different answer.
    auto* without_default =
        b.Create<CaseStatement>(Vector<const CaseSelector*, 2>{one, two}, b.Block());
    EXPECT_TRUE(with_default->ContainsDefault());
    EXPECT_FALSE(without_default->ContainsDefault());
}

// Builds nodes with their optional children left out and checks that these read back as null, then
// checks that an else branch which is present is kept.
TEST(StatementTest, OptionalChildrenMayBeNull) {
    TestBuilder b;
    auto* loop = b.Create<LoopStatement>(b.Block(), nullptr, NoStatementNodes<Attribute>());
    EXPECT_EQ(loop->continuing, nullptr);
    auto* for_loop = b.Create<ForLoopStatement>(nullptr, nullptr, nullptr, b.Block(),
                                                NoStatementNodes<Attribute>());
    EXPECT_EQ(for_loop->initializer, nullptr);
    // Uses the constructor without a value argument, which sets the field to null itself.
    EXPECT_EQ(b.Create<ReturnStatement>()->value, nullptr);
    // The inner `if` is created first because the outer one takes its pointer. An `else if` is
    // thus an IfStatement stored as the else statement of another.
    auto* else_if =
        b.Create<IfStatement>(b.Expr("d"), b.Block(), nullptr, NoStatementNodes<Attribute>());
    auto* chain =
        b.Create<IfStatement>(b.Expr("c"), b.Block(), else_if, NoStatementNodes<Attribute>());
    // Compares addresses: the outer node must refer to the very node it was given, not to a copy.
    EXPECT_EQ(chain->else_statement, else_if);
}

}  // namespace
}  // namespace lumo::ast
