// Asynchronous pipeline creations whose initialisation runs on a worker
// (the null backend made to initialise there, as the GPU backends do) while
// the application releases or destroys the device, and then the instance:
// every callback is called once, as the callback mode allows, the device's
// teardown returns, and the instance's release returns after the last
// callback and, for the application's last instance, once the worker threads
// have ended.
#include "velt/native/CreatePipelineAsyncEvent.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/PipelineAsyncTeardownTestHelpers.h"
#include "velt/native/null/DeviceNull.h"
#include "velt/native/null/testing/TestDeviceNull.h"

namespace velt::native {
namespace {

using pipeline_async_teardown::AllInstanceReleaseCases;
using pipeline_async_teardown::AllLastReleaseCases;
using pipeline_async_teardown::AllTeardownCases;
using pipeline_async_teardown::InstanceReleaseCase;
using pipeline_async_teardown::InstanceReleaseCaseName;
using pipeline_async_teardown::InstanceReleaseRun;
using pipeline_async_teardown::kLastReleaseRounds;
using pipeline_async_teardown::LastReleaseCase;
using pipeline_async_teardown::LastReleaseCaseName;
using pipeline_async_teardown::LastReleaseRun;
using pipeline_async_teardown::ReleaserKind;
using pipeline_async_teardown::TeardownCase;
using pipeline_async_teardown::TeardownCaseName;
using pipeline_async_teardown::TeardownRun;

class PipelineAsyncTeardownTest : public NullDeviceTest,
                                  public ::testing::WithParamInterface<TeardownCase> {
  protected:
    // Devices that initialise asynchronous pipelines on a worker, as the GPU
    // backends do.
    PipelineAsyncTeardownTest() { mBackendConnector = &null::ConnectTestNull; }
};

// The initialisations finish on the workers in any order around the
// teardown; each repetition meets another interleaving.
TEST_P(PipelineAsyncTeardownTest, EveryCallbackIsCalledOnceAndTheTeardownReturns) {
    constexpr int kRepetitions = 8;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        SCOPED_TRACE(repetition);
        std::vector<WGPUFeatureName> features;
        if (GetParam().implicitSynchronization) {
            features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
        }
        WGPUDevice device = RequestToggledDevice({}, {}, features);
        ASSERT_NE(device, nullptr);
        static_cast<null::TestDevice*>(FromAPI(device))->initializesPipelinesOnWorker = true;
        TeardownRun run(Procs(), GetParam());
        run.Run(mInstance, device);
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         PipelineAsyncTeardownTest,
                         ::testing::ValuesIn(AllTeardownCases()),
                         TeardownCaseName);

// Rounds that each hand the fixture's instance, adapter and a new device to
// a run, which releases them, and then make a new instance and adapter.
class PipelineAsyncRoundsTest : public NullDeviceTest {
  protected:
    // Devices that may initialise asynchronous pipelines on a worker, as the
    // GPU backends do.
    PipelineAsyncRoundsTest() { mBackendConnector = &null::ConnectTestNull; }

    // `rounds` rounds of a `Run` (InstanceReleaseRun or LastReleaseRun) of
    // `row`, up to the first failure; the devices initialise on a worker
    // when `onWorker`.
    template <typename Run, typename Row>
    void RunRounds(const Row& row, int rounds, bool onWorker) {
        std::vector<WGPUFeatureName> features;
        if (row.implicitSynchronization) {
            features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
        }
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            WGPUDevice device = RequestToggledDevice({}, {}, features);
            ASSERT_NE(device, nullptr);
            static_cast<null::TestDevice*>(FromAPI(device))->initializesPipelinesOnWorker =
                onWorker;
            auto run = std::make_unique<Run>(Procs(), row);
            const bool settled = run->Run(std::exchange(mInstance, nullptr),
                                          std::exchange(mAdapter, nullptr), device);
            // A fresh instance and adapter for the next round and TearDown.
            NullDeviceTest::SetUp();
            if (!settled) {
                // A callback may still come and write into the run.
                static_cast<void>(run.release());
                return;
            }
            if (HasFailure()) {
                return;
            }
        }
    }
};

class PipelineAsyncInstanceReleaseTest : public PipelineAsyncRoundsTest,
                                         public ::testing::WithParamInterface<InstanceReleaseCase> {
};

// The callbacks' deliveries race the instance's release on the workers; each
// repetition has an instance of its own and meets another interleaving.
TEST_P(PipelineAsyncInstanceReleaseTest, EveryCallbackRunsBeforeTheReleaseReturns) {
    RunRounds<InstanceReleaseRun>(GetParam(), /*rounds=*/8, /*onWorker=*/true);
}

INSTANTIATE_TEST_SUITE_P(,
                         PipelineAsyncInstanceReleaseTest,
                         ::testing::ValuesIn(AllInstanceReleaseCases()),
                         InstanceReleaseCaseName);

// The worker threads that spontaneous callbacks ran on, and how many of them have ended. A
// thread's mark is a thread_local whose destructor runs as the thread ends, after its task: the
// last code the thread runs. It first waits a little, so that a release that does not wait for
// the threads' very end returns before it.
struct WorkerThreadEnds {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id testThread;
    int calls = 0;
    int marked = 0;
    int ended = 0;

    // The counts, cleared for a repetition run by the calling thread. Made for good: a thread that
    // was not waited for still counts its end into them after its test.
    static WorkerThreadEnds* StartRepetition() {
        static WorkerThreadEnds* const ends = new WorkerThreadEnds();
        std::lock_guard<std::mutex> lock(ends->mutex);
        ends->testThread = std::this_thread::get_id();
        ends->calls = 0;
        ends->marked = 0;
        ends->ended = 0;
        return ends;
    }

    // Waits until `count` callbacks came and every marked thread has ended.
    bool WaitForCallsAndEnds(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return calls == count && ended == marked; });
    }
};

struct WorkerThreadEndMark {
    WorkerThreadEnds* ends = nullptr;

    ~WorkerThreadEndMark() {
        if (ends == nullptr) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(ends->mutex);
        ++ends->ended;
        ends->changed.notify_all();
    }
};
thread_local WorkerThreadEndMark tWorkerThreadEndMark;

// The pipelines the callbacks hand over, for the test thread to release once the instance is
// gone: a pipeline's last release on a worker while its device is destroyed is not what these
// tests are about.
class KeptPipelines {
  public:
    void Keep(void* pipeline) {
        std::lock_guard<std::mutex> lock(mMutex);
        mPipelines.push_back(pipeline);
    }
    // Outside the lock: a release may call back.
    void ReleaseAll(pipeline_async_teardown::PipelineMaker& maker) {
        std::vector<void*> pipelines;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            pipelines.swap(mPipelines);
        }
        for (void* pipeline : pipelines) {
            maker.ReleasePipeline(pipeline);
        }
    }

  private:
    std::mutex mMutex;
    std::vector<void*> mPipelines;
};

class WorkerThreadMarker final : public pipeline_async_teardown::PipelineCallbackSink {
  public:
    WorkerThreadMarker(const VeltProcTable& procs, WorkerThreadEnds* ends)
        : mMaker(procs, pipeline_async_teardown::PipelineKind::Compute), mEnds(ends) {}

    pipeline_async_teardown::PipelineMaker& Maker() { return mMaker; }
    void ReleasePipelines() { mKept.ReleaseAll(mMaker); }

  private:
    void OnCallback(size_t,
                    WGPUCreatePipelineAsyncStatus,
                    void* pipeline,
                    bool,
                    WGPUStringView) override {
        mKept.Keep(pipeline);
        std::lock_guard<std::mutex> lock(mEnds->mutex);
        if (std::this_thread::get_id() != mEnds->testThread &&
            tWorkerThreadEndMark.ends == nullptr) {
            tWorkerThreadEndMark.ends = mEnds;
            ++mEnds->marked;
        }
        ++mEnds->calls;
        mEnds->changed.notify_all();
    }

    pipeline_async_teardown::PipelineMaker mMaker;
    WorkerThreadEnds* mEnds;
    KeptPipelines mKept;
};

class PipelineAsyncWorkerThreadEndTest : public NullDeviceTest {
  protected:
    PipelineAsyncWorkerThreadEndTest() { mBackendConnector = &null::ConnectTestNull; }

    // A device that initialises asynchronous pipelines on a worker; null after a test failure.
    WGPUDevice MakeDevice() {
        WGPUDevice device = RequestToggledDevice({}, {}, {});
        if (device != nullptr) {
            static_cast<null::TestDevice*>(FromAPI(device))->initializesPipelinesOnWorker = true;
        }
        return device;
    }

    // Starts `count` spontaneous creations on `device` reporting to `sink`.
    void CreatePipelines(WGPUDevice device,
                         pipeline_async_teardown::PipelineMaker& maker,
                         pipeline_async_teardown::PipelineCallbackSink* sink,
                         int count) {
        WGPUShaderModule module = maker.MakeModule(device);
        for (int i = 0; i < count; ++i) {
            maker.CreatePipeline(device, module, static_cast<size_t>(i),
                                 WGPUCallbackMode_AllowSpontaneous, sink);
        }
        Procs().shaderModuleRelease(module);
    }
};

// When the application releases its last instance, having released everything else, no worker
// thread runs any more once wgpuInstanceRelease returns (the library may be unloaded then), even
// those whose tasks ended just before: each delivered a spontaneous callback and ends right
// after it.
TEST_F(PipelineAsyncWorkerThreadEndTest, WorkersHaveEndedWhenTheLastInstanceReleaseReturns) {
    constexpr int kRepetitions = 4;
    constexpr int kPipelines = 8;
    int markedInAll = 0;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        SCOPED_TRACE(repetition);
        WorkerThreadEnds* ends = WorkerThreadEnds::StartRepetition();
        WGPUDevice device = MakeDevice();
        ASSERT_NE(device, nullptr);
        WorkerThreadMarker marker(Procs(), ends);
        CreatePipelines(device, marker.Maker(), &marker, kPipelines);
        {
            std::unique_lock<std::mutex> lock(ends->mutex);
            ASSERT_TRUE(ends->changed.wait_for(lock, std::chrono::seconds(30),
                                               [&] { return ends->calls == kPipelines; }));
        }
        Procs().deviceRelease(device);
        Procs().adapterRelease(std::exchange(mAdapter, nullptr));
        Procs().instanceRelease(std::exchange(mInstance, nullptr));
        {
            std::lock_guard<std::mutex> lock(ends->mutex);
            EXPECT_EQ(ends->ended, ends->marked)
                << "worker threads still ran when wgpuInstanceRelease returned";
            markedInAll += ends->marked;
        }
        marker.ReleasePipelines();
        // A fresh instance and adapter for the next repetition and TearDown.
        NullDeviceTest::SetUp();
        ASSERT_TRUE(ends->WaitForCallsAndEnds(kPipelines));
    }
    EXPECT_GT(markedInAll, 0) << "no callback ran on a worker thread";
}

// Releases the application's device, adapter and last instance from the first spontaneous
// callback that runs on a worker, once the test thread opened the gate (it made every creation
// by then); every callback marks its worker thread and keeps its pipeline for the test thread.
class LastReleaseOnAWorker final : public pipeline_async_teardown::PipelineCallbackSink {
  public:
    LastReleaseOnAWorker(const VeltProcTable& procs,
                         WorkerThreadEnds* ends,
                         WGPUInstance instance,
                         WGPUAdapter adapter,
                         WGPUDevice device)
        : mProcs(procs),
          mMaker(procs, pipeline_async_teardown::PipelineKind::Compute),
          mEnds(ends),
          mInstance(instance),
          mAdapter(adapter),
          mDevice(device) {}

    pipeline_async_teardown::PipelineMaker& Maker() { return mMaker; }
    std::mutex& Gate() { return mGate; }

    // What the releasing callback saw when wgpuInstanceRelease returned: how many other worker
    // threads it had marked, and how many of those had ended.
    bool released = false;
    int markedAtReturn = 0;
    int endedAtReturn = 0;

    // Releases what no callback did, on the test thread once every callback came, and the
    // pipelines.
    void ReleaseTheRest() {
        bool releasedOnAWorker = false;
        {
            std::lock_guard<std::mutex> lock(mEnds->mutex);
            releasedOnAWorker = released;
        }
        if (!releasedOnAWorker) {
            mProcs.deviceRelease(mDevice);
            mProcs.adapterRelease(mAdapter);
            mProcs.instanceRelease(mInstance);
        }
        mKept.ReleaseAll(mMaker);
    }

  private:
    void OnCallback(size_t,
                    WGPUCreatePipelineAsyncStatus,
                    void* pipeline,
                    bool,
                    WGPUStringView) override {
        const bool onAWorker = std::this_thread::get_id() != mEnds->testThread;
        if (onAWorker) {
            std::lock_guard<std::mutex> gate(mGate);
        }
        bool releasesHere = false;
        {
            mKept.Keep(pipeline);
            std::lock_guard<std::mutex> lock(mEnds->mutex);
            releasesHere = onAWorker && !released;
            released |= releasesHere;
            // Marked first: the callbacks the release cancels run on this thread too.
            if (onAWorker && tWorkerThreadEndMark.ends == nullptr) {
                tWorkerThreadEndMark.ends = mEnds;
                ++mEnds->marked;
            }
        }
        if (releasesHere) {
            mProcs.deviceRelease(mDevice);
            mProcs.adapterRelease(mAdapter);
            // Returns, although this thread is one of the workers it waits for.
            mProcs.instanceRelease(mInstance);
        }
        std::lock_guard<std::mutex> lock(mEnds->mutex);
        if (releasesHere) {
            // This thread is still running, and counted.
            markedAtReturn = mEnds->marked - 1;
            endedAtReturn = mEnds->ended;
        }
        ++mEnds->calls;
        mEnds->changed.notify_all();
    }

    const VeltProcTable& mProcs;
    pipeline_async_teardown::PipelineMaker mMaker;
    WorkerThreadEnds* mEnds;
    const WGPUInstance mInstance;
    const WGPUAdapter mAdapter;
    const WGPUDevice mDevice;
    std::mutex mGate;
    KeptPipelines mKept;
};

// The application's last release made inside a spontaneous callback on a worker returns (it
// does not wait for its own thread), once every other worker thread has ended; the releasing
// worker ends after its callback.
TEST_F(PipelineAsyncWorkerThreadEndTest, ALastReleaseOnAWorkerWaitsForTheOtherWorkersOnly) {
    constexpr int kRepetitions = 4;
    constexpr int kPipelines = 8;
    int releasedOnAWorker = 0;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        SCOPED_TRACE(repetition);
        WorkerThreadEnds* ends = WorkerThreadEnds::StartRepetition();
        WGPUDevice device = MakeDevice();
        ASSERT_NE(device, nullptr);
        LastReleaseOnAWorker run(Procs(), ends, std::exchange(mInstance, nullptr),
                                 std::exchange(mAdapter, nullptr), device);
        {
            std::lock_guard<std::mutex> gate(run.Gate());
            CreatePipelines(device, run.Maker(), &run, kPipelines);
        }
        ASSERT_TRUE(ends->WaitForCallsAndEnds(kPipelines));
        run.ReleaseTheRest();
        if (run.released) {
            ++releasedOnAWorker;
            EXPECT_EQ(run.endedAtReturn, run.markedAtReturn)
                << "other worker threads still ran when wgpuInstanceRelease returned";
        }
        // A fresh instance and adapter for the next repetition and TearDown.
        NullDeviceTest::SetUp();
    }
    EXPECT_GT(releasedOnAWorker, 0) << "no callback ran on a worker thread";
}

class PipelineAsyncLastReleaseTest : public PipelineAsyncRoundsTest,
                                     public ::testing::WithParamInterface<LastReleaseCase> {};

// The last references of pipelines (and with them of their layouts and
// modules) drop on workers inside the callbacks, or on another application
// thread, while the device, the adapter and the instance go on the test's
// thread: each round has an instance of its own and meets another
// interleaving. The callbacks' rows initialise on a worker, the other
// thread's on the null device's own way (at once).
TEST_P(PipelineAsyncLastReleaseTest, NothingIsTouchedAfterTheTeardownFreedIt) {
    RunRounds<LastReleaseRun>(GetParam(), kLastReleaseRounds,
                              /*onWorker=*/GetParam().releaser == ReleaserKind::Callback);
}

INSTANTIATE_TEST_SUITE_P(,
                         PipelineAsyncLastReleaseTest,
                         ::testing::ValuesIn(AllLastReleaseCases()),
                         LastReleaseCaseName);

}  // namespace
}  // namespace velt::native
