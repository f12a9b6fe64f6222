// The indirect-dispatch check's WGSL, written to SPIR-V by Lumo, judged by
// spirv-val and run on a real Vulkan device (lavapipe) with the validation
// layer: the counts it leaves for the dispatch.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "velt/native/ComputePassEncoder.h"

// The validation layer leaks command-buffer state of its own when a command
// pool is destroyed.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libVkLayer_khronos_validation.so\n";
}

namespace velt::native {
namespace {

namespace spirv_test = lumo::spirv::writer::test;

constexpr uint32_t kUnwritten = 0xDEADBEEF;

// One run of the check: the uniform block, the client's buffer and the
// validated words expected (six: the counts and their duplicate).
struct DispatchCheckRun {
    const char* name;
    uint32_t limit;
    uint32_t clientOffsetInU32;
    uint32_t enableValidation;
    uint32_t duplicate;
    std::vector<uint32_t> client;
    std::vector<uint32_t> expected;
};

// The check's SPIR-V, or nothing with `why` set.
std::vector<uint32_t> CheckShaderSpirv(std::string* why) {
    lumo::Source::File file("check.wgsl", GetIndirectDispatchCheckShaderSource());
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

TEST(IndirectDispatchCheckSpirvTest, WritesValidSpirv) {
    std::string why;
    const std::vector<uint32_t> spirv = CheckShaderSpirv(&why);
    ASSERT_FALSE(spirv.empty()) << why;
    EXPECT_EQ(spirv_test::Validate(spirv), "") << spirv_test::Disassemble(spirv);
}

class IndirectDispatchCheckOnVulkanTest : public ::testing::TestWithParam<DispatchCheckRun> {
  protected:
    // Creating an instance with the validation layer takes a while: one
    // harness serves every run.
    static void SetUpTestSuite() { sHarness = spirv_test::VulkanComputeHarness::Create(&sWhy); }
    static void TearDownTestSuite() { sHarness.reset(); }

    static inline std::unique_ptr<spirv_test::VulkanComputeHarness> sHarness;
    static inline std::string sWhy;
};

TEST_P(IndirectDispatchCheckOnVulkanTest, LeavesTheCheckedCounts) {
    if (sHarness == nullptr) {
        GTEST_SKIP() << sWhy;
    }
    std::string why;
    const std::vector<uint32_t> spirv = CheckShaderSpirv(&why);
    ASSERT_FALSE(spirv.empty()) << why;
    const DispatchCheckRun& run = GetParam();
    spirv_test::ComputeJob job;
    job.spirv = spirv;
    job.buffers = {{run.limit, run.clientOffsetInU32, run.enableValidation, run.duplicate},
                   run.client,
                   std::vector<uint32_t>(6, kUnwritten)};
    job.uniform_buffers = {0};
    const std::string failed = sHarness->Run(job);
    ASSERT_EQ(failed, "") << spirv_test::Disassemble(spirv);
    EXPECT_EQ(job.buffers[2], run.expected);
    // The application's counts are read, never written.
    EXPECT_EQ(job.buffers[1], run.client);
}

INSTANTIATE_TEST_SUITE_P(
    ,
    IndirectDispatchCheckOnVulkanTest,
    ::testing::Values(DispatchCheckRun{"BelowAndAtTheLimit",
                                       100,
                                       0,
                                       1,
                                       0,
                                       {5, 100, 1},
                                       {5, 100, 1, kUnwritten, kUnwritten, kUnwritten}},
                      // Each dimension over the limit becomes 0 on its own.
                      DispatchCheckRun{"AboveTheLimitZeroesItsDimension",
                                       100,
                                       0,
                                       1,
                                       0,
                                       {101, 7, 0xFFFFFFFF},
                                       {0, 7, 0, kUnwritten, kUnwritten, kUnwritten}},
                      DispatchCheckRun{"ValidationOffCopiesAsIs",
                                       100,
                                       0,
                                       0,
                                       0,
                                       {101, 7, 200},
                                       {101, 7, 200, kUnwritten, kUnwritten, kUnwritten}},
                      // The counts start three words in; the checked ones are written
                      // twice.
                      DispatchCheckRun{"OffsetAndDuplication",
                                       65535,
                                       3,
                                       1,
                                       1,
                                       {9, 9, 9, 4, 65536, 6, 9},
                                       {4, 0, 6, 4, 0, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
