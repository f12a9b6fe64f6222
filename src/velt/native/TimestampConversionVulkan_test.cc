// The timestamp conversion's WGSL, written to SPIR-V by Lumo, judged by
// spirv-val and run on lavapipe with the validation layer over random
// 64-bit ticks: each converted value against the exact product computed in
// 128 bits.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "velt/native/TimestampConversion.h"

namespace velt::native {
namespace {

namespace timestamp_spirv = lumo::spirv::writer::test;

// Compiles the conversion WGSL to SPIR-V in three stages and checks that the module is valid and
// computes the right values. The parser, the IR lowering and the SPIR-V writer each stop the chain
// on failure by putting their message in `why` and returning an empty vector, so callers test for
// emptiness before using the words. The parameterized test then runs the module on a harness
// shared by the suite and predicts each destination value from the same TimestampParams, so it
// judges the shader's arithmetic rather than how the factor is derived from the period.
std::vector<uint32_t> TimestampShaderSpirv(std::string* why) {
    lumo::Source::File file("timestamps.wgsl", GetTimestampConversionShaderSource());
    lumo::Program program = lumo::wgsl::reader::Parse(&file);
    if (!program.IsValid()) {
        *why = program.Diagnostics().Str();
        return {};
    }
    auto lowered = lumo::wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != lumo::Success) {
        *why = lowered.Failure();
        return {};
    }
    auto generated = lumo::spirv::writer::Generate(lowered.Get(), {});
    if (generated != lumo::Success) {
        *why = generated.Failure().diagnostics.Str();
        return {};
    }
    return generated->spirv;
}

TEST(TimestampConversionSpirvTest, WritesValidSpirv) {
    std::string why;
    const std::vector<uint32_t> spirv = TimestampShaderSpirv(&why);
    ASSERT_FALSE(spirv.empty()) << why;
    EXPECT_EQ(timestamp_spirv::Validate(spirv), "") << timestamp_spirv::Disassemble(spirv);
}

// One conversion: the period, the quantization, and where the resolve
// landed (first query, count, destination offset in bytes).
struct TimestampRun {
    // Becomes the suffix of the generated test's name, so it must be unique and hold only
    // characters GoogleTest accepts there; hence "Period1p5" for 1.5.
    const char* name;
    float period;
    bool quantize;
    uint32_t first;
    // The run must fit the test's arrays: first + count at most 40, and offset / 8 + count at most
    // 64. The offset case reaches 2 + 30 = 32 queries and 32 + 30 = 62 values.
    uint32_t count;
    uint32_t offset;
};

class TimestampConversionOnVulkanTest : public ::testing::TestWithParam<TimestampRun> {
  protected:
    static void SetUpTestSuite() {
        // A null harness is not a failure here: the reason stays in sWhy, and each parameterized
        // test reports it as a skip.
        sHarness = timestamp_spirv::VulkanComputeHarness::Create(&sWhy);
    }
    static void TearDownTestSuite() { sHarness.reset(); }

    static inline std::unique_ptr<timestamp_spirv::VulkanComputeHarness> sHarness;
    static inline std::string sWhy;
};

TEST_P(TimestampConversionOnVulkanTest, ConvertsEachAvailableValueExactly) {
    if (sHarness == nullptr) {
        GTEST_SKIP() << sWhy;
    }
    std::string why;
    const std::vector<uint32_t> spirv = TimestampShaderSpirv(&why);
    ASSERT_FALSE(spirv.empty()) << why;
    const TimestampRun& run = GetParam();
    // For a period of 83.333 the exponent rounds up to 7, so the shift is 16 - 7 = 9 and the
    // multiplier is 512 × 83.333 cut to 42666.
    const TimestampParams params(run.first, run.count, run.offset,
                                 run.quantize ? 0xFFFF0000u : 0xFFFFFFFFu, run.period);

    // 64 values in the destination, 40 queries in the set; every sixth query
    // unwritten. The values span all 64 bits, and include the extremes.
    constexpr uint32_t kValues = 64;
    constexpr uint32_t kQueries = 40;
    // A fixed seed per count and offset makes a failing run repeat with the same ticks.
    std::mt19937_64 random(run.count * 977 + run.offset);
    std::vector<uint64_t> before(kValues);
    for (uint64_t& value : before) {
        value = random();
    }
    const uint32_t base = run.offset / 8;
    // All ones drives the carries hardest: with multiplier 65536 a chunk gives 0xFFFF0000, and
    // adding a carry of 0xFFFF just fills 32 bits.
    before[base] = ~uint64_t{0};
    before[base + 1] = 0;
    std::vector<uint32_t> availability(kQueries);
    for (uint32_t q = 0; q < kQueries; ++q) {
        availability[q] = q % 6 == 5 ? 0 : 1;
    }

    // The resolved ticks come from their copy (binding 3); the destination's
    // resolved range holds other bits, which the conversion only overwrites.
    timestamp_spirv::ComputeJob job;
    job.spirv = spirv;
    std::vector<uint32_t> words;
    std::vector<uint32_t> resolved;
    for (uint32_t k = 0; k < kValues; ++k) {
        const bool inRange = k >= base && k < base + run.count;
        // The complement makes a value the shader skipped, or read from the destination instead of
        // the copy, come out wrong. Values outside the range keep their bits, so a stray write
        // shows too.
        const uint64_t held = inRange ? ~before[k] : before[k];
        words.push_back(static_cast<uint32_t>(held));
        words.push_back(static_cast<uint32_t>(held >> 32));
        if (inRange) {
            resolved.push_back(static_cast<uint32_t>(before[k]));
            resolved.push_back(static_cast<uint32_t>(before[k] >> 32));
        }
    }
    // A buffer's position here is its binding number in the shader, and index 2 is the one bound
    // as a uniform.
    job.buffers = {words,
                   availability,
                   {params.first, params.count, params.offset, params.quantizationMask,
                    params.multiplier, params.rightShift},
                   resolved};
    job.uniform_buffers = {2};
    // Rounds up to whole workgroups of 8: 13 queries need 2, and the 3 spare invocations return at
    // the shader's count check.
    job.groups = {(run.count + 7) / 8, 1, 1};
    ASSERT_EQ(sHarness->Run(job), "") << timestamp_spirv::Disassemble(spirv);

    for (uint32_t k = 0; k < kValues; ++k) {
        const uint64_t after =
            uint64_t{job.buffers[0][2 * k]} | (uint64_t{job.buffers[0][2 * k + 1]} << 32);
        uint64_t expected = before[k];
        if (k >= base && k < base + run.count) {
            if (availability[k - base + run.first] == 0) {
                expected = 0;
            } else {
                // A 64-bit tick times a multiplier of up to 65536 overflows 64 bits. The cast
                // after the shift drops what lies above bit 63, as the shader does by storing only
                // four 16-bit chunks.
                const unsigned __int128 product =
                    static_cast<unsigned __int128>(before[k]) * params.multiplier;
                expected = static_cast<uint64_t>(product >> params.rightShift);
                if (run.quantize) {
                    expected &= ~uint64_t{0xFFFF};
                }
            }
        }
        EXPECT_EQ(after, expected) << "value " << k << " (before " << before[k] << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         TimestampConversionOnVulkanTest,
                         ::testing::ValuesIn(std::vector<TimestampRun>{
                             // Period 1: multiplier 65536, shift 16, the ticks unchanged.
                             {"Period1", 1.0f, false, 0, 40, 0},
                             {"Period1p5", 1.5f, false, 0, 40, 0},
                             {"Period0p5", 0.5f, false, 3, 21, 0},
                             {"Period83p333", 83.333f, false, 5, 33, 0},
                             {"Period65536", 65536.0f, false, 0, 13, 0},
                             {"Quantized", 1.0f, true, 0, 40, 0},
                             {"QuantizedPeriod83p333", 83.333f, true, 1, 17, 0},
                             // The resolve at byte 256: only values 32.. are rewritten.
                             {"AtAnOffset", 1.5f, false, 2, 30, 256},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
