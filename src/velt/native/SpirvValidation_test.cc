// SPIR-V validation on a null device: what reaches the logging callback for valid, invalid and
// undisassemblable binaries, with and without dump_shaders, and the error of an invalid one.
#include "velt/native/SpirvValidation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spirv-tools/libspirv.hpp"
#include "velt/native/Device.h"
#include "velt/native/TextureTestHelpers.h"

namespace velt::native {
namespace {

// The smallest compute shader Vulkan 1.1 accepts.
constexpr char kValidShader[] = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %main = OpFunction %void None %fn
      %entry = OpLabel
               OpReturn
               OpFunctionEnd
)";

// Drives ValidateSpirv with binaries assembled from text and checks the lines that reach the
// device's logging callback. The fixture registers a callback that appends each line to mLog, so
// the tests can check order as well as type and text. Assemble supplies the valid words; the
// failing cases alter one operand, overwrite the first word or pass no words at all.
std::vector<uint32_t> Assemble(const char* text) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::vector<uint32_t> words;
    EXPECT_TRUE(tools.Assemble(text, &words));
    return words;
}

// The valid shader with the function type of OpFunction replaced by an id that names nothing:
// it still disassembles, but the validator refuses it.
std::vector<uint32_t> CorruptedShader() {
    std::vector<uint32_t> words = Assemble(kValidShader);
    // The header is 5 words; find OpFunction (opcode 54, 5 words) and corrupt its type operand.
    for (size_t i = 5; i < words.size();) {
        // The low half of an instruction's first word is the opcode and the high half its length
        // in words: 0x00050036 is opcode 54 with 5 words.
        const uint32_t opcode = words[i] & 0xFFFF;
        const uint32_t count = words[i] >> 16;
        if (opcode == 54) {
            // After the opcode word come the result type, the result id, the function control and,
            // as word 4, the function type.
            words[i + 4] = 77;
            break;
        }
        // A count of zero would leave `i` in place and loop forever, so the walk moves at least
        // one word.
        i += count == 0 ? 1 : count;
    }
    return words;
}

struct SpirvValidationLogLine {
    WGPULoggingType type;
    std::string message;
};

class SpirvValidationTest : public TextureTestBase {
  protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice = MakeDevice();
        // A fatal failure in SetUp keeps the test body from running with a null device.
        ASSERT_NE(mDevice, nullptr);
        WGPULoggingCallbackInfo info = {};
        info.callback = [](WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
            static_cast<std::vector<SpirvValidationLogLine>*>(userdata1)->push_back(
                {type, ToString(message)});
        };
        // The callback writes through this pointer, so mLog must stay alive and in place while the
        // device can still log.
        info.userdata1 = &mLog;
        Procs().deviceSetLoggingCallback(mDevice, info);
    }

    MaybeError Validate(const std::vector<uint32_t>& words, bool dump) {
        return ValidateSpirv(FromAPI(mDevice), words.data(), words.size(), dump);
    }

    WGPUDevice mDevice = nullptr;
    std::vector<SpirvValidationLogLine> mLog;
};

TEST_F(SpirvValidationTest, ValidBinaryLogsNothing) {
    EXPECT_FALSE(Validate(Assemble(kValidShader), false).IsError());
    EXPECT_TRUE(mLog.empty());
}

TEST_F(SpirvValidationTest, DumpLogsTheDisassembly) {
    EXPECT_FALSE(Validate(Assemble(kValidShader), true).IsError());
    // A valid binary brings no validator message, so the dump is the only line.
    ASSERT_EQ(mLog.size(), 1u);
    EXPECT_EQ(mLog[0].type, WGPULoggingType_Info);
    // Searching backwards from position 0 can match only at the front, which makes this a prefix
    // check.
    EXPECT_EQ(mLog[0].message.rfind("/* Dumped generated SPIRV disassembly */\n", 0), 0u);
    EXPECT_NE(mLog[0].message.find("OpEntryPoint GLCompute"), std::string::npos);
}

TEST_F(SpirvValidationTest, InvalidBinaryLogsMessagesAndDisassembly) {
    MaybeError result = Validate(CorruptedShader(), false);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_EQ(error->GetMessage(),
              "Produced invalid SPIRV. Please file a bug at the Velt issue tracker.");

    // The validator's message comes first and the disassembly second, although no dump was
    // requested.
    ASSERT_EQ(mLog.size(), 2u);
    EXPECT_EQ(mLog[0].type, WGPULoggingType_Error);
    EXPECT_EQ(mLog[0].message.rfind("SPIRV line ", 0), 0u) << mLog[0].message;
    EXPECT_EQ(mLog[0].message.back(), '\n');
    EXPECT_EQ(mLog[1].type, WGPULoggingType_Info);
    EXPECT_EQ(mLog[1].message.rfind("/* Dumped generated SPIRV disassembly */\n", 0), 0u);
}

TEST_F(SpirvValidationTest, UndisassemblableBinaryLogsTheFailureLine) {
    std::vector<uint32_t> words = Assemble(kValidShader);
    words[0] = 0x12345678;  // not the magic number
    ASSERT_TRUE(Validate(words, false).IsError());
    ASSERT_FALSE(mLog.empty());
    EXPECT_EQ(mLog.back().type, WGPULoggingType_Info);
    EXPECT_EQ(mLog.back().message, "/* Failed to disassemble generated SPIRV */");
    // Every line before the last must be a validator message; their number is left open. Writing
    // `i + 1 < size` avoids the unsigned wrap of `size - 1`.
    for (size_t i = 0; i + 1 < mLog.size(); ++i) {
        EXPECT_EQ(mLog[i].message.rfind("SPIRV line ", 0), 0u) << mLog[i].message;
    }
}

TEST_F(SpirvValidationTest, EmptyBinaryIsInvalid) {
    EXPECT_TRUE(Validate({}, false).IsError());
}

}  // namespace
}  // namespace velt::native
