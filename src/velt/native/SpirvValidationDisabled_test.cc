// A build without SPIRV-Tools (VELT_SPIRV_VALIDATION off) refuses SPIR-V shader sources, even
// well-formed ones, and still accepts WGSL: on a null device, through the API.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/SpirvValidation.h"

namespace velt::native {
namespace {

// OpCapability Shader, OpMemoryModel Logical GLSL450: a valid start of a module.
constexpr uint32_t kSpirvWords[] = {0x07230203, 0x00010300, 0,          1, 0,
                                    0x00020011, 1,          0x0003000E, 0, 1};

class SpirvValidationDisabledTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        mDevice = RequestDevice(nullptr);
        ASSERT_NE(mDevice, nullptr);
    }
    void TearDown() override {
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        NullDeviceTest::TearDown();
    }

    // Creates a module from `chain` and returns the validation error's message ("" without one);
    // `*created` tells whether the module is valid.
    std::string CreateModule(WGPUChainedStruct* chain, bool* created) {
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPUShaderModule module = Procs().deviceCreateShaderModule(mDevice, &descriptor);
        std::string message;
        WGPUPopErrorScopeCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView text,
                           void* userdata1, void*) {
            if (type != WGPUErrorType_NoError) {
                *static_cast<std::string*>(userdata1) = ToString(text);
            }
        };
        info.userdata1 = &message;
        Procs().devicePopErrorScope(mDevice, info);
        *created = message.empty();
        if (module != nullptr) {
            Procs().shaderModuleRelease(module);
        }
        return message;
    }

    WGPUDevice mDevice = nullptr;
};

TEST_F(SpirvValidationDisabledTest, SpirvSourcesAreRefusedAndWGSLIsNot) {
    WGPUShaderSourceSPIRV spirv = {};
    spirv.chain.sType = WGPUSType_ShaderSourceSPIRV;
    spirv.code = kSpirvWords;
    spirv.codeSize = sizeof(kSpirvWords) / sizeof(kSpirvWords[0]);
    bool created = true;
    std::string message = CreateModule(&spirv.chain, &created);
    EXPECT_FALSE(created);
    EXPECT_NE(message.find("This build has no SPIR-V validator; give the shader as WGSL."),
              std::string::npos)
        << message;

    WGPUShaderSourceWGSL wgsl = {};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = {"@compute @workgroup_size(1) fn main() {}", WGPU_STRLEN};
    message = CreateModule(&wgsl.chain, &created);
    EXPECT_TRUE(created) << message;

    // Directly, nothing reaches the device's log and the error is a validation error.
    MaybeError direct = ValidateSpirv(FromAPI(mDevice), kSpirvWords, 10, /*dumpSpirv=*/true);
    ASSERT_TRUE(direct.IsError());
    EXPECT_EQ(direct.AcquireError()->GetType(), InternalErrorType::Validation);
}

}  // namespace
}  // namespace velt::native
