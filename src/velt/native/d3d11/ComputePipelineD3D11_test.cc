// Direct3D 11 compute pipelines through the C interface: the generated HLSL
// compiles, or meets a limit of Wine's FXC and fails cleanly with its message; DXBC from
// the embedder's cache becomes DXVK's compute shader, synchronously and on a
// worker.
#include "velt/native/d3d11/ComputePipelineD3D11.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11PipelineTestHelpers.h"

namespace velt::native::d3d11 {
namespace {

using ::testing::HasSubstr;

// Creates compute pipelines through the C interface from one WGSL module and checks the native
// shader or the error that results. The entry points share a storage buffer and differ in what
// they need: the workgroup count, nothing extra, or the array's length. The first fixture supplies
// descriptors and an asynchronous creation helper. The second fills a shader cache before making
// its device, so pipelines can be created there without compiling the generated HLSL.
constexpr char kComputeWgsl[] = R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn counts(@builtin(num_workgroups) n : vec3u) { data[0] = n.x; }
@compute @workgroup_size(1) fn plain() { data[0] = 1u; }
@compute @workgroup_size(1) fn measures() { data[0] = arrayLength(&data); }
)";

class D3D11ComputePipelineTest : public D3D11PipelineTest {
  protected:
    // Makes a new layout and module on each call. The descriptor keeps the entryPoint pointer and
    // not a copy, so the string must outlive it; the tests pass literals.
    WGPUComputePipelineDescriptor Descriptor(WGPUDevice device, const char* entryPoint) {
        WGPUComputePipelineDescriptor descriptor = {};
        descriptor.layout = MakeLayout(
            device, {{BufferEntry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage)}});
        descriptor.compute.module = MakeModule(device, kComputeWgsl);
        descriptor.compute.entryPoint = {entryPoint, WGPU_STRLEN};
        return descriptor;
    }

    struct AsyncOutcome {
        // The default is not Success, so an outcome whose callback never ran cannot pass for a
        // created pipeline.
        WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_CallbackCancelled;
        WGPUComputePipeline pipeline = nullptr;
        std::string message;
    };
    // The callback writes through a pointer to the local outcome, so the Wait has to finish before
    // this function returns. The message is stored as a std::string, which stays usable after the
    // callback's view of it is gone.
    AsyncOutcome CreateAsync(WGPUDevice device, const WGPUComputePipelineDescriptor& descriptor) {
        AsyncOutcome outcome;
        WGPUCreateComputePipelineAsyncCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                           WGPUStringView message, void* out, void*) {
            *static_cast<AsyncOutcome*>(out) = {status, pipeline, ToString(message)};
        };
        info.userdata1 = &outcome;
        Wait(Procs().deviceCreateComputePipelineAsync(device, &descriptor, info));
        // A failed creation delivers a null pipeline, which is kept out of the list.
        if (outcome.pipeline != nullptr) {
            mComputePipelines.push_back(outcome.pipeline);
        }
        return outcome;
    }
};

// Indexing a runtime-sized array compiles on both roads: the buffer's raw
// view bounds-checks it, so the HLSL reads no size.
TEST_F(D3D11ComputePipelineTest, IndexedStorageBufferCompilesOnBothRoads) {
    for (bool useLumoIR : {true, false}) {
        SCOPED_TRACE(useLumoIR ? "IR road" : "syntax-tree road");
        // The toggle is named explicitly in both rounds, in the enabled list for the IR road and
        // in the disabled list for the other, so the test does not depend on the default.
        DeviceOptions options;
        (useLumoIR ? options.enabledToggles : options.disabledToggles).push_back("use_lumo_ir");
        WGPUDevice device = MakeDevice(options);
        ASSERT_NE(device, nullptr);
        for (const char* entryPoint : {"counts", "plain"}) {
            SCOPED_TRACE(entryPoint);
            WGPUComputePipelineDescriptor descriptor = Descriptor(device, entryPoint);
            // Catches a compile failure in a scope, so that its message can be printed by the
            // check below.
            Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
            WGPUComputePipeline pipeline = Procs().deviceCreateComputePipeline(device, &descriptor);
            mComputePipelines.push_back(pipeline);
            ScopeError error = PopError(device);
            EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
            // The absence of an error is not enough: a non-null shader shows that initialization
            // reached the native object.
            EXPECT_NE(static_cast<ComputePipeline*>(FromAPI(pipeline))->GetD3D11ComputeShader(),
                      nullptr);
        }
    }
}

// arrayLength still reads the buffer's size with
// RWByteAddressBuffer::GetDimensions, which Wine 10's compiler (vkd3d-shader
// 1.14) does not have (E5005). The pipeline fails with the compiler's own
// message, with or without the dump_shaders toggle (which adds the HLSL), on
// both roads and both ways of creating it.
TEST_F(D3D11ComputePipelineTest, ArrayLengthFailsOnWinesCompilerWithItsMessage) {
    constexpr char kMissingMethod[] =
        "E5005: Method 'GetDimensions' is not defined on type 'RWByteAddressBuffer'.";
    for (bool useLumoIR : {true, false}) {
        for (bool dumpShaders : {true, false}) {
            SCOPED_TRACE(useLumoIR ? "IR road" : "syntax-tree road");
            SCOPED_TRACE(dumpShaders ? "dumped" : "not dumped");
            DeviceOptions options;
            if (dumpShaders) {
                options.enabledToggles.push_back("dump_shaders");
            }
            (useLumoIR ? options.enabledToggles : options.disabledToggles).push_back("use_lumo_ir");
            WGPUDevice device = MakeDevice(options);
            ASSERT_NE(device, nullptr);
            WGPUComputePipelineDescriptor descriptor = Descriptor(device, "measures");

            Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
            WGPUComputePipeline pipeline = Procs().deviceCreateComputePipeline(device, &descriptor);
            mComputePipelines.push_back(pipeline);
            ScopeError error = PopError(device);
            EXPECT_EQ(error.type, WGPUErrorType_Validation);
            EXPECT_THAT(error.message, HasSubstr("FXC compile failed with error: E_FAIL msg: "));
            EXPECT_THAT(error.message, HasSubstr(kMissingMethod));
            // The compiler's own line writes the method as 'GetDimensions' in quotes, without a
            // leading dot or an opening parenthesis, so it does not match. The call's text appears
            // only when the HLSL is added, and the search result must therefore equal dumpShaders.
            EXPECT_EQ(error.message.find(".GetDimensions(") != std::string::npos, dumpShaders)
                << error.message;

            // No error scope is pushed for this creation, because the status and message arrive in
            // the callback.
            AsyncOutcome outcome = CreateAsync(device, descriptor);
            EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_ValidationError);
            EXPECT_EQ(outcome.pipeline, nullptr);
            EXPECT_THAT(outcome.message, HasSubstr(kMissingMethod));
        }
    }
}

// The embedder cache answers with DXBC the system's FXC compiles at test time
// from an empty cs_5_0 shader.
class D3D11SeededComputePipelineTest : public D3D11ComputePipelineTest {
  protected:
    void SetUp() override {
        D3D11ComputePipelineTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be tested here or
        // the setup would carry on.
        if (IsSkipped()) {
            return;
        }
        // Both entry points get the same empty shader, each under its own name. That is enough, as
        // the tests never dispatch it.
        for (const char* entryPoint : {"counts", "plain"}) {
            std::string messages =
                mCache.Add(SingleShaderStage::Compute, entryPoint,
                           "[numthreads(1, 1, 1)] void velt_entry_point() {}", "cs_5_0");
            ASSERT_EQ(messages, "") << "the system's FXC refused an empty compute shader";
        }
        // Made after the cache is filled, and given the cache's address. The cache is a fixture
        // member, so it exists for the whole test body.
        mDevice = MakeDevice({{}, {}, &mCache});
        ASSERT_NE(mDevice, nullptr);
    }

    d3d::CompiledShaderCacheForTesting mCache;
    WGPUDevice mDevice = nullptr;
};

// Follows cached bytecode to a native shader, first synchronously and then asynchronously. The hit
// count goes from 0 to 1 to 2, one for each pipeline, which shows that both were served from the
// cache.
TEST_F(D3D11SeededComputePipelineTest, CachedBytecodeBecomesTheComputeShader) {
    WGPUComputePipelineDescriptor descriptor = Descriptor(mDevice, "counts");
    WGPUComputePipeline created = Procs().deviceCreateComputePipeline(mDevice, &descriptor);
    mComputePipelines.push_back(created);
    auto* pipeline = static_cast<ComputePipeline*>(FromAPI(created));
    ASSERT_FALSE(pipeline->IsError());
    ASSERT_NE(pipeline->GetD3D11ComputeShader(), nullptr);
    // The cached shader is empty, so this answer can come only from the WGSL entry point's
    // metadata: "counts" reads num_workgroups, while "plain" below does not.
    EXPECT_TRUE(pipeline->UsesNumWorkgroups());
    EXPECT_EQ(mCache.hits, 1);
    EXPECT_TRUE(mUncapturedErrors.empty());

    {
        ScopedCommandRecordingContext context =
            DeviceOf(mDevice)->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
        pipeline->BindToContext(&context);
        Microsoft::WRL::ComPtr<ID3D11ComputeShader> bound;
        UINT instances = 0;
        // CSGetShader adds a reference to the shader it returns, and the ComPtr releases it at the
        // end of the block.
        context.GetD3D11DeviceContext3()->CSGetShader(&bound, nullptr, &instances);
        EXPECT_EQ(bound.Get(), pipeline->GetD3D11ComputeShader());
        // Unbinds the shader again, so the context does not keep it bound after this check.
        context.GetD3D11DeviceContext3()->CSSetShader(nullptr, nullptr, 0);
    }

    // On a worker: a pipeline of its own, the other entry point.
    AsyncOutcome outcome = CreateAsync(mDevice, Descriptor(mDevice, "plain"));
    ASSERT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success) << outcome.message;
    auto* asyncPipeline = static_cast<ComputePipeline*>(FromAPI(outcome.pipeline));
    EXPECT_NE(asyncPipeline->GetD3D11ComputeShader(), nullptr);
    EXPECT_FALSE(asyncPipeline->UsesNumWorkgroups());
    EXPECT_EQ(mCache.hits, 2);
}

}  // namespace
}  // namespace velt::native::d3d11
