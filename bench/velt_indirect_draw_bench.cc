// Benchmark of indirect draws on the null backend: one render pass with
// 10,000 DrawIndirect calls reading one indirect buffer (SetPipeline once),
// then End and Finish. Reports nanoseconds per draw with validation on,
// which includes planning the validation batches, uploading their data and
// recording the compute pre-pass at the pass's end, and with
// skip_validation, where the draws read the application's buffer directly.
// Making the device, the pipeline and the buffer is not timed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "velt/native/ProcTable.h"
#include "webgpu/webgpu.h"

#include "bench_device.h"

namespace {

// Sizes the indirect buffer, bounds the draw loop and scales the per-draw counter. The three must
// agree: the last draw reads its arguments at 9,999 * 16 = 159,984 and so ends exactly at the
// buffer's 160,000 bytes.
constexpr uint32_t kIndirectDraws = 10000;

constexpr char kTriangleShader[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
    var p = array(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
    return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }
)";

const VeltProcTable& Procs() {
    return *velt::native::GetProcs();
}

// Holds what a frame needs, so that EncodeFrame can be called repeatedly without making a device
// object other than the encoder, pass and command buffer. The constructor stops early when no
// device came back, leaving the handles null; check FirstError before the first EncodeFrame.
class IndirectDrawScene {
  public:
    explicit IndirectDrawScene(bool skipValidation) {
        mBench.Request(WGPUBackendType_Null, skipValidation);
        if (mBench.device == nullptr) {
            return;
        }

        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        // WGPU_STRLEN marks the text as null-terminated, so no length has to be kept in step with
        // the shader.
        source.code = {kTriangleShader, WGPU_STRLEN};
        WGPUShaderModuleDescriptor moduleDescriptor = {};
        moduleDescriptor.nextInChain = &source.chain;
        WGPUShaderModule module =
            Procs().deviceCreateShaderModule(mBench.device, &moduleDescriptor);
        WGPUColorTargetState target = {};
        // Must equal the format of the texture made below, and the sample counts must match too (1
        // in both). Otherwise the pipeline does not fit the pass and validation rejects it.
        target.format = WGPUTextureFormat_RGBA8Unorm;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragment = {};
        fragment.module = module;
        fragment.entryPoint = {"fs", WGPU_STRLEN};
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor pipelineDescriptor = {};
        pipelineDescriptor.vertex.module = module;
        pipelineDescriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
        pipelineDescriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        pipelineDescriptor.multisample.count = 1;
        pipelineDescriptor.multisample.mask = 0xFFFFFFFF;
        pipelineDescriptor.fragment = &fragment;
        mPipeline = Procs().deviceCreateRenderPipeline(mBench.device, &pipelineDescriptor);
        // The pipeline keeps what it needs of the module, so the scene's own reference can go
        // here.
        Procs().shaderModuleRelease(module);

        WGPUBufferDescriptor indirectDescriptor = {};
        indirectDescriptor.usage = WGPUBufferUsage_Indirect;
        // Each draw takes four 32-bit arguments, 16 bytes. Nothing writes the buffer, and WebGPU
        // buffers start zeroed, so the draws ask for no vertices; the cost measured is that of
        // encoding them.
        indirectDescriptor.size = uint64_t{kIndirectDraws} * 16;
        mIndirect = Procs().deviceCreateBuffer(mBench.device, &indirectDescriptor);

        WGPUTextureDescriptor textureDescriptor = {};
        textureDescriptor.usage = WGPUTextureUsage_RenderAttachment;
        textureDescriptor.dimension = WGPUTextureDimension_2D;
        textureDescriptor.size = {64, 64, 1};
        textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
        textureDescriptor.mipLevelCount = 1;
        textureDescriptor.sampleCount = 1;
        mTexture = Procs().deviceCreateTexture(mBench.device, &textureDescriptor);
        mView = Procs().textureCreateView(mTexture, nullptr);
    }

    ~IndirectDrawScene() {
        // The view, texture, buffer and pipeline are made only after a device was obtained, so its
        // null check covers them all.
        if (mBench.device != nullptr) {
            Procs().textureViewRelease(mView);
            Procs().textureRelease(mTexture);
            Procs().bufferRelease(mIndirect);
            Procs().renderPipelineRelease(mPipeline);
            Procs().deviceRelease(mBench.device);
        }
        if (mBench.adapter != nullptr) {
            Procs().adapterRelease(mBench.adapter);
        }
        Procs().instanceRelease(mBench.instance);
    }

    // One pass of kIndirectDraws draws, ended and finished; false on an
    // error.
    [[gnu::noinline]] bool EncodeFrame() {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mBench.device, nullptr);
        WGPURenderPassColorAttachment color = {};
        color.view = mView;
        // A zeroed field would name depth slice 0, which is valid for 3D views only; a 2D view
        // needs the undefined value.
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        color.loadOp = WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        WGPURenderPassDescriptor passDescriptor = {};
        passDescriptor.colorAttachmentCount = 1;
        passDescriptor.colorAttachments = &color;
        WGPURenderPassEncoder pass =
            Procs().commandEncoderBeginRenderPass(encoder, &passDescriptor);
        Procs().renderPassEncoderSetPipeline(pass, mPipeline);
        for (uint32_t i = 0; i < kIndirectDraws; ++i) {
            // Offsets step by one argument record: 0, 16, 32 and so on, all multiples of 4 as
            // WebGPU requires. The index is widened before the multiplication.
            Procs().renderPassEncoderDrawIndirect(pass, mIndirect, uint64_t{i} * 16);
        }
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        Procs().commandEncoderRelease(encoder);
        // The commands are dropped without being submitted, so a frame covers encoding and not
        // execution.
        Procs().commandBufferRelease(commands);
        // Nothing here clears the string, so one failing frame makes all later calls return false
        // as well.
        return mBench.firstError.empty();
    }

    const std::string& FirstError() const { return mBench.firstError; }

  private:
    BenchDevice mBench;
    WGPURenderPipeline mPipeline = nullptr;
    WGPUBuffer mIndirect = nullptr;
    WGPUTexture mTexture = nullptr;
    WGPUTextureView mView = nullptr;
};

void RunIndirectDraws(benchmark::State& state, bool skipValidation) {
    IndirectDrawScene scene(skipValidation);
    // Catches errors from making the scene, before they could be taken for a failing frame.
    if (!scene.FirstError().empty()) {
        state.SkipWithError(scene.FirstError().c_str());
        return;
    }
    for (auto _ : state) {
        if (!scene.EncodeFrame()) {
            state.SkipWithError(scene.FirstError().c_str());
            // SkipWithError does not leave a range-based loop by itself, so the return is needed.
            return;
        }
    }
    // kIsRate divides the draws by the measured time and kInvert turns the result over, giving
    // seconds per draw. For example, 100 iterations are 1,000,000 draws; in 0.2 s that is
    // 5,000,000 draws per second, shown as 200 ns.
    state.counters["time_per_draw"] = benchmark::Counter(
        static_cast<double>(kIndirectDraws) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IndirectDrawsValidated(benchmark::State& state) {
    RunIndirectDraws(state, /*skipValidation=*/false);
}

void BM_IndirectDrawsUnvalidated(benchmark::State& state) {
    RunIndirectDraws(state, /*skipValidation=*/true);
}

// The unit applies to a whole frame of draws; the cost of one draw is in the time_per_draw
// counter.
BENCHMARK(BM_IndirectDrawsValidated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndirectDrawsUnvalidated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
