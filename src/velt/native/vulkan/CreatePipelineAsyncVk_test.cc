// Asynchronous compute and render pipelines initialised on lavapipe by the
// device's workers while the application releases or destroys the device,
// with and without the device lock, in every callback mode: the teardown
// returns and every callback is called once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/PipelineAsyncTeardownTestHelpers.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

using pipeline_async_teardown::AllTeardownCases;
using pipeline_async_teardown::TeardownCase;
using pipeline_async_teardown::TeardownCaseName;
using pipeline_async_teardown::TeardownRun;

class VulkanPipelineAsyncTeardownTest : public VulkanDeviceTest,
                                        public ::testing::WithParamInterface<TeardownCase> {};

// Each repetition meets another interleaving of the workers' initialisations
// with the teardown. Before the fix, the device lock held across the wait
// for the workers deadlocked every run with a spontaneous callback mode.
TEST_P(VulkanPipelineAsyncTeardownTest, EveryCallbackIsCalledOnceAndTheTeardownReturns) {
    constexpr int kRepetitions = 3;
    mRequiredFeatures.clear();
    if (GetParam().implicitSynchronization) {
        mRequiredFeatures.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
    }
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        SCOPED_TRACE(repetition);
        std::string message;
        WGPUDevice device = CreateDevice(mExtraToggles, mDisabledToggles, &message);
        ASSERT_NE(device, nullptr) << message;
        TeardownRun run(Procs(), GetParam());
        run.Run(mInstance, device);
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         VulkanPipelineAsyncTeardownTest,
                         ::testing::ValuesIn(AllTeardownCases()),
                         TeardownCaseName);

}  // namespace
}  // namespace velt::native::vulkan
