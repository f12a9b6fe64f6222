// The fixture of the buffer tests: a null device reached through the C
// interface, with the device lock in use, whose uncaptured errors and log
// messages are recorded.
#ifndef VELT_NATIVE_BUFFERTESTFIXTURE_H_
#define VELT_NATIVE_BUFFERTESTFIXTURE_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Turns WebGPU error and log callbacks into plain vectors that a test can inspect. SetUp puts an
// error callback into the device descriptor, requests the device, takes its queue and then
// attaches a log callback. Both callbacks get the raw address of a fixture member as userdata, so
// the fixture must outlive the last callback. Tests then create buffers with CreateBuffer and
// drain what was recorded with TakeErrors, which leaves the log entries alone.
struct RecordedError {
    // In mLogs this holds a WGPULoggingType value cast to WGPUErrorType, so a log entry has to be
    // compared with a cast logging constant.
    WGPUErrorType type;
    std::string message;
};

class BufferTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        ASSERT_NE(mAdapter, nullptr);
        // Host-mapped pointers are behind allow_unsafe_apis.
        static const char* const kToggles[] = {"allow_unsafe_apis"};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = 1;
        toggles.enabledToggles = kToggles;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        // The features are read here, so a derived fixture that wants others must change mFeatures
        // before this SetUp runs.
        descriptor.requiredFeatureCount = mFeatures.size();
        descriptor.requiredFeatures = mFeatures.data();
        RecordUncapturedErrors(&descriptor);
        std::string failure;
        mDevice = RequestDevice(&descriptor, &failure);
        // A failure here ends SetUp and gtest skips the test body but still runs TearDown, which
        // is why TearDown checks both handles for null.
        ASSERT_NE(mDevice, nullptr) << failure;
        mQueue = Procs().deviceGetQueue(mDevice);

        // The logging callback can only be set on an existing device, so messages logged during
        // device creation are not in mLogs.
        WGPULoggingCallbackInfo logging = {};
        logging.callback = [](WGPULoggingType type, WGPUStringView message, void* userdata1,
                              void*) {
            static_cast<std::vector<RecordedError>*>(userdata1)->push_back(
                {static_cast<WGPUErrorType>(type), ToString(message)});
        };
        logging.userdata1 = &mLogs;
        Procs().deviceSetLoggingCallback(mDevice, logging);
    }

    void TearDown() override {
        if (mQueue != nullptr) {
            Procs().queueRelease(mQueue);
        }
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        NullDeviceTest::TearDown();
    }

    DeviceBase* Device() const { return FromAPI(mDevice); }

    // Makes the device of `descriptor` record its uncaptured errors in
    // mErrors.
    void RecordUncapturedErrors(WGPUDeviceDescriptor* descriptor) {
        descriptor->uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType type,
                                                              WGPUStringView message,
                                                              void* userdata1, void*) {
            static_cast<std::vector<RecordedError>*>(userdata1)->push_back(
                {type, ToString(message)});
        };
        descriptor->uncapturedErrorCallbackInfo.userdata1 = &mErrors;
    }

    // Usage and size are passed on unchecked so that tests can hand in invalid values. The label
    // is null-terminated, which WGPU_STRLEN signals, and error texts quote it as "b".
    WGPUBuffer CreateBuffer(uint64_t usage, uint64_t size, bool mappedAtCreation = false) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.label = {"b", WGPU_STRLEN};
        descriptor.usage = usage;
        descriptor.size = size;
        descriptor.mappedAtCreation = mappedAtCreation ? 1 : 0;
        return Procs().deviceCreateBuffer(mDevice, &descriptor);
    }

    // The recorded uncaptured error messages, cleared.
    std::vector<std::string> TakeErrors() {
        // The error types are dropped here. A test that checks a type reads mErrors directly and
        // clears it itself.
        std::vector<std::string> messages;
        for (const RecordedError& error : mErrors) {
            messages.push_back(error.message);
        }
        mErrors.clear();
        return messages;
    }

    std::vector<WGPUFeatureName> mFeatures = {WGPUFeatureName_ImplicitDeviceSynchronization,
                                              WGPUFeatureName_HostMappedPointer};
    WGPUDevice mDevice = nullptr;
    WGPUQueue mQueue = nullptr;
    std::vector<RecordedError> mErrors;
    std::vector<RecordedError> mLogs;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_BUFFERTESTFIXTURE_H_
