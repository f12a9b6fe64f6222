// Direct3D 12 compute pipelines: the compile flags of their stages, their
// cache-key bytes, the generated HLSL compiled at shader model 5.1 into
// pipeline states, and pipeline states made on vkd3d from DXBC in the
// embedder's cache, with the driver-blob handling around them.
#include "velt/native/d3d12/ComputePipelineD3D12.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/native/CacheKey.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/d3d/D3DShaderTestHelpers.h"
#include "velt/native/d3d12/D3D12PipelineTestHelpers.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/PipelineStateCacheD3D12.h"

namespace velt::native::d3d12 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct CompileFlagsCase {
    const char* name;
    std::vector<const char*> enabledToggles;
    // The module's strict-math option, when it sets one.
    std::optional<bool> strictMath;
    uint32_t flags;
};

// OPTIMIZATION_LEVEL0 0x4000, LEVEL3 0x8000, DEBUG 0x1, SKIP_OPTIMIZATION
// 0x4, PACK_MATRIX_ROW_MAJOR 0x8, IEEE_STRICTNESS 0x2000.
const std::vector<CompileFlagsCase> kCompileFlagsCases = {
    {"Default", {}, std::nullopt, 0x6008},
    {"FxcOptimizations", {"fxc_optimizations"}, std::nullopt, 0x2008},
    {"DebugSymbols", {"emit_hlsl_debug_symbols"}, std::nullopt, 0x600D},
    {"IeeeStrictnessDisabled", {"d3d_disable_ieee_strictness"}, std::nullopt, 0x4008},
    {"Dxc", {"use_dxc"}, std::nullopt, 0xA008},
    {"DxcDebugSymbols", {"use_dxc", "emit_hlsl_debug_symbols"}, std::nullopt, 0xA00D},
    {"StrictMathOff", {}, false, 0x4008},
    {"StrictMathOnOverToggle", {"d3d_disable_ieee_strictness"}, true, 0x6008},
};

// The flags read only toggles and the module: a null device carries both.
class CompileFlagsTest : public d3d::D3DShaderTestBase,
                         public testing::WithParamInterface<CompileFlagsCase> {};

TEST_P(CompileFlagsTest, FromTogglesAndStrictMath) {
    const CompileFlagsCase& testCase = GetParam();
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = testCase.enabledToggles.size();
    toggles.enabledToggles = testCase.enabledToggles.data();
    WGPUDevice device =
        MakeDevice(&toggles.chain, {WGPUFeatureName_ShaderModuleCompilationOptions});
    ASSERT_NE(device, nullptr);

    const std::string wgsl = "@compute @workgroup_size(1) fn main() {}";
    WGPUShaderSourceWGSL source = {};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = {wgsl.c_str(), wgsl.size()};
    WGPUShaderModuleCompilationOptions options = {};
    options.chain.sType = WGPUSType_ShaderModuleCompilationOptions;
    options.strictMath = testCase.strictMath.value_or(false) ? 1 : 0;
    if (testCase.strictMath.has_value()) {
        source.chain.next = &options.chain;
    }
    WGPUShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = &source.chain;
    WGPUShaderModule module = Procs().deviceCreateShaderModule(device, &descriptor);
    mModules.push_back(module);

    DeviceBase* backendDevice = FromAPI(device);
    EXPECT_EQ(AddStageCompileFlags(ComputeBaseCompileFlags(backendDevice), backendDevice,
                                   FromAPI(module)),
              testCase.flags);
}

INSTANTIATE_TEST_SUITE_P(,
                         CompileFlagsTest,
                         testing::ValuesIn(kCompileFlagsCases),
                         [](const testing::TestParamInfo<CompileFlagsCase>& info) {
                             return std::string(info.param.name);
                         });

// A blob over a byte vector, as a serialised root signature comes.
class BytesBlob final : public ID3DBlob {
  public:
    explicit BytesBlob(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return mBytes.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return mBytes.size(); }

  private:
    std::vector<uint8_t> mBytes;
};

// CS, NodeMask, Flags, then the blob behind its presence byte; integers
// little-endian, byte strings behind their u64 length.
TEST(ComputePipelineKeyTest, BytesMatchTheDescription) {
    const uint8_t shader[] = {0xAA, 0xBB, 0xCC};
    D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
    desc.CS = {shader, sizeof(shader)};
    desc.NodeMask = 0x01020304;
    desc.Flags = static_cast<D3D12_PIPELINE_STATE_FLAGS>(1);
    BytesBlob rootSignature({0x10, 0x20, 0x30, 0x40, 0x50});

    CacheKey withBlob;
    AppendComputePipelineStateKey(&withBlob, desc, &rootSignature);
    const std::vector<uint8_t> expected = {3,    0,    0,    0,    0,   0, 0, 0,  // CS length
                                           0xAA, 0xBB, 0xCC,                      // CS
                                           0x04, 0x03, 0x02, 0x01,                // NodeMask
                                           1,    0,    0,    0,                   // Flags
                                           1,                                     // blob present
                                           5,    0,    0,    0,    0,   0, 0, 0,  // blob length
                                           0x10, 0x20, 0x30, 0x40, 0x50};         // blob
    EXPECT_EQ(static_cast<const std::vector<uint8_t>&>(withBlob), expected);

    CacheKey withoutBlob;
    AppendComputePipelineStateKey(&withoutBlob, desc, nullptr);
    const std::vector<uint8_t> expectedWithout(expected.begin(), expected.begin() + 20);
    ASSERT_EQ(expectedWithout.back(), 1u);
    std::vector<uint8_t> absent = expectedWithout;
    absent.back() = 0;
    EXPECT_EQ(static_cast<const std::vector<uint8_t>&>(withoutBlob), absent);
}

constexpr char kComputeWgsl[] = R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn counts(@builtin(num_workgroups) n : vec3u) { data[0] = n.x; }
@compute @workgroup_size(1) fn plain() { data[0] = 1u; }
)";

class ComputePipelineD3D12Test : public D3D12PipelineTest {
  protected:
    WGPUComputePipelineDescriptor Descriptor(const char* entryPoint) {
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.layout = MakeLayout({{BufferEntry(0, WGPUBufferBindingType_Storage)}});
        descriptor.compute.module = MakeModule(kComputeWgsl);
        descriptor.compute.entryPoint = {entryPoint, WGPU_STRLEN};
        return descriptor;
    }

    struct AsyncOutcome {
        WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_CallbackCancelled;
        WGPUComputePipeline pipeline = nullptr;
        std::string message;
    };
    AsyncOutcome CreateAsync(const WGPUComputePipelineDescriptor& descriptor) {
        AsyncOutcome outcome;
        WGPUCreateComputePipelineAsyncCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                           WGPUStringView message, void* out, void*) {
            *static_cast<AsyncOutcome*>(out) = {status, pipeline, ToString(message)};
        };
        info.userdata1 = &outcome;
        Wait(Procs().deviceCreateComputePipelineAsync(mDevice, &descriptor, info));
        mComputePipelines.push_back(outcome.pipeline);
        return outcome;
    }

    ComputePipeline* Create(const WGPUComputePipelineDescriptor& descriptor) {
        WGPUComputePipeline created = Procs().deviceCreateComputePipeline(mDevice, &descriptor);
        mComputePipelines.push_back(created);
        return static_cast<ComputePipeline*>(FromAPI(created));
    }
};

// The generated HLSL compiles at shader model 5.1 (FXC, under Wine vkd3d-shader through the
// stage's repairing d3dcompiler_47.dll: the storage buffer is a raw UAV) and makes the pipeline
// state, on both roads and both ways of creating it.
TEST_F(ComputePipelineD3D12Test, GeneratedHlslMakesThePipeline) {
    for (bool useLumoIR : {true, false}) {
        SCOPED_TRACE(useLumoIR ? "IR road" : "syntax-tree road");
        if (mDevice != nullptr) {
            // A device per road: the toggle is the device's.
            Procs().deviceRelease(mDevice);
            mDevice = nullptr;
            Procs().adapterRelease(mAdapter);
            mAdapter = nullptr;
            Procs().instanceRelease(mInstance);
            mInstance = nullptr;
        }
        DeviceOptions options;
        options.disabledToggles.push_back("use_dxc");
        (useLumoIR ? options.enabledToggles : options.disabledToggles).push_back("use_lumo_ir");
        ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice(options));
        WGPUComputePipelineDescriptor descriptor = Descriptor("plain");

        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        ComputePipeline* pipeline = Create(descriptor);
        ScopeError error = PopError();
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        ASSERT_FALSE(pipeline->IsError());
        EXPECT_NE(pipeline->GetPipelineState(), nullptr);

        AsyncOutcome outcome = CreateAsync(descriptor);
        EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success) << outcome.message;
        ASSERT_NE(outcome.pipeline, nullptr);
        EXPECT_NE(static_cast<ComputePipeline*>(FromAPI(outcome.pipeline))->GetPipelineState(),
                  nullptr);
        for (WGPUComputePipeline created : mComputePipelines) {
            Procs().computePipelineRelease(created);
        }
        // The modules and layouts of this device go with it.
        for (WGPUPipelineLayout layout : mLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        for (WGPUBindGroupLayout layout : mBindGroupLayouts) {
            Procs().bindGroupLayoutRelease(layout);
        }
        for (WGPUShaderModule module : mModules) {
            Procs().shaderModuleRelease(module);
        }
        mLayouts.clear();
        mBindGroupLayouts.clear();
        mModules.clear();
        mComputePipelines.clear();
    }
}

// The embedder cache answers the shader compiles with DXBC compiled at test
// time (an empty cs_5_0 shader): the tests of what the cache's answers and
// the driver's blobs do. The pipeline states are vkd3d's.
class SeededComputePipelineTest : public ComputePipelineD3D12Test {
  protected:
    void SetUpSeeded(std::vector<const char*> enabledToggles = {}) {
        for (const char* entryPoint : {"counts", "plain"}) {
            std::string messages =
                mCache.shaders.Add(SingleShaderStage::Compute, entryPoint,
                                   "[numthreads(1, 1, 1)] void velt_entry_point() {}", "cs_5_0");
            ASSERT_EQ(messages, "") << "the system's FXC refused an empty compute shader";
        }
        DeviceOptions options;
        options.enabledToggles = std::move(enabledToggles);
        options.disabledToggles.push_back("use_dxc");
        options.cache = mCache.Descriptor();
        // The stand-in device answers pipeline-state creations for tests
        // that play the driver.
        mUseStandInDevice = true;
        ASSERT_NO_FATAL_FAILURE(SetUpPipelineDevice(options));
    }

    PipelineCacheForTesting mCache;
};

// A cached shader, a new pipeline state: the shader compile is a hit, the
// state a miss. vkd3d has no driver blobs (GetCachedBlob gives E_NOTIMPL, a
// runtime that cannot serialise pipeline states): nothing is stored, and no
// error reaches the instance.
TEST_F(SeededComputePipelineTest, CachedShaderMakesThePipelineState) {
    ASSERT_NO_FATAL_FAILURE(SetUpSeeded());
    if (IsSkipped()) {
        return;
    }
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Internal);
    ComputePipeline* pipeline = Create(Descriptor("counts"));
    EXPECT_EQ(PopError().type, WGPUErrorType_NoError);
    ASSERT_FALSE(pipeline->IsError());
    EXPECT_NE(pipeline->GetPipelineState(), nullptr);
    EXPECT_EQ(mCache.shaders.hits, 1);
    EXPECT_THAT(
        mPlatform.HistogramsWith("D3D12."),
        ElementsAre("D3D12.CompileShader.CacheHit", "D3D12.CreateComputePipelineState.CacheMiss"));
    EXPECT_THAT(InstanceErrors(), IsEmpty());
    EXPECT_EQ(mCache.stores, 0);

    // The entry point reads num_workgroups: indirect dispatches pass them
    // through the layout's signature.
    EXPECT_TRUE(pipeline->UsesNumWorkgroups());
    ResultOrError<ID3D12CommandSignature*> layoutSignature =
        pipeline->GetDispatchIndirectCommandSignature();
    ASSERT_FALSE(layoutSignature.IsError());
    EXPECT_NE(layoutSignature.AcquireSuccess(), GetDevice()->GetDispatchIndirectSignature().Get());

    // On a worker: the other entry point, with the device's plain signature.
    AsyncOutcome outcome = CreateAsync(Descriptor("plain"));
    ASSERT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success) << outcome.message;
    auto* asyncPipeline = static_cast<ComputePipeline*>(FromAPI(outcome.pipeline));
    EXPECT_NE(asyncPipeline->GetPipelineState(), nullptr);
    EXPECT_FALSE(asyncPipeline->UsesNumWorkgroups());
    ResultOrError<ID3D12CommandSignature*> plainSignature =
        asyncPipeline->GetDispatchIndirectCommandSignature();
    ASSERT_FALSE(plainSignature.IsError());
    EXPECT_EQ(plainSignature.AcquireSuccess(), GetDevice()->GetDispatchIndirectSignature().Get());
    EXPECT_EQ(mCache.shaders.hits, 2);
    EXPECT_THAT(InstanceErrors(), IsEmpty());
    EXPECT_EQ(mCache.stores, 0);
}

// A blob from another driver is refused with DRIVER_VERSION_MISMATCH (the
// stand-in device answers for the driver): the state is made again without it and the
// creation counts as a miss.
TEST_F(SeededComputePipelineTest, DriverVersionMismatchIsRetriedAsAMiss) {
    mCache.otherBlob = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_NO_FATAL_FAILURE(SetUpSeeded());
    if (IsSkipped()) {
        return;
    }
    std::vector<bool> offers;
    StandIn()->SetPipelineStateCreation([&offers](bool offersCachedBlob) -> std::optional<HRESULT> {
        offers.push_back(offersCachedBlob);
        if (offersCachedBlob) {
            return D3D12_ERROR_DRIVER_VERSION_MISMATCH;
        }
        return std::nullopt;
    });
    ComputePipeline* pipeline = Create(Descriptor("plain"));
    ASSERT_FALSE(pipeline->IsError());
    EXPECT_NE(pipeline->GetPipelineState(), nullptr);
    EXPECT_THAT(offers, ElementsAre(true, false));
    EXPECT_GE(mCache.otherLoads, 1);
    EXPECT_THAT(mPlatform.HistogramsWith("PipelineState"),
                ElementsAre("D3D12.CreateComputePipelineState.CacheMiss"));
}

// Any other failure of the driver fails the pipeline with the creation's
// context; nothing is retried.
TEST_F(SeededComputePipelineTest, CreationFailureIsTheInternalError) {
    ASSERT_NO_FATAL_FAILURE(SetUpSeeded());
    if (IsSkipped()) {
        return;
    }
    int calls = 0;
    StandIn()->SetPipelineStateCreation([&calls](bool) -> std::optional<HRESULT> {
        ++calls;
        return E_INVALIDARG;
    });
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Internal);
    ComputePipeline* pipeline = Create(Descriptor("plain"));
    ScopeError error = PopError();
    EXPECT_TRUE(pipeline->IsError());
    EXPECT_EQ(error.type, WGPUErrorType_Internal);
    EXPECT_THAT(error.message,
                HasSubstr("D3D12 creating pipeline state failed with E_INVALIDARG (0x80070057)"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(mPlatform.HistogramsWith("PipelineState").empty());
}

// The label reaches the pipeline state while labels are passed to the
// backend; the released pipeline's state stays with the device until the
// GPU is done.
TEST_F(SeededComputePipelineTest, DebugNameAndDeferredRelease) {
    ASSERT_NO_FATAL_FAILURE(SetUpSeeded({"use_user_defined_labels_in_backend"}));
    if (IsSkipped()) {
        return;
    }
    WGPUComputePipelineDescriptor descriptor = Descriptor("plain");
    descriptor.label = {"pipe", WGPU_STRLEN};
    WGPUComputePipeline created = Procs().deviceCreateComputePipeline(mDevice, &descriptor);
    auto* pipeline = static_cast<ComputePipeline*>(FromAPI(created));
    ASSERT_FALSE(pipeline->IsError());
    // WKPDID_D3DDebugObjectName.
    constexpr GUID kDebugObjectName = {
        0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};
    char name[64] = {};
    UINT size = sizeof(name);
    ASSERT_TRUE(
        SUCCEEDED(pipeline->GetPipelineState()->GetPrivateData(kDebugObjectName, &size, name)));
    EXPECT_EQ(std::string(name, size), "Velt_ComputePipeline_pipe");

    ComPtr<ID3D12PipelineState> state = pipeline->GetPipelineState();
    const size_t retained = GetDevice()->GetRetainedObjectCountForTesting();
    Procs().computePipelineRelease(created);
    EXPECT_EQ(GetDevice()->GetRetainedObjectCountForTesting(), retained + 1);
    // Ours and the device's.
    state->AddRef();
    EXPECT_EQ(state->Release(), 2u);
}

}  // namespace
}  // namespace velt::native::d3d12
