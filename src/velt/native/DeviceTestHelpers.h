// Test helpers: an instance and the null backend's adapter reached through the
// native entry table, and a device request that waits for its callback.
#ifndef VELT_NATIVE_DEVICETESTHELPERS_H_
#define VELT_NATIVE_DEVICETESTHELPERS_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Instance.h"
#include "velt/native/ProcTable.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Brings up an instance and a null-backend adapter for a test and turns the asynchronous adapter
// and device requests into blocking calls. Each request returns a future, Wait blocks on it, and
// the callback stores its result through userdata1 before the helper reads it. SetUp has to finish
// before a device is requested, because it fills the instance and adapter handles. Devices are not
// tracked here, so the test that requests one releases it before the base TearDown.
inline const VeltProcTable& Procs() {
    return *GetProcs();
}

inline std::string ToString(WGPUStringView view) {
    if (view.data == nullptr) {
        return {};
    }
    // WGPU_STRLEN means the text runs to its terminating null. Otherwise the length rules: "abc"
    // with length 2 gives "ab", and no terminator is needed.
    return view.length == WGPU_STRLEN ? std::string(view.data)
                                      : std::string(view.data, view.length);
}

// What a device-lost callback received.
struct LostRecord {
    // The other fields hold only the latest loss, so this count is what reveals a repeated report.
    int calls = 0;
    bool hadDevice = false;
    WGPUDeviceLostReason reason = {};
    std::string message;
};

inline void RecordLoss(WGPUDevice const* device,
                       WGPUDeviceLostReason reason,
                       WGPUStringView message,
                       void* userdata1,
                       void*) {
    auto* record = static_cast<LostRecord*>(userdata1);
    ++record->calls;
    // The callback gets a pointer to a handle, and either can be null, so the pointer is tested
    // before it is read.
    record->hadDevice = device != nullptr && *device != nullptr;
    record->reason = reason;
    record->message = ToString(message);
}

class NullDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WGPUInstanceDescriptor instanceDescriptor = {};
        // Wait passes a nonzero timeout, which an instance accepts only with timed waits enabled.
        instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&instanceDescriptor);
        ASSERT_NE(mInstance, nullptr);
        if (mBackendConnector != nullptr) {
            // The connector must be in place before the adapter request below, which is what
            // reaches the backend.
            FromAPI(mInstance)->SetBackendConnectorForTesting(mBackendConnector);
        }
        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        callbackInfo.userdata1 = &mAdapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, callbackInfo));
        ASSERT_NE(mAdapter, nullptr);
    }

    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp stopped at a failed assertion, so the adapter
        // may still be null.
        if (mAdapter != nullptr) {
            Procs().adapterRelease(mAdapter);
        }
        Procs().instanceRelease(mInstance);
    }

    // Blocks with practically no time limit. The wait's own status is dropped, so callers judge
    // success by what the callback stored.
    void Wait(WGPUFuture future) {
        WGPUFutureWaitInfo info = {future, 0};
        Procs().instanceWaitAny(mInstance, 1, &info, UINT64_MAX);
    }

    // The device, or null with the callback's message in `*message`.
    WGPUDevice RequestDevice(const WGPUDeviceDescriptor* descriptor,
                             std::string* message = nullptr) {
        // The callback writes into this local, which is valid because WaitAnyOnly runs it inside
        // the Wait below.
        struct Outcome {
            WGPUDevice device = nullptr;
            std::string message;
        } outcome;
        WGPURequestDeviceCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView text,
                                   void* userdata1, void*) {
            auto* result = static_cast<Outcome*>(userdata1);
            result->device = device;
            result->message = ToString(text);
        };
        callbackInfo.userdata1 = &outcome;
        Wait(Procs().adapterRequestDevice(mAdapter, descriptor, callbackInfo));
        if (message != nullptr) {
            *message = outcome.message;
        }
        return outcome.device;
    }

    // A device requested with `base` (its chain, label and callbacks kept),
    // with `toggles` enabled and `features` required. Null, and the test
    // failed with the request's message, when the request fails.
    WGPUDevice RequestToggledDevice(WGPUDeviceDescriptor base,
                                    const std::vector<const char*>& toggles,
                                    const std::vector<WGPUFeatureName>& features = {}) {
        WGPUVeltTogglesDescriptor togglesDescriptor = {};
        togglesDescriptor.chain.sType = WGPUSType_VeltTogglesDescriptor;
        // The toggles go to the front of the chain and the caller's entries follow. The descriptor
        // was passed by value, so the caller's copy keeps its old chain.
        togglesDescriptor.chain.next = base.nextInChain;
        togglesDescriptor.enabledToggleCount = toggles.size();
        togglesDescriptor.enabledToggles = toggles.data();
        base.nextInChain = &togglesDescriptor.chain;
        // Replaces any features already set in the descriptor; with the default empty list none
        // are required.
        base.requiredFeatureCount = features.size();
        base.requiredFeatures = features.data();
        std::string failure;
        WGPUDevice device = RequestDevice(&base, &failure);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a handle.
        EXPECT_NE(device, nullptr) << failure;
        return device;
    }

    // Set before SetUp to reach the null backend through another connection
    // (null/testing/TestDeviceNull.h).
    InstanceBase::BackendConnector mBackendConnector = nullptr;
    WGPUInstance mInstance = nullptr;
    WGPUAdapter mAdapter = nullptr;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_DEVICETESTHELPERS_H_
