// Asynchronous pipeline creations whose initialisation runs on a worker
// (the null backend made to initialise there, as the GPU backends do) while
// the application releases or destroys the device: every callback is called
// once, as the callback mode allows, and the device's teardown returns.
#include "velt/native/CreatePipelineAsyncEvent.h"

#include <gtest/gtest.h>

#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/PipelineAsyncTeardownTestHelpers.h"
#include "velt/native/null/DeviceNull.h"
#include "velt/native/null/testing/TestDeviceNull.h"

namespace velt::native {
namespace {

using pipeline_async_teardown::AllTeardownCases;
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

}  // namespace
}  // namespace velt::native
