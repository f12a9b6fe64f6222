// Test helpers for command-buffer execution on Direct3D 11: a device whose
// shaders are a few WGSL entry points (a full-screen triangle, one that shows
// the first vertex and instance as a colour, empty compute shaders) compiled
// through the backend's own path (Lumo's HLSL and the system's FXC), buffers
// and textures made, written and read back through the C interface, command
// buffers executed directly with the device context's calls recorded, and
// commands a validated encoder cannot record injected into the stream.
#ifndef VELT_NATIVE_D3D11_D3D11COMMANDTESTHELPERS_H_
#define VELT_NATIVE_D3D11_D3D11COMMANDTESTHELPERS_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "velt/native/CommandAllocator.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/Commands.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandBufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11PipelineTestHelpers.h"

namespace velt::native::d3d11 {

// vsFull draws a triangle covering the target from the vertex index, whatever
// the first vertex. vsBuiltins does the same and passes the index of the
// triangle's first vertex and the instance index, flat (from the triangle's
// first vertex), as red and green in 1/255 steps: for a draw from first
// vertex 5 and first instance 2 the colour (5, 2, 0, 255).
inline constexpr char kCommandTestWgsl[] = R"(
struct VsOut {
    @location(0) @interpolate(flat) color : vec4f,
    @builtin(position) position : vec4f,
}
fn fullScreen(i : u32) -> vec4f {
    let v = i % 3u;
    let p = vec2f(f32((v << 1u) & 2u), f32(v & 2u));
    return vec4f(p * 2.0 - 1.0, 0.0, 1.0);
}
@vertex fn vsFull(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    return fullScreen(i);
}
@vertex fn vsBuiltins(@builtin(vertex_index) i : u32, @builtin(instance_index) j : u32) -> VsOut {
    var o : VsOut;
    o.color = vec4f(f32(i) / 255.0, f32(j) / 255.0, 0.0, 1.0);
    o.position = fullScreen(i);
    return o;
}
@vertex fn vsAttribute(@location(0) a : vec4f) -> @builtin(position) vec4f { return a; }
@fragment fn fsWhite() -> @location(0) vec4f { return vec4f(1.0); }
@fragment fn fsColor(@location(0) @interpolate(flat) color : vec4f) -> @location(0) vec4f {
    return color;
}
@fragment fn fsSlot3() -> @location(3) vec4f { return vec4f(1.0); }
@compute @workgroup_size(1) fn csPlain() {}
@compute @workgroup_size(1) fn csCounts(@builtin(num_workgroups) n : vec3u) { _ = n; }
)";

class D3D11CommandTest : public D3D11PipelineTest {
  protected:
    // ExecuteRecorded watches the device's immediate context.
    D3D11CommandTest() { mUseStandInDevice = true; }

    void TearDown() override {
        for (WGPUCommandBuffer commands : mCommandBuffers) {
            Procs().commandBufferRelease(commands);
        }
        for (WGPUTextureView view : mViews) {
            Procs().textureViewRelease(view);
        }
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        if (mQueue != nullptr) {
            Procs().queueRelease(mQueue);
        }
        D3D11PipelineTest::TearDown();
    }

    // The device of the test, with `toggles` enabled.
    // `forcedFeatures` are offered whatever the runtime says, for recording
    // paths the runtime cannot run (pixel local storage without
    // rasterizer-ordered views).
    bool InitDevice(std::vector<const char*> toggles = {},
                    std::vector<WGPUFeatureName> forcedFeatures = {}) {
        DeviceOptions options;
        options.enabledToggles = std::move(toggles);
        options.forcedFeatures = std::move(forcedFeatures);
        // The copies under test are this backend's own, not the frontend's
        // blits.
        options.disabledToggles = {"use_blit_for_t2b", "use_blit_for_b2t"};
        mDevice = MakeDevice(options);
        if (mDevice == nullptr) {
            return false;
        }
        mModule = MakeModule(mDevice, kCommandTestWgsl);
        mQueue = Procs().deviceGetQueue(mDevice);
        return true;
    }

    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    template <typename T>
    WGPUBuffer MakeBufferWith(const std::vector<T>& data, WGPUBufferUsage usage) {
        WGPUBuffer buffer = MakeBuffer(data.size() * sizeof(T), usage | WGPUBufferUsage_CopyDst);
        Procs().queueWriteBuffer(mQueue, buffer, 0, data.data(), data.size() * sizeof(T));
        return buffer;
    }

    WGPUTexture MakeTexture(uint32_t width,
                            uint32_t height,
                            WGPUTextureFormat format,
                            WGPUTextureUsage usage,
                            uint32_t sampleCount = 1,
                            uint32_t mipLevelCount = 1) {
        WGPUTextureDescriptor descriptor = {};
        descriptor.size = {width, height, 1};
        descriptor.format = format;
        descriptor.usage = usage;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.mipLevelCount = mipLevelCount;
        descriptor.sampleCount = sampleCount;
        WGPUTexture texture = Procs().deviceCreateTexture(mDevice, &descriptor);
        mTextures.push_back(texture);
        return texture;
    }

    WGPUTextureView MakeView(WGPUTexture texture, uint32_t baseMipLevel = 0) {
        WGPUTextureViewDescriptor descriptor = {};
        descriptor.baseMipLevel = baseMipLevel;
        descriptor.mipLevelCount = 1;
        descriptor.arrayLayerCount = 1;
        descriptor.aspect = WGPUTextureAspect_All;
        WGPUTextureView view = Procs().textureCreateView(texture, &descriptor);
        mViews.push_back(view);
        return view;
    }

    struct PipelineOptions {
        const char* vertex = "vsFull";
        const char* fragment = "fsWhite";
        WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
        // The colour target's slot; the slots below it are unused.
        uint32_t slot = 0;
        uint32_t sampleCount = 1;
        const WGPUBlendState* blend = nullptr;
        const WGPUDepthStencilState* depthStencil = nullptr;
        // Vertex slot 1 (stride 16, one vec4f at location 0) used, slot 0
        // left out: for vsAttribute.
        bool vertexBufferInSlot1 = false;
    };

    WGPURenderPipeline MakeRenderPipeline(const PipelineOptions& options) {
        std::vector<WGPUColorTargetState> targets(options.slot + 1);
        for (WGPUColorTargetState& target : targets) {
            target.format = WGPUTextureFormat_Undefined;
        }
        targets[options.slot] = {nullptr, options.format, options.blend, WGPUColorWriteMask_All};
        WGPUFragmentState fragment = {};
        fragment.module = mModule;
        fragment.entryPoint = {options.fragment, WGPU_STRLEN};
        fragment.targetCount = targets.size();
        fragment.targets = targets.data();
        WGPUVertexAttribute attribute = {};
        attribute.format = WGPUVertexFormat_Float32x4;
        attribute.shaderLocation = 0;
        WGPUVertexBufferLayout buffers[2] = {};
        buffers[1].arrayStride = 16;
        buffers[1].stepMode = WGPUVertexStepMode_Vertex;
        buffers[1].attributeCount = 1;
        buffers[1].attributes = &attribute;
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.vertex.module = mModule;
        descriptor.vertex.entryPoint = {options.vertex, WGPU_STRLEN};
        if (options.vertexBufferInSlot1) {
            descriptor.vertex.bufferCount = 2;
            descriptor.vertex.buffers = buffers;
        }
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        descriptor.primitive.frontFace = WGPUFrontFace_CCW;
        descriptor.primitive.cullMode = WGPUCullMode_None;
        descriptor.depthStencil = options.depthStencil;
        descriptor.multisample = {nullptr, options.sampleCount, 0xFFFFFFFF, 0};
        descriptor.fragment = &fragment;
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPURenderPipeline pipeline = Procs().deviceCreateRenderPipeline(mDevice, &descriptor);
        ScopeError error = PopError(mDevice);
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        mRenderPipelines.push_back(pipeline);
        return pipeline;
    }

    WGPUComputePipeline MakeComputePipeline(const char* entryPoint) {
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.compute.module = mModule;
        descriptor.compute.entryPoint = {entryPoint, WGPU_STRLEN};
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPUComputePipeline pipeline = Procs().deviceCreateComputePipeline(mDevice, &descriptor);
        ScopeError error = PopError(mDevice);
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        mComputePipelines.push_back(pipeline);
        return pipeline;
    }

    WGPUCommandEncoder Encoder() { return Procs().deviceCreateCommandEncoder(mDevice, nullptr); }

    // A pass on `view` (cleared to transparent black unless `load`).
    WGPURenderPassEncoder BeginPass(WGPUCommandEncoder encoder,
                                    WGPUTextureView view,
                                    WGPUTextureView resolveTarget = nullptr,
                                    uint32_t slot = 0) {
        std::vector<WGPURenderPassColorAttachment> attachments(slot + 1);
        for (WGPURenderPassColorAttachment& attachment : attachments) {
            attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        }
        WGPURenderPassColorAttachment& attachment = attachments[slot];
        attachment.view = view;
        attachment.resolveTarget = resolveTarget;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = {0.0, 0.0, 0.0, 0.0};
        WGPURenderPassDescriptor descriptor = {};
        descriptor.colorAttachmentCount = attachments.size();
        descriptor.colorAttachments = attachments.data();
        return Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
    }

    // Finishes and releases `encoder`; the command buffer is released by the
    // fixture. Expects no validation error.
    WGPUCommandBuffer Finish(WGPUCommandEncoder encoder) {
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        ScopeError error = PopError(mDevice);
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        Procs().commandEncoderRelease(encoder);
        mCommandBuffers.push_back(commands);
        return commands;
    }

    // Submits through the queue and expects no error from it.
    void Submit(WGPUCommandBuffer commands) {
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Internal);
        Procs().queueSubmit(mQueue, 1, &commands);
        ScopeError error = PopError(mDevice);
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    }

    // Runs the backend's Execute on `commands` directly, with the device
    // context's calls appended to `calls` (may be null); returns the error
    // message, empty on success. A later Flush() sends the work.
    std::string ExecuteRecorded(WGPUCommandBuffer commands,
                                std::vector<RecordedContextCall>* calls) {
        Queue* queue = DeviceOf(mDevice)->GetD3D11Queue();
        std::string message;
        {
            ScopedSwapStateCommandRecordingContext context = queue->AcquireSwapStateContext();
            StandInContextOf(mDevice)->RecordCalls(calls);
            MaybeError result = static_cast<CommandBuffer*>(FromAPI(commands))->Execute(&context);
            StandInContextOf(mDevice)->RecordCalls(nullptr);
            if (result.IsError()) {
                message = result.AcquireError()->GetMessage();
            }
        }
        return message;
    }

    // An empty submission: what Execute issued is sent and the fence signalled.
    void Flush() { Procs().queueSubmit(mQueue, 0, nullptr); }

    // Appends a record to the encoder's stream as if an encoder call made it
    // (for commands validation would refuse).
    void Inject(WGPUCommandEncoder encoder, const std::function<void(CommandAllocator*)>& write) {
        CommandEncoder* native = FromAPI(encoder);
        native->GetEncodingContext()->TryEncode(
            native,
            [&](CommandAllocator* allocator) -> MaybeError {
                write(allocator);
                return {};
            },
            "injecting a command");
    }

    // Maps [0, size) of a MapRead buffer and returns its bytes.
    std::vector<uint8_t> ReadBack(WGPUBuffer buffer, uint64_t size) {
        WGPUBufferMapCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
        };
        callback.userdata1 = &status;
        Wait(Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback));
        if (status != WGPUMapAsyncStatus_Success) {
            ADD_FAILURE() << "map failed with status " << status;
            return {};
        }
        const auto* data =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        std::vector<uint8_t> bytes(data, data + size);
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    // Copies [0, size) of a CopySrc buffer into a new MapRead buffer and
    // reads that.
    std::vector<uint8_t> CopyAndReadBack(WGPUBuffer buffer, uint64_t size) {
        WGPUBuffer readback = MakeBuffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        WGPUCommandEncoder encoder = Encoder();
        Procs().commandEncoderCopyBufferToBuffer(encoder, buffer, 0, readback, 0, size);
        Submit(Finish(encoder));
        return ReadBack(readback, size);
    }

    // The RGBA8 texels of mip `mipLevel` (width x height), row by row, each
    // as 0xAABBGGRR.
    std::vector<uint32_t> ReadTexels(WGPUTexture texture,
                                     uint32_t width,
                                     uint32_t height,
                                     uint32_t mipLevel = 0) {
        const uint32_t bytesPerRow = (width * 4 + 255) / 256 * 256;
        const uint64_t size = uint64_t{bytesPerRow} * height;
        WGPUBuffer readback = MakeBuffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        WGPUCommandEncoder encoder = Encoder();
        WGPUTexelCopyTextureInfo source = {texture, mipLevel, {0, 0, 0}, WGPUTextureAspect_All};
        WGPUTexelCopyBufferInfo destination = {{0, bytesPerRow, height}, readback};
        WGPUExtent3D extent = {width, height, 1};
        Procs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
        Submit(Finish(encoder));
        std::vector<uint8_t> bytes = ReadBack(readback, size);
        std::vector<uint32_t> texels;
        if (bytes.size() != size) {
            return texels;
        }
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t texel = 0;
                std::memcpy(&texel, bytes.data() + y * bytesPerRow + x * 4, 4);
                texels.push_back(texel);
            }
        }
        return texels;
    }

    // The words of the built-in uniform buffer as the GPU holds them,
    // copied out through the buffer's own copy.
    std::vector<uint32_t> ReadBuiltinUniforms() {
        WGPUBuffer readback = MakeBuffer(16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        {
            Queue* queue = DeviceOf(mDevice)->GetD3D11Queue();
            ScopedSwapStateCommandRecordingContext context = queue->AcquireSwapStateContext();
            MaybeError copied = Buffer::Copy(&context, context.GetUniformBuffer(), 0, 16,
                                             static_cast<Buffer*>(FromAPI(readback)), 0);
            EXPECT_FALSE(copied.IsError());
        }
        Flush();
        std::vector<uint8_t> bytes = ReadBack(readback, 16);
        std::vector<uint32_t> words(4);
        if (bytes.size() == 16) {
            std::memcpy(words.data(), bytes.data(), 16);
        }
        return words;
    }

    WGPUDevice mDevice = nullptr;
    WGPUShaderModule mModule = nullptr;
    WGPUQueue mQueue = nullptr;
    std::vector<WGPUBuffer> mBuffers;
    std::vector<WGPUTexture> mTextures;
    std::vector<WGPUTextureView> mViews;
    std::vector<WGPUCommandBuffer> mCommandBuffers;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_D3D11COMMANDTESTHELPERS_H_
