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
using pipeline_async_teardown::AllTeardownCases;
using pipeline_async_teardown::InstanceReleaseCase;
using pipeline_async_teardown::InstanceReleaseCaseName;
using pipeline_async_teardown::InstanceReleaseRun;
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

class PipelineAsyncInstanceReleaseTest : public NullDeviceTest,
                                         public ::testing::WithParamInterface<InstanceReleaseCase> {
  protected:
    // Devices that initialise asynchronous pipelines on a worker, as the GPU
    // backends do.
    PipelineAsyncInstanceReleaseTest() { mBackendConnector = &null::ConnectTestNull; }
};

// The callbacks' deliveries race the instance's release on the workers; each
// repetition has an instance of its own and meets another interleaving.
TEST_P(PipelineAsyncInstanceReleaseTest, EveryCallbackRunsBeforeTheReleaseReturns) {
    constexpr int kRepetitions = 8;
    std::vector<WGPUFeatureName> features;
    if (GetParam().implicitSynchronization) {
        features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
    }
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        SCOPED_TRACE(repetition);
        WGPUDevice device = RequestToggledDevice({}, {}, features);
        ASSERT_NE(device, nullptr);
        static_cast<null::TestDevice*>(FromAPI(device))->initializesPipelinesOnWorker = true;
        auto run = std::make_unique<InstanceReleaseRun>(Procs(), GetParam());
        const bool settled =
            run->Run(std::exchange(mInstance, nullptr), std::exchange(mAdapter, nullptr), device);
        // A fresh instance and adapter for the next repetition and TearDown.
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

INSTANTIATE_TEST_SUITE_P(,
                         PipelineAsyncInstanceReleaseTest,
                         ::testing::ValuesIn(AllInstanceReleaseCases()),
                         InstanceReleaseCaseName);

}  // namespace
}  // namespace velt::native
