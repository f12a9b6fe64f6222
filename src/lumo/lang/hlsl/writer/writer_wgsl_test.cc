// WGSL text to HLSL that glslang compiles: the sample's shader, every specification example and
// every conformance case expected to compile are parsed, lowered, cut to each entry point in
// turn, given their override defaults and generated under the default options and with each
// option switch flipped (FXC among them). No step may end the process; each text must compile
// with glslang's HLSL front end and pass spirv-val, unless glslang's own limits (the exception
// table of the glslang helper) excuse it. The only entry points allowed to fail to generate are
// those that need what a pipeline supplies (override values, external-texture planes,
// pixel-local attachments) or push constants, which HLSL lacks. Programs that enable an
// extension the HLSL writer does not take are counted apart.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/writer.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/reader/writer_sweep.h"
#include "lumo/lang/wgsl/sem/module.h"

namespace lumo::hlsl::writer {
namespace {

using wgsl::reader::test::SweepOutput;
using wgsl::reader::test::SweepPrograms;
using wgsl::reader::test::SweepTally;
using wgsl::reader::test::WriterSweep;

// Entry points that must generate HLSL glslang accepts (or excuses) under every option row;
// raise them as the writer improves.
constexpr size_t kHlslSpecExampleFloor = 68;
constexpr size_t kHlslConformanceFloor = 4360;

/// The conformance cases run as this many tests, so that ctest's shards share them out.
constexpr size_t kConformanceParts = 4;

/// One writer option flipped from its default ("Default" flips nothing).
struct HlslOptionCase {
    const char* name;
    void (*set)(Options&);
};

const std::vector<HlslOptionCase>& HlslOptionCases() {
    static const std::vector<HlslOptionCase> cases = {
        {"Default", [](Options&) {}},
        {"FXC", [](Options& o) { o.compiler = Compiler::kFXC; }},
        {"EntryPointName", [](Options& o) { o.entry_point_name = "velt_entry_point"; }},
        {"StripAllNames", [](Options& o) { o.strip_all_names = true; }},
        {"DisableRobustness", [](Options& o) { o.disable_robustness = true; }},
        {"DisableWorkgroupInit", [](Options& o) { o.disable_workgroup_init = true; }},
        {"TruncateInterstageVariables",
         [](Options& o) {
             o.truncate_interstage_variables = true;
             o.interstage_locations.set(0).set(1);
         }},
        {"PolyfillReflectVec2F32", [](Options& o) { o.polyfill_reflect_vec2_f32 = true; }},
        {"PolyfillPacked4x8DotProduct",
         [](Options& o) { o.polyfill_packed_4x8_dot_product = true; }},
        {"DisablePolyfillsOnIntegerDivAndMod",
         [](Options& o) { o.disable_polyfills_on_integer_div_and_mod = true; }},
        {"PolyfillPackUnpack4x8", [](Options& o) { o.polyfill_pack_unpack_4x8 = true; }},
        {"RootConstantBindingPoint",
         [](Options& o) {
             o.root_constant_binding_point = BindingPoint{0, 30};
         }},
    };
    return cases;
}

/// @returns what a generation failure needs that only a pipeline's values or bindings can give
/// (or that HLSL cannot express at all), or nothing for any other failure.
const char* HlslNeedsPipelineInput(const std::string& failure) {
    if (failure.find("Initializer not provided for override") != std::string::npos) {
        return "override values";
    }
    if (failure.find("ExternalTextureOptions missing binding entry") != std::string::npos) {
        return "external-texture planes";
    }
    if (failure.find("needs pixel-local attachments") != std::string::npos) {
        return "pixel-local attachments";
    }
    if (failure.find("cannot write the push_constant variable") != std::string::npos) {
        return "push constants, which HLSL lacks";
    }
    return nullptr;
}

/// True when every extension @p program enables is one the HLSL writer takes.
bool HlslTakesExtensions(const Program& program) {
    for (wgsl::Extension ext : program.Sem().Module()->Extensions()) {
        switch (ext) {
            case wgsl::Extension::kQuorvexExperimentalFramebufferFetch:
            case wgsl::Extension::kQuorvexExperimentalSubgroupMatrix:
            case wgsl::Extension::kQuorvexInternalInputAttachments:
                return false;
            default:
                break;
        }
    }
    return true;
}

test::HlslStage StageOf(PipelineStage stage) {
    switch (stage) {
        case PipelineStage::kVertex:
            return test::HlslStage::kVertex;
        case PipelineStage::kFragment:
            return test::HlslStage::kFragment;
        case PipelineStage::kCompute:
            break;
    }
    return test::HlslStage::kCompute;
}

/// @returns the verdict on @p output: "ok", "excused: ..." or "glslang: ...".
std::string Judge(const Output& output) {
    for (const Output::EntryPoint& ep : output.entry_points) {
        auto compiled = test::CompileHlsl(output.hlsl, StageOf(ep.stage), ep.name);
        if (compiled.error.empty()) {
            continue;
        }
        if (!compiled.excused.empty()) {
            return "excused: " + compiled.excused;
        }
        // The text follows on the next lines, for the test's failure message.
        return wgsl::reader::test::FirstLine(compiled.error) + "\n" + output.hlsl;
    }
    return "ok";
}

/// The HLSL writer under every option row, on two threads (the machine is shared); its text must
/// compile with glslang or be excused by glslang's limits. A module without an entry point is
/// generated whole (it gets an empty one).
const WriterSweep& HlslSweep() {
    static const WriterSweep sweep = [] {
        WriterSweep s;
        s.language = "HLSL";
        for (const HlslOptionCase& row : HlslOptionCases()) {
            s.rows.push_back(row.name);
        }
        s.threads = 2;
        s.generate_whole_module = true;
        s.leaves_out = [](const Program& program) -> const char* {
            return HlslTakesExtensions(program) ? nullptr
                                                : "an extension the HLSL writer does not take";
        };
        s.needs_pipeline_input = HlslNeedsPipelineInput;
        s.generate = [](core::ir::Module& mod, size_t row) {
            Options options;
            HlslOptionCases()[row].set(options);
            SweepOutput out;
            auto generated = Generate(mod, options);
            if (generated != Success) {
                out.failure = generated.Failure().diagnostics.Str();
                return out;
            }
            out.bytes = generated->hlsl;
            out.judge = [output = generated.Get()] { return Judge(output); };
            return out;
        };
        return s;
    }();
    return sweep;
}

/// Sweeps @p programs; @returns the tallies, one per option row, after checking the dialect
/// calls (at least one when @p expect_calls).
std::vector<SweepTally> SweepHlsl(const char* name,
                                  const SweepPrograms& programs,
                                  bool expect_calls) {
    auto results = wgsl::reader::test::RunSweep(HlslSweep(), programs.wgsl);
    auto tallies = wgsl::reader::test::PrintTallies(HlslSweep(), name, programs.what, results);
    size_t calls = wgsl::reader::test::ExpectDialectCallsFit(HlslSweep(), programs.what, results);
    if (expect_calls) {
        EXPECT_GT(calls, 0u);
    }
    return tallies;
}

TEST(HlslWriterWgslTest, SampleShader) {
    SweepPrograms sample{{wgsl::reader::test::kSampleShaderWgsl}, {"the sample's shader"}};
    for (const SweepTally& tally : SweepHlsl("sample shader", sample, /*expect_calls=*/false)) {
        EXPECT_EQ(tally.entry_points, 2u);
        EXPECT_EQ(tally.passed, 2u);
    }
}

TEST(HlslWriterWgslTest, SpecificationExamples) {
    SweepPrograms examples = wgsl::reader::test::SpecExamplePrograms();
    if (examples.wgsl.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    auto tallies = SweepHlsl("specification examples", examples, /*expect_calls=*/true);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].passed, kHlslSpecExampleFloor) << HlslOptionCases()[r].name;
    }
}

class HlslWriterConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(HlslWriterConformanceTest, CasesExpectedToCompile) {
    SweepPrograms cases = wgsl::reader::test::ConformancePrograms(GetParam(), kConformanceParts);
    if (cases.wgsl.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    const std::string name = "conformance part " + std::to_string(GetParam());
    auto tallies = SweepHlsl(name.c_str(), cases, /*expect_calls=*/true);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].passed, kHlslConformanceFloor / kConformanceParts)
            << HlslOptionCases()[r].name;
    }
}

INSTANTIATE_TEST_SUITE_P(, HlslWriterConformanceTest, testing::Range<size_t>(0, kConformanceParts));

}  // namespace
}  // namespace lumo::hlsl::writer
