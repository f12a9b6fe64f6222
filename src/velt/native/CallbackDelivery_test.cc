// Application callbacks that call back into the API: every callback kind, in
// every callback mode, makes one re-entrant call, on devices with and without
// implicit device synchronisation. A watchdog turns a hang into a failure.
#include "velt/native/CallbackDelivery.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Buffer.h"
#include "velt/native/DeviceTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// Ends the process with a message when the test it guards runs longer than
// its limit: a callback that waits on a lock its own thread holds would
// otherwise hang the whole test binary.
class Watchdog {
  public:
    explicit Watchdog(std::string name) : mName(std::move(name)) {
        // The thread starts in the constructor body, once the mutex, condition variable and flag
        // it uses have been constructed.
        mThread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mMutex);
            // The predicate covers both a spurious wakeup and a test that finishes before this
            // thread starts waiting. wait_for returns false only when the 30 seconds are over and
            // mFinished is still unset.
            if (!mDone.wait_for(lock, std::chrono::seconds(30), [this] { return mFinished; })) {
                std::fprintf(stderr, "Watchdog: %s hung (a callback waits on a held lock?)\n",
                             mName.c_str());
                // Leaves without running destructors or exit handlers, which might need a lock
                // that the hung thread holds. The whole binary stops here, so later tests do not
                // run.
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            // The inner block releases the mutex before the join. If it were still held, the
            // watchdog thread could not reacquire it to leave its wait, and the join would never
            // return.
            std::lock_guard<std::mutex> lock(mMutex);
            mFinished = true;
        }
        mDone.notify_all();
        mThread.join();
    }

  private:
    std::string mName;
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mFinished = false;
    std::thread mThread;
};

// Which callback is under test. A new kind needs a string in Name, an entry in ReentryParams and a
// case in the test body that provokes it; without that case the test sees 0 calls where it expects
// 1.
enum class CallbackKind {
    Map,
    MapAbortedByUnmap,
    MapAbortedByDestroy,
    LostByDestroy,
    LostByForceLoss,
    LostByImport,
    UncapturedError,
    Logging,
    PopErrorScope,
    RequestAdapter,
    RequestDevice,
    WorkDone,
};

// The one API call made from within the callback. ReleaseObject depends on the kind: it drops the
// buffer for the map kinds, the newly handed out adapter or device for the request kinds, and the
// device under test for the rest.
enum class ReentryKind {
    ReleaseObject,
    ReleaseDevice,
    HasFeature,
    SetLoggingCallback,
    WaitAny,
    ProcessEvents,
    CreateBuffer,
    Unmap,
    Destroy,
    ForceLoss,
};

// These strings are joined into gtest parameter names, so they must be alphanumeric and differ
// between kinds. The empty string after the switch is reached only by a value outside the enum.
const char* Name(CallbackKind kind) {
    switch (kind) {
        case CallbackKind::Map:
            return "Map";
        case CallbackKind::MapAbortedByUnmap:
            return "MapAbortedByUnmap";
        case CallbackKind::MapAbortedByDestroy:
            return "MapAbortedByDestroy";
        case CallbackKind::LostByDestroy:
            return "LostByDestroy";
        case CallbackKind::LostByForceLoss:
            return "LostByForceLoss";
        case CallbackKind::LostByImport:
            return "LostByImport";
        case CallbackKind::UncapturedError:
            return "UncapturedError";
        case CallbackKind::Logging:
            return "Logging";
        case CallbackKind::PopErrorScope:
            return "PopErrorScope";
        case CallbackKind::RequestAdapter:
            return "RequestAdapter";
        case CallbackKind::RequestDevice:
            return "RequestDevice";
        case CallbackKind::WorkDone:
            return "WorkDone";
    }
    return "";
}

const char* Name(ReentryKind kind) {
    switch (kind) {
        case ReentryKind::ReleaseObject:
            return "ReleaseObject";
        case ReentryKind::ReleaseDevice:
            return "ReleaseDevice";
        case ReentryKind::HasFeature:
            return "HasFeature";
        case ReentryKind::SetLoggingCallback:
            return "SetLoggingCallback";
        case ReentryKind::WaitAny:
            return "WaitAny";
        case ReentryKind::ProcessEvents:
            return "ProcessEvents";
        case ReentryKind::CreateBuffer:
            return "CreateBuffer";
        case ReentryKind::Unmap:
            return "Unmap";
        case ReentryKind::Destroy:
            return "Destroy";
        case ReentryKind::ForceLoss:
            return "ForceLoss";
    }
    return "";
}

const char* Name(WGPUCallbackMode mode) {
    switch (mode) {
        case WGPUCallbackMode_WaitAnyOnly:
            return "WaitAnyOnly";
        case WGPUCallbackMode_AllowProcessEvents:
            return "AllowProcessEvents";
        // The spontaneous mode has no case of its own, so a mode added to the parameters would
        // also be labelled AllowSpontaneous and could clash with its test names.
        default:
            return "AllowSpontaneous";
    }
}

using Param = std::tuple<CallbackKind, ReentryKind, WGPUCallbackMode, bool>;

// Everything a callback needs to call back into the API, and what it saw.
struct Context {
    const VeltProcTable* procs = nullptr;
    ReentryKind reentry = ReentryKind::HasFeature;
    WGPUInstance instance = nullptr;
    WGPUAdapter adapter = nullptr;
    WGPUDevice device = nullptr;
    WGPUBuffer buffer = nullptr;
    // What the request callbacks handed out.
    WGPUAdapter requestedAdapter = nullptr;
    WGPUDevice requestedDevice = nullptr;
    int calls = 0;
    // Set by the first callback and never cleared, so one test makes at most one re-entrant call.
    bool reentered = false;
    bool calledInsideScope = false;
    // Which of the device's own callbacks is the one under test.
    bool lostIsTheCallback = false;
    // Both flags start false because every device of this fixture is created with both callbacks
    // installed. A loss that merely follows from releasing the device in, say, a Map test must not
    // add to `calls`.
    bool uncapturedIsTheCallback = false;

    void ReleaseDevice() {
        if (device != nullptr) {
            // The exchange empties the field before deviceRelease is entered. The release can
            // itself run callbacks that reach this context, and they then find null instead of a
            // handle that is being given up.
            procs->deviceRelease(std::exchange(device, nullptr));
        }
    }
    void ReleaseBuffer() {
        if (buffer != nullptr) {
            procs->bufferRelease(std::exchange(buffer, nullptr));
        }
    }

    // The callback's own work: count, check it is not inside an entry, and
    // make the re-entrant call once. `concerned` releases the object the
    // callback is about.
    template <typename ReleaseConcerned>
    void OnCallback(ReleaseConcerned&& releaseConcerned) {
        // Counted before the early return below, so that an unwanted second delivery still shows
        // up in the test's count.
        ++calls;
        // Accumulates with |=, so one call made inside a scope stays recorded even if later calls
        // are made outside.
        calledInsideScope |= IsInsideCallbackScope();
        // The re-entrant call may itself trigger the same callback. The second run finds the flag
        // set and returns, which keeps the recursion to one level.
        if (std::exchange(reentered, true)) {
            return;
        }
        switch (reentry) {
            case ReentryKind::ReleaseObject:
                releaseConcerned();
                return;
            case ReentryKind::ReleaseDevice:
                ReleaseDevice();
                return;
            case ReentryKind::HasFeature:
                if (device != nullptr) {
                    procs->deviceHasFeature(device, WGPUFeatureName_ShaderF16);
                    // deviceGetQueue hands out a reference of its own, which is given back at
                    // once.
                    procs->queueRelease(procs->deviceGetQueue(device));
                }
                return;
            case ReentryKind::SetLoggingCallback:
                if (device != nullptr) {
                    // In the Logging tests this replaces the very callback that is running.
                    WGPULoggingCallbackInfo info = {};
                    info.callback = [](WGPULoggingType, WGPUStringView, void*, void*) {};
                    procs->deviceSetLoggingCallback(device, info);
                }
                return;
            case ReentryKind::WaitAny: {
                // For the lost kinds this is the future whose callback is currently running, so
                // the wait must cope with an event that is already being delivered. The timeout of
                // 0 makes it a poll and not a blocking wait.
                WGPUFutureWaitInfo wait = {};
                if (device != nullptr) {
                    wait.future = procs->deviceGetLostFuture(device);
                }
                procs->instanceWaitAny(instance, 1, &wait, 0);
                return;
            }
            case ReentryKind::ProcessEvents:
                // With AllowProcessEvents the callback was itself reached through this entry, so
                // the poll is nested in another poll of the same instance.
                procs->instanceProcessEvents(instance);
                return;
            case ReentryKind::CreateBuffer:
                if (device != nullptr) {
                    WGPUBufferDescriptor descriptor = {};
                    descriptor.usage = WGPUBufferUsage_CopyDst;
                    descriptor.size = 4;
                    // Created and released in one statement, so nothing is left for ReleaseAll to
                    // track.
                    procs->bufferRelease(procs->deviceCreateBuffer(device, &descriptor));
                }
                return;
            case ReentryKind::Unmap:
                if (buffer != nullptr) {
                    // In the Map tests this ends the map whose completion is being reported. The
                    // state is read afterwards to take the buffer's entry once more after the
                    // unmap.
                    procs->bufferUnmap(buffer);
                    procs->bufferGetMapState(buffer);
                }
                return;
            case ReentryKind::Destroy:
                if (device != nullptr) {
                    // Destroying does not give up the reference: `device` stays set, and
                    // ReleaseAll releases it later. In the lost kinds the device is already lost
                    // when this runs.
                    procs->deviceDestroy(device);
                }
                return;
            case ReentryKind::ForceLoss:
                if (device != nullptr) {
                    procs->deviceForceLoss(device, WGPUDeviceLostReason_Unknown,
                                           {"forced", WGPU_STRLEN});
                }
                return;
        }
    }
};

Context* ContextOf(void* userdata) {
    return static_cast<Context*>(userdata);
}

// Runs one combination of the parameter tuple. MakeDevice builds the objects, Deliver brings a
// pending callback to its delivery point and ReleaseAll gives up whatever the callback did not
// release. The accessors read the tuple by position, so they must follow the order in Param.
class CallbackReentryTest : public ::testing::TestWithParam<Param> {
  protected:
    CallbackKind Kind() const { return std::get<0>(GetParam()); }
    ReentryKind Reentry() const { return std::get<1>(GetParam()); }
    WGPUCallbackMode Mode() const { return std::get<2>(GetParam()); }
    bool Synchronized() const { return std::get<3>(GetParam()); }

    // An instance, the null adapter and a device whose lost callback (in
    // `lostMode`) and uncaptured-error callback both report to the context
    // when the test is about them.
    void MakeDevice(WGPUCallbackMode lostMode) {
        mContext.procs = &Procs();
        mContext.reentry = Reentry();
        WGPUInstanceDescriptor instanceDescriptor = {};
        mContext.instance = Procs().createInstance(&instanceDescriptor);
        ASSERT_NE(mContext.instance, nullptr);
        // Needs the instance created just above. The null context selects the waiting form of
        // RequestAdapter, whose callback is not counted.
        mContext.adapter = RequestAdapter(WGPUCallbackMode_WaitAnyOnly, nullptr);
        ASSERT_NE(mContext.adapter, nullptr);

        WGPUDeviceDescriptor descriptor = {};
        // Declared outside the if because the descriptor keeps a pointer to it, which has to stay
        // valid until adapterRequestDevice is called below.
        WGPUFeatureName feature = WGPUFeatureName_ImplicitDeviceSynchronization;
        if (Synchronized()) {
            descriptor.requiredFeatureCount = 1;
            descriptor.requiredFeatures = &feature;
        }
        descriptor.deviceLostCallbackInfo.mode = lostMode;
        descriptor.deviceLostCallbackInfo.userdata1 = &mContext;
        // The API takes plain function pointers, so the lambdas in these tests capture nothing and
        // get their state through userdata1.
        descriptor.deviceLostCallbackInfo.callback = [](WGPUDevice const*, WGPUDeviceLostReason,
                                                        WGPUStringView, void* userdata1, void*) {
            Context* context = ContextOf(userdata1);
            if (context->lostIsTheCallback) {
                context->OnCallback([context] { context->ReleaseDevice(); });
            }
        };
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mContext;
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const*, WGPUErrorType, WGPUStringView, void* userdata1, void*) {
                Context* context = ContextOf(userdata1);
                if (context->uncapturedIsTheCallback) {
                    context->OnCallback([context] { context->ReleaseDevice(); });
                }
            };
        WGPURequestDeviceCallbackInfo callbackInfo = {};
        // With WaitAnyOnly the callback runs inside the Wait below, so mContext.device is filled
        // in by the time it is checked.
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.userdata1 = &mContext.device;
        callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUDevice*>(userdata1) = device; };
        Wait(Procs().adapterRequestDevice(mContext.adapter, &descriptor, callbackInfo));
        ASSERT_NE(mContext.device, nullptr);

        // A buffer for the re-entrant Unmap of every kind.
        WGPUBufferDescriptor bufferDescriptor = {};
        bufferDescriptor.usage = WGPUBufferUsage_MapRead;
        // The map kinds map exactly this range, offset 0 and size 16.
        bufferDescriptor.size = 16;
        mContext.buffer = Procs().deviceCreateBuffer(mContext.device, &bufferDescriptor);
        ASSERT_NE(mContext.buffer, nullptr);
    }

    // Has two forms. Without a context it waits for the adapter and returns it. With one, the
    // request is itself the callback under test: the adapter goes to `requestedAdapter`, delivery
    // follows the test's mode, and the return value is null.
    WGPUAdapter RequestAdapter(WGPUCallbackMode mode, Context* context) {
        WGPUAdapter adapter = nullptr;
        WGPURequestAdapterOptions options = {};
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo callbackInfo = {};
        callbackInfo.mode = mode;
        if (context == nullptr) {
            // The callback writes to a local variable, so it must have run before this function
            // returns. This form is therefore called with WaitAnyOnly and waits right away.
            callbackInfo.userdata1 = &adapter;
            callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter result, WGPUStringView,
                                       void* userdata1,
                                       void*) { *static_cast<WGPUAdapter*>(userdata1) = result; };
            Wait(Procs().instanceRequestAdapter(mContext.instance, &options, callbackInfo));
            return adapter;
        }
        callbackInfo.userdata1 = context;
        callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter result, WGPUStringView,
                                   void* userdata1, void*) {
            Context* context = ContextOf(userdata1);
            // Stored before OnCallback, because the ReleaseObject case releases the adapter
            // through this field. For the other re-entrant calls it stays here until ReleaseAll.
            context->requestedAdapter = result;
            context->OnCallback([context] {
                if (context->requestedAdapter != nullptr) {
                    context->procs->adapterRelease(
                        std::exchange(context->requestedAdapter, nullptr));
                }
            });
        };
        Deliver(Procs().instanceRequestAdapter(mContext.instance, &options, callbackInfo));
        return nullptr;
    }

    void Wait(WGPUFuture future) {
        WGPUFutureWaitInfo info = {future, 0};
        // Polls once with a timeout of 0 and ignores the status. A callback that was not delivered
        // shows up later, as a null handle or a wrong call count.
        Procs().instanceWaitAny(mContext.instance, 1, &info, 0);
    }

    // Brings a future's callback to its delivery point for the test's mode:
    // spontaneous callbacks ran already; the others need a wait or a poll.
    void Deliver(WGPUFuture future) {
        switch (Mode()) {
            case WGPUCallbackMode_WaitAnyOnly:
                Wait(future);
                break;
            case WGPUCallbackMode_AllowProcessEvents:
                Procs().instanceProcessEvents(mContext.instance);
                break;
            default:
                break;
        }
    }

    // Everything the callbacks left behind goes, which delivers what is
    // still pending (the device's loss on its release).
    void ReleaseAll() {
        // Goes from the requested objects through buffer, device and adapter to the instance. Each
        // field is emptied as it is released, so the second run from TearDown does nothing after a
        // complete test, and a setup that stopped halfway releases just what it had made.
        if (mContext.requestedAdapter != nullptr) {
            Procs().adapterRelease(std::exchange(mContext.requestedAdapter, nullptr));
        }
        if (mContext.requestedDevice != nullptr) {
            Procs().deviceRelease(std::exchange(mContext.requestedDevice, nullptr));
        }
        mContext.ReleaseBuffer();
        mContext.ReleaseDevice();
        if (mContext.adapter != nullptr) {
            Procs().adapterRelease(std::exchange(mContext.adapter, nullptr));
        }
        if (mContext.instance != nullptr) {
            Procs().instanceRelease(std::exchange(mContext.instance, nullptr));
        }
    }

    void TearDown() override { ReleaseAll(); }

    // The callbacks hold its address as a raw pointer. The releases therefore happen in TearDown,
    // while the fixture and this member still exist to receive a late callback.
    Context mContext;
};

TEST_P(CallbackReentryTest, CallsBackIntoTheApi) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Guards the test body, including the ReleaseAll near its end. It is destroyed before gtest
    // calls TearDown, which runs without a time limit.
    Watchdog watchdog(name);
    const CallbackKind kind = Kind();
    const bool lostKind = kind == CallbackKind::LostByDestroy ||
                          kind == CallbackKind::LostByForceLoss ||
                          kind == CallbackKind::LostByImport;
    // The lost callback gets the test's mode only when it is the one under test. For the other
    // kinds it is spontaneous, and its calls are ignored because `lostIsTheCallback` stays false.
    MakeDevice(lostKind ? Mode() : WGPUCallbackMode_AllowSpontaneous);
    // A failed ASSERT in MakeDevice returns from that function only, so the test has to stop by
    // itself before using null handles.
    if (HasFatalFailure()) {
        return;
    }
    Context& context = mContext;
    // How many calls of the callback under test the test must see.
    int expectedCalls = 1;

    switch (kind) {
        case CallbackKind::Map:
        case CallbackKind::MapAbortedByUnmap:
        case CallbackKind::MapAbortedByDestroy: {
            if (kind != CallbackKind::Map) {
                // Pending until its serial completes, so that Unmap or
                // Destroy overtakes it.
                FromAPI(context.buffer)->TrackUsage();
            }
            WGPUBufferMapCallbackInfo info = {};
            info.mode = Mode();
            info.userdata1 = &context;
            info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* userdata1, void*) {
                Context* context = ContextOf(userdata1);
                context->OnCallback([context] { context->ReleaseBuffer(); });
            };
            WGPUFuture future =
                Procs().bufferMapAsync(context.buffer, WGPUMapMode_Read, 0, 16, info);
            // The abort comes before Deliver. In the spontaneous mode Deliver does nothing, so the
            // callback has to arrive during the Unmap or Destroy call itself, where ReleaseObject
            // then drops the test's buffer reference.
            if (kind == CallbackKind::MapAbortedByUnmap) {
                Procs().bufferUnmap(context.buffer);
            } else if (kind == CallbackKind::MapAbortedByDestroy) {
                Procs().bufferDestroy(context.buffer);
            }
            Deliver(future);
            break;
        }
        case CallbackKind::LostByDestroy:
        case CallbackKind::LostByForceLoss:
        case CallbackKind::LostByImport: {
            context.lostIsTheCallback = true;
            // Taken before the loss: a spontaneous lost callback may release the device, which
            // leaves context.device null by the time Deliver needs the future.
            WGPUFuture future = Procs().deviceGetLostFuture(context.device);
            if (kind == CallbackKind::LostByDestroy) {
                Procs().deviceDestroy(context.device);
            } else if (kind == CallbackKind::LostByImport) {
                // The null backend imports nothing: the import loses the
                // device.
                WGPUSharedFenceDescriptor fence = {};
                // The returned fence is of no interest, only the loss that the import causes, so
                // its reference is dropped immediately.
                Procs().sharedFenceRelease(Procs().deviceImportSharedFence(context.device, &fence));
            } else {
                Procs().deviceForceLoss(context.device, WGPUDeviceLostReason_Unknown,
                                        {"lost", WGPU_STRLEN});
            }
            Deliver(future);
            break;
        }
        case CallbackKind::UncapturedError:
            // No error scope is open, so the injected error goes to this callback. There is no
            // future to deliver: the call must have arrived when deviceInjectError returns.
            context.uncapturedIsTheCallback = true;
            Procs().deviceInjectError(context.device, WGPUErrorType_Validation,
                                      {"injected", WGPU_STRLEN});
            break;
        case CallbackKind::Logging: {
            WGPULoggingCallbackInfo info = {};
            info.userdata1 = &context;
            info.callback = [](WGPULoggingType, WGPUStringView, void* userdata1, void*) {
                Context* context = ContextOf(userdata1);
                context->OnCallback([context] { context->ReleaseDevice(); });
            };
            // Installed after MakeDevice, so messages logged while the device was being set up are
            // not counted.
            Procs().deviceSetLoggingCallback(context.device, info);
            // An error buffer cannot be mapped at creation: the failure is
            // only logged.
            WGPUBufferDescriptor descriptor = {};
            descriptor.usage = WGPUBufferUsage_MapWrite;
            descriptor.size = 4;
            descriptor.mappedAtCreation = 1;
            EXPECT_EQ(Procs().deviceCreateErrorBuffer(context.device, &descriptor), nullptr);
            break;
        }
        case CallbackKind::PopErrorScope: {
            // The scope is popped without an error having occurred in it. The callback ignores the
            // status and type it gets, as the test is about its delivery and not its result.
            Procs().devicePushErrorScope(context.device, WGPUErrorFilter_Validation);
            WGPUPopErrorScopeCallbackInfo info = {};
            info.mode = Mode();
            info.userdata1 = &context;
            info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView,
                               void* userdata1, void*) {
                Context* context = ContextOf(userdata1);
                context->OnCallback([context] { context->ReleaseDevice(); });
            };
            Deliver(Procs().devicePopErrorScope(context.device, info));
            break;
        }
        case CallbackKind::RequestAdapter:
            // This form calls Deliver itself, so none follows here.
            RequestAdapter(Mode(), &context);
            break;
        case CallbackKind::RequestDevice: {
            WGPURequestDeviceCallbackInfo info = {};
            info.mode = Mode();
            info.userdata1 = &context;
            info.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                               void* userdata1, void*) {
                Context* context = ContextOf(userdata1);
                // The new device is kept apart from `context.device`. ReleaseObject releases this
                // one, while ReleaseDevice, Destroy and the other device calls act on the device
                // that MakeDevice created.
                context->requestedDevice = device;
                context->OnCallback([context] {
                    if (context->requestedDevice != nullptr) {
                        context->procs->deviceRelease(
                            std::exchange(context->requestedDevice, nullptr));
                    }
                });
            };
            // The null descriptor installs no callbacks that report to the context, so the later
            // loss of this second device cannot change the count.
            Deliver(Procs().adapterRequestDevice(context.adapter, nullptr, info));
            break;
        }
        case CallbackKind::WorkDone: {
            // Nothing was submitted: the work is done at the next check of the queue.
            WGPUQueueWorkDoneCallbackInfo info = {};
            info.mode = Mode();
            info.userdata1 = &context;
            info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
                Context* context = ContextOf(userdata1);
                context->OnCallback([context] { context->ReleaseDevice(); });
            };
            WGPUQueue queue = Procs().deviceGetQueue(context.device);
            WGPUFuture future = Procs().queueOnSubmittedWorkDone(queue, info);
            // The test's queue reference goes before delivery, so a callback that is still pending
            // has to arrive without it.
            Procs().queueRelease(queue);
            Deliver(future);
            break;
        }
    }

    EXPECT_EQ(context.calls, expectedCalls);
    // Nothing more is delivered when the objects go: each callback runs once.
    ReleaseAll();
    EXPECT_EQ(context.calls, expectedCalls);
    // Checked after ReleaseAll so that it also covers a callback delivered while the objects were
    // being released.
    EXPECT_FALSE(context.calledInsideScope);
}

// Joins the four parts without a separator, for example MapReleaseObjectWaitAnyOnlySynchronized.
// The same test on a device without implicit synchronisation has no last part.
std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(Name(std::get<0>(info.param))) + Name(std::get<1>(info.param)) +
           Name(std::get<2>(info.param)) + (std::get<3>(info.param) ? "Synchronized" : "");
}

// Every kind of callback with every re-entrant call, in every callback mode
// (the uncaptured-error and logging callbacks have no mode: they are called
// as things happen, so they take only the spontaneous one), on a device with
// and without implicit synchronisation.
std::vector<Param> ReentryParams() {
    // Ten kinds have a mode and give 10 x 10 x 3 x 2 = 600 combinations; the two without one add 2
    // x 10 x 1 x 2 = 40, which makes 640 tests.
    std::vector<Param> params;
    for (CallbackKind kind :
         {CallbackKind::Map, CallbackKind::MapAbortedByUnmap, CallbackKind::MapAbortedByDestroy,
          CallbackKind::LostByDestroy, CallbackKind::LostByForceLoss, CallbackKind::LostByImport,
          CallbackKind::UncapturedError, CallbackKind::Logging, CallbackKind::PopErrorScope,
          CallbackKind::RequestAdapter, CallbackKind::RequestDevice, CallbackKind::WorkDone}) {
        const bool modeless =
            kind == CallbackKind::UncapturedError || kind == CallbackKind::Logging;
        for (ReentryKind reentry :
             {ReentryKind::ReleaseObject, ReentryKind::ReleaseDevice, ReentryKind::HasFeature,
              ReentryKind::SetLoggingCallback, ReentryKind::WaitAny, ReentryKind::ProcessEvents,
              ReentryKind::CreateBuffer, ReentryKind::Unmap, ReentryKind::Destroy,
              ReentryKind::ForceLoss}) {
            for (WGPUCallbackMode mode :
                 {WGPUCallbackMode_WaitAnyOnly, WGPUCallbackMode_AllowProcessEvents,
                  WGPUCallbackMode_AllowSpontaneous}) {
                if (modeless && mode != WGPUCallbackMode_AllowSpontaneous) {
                    continue;
                }
                for (bool synchronized : {false, true}) {
                    params.emplace_back(kind, reentry, mode, synchronized);
                }
            }
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(, CallbackReentryTest, ::testing::ValuesIn(ReentryParams()), ParamName);

// Threads racing on one synchronised device: its lost future read while
// another thread loses it, and map completions delivered on one thread while
// another reads and ends the map under the device lock. Run under
// ThreadSanitizer (VELT_TSAN=1 scripts/test) these must show no data race.
class CallbackRaceTest : public NullDeviceTest {
  protected:
    void SetUp() override {
        NullDeviceTest::SetUp();
        WGPUFeatureName feature = WGPUFeatureName_ImplicitDeviceSynchronization;
        WGPUDeviceDescriptor descriptor = {};
        descriptor.requiredFeatureCount = 1;
        descriptor.requiredFeatures = &feature;
        mDevice = RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr);
    }
    void TearDown() override {
        // gtest calls TearDown even after a failed ASSERT in SetUp, so the device may be null. It
        // is released before the base class tears down its own objects.
        if (mDevice != nullptr) {
            Procs().deviceRelease(mDevice);
        }
        NullDeviceTest::TearDown();
    }

    WGPUDevice mDevice = nullptr;
};

TEST_F(CallbackRaceTest, LostFutureWhileTheDeviceIsLost) {
    Watchdog watchdog("LostFutureWhileTheDeviceIsLost");
    // The id read before the loss is the reference value: it must be the same in the reads that
    // race with the loss and in the one after it.
    const uint64_t before = Procs().deviceGetLostFuture(mDevice).id;
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(Procs().deviceGetLostFuture(mDevice).id, before);
        }
    });
    Procs().deviceForceLoss(mDevice, WGPUDeviceLostReason_Unknown, {"lost", WGPU_STRLEN});
    // The reader uses `before` by reference, so it has to end before this function returns. The
    // join also puts the last check after both threads' work.
    reader.join();
    EXPECT_EQ(Procs().deviceGetLostFuture(mDevice).id, before);
}

TEST_F(CallbackRaceTest, MapCompletionWhileAnotherThreadReadsTheState) {
    Watchdog watchdog("MapCompletionWhileAnotherThreadReadsTheState");
    WGPUBufferDescriptor descriptor = {};
    descriptor.usage = WGPUBufferUsage_MapRead;
    descriptor.size = 16;
    // Even rounds leave the map to be completed by a wait. Odd rounds also unmap the buffer while
    // the poller may be waiting, so completion and abort race, and either way the callback must
    // run once.
    for (int round = 0; round < 20; ++round) {
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        ASSERT_NE(buffer, nullptr);
        // Pending until a wait or poll finds its serial complete.
        FromAPI(buffer)->TrackUsage();
        // A plain int, although the callback may run on either thread: it is read only after the
        // join, and the test relies on a single delivery.
        int calls = 0;
        WGPUBufferMapCallbackInfo info = {};
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        info.userdata1 = &calls;
        info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* userdata1, void*) {
            ++*static_cast<int*>(userdata1);
        };
        WGPUFuture future = Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, 16, info);
        std::thread poller([&] {
            WGPUFutureWaitInfo wait = {future, 0};
            Procs().instanceWaitAny(mInstance, 1, &wait, 0);
        });
        for (int i = 0; i < 50; ++i) {
            // The state is discarded; the repeated reads are there to overlap with the delivery on
            // the poller thread.
            Procs().bufferGetMapState(buffer);
        }
        if (round % 2 == 1) {
            Procs().bufferUnmap(buffer);
        }
        poller.join();
        WGPUFutureWaitInfo wait = {future, 0};
        // The poller's wait has a timeout of 0 and may have returned before the map was complete.
        // This second wait delivers the callback in that case, and must not run it again if it was
        // already delivered.
        Procs().instanceWaitAny(mInstance, 1, &wait, 0);
        EXPECT_EQ(calls, 1);
        Procs().bufferRelease(buffer);
    }
}

}  // namespace
}  // namespace velt::native
