// Benchmark of draw recording: one render pass on the null backend with
// 10,000 draws (SetPipeline once; per draw SetBindGroup with a dynamic
// offset, SetVertexBuffer and Draw), then End and Finish. Reports
// nanoseconds per draw, with validation on and with skip_validation. Making
// the device, the pipeline and the resources is not timed.
//
// The bundle variants record the same draws into a render bundle once, then
// execute it 1,000 times in one pass: nanoseconds per ExecuteBundles call
// (encoding the pass, ending and finishing it), and nanoseconds per draw
// replayed when the command buffer is submitted (the null backend walks each
// executed bundle's stream; the encoding is not timed there).
//
// The Vulkan variants draw the same 10,000 draws on lavapipe: the time the
// Vulkan command buffer's RecordCommands takes for the encoded frame, per
// draw (encoding and the submission are not timed), against a raw Vulkan
// loop making the same vkCmd calls (begin the render pass, bind the
// pipeline, then per draw vkCmdBindDescriptorSets with one dynamic offset,
// vkCmdBindVertexBuffers and vkCmdDraw; end the render pass) through the
// same function table into a command buffer of its own.

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "velt/native/BindGroup.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Device.h"
#include "velt/native/ProcTable.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/TextureView.h"
#include "velt/native/vulkan/BindGroupVk.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/CommandBufferVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/RenderPassStoreVk.h"
#include "velt/native/vulkan/RenderPipelineVk.h"
#include "velt/native/vulkan/TextureViewVk.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "webgpu/webgpu.h"

#include "bench_device.h"

namespace {

// A bundle holds kDraws draws, so one submission of the bundle pass replays 10,000 times 1,000, or
// ten million draws. Both constants also scale the counters, which keeps the per-draw figures
// right when they are changed.
constexpr uint32_t kDraws = 10000;
constexpr uint32_t kBundleExecutions = 1000;

// The bindings and names here have to agree with the descriptors in DrawScene: one 16-byte uniform
// at group 0, binding 0, seen by the vertex stage, one vec4f attribute at location 0, and the
// entry points vs and fs.
constexpr char kShader[] = R"(
struct Uniforms { offset : vec4f }
@group(0) @binding(0) var<uniform> uniforms : Uniforms;

@vertex fn vs(@location(0) position : vec4f) -> @builtin(position) vec4f {
    return position + uniforms.offset;
}

@fragment fn fs() -> @location(0) vec4f {
    return vec4f(1.0, 0.5, 0.25, 1.0);
}
)";

// The native implementation's function table. The benchmark calls the WebGPU API through it rather
// than through the exported C functions.
const VeltProcTable& Procs() {
    return *velt::native::GetProcs();
}

// A device (null, or Vulkan on lavapipe) with the objects one draw needs.
class DrawScene {
  public:
    // Creates all the objects up front, so that the benchmarks time only what they do with them.
    // If no device comes back, the constructor returns early with the handles below still null,
    // and the destructor takes its short path.
    explicit DrawScene(bool skipValidation, WGPUBackendType backend = WGPUBackendType_Null) {
        if (backend == WGPUBackendType_Vulkan) {
            // lavapipe, unless the environment chose a driver. Kept loaded:
            // its draw path keeps state in globals it never frees, which
            // would read as leaked once the driver is unloaded.
            setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
            // Being static, this runs once per process, at the first Vulkan scene; later scenes
            // reuse the loaded driver.
            static void* driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
            (void)driver;
        }
        // Comes after the setenv above because the Vulkan loader reads VK_DRIVER_FILES when it
        // looks for drivers.
        mBench.Request(backend, skipValidation);
        if (mBench.device == nullptr) {
            return;
        }

        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {kShader, WGPU_STRLEN};
        WGPUShaderModuleDescriptor moduleDescriptor = {};
        // The WGSL text is passed through the chained struct, whose sType tells the implementation
        // how to read it. Both structs are locals and have to live until the call below returns.
        moduleDescriptor.nextInChain = &source.chain;
        WGPUShaderModule module =
            Procs().deviceCreateShaderModule(mBench.device, &moduleDescriptor);

        WGPUBindGroupLayoutEntry entry = {};
        entry.binding = 0;
        entry.visibility = WGPUShaderStage_Vertex;
        entry.buffer.type = WGPUBufferBindingType_Uniform;
        // With a dynamic offset a single bind group can serve all the draws: each SetBindGroup
        // call passes one offset that selects the slot to read.
        entry.buffer.hasDynamicOffset = 1;
        // The size of the vec4f in the shader. Stating it lets the binding's size be checked when
        // the bind group is made, instead of being left to each draw.
        entry.buffer.minBindingSize = 16;
        WGPUBindGroupLayoutDescriptor layoutDescriptor = {};
        layoutDescriptor.entryCount = 1;
        layoutDescriptor.entries = &entry;
        WGPUBindGroupLayout groupLayout =
            Procs().deviceCreateBindGroupLayout(mBench.device, &layoutDescriptor);
        WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor = {};
        pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
        pipelineLayoutDescriptor.bindGroupLayouts = &groupLayout;
        WGPUPipelineLayout pipelineLayout =
            Procs().deviceCreatePipelineLayout(mBench.device, &pipelineLayoutDescriptor);

        WGPUVertexAttribute attribute = {};
        attribute.format = WGPUVertexFormat_Float32x4;
        attribute.shaderLocation = 0;
        WGPUVertexBufferLayout vertexLayout = {};
        vertexLayout.stepMode = WGPUVertexStepMode_Vertex;
        // One Float32x4 position per vertex, tightly packed, so a triangle takes 3 * 16 = 48
        // bytes, the step used for the vertex buffer offsets.
        vertexLayout.arrayStride = 16;
        vertexLayout.attributeCount = 1;
        vertexLayout.attributes = &attribute;
        WGPUColorTargetState target = {};
        // The same format has to appear in the texture, the bundle encoder and the raw loop's
        // render pass key; a pipeline can only be used in a pass whose attachments match it.
        target.format = WGPUTextureFormat_RGBA8Unorm;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragment = {};
        fragment.module = module;
        fragment.entryPoint = {"fs", WGPU_STRLEN};
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor pipelineDescriptor = {};
        pipelineDescriptor.layout = pipelineLayout;
        pipelineDescriptor.vertex.module = module;
        pipelineDescriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
        pipelineDescriptor.vertex.bufferCount = 1;
        pipelineDescriptor.vertex.buffers = &vertexLayout;
        pipelineDescriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        pipelineDescriptor.multisample.count = 1;
        pipelineDescriptor.multisample.mask = 0xFFFFFFFF;
        pipelineDescriptor.fragment = &fragment;
        mPipeline = Procs().deviceCreateRenderPipeline(mBench.device, &pipelineDescriptor);

        WGPUBufferDescriptor uniformDescriptor = {};
        uniformDescriptor.usage = WGPUBufferUsage_Uniform;
        // 64 slots of 256 bytes, 256 being WebGPU's default alignment for dynamic uniform offsets.
        // Neither this buffer nor the vertex buffer is ever written, and WebGPU gives new buffers
        // zeroed contents, so the draws carry no real geometry.
        uniformDescriptor.size = 256 * 64;
        mUniforms = Procs().deviceCreateBuffer(mBench.device, &uniformDescriptor);
        WGPUBufferDescriptor vertexDescriptor = {};
        vertexDescriptor.usage = WGPUBufferUsage_Vertex;
        // 64 triangles of three 16-byte vertices, 3072 bytes. The last slot starts at 63 * 48 =
        // 3024 and ends exactly at the end of the buffer.
        vertexDescriptor.size = 16 * 3 * 64;
        mVertices = Procs().deviceCreateBuffer(mBench.device, &vertexDescriptor);
        WGPUBindGroupEntry groupEntry = {};
        groupEntry.binding = 0;
        groupEntry.buffer = mUniforms;
        // The binding covers one vec4f and not the whole buffer, which leaves room for the dynamic
        // offset to move it: the highest offset, 63 * 256 = 16128, ends at 16144 of 16384 bytes.
        groupEntry.size = 16;
        WGPUBindGroupDescriptor groupDescriptor = {};
        groupDescriptor.layout = groupLayout;
        groupDescriptor.entryCount = 1;
        groupDescriptor.entries = &groupEntry;
        mGroup = Procs().deviceCreateBindGroup(mBench.device, &groupDescriptor);

        WGPUTextureDescriptor textureDescriptor = {};
        textureDescriptor.usage = WGPUTextureUsage_RenderAttachment;
        textureDescriptor.dimension = WGPUTextureDimension_2D;
        // The raw Vulkan loop repeats this 64 by 64 size in its framebuffer and render area, so
        // change them together.
        textureDescriptor.size = {64, 64, 1};
        textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
        textureDescriptor.mipLevelCount = 1;
        textureDescriptor.sampleCount = 1;
        mTexture = Procs().deviceCreateTexture(mBench.device, &textureDescriptor);
        mView = Procs().textureCreateView(mTexture, nullptr);
        mQueue = Procs().deviceGetQueue(mBench.device);

        const WGPUTextureFormat colorFormat = WGPUTextureFormat_RGBA8Unorm;
        WGPURenderBundleEncoderDescriptor bundleDescriptor = {};
        // A bundle can only be executed in a pass with the same colour formats and sample count,
        // so these repeat what BeginPass sets up.
        bundleDescriptor.colorFormatCount = 1;
        bundleDescriptor.colorFormats = &colorFormat;
        bundleDescriptor.sampleCount = 1;
        WGPURenderBundleEncoder bundleEncoder =
            Procs().deviceCreateRenderBundleEncoder(mBench.device, &bundleDescriptor);
        Procs().renderBundleEncoderSetPipeline(bundleEncoder, mPipeline);
        // Every scene records the bundle, even for benchmarks that never execute it; the cost
        // falls in the untimed setup. The offsets follow the same pattern as in
        // EncodeFrameCommands, so bundle draws and direct draws compare like for like.
        for (uint32_t i = 0; i < kDraws; ++i) {
            const uint32_t offset = (i % 64) * 256;
            Procs().renderBundleEncoderSetBindGroup(bundleEncoder, 0, mGroup, 1, &offset);
            Procs().renderBundleEncoderSetVertexBuffer(bundleEncoder, 0, mVertices, (i % 64) * 48,
                                                       48);
            Procs().renderBundleEncoderDraw(bundleEncoder, 3, 1, 0, 0);
        }
        mBundle = Procs().renderBundleEncoderFinish(bundleEncoder, nullptr);
        Procs().renderBundleEncoderRelease(bundleEncoder);

        // These were needed only to build the pipeline and the bind group. WebGPU objects are
        // reference counted, so giving up the handles here leaves the finished objects usable.
        Procs().pipelineLayoutRelease(pipelineLayout);
        Procs().bindGroupLayoutRelease(groupLayout);
        Procs().shaderModuleRelease(module);
    }

    ~DrawScene() {
        // Without a device the constructor stopped before making any scene object, so only the
        // adapter, if there is one, and the instance are left to release.
        if (mBench.device == nullptr) {
            if (mBench.adapter != nullptr) {
                Procs().adapterRelease(mBench.adapter);
            }
            Procs().instanceRelease(mBench.instance);
            return;
        }
        // Releases the scene objects in the reverse of the order they were made, and the device,
        // adapter and instance after them.
        Procs().renderBundleRelease(mBundle);
        Procs().queueRelease(mQueue);
        Procs().textureViewRelease(mView);
        Procs().textureRelease(mTexture);
        Procs().bindGroupRelease(mGroup);
        Procs().bufferRelease(mVertices);
        Procs().bufferRelease(mUniforms);
        Procs().renderPipelineRelease(mPipeline);
        Procs().deviceRelease(mBench.device);
        Procs().adapterRelease(mBench.adapter);
        Procs().instanceRelease(mBench.instance);
    }

    // One pass of kDraws draws, ended and finished; false on an error. Kept
    // out of line so that a profiler (callgrind --toggle-collect) can count
    // the frames and what they cost.
    [[gnu::noinline]] bool EncodeFrame() {
        // The frame is released without being submitted, so callers time encoding, End and Finish
        // but no execution. The release itself falls inside the measured time.
        Procs().commandBufferRelease(EncodeFrameCommands());
        return mBench.firstError.empty();
    }

    // The command buffer of one such frame (released by the caller).
    WGPUCommandBuffer EncodeFrameCommands() {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mBench.device, nullptr);
        WGPURenderPassEncoder pass = BeginPass(encoder);
        Procs().renderPassEncoderSetPipeline(pass, mPipeline);
        for (uint32_t i = 0; i < kDraws; ++i) {
            // Cycles through the 64 slots: draw 65 uses slot 1, with uniform offset 256 and vertex
            // offset 48. The bindings therefore change from one draw to the next while the buffers
            // stay small.
            const uint32_t offset = (i % 64) * 256;
            Procs().renderPassEncoderSetBindGroup(pass, 0, mGroup, 1, &offset);
            Procs().renderPassEncoderSetVertexBuffer(pass, 0, mVertices, (i % 64) * 48, 48);
            Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
        }
        Procs().renderPassEncoderEnd(pass);
        // Finish comes after End, since an encoder with an open pass cannot be finished. The pass
        // and encoder handles are released only once the command buffer exists.
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().renderPassEncoderRelease(pass);
        Procs().commandEncoderRelease(encoder);
        return commands;
    }

    // One pass that executes the bundle kBundleExecutions times, ended and
    // finished; null on an error.
    WGPUCommandBuffer EncodeBundleFrame() {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mBench.device, nullptr);
        WGPURenderPassEncoder pass = BeginPass(encoder);
        for (uint32_t i = 0; i < kBundleExecutions; ++i) {
            // One call per execution, not one call with a long list, because the counter reports
            // the cost of a call. No pipeline or bind group is set in the pass: a bundle brings
            // its own state and does not inherit the pass's.
            Procs().renderPassEncoderExecuteBundles(pass, 1, &mBundle);
        }
        Procs().renderPassEncoderEnd(pass);
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().renderPassEncoderRelease(pass);
        Procs().commandEncoderRelease(encoder);
        // Errors are looked at once, after Finish, and not after each call. On an error the
        // command buffer is released here, so a caller that gets null has nothing to clean up.
        if (!mBench.firstError.empty()) {
            Procs().commandBufferRelease(commands);
            return nullptr;
        }
        return commands;
    }

    // Submits (and so releases) `commands`; false on an error.
    bool Submit(WGPUCommandBuffer commands) {
        // A WebGPU command buffer can be submitted only once, so callers that submit in a loop
        // have to encode a new one each time. The handle is released whether or not an error was
        // recorded, and must not be used afterwards.
        Procs().queueSubmit(mQueue, 1, &commands);
        Procs().commandBufferRelease(commands);
        return mBench.firstError.empty();
    }

    // Empty as long as no error has been recorded. The other accessors hand out the scene's own
    // handles without adding a reference, so callers must not release them or keep them beyond the
    // scene's life.
    const std::string& FirstError() const { return mBench.firstError; }
    WGPUDevice Device() const { return mBench.device; }
    WGPURenderPipeline Pipeline() const { return mPipeline; }
    WGPUBindGroup Group() const { return mGroup; }
    WGPUBuffer Vertices() const { return mVertices; }
    WGPUTextureView View() const { return mView; }

  private:
    // The pass over the scene's one colour target.
    WGPURenderPassEncoder BeginPass(WGPUCommandEncoder encoder) {
        WGPURenderPassColorAttachment color = {};
        color.view = mView;
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        // Clearing makes the pass independent of what earlier frames left in the texture. The raw
        // loop's render pass key names the same load and store operations, and its clear value is
        // also zero.
        color.loadOp = WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        WGPURenderPassDescriptor passDescriptor = {};
        passDescriptor.colorAttachmentCount = 1;
        passDescriptor.colorAttachments = &color;
        return Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
    }

    // The instance, adapter and device held here are released by the DrawScene destructor, after
    // the objects made from them.
    BenchDevice mBench;
    WGPURenderPipeline mPipeline = nullptr;
    WGPUBuffer mUniforms = nullptr;
    WGPUBuffer mVertices = nullptr;
    WGPUBindGroup mGroup = nullptr;
    WGPUTexture mTexture = nullptr;
    WGPUTextureView mView = nullptr;
    WGPUQueue mQueue = nullptr;
    WGPURenderBundle mBundle = nullptr;
};

// Times EncodeFrame alone: the scene, including its bundle, is built before the loop starts. The
// first error ends the run, and no counter is set then.
void RecordDraws(benchmark::State& state, bool skipValidation) {
    DrawScene scene(skipValidation);
    for (auto _ : state) {
        if (!scene.EncodeFrame()) {
            state.SkipWithError(scene.FirstError().c_str());
            return;
        }
    }
    // Seconds per draw, printed with an SI prefix (n: nanoseconds).
    state.counters["time_per_draw"] =
        benchmark::Counter(static_cast<double>(kDraws) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DrawsValidated(benchmark::State& state) {
    // The argument is skipValidation, so false keeps validation on. The bundle variants below read
    // the same way.
    RecordDraws(state, false);
}
void BM_DrawsUnvalidated(benchmark::State& state) {
    RecordDraws(state, true);
}

// Encoding a pass that executes the bundle kBundleExecutions times.
void ExecuteBundles(benchmark::State& state, bool skipValidation) {
    DrawScene scene(skipValidation);
    for (auto _ : state) {
        // Returns null when an error was recorded, having released its command buffer already, so
        // the error path below has nothing to free.
        WGPUCommandBuffer commands = scene.EncodeBundleFrame();
        if (commands == nullptr) {
            state.SkipWithError(scene.FirstError().c_str());
            return;
        }
        Procs().commandBufferRelease(commands);
    }
    // Divides by the executions and not by the draws inside the bundle: an iteration of 1 ms shows
    // as 1u per call, whatever the bundle holds.
    state.counters["time_per_execute"] = benchmark::Counter(
        static_cast<double>(kBundleExecutions) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Submitting that pass: the null backend replays every executed bundle.
void ReplayBundles(benchmark::State& state, bool skipValidation) {
    DrawScene scene(skipValidation);
    for (auto _ : state) {
        // Encoding has to be repeated for each submission, so it is done with the timer stopped;
        // only Submit, with its release of the command buffer, is measured.
        state.PauseTiming();
        WGPUCommandBuffer commands = scene.EncodeBundleFrame();
        state.ResumeTiming();
        if (commands == nullptr || !scene.Submit(commands)) {
            state.SkipWithError(scene.FirstError().c_str());
            return;
        }
    }
    state.counters["time_per_draw_replayed"] =
        benchmark::Counter(static_cast<double>(kBundleExecutions) * static_cast<double>(kDraws) *
                               static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BundleExecutesValidated(benchmark::State& state) {
    ExecuteBundles(state, false);
}
void BM_BundleExecutesUnvalidated(benchmark::State& state) {
    ExecuteBundles(state, true);
}
void BM_BundleReplaysValidated(benchmark::State& state) {
    ReplayBundles(state, false);
}

// RecordCommands of the encoded frame on lavapipe, per draw.
void BM_VulkanRecordCommands(benchmark::State& state) {
    using namespace velt::native;
    DrawScene scene(/*skipValidation=*/true, WGPUBackendType_Vulkan);
    if (!scene.FirstError().empty()) {
        state.SkipWithError(scene.FirstError().c_str());
        return;
    }
    // FromAPI turns a C handle into the native object. The downcasts hold because the scene was
    // asked for the Vulkan backend; on a null-backend scene they would be undefined behaviour.
    auto* device = static_cast<vulkan::Device*>(FromAPI(scene.Device()));
    auto* queue = static_cast<vulkan::Queue*>(device->GetQueue());
    for (auto _ : state) {
        state.PauseTiming();
        // A new frame is encoded on each iteration and the recording context is fetched here too,
        // both with the timer stopped, so that the measured span holds RecordCommands and nothing
        // else.
        WGPUCommandBuffer commands = scene.EncodeFrameCommands();
        vulkan::CommandRecordingContext* context =
            queue->GetRecordingContext(vulkan::PendingSubmitMode::Normal);
        state.ResumeTiming();
        MaybeError recorded =
            static_cast<vulkan::CommandBuffer*>(FromAPI(commands))->RecordCommands(context);
        state.PauseTiming();
        // Released before the result is looked at, so the error path frees it as well. What is
        // submitted below is the queue's recording context, not this object.
        Procs().commandBufferRelease(commands);
        if (recorded.IsError()) {
            state.SkipWithError(recorded.AcquireError()->GetMessage().c_str());
            return;
        }
        // Submitted and waited for, so that the next frame starts afresh.
        MaybeError submitted = queue->SubmitPendingCommands();
        if (submitted.IsError()) {
            state.SkipWithError(submitted.AcquireError()->GetMessage().c_str());
            return;
        }
        (void)queue->WaitForQueueSerial(queue->GetLastSubmittedSerial(), UINT64_MAX);
        // Called after the wait, when the frame's work has completed, and still outside the
        // measured time.
        Procs().deviceTick(scene.Device());
        state.ResumeTiming();
    }
    // Has the same name and scale as the counter in BM_VulkanRawLoop, so the difference between
    // the two is the cost per draw above the bare Vulkan calls.
    state.counters["time_per_draw"] =
        benchmark::Counter(static_cast<double>(kDraws) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same vkCmd calls made directly, into a command buffer of the
// benchmark's own pool (reset, not submitted, after each frame).
void BM_VulkanRawLoop(benchmark::State& state) {
    using namespace velt::native;
    DrawScene scene(/*skipValidation=*/true, WGPUBackendType_Vulkan);
    if (!scene.FirstError().empty()) {
        state.SkipWithError(scene.FirstError().c_str());
        return;
    }
    auto* device = static_cast<vulkan::Device*>(FromAPI(scene.Device()));
    const vulkan::VulkanFunctions& fn = device->GetFunctions();
    VkDevice vkDevice = device->GetVkDevice();
    // The raw loop borrows the scene's pipeline, descriptor set, vertex buffer and image view, so
    // both benchmarks bind the same Vulkan objects. The scene owns them and has to outlive the
    // loop.
    auto* pipeline = static_cast<vulkan::RenderPipeline*>(FromAPI(scene.Pipeline()));
    VkDescriptorSet set = static_cast<vulkan::BindGroup*>(FromAPI(scene.Group()))->GetHandle();
    VkBuffer vertices = static_cast<vulkan::Buffer*>(FromAPI(scene.Vertices()))->GetHandle();
    VkImageView view = static_cast<vulkan::TextureView*>(FromAPI(scene.View()))->GetHandle();

    vulkan::RenderPassKey key;
    // Describes the pass that BeginPass opens: one RGBA8Unorm target, cleared and stored, with one
    // sample. Vulkan requires the render pass to be compatible with the one the pipeline was made
    // for.
    key.SetColor(0, wgpu::TextureFormat::RGBA8Unorm, wgpu::LoadOp::Clear, wgpu::StoreOp::Store,
                 false);
    key.SetSampleCount(1);
    vulkan::CachedRenderPass renderPass;
    if (device->GetRenderPassStore()->GetRenderPass(key, &renderPass).IsError()) {
        state.SkipWithError("no render pass");
        return;
    }
    VkFramebufferCreateInfo framebufferInfo = {};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    // The render pass comes from the device's store and is not destroyed at the end of this
    // function; only the framebuffer and the pool are.
    framebufferInfo.renderPass = renderPass.renderPass;
    framebufferInfo.attachmentCount = 1;
    framebufferInfo.pAttachments = &view;
    framebufferInfo.width = 64;
    framebufferInfo.height = 64;
    framebufferInfo.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkCommandPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The flags do not include the one that lets single command buffers be reset, so the loop
    // resets the whole pool between frames.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = device->GetUniversalQueueFamily();
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    // The order matters: || stops at the first failure, and the comma expression copies the pool
    // into allocateInfo only after the pool has been created, just before the allocation that
    // needs it.
    if (fn.CreateFramebuffer(vkDevice, &framebufferInfo, nullptr, &framebuffer) != VK_SUCCESS ||
        fn.CreateCommandPool(vkDevice, &poolInfo, nullptr, &pool) != VK_SUCCESS ||
        (allocateInfo.commandPool = pool,
         fn.AllocateCommandBuffers(vkDevice, &allocateInfo, &cb) != VK_SUCCESS)) {
        state.SkipWithError("no framebuffer or command buffer");
        return;
    }

    VkCommandBufferBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // Each recording is replaced rather than submitted again, which fits the one-time flag.
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkClearValue clear = {};
    VkRenderPassBeginInfo passInfo = {};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    passInfo.renderPass = renderPass.renderPass;
    passInfo.framebuffer = framebuffer;
    passInfo.renderArea = {{0, 0}, {64, 64}};
    // One clear value for the single attachment, which the render pass loads with a clear.
    passInfo.clearValueCount = 1;
    passInfo.pClearValues = &clear;
    for (auto _ : state) {
        fn.BeginCommandBuffer(cb, &beginInfo);
        fn.CmdBeginRenderPass(cb, &passInfo, VK_SUBPASS_CONTENTS_INLINE);
        fn.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->GetHandle());
        for (uint32_t i = 0; i < kDraws; ++i) {
            // Repeats the arithmetic of EncodeFrameCommands: draw 100 uses slot 36, with uniform
            // offset 9216 and vertex offset 1728.
            const uint32_t offset = (i % 64) * 256;
            // Binds one set at index 0 with one dynamic offset. Vulkan requires exactly as many
            // offsets as the set has dynamic descriptors, and the scene's layout has one.
            fn.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->GetVkLayout(),
                                     0, 1, &set, 1, &offset);
            const VkDeviceSize vertexOffset = (i % 64) * 48;
            fn.CmdBindVertexBuffers(cb, 0, 1, &vertices, &vertexOffset);
            fn.CmdDraw(cb, 3, 1, 0, 0);
        }
        fn.CmdEndRenderPass(cb);
        fn.EndCommandBuffer(cb);
        state.PauseTiming();
        // Puts the command buffer back in its initial state, without which the next
        // BeginCommandBuffer would not be allowed. With flags 0 the pool may keep its memory, so
        // later frames can record without allocating afresh.
        fn.ResetCommandPool(vkDevice, pool, 0);
        state.ResumeTiming();
    }
    // Destroying the pool also frees the command buffer allocated from it. Nothing was submitted
    // from this pool, so there is no GPU work to wait for, and the scene's device is still alive
    // here.
    fn.DestroyCommandPool(vkDevice, pool, nullptr);
    fn.DestroyFramebuffer(vkDevice, framebuffer, nullptr);
    state.counters["time_per_draw"] =
        benchmark::Counter(static_cast<double>(kDraws) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// No iteration count is given, so the library repeats each benchmark until the timing is stable.
// The unit affects only the time columns; the counters choose their own SI prefix.
BENCHMARK(BM_DrawsValidated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawsUnvalidated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleExecutesValidated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleExecutesUnvalidated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleReplaysValidated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VulkanRecordCommands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VulkanRawLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
