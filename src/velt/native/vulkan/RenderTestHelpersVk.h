// Test helpers for drawing on lavapipe: a device fixture that makes shader
// modules, render pipelines, targets, views and buffers, records render
// passes, submits encoders, reads textures back, and fails the test on any
// validation message.
#ifndef VELT_NATIVE_VULKAN_RENDERTESTHELPERSVK_H_
#define VELT_NATIVE_VULKAN_RENDERTESTHELPERSVK_H_

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {

// The state of a render pipeline drawing into one colour target (RGBA8Unorm
// unless changed), triangles, one sample; tests change the fields that
// differ. Self-referencing: not copied.
struct DrawPipelineState {
    DrawPipelineState(WGPUShaderModule module, const char* vertexEntry, const char* fragmentEntry) {
        target.format = WGPUTextureFormat_RGBA8Unorm;
        target.writeMask = WGPUColorWriteMask_All;
        fragment.module = module;
        fragment.entryPoint = {fragmentEntry, WGPU_STRLEN};
        fragment.targetCount = 1;
        fragment.targets = &target;
        descriptor.vertex.module = module;
        descriptor.vertex.entryPoint = {vertexEntry, WGPU_STRLEN};
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFF;
        descriptor.fragment = &fragment;
    }
    DrawPipelineState(const DrawPipelineState&) = delete;
    DrawPipelineState& operator=(const DrawPipelineState&) = delete;

    void SetDepthStencil(WGPUTextureFormat format,
                         WGPUCompareFunction depthCompare,
                         bool depthWrite) {
        depthStencil.format = format;
        depthStencil.depthCompare = depthCompare;
        depthStencil.depthWriteEnabled =
            depthWrite ? WGPUOptionalBool_True : WGPUOptionalBool_False;
        depthStencil.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                                     WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
        depthStencil.stencilBack = depthStencil.stencilFront;
        depthStencil.stencilReadMask = 0xFF;
        depthStencil.stencilWriteMask = 0xFF;
        descriptor.depthStencil = &depthStencil;
    }

    WGPUColorTargetState target = {};
    WGPUFragmentState fragment = {};
    WGPUDepthStencilState depthStencil = {};
    WGPURenderPipelineDescriptor descriptor = {};
};

class VulkanRenderTest : public VulkanDeviceTest {
  protected:
    VulkanRenderTest() { mShareDevice = true; }

    void SetUp() override {
        // lavapipe keeps state of its draw path in globals it never frees;
        // unloaded with the last instance, that memory would read as
        // leaked. Kept loaded, it stays reachable.
#if !defined(_WIN32)
        static void* driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        (void)driver;
#endif
        VulkanDeviceTest::SetUp();
    }

    void TearDown() override {
        for (WGPURenderPipeline pipeline : mPipelines) {
            Procs().renderPipelineRelease(pipeline);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        if (mDevice != nullptr) {
            WaitIdle();
            ExpectNoValidationMessages();
        }
        VulkanDeviceTest::TearDown();
    }

    WGPUQueue Queue() const { return ToAPI(VkDevice()->GetQueue()); }

    void WaitIdle() {
        bool done = false;
        WGPUQueueWorkDoneCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
            *static_cast<bool*>(userdata1) = true;
        };
        info.userdata1 = &done;
        WGPUFutureWaitInfo wait = {Procs().queueOnSubmittedWorkDone(Queue(), info), 0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_TRUE(done);
    }

    WGPUShaderModule MakeModule(const char* wgsl) {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {wgsl, WGPU_STRLEN};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        WGPUShaderModule module = nullptr;
        EXPECT_EQ(
            CatchError([&] { module = Procs().deviceCreateShaderModule(mDevice, &descriptor); }),
            "");
        mModules.push_back(module);
        return module;
    }

    // A pipeline of `descriptor`, released by TearDown; null with a failure
    // when creation fails.
    WGPURenderPipeline MakePipelineFrom(const WGPURenderPipelineDescriptor& descriptor) {
        WGPURenderPipeline pipeline = nullptr;
        EXPECT_EQ(CatchError(
                      [&] { pipeline = Procs().deviceCreateRenderPipeline(mDevice, &descriptor); }),
                  "");
        mPipelines.push_back(pipeline);
        return pipeline;
    }

    WGPUBuffer MakeBuffer(uint64_t size,
                          WGPUBufferUsage usage,
                          const void* contents = nullptr,
                          size_t contentSize = 0) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        descriptor.mappedAtCreation = contents != nullptr;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        if (contents != nullptr) {
            void* mapped = Procs().bufferGetMappedRange(buffer, 0, size);
            std::memcpy(mapped, contents, std::min<size_t>(size, contentSize));
            Procs().bufferUnmap(buffer);
        }
        return buffer;
    }

    WGPUTexture MakeTarget(WGPUTextureFormat format, uint32_t width = 4, uint32_t height = 4) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {width, height, 1};
        descriptor.format = format;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return texture;
    }

    // A view of `texture` (its default view when `descriptor` is null),
    // released by TearDown.
    WGPUTextureView MakeView(WGPUTexture texture,
                             const WGPUTextureViewDescriptor* descriptor = nullptr) {
        mViews.push_back(Procs().textureCreateView(texture, descriptor));
        return mViews.back();
    }

    // A colour attachment of `view` (2D: no depth slice) resolving into
    // `resolveTarget` when that is not null.
    static WGPURenderPassColorAttachment ColorAttachment(WGPUTextureView view,
                                                         WGPUTextureView resolveTarget,
                                                         WGPULoadOp loadOp,
                                                         WGPUStoreOp storeOp,
                                                         WGPUColor clearValue) {
        WGPURenderPassColorAttachment attachment = {};
        attachment.view = view;
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.resolveTarget = resolveTarget;
        attachment.loadOp = loadOp;
        attachment.storeOp = storeOp;
        attachment.clearValue = clearValue;
        return attachment;
    }

    // Records one render pass of `descriptor` on `encoder`, in which `draw`
    // records.
    template <typename F>
    void EncodePass(WGPUCommandEncoder encoder,
                    const WGPURenderPassDescriptor& descriptor,
                    F&& draw) {
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        draw(pass);
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
    }

    // Records one render pass of `attachments` (and `depthStencil` when not
    // null) on `encoder`, in which `draw` records.
    template <typename F>
    void EncodePass(WGPUCommandEncoder encoder,
                    const std::vector<WGPURenderPassColorAttachment>& attachments,
                    const WGPURenderPassDepthStencilAttachment* depthStencil,
                    F&& draw) {
        WGPURenderPassDescriptor descriptor = {};
        descriptor.colorAttachmentCount = attachments.size();
        descriptor.colorAttachments = attachments.data();
        descriptor.depthStencilAttachment = depthStencil;
        EncodePass(encoder, descriptor, draw);
    }

    // One submitted render pass of `attachments` (and `depthStencil` when not
    // null) in which `draw` records; the first error message.
    template <typename F>
    std::string Pass(const std::vector<WGPURenderPassColorAttachment>& attachments,
                     const WGPURenderPassDepthStencilAttachment* depthStencil,
                     F&& draw) {
        return Submit([&](WGPUCommandEncoder encoder) {
            EncodePass(encoder, attachments, depthStencil, draw);
        });
    }

    // One submitted render pass of `attachments` with nothing drawn.
    std::string Pass(const std::vector<WGPURenderPassColorAttachment>& attachments) {
        return Pass(attachments, nullptr, [](WGPURenderPassEncoder) {});
    }

    // Encodes with `encode` and submits; the first error message.
    template <typename F>
    std::string Submit(F&& encode) {
        return CatchError([&] {
            WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
            encode(encoder);
            WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
            Procs().commandEncoderRelease(encoder);
            Procs().queueSubmit(Queue(), 1, &commands);
            Procs().commandBufferRelease(commands);
        });
    }

    // One render pass on `view`, cleared to `clear`, in which `draw` records.
    template <typename F>
    std::string RenderPass(WGPUTextureView view, WGPUColor clear, F&& draw) {
        return Pass({ColorAttachment(view, nullptr, WGPULoadOp_Clear, WGPUStoreOp_Store, clear)},
                    nullptr, draw);
    }

    // The texels of mip 0 of `texture` (of `aspect`, `depth` slices or
    // layers), `texelSize` bytes each, row by row, slice by slice.
    std::vector<uint8_t> ReadTexture(WGPUTexture texture,
                                     uint32_t width,
                                     uint32_t height,
                                     uint32_t texelSize,
                                     uint32_t depth = 1,
                                     WGPUTextureAspect aspect = WGPUTextureAspect_All) {
        return ReadTexels(texture, 0, 0, width, height, texelSize, depth, aspect);
    }

    // The `width` x `height` texels of one subresource (`mipLevel`, array
    // layer `layer`), `texelSize` bytes each, row by row.
    std::vector<uint8_t> ReadSubresource(WGPUTexture texture,
                                         uint32_t mipLevel,
                                         uint32_t layer,
                                         uint32_t width,
                                         uint32_t height,
                                         uint32_t texelSize = 4) {
        return ReadTexels(texture, mipLevel, layer, width, height, texelSize, 1,
                          WGPUTextureAspect_All);
    }

    // `depth` slices or layers from `firstLayer` of `mipLevel`, copied out
    // through a mappable buffer; empty when the read fails.
    std::vector<uint8_t> ReadTexels(WGPUTexture texture,
                                    uint32_t mipLevel,
                                    uint32_t firstLayer,
                                    uint32_t width,
                                    uint32_t height,
                                    uint32_t texelSize,
                                    uint32_t depth,
                                    WGPUTextureAspect aspect) {
        const uint32_t bytesPerRow = 256;
        const size_t size = size_t{bytesPerRow} * height * depth;
        WGPUBuffer buffer = MakeBuffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                      WGPUTexelCopyTextureInfo source = {};
                      source.texture = texture;
                      source.mipLevel = mipLevel;
                      source.origin = {0, 0, firstLayer};
                      source.aspect = aspect;
                      WGPUTexelCopyBufferInfo destination = {};
                      destination.buffer = buffer;
                      destination.layout.bytesPerRow = bytesPerRow;
                      destination.layout.rowsPerImage = height;
                      WGPUExtent3D extent = {width, height, depth};
                      Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination,
                                                                &extent);
                  }),
                  "");
        const std::vector<uint8_t> rows = MapAndRead(buffer, size);
        std::vector<uint8_t> texels;
        if (rows.size() == size) {
            for (uint32_t y = 0; y < height * depth; ++y) {
                texels.insert(texels.end(), rows.begin() + y * bytesPerRow,
                              rows.begin() + y * bytesPerRow + width * texelSize);
            }
        }
        return texels;
    }

    // The first `size` bytes of `source`, copied out through a mappable
    // buffer (`source` needs CopySrc).
    std::vector<uint8_t> ReadBuffer(WGPUBuffer source, uint64_t size) {
        WGPUBuffer buffer = MakeBuffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        EXPECT_EQ(Submit([&](WGPUCommandEncoder encoder) {
                      Procs().commandEncoderCopyBufferToBuffer(encoder, source, 0, buffer, 0, size);
                  }),
                  "");
        return MapAndRead(buffer, static_cast<size_t>(size));
    }

    // Maps `buffer` (MapRead) and copies out its first `size` bytes; empty
    // when the mapping fails.
    std::vector<uint8_t> MapAndRead(WGPUBuffer buffer, size_t size) {
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        WGPUBufferMapCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        WGPUFutureWaitInfo wait = {Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, info),
                                   0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        EXPECT_EQ(status, WGPUMapAsyncStatus_Success);
        std::vector<uint8_t> bytes;
        const auto* mapped =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        if (mapped != nullptr) {
            bytes.assign(mapped, mapped + size);
        }
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    std::vector<WGPURenderPipeline> mPipelines;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUShaderModule> mModules;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_RENDERTESTHELPERSVK_H_
