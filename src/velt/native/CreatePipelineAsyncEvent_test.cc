// Asynchronous pipeline creations whose initialisation runs on a worker
// (the null backend made to initialise there, as the GPU backends do) while
// the application releases or destroys the device, and then the instance:
// every callback is called once, as the callback mode allows, the device's
// teardown returns, and the instance's release returns after the last
// callback.
#include "velt/native/CreatePipelineAsyncEvent.h"

#include <memory>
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
