// Test helpers: asynchronous pipeline creations still initialising on
// workers when the application releases or destroys the device, or releases
// the instance right after, through the C interface, for any backend that
// initialises pipelines on a worker.
#ifndef VELT_NATIVE_PIPELINEASYNCTEARDOWNTESTHELPERS_H_
#define VELT_NATIVE_PIPELINEASYNCTEARDOWNTESTHELPERS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
        case WGPUCallbackMode_AllowSpontaneous:
            name += "AllowSpontaneous";
            break;
        case WGPUCallbackMode_Force32:
            ADD_FAILURE() << "no such callback mode in the table";
            break;
    }
    name += row.teardown == TeardownKind::Release ? "Release" : "Destroy";
    name += row.implicitSynchronization ? "Locked" : "Unlocked";
    return name;
}

// Receives the callbacks of the creations a PipelineMaker starts.
class PipelineCallbackSink {
  public:
    // `index` is the creation's; `wasError` tells an error pipeline.
    virtual void OnCallback(size_t index,
                            WGPUCreatePipelineAsyncStatus status,
                            void* pipeline,
                            bool wasError,
                            WGPUStringView message) = 0;

  protected:
    ~PipelineCallbackSink() = default;
};

inline std::string ToText(WGPUStringView message) {
    if (message.data == nullptr) {
        return {};
    }
    return message.length == WGPU_STRLEN ? std::string(message.data)
                                         : std::string(message.data, message.length);
}

// Starts asynchronous creations of one pipeline kind through the C
// interface, and uses and releases what they hand out.
class PipelineMaker {
  public:
    PipelineMaker(const VeltProcTable& procs, PipelineKind kind) : mProcs(procs), mKind(kind) {}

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
        source.code = {mKind == PipelineKind::Compute ? kCompute : kRender, WGPU_STRLEN};
        WGPUShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        return mProcs.deviceCreateShaderModule(device, &descriptor);
    }

    // Creation `index` of `module`'s pipeline, whose override differs from
    // every other index's (so none is found in the cache), reporting to
    // `sink` in `mode`.
    WGPUFuture CreatePipeline(WGPUDevice device,
                              WGPUShaderModule module,
                              size_t index,
                              WGPUCallbackMode mode,
                              PipelineCallbackSink* sink) {
        WGPUConstantEntry constant = {};
        constant.key = {"k", WGPU_STRLEN};
        constant.value = static_cast<double>(index);
        void* userdata2 = reinterpret_cast<void*>(static_cast<uintptr_t>(index));
        if (mKind == PipelineKind::Compute) {
            WGPUComputePipelineDescriptor descriptor = {};
            descriptor.compute.module = module;
            descriptor.compute.entryPoint = {"main", WGPU_STRLEN};
            descriptor.compute.constantCount = 1;
            descriptor.compute.constants = &constant;
            WGPUCreateComputePipelineAsyncCallbackInfo info = {};
            info.mode = mode;
            info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                               WGPUStringView message, void* userdata1, void* userdata2) {
                static_cast<PipelineCallbackSink*>(userdata1)->OnCallback(
                    static_cast<size_t>(reinterpret_cast<uintptr_t>(userdata2)), status, pipeline,
                    pipeline != nullptr && FromAPI(pipeline)->IsError(), message);
            };
            info.userdata1 = sink;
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
        info.mode = mode;
        info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                           WGPUStringView message, void* userdata1, void* userdata2) {
            static_cast<PipelineCallbackSink*>(userdata1)->OnCallback(
                static_cast<size_t>(reinterpret_cast<uintptr_t>(userdata2)), status, pipeline,
                pipeline != nullptr && FromAPI(pipeline)->IsError(), message);
        };
        info.userdata1 = sink;
        info.userdata2 = userdata2;
        return mProcs.deviceCreateRenderPipelineAsync(device, &descriptor, info);
    }

    void ReleasePipeline(void* pipeline) {
        if (pipeline == nullptr) {
            return;
        }
        if (mKind == PipelineKind::Compute) {
            mProcs.computePipelineRelease(static_cast<WGPUComputePipeline>(pipeline));
        } else {
            mProcs.renderPipelineRelease(static_cast<WGPURenderPipeline>(pipeline));
        }
    }

    void SetLabel(void* pipeline) {
        const WGPUStringView label = {"delivered", WGPU_STRLEN};
        if (mKind == PipelineKind::Compute) {
            mProcs.computePipelineSetLabel(static_cast<WGPUComputePipeline>(pipeline), label);
        } else {
            mProcs.renderPipelineSetLabel(static_cast<WGPURenderPipeline>(pipeline), label);
        }
    }

  private:
    const VeltProcTable& mProcs;
    const PipelineKind mKind;
};

// What the callback of one creation received.
struct CallbackRecord {
    int calls = 0;
    WGPUCreatePipelineAsyncStatus status = {};
    std::string message;
    bool hadPipeline = false;
    bool wasError = false;
    // Kept for the test thread to release.
    void* pipeline = nullptr;

    // Counts one call and keeps what it received; the pipeline is kept only
    // when the callback did not release it itself.
    void Add(WGPUCreatePipelineAsyncStatus callStatus,
             WGPUStringView callMessage,
             void* callPipeline,
             bool callWasError,
             bool releasedHere) {
        ++calls;
        status = callStatus;
        message = ToText(callMessage);
        hadPipeline = callPipeline != nullptr;
        wasError = callWasError;
        pipeline = releasedHere ? nullptr : callPipeline;
    }
};

// Creations per run: as many as the workers take at once, and more.
constexpr size_t kPipelineCount = 16;

// What the callbacks of one run received.
class TeardownRun final : public PipelineCallbackSink {
  public:
    TeardownRun(const VeltProcTable& procs, const TeardownCase& row)
        : mProcs(procs), mRow(row), mMaker(procs, row.pipeline) {}

    // Makes kPipelineCount different pipelines asynchronously (an override
    // differs, so none is found in the cache), waits for the first one's
    // future, then releases or destroys `device` and delivers the rest the
    // way the callback mode allows. Takes over the caller's reference to
    // `device`.
    void Run(WGPUInstance instance, WGPUDevice device) {
        WGPUShaderModule module = mMaker.MakeModule(device);
        for (size_t i = 0; i < kPipelineCount; ++i) {
            mFutures[i] = mMaker.CreatePipeline(device, module, i, mRow.mode, this);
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
            case WGPUCallbackMode_AllowSpontaneous: {
                // Spontaneous callbacks may still be on their way on the
                // workers.
                std::unique_lock<std::mutex> lock(mMutex);
                mChanged.wait(lock, [this] { return mTotalCalls >= kPipelineCount; });
                break;
            }
            case WGPUCallbackMode_Force32:
                ADD_FAILURE() << "no such callback mode in the table";
                break;
        }
        // Nothing is delivered twice.
        mProcs.instanceProcessEvents(instance);

        std::lock_guard<std::mutex> lock(mMutex);
        EXPECT_EQ(mTotalCalls, kPipelineCount);
        for (size_t i = 0; i < kPipelineCount; ++i) {
            const CallbackRecord& record = mRecords[i];
            EXPECT_EQ(record.calls, 1) << "pipeline " << i;
            // Finished or not, a pipeline of a device that went is handed
            // out: the standard resolves the creation with the pipeline once
            // the device is lost.
            EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_Success)
                << "pipeline " << i << ": " << record.message;
            EXPECT_TRUE(record.hadPipeline) << "pipeline " << i;
        }
        EXPECT_FALSE(mRecords[0].wasError) << "the pipeline made before the device went";
        for (CallbackRecord& record : mRecords) {
            mMaker.ReleasePipeline(record.pipeline);
            record.pipeline = nullptr;
        }
        if (mRow.teardown == TeardownKind::Destroy) {
            mProcs.deviceRelease(device);
        }
    }

  private:
    void OnCallback(size_t index,
                    WGPUCreatePipelineAsyncStatus status,
                    void* pipeline,
                    bool wasError,
                    WGPUStringView message) override {
        // With the device lock, a spontaneous callback on a worker uses the
        // pipeline through entries that take that lock, and releases it,
        // as an application would; without it, the application must not
        // call the device from two threads at once, so the test thread
        // releases the pipelines.
        const bool usesPipelineHere = mRow.implicitSynchronization && pipeline != nullptr;
        if (usesPipelineHere) {
            mMaker.SetLabel(pipeline);
            mMaker.ReleasePipeline(pipeline);
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (index < kPipelineCount) {
                mRecords[index].Add(status, message, pipeline, wasError, usesPipelineHere);
            }
            ++mTotalCalls;
            // Under the mutex: once it is unlocked, the test thread may see
            // every call and destroy this object.
            mChanged.notify_all();
        }
    }

    const VeltProcTable& mProcs;
    const TeardownCase mRow;
    PipelineMaker mMaker;
    std::array<WGPUFuture, kPipelineCount> mFutures = {};
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::array<CallbackRecord, kPipelineCount> mRecords = {};
    size_t mTotalCalls = 0;
};

// One row of the instance-release runs: the pipelines' kind, how the device
// goes before the instance, and whether the device has the
// implicit-synchronization lock. Each run makes pipelines in all three
// callback modes.
struct InstanceReleaseCase {
    PipelineKind pipeline;
    TeardownKind teardown;
    bool implicitSynchronization;
};

inline std::vector<InstanceReleaseCase> AllInstanceReleaseCases() {
    std::vector<InstanceReleaseCase> cases;
    for (PipelineKind pipeline : {PipelineKind::Compute, PipelineKind::Render}) {
        for (TeardownKind teardown : {TeardownKind::Release, TeardownKind::Destroy}) {
            for (bool locked : {true, false}) {
                cases.push_back({pipeline, teardown, locked});
            }
        }
    }
    return cases;
}

inline std::string InstanceReleaseCaseName(
    const ::testing::TestParamInfo<InstanceReleaseCase>& info) {
    const InstanceReleaseCase& row = info.param;
    std::string name = row.pipeline == PipelineKind::Compute ? "Compute" : "Render";
    name += row.teardown == TeardownKind::Release ? "Release" : "Destroy";
    name += row.implicitSynchronization ? "Locked" : "Unlocked";
    return name;
}

// The application releases (or destroys) the device and at once releases its
// instance, while the creations' deliveries may still be on their way on the
// workers: every callback has run once when wgpuInstanceRelease returns, and
// none runs after. A callback on another thread waits until the test thread
// is about to release the instance, as a slow application's would: so the
// deliveries the workers began meet the release every time.
class InstanceReleaseRun final : public PipelineCallbackSink {
  public:
    // Creations per callback mode.
    static constexpr size_t kPerMode = 6;
    static constexpr size_t kCount = 3 * kPerMode;

    InstanceReleaseRun(const VeltProcTable& procs, const InstanceReleaseCase& row)
        : mProcs(procs), mRow(row), mMaker(procs, row.pipeline) {}

    // Creation i gets the callback mode kModes[i % 3].
    static WGPUCallbackMode ModeOf(size_t index) {
        constexpr WGPUCallbackMode kModes[] = {WGPUCallbackMode_WaitAnyOnly,
                                               WGPUCallbackMode_AllowProcessEvents,
                                               WGPUCallbackMode_AllowSpontaneous};
        return kModes[index % 3];
    }

    // Makes kCount different pipelines asynchronously on `device`, releases
    // or destroys it, then releases `adapter` and `instance`, whose
    // references (the application's only ones) it takes over, and checks
    // the callbacks. False when a callback may still come: the run must then
    // outlive this call (the test failed already).
    [[nodiscard]] bool Run(WGPUInstance instance, WGPUAdapter adapter, WGPUDevice device) {
        mTestThread = std::this_thread::get_id();
        std::unique_lock<std::mutex> gate(mGate);
        WGPUShaderModule module = mMaker.MakeModule(device);
        for (size_t i = 0; i < kCount; ++i) {
            mMaker.CreatePipeline(device, module, i, ModeOf(i), this);
        }
        mProcs.shaderModuleRelease(module);
        if (mRow.teardown == TeardownKind::Destroy) {
            mProcs.deviceDestroy(device);
        } else {
            mProcs.deviceRelease(device);
        }
        mProcs.adapterRelease(adapter);
        gate.unlock();
        mProcs.instanceRelease(instance);

        size_t callsAtReturn = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mInstanceReleased = true;
            callsAtReturn = mTotalCalls;
        }
        EXPECT_EQ(callsAtReturn, kCount)
            << "callbacks had not run when wgpuInstanceRelease returned";
        bool allCame = true;
        if (callsAtReturn < kCount) {
            // Late callbacks still point at this run: wait for them, so that
            // they do not find it freed.
            std::unique_lock<std::mutex> lock(mMutex);
            allCame = mChanged.wait_for(lock, std::chrono::seconds(30),
                                        [this] { return mTotalCalls >= kCount; });
        }
        if (mRow.teardown == TeardownKind::Destroy) {
            mProcs.deviceRelease(device);
        }

        std::lock_guard<std::mutex> lock(mMutex);
        EXPECT_EQ(mLateCalls, 0u) << "callbacks ran after wgpuInstanceRelease returned";
        EXPECT_EQ(mTotalCalls, kCount);
        for (size_t i = 0; i < kCount; ++i) {
            const CallbackRecord& record = mRecords[i];
            EXPECT_EQ(record.calls, 1) << "pipeline " << i;
            if (ModeOf(i) == WGPUCallbackMode_AllowSpontaneous) {
                // The device's teardown waited for every initialisation, so
                // each pipeline finished: a spontaneous creation reports it.
                EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_Success)
                    << "pipeline " << i << ": " << record.message;
                EXPECT_TRUE(record.hadPipeline) << "pipeline " << i;
            } else {
                // Nobody waited or processed events before the instance
                // went: those are cancelled.
                EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_CallbackCancelled)
                    << "pipeline " << i << ": " << record.message;
                EXPECT_FALSE(record.hadPipeline) << "pipeline " << i;
            }
        }
        for (CallbackRecord& record : mRecords) {
            mMaker.ReleasePipeline(record.pipeline);
            record.pipeline = nullptr;
        }
        return allCame;
    }

  private:
    void OnCallback(size_t index,
                    WGPUCreatePipelineAsyncStatus status,
                    void* pipeline,
                    bool wasError,
                    WGPUStringView message) override {
        if (std::this_thread::get_id() != mTestThread) {
            std::lock_guard<std::mutex> gate(mGate);
        }
        // With the device lock, the callback uses and releases the pipeline
        // itself, on a worker or inside wgpuInstanceRelease; without it, the
        // test thread releases the pipelines once nothing else runs.
        const bool usesPipelineHere = mRow.implicitSynchronization && pipeline != nullptr;
        if (usesPipelineHere) {
            mMaker.SetLabel(pipeline);
            mMaker.ReleasePipeline(pipeline);
        }
        std::lock_guard<std::mutex> lock(mMutex);
        if (index < kCount) {
            mRecords[index].Add(status, message, pipeline, wasError, usesPipelineHere);
        }
        ++mTotalCalls;
        if (mInstanceReleased) {
            ++mLateCalls;
        }
        mChanged.notify_all();
    }

    const VeltProcTable& mProcs;
    const InstanceReleaseCase mRow;
    PipelineMaker mMaker;
    std::thread::id mTestThread;
    // Held by the test thread until it releases the instance.
    std::mutex mGate;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::array<CallbackRecord, kCount> mRecords = {};
    size_t mTotalCalls = 0;
    bool mInstanceReleased = false;
    size_t mLateCalls = 0;
};

// Who drops the last reference of each pipeline while the device goes: the
// creation's spontaneous callback on the worker that delivers it, or another
// application thread, at the moment the test thread tears down.
enum class ReleaserKind { Callback, OtherThread };

// One row of the last-release runs: who releases the pipelines, how the
// device goes, and whether the device has the implicit-synchronization lock.
// Every round makes compute and render pipelines.
struct LastReleaseCase {
    ReleaserKind releaser;
    TeardownKind teardown;
    bool implicitSynchronization;
};

inline std::vector<LastReleaseCase> AllLastReleaseCases() {
    std::vector<LastReleaseCase> cases;
    for (ReleaserKind releaser : {ReleaserKind::Callback, ReleaserKind::OtherThread}) {
        for (TeardownKind teardown : {TeardownKind::Release, TeardownKind::Destroy}) {
            for (bool locked : {false, true}) {
                cases.push_back({releaser, teardown, locked});
            }
        }
    }
    return cases;
}

inline std::string LastReleaseCaseName(const ::testing::TestParamInfo<LastReleaseCase>& info) {
    const LastReleaseCase& row = info.param;
    std::string name = row.releaser == ReleaserKind::Callback ? "InCallback" : "OnOtherThread";
    name += row.teardown == TeardownKind::Release ? "Release" : "DestroyThenRelease";
    name += row.implicitSynchronization ? "Locked" : "Unlocked";
    return name;
}

// Rounds per row: each meets another interleaving of the last releases with
// the device's teardown. Before the teardown waited for the DestroyImpl calls
// that last releases on other threads had begun, and before a pipeline the
// teardown had destroyed was kept out of the cache, about one round in a
// hundred of the unlocked callback rows read freed memory on lavapipe, and
// the eight rows' 64 rounds failed in three processes of four there (one of
// four on the null backend).
constexpr int kLastReleaseRounds = 8;

// The application keeps nothing it did not ask for: it makes pipelines of
// both kinds, releases each one it is handed as soon as it is done with it,
// and at once releases (or destroys and releases) the device, then the
// adapter and the instance, while the last releases of the pipelines, and
// with them of their layouts and modules, run on other threads. Nothing may
// touch freed memory (AddressSanitizer watches), every callback runs once,
// and the releases return.
class LastReleaseRun final : public PipelineCallbackSink {
  public:
    // Creations per round, alternately compute and render.
    static constexpr size_t kCount = kPipelineCount;

    LastReleaseRun(const VeltProcTable& procs, const LastReleaseCase& row)
        : mProcs(procs),
          mRow(row),
          mMakers{PipelineMaker(procs, PipelineKind::Compute),
                  PipelineMaker(procs, PipelineKind::Render)} {}

    // Takes over the caller's references to `instance`, `adapter` and
    // `device` (the application's only ones). False when a callback may
    // still come: the run must then outlive this call (the test failed
    // already).
    [[nodiscard]] bool Run(WGPUInstance instance, WGPUAdapter adapter, WGPUDevice device) {
        std::array<WGPUShaderModule, 2> modules = {mMakers[0].MakeModule(device),
                                                   mMakers[1].MakeModule(device)};
        // Delivered on a worker as soon as each is ready when the callback
        // releases; otherwise waited for here, to be released on the other
        // thread.
        const WGPUCallbackMode mode = mRow.releaser == ReleaserKind::Callback
                                          ? WGPUCallbackMode_AllowSpontaneous
                                          : WGPUCallbackMode_WaitAnyOnly;
        std::array<WGPUFuture, kCount> futures = {};
        for (size_t i = 0; i < kCount; ++i) {
            futures[i] = mMakers[i % 2].CreatePipeline(device, modules[i % 2], i, mode, this);
        }
        for (WGPUShaderModule module : modules) {
            mProcs.shaderModuleRelease(module);
        }

        std::thread releaser;
        if (mRow.releaser == ReleaserKind::OtherThread) {
            for (WGPUFuture future : futures) {
                WGPUFutureWaitInfo info = {future, 0};
                EXPECT_EQ(mProcs.instanceWaitAny(instance, 1, &info, UINT64_MAX),
                          WGPUWaitStatus_Success);
            }
            // Both threads spin until the other is there, so that the
            // releases meet the teardown.
            releaser = std::thread([this] {
                ArriveAndSpin();
                for (size_t i = 0; i < kCount; ++i) {
                    mMakers[i % 2].ReleasePipeline(std::exchange(mRecords[i].pipeline, nullptr));
                }
            });
            ArriveAndSpin();
        }
        if (mRow.teardown == TeardownKind::Destroy) {
            mProcs.deviceDestroy(device);
        }
        mProcs.deviceRelease(device);
        mProcs.adapterRelease(adapter);
        mProcs.instanceRelease(instance);
        if (releaser.joinable()) {
            releaser.join();
        }

        bool allCame = true;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            EXPECT_EQ(mTotalCalls, kCount) << "callbacks had not run when the releases returned";
            if (mTotalCalls < kCount) {
                // Late callbacks still point at this run.
                allCame = mChanged.wait_for(lock, std::chrono::seconds(30),
                                            [this] { return mTotalCalls >= kCount; });
            }
            for (size_t i = 0; i < kCount; ++i) {
                const CallbackRecord& record = mRecords[i];
                EXPECT_EQ(record.calls, 1) << "pipeline " << i;
                // The teardown waited for every initialisation; a pipeline
                // delivered after the device went is an error pipeline, but
                // it is handed out.
                EXPECT_EQ(record.status, WGPUCreatePipelineAsyncStatus_Success)
                    << "pipeline " << i << ": " << record.message;
                EXPECT_TRUE(record.hadPipeline) << "pipeline " << i;
                EXPECT_EQ(record.pipeline, nullptr) << "pipeline " << i << " was not released";
            }
        }
        return allCame;
    }

  private:
    void ArriveAndSpin() {
        mArrived.fetch_add(1);
        while (mArrived.load() < 2) {
        }
    }

    void OnCallback(size_t index,
                    WGPUCreatePipelineAsyncStatus status,
                    void* pipeline,
                    bool wasError,
                    WGPUStringView message) override {
        // The callback's own release, on whichever thread delivers it, with
        // or without the device lock: a release may come from any thread.
        const bool releasedHere = mRow.releaser == ReleaserKind::Callback;
        if (releasedHere && index < kCount) {
            mMakers[index % 2].ReleasePipeline(pipeline);
        }
        std::lock_guard<std::mutex> lock(mMutex);
        if (index < kCount) {
            mRecords[index].Add(status, message, pipeline, wasError, releasedHere);
        }
        ++mTotalCalls;
        mChanged.notify_all();
    }

    const VeltProcTable& mProcs;
    const LastReleaseCase mRow;
    std::array<PipelineMaker, 2> mMakers;
    std::atomic<int> mArrived{0};
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::array<CallbackRecord, kCount> mRecords = {};
    size_t mTotalCalls = 0;
};
}  // namespace velt::native::pipeline_async_teardown

#endif  // VELT_NATIVE_PIPELINEASYNCTEARDOWNTESTHELPERS_H_
