// Compute pipelines: the object, its descriptor rules and the device's
// synchronous and asynchronous creation.
#include "velt/native/ComputePipeline.h"

#include <mutex>
#include <utility>
#include <vector>

#include "velt/native/AsyncPipelineCaching.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/ComputePipelineAsyncTraits.h"
#include "velt/native/CreatePipelineAsyncEvent.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/ProcTableNativeApi.h"

namespace velt::native {

namespace {

// Stands in for a compute pipeline whose creation failed. The base constructor taking an error tag
// doesn't register the object with the device, so this class does it in its own constructor.
class ErrorComputePipeline final : public ComputePipelineBase {
  public:
    ErrorComputePipeline(DeviceBase* device, StringView label)
        : ComputePipelineBase(device, kError, label) {
        TrackInDevice();
    }

  private:
    // Returns an error instead of succeeding silently, so initializing an error pipeline by
    // mistake shows up as a failure in the caller.
    MaybeError InitializeImpl() override {
        return VELT_INTERNAL_ERROR("An error compute pipeline is never initialized.");
    }
};

// Builds the one-element stage list used both to derive a default layout and to construct the
// pipeline base, so the two work from the same module, entry point and constants.
std::vector<StageAndDescriptor> ComputeStage(const ComputePipelineDescriptor* descriptor) {
    std::vector<StageAndDescriptor> stages;
    stages.emplace_back(SingleShaderStage::Compute, FromAPI(descriptor->compute.module),
                        descriptor->compute.entryPoint, descriptor->compute.constantCount,
                        descriptor->compute.constants);
    return stages;
}

}  // namespace

// A null layout is accepted here and passed on to the stage check as null; the default layout is
// derived later, in CreateUninitializedComputePipeline.
MaybeError ValidateComputePipelineDescriptor(DeviceBase* device,
                                             const ComputePipelineDescriptor* descriptor) {
    const PipelineLayoutBase* layout = FromAPI(descriptor->layout);
    if (layout != nullptr) {
        VELT_TRY(device->ValidateObject(layout));
    }
    // Must come before the cast to uint32_t below. A 64-bit count of 4294967297 would otherwise
    // narrow to 1, and only one constant would be checked.
    VELT_INVALID_IF(descriptor->compute.constantCount > UINT32_MAX,
                    "The constant count (%u) is too large.", descriptor->compute.constantCount);
    auto validated = ValidateProgrammableStage(
        device, FromAPI(descriptor->compute.module), descriptor->compute.entryPoint,
        static_cast<uint32_t>(descriptor->compute.constantCount), descriptor->compute.constants,
        layout, SingleShaderStage::Compute);
    if (validated.IsError()) {
        // Takes the error out of the result so that the module and entry point can be added as
        // context before it goes to the caller.
        std::unique_ptr<ErrorData> error = validated.AcquireError();
        error->AppendContext("validating compute stage (%s, entryPoint: %s).",
                             static_cast<const ApiObjectBase*>(FromAPI(descriptor->compute.module)),
                             descriptor->compute.entryPoint);
        return error;
    }
    return {};
}

ComputePipelineBase::ComputePipelineBase(DeviceBase* device,
                                         const ComputePipelineDescriptor* descriptor)
    : PipelineBase(device,
                   FromAPI(descriptor->layout),
                   descriptor->label,
                   ComputeStage(descriptor)) {
    // The hash is set during construction, once the base has received the layout and stages,
    // because creation uses a still uninitialized pipeline as the key for its cache lookup.
    SetContentHash(ComputeContentHash());
    TrackInDevice();
    CacheKey* key = GetMutableCacheKey();
    // The type tag is written ahead of the device's key, so the order of these two writes is part
    // of the key's content.
    key->WriteU32(static_cast<uint32_t>(CacheKeyType::ComputePipeline));
    stream::StreamIn(key, device->GetCacheKey());
}

// Sets neither a content hash nor a cache key, and leaves device tracking to the derived class.
ComputePipelineBase::ComputePipelineBase(DeviceBase* device, ErrorTag tag, StringView label)
    : PipelineBase(device, tag, label) {}

ComputePipelineBase::~ComputePipelineBase() = default;

Ref<ComputePipelineBase> ComputePipelineBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef<ComputePipelineBase>(new ErrorComputePipeline(device, label));
}

ObjectType ComputePipelineBase::GetType() const {
    return ObjectType::ComputePipeline;
}

void ComputePipelineBase::DestroyImpl() {
    // GetCache may yield null, in which case there is nothing to erase.
    if (ContentLessObjectCache<ComputePipelineBase>* cache = GetCache()) {
        cache->Erase(this);
    }
}

// Checks the device and descriptor, fills in a missing layout and hands over to the backend hook.
// The result still has to be initialized before use.
ResultOrError<Ref<ComputePipelineBase>> DeviceBase::CreateUninitializedComputePipeline(
    const ComputePipelineDescriptor* descriptor) {
    VELT_TRY(ValidateIsAlive());
    if (IsValidationEnabled()) {
        VELT_TRY(ValidateComputePipelineDescriptor(this, descriptor));
    }
    // The layout is filled in on a shallow copy. The caller's descriptor keeps its null layout,
    // which CreateComputePipeline reads afterwards to tell a derived layout from an explicit one.
    ComputePipelineDescriptor withLayout = *descriptor;
    // Declared outside the branch because withLayout holds only a raw pointer; this reference
    // keeps a derived layout alive until the backend call returns.
    Ref<PipelineLayoutBase> layout;
    if (descriptor->layout == nullptr) {
        VELT_TRY_ASSIGN(layout, PipelineLayoutBase::CreateDefault(this, ComputeStage(descriptor),
                                                                  /*allowInternalBinding=*/false));
        withLayout.layout = ToAPI(layout.Get());
    }
    return CreateUninitializedComputePipelineImpl(&withLayout);
}

ResultOrError<Ref<ComputePipelineBase>> DeviceBase::CreateComputePipeline(
    const ComputePipelineDescriptor* descriptor) {
    Ref<ComputePipelineBase> pipeline;
    VELT_TRY_ASSIGN(pipeline, CreateUninitializedComputePipeline(descriptor));
    // A pipeline with a derived layout skips both the lookup and the insertion below, so each such
    // call returns its own object.
    const bool explicitLayout = descriptor->layout != nullptr;
    if (explicitLayout) {
        // Looking up before initialization means a hit costs only the construction of a temporary
        // pipeline, which is dropped on return.
        if (Ref<ComputePipelineBase> cached = GetComputePipelineCache()->Find(pipeline.Get())) {
            return cached;
        }
    }
    MaybeError initialized;
    InitializePipelineAndRecord(pipeline.Get(), pipeline->HoldStagePrograms(),
                                PipelineAsyncTraits<ComputePipelineBase>::kTimeHistogram,
                                PipelineAsyncTraits<ComputePipelineBase>::kSuccessHistogram,
                                &initialized);
    // Leaves before the insertion, so a pipeline that failed to initialize never enters the cache
    // from here.
    VELT_TRY(std::move(initialized));
    if (explicitLayout) {
        return AddOrGetCachedComputePipeline(std::move(pipeline));
    }
    return pipeline;
}

Ref<ComputePipelineBase> DeviceBase::AddOrGetCachedComputePipeline(
    Ref<ComputePipelineBase> pipeline) {
    // Insert's first member is the cached object, which may be an equal pipeline added earlier, so
    // callers must go on with the returned reference and not the one they passed in.
    return GetComputePipelineCache()->Insert(pipeline.Get()).first;
}

Ref<ComputePipelineBase> DeviceBase::AddOrGetCachedComputePipelineIfAlive(
    Ref<ComputePipelineBase> pipeline) {
    DeviceLockGuard lock = GetScopedLock();
    Ref<ComputePipelineBase> cached;
    {
        // Taken after the device lock. Holding it across the liveness check, the null check and
        // the insertion keeps the caches from going away in between; if they are already gone, the
        // caller gets its own pipeline back, uncached.
        std::lock_guard<std::mutex> caches(mCachesLifetimeMutex);
        if (IsNotAlive() || mCaches == nullptr) {
            return pipeline;
        }
        cached = CacheUnlessDestroyed(GetComputePipelineCache(), pipeline.Get());
    }
    // `pipeline` goes after the guard: when an equal pipeline was cached
    // before, its destruction erases nothing but takes the cache's mutex.
    return cached;
}

// Fallback for a backend that doesn't override this hook: creation ends in an internal error.
ResultOrError<Ref<ComputePipelineBase>> DeviceBase::CreateUninitializedComputePipelineImpl(
    const ComputePipelineDescriptor* descriptor) {
    return VELT_INTERNAL_ERROR("Compute pipelines are not implemented on this backend yet.");
}

// The default does the work on the calling thread, before APICreateComputePipelineAsync returns
// its future. An override may take over the event reference and finish later.
void DeviceBase::InitializeComputePipelineAsyncImpl(
    Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event) {
    event->InitializeSync();
}

ComputePipelineBase* DeviceBase::APICreateComputePipeline(
    const ComputePipelineDescriptor* descriptor) {
    // Validation, construction and initialisation all run under the device
    // lock.
    DeviceLockGuard lock = GetScopedLock();
    // The lock taken above is declared as HeldByEntry. The first callback creates the pipeline and
    // the second supplies a labelled error object for the failure case.
    return CreateForApi<ComputePipelineBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::Internal,
        "calling %s.CreateComputePipeline(%s).", descriptor,
        [&] { return CreateComputePipeline(descriptor); },
        [&] { return ComputePipelineBase::MakeError(this, descriptor->label); });
}

// Each path returns a future: a lost device or a failed creation is delivered through a tracked
// event carrying the error, not through the return value.
WGPUFuture DeviceBase::APICreateComputePipelineAsync(
    const ComputePipelineDescriptor* descriptor,
    const WGPUCreateComputePipelineAsyncCallbackInfo& callbackInfo) {
    using Event = CreatePipelineAsyncEvent<ComputePipelineBase>;
    EventManager* events = GetInstance()->GetEventManager();
    if (IsNotAlive()) {
        auto event = AcquireRef(new Event(this, callbackInfo, VELT_DEVICE_LOST_ERROR("Device lost"),
                                          descriptor->label));
        return WGPUFuture{events->TrackEvent(std::move(event))};
    }
    ResultOrError<Ref<ComputePipelineBase>> created =
        CreateUninitializedComputePipeline(descriptor);
    if (created.IsError()) {
        auto event =
            AcquireRef(new Event(this, callbackInfo, created.AcquireError(), descriptor->label));
        return WGPUFuture{events->TrackEvent(std::move(event))};
    }
    Ref<ComputePipelineBase> pipeline = created.AcquireSuccess();
    if (Ref<ComputePipelineBase> cached = GetComputePipelineCache()->Find(pipeline.Get())) {
        auto event = AcquireRef(new Event(callbackInfo, std::move(cached)));
        return WGPUFuture{events->TrackEvent(std::move(event))};
    }
    Ref<Event> event =
        AcquireRef(new Event(callbackInfo, std::move(pipeline), SystemEvent::Make()));
    // Tracking gets its own reference because the event is still needed on the next line. The id
    // is obtained before initialization starts, since the event is moved away there.
    const FutureID id = events->TrackEvent(Ref<Event>(event));
    InitializeComputePipelineAsyncImpl(std::move(event));
    return WGPUFuture{id};
}

// A null handle yields an empty guard, so the handle is not dereferenced to reach its device.
DeviceLockGuard LockComputePipelineDeviceForEntry(WGPUComputePipeline pipeline) {
    return pipeline != nullptr ? FromAPI(pipeline)->GetDevice()->GetScopedLock()
                               : DeviceLockGuard();
}

}  // namespace velt::native
