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
using pipeline_async_teardown::AllTeardownCases;
using pipeline_async_teardown::InstanceReleaseCase;
using pipeline_async_teardown::InstanceReleaseCaseName;
using pipeline_async_teardown::InstanceReleaseRun;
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

class VulkanPipelineAsyncInstanceReleaseTest
    : public VulkanTest,
      public ::testing::WithParamInterface<InstanceReleaseCase> {
  protected:
    VulkanPipelineAsyncInstanceReleaseTest() { mShareInstance = true; }

    // A lavapipe device of `adapter` with the row's features, or null with
    // the request's message in `*message`.
    WGPUDevice RequestDevice(WGPUInstance instance, WGPUAdapter adapter, std::string* message) {
        std::vector<WGPUFeatureName> features;
        if (GetParam().implicitSynchronization) {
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

// The callbacks' deliveries race the instance's release on the workers; each
// repetition has an instance of its own and meets another interleaving.
TEST_P(VulkanPipelineAsyncInstanceReleaseTest, EveryCallbackRunsBeforeTheReleaseReturns) {
    VELT_SKIP_WITHOUT_SPIRV_VALIDATOR();
    constexpr int kRepetitions = 3;
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        SCOPED_TRACE(repetition);
        WGPUInstance instance = MakeInstanceReleasedByCaller(/*backendValidation=*/true);
        ASSERT_NE(instance, nullptr);
        WGPUAdapter adapter = RequestAdapter(instance, WGPUBackendType_Vulkan);
        if (adapter == nullptr) {
            Procs().instanceRelease(instance);
            FAIL() << "no lavapipe adapter";
        }
        std::string message;
        WGPUDevice device = RequestDevice(instance, adapter, &message);
        if (device == nullptr) {
            Procs().adapterRelease(adapter);
            Procs().instanceRelease(instance);
            FAIL() << message;
        }
        auto run = std::make_unique<InstanceReleaseRun>(Procs(), GetParam());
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

INSTANTIATE_TEST_SUITE_P(,
                         VulkanPipelineAsyncInstanceReleaseTest,
                         ::testing::ValuesIn(AllInstanceReleaseCases()),
                         InstanceReleaseCaseName);

}  // namespace
}  // namespace velt::native::vulkan
