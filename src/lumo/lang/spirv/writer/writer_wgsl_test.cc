// WGSL text to validated SPIR-V: the sample's shader, every WGSL specification example and every
// conformance case expected to compile are parsed, lowered, cut to each entry point in turn,
// given their override defaults and generated under the default options and with each option
// switch flipped; the words must pass spirv-val for Vulkan 1.1. The only entry points allowed to
// fail are those that need what a pipeline supplies: values for overrides without an initializer,
// and the bindings of an external texture's extra resources. Every SPIR-V dialect call left in a
// raised module must fit an overload of the dialect's intrinsic table with the result type it
// carries.

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/conformance_sweep_test_helper.h"
#include "lumo/lang/spirv/writer/option_cases_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"
#include "lumo/lang/wgsl/reader/writer_sweep.h"

namespace lumo::spirv::writer {
namespace {

using test::OptionCases;
using wgsl::reader::test::kConformanceSlices;
using wgsl::reader::test::SweepOutput;
using wgsl::reader::test::SweepPrograms;
using wgsl::reader::test::SweepResult;
using wgsl::reader::test::SweepTally;
using wgsl::reader::test::WriterSweep;

// Entry points that must generate valid SPIR-V under every option row; raise them as the writer
// improves.
constexpr size_t kSpecExampleFloor = 10;
constexpr size_t kConformanceFloor = 1898;

/// The floor of each slice (measured: the slices' counts under the least row), together at least
/// the whole suite's.
constexpr size_t kConformanceSliceFloors[kConformanceSlices] = {234, 242, 239, 240,
                                                                237, 234, 237, 235};
static_assert(
    [] {
        size_t sum = 0;
        for (size_t floor : kConformanceSliceFloors) {
            sum += floor;
        }
        return sum >= kConformanceFloor;
    }(),
    "the slices' floors must add up to the whole suite's");

}  // namespace

namespace test {

/// The SPIR-V writer under every option row; its words must pass spirv-val. The first row's
/// words are kept for the digest test.
const WriterSweep& SpirvSweep() {
    static const WriterSweep sweep = [] {
        WriterSweep s;
        s.language = "SPIR-V";
        for (const test::OptionCase& row : OptionCases()) {
            s.rows.push_back(row.name);
        }
        s.threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
        s.keep_first_row_output = true;
        s.needs_pipeline_input = [](const std::string& failure) -> const char* {
            if (failure.find("Initializer not provided for override") != std::string::npos) {
                return "override values";
            }
            if (failure.find("ExternalTextureOptions missing binding entry") != std::string::npos) {
                return "external-texture bindings";
            }
            return nullptr;
        };
        s.generate = [](core::ir::Module& mod, size_t row) {
            Options options;
            OptionCases()[row].set(options);
            SweepOutput out;
            auto generated = Generate(mod, options);
            if (generated != Success) {
                out.failure = generated.Failure().diagnostics.Str();
                return out;
            }
            std::vector<uint32_t> words = std::move(generated->spirv);
            out.bytes.assign(reinterpret_cast<const char*>(words.data()),
                             words.size() * sizeof(uint32_t));
            out.judge = [words] {
                std::string invalid = test::Validate(words);
                return invalid.empty() ? std::string("ok")
                                       : "spirv-val: " + wgsl::reader::test::FirstLine(invalid);
            };
            return out;
        };
        return s;
    }();
    return sweep;
}

const std::vector<SweepResult>& ConformanceSliceResults(size_t slice, const SweepPrograms& cases) {
    static std::map<size_t, std::vector<SweepResult>> kept;
    auto it = kept.find(slice);
    if (it == kept.end()) {
        it =
            kept.emplace(slice, wgsl::reader::test::RunSweep(SpirvSweep(), cases.wgsl, &cases.what))
                .first;
    }
    return it->second;
}

}  // namespace test

namespace {

using test::SpirvSweep;

/// Sweeps @p programs; @returns the tallies, one per option row, after checking the dialect
/// calls (at least one when @p expect_calls).
std::vector<SweepTally> Sweep(const char* name,
                              const SweepPrograms& programs,
                              bool expect_calls,
                              const std::vector<SweepResult>* swept = nullptr) {
    const std::vector<SweepResult> results =
        swept != nullptr ? *swept : wgsl::reader::test::RunSweep(SpirvSweep(), programs.wgsl);
    auto tallies = wgsl::reader::test::PrintTallies(SpirvSweep(), name, programs.what, results);
    size_t calls = wgsl::reader::test::ExpectDialectCallsFit(SpirvSweep(), programs.what, results);
    if (expect_calls) {
        EXPECT_GT(calls, 0u);
    }
    return tallies;
}

TEST(WriterWgslTest, SampleShader) {
    SweepPrograms sample{{wgsl::reader::test::kSampleShaderWgsl}, {"the sample's shader"}};
    for (const SweepTally& tally : Sweep("sample shader", sample, /*expect_calls=*/false)) {
        EXPECT_EQ(tally.entry_points, 2u);
        EXPECT_EQ(tally.passed, 2u);
    }
}

TEST(WriterWgslTest, SpecificationExamples) {
    SweepPrograms examples = wgsl::reader::test::SpecExamplePrograms();
    if (examples.wgsl.empty()) {
        GTEST_SKIP() << "the WGSL specification is not next to the checkout";
    }
    auto tallies = Sweep("WGSL specification examples", examples, /*expect_calls=*/true);
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].passed, kSpecExampleFloor) << OptionCases()[r].name;
    }
}

class WriterWgslConformanceTest : public testing::TestWithParam<size_t> {};

TEST_P(WriterWgslConformanceTest, CasesExpectedToCompile) {
    SweepPrograms cases = wgsl::reader::test::ConformancePrograms(GetParam(), kConformanceSlices);
    if (cases.wgsl.empty()) {
        GTEST_SKIP() << "the conformance cases are not next to the checkout";
    }
    const std::string name = "conformance slice " + std::to_string(GetParam());
    auto tallies = Sweep(name.c_str(), cases, /*expect_calls=*/true,
                         &test::ConformanceSliceResults(GetParam(), cases));
    for (size_t r = 0; r < tallies.size(); r++) {
        EXPECT_GE(tallies[r].passed, kConformanceSliceFloors[GetParam()]) << OptionCases()[r].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Slices,
                         WriterWgslConformanceTest,
                         testing::Range<size_t>(0, kConformanceSlices));

}  // namespace
}  // namespace lumo::spirv::writer
