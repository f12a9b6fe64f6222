/*
 * Checks the Vulkan swap chain at two levels. ChooseSwapChainConfig and ToSurfaceCapabilities are
 * first fed hand-built surface descriptions, and their results are compared with tables of
 * expected values and error texts. The triangle is then drawn into plain textures and into the
 * images of real windows, and the pixels read back are compared with the sample image. The window
 * tests share one path: make a window and a surface, call Configure, which records the format,
 * then call Frame, which builds the pipeline from that format and acquires, draws and presents.
 * Windows, surfaces and the pipeline belong to the fixture, whose TearDown releases them in a
 * fixed order.
 */
#include "velt/native/vulkan/SwapChainVk.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sample/TriangleImage.h"
#include "sample/TrianglePipeline.h"
#include "velt/native/Surface.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "velt/native/vulkan/RenderTestHelpersVk.h"
#include "velt/native/vulkan/VulkanInfo.h"
#if defined(_WIN32)
#include "velt/native/vulkan/testing/TestWindowWin32.h"
#else
#include "velt/native/vulkan/testing/TestWindowX11.h"
#endif

namespace velt::native::vulkan {
namespace {

// A surface that offers everything a swap chain needs: 400x400 fixed,
// FIFO and MAILBOX, BGRA8 sRGB, colour attachment and transfer usages.
VulkanSurfaceSupport FullSurfaceSupport() {
    VulkanSurfaceSupport support;
    VkSurfaceCapabilitiesKHR& caps = support.capabilities;
    caps.minImageCount = 2;
    caps.maxImageCount = 8;
    caps.currentExtent = {400, 400};
    // Minimum, maximum and current extent are equal, so 400x400 is the one size this surface
    // serves directly. A request of another size has to take the blit path.
    caps.minImageExtent = {400, 400};
    caps.maxImageExtent = {400, 400};
    caps.maxImageArrayLayers = 1;
    caps.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    caps.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    caps.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    caps.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Both entries pair their format with the sRGB colour space, so a request for either BGRA8
    // format finds its match. The tests that need a miss replace this list.
    support.formats = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                       {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    support.presentModes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    return support;
}

// A request that FullSurfaceSupport serves without a blit. A test that changes one field of it, or
// one field of the support, therefore sees the effect of that change alone.
SwapChainRequest Request400(wgpu::PresentMode mode) {
    SwapChainRequest request;
    request.presentMode = mode;
    request.width = 400;
    request.height = 400;
    request.usage = wgpu::TextureUsage::RenderAttachment;
    request.format = wgpu::TextureFormat::BGRA8UnormSrgb;
    return request;
}

using SwapChainConfigTest = VulkanDeviceTest;

// Each row replaces the offered present modes and the image count limits and leaves the rest
// servable, so the checks on extent, usage and format must hold for every row whatever mode is
// chosen.
TEST_F(SwapChainConfigTest, PresentModeAndImageCount) {
    struct Case {
        const char* name;
        wgpu::PresentMode configured;
        std::vector<VkPresentModeKHR> offered;
        uint32_t minImageCount;
        uint32_t maxImageCount;
        VkPresentModeKHR chosen;
        uint32_t imageCount;
    };
    // The count starts at 3 for MAILBOX and 2 otherwise and is then held within the limits: a
    // minimum of 4 raises 3 to 4, a maximum of 2 lowers 3 to 2. A maxImageCount of 0 is Vulkan's
    // way to say there is no upper limit, so 3 must stay 3 there and not be cut to 0.
    const Case cases[] = {
        {"ImmediatePicksMailbox",
         wgpu::PresentMode::Immediate,
         {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
         2,
         8,
         VK_PRESENT_MODE_MAILBOX_KHR,
         3},
        {"MailboxRaisedToMin",
         wgpu::PresentMode::Immediate,
         {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
         4,
         8,
         VK_PRESENT_MODE_MAILBOX_KHR,
         4},
        {"MailboxLoweredToMax",
         wgpu::PresentMode::Immediate,
         {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
         1,
         2,
         VK_PRESENT_MODE_MAILBOX_KHR,
         2},
        {"NoMaxImageCount",
         wgpu::PresentMode::Mailbox,
         {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
         1,
         0,
         VK_PRESENT_MODE_MAILBOX_KHR,
         3},
        {"FifoDespiteMailbox",
         wgpu::PresentMode::Fifo,
         {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR},
         2,
         8,
         VK_PRESENT_MODE_FIFO_KHR,
         2},
        {"FifoRelaxedFallsToFifo",
         wgpu::PresentMode::FifoRelaxed,
         {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR},
         2,
         8,
         VK_PRESENT_MODE_FIFO_KHR,
         2},
        {"ImmediateWhenOffered",
         wgpu::PresentMode::Immediate,
         {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR},
         2,
         8,
         VK_PRESENT_MODE_IMMEDIATE_KHR,
         2},
        // A list without FIFO (no conforming surface has one) must not send
        // the search past the candidates' end.
        {"NoFifoOffered",
         wgpu::PresentMode::Fifo,
         {VK_PRESENT_MODE_MAILBOX_KHR},
         2,
         8,
         VK_PRESENT_MODE_FIFO_KHR,
         2},
        {"NothingOffered", wgpu::PresentMode::Immediate, {}, 2, 8, VK_PRESENT_MODE_FIFO_KHR, 2},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same expectation lines.
        SCOPED_TRACE(c.name);
        VulkanSurfaceSupport support = FullSurfaceSupport();
        support.presentModes = c.offered;
        support.capabilities.minImageCount = c.minImageCount;
        support.capabilities.maxImageCount = c.maxImageCount;
        ResultOrError<SwapChainConfig> result =
            ChooseSwapChainConfig(VkDevice(), Request400(c.configured), support);
        ASSERT_TRUE(result.IsSuccess());
        const SwapChainConfig config = result.AcquireSuccess();
        EXPECT_EQ(config.presentMode, c.chosen);
        EXPECT_EQ(config.targetImageCount, c.imageCount);
        EXPECT_FALSE(config.needsBlit);
        EXPECT_EQ(config.extent.width, 400u);
        EXPECT_EQ(config.usage, VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT});
        EXPECT_EQ(config.wgpuUsage, wgpu::TextureUsage::RenderAttachment);
        EXPECT_EQ(config.format, VK_FORMAT_B8G8R8A8_SRGB);
        EXPECT_EQ(config.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    }
}

// Takes the three ways into the blit path in turn: a size the fixed surface does not have, a size
// outside the range of a surface that leaves the extent open, and a usage the images cannot have.
TEST_F(SwapChainConfigTest, BlitFallback) {
    // A size outside the surface's range presents an image of the current
    // extent.
    SwapChainRequest request = Request400(wgpu::PresentMode::Fifo);
    // Both sides differ from the surface's 400x400, so the two extent checks below show that the
    // image follows the surface and not the request. The request is used again for the clamped
    // case.
    request.width = 200;
    request.height = 100;
    ResultOrError<SwapChainConfig> sized =
        ChooseSwapChainConfig(VkDevice(), request, FullSurfaceSupport());
    ASSERT_TRUE(sized.IsSuccess());
    SwapChainConfig config = sized.AcquireSuccess();
    EXPECT_TRUE(config.needsBlit);
    EXPECT_EQ(config.extent.width, 400u);
    EXPECT_EQ(config.extent.height, 400u);
    EXPECT_EQ(config.usage, VkImageUsageFlags{VK_IMAGE_USAGE_TRANSFER_DST_BIT});
    EXPECT_EQ(config.wgpuUsage, wgpu::TextureUsage::CopyDst);

    // Without a current extent the configured size is clamped into the
    // range.
    VulkanSurfaceSupport free = FullSurfaceSupport();
    // Vulkan reports 0xFFFFFFFF in both fields when the surface has no size of its own and takes
    // that of the swap chain. The extent must then come from the request and the limits, and this
    // value must not be used as a size.
    free.capabilities.currentExtent = {0xFFFFFFFF, 0xFFFFFFFF};
    // The limits are set so that each side is clamped in a different direction: the width of 200
    // is raised to the minimum of 300, the height of 100 is lowered to the maximum of 80. The
    // result, 300x80, still differs from the request, so a blit remains necessary.
    free.capabilities.minImageExtent = {300, 50};
    free.capabilities.maxImageExtent = {1000, 80};
    ResultOrError<SwapChainConfig> clamped = ChooseSwapChainConfig(VkDevice(), request, free);
    ASSERT_TRUE(clamped.IsSuccess());
    config = clamped.AcquireSuccess();
    EXPECT_TRUE(config.needsBlit);
    EXPECT_EQ(config.extent.width, 300u);
    EXPECT_EQ(config.extent.height, 80u);

    // A usage the surface lacks blits too, at the configured size.
    request = Request400(wgpu::PresentMode::Fifo);
    // FullSurfaceSupport offers no storage usage. The size matches the surface here, so the usage
    // is the only cause of the blit.
    request.usage = wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::StorageBinding;
    // Asks for the second format on the surface's list, which shows that the lookup goes by the
    // requested format and does not settle for the first entry.
    request.format = wgpu::TextureFormat::BGRA8Unorm;
    ResultOrError<SwapChainConfig> storage =
        ChooseSwapChainConfig(VkDevice(), request, FullSurfaceSupport());
    ASSERT_TRUE(storage.IsSuccess());
    config = storage.AcquireSuccess();
    EXPECT_TRUE(config.needsBlit);
    EXPECT_EQ(config.extent.width, 400u);
    EXPECT_EQ(config.usage, VkImageUsageFlags{VK_IMAGE_USAGE_TRANSFER_DST_BIT});
    EXPECT_EQ(config.format, VK_FORMAT_B8G8R8A8_UNORM);
}

// Each row turns the servable pair of support and request into one that must fail, and fixes both
// the error type and the text.
TEST_F(SwapChainConfigTest, Errors) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // They work only through the two pointers they are given.
        void (*mutate)(VulkanSurfaceSupport*, SwapChainRequest*);
        InternalErrorType type;
        const char* message;
    };
    const Case cases[] = {
        {"NoTransferDstForBlit",
         [](VulkanSurfaceSupport* support, SwapChainRequest* request) {
             // Both changes are needed for this error. Without the transfer usage a 400x400
             // request would still render straight into the image, and it is the width of 200 that
             // forces the blit which then lacks its usage.
             support->capabilities.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
             request->width = 200;
         },
         InternalErrorType::Internal,
         "SwapChain cannot fallback to a blit because of a missing "
         "VK_IMAGE_USAGE_TRANSFER_DST_BIT"},
        {"NoIdentityTransform",
         [](VulkanSurfaceSupport* support, SwapChainRequest*) {
             support->capabilities.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
         },
         InternalErrorType::Validation, "Vulkan SwapChain must support the identity transform."},
        {"NoOpaqueAlpha",
         [](VulkanSurfaceSupport* support, SwapChainRequest*) {
             support->capabilities.supportedCompositeAlpha =
                 VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
         },
         InternalErrorType::Validation, "Vulkan SwapChain must support opaque alpha."},
        {"FormatOnlyInAnotherColorSpace",
         [](VulkanSurfaceSupport* support, SwapChainRequest*) {
             // The requested format and the sRGB colour space are both on the list, but never in
             // the same entry. A search that checked the two separately would wrongly succeed, so
             // format and colour space have to be matched as a pair.
             support->formats = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
                                 {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
         },
         InternalErrorType::Internal,
         "Vulkan SwapChain must support TextureFormat::BGRA8UnormSrgb with sRGB colorspace."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Support and request are built anew for each row, so that what one row's mutate changed
        // does not carry over to the next.
        VulkanSurfaceSupport support = FullSurfaceSupport();
        SwapChainRequest request = Request400(wgpu::PresentMode::Fifo);
        c.mutate(&support, &request);
        ResultOrError<SwapChainConfig> result = ChooseSwapChainConfig(VkDevice(), request, support);
        ASSERT_TRUE(result.IsError());
        std::unique_ptr<ErrorData> error = result.AcquireError();
        EXPECT_EQ(error->GetType(), c.type);
        // The whole text is compared, so a change to the wording in ChooseSwapChainConfig has to
        // be made in the table too.
        EXPECT_EQ(error->GetMessage(), c.message);
    }
}

// Needs no device, since ToSurfaceCapabilities works on the support structure alone. Each list
// mixes values that have a WebGPU counterpart with values that must be dropped, and the expected
// lists keep the order in which the surface gave them.
TEST(SurfaceCapabilitiesVkTest, FromSurfaceSupport) {
    VulkanSurfaceSupport support;
    // Three of the four usages come back as WebGPU usages. The input attachment bit must vanish
    // without a trace in the result.
    support.capabilities.supportedUsageFlags =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    // The bits 0x1 and 0x8 are Vulkan's opaque and inherit flags, which is why exactly those two
    // alpha modes are expected below.
    support.capabilities.supportedCompositeAlpha = 0x9;
    support.formats = {
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        // The same format in a second colour space is advertised once.
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_NONLINEAR_EXT},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        // Only in another colour space: a swap chain could not be made with
        // it, so it is not advertised.
        {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
        {VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
    };
    // The shared demand refresh mode sits between modes that are kept, so the check also shows
    // that dropping a mode does not end the conversion early. MAILBOX stays ahead of FIFO because
    // the surface's order is preserved.
    support.presentModes = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
                            VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR,
                            VK_PRESENT_MODE_FIFO_RELAXED_KHR};
    const PhysicalDeviceSurfaceCapabilities capabilities = ToSurfaceCapabilities(support);
    EXPECT_EQ(capabilities.usages, WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment |
                                       WGPUTextureUsage_StorageBinding);
    EXPECT_EQ(capabilities.formats,
              (std::vector<WGPUTextureFormat>{WGPUTextureFormat_BGRA8Unorm,
                                              WGPUTextureFormat_RGBA8UnormSrgb,
                                              WGPUTextureFormat_RGB10A2Unorm}));
    EXPECT_EQ(capabilities.presentModes,
              (std::vector<WGPUPresentMode>{WGPUPresentMode_Mailbox, WGPUPresentMode_Fifo,
                                            WGPUPresentMode_FifoRelaxed}));
    EXPECT_EQ(capabilities.alphaModes,
              (std::vector<WGPUCompositeAlphaMode>{WGPUCompositeAlphaMode_Opaque,
                                                   WGPUCompositeAlphaMode_Inherit}));
}

// Draws the sample's triangle (its WGSL and pipeline descriptor) with load
// op Load into a fresh texture, so that the lazy clear gives the black
// background, and compares the read-back with the sample's image.
class SampleTriangleVkTest : public VulkanRenderTest {
  protected:
    // The pipeline is tied to the colour format of its target, so each format needs its own, and
    // the caller has to release it. A creation error is reported with EXPECT because googletest's
    // ASSERT macros cannot be used in a function that returns a value.
    WGPURenderPipeline MakeTrianglePipeline(WGPUTextureFormat format) {
        WGPUShaderModule module = MakeModule(sample::kTriangleWgsl);
        const sample::TrianglePipelineDescriptor triangle(module, format);
        WGPURenderPipeline pipeline = nullptr;
        EXPECT_EQ(CatchError([&] {
                      pipeline = Procs().deviceCreateRenderPipeline(mDevice, &triangle.descriptor);
                  }),
                  "");
        return pipeline;
    }

    // One render pass on `texture` drawing the triangle, loading what the
    // texture holds.
    std::string DrawTriangle(WGPUTexture texture, WGPURenderPipeline pipeline) {
        WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
        const std::string error = Submit([&](WGPUCommandEncoder encoder) {
            WGPURenderPassColorAttachment color = {};
            color.view = view;
            // WebGPU wants the depth slice left undefined unless the attachment is a view of a 3D
            // texture, and a zeroed descriptor would say slice 0 instead.
            color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
            color.loadOp = WGPULoadOp_Load;
            color.storeOp = WGPUStoreOp_Store;
            WGPURenderPassDescriptor descriptor = {};
            descriptor.colorAttachmentCount = 1;
            descriptor.colorAttachments = &color;
            WGPURenderPassEncoder pass =
                Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
            Procs().renderPassEncoderSetPipeline(pass, pipeline);
            // No vertex buffer is bound before the draw, so the shader has to produce the three
            // vertices by itself.
            Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
            Procs().renderPassEncoderEnd(pass);
            Procs().renderPassEncoderRelease(pass);
        });
        Procs().textureViewRelease(view);
        return error;
    }

    // The texels of a 4-byte format of `texture`, row by row, without row
    // padding.
    std::vector<uint8_t> ReadTexels(WGPUTexture texture, uint32_t width, uint32_t height) {
        // WebGPU requires the row pitch of a texture-to-buffer copy to be a multiple of 256, so
        // the row size is rounded up. For a width of 400 a row holds 1600 bytes, and 1855 / 256 *
        // 256 gives a pitch of 1792.
        const uint32_t bytesPerRow = (width * 4 + 255) / 256 * 256;
        const uint64_t size = uint64_t{bytesPerRow} * height;
        WGPUBuffer buffer = MakeBuffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                      WGPUTexelCopyTextureInfo source = {};
                      source.texture = texture;
                      source.aspect = WGPUTextureAspect_All;
                      WGPUTexelCopyBufferInfo destination = {};
                      destination.buffer = buffer;
                      destination.layout.bytesPerRow = bytesPerRow;
                      destination.layout.rowsPerImage = height;
                      WGPUExtent3D extent = {width, height, 1};
                      Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination,
                                                                &extent);
                  }),
                  "");
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        WGPUBufferMapCallbackInfo info = {};
        // In this mode the callback runs only inside instanceWaitAny, so it cannot fire after this
        // function has returned and its local status is gone.
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        WGPUFutureWaitInfo wait = {Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, info),
                                   0};
        // Waits without a time limit. The status starts as an error, so the check below passes
        // only if the callback really ran and reported success.
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        std::vector<uint8_t> texels;
        const auto* mapped =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        // Without a mapped range the result stays empty, which the caller notices by its size
        // check.
        if (mapped != nullptr) {
            for (uint32_t y = 0; y < height; ++y) {
                // Copies the texels of each row and skips the padding, at width 400 the last 192
                // of 1792 bytes. The offset is computed in size_t so that it does not wrap at 32
                // bits for large textures.
                texels.insert(texels.end(), mapped + size_t{y} * bytesPerRow,
                              mapped + size_t{y} * bytesPerRow + width * 4);
            }
        }
        // The mapped pointer is invalid after this call, so the texels have to be copied out
        // before it.
        Procs().bufferUnmap(buffer);
        return texels;
    }
};

// Draws to an sRGB and a non-sRGB format with opposite channel orders and holds both to the same
// image. No window is involved, so a failure here points at drawing or reading back and not at the
// swap chain.
TEST_F(SampleTriangleVkTest, OffscreenMatchesTheSampleImage) {
    struct Case {
        WGPUTextureFormat format;
        // Byte offsets of red, green and blue in a texel.
        int r, g, b;
    };
    for (const Case& c : {Case{WGPUTextureFormat_BGRA8UnormSrgb, 2, 1, 0},
                          Case{WGPUTextureFormat_RGBA8Unorm, 0, 1, 2}}) {
        SCOPED_TRACE(c.format);
        WGPURenderPipeline pipeline = MakeTrianglePipeline(c.format);
        WGPUTexture texture = MakeTarget(c.format, 400, 400);
        ASSERT_EQ(DrawTriangle(texture, pipeline), "");
        const std::vector<uint8_t> texels = ReadTexels(texture, 400, 400);
        // Has to stop the test on a mismatch: the loop below reads up to two bytes past each index
        // i, which is in bounds only when the texels are complete.
        ASSERT_EQ(texels.size(), 400u * 400u * 4u);
        sample::RgbImage image;
        image.width = 400;
        image.height = 400;
        // Reorders each texel to red, green, blue and leaves out alpha. In BGRA8, for example, red
        // is byte 2 of the texel, so the first value pushed for the texel at i is texels[i + 2].
        for (size_t i = 0; i < texels.size(); i += 4) {
            image.rgb.push_back(texels[i + c.r]);
            image.rgb.push_back(texels[i + c.g]);
            image.rgb.push_back(texels[i + c.b]);
        }
        EXPECT_EQ(sample::CompareWithSampleTriangle(image), "");
        Procs().renderPipelineRelease(pipeline);
    }
}

// The window the swap-chain tests present in: an Xlib window of the X server
// (Xvfb under the tests), or in the Windows build a Win32 window (under Wine,
// itself a window of Xvfb). TestWindowIsOpen says whether it could be made.
#if defined(_WIN32)
using TestWindow = testing::Win32TestWindow;
bool TestWindowIsOpen(const TestWindow& window) {
    return window.hwnd() != nullptr;
}
// The type of its surfaces, as the surface names it.
constexpr char kTestWindowSurfaceType[] = "WindowsHWND";
#else
using TestWindow = testing::XlibTestWindow;
bool TestWindowIsOpen(const TestWindow& window) {
    return window.display() != nullptr;
}
// Compared as part of the full error message in SurfaceWithoutItsExtensionIsUnsupported, so it
// must match the name the surface reports letter for letter.
constexpr char kTestWindowSurfaceType[] = "XlibWindow";
#endif

// Swap chains on test windows.
class SwapChainVkTest : public SampleTriangleVkTest {
  protected:
    // The device's destruction, at the end of each test, is what destroys
    // its swap chains before the windows go.
    SwapChainVkTest() { mShareDevice = false; }

    // The order matters: first the API references held by the test, then the device in the base
    // class, and the windows last.
    void TearDown() override {
        for (WGPUSurface surface : mSurfaces) {
            Procs().surfaceRelease(surface);
        }
        // Stays null in a test that never called Frame and in a build without the SPIR-V
        // validator.
        if (mPipeline != nullptr) {
            Procs().renderPipelineRelease(mPipeline);
        }
        // The device's destruction destroys the swap chains and surfaces;
        // their windows go after them.
        SampleTriangleVkTest::TearDown();
        mWindows.clear();
#if !defined(_WIN32)
        mXcbWindows.clear();
#endif
    }

    // The fixture keeps ownership and the returned pointer is valid until TearDown. Each window
    // has its own allocation, so the pointer survives further calls that make the vector grow.
    // Opening the window may have failed, which the caller has to check with TestWindowIsOpen.
    TestWindow* MakeWindow(uint32_t width, uint32_t height) {
        mWindows.push_back(std::make_unique<TestWindow>(width, height));
        return mWindows.back().get();
    }
#if !defined(_WIN32)
    testing::XcbTestWindow* MakeXcbWindow(uint32_t width, uint32_t height) {
        mXcbWindows.push_back(std::make_unique<testing::XcbTestWindow>(width, height));
        return mXcbWindows.back().get();
    }
#endif

    // The window must outlive the surface, which holds for windows from MakeWindow. The source
    // structure is a local that is linked by pointer, so the surface has to be created before this
    // function returns.
    WGPUSurface MakeWindowSurface(const TestWindow& window) {
#if defined(_WIN32)
        WGPUSurfaceSourceWindowsHWND source = {};
        source.chain.sType = WGPUSType_SurfaceSourceWindowsHWND;
        source.hinstance = window.hinstance();
        source.hwnd = window.hwnd();
#else
        WGPUSurfaceSourceXlibWindow source = {};
        source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
        source.display = window.display();
        source.window = window.window();
#endif
        return MakeSurface(&source.chain);
    }

    WGPUSurface MakeSurface(WGPUChainedStruct* chain) {
        WGPUSurfaceDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        WGPUSurface surface = Procs().instanceCreateSurface(mInstance, &descriptor);
        // Recorded for release in TearDown, so a test must not release the surface itself.
        mSurfaces.push_back(surface);
        return surface;
    }

    // Configures `surface` with the first format, present mode and alpha
    // mode it offers.
    std::string Configure(WGPUSurface surface, uint32_t width, uint32_t height) {
        WGPUSurfaceCapabilities capabilities = {};
        Procs().surfaceGetCapabilities(surface, mAdapter, &capabilities);
        EXPECT_GT(capabilities.formatCount, 0u);
        // EXPECT_GT reports the failure but lets the function go on, so this return is what keeps
        // formats[0] from being read on an empty list.
        if (capabilities.formatCount == 0) {
            return "no formats";
        }
        WGPUSurfaceConfiguration configuration = {};
        configuration.device = mDevice;
        configuration.format = capabilities.formats[0];
        configuration.usage = WGPUTextureUsage_RenderAttachment;
        configuration.width = width;
        configuration.height = height;
        configuration.alphaMode = capabilities.alphaModes[0];
        configuration.presentMode = capabilities.presentModes[0];
        // Remembered for Frame, whose pipeline has to match the format of the swap chain's
        // textures. Read before the capability arrays are freed on the next line.
        mFormat = capabilities.formats[0];
        Procs().surfaceCapabilitiesFreeMembers(capabilities);
        return CatchError([&] { Procs().surfaceConfigure(surface, &configuration); });
    }

    // Acquires, draws the triangle and presents; the acquire status. A build
    // without the SPIR-V validator makes no pipeline: its frames are
    // presented undrawn.
    WGPUSurfaceGetCurrentTextureStatus Frame(WGPUSurface surface) {
        // Made on the first frame and kept for the following ones, so Configure must have run
        // before, and a test that configured a second format would still draw with the pipeline of
        // the first.
        if (mPipeline == nullptr && kBuildValidatesSpirv) {
            mPipeline = MakeTrianglePipeline(mFormat);
        }
        WGPUSurfaceTexture current = {};
        EXPECT_EQ(CatchError([&] { Procs().surfaceGetCurrentTexture(surface, &current); }), "");
        // With a lost surface, for instance, there is no texture to draw to or present. The status
        // goes back to the test, which decides whether that was expected.
        if (current.texture == nullptr) {
            return current.status;
        }
        if (kBuildValidatesSpirv) {
            EXPECT_EQ(DrawTriangle(current.texture, mPipeline), "");
        }
        EXPECT_EQ(CatchError([&] { Procs().surfacePresent(surface); }), "");
        // The reference obtained with the current texture belongs to the caller. It is held until
        // after the present and dropped on each frame.
        Procs().textureRelease(current.texture);
        return current.status;
    }

    // The cast is valid because the fixture's device is a Vulkan device, whose swap chains are of
    // this class.
    static SwapChain* SwapChainOf(WGPUSurface surface) {
        return static_cast<SwapChain*>(FromAPI(surface)->GetSwapChainForTesting());
    }

    // The window's contents compared with the sample's image.
    // The window-system side of a present runs apart from the device (the X server may show
    // the last image some time after the queue is idle, more so on a loaded machine), and the
    // X server keeps no copy of a window's contents (one that another window covered meanwhile
    // comes back blank): the window is read again until it holds the triangle, for up to ten
    // seconds, and the surface presents the triangle again before each new read.
    std::string CompareWindow(TestWindow* window, WGPUSurface surface,
                              double margin) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            sample::RgbImage image;
            image.rgb = window->ReadPixels(&image.width, &image.height);
            std::string mismatch = sample::CompareWithSampleTriangle(image, margin);
            // The comparison comes before the check of the time, so the window is read at least
            // once, and at the deadline the last mismatch is returned as the failure text.
            if (mismatch.empty() || std::chrono::steady_clock::now() > deadline) {
                return mismatch;
            }
            // With this pause the loop makes at most about 200 attempts in its ten seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Frame(surface);
            WaitIdle();
        }
    }

    std::vector<std::unique_ptr<TestWindow>> mWindows;
#if !defined(_WIN32)
    std::vector<std::unique_ptr<testing::XcbTestWindow>> mXcbWindows;
#endif
    // Every surface made through MakeSurface, in order of creation.
    std::vector<WGPUSurface> mSurfaces;
    WGPURenderPipeline mPipeline = nullptr;
    // Undefined until Configure has chosen a format.
    WGPUTextureFormat mFormat = WGPUTextureFormat_Undefined;
};

// The direct path: the configured size equals the window's, so the triangle is drawn into the swap
// chain's own images. Ten frames go beyond the 2 or 3 images that are normally asked for, so
// images are acquired a second time as well.
TEST_F(SwapChainVkTest, WindowPresentsTenFrames) {
    TestWindow& window = *MakeWindow(400, 400);
    ASSERT_TRUE(TestWindowIsOpen(window)) << "no window";
    WGPUSurface surface = MakeWindowSurface(window);
    ASSERT_EQ(Configure(surface, 400, 400), "");
    EXPECT_EQ(mFormat, WGPUTextureFormat_BGRA8UnormSrgb);
    EXPECT_FALSE(SwapChainOf(surface)->GetConfigForTesting().needsBlit);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Frame(surface), WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
    }
    WaitIdle();
    // Placed after the frame checks, so a build without the validator still tests acquiring and
    // presenting and skips only the comparison of pixels that it never drew.
    VELT_SKIP_WITHOUT_SPIRV_VALIDATOR();
    EXPECT_EQ(CompareWindow(&window, surface, 1.0), "");
}

#if !defined(_WIN32)
// The same ten frames through an XCB connection in place of an Xlib display. Only the statuses are
// checked here, the window's contents are not read back.
TEST_F(SwapChainVkTest, XcbPresentsTenFrames) {
    testing::XcbTestWindow& window = *MakeXcbWindow(400, 400);
    ASSERT_NE(window.connection(), nullptr) << "no X server";
    WGPUSurfaceSourceXCBWindow source = {};
    source.chain.sType = WGPUSType_SurfaceSourceXCBWindow;
    source.connection = window.connection();
    source.window = window.window();
    WGPUSurface surface = MakeSurface(&source.chain);
    ASSERT_EQ(Configure(surface, 400, 400), "");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Frame(surface), WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
    }
    WaitIdle();
}
#endif

TEST_F(SwapChainVkTest, SmallerConfigurationBlitsScaled) {
    TestWindow& window = *MakeWindow(400, 400);
    ASSERT_TRUE(TestWindowIsOpen(window)) << "no window";
    WGPUSurface surface = MakeWindowSurface(window);
    ASSERT_EQ(Configure(surface, 200, 200), "");
    // Refers to the configuration inside the live swap chain, so it is read before frames are
    // presented, which could rebuild the swap chain.
    const SwapChainConfig& config = SwapChainOf(surface)->GetConfigForTesting();
    EXPECT_TRUE(config.needsBlit);
    // The images keep the window's 400 pixels while the texture handed out has 200, so the blit at
    // present doubles each side.
    EXPECT_EQ(config.extent.width, 400u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Frame(surface), WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
    }
    WaitIdle();
    VELT_SKIP_WITHOUT_SPIRV_VALIDATOR();
    // The 200x200 triangle scaled to the window: its edges are filtered
    // over about two pixels.
    EXPECT_EQ(CompareWindow(&window, surface, 3.0), "");
}

TEST_F(SwapChainVkTest, ResizedWindowRebuildsOrIsSuboptimal) {
    TestWindow& window = *MakeWindow(400, 400);
    ASSERT_TRUE(TestWindowIsOpen(window)) << "no window";
    WGPUSurface surface = MakeWindowSurface(window);
    ASSERT_EQ(Configure(surface, 400, 400), "");
    EXPECT_EQ(Frame(surface), WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
    // Taken after a successful frame and before the resize, so that a different handle later on
    // means the swap chain was rebuilt because of the new size.
    const VkSwapchainKHR before = SwapChainOf(surface)->GetHandleForTesting();
    window.Resize(300, 300);
    // Vulkan reports the change at the next acquire or present: either the
    // swap chain was rebuilt with the old one as oldSwapchain, or the frame
    // is suboptimal.
    bool rebuiltOrSuboptimal = false;
    for (int i = 0; i < 3; ++i) {
        const WGPUSurfaceGetCurrentTextureStatus status = Frame(surface);
        // Either outcome is allowed on each frame, but a lost or outdated surface is not: the
        // resize must not cost the application a frame.
        EXPECT_TRUE(status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
                    status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
            << status;
        // One frame with either sign is enough, so the flag keeps what earlier frames found. The
        // handle is read after Frame, since the rebuild takes place while acquiring.
        rebuiltOrSuboptimal = rebuiltOrSuboptimal ||
                              status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal ||
                              SwapChainOf(surface)->GetHandleForTesting() != before;
    }
    EXPECT_TRUE(rebuiltOrSuboptimal);
    WaitIdle();
}

// Global because the replacement for vkAcquireNextImageKHR must convert to a plain function
// pointer and so cannot capture a local counter.
int gOutOfDateAcquires = 0;

// Traces the retry limit: the first acquire is out of date and causes a rebuild, the second is out
// of date again, and the result is the status Lost with no texture.
TEST_F(SwapChainVkTest, OutOfDateTwiceIsLost) {
    TestWindow& window = *MakeWindow(400, 400);
    ASSERT_TRUE(TestWindowIsOpen(window)) << "no window";
    WGPUSurface surface = MakeWindowSurface(window);
    ASSERT_EQ(Configure(surface, 400, 400), "");
    VulkanFunctions* functions = VkDevice()->GetMutableFunctionsForTesting();
    const PFN_vkAcquireNextImageKHR real = functions->AcquireNextImageKHR;
    // Reset here so that the count is right when the test runs more than once in a process.
    gOutOfDateAcquires = 0;
    // The leading colons name Vulkan's handle type, which the fixture's own VkDevice() would
    // otherwise hide.
    functions->AcquireNextImageKHR = [](::VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence,
                                        uint32_t*) {
        ++gOutOfDateAcquires;
        return VK_ERROR_OUT_OF_DATE_KHR;
    };
    const VkSwapchainKHR before = SwapChainOf(surface)->GetHandleForTesting();
    WGPUSurfaceTexture current = {};
    // The empty error text matters: a surface lost this way is reported through the status and not
    // as a device error.
    EXPECT_EQ(CatchError([&] { Procs().surfaceGetCurrentTexture(surface, &current); }), "");
    // Restored before the checks, and in time for the later Frame, which needs the real function
    // to acquire an image.
    functions->AcquireNextImageKHR = real;
    EXPECT_EQ(current.status, WGPUSurfaceGetCurrentTextureStatus_Lost);
    EXPECT_EQ(current.texture, nullptr);
    // Exactly two calls show that the acquire was tried again after the rebuild and that the retry
    // is not repeated without end.
    EXPECT_EQ(gOutOfDateAcquires, 2);
    // The first out-of-date result rebuilt the swap chain.
    EXPECT_NE(SwapChainOf(surface)->GetHandleForTesting(), before);
    // The rebuilt swap chain presents again.
    EXPECT_EQ(Frame(surface), WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
    WaitIdle();
}

TEST_F(SwapChainVkTest, SurfaceWithoutItsExtensionIsUnsupported) {
    // The size is of no importance, since the surface is never configured and nothing is
    // presented.
    TestWindow& window = *MakeWindow(64, 64);
    ASSERT_TRUE(TestWindowIsOpen(window)) << "no window";
    WGPUSurface surface = MakeWindowSurface(window);
    const auto* physicalDevice =
        static_cast<const PhysicalDevice*>(VkDevice()->GetPhysicalDevice());
    // As on an instance that did not enable the window's surface extension
    // (VK_KHR_xlib_surface, or VK_KHR_win32_surface).
    auto& functions =
        const_cast<VulkanFunctions&>(  // NOLINT(cppcoreguidelines-pro-type-const-cast)
            physicalDevice->GetVulkanInstance()->GetFunctions());
#if defined(_WIN32)
    // A reference into the instance's function table, so assigning to it changes what the backend
    // itself calls.
    auto& create = functions.CreateWin32SurfaceKHR;
#else
    auto& create = functions.CreateXlibSurfaceKHR;
#endif
    const auto real = create;
    // A null entry point stands for an extension that was not enabled. Asking for the surface's
    // capabilities then has to end in a validation error and not in a call through the null
    // pointer.
    create = nullptr;
    ResultOrError<PhysicalDeviceSurfaceCapabilities> result =
        physicalDevice->GetSurfaceCapabilities(Instance(), FromAPI(surface));
    // Put back before the first ASSERT, because a failing one leaves the test at once and the
    // table would keep its null entry.
    create = real;
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_EQ(error->GetMessage(),
              std::string("Unsupported surface type (") + kTestWindowSurfaceType + ") for Vulkan.");
}

#if defined(_WIN32)
// The two Win32 presentation queries of a window's surface agree: the
// device's queue family presents to the window's display
// (vkGetPhysicalDeviceWin32PresentationSupportKHR) and to the surface made
// from its HWND (vkGetPhysicalDeviceSurfaceSupportKHR), which a device that
// presents at all must answer yes for the family it presents from.
TEST_F(SwapChainVkTest, Win32PresentationSupportOfTheQueueFamily) {
    TestWindow& window = *MakeWindow(64, 64);
    ASSERT_TRUE(TestWindowIsOpen(window)) << "no window";
    WGPUSurface surface = MakeWindowSurface(window);
    const auto* physicalDevice =
        static_cast<const PhysicalDevice*>(VkDevice()->GetPhysicalDevice());
    const VulkanInstance* vulkanInstance = physicalDevice->GetVulkanInstance();
    const VulkanFunctions& functions = vulkanInstance->GetFunctions();
    // The extension and its entry point are checked with ASSERT, since the call further down goes
    // straight through that pointer.
    ASSERT_TRUE(vulkanInstance->GetGlobalInfo().HasExtension(InstanceExtension::Win32Surface));
    ASSERT_NE(functions.GetPhysicalDeviceWin32PresentationSupportKHR, nullptr);
    const uint32_t family = VkDevice()->GetUniversalQueueFamily();
    EXPECT_EQ(functions.GetPhysicalDeviceWin32PresentationSupportKHR(
                  physicalDevice->GetVkPhysicalDevice(), family),
              VK_TRUE);

    VkSurfaceKHR vkSurface = VK_NULL_HANDLE;
    MaybeError created =
        CreateVulkanSurface(Instance(), *physicalDevice, FromAPI(surface), &vkSurface);
    ASSERT_FALSE(created.IsError()) << created.AcquireError()->GetMessage();
    // Starts as false, so a query that writes nothing cannot pass the check below.
    VkBool32 supported = VK_FALSE;
    EXPECT_EQ(functions.GetPhysicalDeviceSurfaceSupportKHR(physicalDevice->GetVkPhysicalDevice(),
                                                           family, vkSurface, &supported),
              VK_SUCCESS);
    EXPECT_EQ(supported, VK_TRUE);
    // This VkSurfaceKHR was created directly and no swap chain took it over, so the test destroys
    // it itself, while its window and the instance still exist.
    functions.DestroySurfaceKHR(vulkanInstance->GetVkInstance(), vkSurface, nullptr);
}
#endif

}  // namespace
}  // namespace velt::native::vulkan
