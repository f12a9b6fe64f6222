// The runner of the GPU case table: objects made through the C interface and
// released with the runner, submissions, readbacks and the error scopes.
#include "velt/native/testing/GpuCaseRunner.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/ProcTable.h"

namespace velt::native::gpu_cases {
namespace {

// The WebGPU calls in the runner go through this table, so the table has to be available before a
// runner is constructed.
const VeltProcTable& RunnerProcs() {
    return *GetProcs();
}

// Copies a view into a string of its own, as an error message's text need not outlive the callback
// that receives it. Null data gives an empty string whatever the length says.
std::string RunnerText(WGPUStringView view) {
    if (view.data == nullptr) {
        return {};
    }
    return view.length == WGPU_STRLEN ? std::string(view.data)
                                      : std::string(view.data, view.length);
}

// WebGPU wants the bytes per row of a texture-to-buffer copy to be a multiple of 256. With one
// such unit per row, a copied row can hold at most 256 bytes, which is 64 texels of 4 bytes.
constexpr uint32_t kRowPitch = 256;

}  // namespace

// Instance and device are borrowed: the runner takes no reference, so both must outlive it. The
// queue is a reference of its own, given back in the destructor. A scope catches one kind of
// error, hence three pushes, and Finish must pop exactly as many.
GpuCaseRunner::GpuCaseRunner(WGPUInstance instance, WGPUDevice device)
    : mInstance(instance), mDevice(device), mQueue(RunnerProcs().deviceGetQueue(device)) {
    RunnerProcs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    RunnerProcs().devicePushErrorScope(mDevice, WGPUErrorFilter_OutOfMemory);
    RunnerProcs().devicePushErrorScope(mDevice, WGPUErrorFilter_Internal);
}

// Pops the scopes first if the test did not, for example because it returned early; otherwise the
// device would keep three scopes that catch the errors of whatever uses it next. Errors found here
// are collected but reported to nobody, so a test has to call Finish itself to see them.
GpuCaseRunner::~GpuCaseRunner() {
    if (!mFinished) {
        Finish();
    }
    // Newest first, so that what was made from another object goes before it, such as a view
    // before its texture. Handles the runner gave out must not be used after this.
    for (auto it = mReleases.rbegin(); it != mReleases.rend(); ++it) {
        (*it)();
    }
    RunnerProcs().queueRelease(mQueue);
}

// Blocks without a time limit until the future completes. The runner's callbacks use the
// WaitAnyOnly mode, so they run inside this call, and that is why callers can pass addresses of
// locals or members as userdata. A failed wait is recorded as a test failure and the caller
// carries on.
void GpuCaseRunner::Wait(WGPUFuture future) {
    WGPUFutureWaitInfo info = {future, 0};
    EXPECT_EQ(RunnerProcs().instanceWaitAny(mInstance, 1, &info, UINT64_MAX),
              WGPUWaitStatus_Success);
}

// Can be called repeatedly: the first call pops the scopes, later ones and the destructor find
// mFinished set and use the stored messages. Errors raised after the first call are not recorded.
std::vector<std::string> GpuCaseRunner::Finish() {
    if (!mFinished) {
        mFinished = true;
        // Scopes pop in the reverse order of the pushes, so an internal error comes first in the
        // list, then out of memory, then validation. Each pop adds at most one message, so the
        // list holds at most three.
        for (int i = 0; i < 3; ++i) {
            WGPUPopErrorScopeCallbackInfo info = {};
            info.mode = WGPUCallbackMode_WaitAnyOnly;
            info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                               void* userdata1, void*) {
                if (type != WGPUErrorType_NoError) {
                    static_cast<std::vector<std::string>*>(userdata1)->push_back(
                        RunnerText(message));
                }
            };
            info.userdata1 = &mErrors;
            Wait(RunnerProcs().devicePopErrorScope(mDevice, info));
        }
    }
    return mErrors;
}

WGPUBuffer GpuCaseRunner::Buffer(uint64_t size, WGPUBufferUsage usage, const void* data) {
    // Rounds up to a multiple of 4, which WebGPU demands of buffer writes and copies: 5 becomes (5
    // + 3) & ~3 = 8, while 0 and 8 stay as they are.
    const uint64_t padded = (size + 3) & ~uint64_t(3);
    WGPUBufferDescriptor descriptor = {};
    descriptor.size = padded;
    // The write below needs CopyDst, so it is added here and callers with data need not ask for
    // it.
    descriptor.usage = usage | (data != nullptr ? WGPUBufferUsage_CopyDst : WGPUBufferUsage_None);
    WGPUBuffer buffer = RunnerProcs().deviceCreateBuffer(mDevice, &descriptor);
    mReleases.push_back([buffer] { RunnerProcs().bufferRelease(buffer); });
    if (data != nullptr) {
        // The caller's data has `size` bytes, not `padded`, so writing straight from it could read
        // past its end. For 5 bytes the last three written are zeros.
        std::vector<uint8_t> bytes(padded, 0);
        std::memcpy(bytes.data(), data, size);
        RunnerProcs().queueWriteBuffer(mQueue, buffer, 0, bytes.data(), bytes.size());
    }
    return buffer;
}

WGPUTexture GpuCaseRunner::Texture(WGPUTextureFormat format,
                                   uint32_t width,
                                   uint32_t height,
                                   WGPUTextureUsage usage,
                                   uint32_t samples) {
    WGPUTextureDescriptor descriptor = {};
    descriptor.format = format;
    descriptor.usage = usage;
    descriptor.size = {width, height, 1};
    descriptor.mipLevelCount = 1;
    // WebGPU accepts 1 or 4, and more than 1 requires RenderAttachment among the usages.
    descriptor.sampleCount = samples;
    descriptor.dimension = WGPUTextureDimension_2D;
    WGPUTexture texture = RunnerProcs().deviceCreateTexture(mDevice, &descriptor);
    mReleases.push_back([texture] { RunnerProcs().textureRelease(texture); });
    return texture;
}

// For all aspects a null descriptor leaves every choice to the defaults. Otherwise the descriptor
// narrows the aspect alone; its format stays undefined and is derived from the texture.
WGPUTextureView GpuCaseRunner::View(WGPUTexture texture, WGPUTextureAspect aspect) {
    WGPUTextureViewDescriptor descriptor = {};
    descriptor.aspect = aspect;
    // Zero would ask for a view of no levels and no layers; the undefined values mean all that
    // remain from the base.
    descriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    descriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    WGPUTextureView view = RunnerProcs().textureCreateView(
        texture, aspect == WGPUTextureAspect_All ? nullptr : &descriptor);
    mReleases.push_back([view] { RunnerProcs().textureViewRelease(view); });
    return view;
}

WGPUSampler GpuCaseRunner::NearestSampler() {
    WGPUSamplerDescriptor descriptor = {};
    descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    descriptor.magFilter = WGPUFilterMode_Nearest;
    descriptor.minFilter = WGPUFilterMode_Nearest;
    descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    // These two are WebGPU's defaults, but a zeroed descriptor does not have them: a maximum of 0
    // would clamp sampling to the first level, and an anisotropy of 0 is invalid.
    descriptor.lodMaxClamp = 32.0f;
    descriptor.maxAnisotropy = 1;
    WGPUSampler sampler = RunnerProcs().deviceCreateSampler(mDevice, &descriptor);
    mReleases.push_back([sampler] { RunnerProcs().samplerRelease(sampler); });
    return sampler;
}

// A shader that does not compile is not reported here: WebGPU still gives a handle, and the
// message lands in the validation scope and comes out of Finish. The chained source lives on the
// stack, which is enough because it is read during the create call.
WGPUShaderModule GpuCaseRunner::Module(const std::string& wgsl) {
    WGPUShaderSourceWGSL source = {};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = {wgsl.c_str(), wgsl.size()};
    WGPUShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = &source.chain;
    WGPUShaderModule module = RunnerProcs().deviceCreateShaderModule(mDevice, &descriptor);
    mReleases.push_back([module] { RunnerProcs().shaderModuleRelease(module); });
    return module;
}

WGPUShaderModule GpuCaseRunner::SpirvModule(const std::vector<uint32_t>& words) {
    WGPUShaderSourceSPIRV source = {};
    source.chain.sType = WGPUSType_ShaderSourceSPIRV;
    // Counts 32-bit words, not bytes.
    source.codeSize = static_cast<uint32_t>(words.size());
    source.code = words.data();
    WGPUShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = &source.chain;
    WGPUShaderModule module = RunnerProcs().deviceCreateShaderModule(mDevice, &descriptor);
    mReleases.push_back([module] { RunnerProcs().shaderModuleRelease(module); });
    return module;
}

WGPUQuerySet GpuCaseRunner::QuerySet(WGPUQueryType type, uint32_t count) {
    WGPUQuerySetDescriptor descriptor = {};
    descriptor.type = type;
    descriptor.count = count;
    WGPUQuerySet set = RunnerProcs().deviceCreateQuerySet(mDevice, &descriptor);
    mReleases.push_back([set] { RunnerProcs().querySetRelease(set); });
    return set;
}

// Builds a pipeline with one colour target, taking both stages from the same module. The blend
// state, the depth-stencil state and what the vertex layouts point to are borrowed from the
// options and must live until this returns.
WGPURenderPipeline GpuCaseRunner::RenderPipeline(WGPUShaderModule module,
                                                 const RenderOptions& options) {
    WGPUColorTargetState target = {};
    target.format = options.format;
    // A zeroed mask would let no channel be written.
    target.writeMask = WGPUColorWriteMask_All;
    target.blend = options.blend;
    WGPUFragmentState fragment = {};
    fragment.module = module;
    fragment.entryPoint = {"fs", WGPU_STRLEN};
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor = {};
    // When null, the layout is derived from the shader, and bind groups for this pipeline must
    // then be made with the layouts GroupLayoutOf returns for it.
    descriptor.layout = options.layout;
    descriptor.vertex.module = module;
    descriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
    descriptor.vertex.bufferCount = options.buffers.size();
    descriptor.vertex.buffers = options.buffers.data();
    descriptor.primitive.topology = options.topology;
    // With no culling, the winding of a case's triangles does not matter.
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.depthStencil = options.depthStencil;
    descriptor.multisample.count = options.samples;
    // Keeps every sample; a zeroed mask would discard them all.
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    WGPURenderPipeline pipeline = RunnerProcs().deviceCreateRenderPipeline(mDevice, &descriptor);
    mReleases.push_back([pipeline] { RunnerProcs().renderPipelineRelease(pipeline); });
    return pipeline;
}

// The layout is left null and so derived from the shader: take the bind group layouts from
// GroupLayoutOf, not from BindGroupLayout.
WGPUComputePipeline GpuCaseRunner::ComputePipeline(WGPUShaderModule module) {
    WGPUComputePipelineDescriptor descriptor = {};
    descriptor.compute.module = module;
    descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
    WGPUComputePipeline pipeline = RunnerProcs().deviceCreateComputePipeline(mDevice, &descriptor);
    mReleases.push_back([pipeline] { RunnerProcs().computePipelineRelease(pipeline); });
    return pipeline;
}

WGPUBindGroupLayout GpuCaseRunner::BindGroupLayout(
    const std::vector<WGPUBindGroupLayoutEntry>& entries) {
    WGPUBindGroupLayoutDescriptor descriptor = {};
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    WGPUBindGroupLayout layout = RunnerProcs().deviceCreateBindGroupLayout(mDevice, &descriptor);
    mReleases.push_back([layout] { RunnerProcs().bindGroupLayoutRelease(layout); });
    return layout;
}

// The position in `groups` is the group index the shader uses.
WGPUPipelineLayout GpuCaseRunner::PipelineLayout(const std::vector<WGPUBindGroupLayout>& groups) {
    WGPUPipelineLayoutDescriptor descriptor = {};
    descriptor.bindGroupLayoutCount = groups.size();
    descriptor.bindGroupLayouts = groups.data();
    WGPUPipelineLayout layout = RunnerProcs().deviceCreatePipelineLayout(mDevice, &descriptor);
    mReleases.push_back([layout] { RunnerProcs().pipelineLayoutRelease(layout); });
    return layout;
}

WGPUBindGroup GpuCaseRunner::BindGroup(WGPUBindGroupLayout layout,
                                       const std::vector<WGPUBindGroupEntry>& entries) {
    WGPUBindGroupDescriptor descriptor = {};
    descriptor.layout = layout;
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    WGPUBindGroup group = RunnerProcs().deviceCreateBindGroup(mDevice, &descriptor);
    mReleases.push_back([group] { RunnerProcs().bindGroupRelease(group); });
    return group;
}

// The getter hands out a reference of its own, so it is released like a created object, and asking
// twice for one group records two releases.
WGPUBindGroupLayout GpuCaseRunner::GroupLayoutOf(WGPURenderPipeline pipeline, uint32_t group) {
    WGPUBindGroupLayout layout = RunnerProcs().renderPipelineGetBindGroupLayout(pipeline, group);
    mReleases.push_back([layout] { RunnerProcs().bindGroupLayoutRelease(layout); });
    return layout;
}

WGPUBindGroupLayout GpuCaseRunner::GroupLayoutOf(WGPUComputePipeline pipeline, uint32_t group) {
    WGPUBindGroupLayout layout = RunnerProcs().computePipelineGetBindGroupLayout(pipeline, group);
    mReleases.push_back([layout] { RunnerProcs().bindGroupLayoutRelease(layout); });
    return layout;
}

// Unlike the other objects, an encoder is not recorded for release. Submit releases it, so pass
// each one there exactly once, and do not use it afterwards.
WGPUCommandEncoder GpuCaseRunner::Encoder() {
    return RunnerProcs().deviceCreateCommandEncoder(mDevice, nullptr);
}

void GpuCaseRunner::Submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = RunnerProcs().commandEncoderFinish(encoder, nullptr);
    RunnerProcs().queueSubmit(mQueue, 1, &commands);
    // The handles can go right after the submission, as the queue keeps what the pending work
    // needs.
    RunnerProcs().commandBufferRelease(commands);
    RunnerProcs().commandEncoderRelease(encoder);
}

// Copies, submits, maps and waits, so it returns after the work submitted earlier to this queue
// that the copy depends on. The copy is rounded up to 4 bytes, so `buffer` must have that many:
// for 5 bytes, 8 are copied and 5 returned. Buffers made by Buffer are already padded this way.
std::vector<uint8_t> GpuCaseRunner::ReadBuffer(WGPUBuffer buffer, uint64_t size) {
    const uint64_t padded = (size + 3) & ~uint64_t(3);
    // WebGPU lets MapRead be combined with CopyDst only, so a storage or vertex buffer cannot be
    // mapped itself and needs this second one.
    WGPUBuffer readback = Buffer(padded, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUCommandEncoder encoder = Encoder();
    RunnerProcs().commandEncoderCopyBufferToBuffer(encoder, buffer, 0, readback, 0, padded);
    Submit(encoder);

    WGPUBufferMapCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    // Starts as an error, so a wait that ends without the callback is not taken for a successful
    // mapping.
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
        *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
    };
    callback.userdata1 = &status;
    Wait(RunnerProcs().bufferMapAsync(readback, WGPUMapMode_Read, 0, padded, callback));
    if (status != WGPUMapAsyncStatus_Success) {
        ADD_FAILURE() << "mapping the readback buffer failed with status " << status;
        // The test is marked as failed but goes on, so callers have to expect an empty result;
        // ReadRows checks for it.
        return {};
    }
    const auto* bytes =
        static_cast<const uint8_t*>(RunnerProcs().bufferGetConstMappedRange(readback, 0, padded));
    std::vector<uint8_t> result;
    if (bytes != nullptr) {
        // The bytes have to be copied out before the unmap, which ends the life of the mapped
        // pointer. The padding is left behind.
        result.assign(bytes, bytes + size);
    }
    RunnerProcs().bufferUnmap(readback);
    return result;
}

std::vector<uint8_t> GpuCaseRunner::DispatchOnceOverZeroes(WGPUShaderModule module,
                                                          uint64_t size) {
    const std::vector<uint8_t> zeros(size, 0);
    // CopySrc is for ReadBuffer at the end; Buffer adds the CopyDst that writing the zeros needs.
    WGPUBuffer buffer = BufferOf(zeros, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
    WGPUComputePipeline pipeline = ComputePipeline(module);
    WGPUBindGroupEntry entry = {};
    entry.binding = 0;
    entry.buffer = buffer;
    // Binds everything from offset 0 to the end; the zeroed field would mean a binding of no
    // bytes.
    entry.size = WGPU_WHOLE_SIZE;
    // The layout comes from what the shader uses, so `module` must use binding 0 of group 0 and no
    // other binding there, or making the group is a validation error.
    WGPUBindGroup group = BindGroup(GroupLayoutOf(pipeline, 0), {entry});
    WGPUCommandEncoder encoder = Encoder();
    WGPUComputePassEncoder pass = RunnerProcs().commandEncoderBeginComputePass(encoder, nullptr);
    RunnerProcs().computePassEncoderSetPipeline(pass, pipeline);
    RunnerProcs().computePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    RunnerProcs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    // The pass must end before the encoder is finished in Submit.
    RunnerProcs().computePassEncoderEnd(pass);
    RunnerProcs().computePassEncoderRelease(pass);
    Submit(encoder);
    return ReadBuffer(buffer, size);
}

// Only records the copy: the buffer holds the texels once `encoder` has been submitted, and no
// pass may be open on it. One row of texels must fit in 256 bytes.
WGPUBuffer GpuCaseRunner::CopyOut(WGPUCommandEncoder encoder,
                                  WGPUTexture texture,
                                  uint32_t width,
                                  uint32_t height,
                                  WGPUTextureAspect aspect) {
    // Whole rows are allocated, the last one included, so ReadRows can step through them evenly: a
    // height of 2 takes 512 bytes. CopySrc is what lets ReadBuffer copy from it.
    WGPUBuffer rows =
        Buffer(uint64_t(kRowPitch) * height, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUTexelCopyTextureInfo source = {};
    source.texture = texture;
    source.aspect = aspect;
    WGPUTexelCopyBufferInfo destination = {};
    destination.buffer = rows;
    destination.layout.bytesPerRow = kRowPitch;
    destination.layout.rowsPerImage = height;
    WGPUExtent3D extent = {width, height, 1};
    RunnerProcs().commandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
    return rows;
}

// Strips the row padding. For 3 x 2 texels of 4 bytes it takes bytes 0 to 11 and 256 to 267 and
// returns 24. The height must be the one given to CopyOut, and `bytesPerTexel` that of the copied
// aspect.
std::vector<uint8_t> GpuCaseRunner::ReadRows(WGPUBuffer rows,
                                             uint32_t width,
                                             uint32_t height,
                                             uint32_t bytesPerTexel) {
    std::vector<uint8_t> padded = ReadBuffer(rows, uint64_t(kRowPitch) * height);
    std::vector<uint8_t> packed;
    // A failed readback is empty, and indexing rows in it would run out of bounds.
    if (padded.size() != uint64_t(kRowPitch) * height) {
        return packed;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = padded.data() + y * kRowPitch;
        packed.insert(packed.end(), row, row + width * bytesPerTexel);
    }
    return packed;
}

// Records the pass and the copy into one encoder, submits it once and unpacks the rows, giving
// width * height * 4 bytes, or none if the readback failed. `draw` is called once, while the pass
// is open, and must not end or release it. The width can be at most 64, as a row of texels has to
// fit in 256 bytes.
std::vector<uint8_t> GpuCaseRunner::DrawRgba8(
    uint32_t width,
    uint32_t height,
    WGPUColor clear,
    const std::function<void(WGPURenderPassEncoder)>& draw,
    const WGPURenderPassDepthStencilAttachment* depthStencil,
    uint32_t samples,
    WGPUQuerySet occlusion) {
    // Always single-sampled, because WebGPU cannot copy a multisampled texture to a buffer.
    WGPUTexture target = Texture(WGPUTextureFormat_RGBA8Unorm, width, height,
                                 WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    WGPURenderPassColorAttachment color = {};
    // The zeroed value would name slice 0, which is valid for 3D views alone.
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = clear;
    if (samples > 1) {
        WGPUTexture multisampled = Texture(WGPUTextureFormat_RGBA8Unorm, width, height,
                                           WGPUTextureUsage_RenderAttachment, samples);
        color.view = View(multisampled);
        color.resolveTarget = View(target);
        // Only the resolved texture is read back, so the samples need not be kept after the
        // resolve.
        color.storeOp = WGPUStoreOp_Discard;
    } else {
        color.view = View(target);
    }
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;
    // Must match the colour attachment in size and in `samples`, and so must the sample count of
    // the pipelines `draw` sets.
    descriptor.depthStencilAttachment = depthStencil;
    descriptor.occlusionQuerySet = occlusion;
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass = RunnerProcs().commandEncoderBeginRenderPass(encoder, &descriptor);
    draw(pass);
    RunnerProcs().renderPassEncoderEnd(pass);
    RunnerProcs().renderPassEncoderRelease(pass);
    // An encoder takes no other commands while a pass is open, so this has to follow the end of
    // the pass; being in the same submission, the copy sees the finished and resolved image.
    WGPUBuffer rows = CopyOut(encoder, target, width, height);
    Submit(encoder);
    return ReadRows(rows, width, height, 4);
}

}  // namespace velt::native::gpu_cases
