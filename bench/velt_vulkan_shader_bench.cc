// Benchmark of a Vulkan pipeline stage's shader module on lavapipe:
// ShaderModule::GetHandleAndSpirv for the sample's vertex and fragment stages
// and for a compute shader of about 29 KB of WGSL, on a hit of the module's
// own cache, on a hit of the blob cache (a new module each time, its SPIR-V
// already stored) and as a full compilation (no blob cache). Each includes
// SPIR-V validation and vkCreateShaderModule but for the module-cache hit.
// Making the modules (parsing the WGSL) is not timed. Reports microseconds
// per call. Needs lavapipe (VK_DRIVER_FILES is pointed at it unless set).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "velt/native/Pipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ProcTable.h"
#include "velt/native/vulkan/ShaderModuleVk.h"
#include "velt/platform/Platform.h"
#include "webgpu/webgpu.h"

namespace {

// Both stages sit in one module, and each case compiles just one of them, chosen by entry point.
constexpr char kSampleShader[] = R"(
@vertex fn vs(@builtin(vertex_index) VertexIndex : u32) -> @builtin(position) vec4f {
    var pos = array(vec2f(0.0, 0.5), vec2f(-0.5, -0.5), vec2f(0.5, -0.5));
    return vec4f(pos[VertexIndex], 0, 1);
}
@fragment fn fs() -> @location(0) vec4f {
    return vec4f(1, 0, 0, 1);
}
)";

// A compute entry point calling `helpers` helper functions of loops,
// switches and matrix arithmetic over a storage buffer: about 600 bytes
// each.
std::string LargeShader(int helpers) {
    // The two bindings of group 0 must match the layout ShaderScene builds: a storage buffer at 0
    // and a uniform buffer at 1, both visible to compute.
    std::string out = R"(struct Particle { pos : vec4f, vel : vec4f, m : mat4x4f, id : u32 }
struct Params { t : f32, count : u32 }
@group(0) @binding(0) var<storage, read_write> particles : array<Particle>;
@group(0) @binding(1) var<uniform> params : Params;
var<workgroup> tile : array<vec4f, 64>;
)";
    for (int i = 0; i < helpers; i++) {
        const std::string n = std::to_string(i);
        // The index goes into the name, so that the functions do not collide, and into the
        // constants, so that no two bodies are the same text. The loop bound cycles from 4 to 8:
        // helper 7 gets 4 + 7 % 5 = 6 rounds.
        out += "fn step_" + n + "(p : Particle, t : f32, li : u32) -> vec4f {\n" +
               "  var acc = vec4f(f32(" + n + "));\n" + "  for (var k = 0u; k < " +
               std::to_string(4 + i % 5) + "u; k++) {\n" +
               "    let m = mat2x2f(t, f32(k), p.pos.x, p.vel.y);\n" +
               "    acc += p.m * p.vel * f32(k) + vec4(m[0], m[1]);\n" +
               "    if (acc.x > 100.0) {\n      break;\n    }\n" + "    switch (k % 3u) {\n" +
               "      case 0u: { acc.y += sin(t * f32(k)); }\n" +
               "      case 1u: { acc.z = clamp(acc.z, -1.0, 1.0); }\n" +
               "      default: { acc.w = dot(acc, p.pos) / (f32(p.id) + 1.0); }\n" + "    }\n" +
               "  }\n" + "  let idx = (li + " + n + "u) % 64u;\n" +
               "  return acc + tile[idx] * select(0.5, 2.0, (p.id & " + n + "u) != 0u);\n" + "}\n";
    }
    // The entry point fills its slot of the workgroup array first; the barrier makes those writes
    // visible before the helpers read other slots of it.
    out += R"(@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid : vec3u, @builtin(local_invocation_index) li : u32) {
  let i = min(gid.x, params.count - 1u);
  tile[li] = particles[i].pos;
  workgroupBarrier();
  let p = particles[i];
  var sum = vec4f();
)";
    for (int i = 0; i < helpers; i++) {
        // Every helper is called and its result added to the sum, which is stored in the buffer at
        // the end, so none of them is dead code that a compiler could drop.
        out += "  sum += step_" + std::to_string(i) + "(p, params.t, li);\n";
    }
    out += "  particles[i].pos = sum;\n}\n";
    return out;
}

const VeltProcTable& Procs() {
    return *velt::native::GetProcs();
}

// An in-memory blob cache.
class CachePlatform : public velt::platform::Platform, public velt::platform::CachingInterface {
  public:
    explicit CachePlatform(bool withCache) : mWithCache(withCache) {}
    // Null hooks mean no blob cache, which is how the same scene serves both the cached and the
    // full-compilation runs. Otherwise the object hands out itself, as it implements both
    // interfaces.
    velt::platform::CachingInterface* GetBlobCacheHooks() override {
        return mWithCache ? this : nullptr;
    }
    // Returns the stored size whether or not it copied, and 0 for a miss. A caller can thus ask
    // for the size first: for a blob of 1,200 bytes, a null value gives 1,200 and copies nothing,
    // and a second call with 1,200 bytes of room fills it. A buffer that is too small is left
    // untouched, so the caller has to compare the result with its own size.
    size_t LoadData(const void* key, size_t keySize, void* value, size_t valueSize) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Keys are raw bytes that may hold zeros, hence the explicit length; a plain C string
        // conversion would cut them short and let different keys meet.
        auto it = mBlobs.find(std::string(static_cast<const char*>(key), keySize));
        if (it == mBlobs.end()) {
            return 0;
        }
        if (value != nullptr && valueSize >= it->second.size()) {
            std::memcpy(value, it->second.data(), it->second.size());
        }
        return it->second.size();
    }
    void StoreData(const void* key, size_t keySize, const void* value, size_t valueSize) override {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto* bytes = static_cast<const uint8_t*>(value);
        // Storing under a key already present replaces the old blob. The bytes are copied, so the
        // caller's memory need not outlive the call.
        mBlobs[std::string(static_cast<const char*>(key), keySize)].assign(bytes,
                                                                           bytes + valueSize);
    }

  private:
    bool mWithCache;
    std::mutex mMutex;
    std::map<std::string, std::vector<uint8_t>> mBlobs;
};

// A lavapipe device without backend validation, and an empty layout plus
// one with the large shader's two buffers.
class ShaderScene {
  public:
    explicit ShaderScene(bool withCache) : mPlatform(withCache) {
        // The final 0 keeps a value the user has already set. This has to come before the instance
        // is made, since the Vulkan loader reads the variable when it looks for drivers.
        setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        // The instance is given a pointer to a member of this scene, so the scene must not be
        // moved or copied, and the platform has to outlive the instance.
        velt.platform = &mPlatform;
        velt.validationLevel = 2;
        WGPUInstanceDescriptor instanceDescriptor = {};
        instanceDescriptor.nextInChain = &velt.chain;
        // Needed because Wait passes a non-zero timeout, which WebGPU allows only on an instance
        // with this capability.
        instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&instanceDescriptor);
        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_Vulkan;
        WGPURequestAdapterCallbackInfo adapterCallback = {};
        // In this mode the callback runs only inside instanceWaitAny, so mAdapter is written on
        // this thread before Wait returns and can be tested right after it. The device request
        // below works the same way.
        adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        // The C API takes a plain function pointer, so the lambda captures nothing and gets its
        // target through userdata1. The status is not looked at: a failed request delivers a null
        // handle, which the check below catches.
        adapterCallback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                      void* userdata1,
                                      void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        adapterCallback.userdata1 = &mAdapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, adapterCallback));
        if (mAdapter == nullptr) {
            return;
        }
        WGPURequestDeviceCallbackInfo deviceCallback = {};
        deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        deviceCallback.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                                     void* userdata1,
                                     void*) { *static_cast<WGPUDevice*>(userdata1) = device; };
        deviceCallback.userdata1 = &mDevice;
        Wait(Procs().adapterRequestDevice(mAdapter, nullptr, deviceCallback));
        if (mDevice == nullptr) {
            return;
        }
        WGPUPipelineLayoutDescriptor empty = {};
        // For the sample shader, which declares no bindings.
        mEmptyLayout = Procs().deviceCreatePipelineLayout(mDevice, &empty);
        // Zeroed entries leave the sampler and texture kinds unused, so each entry describes a
        // buffer and nothing else.
        WGPUBindGroupLayoutEntry entries[2] = {};
        entries[0].binding = 0;
        entries[0].visibility = WGPUShaderStage_Compute;
        entries[0].buffer.type = WGPUBufferBindingType_Storage;
        entries[1].binding = 1;
        entries[1].visibility = WGPUShaderStage_Compute;
        entries[1].buffer.type = WGPUBufferBindingType_Uniform;
        WGPUBindGroupLayoutDescriptor groupDescriptor = {};
        groupDescriptor.entryCount = 2;
        groupDescriptor.entries = entries;
        mGroup = Procs().deviceCreateBindGroupLayout(mDevice, &groupDescriptor);
        WGPUPipelineLayoutDescriptor buffers = {};
        buffers.bindGroupLayoutCount = 1;
        buffers.bindGroupLayouts = &mGroup;
        mBufferLayout = Procs().deviceCreatePipelineLayout(mDevice, &buffers);
    }

    // Runs after an early return of the constructor too, hence the null checks. The layouts and
    // the group exist only with a device, so one test covers them. The instance is released in
    // this body, before the members and with them mPlatform are destroyed.
    ~ShaderScene() {
        ReleaseModule();
        if (mDevice != nullptr) {
            Procs().pipelineLayoutRelease(mEmptyLayout);
            Procs().pipelineLayoutRelease(mBufferLayout);
            Procs().bindGroupLayoutRelease(mGroup);
            Procs().deviceRelease(mDevice);
        }
        if (mAdapter != nullptr) {
            Procs().adapterRelease(mAdapter);
        }
        Procs().instanceRelease(mInstance);
    }

    // A missing adapter also leaves the device null, so this one test covers both requests.
    // MakeModule and Get must not be called when it is false.
    bool Ok() const { return mDevice != nullptr; }

    // A new module of `wgsl` (the previous one released first, so that the
    // device's module cache gives a fresh one).
    void MakeModule(const std::string& wgsl) {
        ReleaseModule();
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {wgsl.c_str(), WGPU_STRLEN};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        mModule = Procs().deviceCreateShaderModule(mDevice, &descriptor);
    }

    // Goes past the C API to the native module, so that the timing holds the shader work and not a
    // whole pipeline creation. Looking up the entry point's metadata is part of each timed call.
    // Returns false when the entry point is not found or the compilation fails; the error itself
    // is dropped.
    bool Get(velt::native::SingleShaderStage stage, const char* entryPoint, bool buffers) {
        velt::native::ProgrammableStage programmable;
        programmable.module = velt::native::FromAPI(mModule);
        programmable.entryPoint = entryPoint;
        auto metadata = programmable.module->GetEntryPoint(entryPoint);
        if (metadata.IsError()) {
            return false;
        }
        programmable.metadata = metadata.AcquireSuccess();
        // The downcast holds because the constructor asks for a Vulkan adapter, so the device's
        // modules are of this class.
        auto* module = static_cast<velt::native::vulkan::ShaderModule*>(programmable.module.Get());
        auto result = module->GetHandleAndSpirv(
            stage, programmable, velt::native::FromAPI(buffers ? mBufferLayout : mEmptyLayout),
            false, 0);
        return !result.IsError();
    }

  private:
    void Wait(WGPUFuture future) {
        // The 0 is the completed flag, which instanceWaitAny sets. The maximal timeout means the
        // call waits until the future is done.
        WGPUFutureWaitInfo wait = {future, 0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
    }
    void ReleaseModule() {
        if (mModule != nullptr) {
            Procs().shaderModuleRelease(mModule);
            // Cleared so that the destructor, or the next MakeModule, does not release the same
            // module twice.
            mModule = nullptr;
        }
    }

    // Declared first and so destroyed last among the members, after anything that might still use
    // it.
    CachePlatform mPlatform;
    WGPUInstance mInstance = nullptr;
    WGPUAdapter mAdapter = nullptr;
    WGPUDevice mDevice = nullptr;
    WGPUPipelineLayout mEmptyLayout = nullptr;
    WGPUPipelineLayout mBufferLayout = nullptr;
    WGPUBindGroupLayout mGroup = nullptr;
    WGPUShaderModule mModule = nullptr;
};

// Owns no text: both pointers must refer to storage that lasts for the whole run, as the constant
// shaders, the literals and the string in Large() do.
struct Case {
    const char* wgsl;
    velt::native::SingleShaderStage stage;
    const char* entryPoint;
    bool buffers;
};

const std::string& Large() {
    // Built on the first call and kept, so that the pointer GetCase takes from it stays valid. At
    // about 600 bytes each, 48 helpers make up the roughly 29 KB of the large shader.
    static const std::string shader = LargeShader(48);
    return shader;
}

// Maps a benchmark argument to what it compiles. The flag for the buffers has to follow the
// shader: the compute case needs the layout with two bindings, the other two the empty one.
Case GetCase(int64_t index) {
    switch (index) {
        case 0:
            return {kSampleShader, velt::native::SingleShaderStage::Vertex, "vs", false};
        case 1:
            return {kSampleShader, velt::native::SingleShaderStage::Fragment, "fs", false};
        default:
            return {Large().c_str(), velt::native::SingleShaderStage::Compute, "main", true};
    }
}

void SetLabel(benchmark::State& state, const Case& c) {
    // The label names the case by entry point and source size, since the benchmark's name shows
    // only the index.
    state.SetLabel(std::string(c.entryPoint) + " (" + std::to_string(std::strlen(c.wgsl)) +
                   " bytes of WGSL)");
}

void BM_ModuleCacheHit(benchmark::State& state) {
    const Case c = GetCase(state.range(0));
    ShaderScene scene(/*withCache=*/false);
    if (!scene.Ok()) {
        state.SkipWithError("no lavapipe device");
        return;
    }
    scene.MakeModule(c.wgsl);
    // This first call compiles and fills the module's own cache. The module is never replaced
    // afterwards, so the calls in the loop ask again for the same stage, entry point and layout
    // and are hits.
    if (!scene.Get(c.stage, c.entryPoint, c.buffers)) {
        state.SkipWithError("compilation failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.Get(c.stage, c.entryPoint, c.buffers));
    }
    SetLabel(state, c);
}
// Runs the arguments 0, 1 and 2, one for each case of GetCase.
BENCHMARK(BM_ModuleCacheHit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A new module per call, so that each misses the module's cache.
void RunWithNewModules(benchmark::State& state, bool withCache) {
    const Case c = GetCase(state.range(0));
    // The scene, and with it the in-memory blob cache, lives for the whole function. Each run
    // therefore starts with an empty cache, and what the call before the loop stores stays
    // available to all iterations.
    ShaderScene scene(withCache);
    if (!scene.Ok()) {
        state.SkipWithError("no lavapipe device");
        return;
    }
    // Fills the blob cache when there is one.
    scene.MakeModule(c.wgsl);
    // Without a blob cache this call still proves that the case compiles, which matters because
    // the loop does not check its results.
    if (!scene.Get(c.stage, c.entryPoint, c.buffers)) {
        state.SkipWithError("compilation failed");
        return;
    }
    for (auto _ : state) {
        // The pause keeps the release of the old module and the parsing of the new one out of the
        // figure. Making the module while the clock runs would add the WGSL front end to each
        // call.
        state.PauseTiming();
        scene.MakeModule(c.wgsl);
        state.ResumeTiming();
        benchmark::DoNotOptimize(scene.Get(c.stage, c.entryPoint, c.buffers));
    }
    SetLabel(state, c);
}

void BM_BlobCacheHit(benchmark::State& state) {
    RunWithNewModules(state, /*withCache=*/true);
}
BENCHMARK(BM_BlobCacheHit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The platform returns no cache hooks here and each module is new, so neither cache can supply the
// SPIR-V and each timed call generates it again.
void BM_FullCompile(benchmark::State& state) {
    RunWithNewModules(state, /*withCache=*/false);
}
BENCHMARK(BM_FullCompile)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
