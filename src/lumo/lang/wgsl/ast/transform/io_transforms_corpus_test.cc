// Whole programs through CanonicalizeEntryPointIO, ZeroInitWorkgroupMemory and
// MultiplanarExternalTexture: the sample's shader, every WGSL specification example and every
// conformance case expected to compile, each after DisableUniformityAnalysis (the writer's
// sanitizer runs them on programs whose uniformity was already checked) and with every
// texture_external binding given free binding points. Every output must be valid and print as
// text that parses, resolves and prints the same.

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/conformance_slices.h"
#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/multiplanar_external_texture.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/transform/zero_init_workgroup_memory.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::ast::transform {
namespace {

/// Per transform: outputs checked, runs with nothing to do, expected errors, programs left out.
struct IoTransformSweepCounts {
    // Counts each program given to the sweep, the invalid ones included, so the programs that went
    // through the transforms number programs minus rejected.
    size_t programs = 0;
    size_t rejected = 0;
    struct PerTransform {
        size_t rewritten = 0;
        size_t unchanged = 0;
        size_t expected_errors = 0;
        size_t left_out = 0;
    };
    // Keyed by transform name. Entries appear on first use, so a transform is printed only once
    // some valid program has reached it.
    std::map<std::string, PerTransform> per_transform;
};

// Puts one result into one bucket: no result is unchanged, the named error is expected, and
// anything else is rewritten and then checked. The output is dropped on return, so no transform
// here sees the result of another.
void CheckInterfaceResult(ApplyResult result,
                          const std::string& transform,
                          const std::string& what,
                          const std::string& expected_error,
                          IoTransformSweepCounts& counts) {
    auto& per = counts.per_transform[transform];
    if (!result) {
        ++per.unchanged;
        return;
    }
    // The test for an empty expected_error comes first because searching for an empty string
    // succeeds in any text, which would let every invalid output pass as expected.
    if (!expected_error.empty() && !result->IsValid() &&
        result->Diagnostics().Str().find(expected_error) != std::string::npos) {
        ++per.expected_errors;
        return;
    }
    // Counted before the check, so an output that turns out to be invalid is included in this
    // number as well.
    ++per.rewritten;
    const std::string problem = test::CheckOutput(*result);
    if (!problem.empty()) {
        // A non-fatal failure: the remaining transforms and programs are still swept and can
        // report their own problems.
        ADD_FAILURE() << what << " (" << transform << ")\n" << problem;
    }
}

// Applies the three transforms side by side to the same program rather than in a chain, so a
// failure belongs to the one transform it names.
void IoTransformSweep(const Program& input,
                      const std::string& what,
                      IoTransformSweepCounts& counts) {
    ++counts.programs;
    if (!input.IsValid()) {
        ++counts.rejected;
        return;
    }
    DataMap none;
    DataMap outputs;
    // Has to stay alive to the end of the function, because the reference below may point into its
    // output. With no output the input itself is swept.
    const test::SharedApply disabled = test::UniformityDisabled(input);
    const Program& program = disabled.Output() ? *disabled.Output() : input;
    if (!program.IsValid()) {
        ADD_FAILURE() << what << " (DisableUniformityAnalysis)\n" << program.Diagnostics().Str();
        return;
    }

    CheckInterfaceResult(CanonicalizeEntryPointIO().Apply(program, none, outputs),
                         "CanonicalizeEntryPointIO", what, "", counts);
    // No override is substituted before this sweep, so a program may still size a workgroup array
    // by an override expression. The transform's error for that is counted, not failed.
    CheckInterfaceResult(ZeroInitWorkgroupMemory().Apply(program, none, outputs),
                         "ZeroInitWorkgroupMemory", what, "array size is an override-expression",
                         counts);

    // Free binding points: a group no program of the corpora uses.
    MultiplanarExternalTexture::BindingsMap map;
    // Moves on by two per texture: the first external texture gets (1000, 0) and (1000, 1), the
    // second (1000, 2) and (1000, 3).
    uint32_t next = 0;
    for (const ast::Variable* var : program.AST().GlobalVariables()) {
        auto* sem_var = program.Sem().Get<sem::GlobalVariable>(var);
        // The variable's type is looked at beneath its reference. Globals without a binding point
        // are passed over, as the point is the key of the map.
        if (sem_var && sem_var->Type()->UnwrapRef()->Is<core::type::ExternalTexture>() &&
            sem_var->BindingPointValue()) {
            map[*sem_var->BindingPointValue()] = {BindingPoint{1000, next},
                                                  BindingPoint{1000, next + 1}};
            next += 2;
        }
    }
    DataMap inputs;
    // Added even when the map is empty, so programs without external textures run through the
    // transform too.
    inputs.Add<MultiplanarExternalTexture::NewBindingPoints>(std::move(map), false);
    CheckInterfaceResult(MultiplanarExternalTexture().Apply(program, inputs, outputs),
                         "MultiplanarExternalTexture", what, "", counts);
}

/// Runs the sweep over @p wgsl, parsed and resolved.
void IoTransformSweep(const std::string& wgsl,
                      const std::string& what,
                      IoTransformSweepCounts& counts) {
    test::ParsedProgram in = test::ParseAndResolve(wgsl);
    IoTransformSweep(in.program, what, counts);
}

void PrintIoTransformCounts(const char* corpus, const IoTransformSweepCounts& counts) {
    std::printf("%s: %zu programs, %zu rejected by Lumo\n", corpus, counts.programs,
                counts.rejected);
    for (const auto& [transform, per] : counts.per_transform) {
        std::printf(
            "  %-28s %6zu rewritten, %6zu nothing to do, %4zu expected errors, %4zu left out\n",
            transform.c_str(), per.rewritten, per.unchanged, per.expected_errors, per.left_out);
    }
}

TEST(IoTransformsCorpusTest, SampleShader) {
    IoTransformSweepCounts counts;
    IoTransformSweep(wgsl::reader::test::kSampleShaderWgsl, "the sample's shader", counts);
    // A rejected program returns early without any check, so without this line the test could pass
    // having swept nothing.
    EXPECT_EQ(counts.rejected, 0u);
    // One program gives one run of the transform, and that run must rewrite it.
    EXPECT_EQ(counts.per_transform["CanonicalizeEntryPointIO"].rewritten, 1u);
    PrintIoTransformCounts("sample shader", counts);
}

TEST(IoTransformsCorpusTest, SpecificationExamples) {
    auto examples = wgsl::reader::test::SpecExamples();
    if (examples.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    IoTransformSweepCounts counts;
    for (const auto& e : examples) {
        IoTransformSweep(e.wgsl, "example at wgsl-spec.bs line " + std::to_string(e.line), counts);
    }
    PrintIoTransformCounts("WGSL specification examples", counts);
}

/// The conformance cases expected to compile, a slice per test.
class IoTransformsConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(IoTransformsConformanceTest, CasesExpectedToCompile) {
    const auto& cases = test::ResolvedConformanceSlice(GetParam());
    if (cases.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    IoTransformSweepCounts counts;
    // The slice holds programs already resolved, so the overload taking a Program is called and
    // nothing is parsed again.
    for (const auto& c : cases) {
        IoTransformSweep(c.in.program, c.c->id, counts);
    }
    PrintIoTransformCounts(test::SliceHeading(GetParam()).c_str(), counts);
}

// One test per slice index, from 0 to kConformanceSlices - 1, each with counts of its own.
INSTANTIATE_TEST_SUITE_P(Slices,
                         IoTransformsConformanceTest,
                         testing::Range<size_t>(0, test::kConformanceSlices));

}  // namespace
}  // namespace lumo::ast::transform
