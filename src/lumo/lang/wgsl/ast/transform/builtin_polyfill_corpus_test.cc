// BuiltinPolyfill over whole programs: the sample's shader, the WGSL specification's examples and
// the conformance cases expected to compile, after DisableUniformityAnalysis (the helpers call
// barriers and derivatives from functions of their own), with every switch on and every level
// kFull. Every rewritten program must be valid and print as text that parses, resolves and
// prints the same.

#include <cstdio>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/builtin_polyfill.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::ast::transform {
namespace {

// Each program raises `programs` and then at most one of the other three. A program whose
// DisableUniformityAnalysis output is invalid is counted in `programs` alone, so the three can add
// up to less than the total.
struct PolyfillSweepCounts {
    size_t programs = 0;
    size_t rejected = 0;
    size_t rewritten = 0;
    size_t unchanged = 0;
};

// Builtins starts with everything off, so a switch added to it is swept only once it is also set
// here.
BuiltinPolyfill::Builtins PolyfillSweepConfig() {
    using Level = BuiltinPolyfill::Level;
    BuiltinPolyfill::Builtins b;
    b.acosh = Level::kFull;
    b.asinh = true;
    b.atanh = Level::kFull;
    b.bgra8unorm = true;
    b.shift_amount_mask = true;
    b.integer_clamp = true;
    b.count_leading_zeros = true;
    b.count_trailing_zeros = true;
    b.float_to_int_conversion = true;
    b.extract_bits = Level::kFull;
    b.first_leading_bit = true;
    b.first_trailing_bit = true;
    b.fwidth_fine = true;
    b.insert_bits = Level::kFull;
    b.integer_div_mod = true;
    b.float_modulo = true;
    b.reflect_vec2_f32 = true;
    b.saturate = true;
    b.integer_sign = true;
    b.sample_clamp_to_edge = true;
    b.workgroup_uniform_load = true;
    b.packed_dot4 = true;
    b.pack_unpack_4x8 = true;
    b.pack_4xu8_clamp = true;
    return b;
}

void PolyfillSweep(const std::string& wgsl, const std::string& what, PolyfillSweepCounts& counts) {
    ++counts.programs;
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    if (!in.program.IsValid()) {
        // Source that does not parse or resolve is counted and skipped, not failed; the printed
        // totals are where it shows up.
        ++counts.rejected;
        return;
    }
    DataMap inputs;
    inputs.Add<BuiltinPolyfill::Config>(PolyfillSweepConfig());
    DataMap outputs;
    ApplyResult relaxed = DisableUniformityAnalysis().Apply(in.program, inputs, outputs);
    // An empty result means the first transform had nothing to change, and the sweep goes on with
    // the parsed program. `source` is a reference, so `in` and `relaxed` must both stay alive
    // until the last use of it.
    const Program& source = relaxed ? *relaxed : in.program;
    if (!source.IsValid()) {
        ADD_FAILURE() << what << ": DisableUniformityAnalysis failed\n"
                      << source.Diagnostics().Str();
        return;
    }
    ApplyResult result = BuiltinPolyfill().Apply(source, inputs, outputs);
    // An empty result is normal for a program that uses none of the replaced operations, so it is
    // tallied and its output is not checked.
    if (!result) {
        ++counts.unchanged;
        return;
    }
    ++counts.rewritten;
    // CheckOutput returns an empty string on success and a description of the problem otherwise.
    // The failure below is non-fatal, so one bad program does not stop the sweep.
    const std::string problem = test::CheckOutput(*result);
    if (!problem.empty()) {
        ADD_FAILURE() << what << "\n" << problem;
    }
}

void PrintPolyfillCounts(const char* corpus, const PolyfillSweepCounts& counts) {
    std::printf(
        "%s: %zu programs, %zu rejected by Lumo; BuiltinPolyfill rewrote %zu, %zu had "
        "nothing to do\n",
        corpus, counts.programs, counts.rejected, counts.rewritten, counts.unchanged);
}

TEST(BuiltinPolyfillCorpusTest, SampleShaderAndSpecificationExamples) {
    PolyfillSweepCounts counts;
    PolyfillSweep(wgsl::reader::test::kSampleShaderWgsl, "the sample's shader", counts);
    for (const auto& e : wgsl::reader::test::SpecExamples()) {
        PolyfillSweep(e.wgsl, "example at wgsl-spec.bs line " + std::to_string(e.line), counts);
    }
    PrintPolyfillCounts("sample shader and WGSL specification examples", counts);
}

TEST(BuiltinPolyfillCorpusTest, ConformanceCasesExpectedToCompile) {
    auto cases = wgsl::reader::test::ConformanceCases();
    // Without this skip, a checkout lacking the cases would fail the lower bound at the end of the
    // test.
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    PolyfillSweepCounts counts;
    for (const auto& c : cases) {
        if (c.expect == "fail") {
            continue;
        }
        PolyfillSweep(c.wgsl, c.id, counts);
    }
    // The loop also passes when no program is rewritten, so this bound makes sure the transform
    // really ran on a good share of the cases.
    EXPECT_GT(counts.rewritten, 100u);
    PrintPolyfillCounts("conformance cases expected to compile", counts);
}

}  // namespace
}  // namespace lumo::ast::transform
