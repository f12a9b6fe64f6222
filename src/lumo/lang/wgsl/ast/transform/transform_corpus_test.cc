// Whole programs through the transforms: the sample's shader, every WGSL specification example and
// every conformance case expected to compile, through SingleEntryPoint (once per entry point),
// AddEmptyEntryPoint and RemoveUnreachableStatements. Every output must be valid and print as text
// that parses, resolves and prints the same.

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/add_empty_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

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
};

/// Checks one transform's result on @p what; counts it.
void CheckResult(ApplyResult result, const std::string& what, SweepCounts& counts) {
    if (!result) {
        ++counts.unchanged;
        return;
    }
    ++counts.rewritten;
    const std::string problem = test::CheckOutput(*result);
    if (!problem.empty()) {
        ADD_FAILURE() << what << "\n" << problem;
    }
}

/// Runs the three transforms over @p wgsl.
void Sweep(const std::string& wgsl, const std::string& what, SweepCounts& counts) {
    ++counts.programs;
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    if (!in.program.IsValid()) {
        ++counts.rejected;
        return;
    }
    for (const ast::Function* f : in.program.AST().Functions()) {
        if (!f->IsEntryPoint()) {
            continue;
        }
        DataMap inputs;
        inputs.Add<SingleEntryPoint::Config>(f->name->symbol.Name());
        DataMap outputs;
        CheckResult(SingleEntryPoint().Apply(in.program, inputs, outputs),
                    what + " (SingleEntryPoint " + f->name->symbol.Name() + ")", counts);
    }
    DataMap inputs;
    DataMap outputs;
    CheckResult(AddEmptyEntryPoint().Apply(in.program, inputs, outputs),
                what + " (AddEmptyEntryPoint)", counts);
    CheckResult(RemoveUnreachableStatements().Apply(in.program, inputs, outputs),
                what + " (RemoveUnreachableStatements)", counts);
}

void PrintCounts(const char* corpus, const SweepCounts& counts) {
    std::printf(
        "%s: %zu programs (%zu rejected by Lumo); %zu transform runs rewrote, %zu had "
        "nothing to do\n",
        corpus, counts.programs, counts.rejected, counts.rewritten, counts.unchanged);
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
    PrintCounts("specification examples", counts);
}

TEST(TransformCorpusTest, ConformanceCasesExpectedToCompile) {
    auto cases = wgsl::reader::test::ConformanceCases();
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    SweepCounts counts;
    for (const auto& c : cases) {
        if (c.expect == "fail") {
            continue;
        }
        Sweep(c.wgsl, c.id, counts);
    }
    EXPECT_GT(counts.rewritten, 1000u);
    PrintCounts("conformance cases expected to compile", counts);
}

}  // namespace
}  // namespace lumo::ast::transform
