// SPIR-V compute shaders whose float constants are NaNs and infinities, on lavapipe through the C
// interface: each module makes a shader module and a compute pipeline, runs once over a zeroed
// storage buffer, and leaves exactly the words SPIR-V defines (NaN payloads included). The
// modules of the SPIR-V reader's testdata/spirv-nonfinite/ are what glslangValidator and `spirv-opt -O` make of
// ordinary GLSL (their README lists the words); the others are assembled here.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spirv-tools/libspirv.hpp"
#include "velt/native/testing/GpuCaseRunner.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

// The folder of the modules glslangValidator and spirv-opt made; empty when the test does not
// know the source folder.
std::string NonFiniteInputs() {
    const char* root = std::getenv("VELT_SOURCE_DIR");
    return root != nullptr
               ? std::string(root) + "/src/lumo/lang/spirv/reader/testdata/spirv-nonfinite/"
               : std::string();
}

std::vector<uint32_t> ReadWords(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// "" when spirv-val's rules for Vulkan 1.1 accept @p words, else its messages.
std::string SpirvValMessages(const std::vector<uint32_t>& words) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                                 const char* message) { messages += std::string(message) + "\n"; });
    if (!tools.Validate(words)) {
        return messages.empty() ? "invalid" : messages;
    }
    return "";
}

class VulkanSpirvNonFiniteTest : public VulkanDeviceTest {
  protected:
    // Runs @p words once on @p device over a zeroed buffer of @p count words (binding 0 of group
    // 0) and gives what the buffer then holds; the device's errors fail the test.
    std::vector<uint32_t> Run(WGPUDevice device, const std::vector<uint32_t>& words, size_t count) {
        gpu_cases::GpuCaseRunner runner(mInstance, device);
        const std::vector<uint8_t> bytes =
            runner.DispatchOnceOverZeroes(runner.SpirvModule(words), count * 4);
        EXPECT_EQ(runner.Finish(), std::vector<std::string>{});
        std::vector<uint32_t> stored(count);
        EXPECT_EQ(bytes.size(), count * 4);
        std::memcpy(stored.data(), bytes.data(), std::min(bytes.size(), count * 4));
        return stored;
    }
};

struct ToolchainModule {
    const char* file;
    std::vector<uint32_t> words;
};

// The words of testdata/spirv-nonfinite/README.md, for the module as glslang writes it and as
// spirv-opt folds it.
const ToolchainModule kToolchainModules[] = {
    {"bitcast-nans",
     {0x7fc00000u, 0xffc00000u, 0x7fffffffu, 0xffffffffu, 0x7f800001u, 0x7f800000u, 0xff800000u,
      0x3f800000u}},
    {"composite-nans",
     {0x7fc00000u, 0x3f800000u, 0xff800000u, 0x7fa00000u, 0x7f800000u, 0xffc00001u, 0x40800000u,
      0x7f800000u}},
    // The third word is max(f[2], -inf) of the zeroed buffer.
    {"infinite-division", {0x7f800000u, 0xff800000u, 0x00000000u, 0x3f800000u}},
};

TEST_F(VulkanSpirvNonFiniteTest, ToolchainModulesLeaveTheirWords) {
    const std::string folder = NonFiniteInputs();
    ASSERT_FALSE(folder.empty()) << "VELT_SOURCE_DIR names no source folder";
    for (const ToolchainModule& module : kToolchainModules) {
        for (const char* suffix : {".spv", ".opt.spv"}) {
            const std::string name = std::string(module.file) + suffix;
            SCOPED_TRACE(name);
            const std::vector<uint32_t> words = ReadWords(folder + name);
            ASSERT_FALSE(words.empty()) << folder + name;
            ASSERT_EQ(SpirvValMessages(words), "");
            EXPECT_EQ(Run(mDevice, words, module.words.size()), module.words);
        }
    }
    // nan-bitcast-and-nonuniform-barrier is not run: a workgroup barrier under non-uniform
    // control flow makes WGSL refuse it whatever its NaN (its diagnostic has tests of its own).
}

// The assembly of a compute shader that writes floats to binding 0 (`%out`, a runtime array of
// f32 with %f_at the pointer type of an element): the common declarations, then @p declarations,
// then the body of main's one block.
std::string ComputeModule(const std::string& capabilities,
                          const std::string& declarations,
                          const std::string& body) {
    return "OpCapability Shader\n" + capabilities +
           R"(%glsl = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %rt ArrayStride 4
OpDecorate %Out Block
OpMemberDecorate %Out 0 Offset 0
OpDecorate %out DescriptorSet 0
OpDecorate %out Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%v2float = OpTypeVector %float 2
%rt = OpTypeRuntimeArray %float
%Out = OpTypeStruct %rt
%out_ptr = OpTypePointer StorageBuffer %Out
%f_at = OpTypePointer StorageBuffer %float
%out = OpVariable %out_ptr StorageBuffer
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i2 = OpConstant %int 2
%i3 = OpConstant %int 3
%i4 = OpConstant %int 4
%i5 = OpConstant %int 5
%i6 = OpConstant %int 6
%zero = OpConstant %float 0
%one = OpConstant %float 1
%two = OpConstant %float 2
)" + declarations +
           "%main = OpFunction %void None %fn\n%entry = OpLabel\n" + body +
           "OpReturn\nOpFunctionEnd\n";
}

// Stores float value %@p value into element @p index (0..6) of the output.
std::string Store(int index, const std::string& value) {
    const std::string n = std::to_string(index);
    return "%at" + n + " = OpAccessChain %f_at %out %i0 %i" + n + "\nOpStore %at" + n + " %" +
           value + "\n";
}

struct AssembledCase {
    const char* name;
    std::string text;
    std::vector<uint32_t> words;
};

// Each expectation is what SPIR-V defines: a store keeps the bits of the value stored, an
// OpCompositeExtract the bits of the member, and a comparison with a NaN operand is false for
// the ordered comparisons and true for the unordered ones.
std::vector<AssembledCase> AssembledCases() {
    std::vector<AssembledCase> cases;
    // A structure holding a NaN with a payload and a vector holding an infinity, used twice.
    cases.push_back(
        {"StructureHoldingANan",
         ComputeModule(
             "",
             "%S = OpTypeStruct %float %v2float\n"
             "%nan = OpConstant %float -0x1.00001p+128\n"
             "%ninf = OpConstant %float -0x1p+128\n"
             "%vec = OpConstantComposite %v2float %one %ninf\n"
             "%s = OpConstantComposite %S %nan %vec\n",
             "%a = OpCompositeExtract %float %s 0\n%b = OpCompositeExtract %float %s 1 1\n"
             "%c = OpCompositeExtract %float %s 1 0\n" +
                 Store(0, "a") + Store(1, "b") + Store(2, "c")),
         {0xff800008u, 0xff800000u, 0x3f800000u}});
    // NaN and infinity in comparisons and class tests.
    cases.push_back(
        {"ComparisonsAndClassTests",
         ComputeModule(
             "",
             "%nan = OpConstant %float 0x1.8p+128\n%inf = OpConstant %float 0x1p+128\n"
             "%ninf = OpConstant %float -0x1p+128\n"
             "%max = OpConstant %float 0x1.fffffep+127\n",
             "%c0 = OpFOrdEqual %bool %nan %nan\n%c1 = OpFOrdLessThan %bool %nan %one\n"
             "%c2 = OpFUnordLessThan %bool %nan %one\n%c3 = OpIsNan %bool %nan\n"
             "%c4 = OpIsInf %bool %ninf\n%c5 = OpIsNan %bool %inf\n"
             "%c6 = OpFOrdGreaterThan %bool %inf %max\n"
             "%r0 = OpSelect %float %c0 %one %zero\n%r1 = OpSelect %float %c1 %one %zero\n"
             "%r2 = OpSelect %float %c2 %one %zero\n%r3 = OpSelect %float %c3 %one %zero\n"
             "%r4 = OpSelect %float %c4 %one %zero\n%r5 = OpSelect %float %c5 %one %zero\n"
             "%r6 = OpSelect %float %c6 %one %zero\n" +
                 Store(0, "r0") + Store(1, "r1") + Store(2, "r2") + Store(3, "r3") +
                 Store(4, "r4") + Store(5, "r5") + Store(6, "r6")),
         {0x00000000u, 0x00000000u, 0x3f800000u, 0x3f800000u, 0x3f800000u, 0x00000000u,
          0x3f800000u}});
    // A matrix with an infinity and a NaN, and its transpose.
    cases.push_back(
        {"MatrixWithAnInfinity",
         ComputeModule("",
                       "%mat2 = OpTypeMatrix %v2float 2\n%inf = OpConstant %float 0x1p+128\n"
                       "%nan = OpConstant %float -0x1.80000ap+128\n"
                       "%col0 = OpConstantComposite %v2float %inf %one\n"
                       "%col1 = OpConstantComposite %v2float %two %nan\n"
                       "%m = OpConstantComposite %mat2 %col0 %col1\n",
                       "%t = OpTranspose %mat2 %m\n%a = OpCompositeExtract %float %m 0 0\n"
                       "%b = OpCompositeExtract %float %m 1 1\n"
                       "%c = OpCompositeExtract %float %t 0 1\n"
                       "%d = OpCompositeExtract %float %t 1 0\n" +
                           Store(0, "a") + Store(1, "b") + Store(2, "c") + Store(3, "d")),
         {0x7f800000u, 0xffc00005u, 0x40000000u, 0x3f800000u}});
    // Initializers: a private variable's (a signalling NaN) and a function variable's (a vector
    // of an infinity and a NaN of all payload bits).
    cases.push_back(
        {"VariableInitializers",
         ComputeModule(
             "",
             "%snan = OpConstant %float 0x1.000002p+128\n"
             "%inf = OpConstant %float 0x1p+128\n"
             "%allnan = OpConstant %float -0x1.fffffep+128\n"
             "%pair = OpConstantComposite %v2float %inf %allnan\n"
             "%pp = OpTypePointer Private %float\n%fpv = OpTypePointer Function %v2float\n"
             "%private = OpVariable %pp Private %snan\n",
             "%local = OpVariable %fpv Function %pair\n%p = OpLoad %float %private\n"
             "%v = OpLoad %v2float %local\n%x = OpCompositeExtract %float %v 0\n"
             "%y = OpCompositeExtract %float %v 1\n" +
                 Store(0, "p") + Store(1, "x") + Store(2, "y")),
         {0x7f800001u, 0x7f800000u, 0xffffffffu}});
    return cases;
}

TEST_F(VulkanSpirvNonFiniteTest, AssembledModulesLeaveTheBitsSpirvDefines) {
    for (const AssembledCase& c : AssembledCases()) {
        SCOPED_TRACE(c.name);
        spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
        std::vector<uint32_t> words;
        ASSERT_TRUE(tools.Assemble(c.text, &words)) << c.text;
        ASSERT_EQ(SpirvValMessages(words), "");
        EXPECT_EQ(Run(mDevice, words, c.words.size()), c.words);
    }
}

// f16: a vector of a NaN with a payload and an infinity, whose bits a bitcast to u32 (and then to
// f32, which stores them) keeps, and a negative infinity converted to f32.
class VulkanSpirvNonFiniteF16Test : public VulkanSpirvNonFiniteTest {
  protected:
    VulkanSpirvNonFiniteF16Test() { mRequiredFeatures = {WGPUFeatureName_ShaderF16}; }
    void SetUp() override {
        VulkanTest::SetUp();
        mAdapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
        ASSERT_NE(mAdapter, nullptr);
        if (!Procs().adapterHasFeature(mAdapter, WGPUFeatureName_ShaderF16)) {
            GTEST_SKIP() << "the Vulkan adapter offers no shader-f16";
        }
        std::string message;
        mDevice = CreateDevice({}, {}, &message);
        ASSERT_NE(mDevice, nullptr) << message;
    }
};

TEST_F(VulkanSpirvNonFiniteF16Test, HalfNanAndInfinityKeepTheirBits) {
    const std::string text = ComputeModule(
        "OpCapability Float16\n",
        "%half = OpTypeFloat 16\n%v2half = OpTypeVector %half 2\n"
        "%hnan = OpConstant %half 0x1.804p+16\n%hinf = OpConstant %half 0x1p+16\n"
        "%hninf = OpConstant %half -0x1p+16\n%pair = OpConstantComposite %v2half %hnan %hinf\n",
        "%u = OpBitcast %uint %pair\n%f = OpBitcast %float %u\n"
        "%c = OpFConvert %float %hninf\n" +
            Store(0, "f") + Store(1, "c"));
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::vector<uint32_t> words;
    ASSERT_TRUE(tools.Assemble(text, &words)) << text;
    ASSERT_EQ(SpirvValMessages(words), "");
    // The first component in the low half.
    EXPECT_EQ(Run(mDevice, words, 2), (std::vector<uint32_t>{0x7c007e01u, 0xff800000u}));
}

}  // namespace
}  // namespace velt::native::vulkan
