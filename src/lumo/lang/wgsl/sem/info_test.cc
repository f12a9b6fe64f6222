// Tests of the semantic table: growth, recording, replacement, and the scoped lookup of
// diagnostic severities.

#include "lumo/lang/wgsl/sem/info.h"

#include <gtest/gtest.h>

#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/value_expression.h"

namespace lumo::sem {
namespace {

using wgsl::CoreDiagnosticRule;
using wgsl::DiagnosticSeverity;
using wgsl::QuorvexDiagnosticRule;

TEST(InfoTest, TableGrowsToExactlyTheIdAsked) {
    ProgramBuilder b;
    Info info;
    info.EnsureNodeSlot(10);
    EXPECT_EQ(info.Length(), 11u);
    info.EnsureNodeSlot(3);
    EXPECT_EQ(info.Length(), 11u);

    // A node beyond the table has nothing and does not grow it.
    Info empty;
    const ast::Node* node = b.Ident("x");
    EXPECT_EQ(empty.Get(node), nullptr);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_EQ(empty.Get(nullptr), nullptr);
}

TEST(InfoTest, AddRecordsReplaceOverwrites) {
    ProgramBuilder b;
    auto* expr = b.Expr("x");
    auto* i32 = b.Types().Get<core::type::I32>();
    auto* first = b.create<ValueExpression>(expr, i32, core::EvaluationStage::kRuntime, nullptr,
                                            nullptr, false);
    auto* second = b.create<ValueExpression>(expr, i32, core::EvaluationStage::kRuntime, nullptr,
                                             nullptr, false);
    b.Sem().Add(expr, first);
    EXPECT_EQ(b.Sem().Get(expr), first);
    EXPECT_EQ(b.Sem().Get<ValueExpression>(expr), first);
    EXPECT_EQ(b.Sem().Get<Function>(expr), nullptr);
    EXPECT_EQ(b.Sem().Length(), expr->node_id.value + 1u);
    b.Sem().Replace(expr, second);
    EXPECT_EQ(b.Sem().Get(expr), second);
    EXPECT_EQ(b.TypeOf(expr), i32);

    EXPECT_DEATH(b.Sem().Add(expr, first),
                 "internal compiler error: LUMO_ASSERT\\(nodes_\\[ast_node->node_id.value\\] == "
                 "nullptr\\)");
}

TEST(InfoTest, AddIntoATableSizedAheadKeepsItsLength) {
    // The resolver sizes the table for the whole program before adding: each Add then fills a
    // slot already there, and a filled slot is still an internal error.
    ProgramBuilder b;
    auto* x = b.Expr("x");
    auto* y = b.Expr("y");
    auto* i32 = b.Types().Get<core::type::I32>();
    auto* sem_x =
        b.create<ValueExpression>(x, i32, core::EvaluationStage::kRuntime, nullptr, nullptr, false);
    auto* sem_y =
        b.create<ValueExpression>(y, i32, core::EvaluationStage::kRuntime, nullptr, nullptr, false);
    Info info;
    info.EnsureNodeSlot(y->node_id.value + 4);
    info.Add(y, sem_y);
    info.Add(x, sem_x);
    EXPECT_EQ(info.Length(), y->node_id.value + 5u);
    EXPECT_EQ(info.Get(x), sem_x);
    EXPECT_EQ(info.Get(y), sem_y);
    EXPECT_DEATH(info.Add(x, sem_y),
                 "internal compiler error: LUMO_ASSERT\\(nodes_\\[ast_node->node_id.value\\] == "
                 "nullptr\\)");
    EXPECT_EQ(info.Get(x), sem_x);
}

/// fn f() { if (c) { <in_if> } <in_body> } with the semantic nodes for each.
class SeverityTest : public testing::Test {
  protected:
    SeverityTest() {
        auto* cond = b.Expr(true);
        in_if = b.Expr("in_if");
        in_body = b.Expr("in_body");
        auto* if_body = b.Block(VectorRef<const ast::Statement*>{});
        if_stmt = b.If(cond, if_body);
        Vector<const ast::Statement*, 1> stmts{if_stmt};
        func = b.Func("f", VectorRef<const ast::Parameter*>{}, ast::Type{}, std::move(stmts));

        auto* ty = b.Types().Get<core::type::I32>();
        sem_func = b.create<Function>(func);
        auto* body = b.create<FunctionBlockStatement>(sem_func);
        sem_if = b.create<IfStatement>(if_stmt, body, sem_func);
        b.Sem().Add(func, sem_func);
        b.Sem().Add(func->body, body);
        b.Sem().Add(if_stmt, sem_if);
        b.Sem().Add(in_if, b.create<ValueExpression>(in_if, ty, core::EvaluationStage::kRuntime,
                                                     sem_if, nullptr, false));
        b.Sem().Add(in_body, b.create<ValueExpression>(in_body, ty, core::EvaluationStage::kRuntime,
                                                       body, nullptr, false));
        module = b.create<Module>(VectorRef<const ast::Node*>{}, Extensions{});
        module->SetDiagnosticSeverity(CoreDiagnosticRule::kDerivativeUniformity,
                                      DiagnosticSeverity::kWarning);
        module->SetDiagnosticSeverity(QuorvexDiagnosticRule::kUnreachableCode,
                                      DiagnosticSeverity::kInfo);
        b.Sem().SetModule(module);
    }

    DiagnosticSeverity At(const ast::Node* node, wgsl::DiagnosticRule rule) {
        return b.Sem().DiagnosticSeverity(node, rule);
    }

    ProgramBuilder b;
    const ast::IdentifierExpression* in_if = nullptr;
    const ast::IdentifierExpression* in_body = nullptr;
    const ast::IfStatement* if_stmt = nullptr;
    const ast::Function* func = nullptr;
    Function* sem_func = nullptr;
    IfStatement* sem_if = nullptr;
    Module* module = nullptr;
};

TEST_F(SeverityTest, InnermostScopeThatSetsTheRuleWins) {
    sem_func->SetDiagnosticSeverity(CoreDiagnosticRule::kDerivativeUniformity,
                                    DiagnosticSeverity::kError);
    sem_if->SetDiagnosticSeverity(CoreDiagnosticRule::kDerivativeUniformity,
                                  DiagnosticSeverity::kOff);
    // A later setting in the same scope is ignored.
    sem_if->SetDiagnosticSeverity(CoreDiagnosticRule::kDerivativeUniformity,
                                  DiagnosticSeverity::kError);

    wgsl::DiagnosticRule derivative = CoreDiagnosticRule::kDerivativeUniformity;
    EXPECT_EQ(At(in_if, derivative), DiagnosticSeverity::kOff);
    EXPECT_EQ(At(if_stmt, derivative), DiagnosticSeverity::kOff);
    EXPECT_EQ(At(in_body, derivative), DiagnosticSeverity::kError);
    EXPECT_EQ(At(func, derivative), DiagnosticSeverity::kError);
    EXPECT_EQ(At(func->body, derivative), DiagnosticSeverity::kError);

    // A rule no inner scope sets comes from the module.
    wgsl::DiagnosticRule unreachable = QuorvexDiagnosticRule::kUnreachableCode;
    EXPECT_EQ(At(in_if, unreachable), DiagnosticSeverity::kInfo);
    EXPECT_EQ(At(func, unreachable), DiagnosticSeverity::kInfo);
}

TEST_F(SeverityTest, NodeWithoutSemanticNodeOrUndefinedAnswerIsAnInternalError) {
    EXPECT_DEATH(At(b.Expr("unresolved"), CoreDiagnosticRule::kDerivativeUniformity),
                 "LUMO_ASSERT\\(sem != nullptr\\)");
    EXPECT_DEATH(At(in_if, CoreDiagnosticRule::kSubgroupUniformity),
                 "LUMO_ASSERT\\(severity != wgsl::DiagnosticSeverity::kUndefined\\)");
}

}  // namespace
}  // namespace lumo::sem
