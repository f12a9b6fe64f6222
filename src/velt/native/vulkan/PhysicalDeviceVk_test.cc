/*
 * Runs the free functions of PhysicalDeviceVk.h on hand-built VulkanPhysicalDeviceInfo values, so
 * nearly all the cases need no Vulkan driver. The cases start from GoodDevice, change the fields
 * under test, and check the limits, error messages, features or toggles that come back. Format
 * support comes from a process-wide table behind a fake Vulkan entry point, which the feature and
 * toggle fixtures refill before each test. The last test is the exception: it compares a real
 * adapter's limits with the same formulas applied to vulkaninfo's JSON.
 */
#include "velt/native/vulkan/PhysicalDeviceVk.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <nlohmann/json.hpp>
#endif

#include "velt/native/Error.h"
#include "velt/native/Limits.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {
namespace {

using ::testing::Contains;
using ::testing::Not;

// A device that meets every requirement and comfortably every core limit;
// each case changes what it tests.
VulkanPhysicalDeviceInfo GoodDevice() {
    VulkanPhysicalDeviceInfo info;
    info.properties.apiVersion = VK_API_VERSION_1_3;
    info.extensions.Set(DeviceExtension::Maintenance1);
    info.extensions.Set(DeviceExtension::Maintenance2);
    VkPhysicalDeviceFeatures& f = info.features;
    f.robustBufferAccess = VK_TRUE;
    // BC alone satisfies the texture compression requirement. A case that clears it has to supply
    // both ETC2 and ASTC to stay usable.
    f.textureCompressionBC = VK_TRUE;
    f.depthBiasClamp = VK_TRUE;
    f.fragmentStoresAndAtomics = VK_TRUE;
    f.fullDrawIndexUint32 = VK_TRUE;
    f.imageCubeArray = VK_TRUE;
    f.independentBlend = VK_TRUE;
    f.sampleRateShading = VK_TRUE;

    VkPhysicalDeviceLimits& l = info.properties.limits;
    l.maxImageDimension1D = 16384;
    l.maxImageDimension2D = 16384;
    l.maxImageDimension3D = 2048;
    l.maxImageDimensionCube = 16384;
    l.maxImageArrayLayers = 2048;
    l.maxFramebufferWidth = 16384;
    l.maxFramebufferHeight = 16384;
    l.maxViewportDimensions[0] = 16384;
    l.maxViewportDimensions[1] = 16384;
    // The upper bound takes part in maxTextureDimension2D. At 32767 it lies above the 16384 of the
    // image, framebuffer and viewport sizes, so it does not decide the result until a case lowers
    // it.
    l.viewportBoundsRange[0] = -32768;
    l.viewportBoundsRange[1] = 32767;
    l.maxBoundDescriptorSets = 8;
    l.maxDescriptorSetUniformBuffersDynamic = 8;
    l.maxDescriptorSetStorageBuffersDynamic = 8;
    l.maxPerStageDescriptorSampledImages = 16;
    l.maxPerStageDescriptorSamplers = 16;
    l.maxPerStageDescriptorStorageBuffers = 8;
    l.maxPerStageDescriptorStorageImages = 4;
    l.maxPerStageDescriptorUniformBuffers = 12;
    // This value and several around it sit exactly on the core minimum, for example 65536 here, 8
    // colour attachments, an alignment of 256 and 65535 workgroups per dimension. Making any of
    // these four worse by the smallest step makes the core level fail, and with it the tests that
    // expect this device to pass.
    l.maxUniformBufferRange = 65536;
    l.maxStorageBufferRange = 134217728;
    l.maxColorAttachments = 8;
    // Far above the sum of the colour attachments, storage textures and storage buffers (8 + 4 + 8
    // = 20), so the combined fragment output limit cuts none of them here.
    l.maxFragmentCombinedOutputResources = 1000;
    l.minUniformBufferOffsetAlignment = 256;
    l.minStorageBufferOffsetAlignment = 256;
    l.maxVertexInputBindings = 16;
    l.maxVertexInputAttributes = 32;
    l.maxVertexInputBindingStride = 2048;
    // The largest offset is one less than the stride it allows: 2047 goes with a stride of 2048.
    // Even 2046 is too small for the required stride.
    l.maxVertexInputAttributeOffset = 2047;
    // The inter-stage limit follows the smaller of this and maxFragmentInputComponents, so a case
    // that wants to raise the result has to raise both.
    l.maxVertexOutputComponents = 128;
    l.maxFragmentInputComponents = 128;
    l.maxComputeSharedMemorySize = 32768;
    l.maxComputeWorkGroupInvocations = 1024;
    l.maxComputeWorkGroupSize[0] = 1024;
    l.maxComputeWorkGroupSize[1] = 1024;
    l.maxComputeWorkGroupSize[2] = 64;
    l.maxComputeWorkGroupCount[0] = 65535;
    l.maxComputeWorkGroupCount[1] = 65535;
    l.maxComputeWorkGroupCount[2] = 65535;
    l.framebufferColorSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    l.framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    return info;
}

// The outcome of the limits at one level: the error message, or the limits.
struct LimitsOutcome {
    std::string error;
    CombinedLimits limits;
    uint32_t subgroupSize = 0;
};

// Turns the MaybeError into a plain string so that cases can compare messages directly; an empty
// `error` means the level is supported. The error type is checked here once for every case, as a
// limit failure must be an Internal error.
LimitsOutcome ComputeLimits(const VulkanPhysicalDeviceInfo& info, wgpu::FeatureLevel level) {
    LimitsOutcome outcome;
    MaybeError result = ComputeSupportedLimits(info, level, &outcome.limits, &outcome.subgroupSize);
    if (result.IsError()) {
        std::unique_ptr<ErrorData> error = result.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
        outcome.error = error->GetMessage();
    }
    return outcome;
}

// One way of breaking GoodDevice. `mutate` is a plain function pointer, so the lambdas in the
// table cannot capture anything; their `auto*` parameter is deduced from this signature.
struct LimitErrorCase {
    const char* name;
    void (*mutate)(VulkanPhysicalDeviceInfo*);
    // The core level's error; the compatibility level passes unless
    // `compatibilityFails`.
    const char* coreError;
    bool compatibilityFails = false;
};

class VulkanLimitErrorTest : public ::testing::TestWithParam<LimitErrorCase> {};

// Runs the same broken device at both levels. The core message is compared in full, while for
// compatibility only success or failure is checked, because its minimum, and so the number in its
// message, can differ.
TEST_P(VulkanLimitErrorTest, CoreMinimumFails) {
    VulkanPhysicalDeviceInfo info = GoodDevice();
    GetParam().mutate(&info);
    EXPECT_EQ(ComputeLimits(info, wgpu::FeatureLevel::Core).error, GetParam().coreError);
    EXPECT_EQ(ComputeLimits(info, wgpu::FeatureLevel::Compatibility).error.empty(),
              !GetParam().compatibilityFails);
}

// Each entry breaks one limit, because only the first failure is reported and a second would stay
// hidden. Entries without the trailing `true` use values the lower compatibility minimums still
// accept, such as a uniform range of 16384 or 4 colour attachments. The ViewportBounds value of
// 8191.5 shows that a fractional bound is not rounded up to the required 8192.
const LimitErrorCase kLimitErrorCases[] = {
    {"FramebufferWidth", [](auto* i) { i->properties.limits.maxFramebufferWidth = 4096; },
     "Insufficient Vulkan limits for maxTextureDimension2D. "
     "VkPhysicalDeviceLimits::maxFramebufferWidth must be at least 8192"},
    {"ViewportBounds", [](auto* i) { i->properties.limits.viewportBoundsRange[1] = 8191.5f; },
     "Insufficient Vulkan limits for maxTextureDimension2D. "
     "VkPhysicalDeviceLimits::viewportBoundsRange[1] must be at least 8192"},
    {"UniformRange", [](auto* i) { i->properties.limits.maxUniformBufferRange = 16384; },
     "Insufficient Vulkan limits for maxUniformBufferBindingSize. "
     "VkPhysicalDeviceLimits::maxUniformBufferRange must be at least 65536"},
    {"ColorAttachments", [](auto* i) { i->properties.limits.maxColorAttachments = 4; },
     "Insufficient Vulkan limits for maxColorAttachments. "
     "VkPhysicalDeviceLimits::maxColorAttachments must be at least 8"},
    {"UniformAlignment",
     [](auto* i) { i->properties.limits.minUniformBufferOffsetAlignment = 512; },
     "Insufficient Vulkan limits for minUniformBufferOffsetAlignment. "
     "VkPhysicalDeviceLimits::minUniformBufferOffsetAlignment must be at most 256",
     true},
    {"AttributeOffset", [](auto* i) { i->properties.limits.maxVertexInputAttributeOffset = 2046; },
     "Insufficient Vulkan limits for maxVertexBufferArrayStride", true},
    {"InterStage",
     [](auto* i) {
         // 64 components are 16 groups of four, and one group is held back, which leaves 15
         // variables. That is below the core minimum of 16 but enough for compatibility, so only
         // the core level fails.
         i->properties.limits.maxVertexOutputComponents = 64;
         i->properties.limits.maxFragmentInputComponents = 64;
     },
     "Insufficient Vulkan limits for maxInterStageShaderVariables"},
    {"WorkgroupCountZ", [](auto* i) { i->properties.limits.maxComputeWorkGroupCount[2] = 100; },
     "Insufficient Vulkan limits for maxComputeWorkgroupsPerDimension. "
     "VkPhysicalDeviceLimits::maxComputeWorkGroupCount[2] must be at least 65535",
     true},
    {"DepthSamples",
     [](auto* i) { i->properties.limits.framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT; },
     "Insufficient Vulkan limits for framebufferDepthSampleCounts", true},
    {"BufferSize",
     [](auto* i) {
         // GoodDevice does not list this extension, so it has to be set along with the property.
         // An allocation size of 1 << 20 is 1 MiB, well under the 256 MiB that WebGPU requires of
         // maxBufferSize at either level.
         i->extensions.Set(DeviceExtension::Maintenance3);
         i->maintenance3Properties.maxMemoryAllocationSize = 1 << 20;
     },
     "Insufficient Vulkan maxBufferSize limit", true},
};

// The empty prefix keeps the suite name as it is, and the last argument ends each test's name with
// the entry's `name`. GoogleTest needs those names to be unique and made of letters, digits and
// underscores, so a new entry must follow that.
INSTANTIATE_TEST_SUITE_P(,
                         VulkanLimitErrorTest,
                         ::testing::ValuesIn(kLimitErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 2D texture limit is the minimum over the image, framebuffer and viewport members, so
// lowering just one viewport dimension to 8192 lowers the whole limit. 8192 is also the core
// minimum, so the device still passes.
TEST(VulkanLimitsTest, TextureDimension2DIsTheSmallestMember) {
    VulkanPhysicalDeviceInfo info = GoodDevice();
    info.properties.limits.maxViewportDimensions[0] = 8192;
    EXPECT_EQ(ComputeLimits(info, wgpu::FeatureLevel::Core).limits.standard.maxTextureDimension2D,
              8192u);
    info = GoodDevice();
    // The bound is a float and the limit an integer. 16383.9 must be cut to 16383, since rounding
    // it to 16384 would promise a viewport the device cannot cover.
    info.properties.limits.viewportBoundsRange[1] = 16383.9f;
    EXPECT_EQ(ComputeLimits(info, wgpu::FeatureLevel::Core).limits.standard.maxTextureDimension2D,
              16383u);
}

// Colour attachments, storage textures and storage buffers share the fragment stage's combined
// output limit. With 32, the core minimums 8 + 4 + 8 take 20 and the remaining 12 are split
// evenly, which gives 4 + 6 = 10 textures and 8 + 6 = 14 buffers. With 56 the full 8 + 16 + 32
// fits. A value of 20, no more than the minimums themselves, leaves the per-stage values uncut.
TEST(VulkanLimitsTest, StorageAndColorBalance) {
    struct Row {
        uint32_t combined;
        uint32_t color, textures, buffers;
    };
    for (const Row& row : {Row{32, 8, 10, 14}, Row{20, 8, 16, 32}, Row{56, 8, 16, 32}}) {
        VulkanPhysicalDeviceInfo info = GoodDevice();
        info.properties.limits.maxColorAttachments = 8;
        info.properties.limits.maxPerStageDescriptorStorageImages = 16;
        info.properties.limits.maxPerStageDescriptorStorageBuffers = 32;
        info.properties.limits.maxFragmentCombinedOutputResources = row.combined;
        const WGPULimits limits = ComputeLimits(info, wgpu::FeatureLevel::Core).limits.standard;
        EXPECT_EQ(limits.maxColorAttachments, row.color) << row.combined;
        EXPECT_EQ(limits.maxStorageTexturesPerShaderStage, row.textures) << row.combined;
        EXPECT_EQ(limits.maxStorageBuffersPerShaderStage, row.buffers) << row.combined;
        // The separate fragment-stage and vertex-stage limits have to follow the balanced
        // per-stage values, not the raw Vulkan ones.
        EXPECT_EQ(limits.maxStorageBuffersInFragmentStage, row.buffers);
        EXPECT_EQ(limits.maxStorageTexturesInVertexStage, row.textures);
    }
}

// The smaller component count decides the inter-stage limit: min(128, 116) / 4 is 29, less one is
// 28. The buffer size of 2147483648 (2 GiB) is what results when the device lists neither
// Maintenance3 nor Maintenance4, as here.
TEST(VulkanLimitsTest, StrideInterStageAndBufferSize) {
    VulkanPhysicalDeviceInfo info = GoodDevice();
    info.properties.limits.maxVertexOutputComponents = 128;
    info.properties.limits.maxFragmentInputComponents = 116;
    WGPULimits limits = ComputeLimits(info, wgpu::FeatureLevel::Core).limits.standard;
    EXPECT_EQ(limits.maxVertexBufferArrayStride, 2048u);
    EXPECT_EQ(limits.maxInterStageShaderVariables, 28u);
    EXPECT_EQ(limits.maxBufferSize, uint64_t{2147483648});

    // 64 / 4 - 1 = 15 is the value that fails the core level in the InterStage case, so this half
    // has to ask for the compatibility level to get limits back at all.
    info.properties.limits.maxVertexOutputComponents = 64;
    info.properties.limits.maxFragmentInputComponents = 64;
    EXPECT_EQ(ComputeLimits(info, wgpu::FeatureLevel::Compatibility)
                  .limits.standard.maxInterStageShaderVariables,
              15u);
}

TEST(VulkanLimitsTest, DefaultComputeSubgroupSize) {
    struct Row {
        uint32_t minSize, maxSize, expected;
    };
    // The rows cover the three outcomes. For 8 to 64, twice the minimum is 16 and fits. For 16 to
    // 16 there is nothing to choose, so the result is 0. For 32 to 48, twice the minimum is 64 and
    // too large, so the minimum stays.
    for (const Row& row : {Row{8, 64, 16}, Row{16, 16, 0}, Row{32, 48, 32}}) {
        VulkanPhysicalDeviceInfo info = GoodDevice();
        info.extensions.Set(DeviceExtension::SubgroupSizeControl);
        info.subgroupSizeControlProperties.minSubgroupSize = row.minSize;
        info.subgroupSizeControlProperties.maxSubgroupSize = row.maxSize;
        // With a default size chosen, this caps the invocations of a workgroup at size times
        // subgroups. At 16 the smallest result here is 16 x 16 = 256, which is just the core
        // minimum; a lower count would make the first row fail instead of being clamped.
        info.subgroupSizeControlProperties.maxComputeWorkgroupSubgroups = 16;
        EXPECT_EQ(ComputeDefaultComputeSubgroupSize(info), row.expected);
        LimitsOutcome outcome = ComputeLimits(info, wgpu::FeatureLevel::Core);
        EXPECT_EQ(outcome.subgroupSize, row.expected);
        // 32 x 16 subgroups clamp 1024 invocations to 512; 16 x 16 leaves
        // 256; no default size leaves the Vulkan value.
        const uint32_t expectedInvocations = row.expected == 0 ? 1024 : row.expected * 16;
        EXPECT_EQ(outcome.limits.standard.maxComputeInvocationsPerWorkgroup, expectedInvocations);
    }
    EXPECT_EQ(ComputeDefaultComputeSubgroupSize(GoodDevice()), 0u);
}

// `fatal` and `coreOnly` hold the expected messages, with an empty string for a check that must
// not fail.
struct RequirementCase {
    const char* name;
    void (*mutate)(VkPhysicalDeviceFeatures*);
    const char* fatal;
    const char* coreOnly;
};

class VulkanRequirementTest : public ::testing::TestWithParam<RequirementCase> {};

// The two results are independent, so both are compared in every case. This also catches a
// core-only failure that is wrongly reported as fatal. A null error is read as an empty message to
// match the table.
TEST_P(VulkanRequirementTest, FatalAndCoreOnlyFailures) {
    VulkanPhysicalDeviceInfo info = GoodDevice();
    GetParam().mutate(&info.features);
    DeviceRequirementsCheck check = CheckDeviceRequirements(info);
    EXPECT_EQ(check.fatal != nullptr ? check.fatal->GetMessage() : "", GetParam().fatal);
    EXPECT_EQ(check.coreOnly != nullptr ? check.coreOnly->GetMessage() : "", GetParam().coreOnly);
}

const RequirementCase kRequirementCases[] = {
    {"AllMet", [](auto*) {}, "", ""},
    {"DepthBiasClamp", [](auto* f) { f->depthBiasClamp = VK_FALSE; }, "",
     "Vulkan depthBiasClamp feature required."},
    // Only the first core-only failure is kept.
    {"FirstCoreOnlyKept",
     [](auto* f) {
         // Both features are missing, and the expected message names depthBiasClamp, so the order
         // in which the requirements are checked is part of the tested behaviour.
         f->depthBiasClamp = VK_FALSE;
         f->imageCubeArray = VK_FALSE;
     },
     "", "Vulkan depthBiasClamp feature required."},
    {"FragmentStores", [](auto* f) { f->fragmentStoresAndAtomics = VK_FALSE; },
     "Vulkan fragmentStoresAndAtomics feature required.", ""},
    {"Etc2Only",
     [](auto* f) {
         // ETC2 without ASTC does not make up for the missing BC, and the failure is fatal because
         // the compatibility level needs compressed formats too.
         f->textureCompressionBC = VK_FALSE;
         f->textureCompressionETC2 = VK_TRUE;
     },
     "Vulkan textureCompressionBC feature required or both textureCompressionETC2 and "
     "textureCompressionASTC required.",
     ""},
    {"Etc2AndAstc",
     [](auto* f) {
         // The accepted alternative to BC: both families together. Neither result may then hold an
         // error.
         f->textureCompressionBC = VK_FALSE;
         f->textureCompressionETC2 = VK_TRUE;
         f->textureCompressionASTC_LDR = VK_TRUE;
     },
     "", ""},
};

INSTANTIATE_TEST_SUITE_P(,
                         VulkanRequirementTest,
                         ::testing::ValuesIn(kRequirementCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that meets the core features but not the core limits has no
// core level either (so it cannot offer core-features-and-limits); a
// failed core-only requirement comes first.
TEST(VulkanPhysicalDeviceTest, CoreLimitsFailureRemovesTheCoreLevel) {
    // A framebuffer width of 4096 is enough for compatibility, so `fatal` stays null while the
    // message from the core limits arrives as the core-only failure, unchanged.
    VulkanPhysicalDeviceInfo info = GoodDevice();
    info.properties.limits.maxFramebufferWidth = 4096;
    DeviceRequirementsCheck check = CheckDeviceRequirements(info);
    EXPECT_EQ(check.fatal, nullptr);
    ASSERT_NE(check.coreOnly, nullptr);
    EXPECT_EQ(check.coreOnly->GetMessage(),
              "Insufficient Vulkan limits for maxTextureDimension2D. "
              "VkPhysicalDeviceLimits::maxFramebufferWidth must be at least 8192");

    // The framebuffer width is still 4096, so both kinds of core-only failure are present now. The
    // missing feature must hide the limits message.
    info.features.imageCubeArray = VK_FALSE;
    check = CheckDeviceRequirements(info);
    ASSERT_NE(check.coreOnly, nullptr);
    EXPECT_EQ(check.coreOnly->GetMessage(), "Vulkan imageCubeArray feature required.");
}

// GoodDevice reports API version 1.3 and the check still fails, so the decision rests on the
// extension set and not on apiVersion. Whatever fills that set has to mark Maintenance1 for
// devices where it is part of the core version.
TEST(VulkanPhysicalDeviceTest, MissingMaintenance1IsFatal) {
    VulkanPhysicalDeviceInfo info = GoodDevice();
    info.extensions.Clear(DeviceExtension::Maintenance1);
    DeviceRequirementsCheck check = CheckDeviceRequirements(info);
    ASSERT_NE(check.fatal, nullptr);
    EXPECT_EQ(check.fatal->GetMessage(),
              "Vulkan 1.1 or Vulkan 1.0 with KHR_Maintenance1 required.");
}

TEST(VulkanPhysicalDeviceTest, DriverVersionsAndDescriptions) {
    // The four parts take 10, 8, 8 and 6 bits from the top down, hence the shifts by 22, 14 and 6.
    // Read with the standard encoding, the same number would give different parts.
    EXPECT_EQ(
        DecodeVulkanDriverVersion(0x10DE, (535u << 22) | (98u << 14) | (3u << 6) | 1u).ToString(),
        "535.98.3.1");
    // Mesa drivers, lavapipe and (off Windows) Intel use the standard
    // encoding; Intel's Windows drivers number their builds in two parts,
    // the bits above the low 14 and those 14.
    EXPECT_EQ(DecodeVulkanDriverVersion(0x10005, VK_MAKE_API_VERSION(0, 22, 3, 6)).ToString(),
              "22.3.6");
#if defined(_WIN32)
    EXPECT_EQ(DecodeVulkanDriverVersion(0x8086, (100u << 14) | 9126u).ToString(), "100.9126");
#else
    EXPECT_EQ(DecodeVulkanDriverVersion(0x8086, VK_MAKE_API_VERSION(0, 23, 1, 2)).ToString(),
              "23.1.2");
#endif

    // Starts from a blank device, since only the driver strings matter. Without DriverProperties
    // the fallback text is used and the names are not read.
    VulkanPhysicalDeviceInfo info;
    EXPECT_EQ(MakeDriverDescription(info, "1.2.3"), "Vulkan driver version 1.2.3");
    info.extensions.Set(DeviceExtension::DriverProperties);
    strcpy(info.driverProperties.driverName, "Foo");
    // The driver info equals the version text, so the version must not appear twice. Once the info
    // is emptied below, nothing contains the version any more and it is appended after a space,
    // without the colon.
    strcpy(info.driverProperties.driverInfo, "1.2.3");
    EXPECT_EQ(MakeDriverDescription(info, "1.2.3"), "Foo: 1.2.3");
    info.driverProperties.driverInfo[0] = '\0';
    EXPECT_EQ(MakeDriverDescription(info, "1.2.3"), "Foo 1.2.3");
}

// Format queries answered from a table that each test fills.
std::map<VkFormat, VkFormatFeatureFlags>& FakeFormats() {
    static std::map<VkFormat, VkFormatFeatureFlags> formats;
    return formats;
}

// The signature and calling convention must match the Vulkan function pointer it replaces. A
// format that is not in the table reports no features at all, so erasing an entry is how a test
// makes a format unsupported. The properties are zeroed first because the caller's struct may hold
// anything.
VKAPI_ATTR void VKAPI_CALL FakeFormatProperties(VkPhysicalDevice,
                                                VkFormat format,
                                                VkFormatProperties* properties) {
    *properties = {};
    auto it = FakeFormats().find(format);
    if (it != FakeFormats().end()) {
        properties->optimalTilingFeatures = it->second;
    }
}

class VulkanFeaturesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeFormats().clear();
        // The format query is the only entry point the fixture fills in. The null physical device
        // passed along with it is fine because the fake ignores that argument.
        mFunctions.GetPhysicalDeviceFormatProperties = &FakeFormatProperties;
        mInfo = GoodDevice();
    }

    std::vector<Feature> Features(uint32_t vendorId = 0x10005, uint32_t deviceId = 0) {
        // Emptied first so that the vector describes this call alone when a test asks more than
        // once.
        mMatrixConfigs.clear();
        return ComputeSupportedFeatures(mFunctions, VK_NULL_HANDLE, mInfo, vendorId, deviceId,
                                        &mMatrixConfigs);
    }

    // Every subgroup condition met, with or without f16.
    void EnableSubgroups(bool f16, bool extendedTypes) {
        mInfo.extensions.Set(DeviceExtension::SubgroupSizeControl);
        mInfo.subgroupSizeControlFeatures.subgroupSizeControl = VK_TRUE;
        mInfo.subgroupSizeControlFeatures.computeFullSubgroups = VK_TRUE;
        mInfo.subgroupProperties.supportedStages =
            VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
        // 0xBD sets the basic, arithmetic, ballot, shuffle, relative shuffle and quad bits. The
        // two left out are vote (0x02) and clustered (0x40), so the tests that expect subgroups
        // also show that those two are not required.
        mInfo.subgroupProperties.supportedOperations = 0xBD;
        // Passing false does not take back what an earlier call with true has set. A test that
        // goes from f16 to no f16 has to reset `mInfo` in between. The extended types flag below
        // is written both ways.
        if (f16) {
            mInfo.extensions.Set(DeviceExtension::ShaderFloat16Int8);
            mInfo.extensions.Set(DeviceExtension::Storage16Bit);
            mInfo.shaderFloat16Int8Features.shaderFloat16 = VK_TRUE;
            mInfo.storage16BitFeatures.storageBuffer16BitAccess = VK_TRUE;
            mInfo.storage16BitFeatures.uniformAndStorageBuffer16BitAccess = VK_TRUE;
        }
        mInfo.shaderSubgroupExtendedTypesFeatures.shaderSubgroupExtendedTypes =
            extendedTypes ? VK_TRUE : VK_FALSE;
    }

    VulkanFunctions mFunctions;
    VulkanPhysicalDeviceInfo mInfo;
    std::vector<SubgroupMatrixConfig> mMatrixConfigs;
};

// Once f16 is offered, subgroups depend on the extended types as well, since shaders could
// otherwise use f16 in subgroup operations the driver does not support. Without f16 that condition
// falls away, which is why the later block gets subgroups with extendedTypes false.
TEST_F(VulkanFeaturesTest, SubgroupsAndF16) {
    EnableSubgroups(/*f16=*/true, /*extendedTypes=*/false);
    std::vector<Feature> features = Features();
    EXPECT_THAT(features, Contains(Feature::ShaderF16));
    EXPECT_THAT(features, Not(Contains(Feature::Subgroups)));
    EXPECT_THAT(features, Not(Contains(Feature::SubgroupsF16)));

    EnableSubgroups(/*f16=*/true, /*extendedTypes=*/true);
    features = Features();
    EXPECT_THAT(features, Contains(Feature::Subgroups));
    EXPECT_THAT(features, Contains(Feature::SubgroupsF16));

    // NVIDIA never offers f16, so its subgroups come without f16.
    features = Features(gpu_info::kVendorIdNvidia);
    EXPECT_THAT(features, Not(Contains(Feature::ShaderF16)));
    EXPECT_THAT(features, Contains(Feature::Subgroups));
    EXPECT_THAT(features, Not(Contains(Feature::SubgroupsF16)));

    // Drops the f16 extensions and features set above; EnableSubgroups alone would leave them on.
    mInfo = GoodDevice();
    EnableSubgroups(/*f16=*/false, /*extendedTypes=*/false);
    features = Features();
    EXPECT_THAT(features, Contains(Feature::Subgroups));
    EXPECT_THAT(features, Not(Contains(Feature::SubgroupsF16)));

    // Confirms that the id really is in the excluded generation. The same `mInfo` has just been
    // given subgroups under another vendor, so the ids are the only thing that can remove them
    // here.
    ASSERT_TRUE(gpu_info::IsIntelGen9(gpu_info::kVendorIdIntel, 0x1912));
    EXPECT_THAT(Features(gpu_info::kVendorIdIntel, 0x1912), Not(Contains(Feature::Subgroups)));

    // Vote and clustered operations are not needed, shuffle is.
    mInfo.subgroupProperties.supportedOperations = 0xBD & ~VK_SUBGROUP_FEATURE_SHUFFLE_BIT;
    EXPECT_THAT(Features(), Not(Contains(Feature::Subgroups)));
}

// Each 16-bit norm feature needs its one-, two- and four-channel formats all to be sampled,
// rendered to and blended. The unorm set lacks the four-channel format at first, so only snorm is
// offered. The combined Norm16 feature needs both sets and appears once that format is added.
TEST_F(VulkanFeaturesTest, FormatFeatures) {
    constexpr VkFormatFeatureFlags kNorm = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                           VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                           VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
    FakeFormats()[VK_FORMAT_R16_UNORM] = kNorm;
    FakeFormats()[VK_FORMAT_R16G16_UNORM] = kNorm;
    FakeFormats()[VK_FORMAT_R16_SNORM] = kNorm;
    FakeFormats()[VK_FORMAT_R16G16_SNORM] = kNorm;
    FakeFormats()[VK_FORMAT_R16G16B16A16_SNORM] = kNorm;
    FakeFormats()[VK_FORMAT_D32_SFLOAT_S8_UINT] = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    std::vector<Feature> features = Features();
    EXPECT_THAT(features, Not(Contains(Feature::Unorm16TextureFormats)));
    EXPECT_THAT(features, Contains(Feature::Snorm16TextureFormats));
    EXPECT_THAT(features, Not(Contains(Feature::Norm16TextureFormats)));
    EXPECT_THAT(features, Contains(Feature::Depth32FloatStencil8));

    FakeFormats()[VK_FORMAT_R16G16B16A16_UNORM] = kNorm;
    features = Features();
    EXPECT_THAT(features, Contains(Feature::Unorm16TextureFormats));
    EXPECT_THAT(features, Contains(Feature::Norm16TextureFormats));
}

// Builds a device that meets every condition for subgroup matrices except a usable configuration,
// then adds one. This shows that the feature depends on the translated list not being empty.
TEST_F(VulkanFeaturesTest, SubgroupMatrixConfigs) {
    EnableSubgroups(/*f16=*/false, /*extendedTypes=*/false);
    mInfo.extensions.Set(DeviceExtension::CooperativeMatrix);
    mInfo.extensions.Set(DeviceExtension::VulkanMemoryModel);
    mInfo.cooperativeMatrixFeatures.cooperativeMatrix = VK_TRUE;
    mInfo.cooperativeMatrixProperties.cooperativeMatrixSupportedStages =
        VK_SHADER_STAGE_COMPUTE_BIT;
    mInfo.vulkanMemoryModelFeatures.vulkanMemoryModel = VK_TRUE;
    mInfo.vulkanMemoryModelFeatures.vulkanMemoryModelDeviceScope = VK_TRUE;
    // Gives the A and B matrices one component type, and C and the result another. The sizes 8, 16
    // and 32 all differ, so a swapped dimension would show in the checks on M and K.
    auto config = [](VkComponentTypeKHR a, VkComponentTypeKHR result, VkScopeKHR scope,
                     VkBool32 saturating) {
        VkCooperativeMatrixPropertiesKHR c = {};
        c.MSize = 8;
        c.NSize = 16;
        c.KSize = 32;
        c.AType = c.BType = a;
        c.CType = c.ResultType = result;
        c.scope = scope;
        c.saturatingAccumulation = saturating;
        return c;
    };
    // Each of the three is unusable for one reason: an 8-bit integer component, which has no
    // WebGPU component type here; saturating accumulation; and workgroup scope instead of subgroup
    // scope.
    mInfo.cooperativeMatrixConfigs = {
        config(VK_COMPONENT_TYPE_SINT8_KHR, VK_COMPONENT_TYPE_SINT32_KHR, VK_SCOPE_SUBGROUP_KHR, 0),
        config(VK_COMPONENT_TYPE_FLOAT16_KHR, VK_COMPONENT_TYPE_FLOAT32_KHR, VK_SCOPE_SUBGROUP_KHR,
               VK_TRUE),
        config(VK_COMPONENT_TYPE_FLOAT16_KHR, VK_COMPONENT_TYPE_FLOAT32_KHR, VK_SCOPE_WORKGROUP_KHR,
               0),
    };
    EXPECT_THAT(Features(), Not(Contains(Feature::QuorvexExperimentalSubgroupMatrix)));
    EXPECT_TRUE(mMatrixConfigs.empty());

    // Differs from the second entry only in not saturating and from the third only in its scope.
    // The rejected entries stay in the list, so the size of 1 checked below proves they are
    // skipped one by one. The f16 component is reported as 2 and the f32 result as 1.
    mInfo.cooperativeMatrixConfigs.push_back(config(
        VK_COMPONENT_TYPE_FLOAT16_KHR, VK_COMPONENT_TYPE_FLOAT32_KHR, VK_SCOPE_SUBGROUP_KHR, 0));
    EXPECT_THAT(Features(), Contains(Feature::QuorvexExperimentalSubgroupMatrix));
    ASSERT_EQ(mMatrixConfigs.size(), 1u);
    EXPECT_EQ(mMatrixConfigs[0].componentType, 2u);
    EXPECT_EQ(mMatrixConfigs[0].resultComponentType, 1u);
    EXPECT_EQ(mMatrixConfigs[0].M, 8u);
    EXPECT_EQ(mMatrixConfigs[0].K, 32u);
}

TEST_F(VulkanFeaturesTest, HostPointerAndSharedMemory) {
    mInfo.extensions.Set(DeviceExtension::ExternalMemoryHost);
    // An alignment of 4096 is accepted and 8192 is not, although the extension is present both
    // times, so the extension alone does not decide the feature.
    mInfo.externalMemoryHostProperties.minImportedHostPointerAlignment = 4096;
    EXPECT_THAT(Features(), Contains(Feature::HostMappedPointer));
    mInfo.externalMemoryHostProperties.minImportedHostPointerAlignment = 8192;
    EXPECT_THAT(Features(), Not(Contains(Feature::HostMappedPointer)));

    // No import of shared texture memory exists yet, so neither it nor the
    // fences that go with it are offered, even when the driver has the fd
    // extensions.
    mInfo.extensions.Set(DeviceExtension::ExternalMemoryFD);
    mInfo.extensions.Set(DeviceExtension::ExternalMemoryDmaBuf);
    mInfo.extensions.Set(DeviceExtension::ImageDrmFormatModifier);
    mInfo.extensions.Set(DeviceExtension::ExternalSemaphoreFD);
    std::vector<Feature> features = Features();
    for (Feature feature :
         {Feature::SharedTextureMemoryDmaBuf, Feature::SharedTextureMemoryOpaqueFD,
          Feature::SharedFenceSyncFD, Feature::SharedFenceVkSemaphoreOpaqueFD}) {
        EXPECT_THAT(features, Not(Contains(feature)));
    }
}

class VulkanToggleTest : public VulkanFeaturesTest {
  protected:
    void SetUp() override {
        // The base class has to run first because it clears the format table; entries added before
        // it would be lost. The three formats make the depth-stencil toggles start from a device
        // that supports everything.
        VulkanFeaturesTest::SetUp();
        constexpr VkFormatFeatureFlags kDS = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
        FakeFormats()[VK_FORMAT_D32_SFLOAT_S8_UINT] = kDS;
        FakeFormats()[VK_FORMAT_D24_UNORM_S8_UINT] = kDS;
        FakeFormats()[VK_FORMAT_S8_UINT] = kDS;
    }

    ToggleStates Apply(uint32_t vendorId = 0x10005,
                       uint32_t deviceId = 0,
                       GpuDriverVersion version = {22, 3, 6}) {
        // A fresh set for each call, so a toggle left over from an earlier device state cannot
        // pass for a result of this one.
        ToggleStates toggles(ToggleStage::Device);
        ApplyVulkanDeviceToggles(mFunctions, VK_NULL_HANDLE, mInfo, vendorId, deviceId, version,
                                 &toggles);
        return toggles;
    }
};

// With both combined formats usable, D32S8 is only a default that can still be overridden. Once
// D24S8 is gone there is no choice left, so the toggle must be forced on.
TEST_F(VulkanToggleTest, DepthStencilFormats) {
    ToggleStates toggles = Apply();
    EXPECT_TRUE(toggles.IsEnabled(Toggle::VulkanUseD32s8));
    EXPECT_FALSE(toggles.IsForced(Toggle::VulkanUseD32s8));
    EXPECT_TRUE(toggles.IsEnabled(Toggle::VulkanUseS8));

    FakeFormats().erase(VK_FORMAT_D24_UNORM_S8_UINT);
    toggles = Apply();
    EXPECT_TRUE(toggles.IsEnabled(Toggle::VulkanUseD32s8));
    EXPECT_TRUE(toggles.IsForced(Toggle::VulkanUseD32s8));

    // Neither can be an attachment: the D32S8 step comes later and wins.
    FakeFormats().erase(VK_FORMAT_D32_SFLOAT_S8_UINT);
    FakeFormats().erase(VK_FORMAT_S8_UINT);
    ::testing::internal::CaptureStderr();
    // Having no usable combined format makes the call write to stderr. The capture keeps that out
    // of the test log, its text is not checked, and it has to be ended by the matching call before
    // the test goes on.
    toggles = Apply();
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(toggles.IsEnabled(Toggle::VulkanUseD32s8));
    EXPECT_TRUE(toggles.IsForced(Toggle::VulkanUseD32s8));
    EXPECT_FALSE(toggles.IsEnabled(Toggle::VulkanUseS8));
}

TEST_F(VulkanToggleTest, ExtensionToggles) {
    ToggleStates toggles = Apply();
    EXPECT_TRUE(toggles.IsEnabled(Toggle::UseTemporaryBufferInTextureToTextureCopy));
    EXPECT_TRUE(toggles.IsEnabled(Toggle::UsePlaceholderFragmentInVertexOnlyPipeline));
    // GoodDevice lists none of the extensions behind these toggles. They must be forced off and
    // not merely default to off, so that nobody can switch on a path the driver lacks.
    for (Toggle off :
         {Toggle::UseVulkanZeroInitializeWorkgroupMemoryExtension,
          Toggle::VulkanUseDemoteToHelperInvocationExtension, Toggle::VulkanUseStorageInputOutput16,
          Toggle::VulkanUseImageRobustAccess2, Toggle::VulkanUseBufferRobustAccess2}) {
        EXPECT_FALSE(toggles.IsEnabled(off));
        EXPECT_TRUE(toggles.IsForced(off));
    }
    EXPECT_TRUE(toggles.IsEnabled(Toggle::PolyfillPacked4x8DotProduct));

    // Only the buffer half of Robustness2 is enabled, so the two robustness toggles must follow
    // their own feature bits and not the extension as a whole.
    mInfo.extensions.Set(DeviceExtension::Robustness2);
    mInfo.robustness2Features.robustBufferAccess2 = VK_TRUE;
    mInfo.extensions.Set(DeviceExtension::ShaderIntegerDotProduct);
    mInfo.shaderIntegerDotProductFeatures.shaderIntegerDotProduct = VK_TRUE;
    toggles = Apply();
    EXPECT_TRUE(toggles.IsEnabled(Toggle::VulkanUseBufferRobustAccess2));
    EXPECT_FALSE(toggles.IsEnabled(Toggle::VulkanUseImageRobustAccess2));
    // With the driver's dot product available the toggle is left unset, which is not the same as
    // disabled: IsSet tells a toggle nobody touched from one that was turned off.
    EXPECT_FALSE(toggles.IsSet(Toggle::PolyfillPacked4x8DotProduct));
}

TEST_F(VulkanToggleTest, MesaIntelGen12Versions) {
    constexpr uint32_t kGen12LP = 0x9A49;
    // Guards the cases below: if the id were not in this generation, the expectations that a
    // toggle is off would pass for the wrong reason.
    ASSERT_TRUE(gpu_info::IsIntelGen12LP(gpu_info::kVendorIdIntel, kGen12LP));
    mInfo.extensions.Set(DeviceExtension::DriverProperties);
    mInfo.driverProperties.driverID = VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA;
    ToggleStates toggles = Apply(gpu_info::kVendorIdIntel, kGen12LP, {22, 0, 0});
    EXPECT_TRUE(
        toggles.IsEnabled(Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment));
    EXPECT_TRUE(toggles.IsEnabled(Toggle::VulkanClearGen12TextureWithCcsAmbiguateOnCreation));
    EXPECT_TRUE(toggles.IsEnabled(Toggle::ClearBufferBeforeResolveQueries));

    // Version 22.0.0 needs all three toggles, while by 23.1.3 two of them are no longer applied.
    // The sub-allocation toggle stays on for both versions.
    toggles = Apply(gpu_info::kVendorIdIntel, kGen12LP, {23, 1, 3});
    EXPECT_TRUE(
        toggles.IsEnabled(Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment));
    EXPECT_FALSE(toggles.IsEnabled(Toggle::VulkanClearGen12TextureWithCcsAmbiguateOnCreation));
    EXPECT_FALSE(toggles.IsEnabled(Toggle::ClearBufferBeforeResolveQueries));

    // Not Mesa's driver: none of the three.
    mInfo.driverProperties.driverID = VK_DRIVER_ID_INTEL_PROPRIETARY_WINDOWS;
    toggles = Apply(gpu_info::kVendorIdIntel, kGen12LP, {22, 0, 0});
    EXPECT_FALSE(toggles.IsSet(Toggle::VulkanClearGen12TextureWithCcsAmbiguateOnCreation));
}

// The lavapipe adapter's limits are the formulas applied to what vulkaninfo
// reports for the same device.
using LavapipeAdapterTest = VulkanTest;

TEST_F(LavapipeAdapterTest, LimitsMatchVulkaninfo) {
#if defined(_WIN32)
    // The rest is compiled out and not just skipped, because mkdtemp and the JSON header, which is
    // included only off Windows, are not available there.
    GTEST_SKIP() << kNoHostToolsOnWindows;
#else
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dirTemplate[] = "/tmp/velt_vulkaninfo_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    std::filesystem::path file;
    std::string output;
    // vulkaninfo names its file after the device; it is tried again once
    // should a busy machine make it fail.
    for (int attempt = 0; attempt < 2 && file.empty(); ++attempt) {
        // The tool writes its file into the current directory, hence the cd into an empty one
        // where any .json must be its output. Unsetting the display variables keeps it from
        // connecting to a window system, and stderr is merged in so that the assertion below can
        // show why it failed.
        output = RunCommand("cd '" + dir.string() +
                            "' && env -u DISPLAY -u WAYLAND_DISPLAY vulkaninfo --json 2>&1");
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".json") {
                file = entry.path();
            }
        }
    }
    ASSERT_FALSE(file.empty()) << "vulkaninfo --json wrote nothing:\n" << output;
    // The whole document is parsed into memory here, so the directory can be removed straight
    // afterwards.
    nlohmann::json json = nlohmann::json::parse(std::ifstream(file));
    std::filesystem::remove_all(dir);
    const nlohmann::json& device = json["capabilities"]["device"];
    const nlohmann::json& properties = device["properties"];
    const nlohmann::json& l = properties["VkPhysicalDeviceProperties"]["limits"];

    // Starts from a blank device and not from GoodDevice, so a member missing from the copying
    // below cannot be covered up by a made-up value.
    VulkanPhysicalDeviceInfo info;
    VkPhysicalDeviceLimits& limits = info.properties.limits;
// The member's name serves as the JSON key too, and decltype picks its type, so 32-bit and 64-bit
// members share one macro. Arrays and sample counts have another shape in the JSON and are read
// separately further down.
#define VELT_FROM_JSON(member) limits.member = l[#member].get<decltype(limits.member)>();
    VELT_FROM_JSON(maxImageDimension1D)
    VELT_FROM_JSON(maxImageDimension2D)
    VELT_FROM_JSON(maxImageDimension3D)
    VELT_FROM_JSON(maxImageDimensionCube)
    VELT_FROM_JSON(maxImageArrayLayers)
    VELT_FROM_JSON(maxFramebufferWidth)
    VELT_FROM_JSON(maxFramebufferHeight)
    VELT_FROM_JSON(maxBoundDescriptorSets)
    VELT_FROM_JSON(maxDescriptorSetUniformBuffersDynamic)
    VELT_FROM_JSON(maxDescriptorSetStorageBuffersDynamic)
    VELT_FROM_JSON(maxPerStageDescriptorSampledImages)
    VELT_FROM_JSON(maxPerStageDescriptorSamplers)
    VELT_FROM_JSON(maxPerStageDescriptorStorageBuffers)
    VELT_FROM_JSON(maxPerStageDescriptorStorageImages)
    VELT_FROM_JSON(maxPerStageDescriptorUniformBuffers)
    VELT_FROM_JSON(maxUniformBufferRange)
    VELT_FROM_JSON(maxStorageBufferRange)
    VELT_FROM_JSON(maxColorAttachments)
    VELT_FROM_JSON(maxFragmentCombinedOutputResources)
    VELT_FROM_JSON(minUniformBufferOffsetAlignment)
    VELT_FROM_JSON(minStorageBufferOffsetAlignment)
    VELT_FROM_JSON(maxVertexInputBindings)
    VELT_FROM_JSON(maxVertexInputAttributes)
    VELT_FROM_JSON(maxVertexInputBindingStride)
    VELT_FROM_JSON(maxVertexInputAttributeOffset)
    VELT_FROM_JSON(maxVertexOutputComponents)
    VELT_FROM_JSON(maxFragmentInputComponents)
    VELT_FROM_JSON(maxComputeSharedMemorySize)
    VELT_FROM_JSON(maxComputeWorkGroupInvocations)
#undef VELT_FROM_JSON
    for (int i = 0; i < 2; ++i) {
        limits.maxViewportDimensions[i] = l["maxViewportDimensions"][i].get<uint32_t>();
        limits.viewportBoundsRange[i] = l["viewportBoundsRange"][i].get<float>();
    }
    for (int i = 0; i < 3; ++i) {
        limits.maxComputeWorkGroupSize[i] = l["maxComputeWorkGroupSize"][i].get<uint32_t>();
        limits.maxComputeWorkGroupCount[i] = l["maxComputeWorkGroupCount"][i].get<uint32_t>();
    }
    // The JSON gives sample counts as a list of flag names. Only 1 and 4 are turned back into
    // bits, the two counts WebGPU uses; other names add 0. A list with the 1, 2 and 4 flags
    // becomes 1 | 4 = 5.
    auto sampleCounts = [](const nlohmann::json& names) {
        VkSampleCountFlags flags = 0;
        for (const auto& name : names) {
            flags |= name == "VK_SAMPLE_COUNT_1_BIT"   ? VK_SAMPLE_COUNT_1_BIT
                     : name == "VK_SAMPLE_COUNT_4_BIT" ? VK_SAMPLE_COUNT_4_BIT
                                                       : 0;
        }
        return flags;
    };
    limits.framebufferColorSampleCounts = sampleCounts(l["framebufferColorSampleCounts"]);
    limits.framebufferDepthSampleCounts = sampleCounts(l["framebufferDepthSampleCounts"]);
    const nlohmann::json& extensions = device["extensions"];
    // The properties of an extension are read only after the extension is found, because indexing
    // a const JSON object with a missing key is undefined in this library.
    if (extensions.contains("VK_KHR_maintenance4")) {
        info.extensions.Set(DeviceExtension::Maintenance4);
        info.maintenance4Properties.maxBufferSize =
            properties["VkPhysicalDeviceMaintenance4Properties"]["maxBufferSize"].get<uint64_t>();
    }
    if (extensions.contains("VK_EXT_subgroup_size_control")) {
        const nlohmann::json& subgroups =
            properties["VkPhysicalDeviceSubgroupSizeControlProperties"];
        info.extensions.Set(DeviceExtension::SubgroupSizeControl);
        info.subgroupSizeControlProperties.minSubgroupSize = subgroups["minSubgroupSize"];
        info.subgroupSizeControlProperties.maxSubgroupSize = subgroups["maxSubgroupSize"];
        info.subgroupSizeControlProperties.maxComputeWorkgroupSubgroups =
            subgroups["maxComputeWorkgroupSubgroups"];
    }

    CombinedLimits expected;
    uint32_t subgroupSize = 0;
    ASSERT_FALSE(
        ComputeSupportedLimits(info, wgpu::FeatureLevel::Core, &expected, &subgroupSize).IsError());
    // The computed limits are those of the driver alone. The clamp gives the expected side the
    // same upper bounds as the adapter's limits, without which a driver reporting very large
    // values would not match.
    ClampLimitsToInternalMaximums(&expected);

    WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
    ASSERT_NE(adapter, nullptr);
    WGPULimits actual = {};
    ASSERT_EQ(Procs().adapterGetLimits(adapter, &actual), WGPUStatus_Success);
    // The limits have been copied into `actual`, so the adapter can be released before the
    // comparison, and a mismatch cannot leak it.
    Procs().adapterRelease(adapter);
    const WGPULimits& e = expected.standard;
// Uses EXPECT and prints the limit's name, so one run lists every limit that differs and not just
// the first.
#define VELT_EXPECT_LIMIT(name) EXPECT_EQ(actual.name, e.name) << #name;
    VELT_EXPECT_LIMIT(maxTextureDimension1D)
    VELT_EXPECT_LIMIT(maxTextureDimension2D)
    VELT_EXPECT_LIMIT(maxTextureDimension3D)
    VELT_EXPECT_LIMIT(maxTextureArrayLayers)
    VELT_EXPECT_LIMIT(maxBindGroups)
    VELT_EXPECT_LIMIT(maxDynamicUniformBuffersPerPipelineLayout)
    VELT_EXPECT_LIMIT(maxDynamicStorageBuffersPerPipelineLayout)
    VELT_EXPECT_LIMIT(maxSampledTexturesPerShaderStage)
    VELT_EXPECT_LIMIT(maxSamplersPerShaderStage)
    VELT_EXPECT_LIMIT(maxStorageBuffersPerShaderStage)
    VELT_EXPECT_LIMIT(maxStorageTexturesPerShaderStage)
    VELT_EXPECT_LIMIT(maxUniformBuffersPerShaderStage)
    VELT_EXPECT_LIMIT(maxUniformBufferBindingSize)
    VELT_EXPECT_LIMIT(maxStorageBufferBindingSize)
    VELT_EXPECT_LIMIT(minUniformBufferOffsetAlignment)
    VELT_EXPECT_LIMIT(minStorageBufferOffsetAlignment)
    VELT_EXPECT_LIMIT(maxVertexBuffers)
    VELT_EXPECT_LIMIT(maxBufferSize)
    VELT_EXPECT_LIMIT(maxVertexAttributes)
    VELT_EXPECT_LIMIT(maxVertexBufferArrayStride)
    VELT_EXPECT_LIMIT(maxInterStageShaderVariables)
    VELT_EXPECT_LIMIT(maxColorAttachments)
    VELT_EXPECT_LIMIT(maxComputeWorkgroupStorageSize)
    VELT_EXPECT_LIMIT(maxComputeInvocationsPerWorkgroup)
    VELT_EXPECT_LIMIT(maxComputeWorkgroupSizeX)
    VELT_EXPECT_LIMIT(maxComputeWorkgroupSizeY)
    VELT_EXPECT_LIMIT(maxComputeWorkgroupSizeZ)
    VELT_EXPECT_LIMIT(maxComputeWorkgroupsPerDimension)
#undef VELT_EXPECT_LIMIT
#endif
}

}  // namespace
}  // namespace velt::native::vulkan
