// Asynchronous compute and render pipelines initialised on lavapipe by the
// device's workers while the application releases or destroys the device,
// and then the instance, with and without the device lock, in every callback
// mode: the teardown returns, every callback is called once, and the
// instance's release returns after the last callback.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/PipelineAsyncTeardownTestHelpers.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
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

// Rounds that each make an instance of their own, its lavapipe adapter and
// a device, and hand the three to a run, which releases them.
class VulkanPipelineAsyncRoundsTest : public VulkanTest {
  protected:
    VulkanPipelineAsyncRoundsTest() { mShareInstance = true; }

    // `rounds` rounds of a `Run` (InstanceReleaseRun or LastReleaseRun) of
    // `row`, up to the first failure.
    template <typename Run, typename Row>
    void RunRounds(const Row& row, int rounds, bool backendValidation) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            WGPUInstance instance = MakeInstanceReleasedByCaller(backendValidation);
            ASSERT_NE(instance, nullptr);
            WGPUAdapter adapter = RequestAdapter(instance, WGPUBackendType_Vulkan);
            if (adapter == nullptr) {
                Procs().instanceRelease(instance);
                FAIL() << "no lavapipe adapter";
            }
            std::string message;
            WGPUDevice device =
                RequestDevice(instance, adapter, row.implicitSynchronization, &message);
            if (device == nullptr) {
                Procs().adapterRelease(adapter);
                Procs().instanceRelease(instance);
                FAIL() << message;
            }
            auto run = std::make_unique<Run>(Procs(), row);
            if (!run->Run(instance, adapter, device)) {
                // A callback may still come and write into the run.
                static_cast<void>(run.release());
                return;
            }
            if (HasFailure()) {
                return;
            }
        }
    }

  private:
    // A device of `adapter`, with the implicit-synchronization lock when
    // `implicitSynchronization`, or null with the request's message in
    // `*message`.
    static WGPUDevice RequestDevice(WGPUInstance instance,
                                    WGPUAdapter adapter,
                                    bool implicitSynchronization,
                                    std::string* message) {
        std::vector<WGPUFeatureName> features;
        if (implicitSynchronization) {
            features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
        }
        WGPUDeviceDescriptor descriptor = {};
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        WGPURequestDeviceCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView text,
                                   void* userdata1, void* userdata2) {
            *static_cast<WGPUDevice*>(userdata1) = device;
            *static_cast<std::string*>(userdata2) = pipeline_async_teardown::ToText(text);
        };
        WGPUDevice device = nullptr;
        callbackInfo.userdata1 = &device;
        callbackInfo.userdata2 = message;
        WGPUFutureWaitInfo wait = {Procs().adapterRequestDevice(adapter, &descriptor, callbackInfo),
                                   0};
        Procs().instanceWaitAny(instance, 1, &wait, UINT64_MAX);
        return device;
    }
};

class VulkanPipelineAsyncInstanceReleaseTest
    : public VulkanPipelineAsyncRoundsTest,
      public ::testing::WithParamInterface<InstanceReleaseCase> {};

// The callbacks' deliveries race the instance's release on the workers; each
// repetition has an instance of its own and meets another interleaving.
TEST_P(VulkanPipelineAsyncInstanceReleaseTest, EveryCallbackRunsBeforeTheReleaseReturns) {
    VELT_SKIP_WITHOUT_SPIRV_VALIDATOR();
    RunRounds<InstanceReleaseRun>(GetParam(), /*rounds=*/3, /*backendValidation=*/true);
}

INSTANTIATE_TEST_SUITE_P(,
                         VulkanPipelineAsyncInstanceReleaseTest,
                         ::testing::ValuesIn(AllInstanceReleaseCases()),
                         InstanceReleaseCaseName);

class VulkanPipelineAsyncLastReleaseTest : public VulkanPipelineAsyncRoundsTest,
                                           public ::testing::WithParamInterface<LastReleaseCase> {};

// The last references of pipelines (and with them of their Vulkan layouts
// and modules) drop on the workers inside the callbacks, or on another
// application thread, while the device, the adapter and the instance go on
// the test's thread. Each round has an instance of its own (without the
// validation layer, which would slow the rounds down and change the
// teardown's timing) and meets another interleaving.
TEST_P(VulkanPipelineAsyncLastReleaseTest, NothingIsTouchedAfterTheTeardownFreedIt) {
    VELT_SKIP_WITHOUT_SPIRV_VALIDATOR();
    RunRounds<LastReleaseRun>(GetParam(), kLastReleaseRounds, /*backendValidation=*/false);
}

INSTANTIATE_TEST_SUITE_P(,
                         VulkanPipelineAsyncLastReleaseTest,
                         ::testing::ValuesIn(AllLastReleaseCases()),
                         LastReleaseCaseName);

}  // namespace
}  // namespace velt::native::vulkan
