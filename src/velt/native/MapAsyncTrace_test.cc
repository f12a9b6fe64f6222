// The asynchronous trace span of Buffer::MapAsync, on an instance whose
// platform records trace events.
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/DeviceTestHelpers.h"
#include "velt/platform/TracingTestPlatform.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

using platform::TraceCategory;
using platform::TracedEvent;

// Builds instance, adapter, device and buffer through the C entry points on the null backend, with
// each test starting from an empty event list. Tests compare that list whole and in order, so one
// extra event fails them as surely as a missing one.
class MapAsyncTraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.platform = &mPlatform;
        WGPUInstanceDescriptor instanceDescriptor = {};
        instanceDescriptor.nextInChain = &velt.chain;
        instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&instanceDescriptor);
        ASSERT_NE(mInstance, nullptr);

        WGPURequestAdapterOptions options = {};
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo adapterCallback = {};
        // The callback may run inside the request or during the ProcessEvents call after it;
        // either way the handle is stored before the assertion reads it, and TearDown releases it.
        adapterCallback.mode = WGPUCallbackMode_AllowSpontaneous;
        adapterCallback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                      void* userdata1,
                                      void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        adapterCallback.userdata1 = &mAdapter;
        Procs().instanceRequestAdapter(mInstance, &options, adapterCallback);
        Procs().instanceProcessEvents(mInstance);
        ASSERT_NE(mAdapter, nullptr);

        WGPURequestDeviceCallbackInfo deviceCallback = {};
        deviceCallback.mode = WGPUCallbackMode_AllowSpontaneous;
        deviceCallback.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                                     void* userdata1,
                                     void*) { *static_cast<WGPUDevice*>(userdata1) = device; };
        deviceCallback.userdata1 = &mDevice;
        Procs().adapterRequestDevice(mAdapter, nullptr, deviceCallback);
        Procs().instanceProcessEvents(mInstance);
        ASSERT_NE(mDevice, nullptr);

        WGPUBufferDescriptor bufferDescriptor = {};
        // MapRead without MapWrite makes a read map valid and a write map a validation error,
        // which is how the rejected case is produced.
        bufferDescriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        bufferDescriptor.size = 16;
        mBuffer = Procs().deviceCreateBuffer(mDevice, &bufferDescriptor);
        // Only the map requests are of interest.
        mPlatform.events.clear();
    }

    // A failed ASSERT in SetUp leaves the later handles null and TearDown still runs, hence the
    // checks. Objects are released in the reverse order of their creation.
    void TearDown() override {
        if (mBuffer != nullptr) {
            Procs().bufferRelease(mBuffer);
        }
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        if (mAdapter != nullptr) {
            Procs().adapterRelease(mAdapter);
        }
        if (mInstance != nullptr) {
            Procs().instanceRelease(mInstance);
        }
    }

    // Maps the buffer with a spontaneous callback; returns the status.
    WGPUMapAsyncStatus Map(WGPUMapMode mode) {
        // Starts at a value that is no real map result, so a callback that did not run cannot be
        // mistaken for success. The callback writes to this local, so it has to run before Map
        // returns; the ProcessEvents call gives it the chance.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
        WGPUBufferMapCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        callbackInfo.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1,
                                   void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        callbackInfo.userdata1 = &status;
        Procs().bufferMapAsync(mBuffer, mode, 0, 16, callbackInfo);
        Procs().instanceProcessEvents(mInstance);
        return status;
    }

    // Pushes an error scope around `call` so that a validation error is
    // expected rather than uncaptured.
    template <typename F>
    void ExpectValidationError(F call) {
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        call();
        // Stays NoError unless the pop's callback delivers something else, so an undelivered
        // result fails the check below.
        WGPUErrorType type = WGPUErrorType_NoError;
        WGPUPopErrorScopeCallbackInfo popInfo = {};
        popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType errorType, WGPUStringView,
                              void* userdata1,
                              void*) { *static_cast<WGPUErrorType*>(userdata1) = errorType; };
        popInfo.userdata1 = &type;
        Procs().devicePopErrorScope(mDevice, popInfo);
        Procs().instanceProcessEvents(mInstance);
        EXPECT_EQ(type, WGPUErrorType_Validation);
    }

    // The instance is given this object's address. TearDown releases the instance while the
    // fixture's members still exist, so the platform outlives its use.
    platform::TracingTestPlatform mPlatform;
    WGPUInstance mInstance = nullptr;
    WGPUAdapter mAdapter = nullptr;
    WGPUDevice mDevice = nullptr;
    WGPUBuffer mBuffer = nullptr;
};

// A buffer no submit used waits on serial 0: the span opens and closes with
// that id around the callback; the device tick that delivers it then ticks
// the queue.
TEST_F(MapAsyncTraceTest, SuccessfulMapOpensAndClosesOneSpan) {
    EXPECT_EQ(Map(WGPUMapMode_Read), WGPUMapAsyncStatus_Success);
    std::vector<TracedEvent> expected = {
        {'S', TraceCategory::General, "Buffer::APIMapAsync", 0, 1.0},
        {'F', TraceCategory::General, "Buffer::APIMapAsync", 0, 1.0},
        {'B', TraceCategory::General, "Queue::Tick", 0, 1.0},
        {'E', TraceCategory::General, "Queue::Tick", 0, 1.0},
    };
    EXPECT_EQ(mPlatform.events, expected);
}

// A rejected request's event is ready from birth and waited on no serial:
// only the start of the span is emitted.
TEST_F(MapAsyncTraceTest, RejectedMapOnlyOpensTheSpan) {
    // The rejection arrives twice: as the Error status of the map callback and as the validation
    // error that the scope takes.
    ExpectValidationError([&] { EXPECT_EQ(Map(WGPUMapMode_Write), WGPUMapAsyncStatus_Error); });
    std::vector<TracedEvent> expected = {
        {'S', TraceCategory::General, "Buffer::APIMapAsync", 0, 1.0},
    };
    EXPECT_EQ(mPlatform.events, expected);
}

TEST_F(MapAsyncTraceTest, UntracedCategoryEmitsNothing) {
    // Switched off after SetUp has made the instance and device, so the setting has to take effect
    // on objects that already exist. The map itself must succeed just the same.
    mPlatform.SetTraced(TraceCategory::General, false);
    EXPECT_EQ(Map(WGPUMapMode_Read), WGPUMapAsyncStatus_Success);
    EXPECT_TRUE(mPlatform.events.empty());
}

}  // namespace
}  // namespace velt::native
