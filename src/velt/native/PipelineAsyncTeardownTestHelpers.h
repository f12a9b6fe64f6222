// Test helpers: asynchronous pipeline creations still initialising on
// workers when the application releases or destroys the device, through the
// C interface, for any backend that initialises pipelines on a worker.
#ifndef VELT_NATIVE_PIPELINEASYNCTEARDOWNTESTHELPERS_H_
#define VELT_NATIVE_PIPELINEASYNCTEARDOWNTESTHELPERS_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ComputePipeline.h"
#include "velt/native/ProcTable.h"
#include "velt/native/RenderPipeline.h"
#include "webgpu/webgpu.h"

namespace velt::native::pipeline_async_teardown {

enum class PipelineKind { Compute, Render };
enum class TeardownKind { Release, Destroy };

// One row: the pipelines' kind, the callback mode, how the device goes, and
// whether the device has the implicit-synchronization lock.
struct TeardownCase {
    PipelineKind pipeline;
    WGPUCallbackMode mode;
    TeardownKind teardown;
    bool implicitSynchronization;
};

inline std::vector<TeardownCase> AllTeardownCases() {
    std::vector<TeardownCase> cases;
    for (PipelineKind pipeline : {PipelineKind::Compute, PipelineKind::Render}) {
        for (WGPUCallbackMode mode :
             {WGPUCallbackMode_WaitAnyOnly, WGPUCallbackMode_AllowProcessEvents,
              WGPUCallbackMode_AllowSpontaneous}) {
            for (TeardownKind teardown : {TeardownKind::Release, TeardownKind::Destroy}) {
                for (bool locked : {true, false}) {
                    cases.push_back({pipeline, mode, teardown, locked});
                }
            }
        }
    }
    return cases;
}

inline std::string TeardownCaseName(const ::testing::TestParamInfo<TeardownCase>& info) {
    const TeardownCase& row = info.param;
    std::string name = row.pipeline == PipelineKind::Compute ? "Compute" : "Render";
    switch (row.mode) {
        case WGPUCallbackMode_WaitAnyOnly:
            name += "WaitAnyOnly";
            break;
        case WGPUCallbackMode_AllowProcessEvents:
            name += "AllowProcessEvents";
            break;
        default:
            name += "AllowSpontaneous";
            break;
    }
    name += row.teardown == TeardownKind::Release ? "Release" : "Destroy";
    name += row.implicitSynchronization ? "Locked" : "Unlocked";
    return name;
}

// Creations per run: as many as the workers take at once, and more.
constexpr size_t kPipelineCount = 16;

// What the callbacks of one run received.
class TeardownRun {
  public:
    TeardownRun(const VeltProcTable& procs, const TeardownCase& row) : mProcs(procs), mRow(row) {}

    // Makes kPipelineCount different pipelines asynchronously (an override
    // differs, so none is found in the cache), waits for the first one's
    // future, then releases or destroys `device` and delivers the rest the
    // way the callback mode allows. Takes over the caller's reference to
    // `device`.
    void Run(WGPUInstance instance, WGPUDevice device) {
        WGPUShaderModule module = MakeModule(device);
        for (size_t i = 0; i < kPipelineCount; ++i) {
            mFutures[i] = CreatePipeline(device, module, i);
        }
        mProcs.shaderModuleRelease(module);

        // The first one finishes while the device is alive. A spontaneous
        // callback may still be running on its worker when the wait sees the
        // event delivered.
        WGPUFutureWaitInfo first = {mFutures[0], 0};
        EXPECT_EQ(mProcs.instanceWaitAny(instance, 1, &first, UINT64_MAX), WGPUWaitStatus_Success);
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] { return mRecords[0].calls > 0; });
        }

        if (mRow.teardown == TeardownKind::Destroy) {
            mProcs.deviceDestroy(device);
        } else {
            mProcs.deviceRelease(device);
        }

        // Releasing or destroying the device waited for every
        // initialisation: each future is ready now.
        switch (mRow.mode) {
            case WGPUCallbackMode_WaitAnyOnly:
                for (size_t i = 0; i < kPipelineCount; ++i) {
                    WGPUFutureWaitInfo info = {mFutures[i], 0};
                    EXPECT_EQ(mProcs.instanceWaitAny(instance, 1, &info, 0), WGPUWaitStatus_Success)
                        << "pipeline " << i;
                    EXPECT_TRUE(info.completed) << "pipeline " << i;
                }
                break;
            case WGPUCallbackMode_AllowProcessEvents:
                mProcs.instanceProcessEvents(instance);
                break;
            default: {
                // Spontaneous callbacks may still be on their way on the
                // workers.
                std::unique_lock<std::mutex> lock(mMutex);
                mChanged.wait(lock, [this] { return mTotalCalls >= kPipelineCount; });
                break;
            }
        }
        // Nothing is delivered twice.
        mProcs.instanceProcessEvents(instance);

        std::lock_guard<std::mutex> lock(mMutex);
        EXPECT_EQ(mTotalCalls, kPipelineCount);
        for (size_t i = 0; i < kPipelineCount; ++i) {
            const Record& record = mRecords[i];
            EXPECT_EQ(record.calls, 1) << "pipeline " << i;
            // Finished or not, a pipeline of a device that went is handed
            // out: the standard resolves the creation with the pipeline once
            // the device is lost.
            EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_Success)
                << "pipeline " << i << ": " << record.message;
            EXPECT_TRUE(record.hadPipeline) << "pipeline " << i;
        }
        EXPECT_FALSE(mRecords[0].wasError) << "the pipeline made before the device went";
        for (Record& record : mRecords) {
            ReleasePipeline(record.pipeline);
            record.pipeline = nullptr;
        }
        if (mRow.teardown == TeardownKind::Destroy) {
            mProcs.deviceRelease(device);
        }
    }

  private:
    struct Record {
        int calls = 0;
        WGPUCreatePipelineAsyncStatus status = {};
        std::string message;
        bool hadPipeline = false;
        bool wasError = false;
        void* pipeline = nullptr;
    };

    WGPUShaderModule MakeModule(WGPUDevice device) {
        static constexpr char kCompute[] =
            "override k : u32 = 0u;\n"
            "@group(0) @binding(0) var<storage, read_write> data : array<u32>;\n"
            "@compute @workgroup_size(1) fn main() { data[0] = k; }\n";
        static constexpr char kRender[] =
            "override k : f32 = 0.0;\n"
            "@vertex fn vs() -> @builtin(position) vec4f { return vec4f(k, 0.0, 0.0, 1.0); }\n"
            "@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }\n";
        WGPUShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {mRow.pipeline == PipelineKind::Compute ? kCompute : kRender, WGPU_STRLEN};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        return mProcs.deviceCreateShaderModule(device, &descriptor);
    }

    WGPUFuture CreatePipeline(WGPUDevice device, WGPUShaderModule module, size_t index) {
        WGPUConstantEntry constant = {};
        constant.key = {"k", WGPU_STRLEN};
        constant.value = static_cast<double>(index);
        void* userdata2 = reinterpret_cast<void*>(static_cast<uintptr_t>(index));
        if (mRow.pipeline == PipelineKind::Compute) {
            WGPUComputePipelineDescriptor descriptor = {};
            descriptor.compute.module = module;
            descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
            descriptor.compute.constantCount = 1;
            descriptor.compute.constants = &constant;
            WGPUCreateComputePipelineAsyncCallbackInfo info = {};
            info.mode = mRow.mode;
            info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                               WGPUStringView message, void* userdata1, void* userdata2) {
                static_cast<TeardownRun*>(userdata1)->OnCallback(
                    userdata2, status, pipeline,
                    pipeline != nullptr && FromAPI(pipeline)->IsError(), message);
            };
            info.userdata1 = this;
            info.userdata2 = userdata2;
            return mProcs.deviceCreateComputePipelineAsync(device, &descriptor, info);
        }
        WGPUColorTargetState target = {};
        target.format = WGPUTextureFormat_RGBA8Unorm;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragment = {};
        fragment.module = module;
        fragment.entryPoint = {"fs", WGPU_STRLEN};
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.vertex.module = module;
        descriptor.vertex.entryPoint = {"vs", WGPU_STRLEN};
        descriptor.vertex.constantCount = 1;
        descriptor.vertex.constants = &constant;
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xffffffffu;
        descriptor.fragment = &fragment;
        WGPUCreateRenderPipelineAsyncCallbackInfo info = {};
        info.mode = mRow.mode;
        info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                           WGPUStringView message, void* userdata1, void* userdata2) {
            static_cast<TeardownRun*>(userdata1)->OnCallback(
                userdata2, status, pipeline, pipeline != nullptr && FromAPI(pipeline)->IsError(),
                message);
        };
        info.userdata1 = this;
        info.userdata2 = userdata2;
        return mProcs.deviceCreateRenderPipelineAsync(device, &descriptor, info);
    }

    void ReleasePipeline(void* pipeline) {
        if (pipeline == nullptr) {
            return;
        }
        if (mRow.pipeline == PipelineKind::Compute) {
            mProcs.computePipelineRelease(static_cast<WGPUComputePipeline>(pipeline));
        } else {
            mProcs.renderPipelineRelease(static_cast<WGPURenderPipeline>(pipeline));
        }
    }

    void SetLabel(void* pipeline) {
        const WGPUStringView label = {"delivered", WGPU_STRLEN};
        if (mRow.pipeline == PipelineKind::Compute) {
            mProcs.computePipelineSetLabel(static_cast<WGPUComputePipeline>(pipeline), label);
        } else {
            mProcs.renderPipelineSetLabel(static_cast<WGPURenderPipeline>(pipeline), label);
        }
    }

    void OnCallback(void* userdata2,
                    WGPUCreatePipelineAsyncStatus status,
                    void* pipeline,
                    bool wasError,
                    WGPUStringView message) {
        const size_t index = static_cast<size_t>(reinterpret_cast<uintptr_t>(userdata2));
        // With the device lock, a spontaneous callback on a worker uses the
        // pipeline through entries that take that lock, and releases it,
        // as an application would; without it, the application must not
        // call the device from two threads at once, so the test thread
        // releases the pipelines.
        const bool usesPipelineHere = mRow.implicitSynchronization && pipeline != nullptr;
        if (usesPipelineHere) {
            SetLabel(pipeline);
            ReleasePipeline(pipeline);
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (index < kPipelineCount) {
                Record& record = mRecords[index];
                ++record.calls;
                record.status = status;
                record.message.assign(message.data != nullptr ? message.data : "",
                                      message.data == nullptr         ? 0
                                      : message.length == WGPU_STRLEN ? std::strlen(message.data)
                                                                      : message.length);
                record.hadPipeline = pipeline != nullptr;
                record.wasError = wasError;
                record.pipeline = usesPipelineHere ? nullptr : pipeline;
            }
            ++mTotalCalls;
            // Under the mutex: once it is unlocked, the test thread may see
            // every call and destroy this object.
            mChanged.notify_all();
        }
    }

    const VeltProcTable& mProcs;
    const TeardownCase mRow;
    std::array<WGPUFuture, kPipelineCount> mFutures = {};
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::array<Record, kPipelineCount> mRecords = {};
    size_t mTotalCalls = 0;
};

}  // namespace velt::native::pipeline_async_teardown

#endif  // VELT_NATIVE_PIPELINEASYNCTEARDOWNTESTHELPERS_H_
