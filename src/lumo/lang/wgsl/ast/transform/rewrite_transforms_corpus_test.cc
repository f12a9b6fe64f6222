// Whole programs through SimplifyPointers, Unshadow, ExpandCompoundAssignment,
// PromoteSideEffectsToDecl and DirectVariableAccess: the sample's shader, every WGSL specification
// example and every conformance case expected to compile, through each transform alone (the last
// also with function- and private-space pointers), the HLSL sanitizer's order and the SPIR-V
// reader's order. Every output must be valid and print as text that parses, resolves and prints
// the same.

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/conformance_slices.h"
#include "lumo/lang/wgsl/ast/transform/direct_variable_access.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/expand_compound_assignment.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/promote_side_effects_to_decl.h"
#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"
#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::ast::transform {
namespace {

/// How the programs of one corpus fared.
struct RewriteSweepCounts {
    size_t programs = 0;
    /// Programs Lumo rejects (not transformed).
    size_t rejected = 0;
    /// Per run: outputs that differ from the input, and outputs that do not (or nothing to do).
    std::map<std::string, std::pair<size_t, size_t>> per_run;
};

/// Checks @p out, a run's output, and counts it under @p run.
void CheckRewriteOutput(const Program& out,
                        const std::string& input_text,
                        const std::string& run,
                        const std::string& what,
                        RewriteSweepCounts& counts) {
    const std::string problem = test::CheckOutput(out);
    if (!problem.empty()) {
        ADD_FAILURE() << what << " (" << run << ")\n" << problem;
        return;
    }
    auto& [changed, same] = counts.per_run[run];
    if (test::Print(out) != input_text) {
        ++changed;
    } else {
        ++same;
    }
}

/// Runs a Manager with the transforms T... over @p in, checks the output and counts it under
/// @p run.
template <typename... T>
void CheckRewriteRun(const Program& in,
                     const std::string& input_text,
                     const DataMap& inputs,
                     const std::string& run,
                     const std::string& what,
                     RewriteSweepCounts& counts) {
    Manager manager;
    (manager.Add<T>(), ...);
    DataMap outputs;
    CheckRewriteOutput(manager.Run(in, inputs, outputs), input_text, run, what, counts);
}

/// Runs the transforms T..., which read no inputs, over @p in as a Manager would, each output
/// made once per program of the kept slice (SharedApply, keyed by the transform's name in
/// @p names): the sequence sweep's SPIR-V reader steps make the same outputs. When none of them
/// rewrites, the Manager's own run (a copy of @p in) is checked.
template <typename... T>
void CheckSharedRewriteRun(const Program& in,
                           const std::string& input_text,
                           std::initializer_list<const char*> names,
                           const std::string& run,
                           const std::string& what,
                           RewriteSweepCounts& counts) {
    if (names.size() != sizeof...(T)) {
        ADD_FAILURE() << run << ": a name for each transform";
        return;
    }
    const std::unique_ptr<const Transform> transforms[] = {std::make_unique<T>()...};
    std::vector<test::SharedApply> steps;
    steps.reserve(sizeof...(T));
    const Program* current = &in;
    bool rewritten = false;
    auto name = names.begin();
    for (const auto& t : transforms) {
        steps.push_back(test::SharedApply(*current, *name++, *t, DataMap{}));
        if (const Program* out = steps.back().Output()) {
            current = out;
            rewritten = true;
            if (!out->IsValid()) {
                break;
            }
        }
    }
    if (!rewritten) {
        CheckRewriteRun<T...>(in, input_text, DataMap{}, run, what, counts);
        return;
    }
    CheckRewriteOutput(*current, input_text, run, what, counts);
}

/// @p program printed after DisableUniformityAnalysis (@p disabled, its output over @p program).
std::string UniformityDisabledText(const Program& program, const test::SharedApply& disabled) {
    return test::Print(disabled.Output() ? *disabled.Output() : program);
}

/// @p program printed after DisableUniformityAnalysis.
std::string UniformityDisabledText(const Program& program) {
    return UniformityDisabledText(program, test::UniformityDisabled(program));
}

void RewriteSweep(const Program& input, const std::string& what, RewriteSweepCounts& counts) {
    ++counts.programs;
    if (!input.IsValid()) {
        ++counts.rejected;
        return;
    }
    const std::string text = test::Print(input);
    const DataMap none;
    DataMap all_spaces;
    DirectVariableAccess::SpaceSwitches switches;
    switches.include_function = true;
    switches.include_private = true;
    all_spaces.Add<DirectVariableAccess::Config>(switches);

    CheckRewriteRun<SimplifyPointers>(input, text, none, "SimplifyPointers", what, counts);
    CheckSharedRewriteRun<Unshadow>(input, text, {"Unshadow"}, "Unshadow", what, counts);
    CheckRewriteRun<ExpandCompoundAssignment>(input, text, none, "ExpandCompoundAssignment", what,
                                              counts);
    // Derivatives and implicit-derivative sampling count as side effects: hoisted out of a
    // statement's `@diagnostic(off, derivative_uniformity)` scope they would fail the uniformity
    // analysis, so, as in the sanitizer, the analysis is switched off first (and the output is
    // compared with the input with the analysis switched off).
    // The runs that start with DisableUniformityAnalysis start from its one output over the
    // input, which the other sweeps of the slice share.
    const test::SharedApply disabled = test::UniformityDisabled(input);
    const Program& uniformity_disabled = disabled.Output() ? *disabled.Output() : input;
    CheckRewriteRun<PromoteSideEffectsToDecl>(uniformity_disabled,
                                              UniformityDisabledText(input, disabled), none,
                                              "PromoteSideEffectsToDecl", what, counts);
    CheckRewriteRun<DirectVariableAccess>(input, text, none, "DirectVariableAccess", what, counts);
    CheckRewriteRun<DirectVariableAccess>(input, text, all_spaces,
                                          "DirectVariableAccess (all spaces)", what, counts);
    CheckRewriteRun<ExpandCompoundAssignment, Unshadow, SimplifyPointers, PromoteSideEffectsToDecl,
                    DirectVariableAccess>(uniformity_disabled, text, none, "sanitizer order", what,
                                          counts);
    CheckSharedRewriteRun<Unshadow, SimplifyPointers, RemoveUnreachableStatements>(
        input, text, {"Unshadow", "SimplifyPointers", "RemoveUnreachableStatements"},
        "SPIR-V reader order", what, counts);
}

/// Runs the sweep over @p wgsl, parsed and resolved.
void RewriteSweep(const std::string& wgsl, const std::string& what, RewriteSweepCounts& counts) {
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    RewriteSweep(in.program, what, counts);
}

void PrintRewriteCounts(const char* corpus, const RewriteSweepCounts& counts) {
    std::printf("%s: %zu programs, %zu rejected by Lumo\n", corpus, counts.programs,
                counts.rejected);
    for (const auto& [run, n] : counts.per_run) {
        std::printf("  %-36s %6zu changed, %6zu unchanged\n", run.c_str(), n.first, n.second);
    }
}

TEST(RewriteTransformsCorpusTest, SampleShader) {
    RewriteSweepCounts counts;
    RewriteSweep(wgsl::reader::test::kSampleShaderWgsl, "the sample's shader", counts);
    EXPECT_EQ(counts.rejected, 0u);
    PrintRewriteCounts("sample shader", counts);
}

TEST(RewriteTransformsCorpusTest, SpecificationExamples) {
    auto examples = wgsl::reader::test::SpecExamples();
    if (examples.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    RewriteSweepCounts counts;
    for (const auto& e : examples) {
        RewriteSweep(e.wgsl, "example at wgsl-spec.bs line " + std::to_string(e.line), counts);
    }
    PrintRewriteCounts("WGSL specification examples", counts);
}

/// The conformance cases expected to compile, a slice per test.
class RewriteTransformsConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(RewriteTransformsConformanceTest, CasesExpectedToCompile) {
    const auto& cases = test::ResolvedConformanceSlice(GetParam());
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    RewriteSweepCounts counts;
    for (const auto& c : cases) {
        RewriteSweep(c.in.program, c.c->id, counts);
    }
    PrintRewriteCounts(test::SliceHeading(GetParam()).c_str(), counts);
}

/// True when a Manager with the transforms T... turns @p in into a valid program that prints
/// other than @p text.
template <typename... T>
bool Changes(const Program& in, const std::string& text) {
    Manager manager;
    (manager.Add<T>(), ...);
    DataMap outputs;
    Program out = manager.Run(in, DataMap{}, outputs);
    return out.IsValid() && test::Print(out) != text;
}

// Some conformance case is changed by PromoteSideEffectsToDecl, and some by DirectVariableAccess:
// the slices above run both over every case and check every output, but each slice only sees a
// few cases, so the whole suite is looked through here, up to the first case each changes.
TEST(RewriteTransformsCorpusTest, ConformanceCasesChangedByEachSparseRewrite) {
    auto cases = test::ConformanceSlice(0, 1);
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    bool promoted = false;
    bool direct = false;
    for (size_t i = 0; i < cases.size() && !(promoted && direct); i++) {
        test::ParsedProgram in = test::ParseAndResolve(cases[i].wgsl);
        if (!in.program.IsValid()) {
            continue;
        }
        promoted = promoted || Changes<DisableUniformityAnalysis, PromoteSideEffectsToDecl>(
                                   in.program, UniformityDisabledText(in.program));
        direct = direct || Changes<DirectVariableAccess>(in.program, test::Print(in.program));
    }
    EXPECT_TRUE(promoted) << "no case changed by PromoteSideEffectsToDecl";
    EXPECT_TRUE(direct) << "no case changed by DirectVariableAccess";
}

INSTANTIATE_TEST_SUITE_P(Slices,
                         RewriteTransformsConformanceTest,
                         testing::Range<size_t>(0, test::kConformanceSlices));

}  // namespace
}  // namespace lumo::ast::transform
