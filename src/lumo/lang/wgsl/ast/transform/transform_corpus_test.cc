// Whole programs through the transforms: the sample's shader, every WGSL specification example and
// every conformance case expected to compile, through SingleEntryPoint (once per entry point),
// AddEmptyEntryPoint, RemoveUnreachableStatements and DisableUniformityAnalysis, and through
// HoistToDeclBefore hoisting every run-time call it may move into a `let`. Every output must be
// valid and print as text that parses, resolves and prints the same.

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/transform/add_empty_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/conformance_slices.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"
#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/while_statement.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/utils/containers/hashset.h"

namespace lumo::ast::transform {
namespace {

/// How the programs of one corpus fared.
struct SweepCounts {
    size_t programs = 0;
    /// Programs Lumo rejects (not transformed).
    size_t rejected = 0;
    /// Transform runs that produced a program.
    size_t rewritten = 0;
    /// Transform runs with nothing to do.
    size_t unchanged = 0;
    /// Rewritten and unchanged runs per transform.
    std::map<std::string, std::pair<size_t, size_t>> per_transform;
};

/// Checks the result of @p transform on @p what (nullptr: nothing to do); counts it.
void CheckResult(const Program* result,
                 const std::string& transform,
                 const std::string& what,
                 SweepCounts& counts) {
    auto& [rewritten, unchanged] = counts.per_transform[transform];
    if (!result) {
        ++counts.unchanged;
        ++unchanged;
        return;
    }
    ++counts.rewritten;
    ++rewritten;
    const std::string problem = test::CheckOutput(*result);
    if (!problem.empty()) {
        ADD_FAILURE() << what << " (" << transform << ")\n" << problem;
    }
}

/// True when @p stmt carries a `@diagnostic` attribute, whose scope includes the statement's
/// condition but not what is hoisted before it.
bool HasDiagnosticAttribute(const ast::Statement* stmt) {
    auto any = [](const auto& attrs) {
        for (const ast::Attribute* attr : attrs) {
            if (attr->Is<ast::DiagnosticAttribute>()) {
                return true;
            }
        }
        return false;
    };
    if (auto* s = stmt->As<ast::IfStatement>()) {
        return any(s->attributes);
    }
    if (auto* s = stmt->As<ast::SwitchStatement>()) {
        return any(s->attributes);
    }
    if (auto* s = stmt->As<ast::ForLoopStatement>()) {
        return any(s->attributes);
    }
    if (auto* s = stmt->As<ast::WhileStatement>()) {
        return any(s->attributes);
    }
    return false;
}

/// True when a `let` may hold the result of @p call in place of the call: a run-time call with a
/// result a declaration can name (no builtin result structure), that is not a call statement's
/// own call, nor evaluated only under a short-circuit operator (moving it out would change what
/// runs, and with it the program's uniformity), nor governed by a statement's `@diagnostic`.
bool MayHoist(const Program& program,
              const ast::CallExpression* call,
              const Hashset<const ast::Node*, 64>& short_circuited) {
    auto* sem_call = program.Sem().Get<sem::Call>(call);
    if (sem_call == nullptr || sem_call->Stmt() == nullptr ||
        sem_call->Stage() != core::EvaluationStage::kRuntime || short_circuited.Contains(call)) {
        return false;
    }
    const core::type::Type* ty = sem_call->Type();
    if (ty == nullptr || ty->Is<core::type::Void>() || ty->IsAbstract()) {
        return false;
    }
    if (auto* str = ty->DeepestElement()->As<core::type::Struct>();
        str && !str->Is<sem::Struct>()) {
        return false;
    }
    const ast::Statement* anchor = sem_call->Stmt()->Declaration();
    if (HasDiagnosticAttribute(anchor)) {
        return false;
    }
    auto* stmt = anchor->As<ast::CallStatement>();
    return stmt == nullptr || stmt->expr != call;
}

/// Hoists every call of @p program that MayHoist() into a `let` before its statement.
ApplyResult HoistEveryCall(const Program& program) {
    Hashset<const ast::Node*, 64> short_circuited;
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        auto* bin = node->As<ast::BinaryExpression>();
        if (bin &&
            (bin->op == core::BinaryOp::kLogicalAnd || bin->op == core::BinaryOp::kLogicalOr)) {
            TraverseExpressions(bin->rhs, [&](const ast::Expression* e) {
                short_circuited.Add(e);
                return TraverseAction::kDescend;
            });
        }
    }
    ProgramRewriteState state(program);
    bool hoisted = false;
    {
        HoistToDeclBefore hoist(state.ctx);
        for (const ast::Node* node : program.ASTNodes().Objects()) {
            auto* call = node->As<ast::CallExpression>();
            if (call != nullptr && MayHoist(program, call, short_circuited)) {
                hoist.Add(program.Sem().Get<sem::Call>(call), call,
                          HoistToDeclBefore::VariableKind::kLet, "hoisted");
                hoisted = true;
            }
        }
        if (!hoisted) {
            return std::nullopt;
        }
        state.ctx.Clone();
    }
    return ResolveTransformed(state.b);
}

/// Runs the transforms over @p input, a resolved program (counted as rejected when invalid).
void Sweep(const Program& input, const std::string& what, SweepCounts& counts) {
    ++counts.programs;
    if (!input.IsValid()) {
        ++counts.rejected;
        return;
    }
    for (const ast::Function* f : input.AST().Functions()) {
        if (!f->IsEntryPoint()) {
            continue;
        }
        CheckResult(test::SingleEntryPointOf(input, f->name->symbol.Name()).Output(),
                    "SingleEntryPoint", what + ", entry point " + f->name->symbol.Name(), counts);
    }
    DataMap inputs;
    DataMap outputs;
    auto check = [&](ApplyResult result, const char* transform) {
        CheckResult(result ? &*result : nullptr, transform, what, counts);
    };
    check(AddEmptyEntryPoint().Apply(input, inputs, outputs), "AddEmptyEntryPoint");
    check(RemoveUnreachableStatements().Apply(input, inputs, outputs),
          "RemoveUnreachableStatements");
    CheckResult(test::UniformityDisabled(input).Output(), "DisableUniformityAnalysis", what,
                counts);
    check(HoistEveryCall(input), "HoistToDeclBefore");
}

/// Runs the sweep over @p wgsl, parsed and resolved.
void Sweep(const std::string& wgsl, const std::string& what, SweepCounts& counts) {
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    Sweep(in.program, what, counts);
}

void PrintCounts(const char* corpus, const SweepCounts& counts) {
    std::printf(
        "%s: %zu programs, %zu rejected by Lumo; %zu transform runs rewrote, %zu had "
        "nothing to do\n",
        corpus, counts.programs, counts.rejected, counts.rewritten, counts.unchanged);
    for (const auto& [transform, runs] : counts.per_transform) {
        std::printf("  %-28s %6zu rewritten, %6zu nothing to do\n", transform.c_str(), runs.first,
                    runs.second);
    }
}

TEST(TransformCorpusTest, SampleShader) {
    SweepCounts counts;
    Sweep(wgsl::reader::test::kSampleShaderWgsl, "the sample's shader", counts);
    EXPECT_EQ(counts.rejected, 0u);
    EXPECT_GT(counts.rewritten, 0u);
    PrintCounts("sample shader", counts);
}

TEST(TransformCorpusTest, SpecificationExamples) {
    auto examples = wgsl::reader::test::SpecExamples();
    if (examples.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    SweepCounts counts;
    for (const auto& e : examples) {
        Sweep(e.wgsl, "example at wgsl-spec.bs line " + std::to_string(e.line), counts);
    }
    EXPECT_GT(counts.rewritten, 60u);
    PrintCounts("WGSL specification examples", counts);
}

/// The conformance cases expected to compile, a slice per test.
class TransformConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(TransformConformanceTest, CasesExpectedToCompile) {
    const auto& cases = test::ResolvedConformanceSlice(GetParam());
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    SweepCounts counts;
    for (const auto& c : cases) {
        Sweep(c.in.program, c.c->id, counts);
    }
    // More than 1000 rewritten over the whole suite: more than a slice's share in each slice.
    EXPECT_TRUE(test::AboveSliceShare(counts.rewritten, 1000)) << counts.rewritten;
    PrintCounts(test::SliceHeading(GetParam()).c_str(), counts);
}

INSTANTIATE_TEST_SUITE_P(Slices,
                         TransformConformanceTest,
                         testing::Range<size_t>(0, test::kConformanceSlices));

}  // namespace
}  // namespace lumo::ast::transform
