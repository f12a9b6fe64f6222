// The indirect-draw validation WGSL, written to SPIR-V by Lumo, judged by
// spirv-val and run on lavapipe with the validation layer: both entry
// points over crafted batch data and parameters, every output slot read
// back and compared with a CPU model of the checks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "velt/native/IndirectDrawValidationEncoder.h"

namespace velt::native {
namespace {

namespace draw_spirv = lumo::spirv::writer::test;

constexpr uint32_t kSlotUnwritten = 0xDEADBEEF;
constexpr uint32_t kDup = kIndirectFlagDuplicateBaseVertexInstance;
constexpr uint32_t kIdx = kIndirectFlagIndexedDraw;
constexpr uint32_t kVal = kIndirectFlagValidationEnabled;
constexpr uint32_t kFirstInst = kIndirectFlagIndirectFirstInstanceEnabled;
constexpr uint32_t kOffsetAsFirst = kIndirectFlagUseFirstIndexToEmulateIndexBufferOffset;
constexpr uint32_t kCount = kIndirectFlagIndirectDrawCountBuffer;

std::vector<uint32_t> DrawValidationSpirv(std::string* why) {
    lumo::Source::File file("validation.wgsl", GetIndirectDrawValidationShaderSource());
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

TEST(IndirectDrawValidationSpirvTest, WritesValidSpirv) {
    std::string why;
    const std::vector<uint32_t> spirv = DrawValidationSpirv(&why);
    ASSERT_FALSE(spirv.empty()) << why;
    EXPECT_EQ(draw_spirv::Validate(spirv), "") << draw_spirv::Disassemble(spirv);
}

// The CPU model of one draw's check: whether its parameters pass.
bool ModelDrawPasses(uint32_t flags,
                     const std::vector<uint32_t>& input,
                     uint32_t in,
                     uint64_t numIndexBufferElements,
                     bool checkFirstInstance) {
    if ((flags & kVal) == 0) {
        return true;
    }
    const uint32_t inputCount = (flags & kIdx) != 0 ? 5 : 4;
    if (checkFirstInstance && (flags & kFirstInst) == 0 && input[in + inputCount - 1] != 0) {
        return false;
    }
    if ((flags & kIdx) == 0) {
        return true;
    }
    // In 64 bits, as WebGPU states it: firstIndex + indexCount within the
    // bound index range.
    return uint64_t{input[in + 2]} + input[in] <= numIndexBufferElements;
}

// The CPU model's output slot of one draw.
void ModelWriteSlot(uint32_t flags,
                    const std::vector<uint32_t>& input,
                    uint32_t in,
                    bool passes,
                    uint32_t firstIndexAdd,
                    uint32_t drawIndex,
                    std::vector<uint32_t>* output) {
    const uint32_t inputCount = (flags & kIdx) != 0 ? 5 : 4;
    const uint32_t outputCount = inputCount + ((flags & kDup) != 0 ? 2 : 0);
    uint32_t out = drawIndex * outputCount;
    if (!passes) {
        for (uint32_t i = 0; i < outputCount; ++i) {
            (*output)[out + i] = 0;
        }
        return;
    }
    if ((flags & kDup) != 0) {
        (*output)[out] = input[in + inputCount - 2];
        (*output)[out + 1] = input[in + inputCount - 1];
        out += 2;
    }
    for (uint32_t i = 0; i < inputCount; ++i) {
        (*output)[out + i] = input[in + i];
    }
    if ((flags & kOffsetAsFirst) != 0) {
        (*output)[out + 2] += firstIndexAdd;
    }
}

// One draw of a single-draw batch: its parameters and the index buffer's
// size in indices (its high word included) and offset in indices.
struct SingleDrawSpec {
    std::vector<uint32_t> params;
    uint64_t numIndexBufferElements = 0;
    uint32_t indexOffset = 0;
};

struct SingleBatchRun {
    const char* name;
    uint32_t flags;
    std::vector<SingleDrawSpec> draws;
};

// Draws 0..n-1 whose parameters alternate between passing and failing
// ranges, to cover several workgroups.
std::vector<SingleDrawSpec> ManyIndexedDraws(uint32_t n) {
    std::vector<SingleDrawSpec> draws;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t indexCount = (i * 37) % 200;
        const uint32_t firstIndex = (i * 53) % 150;
        draws.push_back({{indexCount, 1, firstIndex, i, 0}, 250 + i % 7, 0});
    }
    return draws;
}

class SingleDrawValidationOnVulkanTest : public ::testing::TestWithParam<SingleBatchRun> {
  protected:
    static void SetUpTestSuite() { sHarness = draw_spirv::VulkanComputeHarness::Create(&sWhy); }
    static void TearDownTestSuite() { sHarness.reset(); }

    static inline std::unique_ptr<draw_spirv::VulkanComputeHarness> sHarness;
    static inline std::string sWhy;
};

TEST_P(SingleDrawValidationOnVulkanTest, SlotsMatchTheModel) {
    if (sHarness == nullptr) {
        GTEST_SKIP() << sWhy;
    }
    std::string why;
    const std::vector<uint32_t> spirv = DrawValidationSpirv(&why);
    ASSERT_FALSE(spirv.empty()) << why;
    const SingleBatchRun& run = GetParam();
    const uint32_t n = static_cast<uint32_t>(run.draws.size());

    // The parameters lie 3 words apart in the input, after a 5-word gap,
    // and the input words between them hold noise.
    std::vector<uint32_t> input(5, 0x5A5A5A5A);
    std::vector<uint32_t> batch = {n, run.flags};
    std::vector<uint32_t> offsets;
    for (const SingleDrawSpec& draw : run.draws) {
        offsets.push_back(static_cast<uint32_t>(input.size()));
        batch.insert(batch.end(),
                     {offsets.back(), static_cast<uint32_t>(draw.numIndexBufferElements),
                      static_cast<uint32_t>(draw.numIndexBufferElements >> 32), draw.indexOffset});
        input.insert(input.end(), draw.params.begin(), draw.params.end());
        input.insert(input.end(), {0x77777777, 0x77777777, 0x77777777});
    }
    const uint32_t outputCount = ((run.flags & kIdx) != 0 ? 5 : 4) + ((run.flags & kDup) ? 2 : 0);
    // One spare slot after the last: nothing past the batch is written.
    std::vector<uint32_t> expected((n + 1) * outputCount, kSlotUnwritten);
    for (uint32_t i = 0; i < n; ++i) {
        const SingleDrawSpec& draw = run.draws[i];
        const bool passes = ModelDrawPasses(
            run.flags, input, offsets[i], draw.numIndexBufferElements, /*checkFirstInstance=*/true);
        ModelWriteSlot(run.flags, input, offsets[i], passes, draw.indexOffset, i, &expected);
    }

    draw_spirv::ComputeJob job;
    job.spirv = spirv;
    job.entry_point = "validate_single_draw";
    job.groups = {(n + 63) / 64, 1, 1};
    job.buffers = {batch, input, std::vector<uint32_t>(expected.size(), kSlotUnwritten)};
    ASSERT_EQ(sHarness->Run(job), "") << draw_spirv::Disassemble(spirv);
    EXPECT_EQ(job.buffers[2], expected);
    EXPECT_EQ(job.buffers[1], input) << "the application's parameters are never written";
}

constexpr uint64_t kHigh1 = uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    ,
    SingleDrawValidationOnVulkanTest,
    ::testing::ValuesIn(std::vector<SingleBatchRun>{
        // Without indirect-first-instance a non-zero first instance fails.
        {"FirstInstanceWithoutTheFeature", kVal, {{{3, 1, 0, 7}}, {{3, 1, 0, 0}}}},
        {"FirstInstanceWithTheFeature", kVal | kFirstInst, {{{3, 1, 0, 7}}, {{3, 1, 0, 0}}}},
        {"IndexedRange",
         kVal | kIdx,
         {{{50, 1, 50, 0, 0}, 100},
          {{51, 1, 50, 0, 0}, 100},
          {{0, 1, 101, 0, 0}, 100},
          {{1, 1, 0, 0, 3}, 100}}},
        // High word 1, low word 5, first index 10: the bound is
        // 0xFFFFFFFB indices.
        {"WrapRow",
         kVal | kIdx,
         {{{0xFFFFFFF0, 1, 10, 0, 0}, kHigh1 + 5},
          {{0xFFFFFFFC, 1, 10, 0, 0}, kHigh1 + 5},
          {{0xFFFFFFFB, 1, 10, 0, 0}, kHigh1 + 5}}},
        // High word 1 without the wrap: every u32 count fits.
        {"HighWordOneWithoutWrap",
         kVal | kIdx,
         {{{0xFFFFFFFF, 1, 3, 0, 0}, kHigh1 + 5}, {{0xFFFFFFFF, 1, 0, 0, 0}, kHigh1}}},
        {"HighWordTwoNeverZeroed",
         kVal | kIdx,
         {{{0xFFFFFFFF, 1, 0xFFFFFFFF, 0, 0}, 2 * kHigh1},
          {{0xFFFFFFFF, 1, 0xFFFFFFFF, 0, 0}, 7 * kHigh1 + 3}}},
        // Duplicated slots: 6 (7) values, all 0 on failure.
        {"DuplicatedNonIndexed", kVal | kDup, {{{3, 2, 9, 0}}, {{3, 2, 9, 4}}}},
        {"DuplicatedIndexed",
         kVal | kIdx | kDup,
         {{{6, 2, 1, 5, 0}, 10}, {{6, 2, 5, 5, 0}, 10}, {{6, 2, 1, 5, 8}, 10}}},
        // Validation off: copied unchecked.
        {"ValidationOffCopies",
         kIdx | kDup,
         {{{0xFFFFFFFF, 1, 99, 0, 7}, 10}, {{1, 1, 0, 0, 0}, 0}}},
        {"IndexOffsetAsFirstIndex",
         kVal | kIdx | kOffsetAsFirst,
         {{{4, 1, 2, 0, 0}, 100, 16}, {{400, 1, 2, 0, 0}, 100, 16}}},
        {"ManyDrawsSeveralWorkgroups", kVal | kIdx, ManyIndexedDraws(150)},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// One multi-draw: its constants, its parameters (consecutive records after
// `offsetWords` words), the draw count the count buffer holds and the grid.
struct MultiDrawRun {
    const char* name;
    uint32_t flags;
    uint32_t maxDrawCount;
    uint32_t offsetWords;
    uint64_t numIndexBufferElements;
    uint32_t drawCount;
    std::vector<uint32_t> grid;
};

class MultiDrawValidationOnVulkanTest : public ::testing::TestWithParam<MultiDrawRun> {
  protected:
    static void SetUpTestSuite() { sHarness = draw_spirv::VulkanComputeHarness::Create(&sWhy); }
    static void TearDownTestSuite() { sHarness.reset(); }

    static inline std::unique_ptr<draw_spirv::VulkanComputeHarness> sHarness;
    static inline std::string sWhy;
};

TEST_P(MultiDrawValidationOnVulkanTest, SlotsMatchTheModel) {
    if (sHarness == nullptr) {
        GTEST_SKIP() << sWhy;
    }
    std::string why;
    const std::vector<uint32_t> spirv = DrawValidationSpirv(&why);
    ASSERT_FALSE(spirv.empty()) << why;
    const MultiDrawRun& run = GetParam();
    const uint32_t inputCount = (run.flags & kIdx) != 0 ? 5 : 4;
    const uint32_t outputCount = inputCount + ((run.flags & kDup) ? 2 : 0);

    std::vector<uint32_t> input(run.offsetWords, 0x5A5A5A5A);
    for (uint32_t i = 0; i < run.maxDrawCount; ++i) {
        // Index counts and first indices around the bound, first instances
        // that are sometimes non-zero (never checked for multi-draws).
        const uint32_t indexCount = (i * 29) % 64;
        const uint32_t firstIndex = (i * 13) % 48;
        if (inputCount == 5) {
            input.insert(input.end(), {indexCount, 1, firstIndex, i, i % 3});
        } else {
            input.insert(input.end(), {indexCount, 1, firstIndex, i % 3});
        }
    }
    // The count at word 2 of the count buffer.
    const std::vector<uint32_t> countBuffer = {9, 9, run.drawCount, 9};
    const uint32_t drawCount = (run.flags & kCount) != 0 && run.drawCount < run.maxDrawCount
                                   ? run.drawCount
                                   : run.maxDrawCount;
    std::vector<uint32_t> expected(run.maxDrawCount * outputCount, kSlotUnwritten);
    for (uint32_t i = 0; i < drawCount; ++i) {
        const uint32_t in = run.offsetWords + i * inputCount;
        const bool passes = ModelDrawPasses(run.flags, input, in, run.numIndexBufferElements,
                                            /*checkFirstInstance=*/false);
        ModelWriteSlot(run.flags, input, in, passes, 0, i, &expected);
    }

    draw_spirv::ComputeJob job;
    job.spirv = spirv;
    job.entry_point = "validate_multi_draw";
    job.groups = {run.grid[0], run.grid[1], 1};
    job.buffers = {
        {run.maxDrawCount, run.offsetWords, 2, static_cast<uint32_t>(run.numIndexBufferElements),
         static_cast<uint32_t>(run.numIndexBufferElements >> 32), run.flags},
        input,
        std::vector<uint32_t>(expected.size(), kSlotUnwritten),
        countBuffer};
    ASSERT_EQ(sHarness->Run(job), "") << draw_spirv::Disassemble(spirv);
    EXPECT_EQ(job.buffers[2], expected);
}

INSTANTIATE_TEST_SUITE_P(,
                         MultiDrawValidationOnVulkanTest,
                         ::testing::ValuesIn(std::vector<MultiDrawRun>{
                             // A count of 3 of at most 10: three slots written, seven untouched.
                             {"CountThreeOfTen", kVal | kIdx | kCount, 10, 3, 40, 3, {1, 1}},
                             {"CountAboveTheMaximum", kVal | kIdx | kCount, 10, 0, 40, 50, {1, 1}},
                             {"IndexedAllDraws", kVal | kIdx, 70, 1, 40, 0, {2, 1}},
                             {"IndexedDuplicated", kVal | kIdx | kDup, 20, 0, 30, 0, {1, 1}},
                             {"NonIndexedDuplicated", kVal | kDup, 20, 2, 0, 0, {1, 1}},
                             {"ValidationOffCopies", kIdx | kDup, 20, 0, 10, 0, {1, 1}},
                             {"HighWordTwo", kVal | kIdx, 20, 0, 2 * kHigh1, 0, {1, 1}},
                             // Rows of two workgroups: draws numbered row by row, as the encoder
                             // dispatches counts beyond one dimension.
                             {"TwoDimensionalGrid", kVal | kIdx, 300, 0, 40, 0, {2, 3}},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
