// How a device consumes errors: error scopes, the uncaptured-error callback,
// device loss and its event, the logging callback, and the API calls that
// provoke errors.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velt/foundation/SystemUtils.h"
#include "velt/native/AsyncTaskManager.h"
#include "velt/native/CallbackDelivery.h"
#include "velt/native/CallbackTaskManager.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceErrorState.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/Error.h"
#include "velt/native/ErrorScope.h"
#include "velt/native/Formatter.h"
#include "velt/native/Instance.h"
#include "velt/native/Queue.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/ValidationUtils_autogen.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Decides what becomes of an error: capture by the calling thread's error scope, delivery to the
// uncaptured-error callback, or loss of the device. HandleError makes that choice, and the calls
// that force a loss or inject an error feed it, while push and pop work on the same per-thread
// stacks. A loss takes mState out of Alive and readies the lost event once; completing that event
// clears the device's uncaptured-error and logging callbacks. Callbacks are passed to
// DeliverCallback with their own copies or references, since they may run after the function that
// started them.
WGPUStringView ViewOf(std::string_view text) {
    return WGPUStringView{text.data(), text.size()};
}

// The future of one pop: ready from birth, it carries the popped scope (or
// nothing, when there was none to pop).
class PopErrorScopeEvent final : public EventManager::TrackedEvent {
  public:
    PopErrorScopeEvent(const WGPUPopErrorScopeCallbackInfo& callbackInfo,
                       std::optional<ErrorScope> scope)
        : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), kAlreadyReady),
          mCallback(callbackInfo.callback),
          mUserdata1(callbackInfo.userdata1),
          mUserdata2(callbackInfo.userdata2),
          mScope(std::move(scope)) {}

  private:
    // Completion has to be triggered here and not in the base destructor, where the virtual call
    // would no longer reach this class's Complete. An event destroyed before completing thus still
    // answers its callback, as cancelled.
    ~PopErrorScopeEvent() override { CompleteOnce(CompletionKind::Cancelled); }

    void Complete(CompletionKind kind) override {
        // Taken out before the callback test, so the event keeps no userdata pointers once it has
        // completed.
        void* userdata1 = std::exchange(mUserdata1, nullptr);
        void* userdata2 = std::exchange(mUserdata2, nullptr);
        // A request without a callback asks for no notification.
        if (mCallback == nullptr) {
            return;
        }
        // These defaults describe a pop that found no scope, and they stand unless mScope holds
        // one.
        WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Error;
        WGPUErrorType type = WGPUErrorType_NoError;
        std::string message = "No error scopes to pop";
        bool nullMessage = false;
        if (mScope.has_value()) {
            status = kind == CompletionKind::Cancelled ? WGPUPopErrorScopeStatus_CallbackCancelled
                                                       : WGPUPopErrorScopeStatus_Success;
            type = static_cast<WGPUErrorType>(mScope->capturedType);
            message = std::move(mScope->errorMessage);
            // A scope that caught nothing has an empty message, which the callback receives as the
            // null string view and not as a view of length zero.
            nullMessage = message.empty();
        }
        // The closure owns the message, so the view passed to the callback stays valid during the
        // call even if the event is already gone.
        DeliverCallback([callback = mCallback, status, type, message = std::move(message),
                         nullMessage, userdata1, userdata2]() {
            callback(status, type, nullMessage ? kNullStringView : ViewOf(message), userdata1,
                     userdata2);
        });
    }

    WGPUPopErrorScopeCallback mCallback;
    void* mUserdata1;
    void* mUserdata2;
    std::optional<ErrorScope> mScope;
};

}  // namespace

// Lets %s print a device in error messages. A device labelled main prints as [Device "main"], one
// without a label as [Device], and a null pointer as [null].
absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const DeviceBase* device,
    const absl::FormatConversionSpec& spec,
    absl::FormatSink* sink) {
    if (device == nullptr) {
        sink->Append("[null]");
        return {true};
    }
    sink->Append("[Device");
    if (!device->GetLabel().empty()) {
        sink->Append(" \"");
        sink->Append(device->GetLabel());
        sink->Append("\"");
    }
    sink->Append("]");
    return {true};
}

// DeviceLostEvent

Ref<DeviceLostEvent> DeviceLostEvent::Create(const WGPUDeviceDescriptor* descriptor) {
    // An event is made even without a callback, so that the device still has a lost future to give
    // out. The zeroed struct names no callback mode, so one is set explicitly; userdata given
    // without a callback is left behind.
    WGPUDeviceLostCallbackInfo callbackInfo = {};
    if (descriptor != nullptr && descriptor->deviceLostCallbackInfo.callback != nullptr) {
        callbackInfo = descriptor->deviceLostCallbackInfo;
    } else {
        callbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    }
    return AcquireRef(new DeviceLostEvent(callbackInfo));
}

// Starts idle, unlike the pop event that is ready from birth: HandleError marks it ready when the
// device is lost.
DeviceLostEvent::DeviceLostEvent(const WGPUDeviceLostCallbackInfo& callbackInfo)
    : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), SystemEvent::MakeIdle()),
      mReason(wgpu::DeviceLostReason::Unknown),
      mCallback(callbackInfo.callback),
      mUserdata1(callbackInfo.userdata1),
      mUserdata2(callbackInfo.userdata2) {}

DeviceLostEvent::~DeviceLostEvent() {
    CompleteOnce(CompletionKind::Cancelled);
}

// Must run before the event is marked ready, because Complete reads both values.
void DeviceLostEvent::SetLoss(wgpu::DeviceLostReason reason, std::string message) {
    mReason = reason;
    mMessage = std::move(message);
}

// Leaves mDevice null, so a later Complete skips the step that clears the device's callbacks.
Ref<DeviceBase> DeviceLostEvent::TakeDevice() {
    return std::move(mDevice);
}

void DeviceLostEvent::Complete(CompletionKind kind) {
    // Cancelling overrides any reason set earlier by SetLoss.
    if (kind == CompletionKind::Cancelled) {
        mReason = wgpu::DeviceLostReason::CallbackCancelled;
        mMessage = "A valid external Instance reference no longer exists.";
    }
    // The callback holds the event's device reference until it has run.
    Ref<DeviceBase> device = std::move(mDevice);
    if (device != nullptr) {
        // Neither application callback of the device runs after its loss is
        // reported. The device lock may already be held by this thread (a
        // spontaneous loss delivered inside a device call).
        DeviceLockGuard lock = device->GetScopedLockHoldingMutex();
        device->mUncapturedErrorCallbackInfo = {};
        // Taken after the device lock, and exclusively, because EmitLog reads the logging callback
        // under this lock alone.
        std::unique_lock<std::shared_mutex> loggingLock(device->mLoggingLock);
        device->mLoggingCallbackInfo = {};
    }
    void* userdata1 = std::exchange(mUserdata1, nullptr);
    void* userdata2 = std::exchange(mUserdata2, nullptr);
    if (mCallback == nullptr) {
        return;
    }
    // For these two reasons the callback gets a pointer to a null handle; otherwise the handle is
    // kept valid by the reference the closure holds.
    const bool deviceGone = mReason == wgpu::DeviceLostReason::CallbackCancelled ||
                            mReason == wgpu::DeviceLostReason::FailedCreation;
    DeliverCallback([callback = mCallback, device = std::move(device), deviceGone, reason = mReason,
                     message = mMessage, userdata1, userdata2]() {
        WGPUDevice handle = deviceGone ? nullptr : ToAPI(device.Get());
        callback(&handle, static_cast<WGPUDeviceLostReason>(reason), ViewOf(message), userdata1,
                 userdata2);
    });
}

// Error handling

void DeviceBase::ConsumeError(std::unique_ptr<ErrorData> error,
                              InternalErrorType additionalAllowedErrors) {
    HandleError(std::move(error), additionalAllowedErrors, wgpu::DeviceLostReason::Unknown);
}

// Sorts the error by type. Validation and DeviceLost are allowed on top of what the caller passes;
// an allowed error goes to the scopes, and one outside the set loses the device. For example, an
// Internal error with None passed becomes a loss, while OutOfMemory does so only if the caller did
// not allow it.
void DeviceBase::HandleError(std::unique_ptr<ErrorData> error,
                             InternalErrorType additionalAllowedErrors,
                             wgpu::DeviceLostReason lostReason) {
    // Callbacks started here (the uncaptured error, a spontaneous loss) run
    // when the scope closes: after the device's work below, and in an API
    // entry only once the entry has returned.
    CallbackScope callbackScope;
    AppendDebugLayerMessages(error.get());
    InternalErrorType type = error->GetType();
    if (type != InternalErrorType::Validation) {
        AppendDeviceLostMessage(error.get());
    }
    const InternalErrorType allowed =
        additionalAllowedErrors | InternalErrorType::Validation | InternalErrorType::DeviceLost;

    if (type == InternalErrorType::DeviceLost) {
        // The device is already gone, so submitted work is marked complete without waiting for it.
        mState = State::Lost;
        if (mQueue != nullptr) {
            mQueue->MarkAllSubmittedComplete();
        }
    } else if (!HasAny(allowed, type)) {
        error->AppendContext("handling unexpected error type %s when allowed errors are %s.", type,
                             allowed);
        // BeingLost already fails ValidateIsAlive, so calls that check it are refused while the
        // queue drains. The state becomes Lost only after the wait, the tick and the marking of
        // submitted work.
        mState = State::BeingLost;
        if (mQueue != nullptr) {
            // The device is being lost: failures here change nothing more.
            [[maybe_unused]] MaybeError idle = mQueue->WaitForIdleBeforeDestruction();
        }
        [[maybe_unused]] MaybeError ticked = TickImpl();
        if (mQueue != nullptr) {
            mQueue->MarkAllSubmittedComplete();
        }
        mState = State::Lost;
        // Relabelled so that the error takes the loss path below and skips the error scopes.
        type = InternalErrorType::DeviceLost;
    }

    // Formatted only now, so that the context added for an unexpected error is part of the text.
    const std::string message = error->FormatFullMessage();
    if (type == InternalErrorType::DeviceLost) {
        if (mLostEvent != nullptr) {
            // Moving the event out makes a second loss find null and report nothing. Its id is
            // saved first, so APIGetLostFuture returns the same future before and after the loss.
            Ref<DeviceLostEvent> lostEvent = std::move(mLostEvent);
            mLostFuture = lostEvent->GetFutureId();
            lostEvent->SetLoss(lostReason, message);
            GetInstance()->GetEventManager()->MarkEventReady(lostEvent.Get());
        }
        if (mQueue != nullptr) {
            mQueue->HandleDeviceLoss();
        }
        if (mAsyncTaskManager != nullptr) {
            mAsyncTaskManager->WaitForAllTasks();
        }
        if (mCallbackTaskManager != nullptr) {
            mCallbackTaskManager->OnDeviceLost();
        }
        return;
    }

    const wgpu::ErrorType apiType = ToApiErrorType(type);
    // The innermost matching scope is left to the stack to find; a true result means the error was
    // captured and the uncaptured callback must not run.
    if (GetErrorScopeStack()->HandleError(apiType, message)) {
        return;
    }
    // After a loss an error can still be captured by a scope, but one that is not captured is
    // dropped here.
    if (mUncapturedErrorCallbackInfo.callback != nullptr && mState == State::Alive) {
        // Runs after the entry that failed has released the device lock; the
        // reference keeps the device alive for the handle it is given.
        DeliverCallback([info = mUncapturedErrorCallbackInfo, device = Ref<DeviceBase>(this),
                         apiType, message]() {
            WGPUDevice handle = ToAPI(device.Get());
            info.callback(&handle, static_cast<WGPUErrorType>(apiType), ViewOf(message),
                          info.userdata1, info.userdata2);
        });
    }
}

MaybeError DeviceBase::ValidateIsAlive() const {
    VELT_INVALID_IF(mState != State::Alive, "%s is lost.", this);
    return {};
}

MaybeError DeviceBase::ValidateObject(const ApiObjectBase* object) const {
    // The C interface lets a null handle reach every member that names an object; where the
    // member may not be null, this is the check that refuses it.
    VELT_INVALID_IF(object == nullptr, "A null object was given where an object is required.");
    // Ownership is tested before validity, so an error object from another device is reported as
    // belonging to that device and not as invalid.
    const ObjectOwner* owner = object->GetOwner();
    if (owner != static_cast<const ObjectOwner*>(this)) {
        // Only devices own API objects.
        return VELT_VALIDATION_ERROR("%s is associated with %s, and cannot be used with %s.",
                                     object, static_cast<const DeviceBase*>(owner), this);
    }
    VELT_INVALID_IF(object->IsError(), "%s is invalid.", object);
    return {};
}

// Returns the calling thread's stack, creating it on first use. The map holds the stacks through
// unique_ptr, so a returned pointer survives when the map grows and moves its entries. The map has
// no lock of its own, which is why APIPopErrorScope takes the device lock before coming here.
ErrorScopeStack* DeviceBase::GetErrorScopeStack() {
    const uint64_t thread = GetCurrentThreadNumber();
    auto it = mErrorScopeStacks->find(thread);
    if (it != mErrorScopeStacks->end()) {
        return it->second.get();
    }
    // Only when a new thread arrives: the stacks of ended threads go.
    absl::erase_if(*mErrorScopeStacks,
                   [](const auto& entry) { return IsThreadNumberRetired(entry.first); });
    auto [inserted, added] =
        mErrorScopeStacks->emplace(thread, std::make_unique<ErrorScopeStack>());
    return inserted->second.get();
}

// API calls

void DeviceBase::APIForceLoss(wgpu::DeviceLostReason reason, WGPUStringView message) {
    // Once the device is lost or being lost, a further request is ignored and the first reason
    // stands.
    if (mState != State::Alive) {
        return;
    }
    // An internal error with nothing extra allowed falls outside HandleError's allowed set, which
    // is what causes the loss. The message is passed as a %s argument, so percent signs in it are
    // not read as formatting.
    HandleError(VELT_INTERNAL_ERROR("%s", StringFromApi(message)), InternalErrorType::None, reason);
}

// Injected errors take the same route as real ones. OutOfMemory is allowed here, so injecting it
// reaches the scopes and leaves the device alive; a type that is valid but cannot be injected is
// reported as a validation error.
void DeviceBase::APIInjectError(wgpu::ErrorType type, WGPUStringView message) {
    if (MaybeError valid = ValidateErrorType(type); valid.IsError()) {
        HandleError(valid.AcquireError(), InternalErrorType::None, wgpu::DeviceLostReason::Unknown);
        return;
    }
    if (type == wgpu::ErrorType::Validation || type == wgpu::ErrorType::OutOfMemory) {
        HandleError(VELT_MAKE_ERROR(ToInternalErrorType(type), "%s",
                                    std::string(StringViewFromApiUnbounded(message))),
                    InternalErrorType::OutOfMemory, wgpu::DeviceLostReason::Unknown);
        return;
    }
    HandleError(VELT_VALIDATION_ERROR("Invalid injected error, must be Validation or OutOfMemory"),
                InternalErrorType::None, wgpu::DeviceLostReason::Unknown);
}

void DeviceBase::APIPushErrorScope(wgpu::ErrorFilter filter) {
    // A filter that fails validation is reported and no scope is pushed.
    if (ReportIfError(ValidateErrorFilter(filter))) {
        return;
    }
    GetErrorScopeStack()->Push(filter);
}

WGPUFuture DeviceBase::APIPopErrorScope(const WGPUPopErrorScopeCallbackInfo& callbackInfo) {
    std::optional<ErrorScope> scope;
    {
        DeviceLockGuard lock = GetScopedLock();
        if (mState != State::Alive) {
            // A device that is not alive answers with an empty NoError scope, so the callback sees
            // success with a null message and not the error for an empty stack.
            scope.emplace(wgpu::ErrorType::NoError, std::string());
        } else {
            scope = GetErrorScopeStack()->Pop();
        }
    }
    // The lock was released at the end of the block above, so the event is tracked without this
    // function holding it.
    FutureID id = GetInstance()->GetEventManager()->TrackEvent(
        AcquireRef(new PopErrorScopeEvent(callbackInfo, std::move(scope))));
    return WGPUFuture{id};
}

WGPUFuture DeviceBase::APIGetLostFuture() {
    // The loss clears the event under the device lock, from any thread.
    DeviceLockGuard lock = GetScopedLock();
    return WGPUFuture{mLostEvent != nullptr ? mLostEvent->GetFutureId() : mLostFuture};
}

void DeviceBase::APISetLoggingCallback(const WGPULoggingCallbackInfo& callbackInfo) {
    // Keeps a callback from being installed again after the lost event has cleared it.
    if (mState != State::Alive) {
        return;
    }
    std::unique_lock<std::shared_mutex> loggingLock(mLoggingLock);
    mLoggingCallbackInfo = callbackInfo;
}

void DeviceBase::EmitLog(wgpu::LoggingType type, std::string_view message) {
    WGPULoggingCallbackInfo info;
    {
        // Shared, so several threads can log at once; only a change of the callback excludes them.
        std::shared_lock<std::shared_mutex> loggingLock(mLoggingLock);
        info = mLoggingCallbackInfo;
    }
    if (info.callback == nullptr) {
        return;
    }
    // Outside the logging lock: the callback may set another logging
    // callback or lose the device, which both take it exclusively.
    DeliverCallback([info, type, message = std::string(message)]() {
        info.callback(static_cast<WGPULoggingType>(type), ViewOf(message), info.userdata1,
                      info.userdata2);
    });
}

// Inserting reports whether the text was new, so one lookup both tests and records it. Warnings
// are told apart by their exact text: two that differ in a single label are both logged.
void DeviceBase::EmitWarningOnce(std::string_view message) {
    if (mWarnings->insert(std::string(message)).second) {
        EmitLog(wgpu::LoggingType::Warning, message);
    }
}

}  // namespace velt::native
