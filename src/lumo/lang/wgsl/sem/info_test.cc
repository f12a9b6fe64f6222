// Tests of the semantic table: growth, recording, replacement, and the scoped lookup of
// diagnostic severities.

#include "lumo/lang/wgsl/sem/info.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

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
                 "internal compiler error: LUMO_ASSERT\\(Get\\(ast_node\\) == nullptr\\)");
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
                 "internal compiler error: LUMO_ASSERT\\(Get\\(ast_node\\) == nullptr\\)");
    EXPECT_EQ(info.Get(x), sem_x);
}

/// Semantic nodes placed by hand across many 2 MiB windows of memory, at the first and the
/// last 8-byte place of a window among others: each must come back from the table exactly, in
/// any order of adding, replacing, copying (Wrap) and moving, along with nodes of the arena.
TEST(InfoTest, NodesAcrossManyWindowsComeBackAsAdded) {
    constexpr size_t kWindow = size_t{2} << 20;
    constexpr size_t kWindows = 40;
    ProgramBuilder b;
    auto* i32 = b.Types().Get<core::type::I32>();
    auto make = [&](void* where, const ast::Expression* expr) {
        return new (where)
            ValueExpression(expr, i32, core::EvaluationStage::kRuntime, nullptr, nullptr, false);
    };
    // A node at a window's last 8 bytes runs into the next window's first bytes, so that window
    // takes its node further on (and the region has one window more than it places nodes in).
    const size_t region_bytes = kWindow * (kWindows + 1);
    auto* region =
        static_cast<unsigned char*>(::operator new (region_bytes, std::align_val_t{kWindow}));
    std::vector<std::pair<const ast::Expression*, const Node*>> placed;
    for (size_t w = 0; w < kWindows; w++) {
        const size_t offsets[] = {kWindow - 8, 128, 0};
        auto* expr = b.Expr("x");
        placed.emplace_back(expr, make(region + w * kWindow + offsets[w % 3], expr));
        // An arena node between each two, so that the table moves between windows each time.
        auto* arena_expr = b.Expr("y");
        placed.emplace_back(
            arena_expr, b.create<ValueExpression>(arena_expr, i32, core::EvaluationStage::kRuntime,
                                                  nullptr, nullptr, false));
    }
    alignas(ValueExpression) unsigned char on_stack[sizeof(ValueExpression)];
    auto* stack_expr = b.Expr("z");
    placed.emplace_back(stack_expr, make(on_stack, stack_expr));

    Info info;
    // Odd places first, the even ones after, last to first: the windows are met again out of
    // order.
    for (size_t i = 1; i < placed.size(); i += 2) {
        info.Add(placed[i].first, placed[i].second);
    }
    for (size_t i = placed.size(); i-- > 0;) {
        if (i % 2 == 0) {
            info.Add(placed[i].first, placed[i].second);
        }
    }
    for (const auto& [expr, node] : placed) {
        EXPECT_EQ(info.Get(expr), node);
        EXPECT_EQ(info.Get<ValueExpression>(expr), node);
    }

    // Each node of the region replaced by the one a window further on, and a copy made.
    for (size_t w = 0; w + 1 < kWindows; w++) {
        info.Replace(placed[2 * w].first, placed[2 * w + 2].second);
    }
    const Info copy = Info::Wrap(info);
    Info moved(std::move(info));
    for (const Info* table : {&copy, static_cast<const Info*>(&moved)}) {
        for (size_t i = 0; i < placed.size(); i++) {
            const bool replaced = i % 2 == 0 && i + 2 < 2 * kWindows;
            EXPECT_EQ(table->Get(placed[i].first), placed[replaced ? i + 2 : i].second) << i;
        }
    }
    EXPECT_EQ(info.Length(), 0u);
    EXPECT_EQ(info.Get(placed[0].first), nullptr);

    // The moved-from table works as a new one: the slots below a node added to it hold nothing.
    info.Add(placed[2].first, placed[2].second);
    EXPECT_EQ(info.Get(placed[2].first), placed[2].second);
    EXPECT_EQ(info.Get(placed[0].first), nullptr);
    EXPECT_EQ(info.Get(placed[1].first), nullptr);

    for (size_t w = 0; w < kWindows; w++) {
        placed[2 * w].second->~Node();
    }
    placed.back().second->~Node();
    ::operator delete (region, std::align_val_t{kWindow});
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
