/*
 * Checks the backend's conversions against expected values worked out by hand. Three tables drive
 * parameterized suites, one for the names of results, one for the errors made from them and one
 * for parsing debug names, so a new case there is a new row. Plain tests cover the making of debug
 * names and the mapping of aspects, compare functions and filters. The copy region tests need real
 * texture objects, so their fixture creates a null device for each test and releases the textures
 * and then the device afterwards.
 */
#include "velt/native/vulkan/UtilsVulkan.h"

#include <string>

#include <gtest/gtest.h>

#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Error.h"
#include "velt/native/Texture.h"
#include "velt/native/vulkan/VulkanError.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {
namespace {

// One row: the raw number of a result and the exact text expected for it.
struct ResultNameCase {
    int32_t value;
    const char* text;
};

class VkResultToStringTest : public ::testing::TestWithParam<ResultNameCase> {};

// The left side is a std::string, so the comparison is by content and not by pointer.
TEST_P(VkResultToStringTest, Names) {
    EXPECT_EQ(VkResultToString(static_cast<VkResult>(GetParam().value)), GetParam().text);
}

// The values are written as numbers, not enumerators, so the table pins the number behind a name
// as well as its spelling. The last three rows have no case in VkResultToString and expect the
// fallback text, with the sign kept for the negative one.
const ResultNameCase kResultNames[] = {
    {0, "VK_SUCCESS"},
    {1, "VK_NOT_READY"},
    {2, "VK_TIMEOUT"},
    {3, "VK_EVENT_SET"},
    {4, "VK_EVENT_RESET"},
    {5, "VK_INCOMPLETE"},
    {-1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
    {-2, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
    {-3, "VK_ERROR_INITIALIZATION_FAILED"},
    {-4, "VK_ERROR_DEVICE_LOST"},
    {-5, "VK_ERROR_MEMORY_MAP_FAILED"},
    {-6, "VK_ERROR_LAYER_NOT_PRESENT"},
    {-7, "VK_ERROR_EXTENSION_NOT_PRESENT"},
    {-8, "VK_ERROR_FEATURE_NOT_PRESENT"},
    {-9, "VK_ERROR_INCOMPATIBLE_DRIVER"},
    {-10, "VK_ERROR_TOO_MANY_OBJECTS"},
    {-11, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
    {-12, "VK_ERROR_FRAGMENTED_POOL"},
    {-13, "VK_ERROR_UNKNOWN"},
    {-1000000000, "VK_ERROR_SURFACE_LOST_KHR"},
    {-1000000001, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
    {0x7FFFFFFE, "VK_FAKE_DEVICE_OOM_FOR_TESTING"},
    {0x7FFFFFFF, "VK_FAKE_ERROR_FOR_TESTING"},
    {-1000001004, "<Unknown VkResult: -1000001004>"},
    {1000001003, "<Unknown VkResult: 1000001003>"},
    {6, "<Unknown VkResult: 6>"},
};

// Without a name generator the cases are numbered by their position in the table, so inserting a
// row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(, VkResultToStringTest, ::testing::ValuesIn(kResultNames));

// One call of a check function. `name` becomes part of the test's name, so it has to be unique in
// the table and made of letters, digits or underscores.
struct CheckCase {
    const char* name;
    int32_t value;
    // Chooses the function under test: CheckVkOOMThenSuccessImpl when true, CheckVkSuccessImpl
    // when false.
    bool oomFirst;
    bool succeeds;
    // Read only for rows that fail; the None of the success rows is a filler.
    InternalErrorType type;
};

class CheckVkResultTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckVkResultTest, ErrorTypeAndMessage) {
    const CheckCase& row = GetParam();
    VkResult result = static_cast<VkResult>(row.value);
    MaybeError checked = row.oomFirst ? CheckVkOOMThenSuccessImpl(result, "vkCreateDevice")
                                      : CheckVkSuccessImpl(result, "vkCreateDevice");
    // This has to be an ASSERT: going on after a mismatch would acquire an error from a result
    // that holds none.
    ASSERT_EQ(checked.IsError(), !row.succeeds);
    if (row.succeeds) {
        return;
    }
    std::unique_ptr<ErrorData> error = checked.AcquireError();
    EXPECT_EQ(error->GetType(), row.type);
    // The whole message is compared. For -3 it is "vkCreateDevice failed with
    // VK_ERROR_INITIALIZATION_FAILED".
    EXPECT_EQ(error->GetMessage(), "vkCreateDevice failed with " + VkResultToString(result));
}

// HostOOMWithoutOOMCheck and HostOOM feed the same -1 to the two functions and expect Internal
// from one and OutOfMemory from the other. DeviceLost and DeviceLostOOMCheck show that a lost
// device is reported alike by both.
const CheckCase kCheckCases[] = {
    {"Success", 0, false, true, InternalErrorType::None},
    {"SuccessOOM", 0, true, true, InternalErrorType::None},
    // Positive results are failures too.
    {"Incomplete", 5, false, false, InternalErrorType::Internal},
    {"InitFailed", -3, false, false, InternalErrorType::Internal},
    {"DeviceLost", -4, false, false, InternalErrorType::DeviceLost},
    {"HostOOMWithoutOOMCheck", -1, false, false, InternalErrorType::Internal},
    {"HostOOM", -1, true, false, InternalErrorType::OutOfMemory},
    {"DeviceOOM", -2, true, false, InternalErrorType::OutOfMemory},
    {"FakeOOM", 0x7FFFFFFE, true, false, InternalErrorType::OutOfMemory},
    {"FakeError", 0x7FFFFFFF, true, false, InternalErrorType::Internal},
    {"DeviceLostOOMCheck", -4, true, false, InternalErrorType::DeviceLost},
    {"OutOfDate", -1000001004, true, false, InternalErrorType::Internal},
};

INSTANTIATE_TEST_SUITE_P(,
                         CheckVkResultTest,
                         ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A debug name, which may be null, and the prefix expected from it; an empty prefix means that
// nothing was recognized.
struct PrefixCase {
    const char* name;
    const char* debugName;
    const char* prefix;
};

class ParseDebugNamePrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(ParseDebugNamePrefixTest, Parses) {
    EXPECT_EQ(ParseDebugNamePrefix(GetParam().debugName), GetParam().prefix);
}

// FirstSeparator has a label with a ";" of its own: the prefix ends at the first one, so labels
// may hold any text.
const PrefixCase kPrefixCases[] = {
    {"Named", "VeltDbg=12;Velt_Buffer", "VeltDbg=12"},
    {"FirstSeparator", "VeltDbg=7;Velt_Texture_a;b", "VeltDbg=7"},
    {"NoSeparator", "VeltDbg=7", ""},
    {"OtherName", "Velt_Buffer", ""},
    {"BarePrefix", "VeltDbg=", ""},
    // The number has at least one digit: a separator right after the head
    // does not end a prefix.
    {"EmptyNumber", "VeltDbg=;x", ""},
    {"Null", nullptr, ""},
    {"CaseMatters", "veltdbg=1;x", ""},
};

INSTANTIATE_TEST_SUITE_P(,
                         ParseDebugNamePrefixTest,
                         ::testing::ValuesIn(kPrefixCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The device counter is shared by the process and other tests may have advanced it, so only the
// step between two calls is checked, not the numbers themselves.
TEST(DebugNameTest, PrefixesCountUpAndNamesFollowTheLabel) {
    std::string first = NextDebugNamePrefix();
    std::string second = NextDebugNamePrefix();
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with test. It also guards the substr(8) calls below, as "VeltDbg=" is 8 characters
    // long.
    ASSERT_EQ(first.rfind("VeltDbg=", 0), 0u);
    EXPECT_EQ(std::stoull(second.substr(8)), std::stoull(first.substr(8)) + 1);
    EXPECT_EQ(MakeDebugName("VeltDbg=1", "Velt_Device", ""), "VeltDbg=1;Velt_Device");
    EXPECT_EQ(MakeDebugName("VeltDbg=2", "Velt_Buffer", "vertices"),
              "VeltDbg=2;Velt_Buffer_vertices");
    // Making and parsing are inverse for the prefix even when the label contains the separator.
    EXPECT_EQ(ParseDebugNamePrefix(MakeDebugName(second, "Velt_Buffer", "a;b").c_str()), second);
}

TEST(VulkanConversionTest, AspectsCompareOpsAndFilters) {
    EXPECT_EQ(ToVkImageAspectFlags(Aspect::Depth | Aspect::Stencil),
              VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT});
    // The combined aspect is a value of its own in the frontend, yet gives the same two Vulkan
    // bits as Depth and Stencil together.
    EXPECT_EQ(ToVkImageAspectFlags(Aspect::CombinedDepthStencil),
              VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT});
    EXPECT_EQ(ToVkImageAspectFlags(Aspect::Color), VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
    EXPECT_EQ(ToVkImageAspectFlags(Aspect::Plane0 | Aspect::Plane2),
              VkImageAspectFlags{VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_2_BIT});
    EXPECT_EQ(ToVkImageAspectFlags(Aspect::Plane1),
              VkImageAspectFlags{VK_IMAGE_ASPECT_PLANE_1_BIT});

    EXPECT_EQ(ToVkCompareOp(wgpu::CompareFunction::LessEqual), VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(ToVkCompareOp(wgpu::CompareFunction::GreaterEqual), VK_COMPARE_OP_GREATER_OR_EQUAL);
    EXPECT_EQ(ToVkCompareOp(wgpu::CompareFunction::Never), VK_COMPARE_OP_NEVER);
    // 77 is no compare function and checks the fallback.
    EXPECT_EQ(ToVkCompareOp(static_cast<wgpu::CompareFunction>(77)), VK_COMPARE_OP_NEVER);
    EXPECT_EQ(ToVkFilter(wgpu::FilterMode::Nearest), VK_FILTER_NEAREST);
    EXPECT_EQ(ToVkFilter(wgpu::FilterMode::Undefined), VK_FILTER_LINEAR);
}

// Copy regions of textures made on a null device, which has every feature.
class BufferImageCopyRegionTest : public NullDeviceTest {
  protected:
    // The base class is set up before a device is requested, and TearDown undoes the steps in
    // reverse. The BC feature has to be requested here, because a device refuses compressed
    // formats whose feature was not enabled.
    void SetUp() override {
        NullDeviceTest::SetUp();
        WGPUFeatureName features[] = {WGPUFeatureName_TextureCompressionBC};
        WGPUDeviceDescriptor descriptor = {};
        descriptor.requiredFeatureCount = 1;
        descriptor.requiredFeatures = features;
        mDevice = RequestDevice(&descriptor);
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why
        // TearDown tests mDevice for null.
        ASSERT_NE(mDevice, nullptr);
    }
    void TearDown() override {
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        NullDeviceTest::TearDown();
    }

    // Returns a borrowed pointer: the reference from deviceCreateTexture stays in mTextures until
    // TearDown, so tests must not release it. The third component of `size` counts array layers
    // for a 2D texture and depth slices for a 3D one.
    const TextureBase* MakeTexture(WGPUTextureDimension dimension,
                                   WGPUTextureFormat format,
                                   WGPUExtent3D size,
                                   uint32_t mipLevels = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = WGPUTextureUsage_CopyDst;
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = mipLevels;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return FromAPI(texture);
    }

    WGPUDevice mDevice = nullptr;
    std::vector<WGPUTexture> mTextures;
};

TEST_F(BufferImageCopyRegionTest, TwoDimensionalCompressedMipIsClamped) {
    // 24 texels wide: mip 2 is 6 texels, less than the two 4-texel blocks a
    // copy covers.
    const TextureBase* texture =
        MakeTexture(WGPUTextureDimension_2D, WGPUTextureFormat_BC1RGBAUnorm, {24, 24, 3}, 3);
    // Starts at mip 2, texel (4, 0) and array layer 1.
    TextureCopyLocation copy{texture, 2, {4, 0, 1}, Aspect::Color};
    VkBufferImageCopy region = MakeBufferImageCopyRegion({512, 256, 2}, copy, {4, 4, 2});
    EXPECT_EQ(region.bufferOffset, 512u);
    // 256 bytes a row of 8-byte blocks of 4 texels: 128 texels.
    EXPECT_EQ(region.bufferRowLength, 128u);
    // 2 rows of blocks, each 4 texels high, make 8 texel rows.
    EXPECT_EQ(region.bufferImageHeight, 8u);
    EXPECT_EQ(region.imageSubresource.aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
    EXPECT_EQ(region.imageSubresource.mipLevel, 2u);
    // For a 2D texture the origin's z selects the first layer and the copy's third dimension the
    // layer count, so the offset's z stays 0 and the depth 1.
    EXPECT_EQ(region.imageSubresource.baseArrayLayer, 1u);
    EXPECT_EQ(region.imageSubresource.layerCount, 2u);
    EXPECT_EQ(region.imageOffset.x, 4);
    EXPECT_EQ(region.imageOffset.z, 0);
    // The level is 6 texels wide and the copy starts at 4, so the width of 4 is cut to 2. The
    // height starts at 0 and its 4 texels fit, so it is kept.
    EXPECT_EQ(region.imageExtent.width, 2u);
    EXPECT_EQ(region.imageExtent.height, 4u);
    EXPECT_EQ(region.imageExtent.depth, 1u);
}

TEST_F(BufferImageCopyRegionTest, OneAndThreeDimensional) {
    const TextureBase* line =
        MakeTexture(WGPUTextureDimension_1D, WGPUTextureFormat_RGBA8Unorm, {64, 1, 1});
    VkBufferImageCopy region =
        MakeBufferImageCopyRegion({0, 256, 1}, {line, 0, {8, 0, 0}, Aspect::Color}, {16, 1, 1});
    // 256 bytes a row at 4 bytes a texel.
    EXPECT_EQ(region.bufferRowLength, 64u);
    EXPECT_EQ(region.imageOffset.x, 8);
    EXPECT_EQ(region.imageSubresource.layerCount, 1u);
    EXPECT_EQ(region.imageExtent.width, 16u);
    EXPECT_EQ(region.imageExtent.height, 1u);

    const TextureBase* volume =
        MakeTexture(WGPUTextureDimension_3D, WGPUTextureFormat_RGBA8Unorm, {16, 16, 8});
    region =
        MakeBufferImageCopyRegion({0, 256, 16}, {volume, 0, {1, 2, 3}, Aspect::Color}, {4, 5, 5});
    // For a 3D texture z stays a texel offset and the third dimension a depth, with a single
    // layer. Slices 3 to 7 reach exactly the end of the 8 available.
    EXPECT_EQ(region.imageOffset.z, 3);
    EXPECT_EQ(region.imageSubresource.baseArrayLayer, 0u);
    EXPECT_EQ(region.imageSubresource.layerCount, 1u);
    EXPECT_EQ(region.imageExtent.depth, 5u);
    EXPECT_EQ(region.bufferImageHeight, 16u);
}

}  // namespace
}  // namespace velt::native::vulkan
