// Error routing at the device through the C interface on the null backend:
// error scopes, the uncaptured-error callback and device loss.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/Error.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

// Drives a null-backend device through injected errors, forced loss and scope pops, and checks
// where each error ends up: in a popped scope, in the uncaptured-error callback or in the
// device-lost callback. The fixture gives the callbacks the addresses of its own records when it
// requests the device, and tests read those records right after the call that should have filled
// them. Pop does the same with a record of its own. A table of cases runs one push, inject and pop
// sequence with different filters and errors.
struct UncapturedRecord {
    std::vector<WGPUErrorType> types;
    std::vector<std::string> messages;
};

// ToString turns a null view and an empty one into the same empty string, so nullMessage keeps the
// difference. The count in calls tells a callback that never ran from one that reported zero
// values.
struct PopRecord {
    int calls = 0;
    WGPUPopErrorScopeStatus status = {};
    WGPUErrorType type = {};
    std::string message;
    bool nullMessage = false;
};

class DeviceErrorTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        WGPUDeviceDescriptor descriptor = {};
        // The C interface takes a plain function pointer, so the lambda captures nothing and finds
        // its record through userdata1.
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const* device, WGPUErrorType type, WGPUStringView message,
               void* userdata1, void*) {
                auto* record = static_cast<UncapturedRecord*>(userdata1);
                // Both vectors grow together, so an index into one also fits the other.
                record->types.push_back(type);
                record->messages.push_back(ToString(message));
            };
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mUncaptured;
        // Spontaneous mode lets the loss callback run without a wait on the instance; tests read
        // mLost straight after forcing a loss.
        descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
        descriptor.deviceLostCallbackInfo.callback = RecordLoss;
        descriptor.deviceLostCallbackInfo.userdata1 = &mLost;
        mDevice = RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        // The device goes before the adapter and instance that the base class releases. The
        // records are fixture members and still exist here, so a callback run during the release
        // has a valid target.
        Procs().deviceRelease(mDevice);
        NullDeviceTest::TearDown();
    }

    void Inject(WGPUErrorType type, const char* message) {
        Procs().deviceInjectError(mDevice, type, {message, WGPU_STRLEN});
    }

    // The callback writes into a local whose address is passed as userdata1, so it has to run
    // before this method returns. Tests check that calls is 1 to confirm it ran exactly once.
    PopRecord Pop() {
        PopRecord record;
        WGPUPopErrorScopeCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowSpontaneous;
        info.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type,
                           WGPUStringView message, void* userdata1, void*) {
            auto* out = static_cast<PopRecord*>(userdata1);
            ++out->calls;
            out->status = status;
            out->type = type;
            out->message = ToString(message);
            out->nullMessage = message.data == nullptr;
        };
        info.userdata1 = &record;
        Procs().devicePopErrorScope(mDevice, info);
        return record;
    }

    WGPUDevice mDevice = nullptr;
    UncapturedRecord mUncaptured;
    LostRecord mLost;
};

TEST_F(DeviceErrorTest, ValidationErrorReachesUncapturedCallback) {
    Inject(WGPUErrorType_Validation, "bad thing");
    ASSERT_EQ(mUncaptured.types.size(), 1u);
    EXPECT_EQ(mUncaptured.types[0], WGPUErrorType_Validation);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Text that the device appends to the message does not matter.
    EXPECT_EQ(mUncaptured.messages[0].rfind("bad thing", 0), 0u) << mUncaptured.messages[0];
    EXPECT_EQ(mLost.calls, 0);
}

TEST_F(DeviceErrorTest, InjectedInternalBecomesValidationError) {
    Inject(WGPUErrorType_Internal, "ignored");
    ASSERT_EQ(mUncaptured.types.size(), 1u);
    // Internal cannot be injected: the request itself becomes a Validation error with its own
    // message, and the injected text is dropped. Unlike a real unexpected internal error, it
    // leaves the device alive.
    EXPECT_EQ(mUncaptured.types[0], WGPUErrorType_Validation);
    EXPECT_EQ(mUncaptured.messages[0].rfind(
                  "Invalid injected error, must be Validation or OutOfMemory", 0),
              0u);
    EXPECT_EQ(FromAPI(mDevice)->GetState(), DeviceBase::State::Alive);
}

TEST_F(DeviceErrorTest, UnexpectedInternalErrorLosesTheDevice) {
    // This scope's filter matches Internal errors, so the checks below show that a forced loss
    // bypasses even a matching scope.
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Internal);
    Procs().deviceForceLoss(mDevice, WGPUDeviceLostReason_Unknown, {"gpu hung", WGPU_STRLEN});
    EXPECT_EQ(FromAPI(mDevice)->GetState(), DeviceBase::State::Lost);
    ASSERT_EQ(mLost.calls, 1);
    EXPECT_EQ(mLost.reason, WGPUDeviceLostReason_Unknown);
    EXPECT_EQ(mLost.message.rfind("gpu hung", 0), 0u) << mLost.message;
    EXPECT_NE(mLost.message.find("handling unexpected error type Internal when allowed errors "
                                 "are (Validation|DeviceLost)."),
              std::string::npos)
        << mLost.message;
    // Never caught by a scope, never uncaptured.
    EXPECT_TRUE(mUncaptured.types.empty());

    // A second loss reports nothing; errors after the loss reach no callback.
    Procs().deviceForceLoss(mDevice, WGPUDeviceLostReason_Unknown, {"again", WGPU_STRLEN});
    Inject(WGPUErrorType_Validation, "late");
    EXPECT_EQ(mLost.calls, 1);
    EXPECT_TRUE(mUncaptured.types.empty());

    // Popping on a lost device: success, no error, and the stack untouched.
    for (int i = 0; i < 2; ++i) {
        // Only one scope was pushed. On a live device a second pop would find the stack empty and
        // report an error status, so two equal successes show that the lost state decides the
        // answer.
        PopRecord popped = Pop();
        EXPECT_EQ(popped.calls, 1);
        EXPECT_EQ(popped.status, WGPUPopErrorScopeStatus_Success);
        EXPECT_EQ(popped.type, WGPUErrorType_NoError);
        EXPECT_TRUE(popped.nullMessage);
    }
}

// An Internal error from an operation that allows Internal (as pipeline and
// shader-module creation do) is an ordinary error: a scope or the
// uncaptured-error callback gets it and the device stays alive.
TEST_F(DeviceErrorTest, AllowedInternalErrorKeepsTheDeviceAlive) {
    DeviceBase* device = FromAPI(mDevice);
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Internal);
    // Inject would turn Internal into Validation, so the error is handed to the device directly.
    // The second argument names Internal as an allowed type, which keeps it from becoming a loss.
    device->ConsumeError(VELT_INTERNAL_ERROR("compiler crashed"), InternalErrorType::Internal);
    PopRecord popped = Pop();
    EXPECT_EQ(popped.status, WGPUPopErrorScopeStatus_Success);
    EXPECT_EQ(popped.type, WGPUErrorType_Internal);
    EXPECT_EQ(popped.message.rfind("compiler crashed", 0), 0u) << popped.message;

    // The pop above removed the scope, so the same kind of error now has no scope to land in and
    // goes to the uncaptured callback.
    device->ConsumeError(VELT_INTERNAL_ERROR("again"), InternalErrorType::Internal);
    ASSERT_EQ(mUncaptured.types.size(), 1u);
    EXPECT_EQ(mUncaptured.types[0], WGPUErrorType_Internal);
    EXPECT_EQ(device->GetState(), DeviceBase::State::Alive);
    EXPECT_EQ(mLost.calls, 0);
}

TEST_F(DeviceErrorTest, PopOnEmptyStack) {
    PopRecord popped = Pop();
    EXPECT_EQ(popped.calls, 1);
    // The failure shows only in the status and message; the type stays NoError, so a caller that
    // looks at the type alone would miss it.
    EXPECT_EQ(popped.status, WGPUPopErrorScopeStatus_Error);
    EXPECT_EQ(popped.type, WGPUErrorType_NoError);
    EXPECT_EQ(popped.message, "No error scopes to pop");
}

TEST_F(DeviceErrorTest, PopWithoutCallbackIsHarmless) {
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    WGPUPopErrorScopeCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    // Even without a callback the pop returns a usable future id and removes the scope. The next
    // pop therefore finds an empty stack.
    EXPECT_NE(Procs().devicePopErrorScope(mDevice, info).id, 0u);
    EXPECT_EQ(Pop().status, WGPUPopErrorScopeStatus_Error);
}

TEST_F(DeviceErrorTest, InvalidFilterIsAValidationError) {
    // The cast gets a value past the compiler that the push rejects. No scope is added, which the
    // failing pop below confirms.
    Procs().devicePushErrorScope(mDevice, static_cast<WGPUErrorFilter>(7));
    EXPECT_EQ(mUncaptured.types.size(), 1u);
    EXPECT_EQ(Pop().status, WGPUPopErrorScopeStatus_Error);
}

// Scopes pushed (outermost first), errors injected, then what each pop
// (innermost first) reports and how many errors went uncaptured.
struct ScopeCase {
    // Used as the test's name suffix, so it must be unique in the table and hold only characters
    // that GoogleTest accepts in names.
    const char* name;
    std::vector<WGPUErrorFilter> filters;
    std::vector<std::pair<WGPUErrorType, const char*>> errors;
    // The text is compared as a prefix, so an empty one matches any message and leaves only the
    // type checked.
    std::vector<std::pair<WGPUErrorType, const char*>> pops;
    size_t uncaptured;
};

class DeviceErrorScopeTest : public DeviceErrorTest,
                             public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(DeviceErrorScopeTest, Routing) {
    const ScopeCase& c = GetParam();
    for (WGPUErrorFilter filter : c.filters) {
        Procs().devicePushErrorScope(mDevice, filter);
    }
    for (const auto& [type, message] : c.errors) {
        Inject(type, message);
    }
    for (const auto& [type, message] : c.pops) {
        PopRecord popped = Pop();
        EXPECT_EQ(popped.status, WGPUPopErrorScopeStatus_Success);
        EXPECT_EQ(popped.type, type);
        EXPECT_EQ(popped.message.rfind(message, 0), 0u) << popped.message;
    }
    EXPECT_EQ(mUncaptured.types.size(), c.uncaptured);
}

// In OuterScopeOfMatchingType, "v" skips the inner OutOfMemory scope and lands in the outer
// Validation one: the first pop gives NoError, the second gives "v", and nothing is uncaptured. In
// FirstErrorKept, "second" is swallowed by the scope that already holds "first", so the uncaptured
// count stays 0.
const ScopeCase kScopeCases[] = {
    {"FirstErrorKept",
     {WGPUErrorFilter_Validation},
     {{WGPUErrorType_Validation, "first"}, {WGPUErrorType_Validation, "second"}},
     {{WGPUErrorType_Validation, "first"}},
     0},
    {"OuterScopeOfMatchingType",
     {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory},
     {{WGPUErrorType_Validation, "v"}},
     {{WGPUErrorType_NoError, ""}, {WGPUErrorType_Validation, "v"}},
     0},
    {"InternalScopeIgnoresValidation",
     {WGPUErrorFilter_Internal},
     {{WGPUErrorType_Validation, "v"}},
     {{WGPUErrorType_NoError, ""}},
     1},
    {"OutOfMemoryCaught",
     {WGPUErrorFilter_OutOfMemory},
     {{WGPUErrorType_OutOfMemory, "oom"}, {WGPUErrorType_Validation, "v"}},
     {{WGPUErrorType_OutOfMemory, "oom"}},
     1},
};

// The prefix is empty, so the case name alone tells the instances apart, as in
// DeviceErrorScopeTest.Routing/FirstErrorKept.
INSTANTIATE_TEST_SUITE_P(,
                         DeviceErrorScopeTest,
                         ::testing::ValuesIn(kScopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceErrorTest, ScopesArePerThread) {
    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    std::thread other([this] { Inject(WGPUErrorType_Validation, "elsewhere"); });
    // The join must come before the checks, since the other thread writes mUncaptured without a
    // lock.
    other.join();
    EXPECT_EQ(mUncaptured.types.size(), 1u);
    // The scope is still on this thread's stack and empty, so the pop succeeds with NoError.
    PopRecord popped = Pop();
    EXPECT_EQ(popped.status, WGPUPopErrorScopeStatus_Success);
    EXPECT_EQ(popped.type, WGPUErrorType_NoError);
}

TEST_F(DeviceErrorTest, LoggingCallbackStopsAtLoss) {
    int logs = 0;
    WGPULoggingCallbackInfo logging = {};
    logging.callback = [](WGPULoggingType, WGPUStringView, void* userdata1, void*) {
        ++*static_cast<int*>(userdata1);
    };
    logging.userdata1 = &logs;
    Procs().deviceSetLoggingCallback(mDevice, logging);
    FromAPI(mDevice)->EmitWarningOnce("once");
    FromAPI(mDevice)->EmitWarningOnce("once");
    EXPECT_EQ(logs, 1);
    Procs().deviceDestroy(mDevice);
    // A new text is used so that the once-only filter cannot be the reason why nothing is logged.
    FromAPI(mDevice)->EmitWarningOnce("after");
    // Setting the callback again after the destroy does not bring logging back; the count stays at
    // 1.
    Procs().deviceSetLoggingCallback(mDevice, logging);
    FromAPI(mDevice)->EmitWarningOnce("after again");
    EXPECT_EQ(logs, 1);
}

}  // namespace
}  // namespace velt::native
