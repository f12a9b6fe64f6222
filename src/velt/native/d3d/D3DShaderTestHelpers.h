// Test helpers for Direct3D shader compilation, for every Direct3D test
// binary: an embedder blob cache that answers compilation requests with DXBC
// compiled at test time by the system's FXC (d3dcompiler_47), and a fixture
// with a null device whose platform keeps a cache and the compile histograms.
#ifndef VELT_NATIVE_D3D_D3DSHADERTESTHELPERS_H_
#define VELT_NATIVE_D3D_D3DSHADERTESTHELPERS_H_

#include <windows.h>

#include <d3dcompiler.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CachedBlob.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/d3d/D3DCompilationRequest.h"
#include "velt/native/d3d/ShaderUtils.h"
#include "velt/platform/Platform.h"
#include "webgpu/webgpu.h"

namespace velt::native::d3d {

// The system FXC's entry points, loaded once per process; null when the
// library is missing.
inline const std::pair<pD3DCompile, pD3DDisassemble>& TestFXCompiler() {
    static const std::pair<pD3DCompile, pD3DDisassemble> functions = [] {
        HMODULE library = LoadLibraryA("d3dcompiler_47.dll");
        if (library == nullptr) {
            return std::pair<pD3DCompile, pD3DDisassemble>(nullptr, nullptr);
        }
        return std::pair(reinterpret_cast<pD3DCompile>(
                             reinterpret_cast<void*>(GetProcAddress(library, "D3DCompile"))),
                         reinterpret_cast<pD3DDisassemble>(
                             reinterpret_cast<void*>(GetProcAddress(library, "D3DDisassemble"))));
    }();
    return functions;
}

// An embedder cache (WGPUVeltCacheDeviceDescriptor) that answers the keys of
// Direct3D compilation requests for a registered stage and entry point with a
// compiled-shader blob of DXBC, compiled from hand-written HLSL when
// registered. Shader model 5.0 has no register spaces: the HLSL binds in
// space 0 only. Everything else misses; nothing is stored.
class CompiledShaderCacheForTesting {
  public:
    // Compiles `hlsl` (entry point kD3DEntryPointName) for `profile` and
    // answers requests for `entryPoint` at `stage` with it. Returns the
    // compiler's messages on failure, empty on success.
    std::string Add(SingleShaderStage stage,
                    const std::string& entryPoint,
                    const std::string& hlsl,
                    const char* profile,
                    bool readsVertexIndex = false,
                    bool readsInstanceIndex = false) {
        pD3DCompile compile = TestFXCompiler().first;
        if (compile == nullptr) {
            return "d3dcompiler_47.dll is missing";
        }
        Microsoft::WRL::ComPtr<ID3DBlob> code;
        Microsoft::WRL::ComPtr<ID3DBlob> errors;
        HRESULT result = compile(hlsl.data(), hlsl.size(), nullptr, nullptr, nullptr,
                                 kD3DEntryPointName, profile, 0, 0, &code, &errors);
        if (FAILED(result) || code == nullptr) {
            return errors != nullptr
                       ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                     errors->GetBufferSize())
                       : std::string("D3DCompile failed");
        }
        CompiledShaderOutput output;
        output.bytecodeBlob = CreateBlob(std::move(code));
        output.readsVertexIndex = readsVertexIndex;
        output.readsInstanceIndex = readsInstanceIndex;
        Blob blob = SerializeCompiledShaderToBlob(output);
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries[{static_cast<uint32_t>(stage), entryPoint}].assign(blob.Data(),
                                                                    blob.Data() + blob.Size());
        return {};
    }

    // Chain this into a device descriptor; it must outlive the device.
    WGPUVeltCacheDeviceDescriptor* Descriptor() {
        mDescriptor = {};
        mDescriptor.chain.sType = WGPUSType_VeltCacheDeviceDescriptor;
        mDescriptor.isolationKey = {"d3d-shaders", WGPU_STRLEN};
        mDescriptor.loadDataFunction = &Load;
        mDescriptor.storeDataFunction = &Store;
        mDescriptor.functionUserdata = this;
        return &mDescriptor;
    }

    // How many loads were answered.
    int hits = 0;

  private:
    // Finds "D3DCompilationRequest\0" and reads the 64-byte module hash, the
    // entry point (u64 length, bytes) and the stage (u32) after it.
    static size_t Load(const void* key,
                       size_t keySize,
                       void* value,
                       size_t valueSize,
                       void* userdata) {
        auto* self = static_cast<CompiledShaderCacheForTesting*>(userdata);
        std::string_view bytes(static_cast<const char*>(key), keySize);
        constexpr std::string_view kMarker("D3DCompilationRequest\0", 22);
        size_t at = bytes.find(kMarker);
        if (at == std::string_view::npos) {
            return 0;
        }
        at += kMarker.size() + 64;
        uint64_t nameLength = 0;
        if (at + 8 > bytes.size()) {
            return 0;
        }
        std::memcpy(&nameLength, bytes.data() + at, 8);
        at += 8;
        if (nameLength > bytes.size() || at + nameLength + 4 > bytes.size()) {
            return 0;
        }
        std::string name(bytes.substr(at, nameLength));
        uint32_t stage = 0;
        std::memcpy(&stage, bytes.data() + at + nameLength, 4);

        std::lock_guard<std::mutex> lock(self->mMutex);
        auto found = self->mEntries.find({stage, name});
        if (found == self->mEntries.end()) {
            return 0;
        }
        if (value != nullptr && valueSize >= found->second.size()) {
            std::memcpy(value, found->second.data(), found->second.size());
            ++self->hits;
        }
        return found->second.size();
    }
    static void Store(const void*, size_t, const void*, size_t, void*) {}

    std::mutex mMutex;
    std::map<std::pair<uint32_t, std::string>, std::vector<uint8_t>> mEntries;
    WGPUVeltCacheDeviceDescriptor mDescriptor = {};
};

// A platform with a clock, a blob cache in memory and a record of the
// Direct3D compile histograms.
class ShaderCachePlatform : public platform::Platform, public platform::CachingInterface {
  public:
    double CurrentTimeInSeconds() override { return mNow += 0.001; }
    const unsigned char* QueryTraceCategory(platform::TraceCategory) override {
        return &traceEnabled;
    }
    uint64_t RecordTraceEvent(char phase,
                              const unsigned char*,
                              const char* name,
                              uint64_t,
                              double,
                              int,
                              const char**,
                              const unsigned char*,
                              const uint64_t*,
                              unsigned char) override {
        std::lock_guard<std::mutex> lock(mMutex);
        traceEvents.push_back(std::string(1, phase) + " " + name);
        return 0;
    }
    void RecordTimingHistogram(const char* name, int, int, int, int) override {
        if (std::string_view(name).find(".CompileShader") != std::string_view::npos) {
            std::lock_guard<std::mutex> lock(mMutex);
            histograms.push_back(name);
        }
    }
    platform::CachingInterface* GetBlobCacheHooks() override { return this; }
    size_t LoadData(const void* key, size_t keySize, void* value, size_t valueSize) override {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = blobs.find(std::string(static_cast<const char*>(key), keySize));
        if (it == blobs.end()) {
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
        blobs[std::string(static_cast<const char*>(key), keySize)].assign(bytes, bytes + valueSize);
    }

    std::mutex mMutex;
    std::vector<std::string> histograms;
    std::map<std::string, std::vector<uint8_t>> blobs;
    // Non-zero while trace events are wanted; each is recorded as its phase
    // and name.
    unsigned char traceEnabled = 0;
    std::vector<std::string> traceEvents;

  private:
    double mNow = 1.0;
};

// A null device on an instance with a ShaderCachePlatform, shader modules
// from WGSL, and compilation requests as the Direct3D 11 backend fills them.
class D3DShaderTestBase : public testing::Test {
  protected:
    void SetUp() override {
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.platform = &mPlatform;
        WGPUInstanceDescriptor instanceDescriptor = {};
        instanceDescriptor.nextInChain = &velt.chain;
        instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&instanceDescriptor);
        ASSERT_NE(mInstance, nullptr);

        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo adapterCallback = {};
        adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        adapterCallback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                      void* userdata1,
                                      void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        adapterCallback.userdata1 = &mAdapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, adapterCallback));
        ASSERT_NE(mAdapter, nullptr);
        mDevice = MakeDevice(nullptr);
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        for (WGPUDevice device : mDevices) {
            Procs().deviceRelease(device);
        }
        if (mAdapter != nullptr) {
            Procs().adapterRelease(mAdapter);
        }
        if (mInstance != nullptr) {
            Procs().instanceRelease(mInstance);
        }
    }

    void Wait(WGPUFuture future) {
        WGPUFutureWaitInfo info = {future, 0};
        Procs().instanceWaitAny(mInstance, 1, &info, UINT64_MAX);
    }

    // A device with `chain` (may be null) in its descriptor and `features`
    // required; released by the fixture.
    WGPUDevice MakeDevice(WGPUChainedStruct* chain,
                          const std::vector<WGPUFeatureName>& features = {}) {
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        WGPUDevice device = nullptr;
        WGPURequestDeviceCallbackInfo deviceCallback = {};
        deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        deviceCallback.callback = [](WGPURequestDeviceStatus, WGPUDevice result, WGPUStringView,
                                     void* userdata1,
                                     void*) { *static_cast<WGPUDevice*>(userdata1) = result; };
        deviceCallback.userdata1 = &device;
        Wait(Procs().adapterRequestDevice(mAdapter, &descriptor, deviceCallback));
        if (device != nullptr) {
            mDevices.push_back(device);
        }
        return device;
    }

    ShaderModuleBase* MakeModule(const std::string& wgsl, WGPUDevice device = nullptr) {
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {wgsl.c_str(), wgsl.size()};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        WGPUShaderModule module =
            Procs().deviceCreateShaderModule(device ? device : mDevice, &descriptor);
        mModules.push_back(module);
        return FromAPI(module);
    }

    // The request the Direct3D 11 backend makes for `entryPoint` at `stage`
    // with every toggle at its default: FXC, shader model 5.0.
    D3DCompilationRequest MakeRequest(ShaderModuleBase* module,
                                      std::string_view entryPoint,
                                      SingleShaderStage stage) {
        D3DCompilationRequest request;
        HlslTranslationInputs& hlsl = request.hlsl;
        hlsl.shaderModuleContentHash = module->GetContentDigest();
        hlsl.programHandle = module->UseLumoProgram();
        hlsl.module = module;
        hlsl.entryPointName = entryPoint;
        hlsl.stage = stage;
        hlsl.shaderModel = 50;
        hlsl.firstIndexUniformSpace = 4;
        hlsl.writerOptions.truncate_interstage_variables = stage == SingleShaderStage::Vertex;
        hlsl.writerOptions.polyfill_packed_4x8_dot_product = true;
        hlsl.writerOptions.polyfill_pack_unpack_4x8 = true;
        hlsl.writerOptions.compiler = lumo::hlsl::writer::Compiler::kFXC;
        hlsl.writerOptions.bindings.uniform[{4, 0}] = {0, 13};
        DeviceBase* device = module->GetDevice();
        hlsl.limits = WorkgroupLimits::FromLimits(device->GetLimits());
        hlsl.adapterWorkgroupLimits = hlsl.limits;
        static constexpr const char* kProfiles[] = {"vs_5_0", "ps_5_0", "cs_5_0"};
        request.bytecode.d3dCompileFlags = 0x4000 | 0x8 | 0x2000;
        request.bytecode.compilerKind = Compiler::FXC;
        request.bytecode.compilerVersion = 47;
        request.bytecode.fxcProfile = kProfiles[static_cast<uint32_t>(stage)];
        request.bytecode.d3dCompileFunction = TestFXCompiler().first;
        request.tracingPlatform = &mPlatform;
        return request;
    }

    ShaderCachePlatform mPlatform;
    WGPUInstance mInstance = nullptr;
    WGPUAdapter mAdapter = nullptr;
    WGPUDevice mDevice = nullptr;
    std::vector<WGPUDevice> mDevices;
    std::vector<WGPUShaderModule> mModules;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_D3DSHADERTESTHELPERS_H_
