// The future of wgpuDeviceCreateComputePipelineAsync (and its render twin):
// an event that carries a pipeline through its initialisation and then
// reports it, or the error that stopped it, to the application's callback.
//
// The event is generic over the pipeline type. A pipeline type plugs in
// through a specialisation of PipelineAsyncTraits providing:
//   using CallbackInfo = WGPUCreate...PipelineAsyncCallbackInfo;
//   using Handle = WGPU...Pipeline;
//   static constexpr const char* kTimeHistogram, kSuccessHistogram;
//   static Ref<Pipeline> MakeError(DeviceBase*, StringView label);
//   static Ref<Pipeline> AddOrGetCachedIfAlive(DeviceBase*, Ref<Pipeline>);
//   static Handle ToHandle(Pipeline*);
// Include only in .cc files.
#ifndef VELT_NATIVE_CREATEPIPELINEASYNCEVENT_H_
#define VELT_NATIVE_CREATEPIPELINEASYNCEVENT_H_

#include <memory>
#include <string>
#include <utility>

#include "velt/foundation/Ref.h"
#include "velt/native/AsyncTaskManager.h"
#include "velt/native/CallbackDelivery.h"
#include "velt/native/Device.h"
#include "velt/native/ErrorData.h"
#include "velt/native/EventManager.h"
#include "velt/native/Instance.h"
#include "velt/native/Pipeline.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/SystemEvent.h"
#include "velt/platform/Platform.h"
#include "velt/platform/Tracing.h"
#include "webgpu/webgpu.h"

namespace velt::native {

template <typename Pipeline>
struct PipelineAsyncTraits;

// The platform's clock and histograms around one pipeline initialisation.
// Returns whether it succeeded; the error, if any, stays in `result`.
bool InitializePipelineAndRecord(PipelineBase* pipeline,
                                 StageProgramUses uses,
                                 const char* timeHistogram,
                                 const char* successHistogram,
                                 MaybeError* result);

// One trace event of the general category for `pipeline`'s asynchronous
// creation, with the argument "label" (the label, or "None") when
// `withLabel`; nothing while the category is not traced.
void EmitPipelineAsyncTrace(const PipelineBase* pipeline,
                            char phase,
                            const char* name,
                            uint64_t id,
                            unsigned char flags,
                            bool withLabel);

template <typename Pipeline>
class CreatePipelineAsyncEvent final : public EventManager::TrackedEvent {
  public:
    using Traits = PipelineAsyncTraits<Pipeline>;
    using CallbackInfo = typename Traits::CallbackInfo;

    // Reports `pipeline`, an equal pipeline found initialised in the cache:
    // ready from birth.
    CreatePipelineAsyncEvent(const CallbackInfo& callbackInfo, Ref<Pipeline> pipeline)
        : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), kAlreadyReady),
          mCallback(callbackInfo.callback),
          mUserdata1(callbackInfo.userdata1),
          mUserdata2(callbackInfo.userdata2),
          mPipeline(std::move(pipeline)) {
        CompleteWithInstanceRelease();
    }

    // A new pipeline still to initialise; ready when `systemEvent` is
    // signalled. The stage programs stay compiled until the initialisation.
    CreatePipelineAsyncEvent(const CallbackInfo& callbackInfo,
                             Ref<Pipeline> pipeline,
                             Ref<SystemEvent> systemEvent)
        : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), std::move(systemEvent)),
          mCallback(callbackInfo.callback),
          mUserdata1(callbackInfo.userdata1),
          mUserdata2(callbackInfo.userdata2),
          mPipeline(std::move(pipeline)),
          mProgramUses(mPipeline->HoldStagePrograms()) {
        CompleteWithInstanceRelease();
    }

    // Reports `error` with an error pipeline labelled `label`: ready from
    // birth.
    CreatePipelineAsyncEvent(DeviceBase* device,
                             const CallbackInfo& callbackInfo,
                             std::unique_ptr<ErrorData> error,
                             StringView label)
        : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), kAlreadyReady),
          mCallback(callbackInfo.callback),
          mUserdata1(callbackInfo.userdata1),
          mUserdata2(callbackInfo.userdata2),
          mPipeline(Traits::MakeError(device, label)),
          mError(std::move(error)) {
        CompleteWithInstanceRelease();
    }

    // Initialises the pipeline on the calling thread and marks the event
    // ready (the null backend's way, and the base device's).
    void InitializeSync() {
        EventManager* events = mPipeline->GetDevice()->GetInstance()->GetEventManager();
        InitializeImpl(/*isAsync=*/false);
        events->MarkEventReady(this);
    }

    // Posts the initialisation to the device's worker tasks (the GPU
    // backends' way); the task holds the event until it has run. The
    // delivery of a spontaneous event (the cache insertion under the device
    // lock, the application's callback) is the task's completion, which the
    // device's waits for all tasks do not wait for: Destroy and a device
    // loss wait under the device lock, and the delivery may need that lock.
    void InitializeAsync() {
        DeviceBase* device = mPipeline->GetDevice();
        EmitPipelineAsyncTrace(mPipeline.Get(), platform::kTracePhaseFlowBegin,
                               "CreatePipelineAsyncEvent::InitializeAsync", TraceId(), 6, true);
        Ref<CreatePipelineAsyncEvent> self(this);
        // Once ready, the event may be delivered on another thread, which
        // hands its pipeline to the application: the completion holds the
        // device (and with it the instance's event manager) itself.
        device->GetAsyncTaskManager()->PostTask(
            [self] { self->InitializeImpl(/*isAsync=*/true); },
            [self, device = Ref<DeviceBase>(device)] {
                device->GetInstance()->GetEventManager()->MarkEventReady(self.Get());
            });
    }

  private:
    ~CreatePipelineAsyncEvent() override { CompleteOnce(CompletionKind::Cancelled); }

    uint64_t TraceId() const { return reinterpret_cast<uint64_t>(this); }

    void InitializeImpl(bool isAsync) {
        constexpr const char* kInitializeName = "CreatePipelineAsyncEvent::InitializeImpl";
        if (isAsync) {
            EmitPipelineAsyncTrace(mPipeline.Get(), 'f',
                                   "CreatePipelineAsyncEvent::InitializeAsync", TraceId(), 6, true);
        }
        EmitPipelineAsyncTrace(mPipeline.Get(), platform::kTracePhaseBegin, kInitializeName, 0, 0,
                               true);
        MaybeError result;
        if (!InitializePipelineAndRecord(mPipeline.Get(), std::move(mProgramUses),
                                         Traits::kTimeHistogram, Traits::kSuccessHistogram,
                                         &result)) {
            mError = result.AcquireError();
        }
        EmitPipelineAsyncTrace(mPipeline.Get(), platform::kTracePhaseEnd, kInitializeName, 0, 0,
                               false);
        // Ready from now on: a wait for all of the device's tasks returns
        // with every event ready, whether delivered or not.
        MarkReady();
    }

    void Complete(CompletionKind kind) override {
        void* userdata1 = std::exchange(mUserdata1, nullptr);
        void* userdata2 = std::exchange(mUserdata2, nullptr);
        auto callback = mCallback;
        if (kind == CompletionKind::Cancelled) {
            if (callback != nullptr) {
                DeliverCallback([callback, userdata1, userdata2] {
                    callback(WGPUCreatePipelineAsyncStatus_CallbackCancelled, nullptr,
                             {"Instance dropped", 16}, userdata1, userdata2);
                });
            }
            return;
        }

        DeviceBase* device = mPipeline->GetDevice();
        if (device->IsNotAlive()) {
            // Whatever happened, a lost device hands out an error pipeline.
            if (!mPipeline->IsError()) {
                const std::string label = mPipeline->GetLabel();
                mPipeline = Traits::MakeError(device, StringView{label.c_str(), WGPU_STRLEN});
            }
        } else if (mError != nullptr) {
            const WGPUCreatePipelineAsyncStatus status =
                mError->GetType() == InternalErrorType::Validation
                    ? WGPUCreatePipelineAsyncStatus_ValidationError
                    : WGPUCreatePipelineAsyncStatus_InternalError;
            if (callback != nullptr) {
                DeliverCallback([callback, status, message = mError->FormatFullMessage(), userdata1,
                                 userdata2] {
                    callback(status, nullptr, {message.data(), message.size()}, userdata1,
                             userdata2);
                });
            }
            return;
        } else {
            // Under the device lock; a device destroyed meanwhile hands the
            // pipeline back uncached.
            mPipeline = Traits::AddOrGetCachedIfAlive(device, std::move(mPipeline));
        }
        if (callback == nullptr) {
            return;
        }
        // The application receives the event's reference.
        Pipeline* pipeline = mPipeline.Detach();
        DeliverCallback([callback, pipeline, userdata1, userdata2] {
            callback(WGPUCreatePipelineAsyncStatus_Success, Traits::ToHandle(pipeline),
                     {nullptr, 0}, userdata1, userdata2);
        });
    }

    decltype(CallbackInfo{}.callback) mCallback;
    void* mUserdata1;
    void* mUserdata2;
    Ref<Pipeline> mPipeline;
    std::unique_ptr<ErrorData> mError;
    StageProgramUses mProgramUses;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_CREATEPIPELINEASYNCEVENT_H_
