/*
 * Checks the texture backend at two levels. The format, layout, access and stage conversions run
 * as tables of expected values with no device, while the rest creates textures through the C
 * interface on a real device and casts them to the backend class. Barrier tests swap the device's
 * CmdPipelineBarrier entry for a recorder, so a transition is judged by the arguments it would
 * have passed; image creation is watched the same way but still forwarded. The recorders are free
 * functions that reach the running test through file-level pointers, so a pointer has to be set
 * before its entry is swapped and cleared only after the entry is restored. Clears are recorded
 * into the queue's own context and submitted, and the fixture's teardown then checks the device
 * state and the validation messages.
 */
#include "velt/native/vulkan/TextureVk.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ChainUtils.h"
#include "velt/native/Device.h"
#include "velt/native/ErrorData.h"
#include "velt/native/Format.h"
#include "velt/native/Texture.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/TextureViewVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan::texture_test {
namespace {

using namespace texture_usage;  // NOLINT(build/namespaces)
using wgpu::TextureFormat;

// Builds a usage set from raw bits, so that the backend's markers and their combinations, which
// have no enumerator of their own, can be handed to functions that take the enum.
wgpu::TextureUsage U(uint64_t bits) {
    return static_cast<wgpu::TextureUsage>(bits);
}

// The format table without a device.
struct FormatCase {
    // Becomes the test's name through the generator at the end of the list, so it must be unique
    // there and hold only letters, digits and underscores; gtest rejects other names.
    const char* name;
    TextureFormat format;
    VkFormat expected;
};

class VkFormatTableTest : public ::testing::TestWithParam<FormatCase> {};

// The fixture is a bare gtest one, so these cases need neither a driver nor a device.
TEST_P(VkFormatTableTest, WithoutDevice) {
    EXPECT_EQ(ToVkFormatWithoutDevice(GetParam().format), GetParam().expected);
}

// Apart from ordinary formats, the rows pin what falls out of the table. Depth24Plus is undefined
// here, although FormatsFollowTheToggles expects D32_SFLOAT for it once there is a device. Core
// formats run from 1 to 95, as the loop in EveryOfferedFormatCreatesClearsAndViews shows, so 96 is
// the first value after them; 0x5000E probes the numbering of the extension formats, which starts
// at 0x50000. Both must give VK_FORMAT_UNDEFINED and not a neighbour's format.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    VkFormatTableTest,
    ::testing::Values(
        FormatCase{"R8Unorm", TextureFormat::R8Unorm, VK_FORMAT_R8_UNORM},
        FormatCase{"BGRA8UnormSrgb", TextureFormat::BGRA8UnormSrgb, VK_FORMAT_B8G8R8A8_SRGB},
        FormatCase{"RGB10A2Uint", TextureFormat::RGB10A2Uint, VK_FORMAT_A2B10G10R10_UINT_PACK32},
        FormatCase{"RGB9E5", TextureFormat::RGB9E5Ufloat, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32},
        FormatCase{"RGBA32Sint", TextureFormat::RGBA32Sint, VK_FORMAT_R32G32B32A32_SINT},
        FormatCase{"Stencil8", TextureFormat::Stencil8, VK_FORMAT_UNDEFINED},
        FormatCase{"Depth16", TextureFormat::Depth16Unorm, VK_FORMAT_D16_UNORM},
        FormatCase{"Depth24Plus", TextureFormat::Depth24Plus, VK_FORMAT_UNDEFINED},
        FormatCase{"Depth24PlusStencil8", TextureFormat::Depth24PlusStencil8, VK_FORMAT_UNDEFINED},
        FormatCase{"Depth32Float", TextureFormat::Depth32Float, VK_FORMAT_D32_SFLOAT},
        FormatCase{"D32S8", TextureFormat::Depth32FloatStencil8, VK_FORMAT_D32_SFLOAT_S8_UINT},
        FormatCase{"BC1", TextureFormat::BC1RGBAUnorm, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        FormatCase{"BC7Srgb", TextureFormat::BC7RGBAUnormSrgb, VK_FORMAT_BC7_SRGB_BLOCK},
        FormatCase{"ETC2RGB8", TextureFormat::ETC2RGB8Unorm, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK},
        FormatCase{"EACRG11Snorm", TextureFormat::EACRG11Snorm, VK_FORMAT_EAC_R11G11_SNORM_BLOCK},
        FormatCase{"ASTC4x4", TextureFormat::ASTC4x4Unorm, VK_FORMAT_ASTC_4x4_UNORM_BLOCK},
        FormatCase{"ASTC10x8Srgb", TextureFormat::ASTC10x8UnormSrgb,
                   VK_FORMAT_ASTC_10x8_SRGB_BLOCK},
        FormatCase{"ASTC12x12Srgb", TextureFormat::ASTC12x12UnormSrgb,
                   VK_FORMAT_ASTC_12x12_SRGB_BLOCK},
        FormatCase{"R16Unorm", TextureFormat::R16Unorm, VK_FORMAT_R16_UNORM},
        FormatCase{"RGBA16Snorm", TextureFormat::RGBA16Snorm, VK_FORMAT_R16G16B16A16_SNORM},
        FormatCase{"NV12", TextureFormat::R8BG8Biplanar420Unorm,
                   VK_FORMAT_G8_B8R8_2PLANE_420_UNORM},
        FormatCase{"Triplanar", TextureFormat::R8BG8A8Triplanar420Unorm, VK_FORMAT_UNDEFINED},
        FormatCase{"P010_444", TextureFormat::R10X6BG10X6Biplanar444Unorm,
                   VK_FORMAT_G10X6_B10X6R10X6_2PLANE_444_UNORM_3PACK16},
        FormatCase{"External", TextureFormat::External, VK_FORMAT_UNDEFINED},
        FormatCase{"Undefined", TextureFormat::Undefined, VK_FORMAT_UNDEFINED},
        FormatCase{"PastTheCore", static_cast<TextureFormat>(96), VK_FORMAT_UNDEFINED},
        FormatCase{"PastTheExtensions", static_cast<TextureFormat>(0x5000E), VK_FORMAT_UNDEFINED}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The count of 2 is the telling case. VK_SAMPLE_COUNT_1_BIT, 2_BIT and 4_BIT have the values 1, 2
// and 4, so a plain cast of the count would pass for 1 and 4 and fail only for 2, which has to
// become the 4 bit.
TEST(VkSampleCountTest, OneOrFour) {
    EXPECT_EQ(ToVkSampleCount(1), VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(ToVkSampleCount(2), VK_SAMPLE_COUNT_4_BIT);
    EXPECT_EQ(ToVkSampleCount(4), VK_SAMPLE_COUNT_4_BIT);
}

// The usage conversions of one usage on a colour and a depth-stencil format.
struct UsageCase {
    // Ends up in the test's name, under the same rules as in FormatCase.
    const char* name;
    // Raw bits and not the enum, since several rows use the backend's markers.
    uint64_t usage;
    // Selects the format the conversions see: Depth24PlusStencil8 when true, RGBA8Unorm when
    // false. The same usage bit can convert differently for the two, as the kRenderAttachment and
    // kTextureBinding rows show.
    bool depthStencil;
    VkImageLayout layout;
    VkAccessFlags access;
    VkPipelineStageFlags stages;  // with the fragment stage
};

// Builds a format table of its own, so the conversions get real Format records while no device
// exists.
class TextureUsageConversionTest : public ::testing::TestWithParam<UsageCase> {
  protected:
    TextureUsageConversionTest() {
        // Left as default constructed: no optional feature is asked for, and the formats read by
        // these tests are plain core ones.
        FeaturesSet features;
        BuildFormatTable(&mTable, features);
    }
    // The enum's values have a gap (the core ones end at 95, the extensions start at 0x50000), so
    // the table is read through a computed index and not by the value itself.
    const Format& Get(TextureFormat format) const { return mTable[ComputeFormatIndex(format)]; }
    FormatTable mTable;
};

// The shader stage is fixed to fragment for every row. Shader usages must turn it into
// FRAGMENT_SHADER, while copies, attachments and presenting must ignore it: CopyDst with the
// fragment stage still expects TRANSFER alone.
TEST_P(TextureUsageConversionTest, LayoutAccessAndStages) {
    const UsageCase& c = GetParam();
    const Format& format =
        Get(c.depthStencil ? TextureFormat::Depth24PlusStencil8 : TextureFormat::RGBA8Unorm);
    EXPECT_EQ(ToVkImageLayout(format, U(c.usage)), c.layout);
    EXPECT_EQ(ToVkAccessFlags(U(c.usage), format), c.access);
    EXPECT_EQ(ToVkPipelineStages(U(c.usage), wgpu::ShaderStage::Fragment, format), c.stages);
}

// A writable depth-stencil attachment is read by the depth and stencil tests as well as written,
// so both bits belong to it. The mixed layouts use the same pair, since one of their aspects stays
// writable.
constexpr VkAccessFlags kDSReadWrite =
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
// Depth and stencil can be accessed before the fragment shader or after it, so a barrier has to
// cover both test stages; naming just one would leave the other unsynchronised.
constexpr VkPipelineStageFlags kFragmentTests =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

// The combined rows matter most. ReadOnlyDepthSampled must OR the access bits and stages of both
// uses and still settle on one read-only layout. The mixed markers reuse swap chain bits:
// kDepthWritableStencilReadOnly is 0xA0000000, which contains kSwapChainPresent's 0x20000000, and
// kDepthReadOnlyStencilWritable is 0xC0000000, which contains kSwapChainAcquired's 0x40000000. The
// conversions therefore have to look for the mixed bit first, or such an attachment would come out
// as a present or acquired image. No usage at all gives TOP_OF_PIPE, which as a source waits for
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Usages,
    TextureUsageConversionTest,
    ::testing::Values(
        UsageCase{"None", 0, false, VK_IMAGE_LAYOUT_UNDEFINED, 0,
                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
        UsageCase{"CopySrcIsGeneral", kCopySrc, false, VK_IMAGE_LAYOUT_GENERAL,
                  VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
        UsageCase{"CopyDst", kCopyDst, false, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
        UsageCase{"Sampled", kTextureBinding, false, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
        UsageCase{"SampledDepth", kTextureBinding, true,
                  VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
        UsageCase{"Storage", kStorageBinding, false, VK_IMAGE_LAYOUT_GENERAL,
                  VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
        UsageCase{"StorageWriteOnly", kStorageWriteOnly, false, VK_IMAGE_LAYOUT_GENERAL,
                  VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
        UsageCase{"ColorAttachment", kRenderAttachment, false,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
        UsageCase{"DepthAttachment", kRenderAttachment, true,
                  VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, kDSReadWrite, kFragmentTests},
        UsageCase{"ReadOnlyDepth", kRenderAttachmentReadOnly, true,
                  VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                  VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT, kFragmentTests},
        UsageCase{"ReadOnlyDepthSampled", kRenderAttachmentReadOnly | kTextureBinding, true,
                  VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                  VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT,
                  kFragmentTests | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
        UsageCase{"DepthWritableStencilReadOnly", kDepthWritableStencilReadOnly, true,
                  VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL, kDSReadWrite,
                  kFragmentTests},
        UsageCase{"DepthReadOnlyStencilWritable", kDepthReadOnlyStencilWritable, true,
                  VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL, kDSReadWrite,
                  kFragmentTests},
        UsageCase{
            "InputAttachment", kInputAttachment, false, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
        UsageCase{"Present", kSwapChainPresent, false, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0,
                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT},
        UsageCase{"Acquired", kSwapChainAcquired, false, VK_IMAGE_LAYOUT_UNDEFINED, 0,
                  VK_PIPELINE_STAGE_ALL_COMMANDS_BIT},
        UsageCase{"Transient", kTransientAttachment, false, VK_IMAGE_LAYOUT_GENERAL, 0, 0}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Runs once, outside the parameter list, so it must not call GetParam. The flags are depth first,
// then stencil, and true means read-only: (false, true) is writable depth with read-only stencil
// and gives DEPTH_ATTACHMENT_STENCIL_READ_ONLY. Swapping the two arguments passes the equal cases
// and fails only the mixed ones.
TEST_F(TextureUsageConversionTest, DepthStencilAttachmentLayouts) {
    const Format& ds = Get(TextureFormat::Depth24PlusStencil8);
    EXPECT_EQ(DepthStencilAttachmentLayout(ds, false, false),
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(DepthStencilAttachmentLayout(ds, true, true),
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    EXPECT_EQ(DepthStencilAttachmentLayout(ds, false, true),
              VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL);
    EXPECT_EQ(DepthStencilAttachmentLayout(ds, true, false),
              VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL);
    // Without stencil the stencil side does not count.
    EXPECT_EQ(DepthStencilAttachmentLayout(Get(TextureFormat::Depth32Float), false, true),
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
}

// What one vkCmdPipelineBarrier recorded.
struct CapturedBarrier {
    // Kept as passed to the call. They belong to the whole barrier call and not to a single image,
    // so transitions batched into one call share them.
    VkPipelineStageFlags srcStages;
    VkPipelineStageFlags dstStages;
    // Copies of the structures. Only their own fields may be read later, since anything behind
    // pNext belonged to the caller.
    std::vector<VkImageMemoryBarrier> images;
};
// Where CaptureBarrier writes. It is set only between StartCapture and StopCapture and points into
// the running fixture, which owns the vector.
std::vector<CapturedBarrier>* gCaptured = nullptr;

// Takes the place of vkCmdPipelineBarrier and so must keep its exact signature and calling
// convention. It adds one entry per call, which makes the vector's size the number of calls, and
// never touches the command buffer, so a context that has none will do. Global memory and buffer
// barriers are dropped: a test cannot see them here.
VKAPI_ATTR void VKAPI_CALL CaptureBarrier(VkCommandBuffer,
                                          VkPipelineStageFlags srcStages,
                                          VkPipelineStageFlags dstStages,
                                          VkDependencyFlags,
                                          uint32_t,
                                          const VkMemoryBarrier*,
                                          uint32_t,
                                          const VkBufferMemoryBarrier*,
                                          uint32_t imageCount,
                                          const VkImageMemoryBarrier* images) {
    // The pointer pair is a range, so the barriers are copied out of an array that need only live
    // during the call. An image count of 0 still adds an entry, with an empty list.
    gCaptured->push_back({srcStages, dstStages, {images, images + imageCount}});
}

// What one vkCreateImage was asked for.
struct CapturedImage {
    // Flags and usage as they reach the driver, after the backend has added its own bits to what
    // the descriptor asked for.
    VkImageCreateFlags flags;
    VkImageUsageFlags usage;
    // Stays empty when no format list was chained to the create info, which is how
    // VulkanBGRA8StorageTest tells that none was given.
    std::vector<VkFormat> formatList;
};
// Where CaptureCreateImage writes; points at a vector local to the test, so the entry must be
// restored before that vector goes out of scope.
std::vector<CapturedImage>* gImages = nullptr;
// The driver's entry, saved before the swap. CaptureCreateImage calls through it, so it must be
// set before the first image is created.
PFN_vkCreateImage gRealCreateImage = nullptr;

// Unlike CaptureBarrier this one forwards to the driver, because the texture needs a real image to
// get its memory and views. The request is recorded first, so it is kept even when creation fails.
VKAPI_ATTR VkResult VKAPI_CALL CaptureCreateImage(VkDevice device,
                                                  const VkImageCreateInfo* info,
                                                  const VkAllocationCallbacks* allocator,
                                                  VkImage* image) {
    CapturedImage captured = {info->flags, info->usage, {}};
    // Every structure in a Vulkan pNext chain starts with sType and pNext, so the chain can be
    // walked through the base type without knowing its members. It has to be read during the call,
    // as the chain belongs to the caller.
    for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next != nullptr;
         next = next->pNext) {
        // The sType is what makes the cast below valid, since it names the structure's real type.
        // The list is copied for the same lifetime reason.
        if (next->sType == VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO) {
            const auto* list = reinterpret_cast<const VkImageFormatListCreateInfo*>(next);
            captured.formatList.assign(list->pViewFormats,
                                       list->pViewFormats + list->viewFormatCount);
        }
    }
    gImages->push_back(captured);
    return gRealCreateImage(device, info, allocator, image);
}

// A lavapipe device with lazy clears on, whose textures are created through
// the C interface with no error allowed.
class VulkanTextureTest : public VulkanDeviceTest {
  protected:
    // gtest constructs the fixture before it calls SetUp, so the toggle is already listed when the
    // base class sets up the device. Without it InitializeContentsIfNeeded would clear nothing,
    // and the tests that count lazy clears would fail.
    VulkanTextureTest() {
        mExtraToggles.push_back("lazy_clear_resource_on_first_use");
        mShareDevice = true;
    }

    // Releases the textures first, while the device they came from still exists, and leaves the
    // device to the base class. mDevice is null when set-up stopped early, for instance without an
    // adapter; gtest runs TearDown then too, so the device checks are guarded.
    void TearDown() override {
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        if (mDevice != nullptr) {
            // A tick turns routed messages into an error that loses the
            // device.
            EXPECT_EQ(VkDevice()->GetState(), DeviceBase::State::Alive);
            ExpectNoValidationMessages();
        }
        VulkanDeviceTest::TearDown();
    }

    // Creates the texture and hands its reference to mTextures, so tests must not release what
    // they get from here. Calling textureDestroy on it is fine, as that frees the image and not
    // the reference. An error message makes the test fail but does not stop it.
    WGPUTexture CreateTexture(const WGPUTextureDescriptor& descriptor) {
        WGPUTexture texture = nullptr;
        EXPECT_EQ(CatchError([&] { texture = Procs().deviceCreateTexture(mDevice, &descriptor); }),
                  "");
        mTextures.push_back(texture);
        return texture;
    }

    // The third number of the size means array layers for a 2D texture and depth for a 3D one: {8,
    // 8, 12} is twelve layers, {4, 4, 8} with the 3D dimension is eight slices. By default the
    // texture is 4 by 4 with one layer and one level.
    static WGPUTextureDescriptor Describe(WGPUTextureFormat format,
                                          WGPUTextureUsage usage,
                                          WGPUExtent3D size = {4, 4, 1},
                                          WGPUTextureDimension dimension = WGPUTextureDimension_2D,
                                          uint32_t mipLevelCount = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.format = format;
        descriptor.mipLevelCount = mipLevelCount;
        descriptor.sampleCount = 1;
        return descriptor;
    }

    // A view descriptor of every layer and level.
    static WGPUTextureViewDescriptor AllOf() {
        // The counts must be set by hand, because the zero left by the initialisation is a real
        // count and not a default. The UNDEFINED values mean everything from the base onwards, and
        // the bases stay 0.
        WGPUTextureViewDescriptor descriptor = {};
        descriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
        descriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
        return descriptor;
    }

    // The cast holds because the device is a Vulkan one, so its textures are of this class. The
    // pointer adds no reference; mTextures keeps the object alive until TearDown, even after
    // textureDestroy.
    static Texture* Backend(WGPUTexture texture) { return static_cast<Texture*>(FromAPI(texture)); }

    // From here on barriers reach only mCaptured, while the textures' tracked states still
    // advance. The tracked layout then runs ahead of the real image, so such a texture must not be
    // used in submitted commands afterwards. Calls must not nest: a second one would save
    // CaptureBarrier itself as the real entry.
    void StartCapture() {
        mCaptured.clear();
        gCaptured = &mCaptured;
        VulkanFunctions* functions = VkDevice()->GetMutableFunctionsForTesting();
        mRealBarrier = functions->CmdPipelineBarrier;
        functions->CmdPipelineBarrier = CaptureBarrier;
    }
    // Undoes StartCapture in reverse, so that the recorder is never reachable while its target is
    // null. It has to run before the fixture, and mCaptured with it, is gone.
    void StopCapture() {
        VkDevice()->GetMutableFunctionsForTesting()->CmdPipelineBarrier = mRealBarrier;
        gCaptured = nullptr;
    }
    // The barriers recorded by one transition of the whole texture.
    std::vector<CapturedBarrier> Transition(Texture* texture,
                                            uint64_t usage,
                                            wgpu::ShaderStage stages) {
        // Clearing first leaves only this transition's calls in the result, so an empty vector
        // means the barrier was skipped. The result is a copy and stays valid across the next
        // transition.
        mCaptured.clear();
        texture->RecordUsageTransition(&mContext, U(usage), stages, texture->GetAllSubresources());
        return mCaptured;
    }

    // The queue's pending commands, in contrast to mContext: what is recorded here is executed by
    // Submit, so the driver and the validation layer see it.
    CommandRecordingContext* Context() {
        return VkQueue()->GetRecordingContext(PendingSubmitMode::Normal);
    }
    // ASSERT needs a function returning void and returns from this one only, so after a failure
    // the calling test goes on.
    void Submit() { ASSERT_FALSE(VkQueue()->SubmitPendingCommands().IsError()); }

    // Holds the one reference of each texture made by CreateTexture; TearDown releases them.
    std::vector<WGPUTexture> mTextures;
    // The storage behind gCaptured, emptied by each Transition.
    std::vector<CapturedBarrier> mCaptured;
    // The device's own entry, valid once StartCapture has run and put back by StopCapture.
    PFN_vkCmdPipelineBarrier mRealBarrier = nullptr;
    // Commands go nowhere while barriers are captured.
    CommandRecordingContext mContext;
};

// The expectations are computed from the device's toggles, so the test holds whichever way they
// are set. With both off, Depth24PlusStencil8 is D24_UNORM_S8_UINT and Stencil8 is the same
// combined format; turning on S8 changes Stencil8 alone. Depth24Plus and BC3 are expected to be
// the same in either case.
TEST_F(VulkanTextureTest, FormatsFollowTheToggles) {
    EXPECT_EQ(ToVkFormat(VkDevice(), TextureFormat::Depth24Plus), VK_FORMAT_D32_SFLOAT);
    const VkFormat depthStencil = ToVkFormat(VkDevice(), TextureFormat::Depth24PlusStencil8);
    EXPECT_EQ(depthStencil, VkDevice()->IsToggleEnabled(Toggle::VulkanUseD32s8)
                                ? VK_FORMAT_D32_SFLOAT_S8_UINT
                                : VK_FORMAT_D24_UNORM_S8_UINT);
    // Stencil8 follows Depth24PlusStencil8 unless S8 is used.
    EXPECT_EQ(ToVkFormat(VkDevice(), TextureFormat::Stencil8),
              VkDevice()->IsToggleEnabled(Toggle::VulkanUseS8) ? VK_FORMAT_S8_UINT : depthStencil);
    EXPECT_EQ(ToVkFormat(VkDevice(), TextureFormat::BC3RGBAUnorm), VK_FORMAT_BC3_UNORM_BLOCK);
}

// Covers only the conversion. The transfer destination bit that ImageCreateFlags finds on an image
// is added at creation, which is why it is absent from the expected values here.
TEST_F(VulkanTextureTest, ImageUsage) {
    const Format& color = VkDevice()->LookUpFormat(TextureFormat::RGBA8Unorm);
    const Format& depth = VkDevice()->LookUpFormat(TextureFormat::Depth32Float);
    // For a depth format the attachment bit comes along with sampling, although only
    // TextureBinding was asked for. The next check shows that the reverse does not hold: an
    // attachment is not made sampled.
    EXPECT_EQ(ToVkImageUsage(VkDevice(), wgpu::TextureUsage::TextureBinding, depth),
              static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_SAMPLED_BIT |
                                             VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
    EXPECT_EQ(ToVkImageUsage(VkDevice(), wgpu::TextureUsage::RenderAttachment, depth),
              static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
    // No load-resolve feature: no input attachment.
    EXPECT_EQ(ToVkImageUsage(VkDevice(),
                             wgpu::TextureUsage::RenderAttachment |
                                 wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopySrc,
                             color),
              static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                             VK_IMAGE_USAGE_SAMPLED_BIT |
                                             VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
    // The transient bit must add nothing beside a storage usage. Vulkan allows its transient
    // attachment usage only together with attachment usages, so passing it on would make the image
    // invalid.
    EXPECT_EQ(ToVkImageUsage(VkDevice(), U(kStorageBinding | kTransientAttachment), color),
              static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_STORAGE_BIT));
}

// Combined aspects: depth-stencil formats and, without S8, Stencil8.
TEST_F(VulkanTextureTest, TrackedAspects) {
    EXPECT_EQ(Backend(CreateTexture(Describe(WGPUTextureFormat_Depth24PlusStencil8,
                                             WGPUTextureUsage_TextureBinding)))
                  ->GetTrackedAspects(),
              Aspect::CombinedDepthStencil);
    // Without S8 the image really has the combined depth-stencil format, so its stencil cannot be
    // tracked apart from the depth it carries, although the API format has no depth. With S8 the
    // image holds stencil alone.
    EXPECT_EQ(Backend(CreateTexture(
                          Describe(WGPUTextureFormat_Stencil8, WGPUTextureUsage_TextureBinding)))
                  ->GetTrackedAspects(),
              VkDevice()->IsToggleEnabled(Toggle::VulkanUseS8) ? Aspect::Stencil
                                                               : Aspect::CombinedDepthStencil);
    EXPECT_EQ(Backend(CreateTexture(Describe(WGPUTextureFormat_Depth32Float,
                                             WGPUTextureUsage_TextureBinding)))
                  ->GetTrackedAspects(),
              Aspect::Depth);
    EXPECT_EQ(
        Backend(CreateTexture(Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc)))
            ->GetTrackedAspects(),
        Aspect::Color);
}

// One texture goes through a chain of states in which each step starts from the one before:
// unused, read in fragment, read in compute, copy destination, and finally level 1 alone as copy
// source. Reordering the steps changes the expected source stages and layouts.
TEST_F(VulkanTextureTest, SampledReadsSkipBarriersUntilANewStage) {
    Texture* texture = Backend(CreateTexture(Describe(
        WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
        {4, 4, 1}, WGPUTextureDimension_2D, 3)));
    StartCapture();
    // The first use starts from no usage at all, hence the undefined old layout and TOP_OF_PIPE.
    // The three levels share one state, so a single barrier covers them all with a levelCount of
    // 3.
    std::vector<CapturedBarrier> b =
        Transition(texture, kTextureBinding, wgpu::ShaderStage::Fragment);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].images.size(), 1u) << "one barrier for the whole compressed texture";
    EXPECT_EQ(b[0].images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(b[0].images[0].newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(b[0].images[0].subresourceRange.levelCount, 3u);
    EXPECT_EQ(b[0].srcStages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));

    EXPECT_TRUE(Transition(texture, kTextureBinding, wgpu::ShaderStage::Fragment).empty())
        << "a read after the same read";

    // The layout stays the same, but the earlier barrier made the contents visible to the fragment
    // stage only, so compute needs a barrier of its own. Its destination is just the new stage.
    b = Transition(texture, kTextureBinding, wgpu::ShaderStage::Compute);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].srcStages,
              static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT));
    EXPECT_EQ(b[0].dstStages,
              static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
    // Stages of repeated reads add up in the state. Had the compute read replaced the fragment
    // stage, this read would ask for another barrier, and the copy below would wait for compute
    // only and could overwrite texels a fragment shader is still reading.
    EXPECT_TRUE(Transition(texture, kTextureBinding, wgpu::ShaderStage::Fragment).empty())
        << "the stored stages are fragment and compute";

    // A write after the reads waits on every reading stage.
    b = Transition(texture, kCopyDst, wgpu::ShaderStage::None);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].srcStages,
              static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                                                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
    EXPECT_EQ(b[0].images[0].srcAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT));
    EXPECT_EQ(b[0].images[0].newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);

    // One mip level alone splits the barrier to that level.
    mCaptured.clear();
    // MakeSingle takes the layer before the level, so this is layer 0, level 1.
    texture->RecordUsageTransition(&mContext, U(kCopySrc), wgpu::ShaderStage::None,
                                   SubresourceRange::MakeSingle(Aspect::Color, 0, 1));
    ASSERT_EQ(mCaptured.size(), 1u);
    EXPECT_EQ(mCaptured[0].images[0].subresourceRange.baseMipLevel, 1u);
    EXPECT_EQ(mCaptured[0].images[0].subresourceRange.levelCount, 1u);
    EXPECT_EQ(mCaptured[0].images[0].newLayout, VK_IMAGE_LAYOUT_GENERAL);
    // Level 1 has split off from the shared state, while level 2 must keep the layout of the
    // earlier whole-texture copy. A transition that updated more than its range would show up in
    // the second check.
    EXPECT_EQ(texture->GetCurrentLayout(Aspect::Color, 0, 1), VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(texture->GetCurrentLayout(Aspect::Color, 0, 2), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    StopCapture();
}

// Storage bindings are writes as far as tracking goes, so a repeat with the same usage, stage and
// layout still needs its barrier; skipping it would let one dispatch run into the writes of the
// one before.
TEST_F(VulkanTextureTest, StorageWritesAndStagelessUses) {
    Texture* texture = Backend(
        CreateTexture(Describe(WGPUTextureFormat_RGBA8Unorm,
                               WGPUTextureUsage_StorageBinding | WGPUTextureUsage_TextureBinding)));
    StartCapture();
    EXPECT_EQ(Transition(texture, kStorageBinding, wgpu::ShaderStage::Compute).size(), 1u);
    EXPECT_EQ(Transition(texture, kStorageBinding, wgpu::ShaderStage::Compute).size(), 1u)
        << "a storage binding is not read-only";
    // Without a stage the shader usages are no usage: from the storage
    // state to nothing.
    std::vector<CapturedBarrier> b = Transition(texture, kTextureBinding, wgpu::ShaderStage::None);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].images[0].newLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(b[0].images[0].dstAccessMask, 0u);
    StopCapture();
}

TEST_F(VulkanTextureTest, PassWithMixedDepthStencilGetsOneBarrier) {
    WGPUTexture wgpuTexture = CreateTexture(
        Describe(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_RenderAttachment));
    Texture* texture = Backend(wgpuTexture);
    // The pass keeps depth and stencil as separate aspects, whereas the texture tracks them as
    // one. AddPassTransitions has to merge the two entries: writable depth and read-only stencil
    // become kDepthWritableStencilReadOnly.
    TextureSyncStateStorage pass(Aspect::Depth | Aspect::Stencil, 1, 1);
    pass.Update(SubresourceRange::MakeSingle(Aspect::Depth, 0, 0),
                [](const SubresourceRange&, TextureSyncState* s) {
                    s->usage = wgpu::TextureUsage::RenderAttachment;
                });
    pass.Update(SubresourceRange::MakeSingle(Aspect::Stencil, 0, 0),
                [](const SubresourceRange&, TextureSyncState* s) {
                    s->usage = kReadOnlyRenderAttachmentUsage;
                });
    std::vector<VkImageMemoryBarrier> barriers;
    VkPipelineStageFlags src = 0;
    VkPipelineStageFlags dst = 0;
    // Needs no capture, since the barriers are appended to the vector and recording them is left
    // to the caller.
    texture->AddPassTransitions(&mContext, pass, &barriers, &src, &dst);
    // Two barriers, one per aspect, would each name a layout for an image that is tracked as a
    // whole. The single one carries both aspect bits and the layout of the mixed state.
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].newLayout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL);
    EXPECT_EQ(barriers[0].dstAccessMask, kDSReadWrite);
    EXPECT_EQ(
        barriers[0].subresourceRange.aspectMask,
        static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    // The texture has not been used before, so there is nothing to wait for.
    EXPECT_EQ(src, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
    EXPECT_EQ(dst, kFragmentTests);

    // A pass that does not use the texture changes nothing.
    TextureSyncStateStorage unused(Aspect::Depth | Aspect::Stencil, 1, 1);
    barriers.clear();
    // The stage masks are ORed into and not assigned, so they start again from zero; any bit found
    // below then comes from the second call.
    src = 0;
    dst = 0;
    texture->AddPassTransitions(&mContext, unused, &barriers, &src, &dst);
    EXPECT_TRUE(barriers.empty());
    EXPECT_EQ(src, 0u);
    EXPECT_EQ(dst, 0u);
    // The layout is still the one the first pass left. An entry without usage must not be taken
    // for a transition to no usage, which would lose the state the next barrier has to start from.
    EXPECT_EQ(texture->GetCurrentLayout(Aspect::Stencil, 0, 0),
              VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL);
}

// No swap chain is involved: the wrapper borrows the image of an ordinary texture, which is enough
// for tracking and handle checks because the barriers are captured.
TEST_F(VulkanTextureTest, SwapChainTextureStartsAcquired) {
    WGPUTexture internal =
        CreateTexture(Describe(WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_RenderAttachment));
    WGPUTextureDescriptor descriptor =
        Describe(WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_RenderAttachment);
    Unpacked<TextureDescriptor> unpacked = ValidateAndUnpack(&descriptor).AcquireSuccess();
    Ref<SwapChainTexture> texture =
        SwapChainTexture::Create(VkDevice(), unpacked, Backend(internal)->GetHandle());
    StartCapture();
    // A new ordinary texture waits on TOP_OF_PIPE, as the sampled test shows, whereas an acquired
    // image waits on ALL_COMMANDS. A barrier with that source can follow a semaphore wait at
    // whatever stage the wait applies. The contents are undefined, so the old layout is too and no
    // access needs flushing.
    std::vector<CapturedBarrier> b =
        Transition(texture.Get(), kRenderAttachment, wgpu::ShaderStage::None);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(b[0].images[0].srcAccessMask, 0u);
    EXPECT_EQ(b[0].srcStages,
              static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
    b = Transition(texture.Get(), kSwapChainPresent, wgpu::ShaderStage::None);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].images[0].newLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    StopCapture();
    // Must drop the handle without destroying the image, which still belongs to `internal` and
    // goes away when TearDown releases that texture.
    texture->Destroy();
    EXPECT_EQ(texture->GetHandle(), VK_NULL_HANDLE);
}

// Creation, lazy clears and views of every format the device offers, each
// clear submitted under the validation and synchronisation layers.
class VulkanTextureFormatsTest : public VulkanTextureTest {
  protected:
    // A wish list at this point; SetUp cuts it down to what the adapter has.
    VulkanTextureFormatsTest() {
        mRequiredFeatures = {WGPUFeatureName_TextureCompressionBC,
                             WGPUFeatureName_TextureCompressionETC2,
                             WGPUFeatureName_TextureCompressionASTC};
    }
    // The filtering has to come before the full set-up, because requesting a device with a feature
    // its adapter lacks fails. This adapter serves only the queries and is released at once.
    void SetUp() override {
        // Keep only the compression features lavapipe offers.
        VulkanTest::SetUp();
        WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
        ASSERT_NE(adapter, nullptr);
        std::vector<WGPUFeatureName> offered;
        for (WGPUFeatureName feature : mRequiredFeatures) {
            if (Procs().adapterHasFeature(adapter, feature)) {
                offered.push_back(feature);
            }
        }
        Procs().adapterRelease(adapter);
        mRequiredFeatures = offered;
        VulkanTextureTest::SetUp();
    }
};

// Runs every creatable format through creation, lazy clear and sampled views.
TEST_F(VulkanTextureFormatsTest, EveryOfferedFormatCreatesClearsAndViews) {
    uint32_t created = 0;
    // The counter belongs to the device and may already be above zero, so only its growth is
    // compared at the end.
    const uint64_t clearsBefore = VkDevice()->GetLazyClearCountForTesting();
    for (uint32_t index = 0; index < kKnownFormatCount; ++index) {
        // Turns a running index into an enum value across the gap: index 0 gives 1, 94 gives 95,
        // 95 gives 0x50000 and 96 gives 0x50001. Undefined, which is 0, is never produced.
        const auto format =
            static_cast<TextureFormat>(index < 95 ? index + 1 : 0x50000 + (index - 95));
        const Format& info = VkDevice()->LookUpFormat(format);
        // Unsupported formats depend on features the device does not have, and External has no
        // VkFormat, as the table test shows, so neither can back an image here.
        if (!info.IsSupported() || info.IsMultiPlanar() || format == TextureFormat::External) {
            continue;
        }
        SCOPED_TRACE(static_cast<uint32_t>(format));
        const TexelBlockInfo& block =
            info.GetAspectInfo(info.aspects & (Aspect::Color | Aspect::Depth | Aspect::Stencil))
                .block;
        WGPUTextureUsage usage =
            WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
        // Asking for RenderAttachment on a format that is not renderable would be a validation
        // error, so it is added only where allowed.
        if (info.isRenderable) {
            usage |= WGPUTextureUsage_RenderAttachment;
        }
        const uint32_t side = block.width * 2;
        // Six square layers are what the cube views below need. With two levels that makes 12
        // subresources per aspect for the lazy clear.
        WGPUTexture texture = CreateTexture(Describe(static_cast<WGPUTextureFormat>(format), usage,
                                                     {side, side, 6}, WGPUTextureDimension_2D, 2));
        ASSERT_NE(Backend(texture)->GetHandle(), VK_NULL_HANDLE);
        ++created;

        // The lazy clear of every subresource, through whichever path the
        // format takes; a second one has nothing left to clear.
        ASSERT_FALSE(
            Backend(texture)
                ->InitializeContentsIfNeeded(Context(), Backend(texture)->GetAllSubresources())
                .IsError());
        Submit();
        EXPECT_TRUE(
            Backend(texture)->IsSubresourceInitialized(Backend(texture)->GetAllSubresources()));

        for (WGPUTextureViewDimension dimension :
             {WGPUTextureViewDimension_2D, WGPUTextureViewDimension_2DArray,
              WGPUTextureViewDimension_Cube, WGPUTextureViewDimension_CubeArray}) {
            WGPUTextureViewDescriptor viewDescriptor = {};
            viewDescriptor.dimension = dimension;
            viewDescriptor.mipLevelCount = 1;
            // A cube view takes exactly six layers and a cube array a multiple of six, so the
            // whole texture serves both; a 2D view takes one.
            viewDescriptor.arrayLayerCount = dimension == WGPUTextureViewDimension_2D ? 1 : 6;
            // Narrows the view to sampling, although the texture also has copy usages and perhaps
            // RenderAttachment. A usage a view can serve is needed for the handle check below; see
            // ViewsForCopiesHaveNoHandle.
            viewDescriptor.usage = WGPUTextureUsage_TextureBinding;
            WGPUTextureView view = nullptr;
            EXPECT_EQ(
                CatchError([&] { view = Procs().textureCreateView(texture, &viewDescriptor); }),
                "");
            EXPECT_NE(static_cast<TextureView*>(FromAPI(view))->GetHandle(), VK_NULL_HANDLE);
            Procs().textureViewRelease(view);
        }
        // Frees each image before the next format instead of holding them all until TearDown,
        // which still releases the reference.
        Procs().textureDestroy(texture);
    }
    // The 43 core formats (Stencil8 and the depth formats included) and
    // lavapipe's compressed ones.
    EXPECT_GT(created, 50u);
    // One clear call counts once however many subresources it covers, so the growth equals the
    // number of textures and not twelve times that.
    EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), clearsBefore + created);
    // Lets messages raised so far reach the device, so that the state check in TearDown can see
    // them.
    Procs().deviceTick(mDevice);
}

// Uses default views, by passing no descriptor, so the dimension follows from the texture. Only
// the 3D texture is renderable, and only its view is asked for slices.
TEST_F(VulkanTextureFormatsTest, OneAndThreeDimensionalViews) {
    WGPUTexture oneD =
        CreateTexture(Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding,
                               {16, 1, 1}, WGPUTextureDimension_1D));
    WGPUTexture threeD =
        CreateTexture(Describe(WGPUTextureFormat_RGBA8Unorm,
                               WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
                               {4, 4, 8}, WGPUTextureDimension_3D));
    for (WGPUTexture texture : {oneD, threeD}) {
        WGPUTextureView view = nullptr;
        EXPECT_EQ(CatchError([&] { view = Procs().textureCreateView(texture, nullptr); }), "");
        auto* vkView = static_cast<TextureView*>(FromAPI(view));
        EXPECT_NE(vkView->GetHandle(), VK_NULL_HANDLE);
        if (texture == threeD) {
            // Depth slices get 2D views made once.
            VkImageView first = VK_NULL_HANDLE;
            // The texture has eight slices, so 0 to 7 are valid. Asking twice for slice 5 must
            // return the same handle: the view keeps it and owns it, so callers do not destroy it.
            ASSERT_FALSE(vkView->GetDepthSliceView(5, &first).IsError());
            EXPECT_NE(first, VK_NULL_HANDLE);
            VkImageView again = VK_NULL_HANDLE;
            ASSERT_FALSE(vkView->GetDepthSliceView(5, &again).IsError());
            EXPECT_EQ(again, first);
            // A 2D view of a 3D image selects its depth slice through the array layer, so slice 5
            // becomes baseArrayLayer 5. Vulkan permits this only for images created 2D-array
            // compatible, the flag ImageCreateFlags checks.
            EXPECT_EQ(vkView
                          ->MakeImageViewCreateInfo(TextureFormat::RGBA8Unorm,
                                                    wgpu::TextureViewDimension::e2D, 5)
                          .subresourceRange.baseArrayLayer,
                      5u);
            EXPECT_TRUE(vkView->GetDepthSliceView(8, &again).IsError()) << "past the last slice";
        }
        Procs().textureViewRelease(view);
    }
}

// The image create info: mutable formats and their list, cube and 2D-array
// compatibility, and the transfer destination every texture has.
TEST_F(VulkanTextureTest, ImageCreateFlags) {
    // The five textures below are recorded in creation order, so images[0] to images[4] in the
    // checks refer to them by position; a texture added in between shifts the indices.
    std::vector<CapturedImage> images;
    gImages = &images;
    VulkanFunctions* functions = VkDevice()->GetMutableFunctionsForTesting();
    gRealCreateImage = functions->CreateImage;
    functions->CreateImage = CaptureCreateImage;

    CreateTexture(Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc));
    // Six layers would be enough for a cube, but 8 by 4 is not square, so the cube flag must stay
    // off. The next texture has square layers and twelve of them, and must get it.
    CreateTexture(
        Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, {8, 4, 6}));
    CreateTexture(
        Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, {8, 8, 12}));
    // Rendering to a 3D texture goes through 2D views of its slices, which is what the 2D-array
    // compatible flag permits.
    CreateTexture(Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment,
                           {4, 4, 4}, WGPUTextureDimension_3D));
    WGPUTextureDescriptor withViews =
        Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding);
    // The descriptor stores only a pointer to this, so it has to live until CreateTexture has
    // returned.
    const WGPUTextureFormat viewFormat = WGPUTextureFormat_RGBA8UnormSrgb;
    withViews.viewFormatCount = 1;
    withViews.viewFormats = &viewFormat;
    CreateTexture(withViews);
    // Restored before the first ASSERT, so a failing check cannot leave the hook in place with
    // gImages pointing at a vector that is gone.
    functions->CreateImage = gRealCreateImage;
    gImages = nullptr;

    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[0].usage, static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                              VK_IMAGE_USAGE_TRANSFER_DST_BIT))
        << "a copy source can still be cleared";
    EXPECT_EQ(images[0].flags, 0u);
    EXPECT_EQ(images[1].flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, 0u) << "not square";
    EXPECT_NE(images[2].flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, 0u);
    EXPECT_NE(images[3].flags & VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT, 0u);
    EXPECT_NE(images[4].flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, 0u);
    // The mutable flag is required either way, while the list can be passed only when the
    // extension is there. It holds the texture's own format first and then the view formats:
    // Vulkan limits views to the listed formats, so leaving out its own would rule out plain
    // views.
    if (VkDevice()->GetDeviceInfo().HasExtension(DeviceExtension::ImageFormatList)) {
        EXPECT_EQ(images[4].formatList,
                  (std::vector<VkFormat>{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB}));
    }
}

// A BGRA8Unorm storage texture is mutable without a format list, and its
// views get an RGBA8 twin for storage bindings.
class VulkanBGRA8StorageTest : public VulkanTextureTest {
  protected:
    void SetUp() override {
        VulkanTest::SetUp();
        WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
        ASSERT_NE(adapter, nullptr);
        // The feature is optional, so it is requested only when the adapter has it; asking
        // regardless would fail the device creation.
        mSupported = Procs().adapterHasFeature(adapter, WGPUFeatureName_BGRA8UnormStorage);
        Procs().adapterRelease(adapter);
        if (mSupported) {
            mRequiredFeatures.push_back(WGPUFeatureName_BGRA8UnormStorage);
        }
        // Set-up is completed even without the feature, so TearDown meets the same fixture in both
        // cases. GTEST_SKIP inside SetUp then keeps the test body from running.
        VulkanTextureTest::SetUp();
        if (!mSupported) {
            GTEST_SKIP() << "no BGRA8Unorm storage";
        }
    }
    // Carries the adapter's answer past the base set-up to the decision to skip.
    bool mSupported = false;
};

TEST_F(VulkanBGRA8StorageTest, StorageViewsGetAnRGBA8Twin) {
    std::vector<CapturedImage> images;
    gImages = &images;
    VulkanFunctions* functions = VkDevice()->GetMutableFunctionsForTesting();
    gRealCreateImage = functions->CreateImage;
    functions->CreateImage = CaptureCreateImage;
    WGPUTexture texture =
        CreateTexture(Describe(WGPUTextureFormat_BGRA8Unorm,
                               WGPUTextureUsage_StorageBinding | WGPUTextureUsage_TextureBinding));
    functions->CreateImage = gRealCreateImage;
    gImages = nullptr;
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NE(images[0].flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, 0u);
    // The image is mutable without the list that ImageCreateFlags sees for API view formats. A
    // list would restrict views to the formats on it, and the RGBA8 view made here is not one the
    // descriptor named.
    EXPECT_TRUE(images[0].formatList.empty());

    WGPUTextureView view = nullptr;
    EXPECT_EQ(CatchError([&] { view = Procs().textureCreateView(texture, nullptr); }), "");
    auto* vkView = static_cast<TextureView*>(FromAPI(view));
    EXPECT_NE(vkView->GetHandle(), VK_NULL_HANDLE);
    // The second handle exists beside the normal one: sampling goes through the BGRA8 view,
    // storage bindings through this one.
    EXPECT_NE(vkView->GetHandleForBGRA8UnormStorage(), VK_NULL_HANDLE);
    Procs().textureViewRelease(view);
}

// The creation clear for Gen12 drivers: power-of-two 2D textures of some
// formats with several mip levels.
class VulkanAmbiguateClearTest : public VulkanTextureTest {
  protected:
    // The base constructor has already listed lazy clearing, so both toggles are on.
    VulkanAmbiguateClearTest() {
        mExtraToggles.push_back("vulkan_clear_gen12_texture_with_ccs_ambiguate_on_creation");
    }
};

// The first texture meets all the conditions, and each of the others breaks exactly one: a single
// level, a width of 100 (its height of 128 is a power of two), and RGBA8Unorm instead of
// RGBA32Float.
TEST_F(VulkanAmbiguateClearTest, OnlyPowerOfTwoMipmappedTextures) {
    const WGPUTextureUsage usage = WGPUTextureUsage_TextureBinding;
    const uint64_t before = VkDevice()->GetLazyClearCountForTesting();
    WGPUTexture cleared = CreateTexture(
        Describe(WGPUTextureFormat_RGBA32Float, usage, {256, 256, 1}, WGPUTextureDimension_2D, 2));
    // Nothing has used the texture yet, so being initialised can only come from the clear at
    // creation, which counts as one lazy clear.
    EXPECT_TRUE(Backend(cleared)->IsSubresourceInitialized(Backend(cleared)->GetAllSubresources()));
    EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), before + 1);
    WGPUTexture oneLevel = CreateTexture(
        Describe(WGPUTextureFormat_RGBA32Float, usage, {256, 256, 1}, WGPUTextureDimension_2D, 1));
    WGPUTexture notPowerOfTwo = CreateTexture(
        Describe(WGPUTextureFormat_RGBA32Float, usage, {100, 128, 1}, WGPUTextureDimension_2D, 2));
    WGPUTexture otherFormat = CreateTexture(
        Describe(WGPUTextureFormat_RGBA8Unorm, usage, {256, 256, 1}, WGPUTextureDimension_2D, 2));
    for (WGPUTexture texture : {oneLevel, notPowerOfTwo, otherFormat}) {
        EXPECT_FALSE(
            Backend(texture)->IsSubresourceInitialized(Backend(texture)->GetAllSubresources()));
    }
    // Still one: creating the other three recorded no clear, and they stay uninitialised until
    // their first use.
    EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), before + 1);
    // Sends the commands recorded at creation to the driver, so that the validation layer gets to
    // see the clear as well.
    Submit();
}

TEST_F(VulkanTextureTest, ViewsForCopiesHaveNoHandle) {
    WGPUTexture texture = CreateTexture(Describe(
        WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst));
    WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
    // Copies address the image and not a view, and Vulkan does not allow an image view on an image
    // that has only transfer usages. The view object exists all the same, so its users must expect
    // a null handle.
    EXPECT_EQ(static_cast<TextureView*>(FromAPI(view))->GetHandle(), VK_NULL_HANDLE);
    Procs().textureViewRelease(view);
}

TEST_F(VulkanTextureTest, StencilViewKeepsTheCombinedFormat) {
    WGPUTexture texture = CreateTexture(
        Describe(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_TextureBinding));
    WGPUTextureViewDescriptor descriptor = AllOf();
    descriptor.aspect = WGPUTextureAspect_StencilOnly;
    WGPUTextureView view = nullptr;
    EXPECT_EQ(CatchError([&] { view = Procs().textureCreateView(texture, &descriptor); }), "");
    auto* vkView = static_cast<TextureView*>(FromAPI(view));
    // Passes the format the frontend gave the view, as a caller would. In Vulkan a depth-stencil
    // format is compatible only with itself, so the result has to name the format of the whole
    // image and pick out stencil through the aspect mask alone.
    const VkImageViewCreateInfo info = vkView->MakeImageViewCreateInfo(
        vkView->GetFormat().format, wgpu::TextureViewDimension::e2D, 0);
    EXPECT_EQ(info.format, ToVkFormat(VkDevice(), TextureFormat::Depth24PlusStencil8));
    EXPECT_EQ(info.subresourceRange.aspectMask,
              static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_STENCIL_BIT));
    Procs().textureViewRelease(view);
}

TEST_F(VulkanTextureTest, CubeCompatibilityNeedsSquareLayers) {
    // Cube views of a non-square texture are refused by the frontend, so
    // the image flag is seen only through a cube view of a square one.
    WGPUTexture square = CreateTexture(
        Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, {8, 8, 12}));
    WGPUTextureViewDescriptor descriptor = AllOf();
    // The descriptor takes all twelve layers, which makes an array of two cubes.
    descriptor.dimension = WGPUTextureViewDimension_CubeArray;
    WGPUTextureView view = nullptr;
    EXPECT_EQ(CatchError([&] { view = Procs().textureCreateView(square, &descriptor); }), "");
    Procs().textureViewRelease(view);
    // A non-square texture of 6 layers creates (without the cube flag,
    // which the validation layer would refuse for a non-square image).
    CreateTexture(
        Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, {8, 4, 6}));
}

TEST_F(VulkanTextureTest, ZeroClearOfAnInitialisedRangeOnlyCounts) {
    Texture* texture = Backend(CreateTexture(
        Describe(WGPUTextureFormat_R32Float, WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc)));
    const SubresourceRange all = texture->GetAllSubresources();
    // Marks the texture by hand as if something had written it, without recording any command.
    texture->SetSubresourceInitialized(true, all);
    const uint64_t before = VkDevice()->GetLazyClearCountForTesting();
    // A zero clear skips initialised subresources, so nothing is written, yet the call is counted.
    // The counter therefore tells how many clears were asked for and not how much was cleared.
    ASSERT_FALSE(texture->ClearSubresources(Context(), all, ClearValue::Zero).IsError());
    EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), before + 1);
    // Non-zero clears write everything and mark nothing.
    texture->SetSubresourceInitialized(false, all);
    // The pattern must not pass for zeroed contents, so the range stays uninitialised and a later
    // lazy clear still has to run. The counter stays at before + 1 through this call and the empty
    // range below.
    ASSERT_FALSE(texture->ClearSubresources(Context(), all, ClearValue::NonZero).IsError());
    EXPECT_FALSE(texture->IsSubresourceInitialized(all));
    EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), before + 1);
    // A range without aspects clears nothing and counts nothing.
    SubresourceRange none = all;
    none.aspects = Aspect::None;
    ASSERT_FALSE(texture->ClearSubresources(Context(), none, ClearValue::Zero).IsError());
    EXPECT_EQ(VkDevice()->GetLazyClearCountForTesting(), before + 1);
    // Sends the non-zero clear, the only one of the three that had something to write.
    Submit();
}

TEST_F(VulkanTextureTest, DestroyedTexturesGoThroughTheDeferredDeleter) {
    WGPUTexture texture =
        CreateTexture(Describe(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding));
    WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
    // Destroys the texture while its view is alive. Both handles must be null at once, so that
    // later use cannot reach a dead image, while the objects themselves stay valid: mTextures and
    // the test still hold references.
    Procs().textureDestroy(texture);
    EXPECT_EQ(Backend(texture)->GetHandle(), VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<TextureView*>(FromAPI(view))->GetHandle(), VK_NULL_HANDLE);
    Procs().textureViewRelease(view);
    // Gives the device a turn to work through pending deletions before TearDown looks for
    // validation messages.
    Procs().deviceTick(mDevice);
}

}  // namespace
}  // namespace velt::native::vulkan::texture_test
