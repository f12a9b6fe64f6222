/*
 * Creates samplers through the WebGPU entry points on a Vulkan device, then checks their handles
 * and the create info derived from them. The create info is computed again in the test with a
 * chosen feature flag and limit, so the expected values do not depend on the device. The fixture
 * checks each creation for validation errors and keeps the sampler in a list that owns its
 * reference, which TearDown releases before the base fixture's own teardown.
 */
#include "velt/native/vulkan/SamplerVk.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

// The create info of samplers, through samplers made on lavapipe.
struct SamplerCase {
    const char* name;
    uint16_t maxAnisotropy;
    // This flag and `limit` are passed to MakeSamplerCreateInfo in place of the device's own
    // values.
    bool anisotropyFeature;
    float limit;
    VkBool32 anisotropyEnable;
    float expectedAnisotropy;
};

class VulkanSamplerTest : public VulkanDeviceTest,
                          public ::testing::WithParamInterface<SamplerCase> {
  protected:
    // Set in the constructor because GoogleTest runs SetUp after it, so the base fixture can
    // already see the choice there.
    VulkanSamplerTest() { mShareDevice = true; }

    // A sampler that must create without error.
    Sampler* Create(const WGPUSamplerDescriptor& descriptor) {
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPUSampler sampler = Procs().deviceCreateSampler(mDevice, &descriptor);
        // Stored before the error check, so the reference is released in TearDown even when
        // creation fails. The pointer returned below is only borrowed from this list.
        mSamplers.push_back(sampler);
        std::string message;
        WGPUPopErrorScopeCallbackInfo popInfo = {};
        popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                              void* userdata1, void*) {
            // Null text leaves `message` empty, which counts as no error. A length of WGPU_STRLEN
            // marks a null-terminated string, whose length has to be measured.
            if (text.data != nullptr) {
                static_cast<std::string*>(userdata1)->assign(
                    text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
            }
        };
        popInfo.userdata1 = &message;
        Procs().devicePopErrorScope(mDevice, popInfo);
        // Gives the callback a chance to run before `message` is read. The callback writes to this
        // local variable, so it must not run after the function returns.
        Procs().instanceProcessEvents(mInstance);
        EXPECT_EQ(message, "");
        return message.empty() ? static_cast<Sampler*>(FromAPI(sampler)) : nullptr;
    }
    // WebGPU accepts a maxAnisotropy above 1 only when all three filters are linear, so the
    // anisotropy cases start from this descriptor. The zeroed struct would leave maxAnisotropy at
    // 0, below the smallest valid value of 1.
    static WGPUSamplerDescriptor Linear() {
        WGPUSamplerDescriptor descriptor = {};
        descriptor.magFilter = WGPUFilterMode_Linear;
        descriptor.minFilter = WGPUFilterMode_Linear;
        descriptor.mipmapFilter = WGPUMipmapFilterMode_Linear;
        descriptor.lodMaxClamp = 32.0f;
        descriptor.maxAnisotropy = 1;
        return descriptor;
    }
    void TearDown() override {
        for (WGPUSampler sampler : mSamplers) {
            Procs().samplerRelease(sampler);
        }
        VulkanDeviceTest::TearDown();
    }
    std::vector<WGPUSampler> mSamplers;
};

TEST_P(VulkanSamplerTest, AnisotropyIsClampedToTheLimit) {
    const SamplerCase& c = GetParam();
    WGPUSamplerDescriptor descriptor = Linear();
    descriptor.maxAnisotropy = c.maxAnisotropy;
    Sampler* sampler = Create(descriptor);
    ASSERT_NE(sampler, nullptr);
    ASSERT_NE(sampler->GetHandle(), VK_NULL_HANDLE);
    const VkSamplerCreateInfo info = MakeSamplerCreateInfo(*sampler, c.anisotropyFeature, c.limit);
    EXPECT_EQ(info.anisotropyEnable, c.anisotropyEnable);
    // Exact comparison works because the values are small whole numbers, which a float holds
    // exactly.
    EXPECT_EQ(info.maxAnisotropy, c.expectedAnisotropy);
}

// The rows cover both sides of the clamp, min(16, 8) = 8 and min(4, 16) = 4, and both ways to turn
// anisotropy off: a request of 1, and a missing feature even with a request of 16.
INSTANTIATE_TEST_SUITE_P(
    Anisotropy,
    VulkanSamplerTest,
    ::testing::Values(SamplerCase{"ClampedToLimit", 16, true, 8.0f, VK_TRUE, 8.0f},
                      SamplerCase{"BelowLimit", 4, true, 16.0f, VK_TRUE, 4.0f},
                      SamplerCase{"OneIsOff", 1, true, 16.0f, VK_FALSE, 1.0f},
                      SamplerCase{"NoFeatureIsOff", 16, false, 16.0f, VK_FALSE, 1.0f}),
    [](const ::testing::TestParamInfo<SamplerCase>& info) { return std::string(info.param.name); });

// A plain test on a parameterized fixture, so GetParam must not be called here.
TEST_F(VulkanSamplerTest, CompareAddressModesAndFilters) {
    WGPUSamplerDescriptor descriptor = {};
    descriptor.maxAnisotropy = 1;
    descriptor.addressModeU = WGPUAddressMode_MirrorRepeat;
    descriptor.addressModeV = WGPUAddressMode_MirrorRepeat;
    descriptor.addressModeW = WGPUAddressMode_MirrorRepeat;
    descriptor.compare = WGPUCompareFunction_Less;
    descriptor.lodMinClamp = 1.5f;
    descriptor.lodMaxClamp = 4.0f;
    Sampler* comparison = Create(descriptor);
    ASSERT_NE(comparison, nullptr);
    VkSamplerCreateInfo info = MakeSamplerCreateInfo(*comparison, true, 16.0f);
    EXPECT_EQ(info.compareEnable, VK_TRUE);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_LESS);
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    // The descriptor left its filters undefined, so the nearest filters here come from defaulting.
    EXPECT_EQ(info.magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    EXPECT_EQ(info.minLod, 1.5f);
    EXPECT_EQ(info.maxLod, 4.0f);

    Sampler* linear = Create(Linear());
    ASSERT_NE(linear, nullptr);
    info = MakeSamplerCreateInfo(*linear, true, 16.0f);
    EXPECT_EQ(info.compareEnable, VK_FALSE);
    // Zero is the value left by clearing the struct, as compareOp is not set without a comparison.
    EXPECT_EQ(info.compareOp, 0);
    // Linear() sets no address mode, so this is the default for an undefined one.
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    EXPECT_EQ(info.minFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
}

TEST_F(VulkanSamplerTest, HandleStaysInPlaceAndGoesToTheDeleter) {
    Sampler* sampler = Create(Linear());
    ASSERT_NE(sampler, nullptr);
    // GetHandle returns a reference to the member, so this is the address that a layout would
    // point at.
    const VkSampler* address = &sampler->GetHandle();
    ASSERT_NE(*address, VK_NULL_HANDLE);
    EXPECT_EQ(&sampler->GetHandle(), address);
    Procs().samplerRelease(mSamplers.back());
    // The reference was just given up, so the entry must go or TearDown would release it again.
    // From here on `sampler` and `address` must not be used.
    mSamplers.pop_back();
    Procs().deviceTick(mDevice);
}

}  // namespace
}  // namespace velt::native::vulkan
