// Device creation through the C interface on the null backend: features,
// limits, toggles, the device cache key, destruction and the lost future.
#include "velt/native/Device.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CallbackTaskManager.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Features.h"
#include "velt/native/Instance.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/Toggles.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

using DeviceCreationTest = NullDeviceTest;

// The descriptor only points at these local arrays and structs, so they must stay in scope until
// RequestDevice has returned.
TEST_F(DeviceCreationTest, RequestedFeaturesLimitsAndTogglesReachTheDevice) {
    const WGPUFeatureName features[] = {WGPUFeatureName_ShaderF16};
    WGPULimits limits = {};
    // All-ones bytes give UINT32_MAX and UINT64_MAX, the values webgpu.h uses for an undefined
    // limit, so only fields assigned afterwards count as requests.
    std::memset(&limits, 0xFF, sizeof(limits));
    // The memset filled this pointer too; it must be null again before anything follows the chain.
    limits.nextInChain = nullptr;
    // Less than the default: the device gets the default instead.
    limits.maxTextureDimension1D = 16;
    const char* enabled[] = {"skip_validation"};
    WGPUVeltTogglesDescriptor toggles = {};
    toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
    toggles.enabledToggleCount = 1;
    toggles.enabledToggles = enabled;

    WGPUDeviceDescriptor descriptor = {};
    descriptor.nextInChain = &toggles.chain;
    descriptor.label = {"my device", WGPU_STRLEN};
    descriptor.requiredFeatureCount = 1;
    descriptor.requiredFeatures = features;
    descriptor.requiredLimits = &limits;
    WGPUDevice device = RequestDevice(&descriptor);
    ASSERT_NE(device, nullptr);

    EXPECT_TRUE(Procs().deviceHasFeature(device, WGPUFeatureName_ShaderF16));
    // A feature that was not requested must not show up on the device, whatever the adapter
    // supports.
    EXPECT_FALSE(Procs().deviceHasFeature(device, WGPUFeatureName_Subgroups));
    WGPULimits got = {};
    EXPECT_EQ(Procs().deviceGetLimits(device, &got), WGPUStatus_Success);
    // 16 was requested, yet 8192 comes back: a request can raise this limit but not lower it below
    // the default.
    EXPECT_EQ(got.maxTextureDimension1D, 8192u);
    EXPECT_TRUE(FromAPI(device)->IsToggleEnabled(Toggle::SkipValidation));
    // Checks the toggle's effect as well as its presence: with skip_validation on, the device
    // reports validation as off.
    EXPECT_FALSE(FromAPI(device)->IsValidationEnabled());
    // Defaults the adapter adds to every device request.
    EXPECT_TRUE(FromAPI(device)->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse));
    EXPECT_EQ(FromAPI(device)->GetLabel(), "my device");

    // deviceGetQueue hands the caller a reference of its own, which needs a release separate from
    // the device's.
    WGPUQueue queue = Procs().deviceGetQueue(device);
    EXPECT_NE(queue, nullptr);
    Procs().queueRelease(queue);
    Procs().deviceRelease(device);
}

TEST_F(DeviceCreationTest, CoreAdapterDeviceHasCoreFeaturesAndLimits) {
    // A null descriptor asks for no features and no limits, so whatever the device reports below
    // comes from the defaults.
    WGPUDevice device = RequestDevice(nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(Procs().deviceHasFeature(device, WGPUFeatureName_CoreFeaturesAndLimits));
    EXPECT_FALSE(FromAPI(device)->IsCompatibilityMode());
    WGPUSupportedFeatures features = {};
    Procs().deviceGetFeatures(device, &features);
    // The exact count shows that nothing else was added, and the assert stops the test before
    // element 0 of an empty list is read.
    ASSERT_EQ(features.featureCount, 1u);
    EXPECT_EQ(features.features[0], WGPUFeatureName_CoreFeaturesAndLimits);
    // Frees the array that deviceGetFeatures allocated, so its elements have to be read before
    // this call.
    Procs().supportedFeaturesFreeMembers(features);

    WGPULimits limits = {};
    EXPECT_EQ(Procs().deviceGetLimits(device, &limits), WGPUStatus_Success);
    WGPULimits adapterLimits = {};
    EXPECT_EQ(Procs().adapterGetLimits(mAdapter, &adapterLimits), WGPUStatus_Success);
    EXPECT_EQ(limits.maxTextureDimension2D, 8192u);
    EXPECT_EQ(limits.maxStorageBuffersInFragmentStage, limits.maxStorageBuffersPerShaderStage);
    // This alignment was not part of the request; the device has to carry the physical device's
    // own value.
    EXPECT_EQ(FromAPI(device)
                  ->GetLimits()
                  .texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment,
              FromAPI(device)
                  ->GetPhysicalDevice()
                  ->GetLimits()
                  .texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment);
    // Without "implicit-device-synchronization" the device has no lock.
    EXPECT_EQ(FromAPI(device)->GetMutexHeldForQueueWait(), nullptr);
    Procs().deviceRelease(device);
}

TEST_F(DeviceCreationTest, ImplicitSynchronizationGivesTheDeviceALock) {
    // This feature alone makes the difference to the previous test, where the same getter returns
    // null.
    const WGPUFeatureName features[] = {WGPUFeatureName_ImplicitDeviceSynchronization};
    WGPUDeviceDescriptor descriptor = {};
    descriptor.requiredFeatureCount = 1;
    descriptor.requiredFeatures = features;
    WGPUDevice device = RequestDevice(&descriptor);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(FromAPI(device)->GetMutexHeldForQueueWait(), nullptr);
    // A locking entry and an unlocked one that locks for itself both work
    // with the lock in place.
    Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
    // The callback stays null because the scope's result does not matter here. The test passes if
    // push and pop both return instead of blocking on the lock. The push comes first so that the
    // pop finds a scope.
    WGPUPopErrorScopeCallbackInfo pop = {};
    pop.mode = WGPUCallbackMode_AllowSpontaneous;
    Procs().devicePopErrorScope(device, pop);
    Procs().deviceRelease(device);
}

// Reduces a device request to the bytes of its cache key, so that tests can compare requests that
// differ in a single input.
class DeviceCacheKeyTest : public NullDeviceTest {
  protected:
    // Creates a device from the three inputs, copies its key and releases the device again. A null
    // `enabledToggle` means no toggle, and a null `isolationKey` is passed on as a null string,
    // which the key tells apart from a string with characters.
    std::vector<uint8_t> KeyOf(std::vector<WGPUFeatureName> features,
                               const char* enabledToggle,
                               const char* isolationKey) {
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabledToggle != nullptr ? 1 : 0;
        // The address of the parameter serves as an array of one name. With a null name the count
        // above is 0, so the element is not to be read.
        toggles.enabledToggles = &enabledToggle;
        WGPUVeltCacheDeviceDescriptor cache = {};
        cache.chain.sType = WGPUSType_VeltCacheDeviceDescriptor;
        // The chain runs from the descriptor to the cache struct and then to the toggles; without
        // this link the toggles would not reach the device.
        cache.chain.next = &toggles.chain;
        cache.isolationKey = {isolationKey, WGPU_STRLEN};
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &cache.chain;
        descriptor.requiredFeatureCount = features.size();
        descriptor.requiredFeatures = features.data();
        WGPUDevice device = RequestDevice(&descriptor);
        // ASSERT_NE cannot be used here, since it returns without a value and this function
        // returns a vector. The failure is recorded first, and the check below then leaves with an
        // empty key.
        EXPECT_NE(device, nullptr);
        if (device == nullptr) {
            return {};
        }
        // The key is a reference into the device, so its bytes are copied out before the release.
        const CacheKey& key = FromAPI(device)->GetCacheKey();
        std::vector<uint8_t> bytes(key.begin(), key.end());
        Procs().deviceRelease(device);
        return bytes;
    }
};

// Two separate devices made from the same inputs must agree byte for byte. Each later request
// changes one input against `first` (the feature, the toggle, the isolation key, then a null
// isolation key), so a failure points at the input that is missing from the key.
TEST_F(DeviceCacheKeyTest, EqualRequestsGiveIdenticalKeys) {
    const std::vector<uint8_t> first = KeyOf({WGPUFeatureName_ShaderF16}, "skip_validation", "k1");
    const std::vector<uint8_t> second = KeyOf({WGPUFeatureName_ShaderF16}, "skip_validation", "k1");
    EXPECT_EQ(first, second);

    EXPECT_NE(first, KeyOf({}, "skip_validation", "k1"));
    EXPECT_NE(first, KeyOf({WGPUFeatureName_ShaderF16}, nullptr, "k1"));
    EXPECT_NE(first, KeyOf({WGPUFeatureName_ShaderF16}, "skip_validation", "k2"));
    EXPECT_NE(first, KeyOf({WGPUFeatureName_ShaderF16}, "skip_validation", nullptr));
}

TEST_F(DeviceCacheKeyTest, KeyLayout) {
    const std::vector<uint8_t> key = KeyOf({}, nullptr, "iso");
    // 48 is the 8 length bytes plus the 40 version characters; the assert keeps the iterators
    // below inside the key.
    ASSERT_GT(key.size(), 48u);
    // The version as a u64 length and its 40 characters.
    std::vector<uint8_t> head(key.begin(), key.begin() + 8);
    // The 40 stands in the first byte, so the length is written with its low byte first.
    EXPECT_EQ(head, (std::vector<uint8_t>{40, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(key.begin() + 8, key.begin() + 48), kCacheKeyVersion);
    // The isolation key closes it: not null (0), length 3, "iso".
    std::vector<uint8_t> tail(key.end() - 12, key.end());
    // These 12 bytes are 1 for the marker, 8 for the length and 3 for the characters.
    EXPECT_EQ(tail, (std::vector<uint8_t>{0, 3, 0, 0, 0, 0, 0, 0, 0, 'i', 's', 'o'}));
    // A null isolation key: the null marker 1 and an empty string.
    const std::vector<uint8_t> nullKey = KeyOf({}, nullptr, nullptr);
    // With no characters to store, the tail is 9 bytes: the marker and a zero length of 8 bytes.
    std::vector<uint8_t> nullTail(nullKey.end() - 9, nullKey.end());
    EXPECT_EQ(nullTail, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

class DeviceLifetimeTest : public NullDeviceTest {
  protected:
    // AllowProcessEvents holds the callback back until events are processed, so a test chooses
    // when the loss arrives. `record` is written at that moment and has to be alive then.
    WGPUDevice RequestDeviceWithLostCallback(LostRecord* record) {
        WGPUDeviceDescriptor descriptor = {};
        descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
        descriptor.deviceLostCallbackInfo.callback = RecordLoss;
        descriptor.deviceLostCallbackInfo.userdata1 = record;
        return RequestDevice(&descriptor);
    }
};

TEST_F(DeviceLifetimeTest, DestroyFiresLostCallbackOnce) {
    LostRecord record;
    WGPUDevice device = RequestDeviceWithLostCallback(&record);
    ASSERT_NE(device, nullptr);
    // The id is kept to show that destruction completes this same future rather than replacing it.
    // An id of 0 would be the null future.
    const uint64_t lostFuture = Procs().deviceGetLostFuture(device).id;
    EXPECT_NE(lostFuture, 0u);

    Procs().deviceDestroy(device);
    // Destroying does not drop the caller's reference, so the handle can still be queried until
    // deviceRelease.
    EXPECT_EQ(FromAPI(device)->GetState(), DeviceBase::State::Destroyed);
    EXPECT_EQ(Procs().deviceGetLostFuture(device).id, lostFuture);
    EXPECT_EQ(record.calls, 0);  // Delivered by the event manager, not inside Destroy.
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.reason, WGPUDeviceLostReason_Destroyed);
    EXPECT_EQ(record.message, "Device was destroyed.");
    EXPECT_TRUE(record.hadDevice);

    // A second destroy and the last release report nothing more.
    Procs().deviceDestroy(device);
    Procs().deviceRelease(device);
    // Events are processed once more because a wrongly repeated report would stay queued and
    // unseen without this call.
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(record.calls, 1);
}

TEST_F(DeviceLifetimeTest, LastReleaseDestroysAndUnregisters) {
    LostRecord record;
    WGPUDevice device = RequestDeviceWithLostCallback(&record);
    ASSERT_NE(device, nullptr);
    // Fetched while the device is certainly alive; the registration is checked through it again
    // after the last release.
    InstanceBase* instance = FromAPI(device)->GetInstance();
    EXPECT_TRUE(instance->IsDeviceRegisteredForTesting(FromAPI(device)));
    // The event still holds the device, so it can be looked at after the
    // application's last reference.
    Procs().deviceAddRef(device);
    WGPUQueue queue = Procs().deviceGetQueue(device);
    // The device has two application references, the original and the added one. The first release
    // leaves one, and the second drops the last and triggers the destruction.
    Procs().deviceRelease(device);
    Procs().deviceRelease(device);
    // This check must come before the events are processed, because only the pending lost event
    // keeps the device alive here.
    EXPECT_FALSE(instance->IsDeviceRegisteredForTesting(FromAPI(device)));
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(record.calls, 1);
    // deviceDestroy was not called, yet the reason is the same: dropping the last reference counts
    // as destruction.
    EXPECT_EQ(record.reason, WGPUDeviceLostReason_Destroyed);
    // The application's queue reference outlives the device's.
    Procs().queueSetLabel(queue, {"late", WGPU_STRLEN});
    Procs().queueRelease(queue);
}

TEST_F(DeviceLifetimeTest, FailedRequestReportsFailedCreation) {
    LostRecord record;
    // SubgroupsF16 depends on Subgroups, which is left out on purpose to make the request fail.
    const WGPUFeatureName features[] = {WGPUFeatureName_SubgroupsF16};
    WGPUDeviceDescriptor descriptor = {};
    descriptor.requiredFeatureCount = 1;
    descriptor.requiredFeatures = features;
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    descriptor.deviceLostCallbackInfo.callback = RecordLoss;
    descriptor.deviceLostCallbackInfo.userdata1 = &record;
    std::string message;
    EXPECT_EQ(RequestDevice(&descriptor, &message), nullptr);
    EXPECT_NE(message.find("Feature FeatureName::SubgroupsF16 must be required together with "
                           "feature FeatureName::Subgroups."),
              std::string::npos)
        << message;
    // The request has already failed, but the lost callback still waits for its own mode's
    // delivery.
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.reason, WGPUDeviceLostReason_FailedCreation);
    EXPECT_FALSE(record.hadDevice);
    // The loss repeats the request's error text behind a fixed prefix, so both callbacks describe
    // the same cause.
    EXPECT_EQ(record.message, "Failed to create device:\n" + message);
}

// Device work queued as callback tasks advances through
// wgpuInstanceProcessEvents alone: it ticks every registered device.
TEST_F(DeviceLifetimeTest, ProcessEventsTicksEveryDevice) {
    // Only RunNormal counts, so a task ended by shutdown or device loss would leave the total
    // short of 2.
    struct CountingTask final : CallbackTask {
        explicit CountingTask(int* runs) : mRuns(runs) {}
        void RunNormal() override { ++*mRuns; }
        void RunAfterShutDown() override {}
        void RunAfterDeviceLoss() override {}
        int* mRuns;
    };
    WGPUDevice first = RequestDevice(nullptr);
    WGPUDevice second = RequestDevice(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    int runs = 0;
    FromAPI(first)->GetCallbackTaskManager()->Enqueue(std::make_unique<CountingTask>(&runs));
    FromAPI(second)->GetCallbackTaskManager()->Enqueue(std::make_unique<CountingTask>(&runs));
    // One call has to serve both devices; were only one ticked, `runs` would stop at 1.
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(runs, 2);
    Procs().deviceRelease(first);
    Procs().deviceRelease(second);
}

// The cancelled request: the instance goes before the future is waited on.
TEST_F(DeviceLifetimeTest, CancelledRequestGivesNoDevice) {
    struct Outcome {
        int calls = 0;
        WGPURequestDeviceStatus status = {};
        WGPUDevice device = nullptr;
    } outcome;
    WGPURequestDeviceCallbackInfo callbackInfo = {};
    // In this mode the callback may run only inside a wait, apart from cancellation, so the count
    // is still 0 after the request.
    callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    callbackInfo.userdata1 = &outcome;
    // A lambda without captures converts to the C function pointer, so the outcome travels through
    // userdata1 instead.
    callbackInfo.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView,
                               void* userdata1, void*) {
        auto* result = static_cast<Outcome*>(userdata1);
        ++result->calls;
        result->status = status;
        result->device = device;
    };
    Procs().adapterRequestDevice(mAdapter, nullptr, callbackInfo);
    EXPECT_EQ(outcome.calls, 0);
    // Dropping the application's instance reference cancels the pending request, which still owes
    // its one callback. The new instance then gives the fixture a live handle again.
    Procs().instanceRelease(mInstance);
    mInstance = Procs().createInstance(nullptr);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status, WGPURequestDeviceStatus_CallbackCancelled);
    EXPECT_EQ(outcome.device, nullptr);
}

// A lost event nobody waits on calls back once, with the shutdown status,
// when the instance goes.
TEST_F(DeviceLifetimeTest, UnwaitedLostEventCallsBackOnceAtShutdown) {
    LostRecord record;
    WGPUDeviceDescriptor descriptor = {};
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    descriptor.deviceLostCallbackInfo.callback = RecordLoss;
    descriptor.deviceLostCallbackInfo.userdata1 = &record;
    WGPUDevice device = RequestDevice(&descriptor);
    ASSERT_NE(device, nullptr);
    Procs().deviceDestroy(device);
    Procs().instanceProcessEvents(mInstance);
    EXPECT_EQ(record.calls, 0);  // Wait-any only.
    // The exchange leaves mAdapter null, so the fixture keeps no handle that was already released.
    Procs().adapterRelease(std::exchange(mAdapter, nullptr));
    Procs().instanceRelease(mInstance);
    mInstance = Procs().createInstance(nullptr);
    EXPECT_EQ(record.calls, 1);
    // The device was destroyed earlier, but as that was never delivered, the cancellation is the
    // reason reported.
    EXPECT_EQ(record.reason, WGPUDeviceLostReason_CallbackCancelled);
    EXPECT_EQ(record.message, "A valid external Instance reference no longer exists.");
    EXPECT_FALSE(record.hadDevice);
    // The device handle is still the caller's to release after the instance handle has gone, and
    // releasing it must not report the loss again.
    Procs().deviceRelease(device);
    EXPECT_EQ(record.calls, 1);
}

// The comparison covers whitespace too: a newline and 16 spaces before the shader line, a newline
// and 12 spaces after it.
TEST(PlaceholderShaderTest, SourceIsExact) {
    const std::string expected = std::string("\n") + std::string(16, ' ') +
                                 "@fragment fn fs_empty_main() {}" + "\n" + std::string(12, ' ');
    EXPECT_EQ(kPlaceholderFragmentShaderSource, expected);
}

}  // namespace
}  // namespace velt::native
