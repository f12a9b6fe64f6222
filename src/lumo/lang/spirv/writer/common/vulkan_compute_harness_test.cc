// Tests of the Vulkan compute harness itself, with hand-assembled shaders.
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"

// The validation layer leaks command-buffer state of its own when a command pool is destroyed.
// Default visibility: g++'s sanitizer runtime is a shared library, which finds it only
// among the program's exports.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libVkLayer_khronos_validation.so\n";
}

namespace lumo::spirv::writer::test {
namespace {

/// Doubles element GlobalInvocationId.x of the f32 array at binding 0, with 64 invocations per
/// workgroup; @p binding moves the buffer's declared binding.
std::string Doubler(int binding) {
    return R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main" %gid
               OpExecutionMode %main LocalSize 64 1 1
               OpDecorate %gid BuiltIn GlobalInvocationId
               OpDecorate %rta ArrayStride 4
               OpMemberDecorate %S 0 Offset 0
               OpDecorate %S Block
               OpDecorate %buf DescriptorSet 0
               OpDecorate %buf Binding )" +
           std::to_string(binding) + R"(
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
        %f32 = OpTypeFloat 32
        %u32 = OpTypeInt 32 0
        %v3u = OpTypeVector %u32 3
        %rta = OpTypeRuntimeArray %f32
          %S = OpTypeStruct %rta
     %ptr_sb = OpTypePointer StorageBuffer %S
        %buf = OpVariable %ptr_sb StorageBuffer
     %ptr_in = OpTypePointer Input %v3u
        %gid = OpVariable %ptr_in Input
      %ptr_f = OpTypePointer StorageBuffer %f32
         %u0 = OpConstant %u32 0
        %two = OpConstant %f32 2
       %main = OpFunction %void None %fn
      %entry = OpLabel
          %g = OpLoad %v3u %gid
          %x = OpCompositeExtract %u32 %g 0
          %p = OpAccessChain %ptr_f %buf %u0 %x
          %v = OpLoad %f32 %p
          %d = OpFMul %f32 %v %two
               OpStore %p %d
               OpReturn
               OpFunctionEnd
)";
}

class VulkanComputeHarnessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string why;
        harness_ = VulkanComputeHarness::Create(&why).release();
        if (harness_ == nullptr) {
            skip_reason_ = new std::string(why);
        }
    }
    static void TearDownTestSuite() {
        delete harness_;
        harness_ = nullptr;
    }
    void SetUp() override {
        if (harness_ == nullptr) {
            GTEST_SKIP() << *skip_reason_;
        }
    }

    static VulkanComputeHarness* harness_;
    static std::string* skip_reason_;
};

VulkanComputeHarness* VulkanComputeHarnessTest::harness_ = nullptr;
std::string* VulkanComputeHarnessTest::skip_reason_ = nullptr;

TEST_F(VulkanComputeHarnessTest, ShaderResultsAreReadBack) {
    std::string errors;
    ComputeJob job;
    job.spirv = Assemble(Doubler(0), &errors);
    ASSERT_FALSE(job.spirv.empty()) << errors;
    std::vector<float> input(128);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<float>(i) - 10.5f;
    }
    job.buffers.push_back(FloatWords(input));
    job.groups = {2, 1, 1};
    ASSERT_EQ(harness_->Run(job), "") << harness_->DeviceName();
    std::vector<float> output = WordFloats(job.buffers[0]);
    for (size_t i = 0; i < input.size(); ++i) {
        EXPECT_EQ(output[i], input[i] * 2) << i;
    }

    // The harness is reusable: a second dispatch over one group doubles only the first half.
    job.groups = {1, 1, 1};
    ASSERT_EQ(harness_->Run(job), "");
    output = WordFloats(job.buffers[0]);
    EXPECT_EQ(output[0], input[0] * 4);
    EXPECT_EQ(output[127], input[127] * 2);
}

// A shader that reads a binding the job does not provide is reported by the validation layer.
TEST_F(VulkanComputeHarnessTest, ValidationMessagesFailTheRun) {
    std::string errors;
    ComputeJob job;
    job.spirv = Assemble(Doubler(1), &errors);
    ASSERT_FALSE(job.spirv.empty()) << errors;
    job.buffers.push_back(FloatWords({1, 2, 3}));
    const std::string result = harness_->Run(job);
    EXPECT_NE(result.find("validation layer:"), std::string::npos) << result;
}

}  // namespace
}  // namespace lumo::spirv::writer::test
