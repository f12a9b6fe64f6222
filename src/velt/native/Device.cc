// Construction, initialisation, ticking, destruction and the queries of the
// device.
#include "velt/native/Device.h"

#include <memory>
#include <mutex>
#include <utility>

#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/language_feature.h"
#include "velt/foundation/Mutex.h"
#include "velt/native/Adapter.h"
#include "velt/native/AsyncTaskManager.h"
#include "velt/native/AttachmentState.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BlobCache.h"
#include "velt/native/Buffer.h"
#include "velt/native/CallbackScope.h"
#include "velt/native/CallbackTaskManager.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/DeviceErrorState.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/ErrorScope.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/FreeFunctions.h"
#include "velt/native/Instance.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Queue.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Sampler.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/TextureView.h"
#include "velt/platform/Platform.h"
#include "velt/platform/WorkerTaskPool.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

// The content caches join this object as their object types land.
struct DeviceBase::Caches {
    ContentLessObjectCache<BindGroupLayoutInternalBase> bindGroupLayouts;
    ContentLessObjectCache<SamplerBase> samplers;
    ContentLessObjectCache<PipelineLayoutBase> pipelineLayouts;
    ContentLessObjectCache<ShaderModuleBase> shaderModules;
    ContentLessObjectCache<AttachmentState> attachmentStates;
    ContentLessObjectCache<ComputePipelineBase> computePipelines;
    ContentLessObjectCache<RenderPipelineBase> renderPipelines;
    // Made at initialisation; released before the caches they sit in.
    Ref<BindGroupLayoutBase> emptyBindGroupLayout;
    // Members are destroyed in reverse order of declaration, so this layout goes before the empty
    // bind group layout, and both go before the caches above. New references to cached objects
    // belong below the caches for the same reason.
    Ref<PipelineLayoutBase> emptyPipelineLayout;
    // Not a content cache, but made once and dropped with them, before the
    // device's own references go.
    Ref<TextureViewBase> externalTexturePlaceholderView;
};

// The caches exist from Initialize until Destroy moves them out. The getters that take an address
// straight from mCaches, this one among them, may only be called in that span; the attachment
// state cache and the two empty layouts answer null outside it instead.
ContentLessObjectCache<BindGroupLayoutInternalBase>* DeviceBase::GetBindGroupLayoutCache() {
    return &mCaches->bindGroupLayouts;
}

ContentLessObjectCache<SamplerBase>* DeviceBase::GetSamplerCache() {
    return &mCaches->samplers;
}

ContentLessObjectCache<PipelineLayoutBase>* DeviceBase::GetPipelineLayoutCache() {
    return &mCaches->pipelineLayouts;
}

ContentLessObjectCache<ShaderModuleBase>* DeviceBase::GetShaderModuleCache() {
    return &mCaches->shaderModules;
}

ContentLessObjectCache<AttachmentState>* DeviceBase::GetAttachmentStateCache() {
    return mCaches != nullptr ? &mCaches->attachmentStates : nullptr;
}

ContentLessObjectCache<ComputePipelineBase>* DeviceBase::GetComputePipelineCache() {
    return &mCaches->computePipelines;
}

ContentLessObjectCache<RenderPipelineBase>* DeviceBase::GetRenderPipelineCache() {
    return &mCaches->renderPipelines;
}

BindGroupLayoutBase* DeviceBase::GetEmptyBindGroupLayout() const {
    return mCaches != nullptr ? mCaches->emptyBindGroupLayout.Get() : nullptr;
}

PipelineLayoutBase* DeviceBase::GetEmptyPipelineLayout() const {
    return mCaches != nullptr ? mCaches->emptyPipelineLayout.Get() : nullptr;
}

Ref<TextureViewBase>* DeviceBase::GetExternalTexturePlaceholderViewSlot() {
    return &mCaches->externalTexturePlaceholderView;
}

namespace {

// The order in which Destroy walks the live-object lists: users before what
// they use. Texture views go with their textures and the queue last, on its
// own; shared buffer memories, surfaces, adapters, instances and devices are
// not walked.
constexpr ObjectType kDestroyOrder[] = {
    ObjectType::ComputePassEncoder,
    ObjectType::RenderPassEncoder,
    ObjectType::RenderBundleEncoder,
    ObjectType::RenderBundle,
    ObjectType::CommandEncoder,
    ObjectType::CommandBuffer,
    ObjectType::RenderPipeline,
    ObjectType::ComputePipeline,
    ObjectType::PipelineLayout,
    ObjectType::BindGroup,
    ObjectType::BindGroupLayout,
    ObjectType::BindGroupLayoutInternal,
    ObjectType::ShaderModule,
    ObjectType::SharedTextureMemory,
    ObjectType::SharedFence,
    ObjectType::ExternalTexture,
    ObjectType::Texture,
    ObjectType::QuerySet,
    ObjectType::Sampler,
    ObjectType::Buffer,
};

}  // namespace

// Settles what follows from the descriptor, the adapter and the toggles: features first, then the
// limits and the format table that depend on them, and the cache key last, when those choices are
// final. A constructor can't return an error, so the steps that can fail are left to Initialize.
DeviceBase::DeviceBase(AdapterBase* adapter,
                       const Unpacked<DeviceDescriptor>& descriptor,
                       const ToggleStates& deviceToggles,
                       Ref<DeviceLostEvent>&& lostEvent)
    : mLostEvent(std::move(lostEvent)),
      mErrorScopeStacks(std::make_unique<ErrorScopeStacks>()),
      mAdapter(adapter),
      mWarnings(std::make_unique<EmittedWarnings>()),
      mToggles(deviceToggles) {
    // The event keeps the device alive until it is completed and destroyed.
    mLostEvent->mDevice = this;

    if (descriptor->uncapturedErrorCallbackInfo.callback != nullptr) {
        mUncapturedErrorCallbackInfo = descriptor->uncapturedErrorCallbackInfo;
    }

    WGPUAdapterInfo adapterInfo = {};
    [[maybe_unused]] WGPUStatus infoStatus = mAdapter->APIGetInfo(&adapterInfo);

    for (size_t i = 0; i < descriptor->requiredFeatureCount; ++i) {
        mEnabledFeatures.EnableFeature(
            static_cast<wgpu::FeatureName>(descriptor->requiredFeatures[i]));
    }
    // A Core adapter gives this feature whether or not it was asked for. On a Compatibility
    // adapter it is on only when requiredFeatures names it, and limitsLevel below follows the
    // feature: Core with it, Compatibility without.
    if (mAdapter->GetFeatureLevel() == wgpu::FeatureLevel::Core) {
        mEnabledFeatures.Enable(Feature::CoreFeaturesAndLimits);
    }
    const wgpu::FeatureLevel limitsLevel =
        mEnabledFeatures.IsEnabled(Feature::CoreFeaturesAndLimits)
            ? wgpu::FeatureLevel::Core
            : wgpu::FeatureLevel::Compatibility;

    // Only the isolation key of the cache descriptor reaches the device key;
    // the load and store functions belong to the blob cache, which falls
    // back to the platform's caching interface when the application gave
    // none.
    WGPUVeltCacheDeviceDescriptor cacheDescriptor = {};
    cacheDescriptor.chain.sType = WGPUSType_VeltCacheDeviceDescriptor;
    cacheDescriptor.isolationKey = kNullStringView;
    if (const auto* chained = descriptor.Get<VeltCacheDeviceDescriptor>()) {
        cacheDescriptor = *chained;
        cacheDescriptor.chain.next = nullptr;
    }
    const WGPUStringView isolationKey = cacheDescriptor.isolationKey;
    // The platform's functions step in only when all three fields are null. A descriptor with just
    // a load function, or just userdata, is taken as it is, and the rest isn't filled in from the
    // platform.
    if (cacheDescriptor.loadDataFunction == nullptr &&
        cacheDescriptor.storeDataFunction == nullptr &&
        cacheDescriptor.functionUserdata == nullptr) {
        platform::Platform* platform = GetPlatform();
        if (platform != nullptr && platform->GetBlobCacheHooks() != nullptr) {
            cacheDescriptor.loadDataFunction = LoadFromCachingInterface;
            cacheDescriptor.storeDataFunction = StoreToCachingInterface;
            cacheDescriptor.functionUserdata = platform->GetBlobCacheHooks();
        }
    }
    // Checked after the fallback so that the toggle wins over the application's functions and the
    // platform's alike. The isolation key isn't touched and still goes into the device key.
    if (mToggles.IsEnabled(Toggle::DisableBlobCache)) {
        cacheDescriptor.loadDataFunction = nullptr;
        cacheDescriptor.storeDataFunction = nullptr;
        cacheDescriptor.functionUserdata = nullptr;
    }
    mBlobCache = std::make_unique<BlobCache>(cacheDescriptor);

    if (descriptor->requiredLimits != nullptr) {
        CombinedLimits required;
        UnpackLimitsIn(descriptor->requiredLimits, &required);
        mLimits = ReifyDefaultLimits(required, limitsLevel);
    } else {
        FillDefaultLimits(&mLimits, limitsLevel);
    }
    // The row alignment is the hardware's, whatever was asked for.
    mLimits.texelCopyBufferRowAlignmentLimits =
        GetPhysicalDevice()->GetLimits().texelCopyBufferRowAlignmentLimits;
    NormalizeLimits(&mLimits, limitsLevel);
    // Read after NormalizeLimits, so that the final number counts; below 1 means 0 here. With no
    // such buffer the blit can't run and its toggle is forced off. This has to come before
    // mToggles is streamed into the device key, or the key would describe a toggle the device
    // doesn't use.
    if (mLimits.standard.maxStorageBuffersInFragmentStage < 1) {
        // The buffer-to-texture blit reads its source as a fragment-stage
        // storage buffer.
        mToggles.Force(Toggle::UseBlitForB2t, false);
    }

    BuildFormatTable(&mFormatTable, mEnabledFeatures);

    // Null data with length WGPU_STRLEN is the API's undefined string, and mLabel then keeps its
    // initial value. Null data with length 0 is an empty string and does get assigned.
    if (!(descriptor->label.data == nullptr && descriptor->label.length == WGPU_STRLEN)) {
        mLabel = std::string(StringViewFromApiUnbounded(descriptor->label));
    }
    mIsImmediateErrorHandlingEnabled = mToggles.IsEnabled(Toggle::EnableImmediateErrorHandling);

    // The order of the writes is part of the key: stored data is found again only if an equal
    // device writes equal bytes. The adapter's strings are freed after the last write, so the
    // writes can't be moved below that call.
    mDeviceCacheKey.WriteString(kCacheKeyVersion);
    mDeviceCacheKey.WriteOptionalString(adapterInfo.vendor);
    mDeviceCacheKey.WriteOptionalString(adapterInfo.architecture);
    mDeviceCacheKey.WriteOptionalString(adapterInfo.device);
    mDeviceCacheKey.WriteOptionalString(adapterInfo.description);
    mDeviceCacheKey.WriteU32(static_cast<uint32_t>(adapterInfo.backendType));
    mDeviceCacheKey.WriteU32(static_cast<uint32_t>(adapterInfo.adapterType));
    mDeviceCacheKey.WriteU32(adapterInfo.vendorID);
    mDeviceCacheKey.WriteU32(adapterInfo.deviceID);
    mDeviceCacheKey.WriteU32(adapterInfo.subgroupMinSize);
    mDeviceCacheKey.WriteU32(adapterInfo.subgroupMaxSize);
    mDeviceCacheKey.WriteU64(mEnabledFeatures.Words()[0]);
    mDeviceCacheKey.WriteU64(mEnabledFeatures.Words()[1]);
    StreamIn(&mDeviceCacheKey, mToggles);
    mDeviceCacheKey.WriteOptionalString(isolationKey);

    APIAdapterInfoFreeMembers(adapterInfo);
}

DeviceBase::~DeviceBase() {
    // Before any member goes: the queue's destruction reaches back into the
    // device (its live-object list, its owner reference).
    mQueue = nullptr;
    // Its scratch buffers reach back into the device too; a device that never ran Destroy still
    // holds it.
    mInternalPipelines = nullptr;
}

// Second half of construction, with the steps that can fail. The allowed WGSL sets and the helper
// objects come first, then the Alive state, then the objects made through the device's own
// creation calls, which need the caches. An error in those calls returns with the state already
// Alive, so a later Destroy walks the live-object lists.
MaybeError DeviceBase::Initialize(Ref<QueueBase> defaultQueue) {
    mQueue = std::move(defaultQueue);

    using lumo::wgsl::Extension;
    auto allowIf = [this](bool condition, std::initializer_list<Extension> extensions) {
        if (condition) {
            mWGSLAllowedExtensions.insert(extensions.begin(), extensions.end());
        }
    };
    allowIf(HasFeature(Feature::ShaderF16), {Extension::kF16});
    allowIf(HasFeature(Feature::Subgroups), {Extension::kSubgroups});
    allowIf(HasFeature(Feature::SubgroupsF16), {Extension::kSubgroupsF16});
    allowIf(IsToggleEnabled(Toggle::AllowUnsafeApis),
            {Extension::kQuorvexDisableUniformityAnalysis, Extension::kQuorvexInternalVarnix});
    allowIf(HasFeature(Feature::DualSourceBlending), {Extension::kDualSourceBlending});
    allowIf(HasFeature(Feature::PixelLocalStorageNonCoherent) ||
                HasFeature(Feature::PixelLocalStorageCoherent),
            {Extension::kQuorvexExperimentalPixelLocal});
    allowIf(HasFeature(Feature::FramebufferFetch),
            {Extension::kQuorvexExperimentalFramebufferFetch});
    allowIf(HasFeature(Feature::ClipDistances), {Extension::kClipDistances});
    allowIf(HasFeature(Feature::QuorvexExperimentalSubgroupMatrix),
            {Extension::kQuorvexExperimentalSubgroupMatrix});
    allowIf(HasFeature(Feature::QuorvexExperimentalImmediateData),
            {Extension::kQuorvexExperimentalPushConstant});
    const auto& languageFeatures = GetInstance()->GetCompilerWGSLFeatures();
    mWGSLAllowedLanguageFeatures = std::unordered_set<lumo::wgsl::LanguageFeature>(
        languageFeatures.begin(), languageFeatures.end());

    mCaches = std::make_unique<Caches>();
    mDynamicUploader = std::make_unique<DynamicUploader>(this);
    mCallbackTaskManager = AcquireRef(new CallbackTaskManager());
    mInternalPipelines = std::make_unique<InternalPipelines>(this);
    mWorkerTaskPool = GetPlatform()->MakeWorkerTaskPool();
    // Gets a bare pointer to the pool, so the pool must be made first and must stay until the task
    // manager is done with it.
    mAsyncTaskManager = std::make_unique<AsyncTaskManager>(mWorkerTaskPool.get());

    mState = State::Alive;

    // Pipeline layouts fill the groups they leave out with the empty bind
    // group layout.
    {
        BindGroupLayoutDescriptor emptyBindGroupLayout = {};
        emptyBindGroupLayout.label = kNullStringView;
        VELT_TRY_ASSIGN(mCaches->emptyBindGroupLayout,
                        CreateBindGroupLayout(&emptyBindGroupLayout,
                                              /*allowInternalBinding=*/false));
        PipelineLayoutDescriptor emptyPipelineLayout = {};
        emptyPipelineLayout.label = kNullStringView;
        VELT_TRY_ASSIGN(mCaches->emptyPipelineLayout,
                        CreatePipelineLayout(&emptyPipelineLayout,
                                             /*pipelineCompatibilityToken=*/0));
    }
    // The fragment stage that vertex-only pipelines get.
    if (IsToggleEnabled(Toggle::UsePlaceholderFragmentInVertexOnlyPipeline)) {
        ShaderSourceWGSL source = {};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = {kPlaceholderFragmentShaderSource.data(),
                       kPlaceholderFragmentShaderSource.size()};
        ShaderModuleDescriptor descriptor = {};
        descriptor.nextInChain = &source.chain;
        descriptor.label = kNullStringView;
        VELT_TRY_ASSIGN(mInternalPipelines->placeholderFragmentShaderModule,
                        CreateShaderModule(&descriptor));
    }

    // Made only now, so the object creation above runs without it. Without the feature mMutex
    // stays null and GetScopedLock builds its guard from a null pointer.
    if (HasFeature(Feature::ImplicitDeviceSynchronization)) {
        mMutex = AcquireRef(new Mutex());
    }
    GetInstance()->RegisterDevice(this);
    return {};
}

// Runs when the application lets go of the device. The lock is held for Destroy, let go while the
// queued callbacks run, since they may use the device themselves, and taken again to drop the
// queue and the application's callbacks. Those callbacks stay set until the flushing is over.
void DeviceBase::WillDropLastExternalRef() {
    {
        DeviceLockGuard lock = GetScopedLock();
        Destroy();
    }
    // Callbacks may queue further callbacks.
    while (mCallbackTaskManager != nullptr && !mCallbackTaskManager->HasNoTasks()) {
        FlushCallbackTaskQueue();
    }
    {
        DeviceLockGuard lock = GetScopedLock();
        mQueue = nullptr;
        mUncapturedErrorCallbackInfo = {};
        std::unique_lock<std::shared_mutex> loggingLock(mLoggingLock);
        mLoggingCallbackInfo = {};
    }
    GetInstance()->UnregisterDevice(this);
    // Callbacks queued through the device from now on run with the
    // instance's.
    mCallbackTaskManager = GetInstance()->GetCallbackTaskManager();
}

// Takes the device down in one pass; a second call returns at once. The path depends on the state
// at entry: Alive waits for the queue and does everything, Lost skips the wait, and BeingCreated
// also skips the lost event, the task managers and the live objects. The function takes no device
// lock itself, so that is up to the caller.
void DeviceBase::Destroy() {
    if (mState == State::Destroyed) {
        return;
    }
    // The lost callback and the map callbacks of destroyed buffers run once
    // the device is fully destroyed; they may drop its last reference.
    CallbackScope callbackScope;
    if (mState != State::BeingCreated) {
        // Moving the event out means the loss is reported once. Its future id is kept in
        // mLostFuture because mLostEvent is null from here on. The reason and message must be set
        // before the event is marked ready, or a waiter could see it without them.
        if (mLostEvent != nullptr) {
            Ref<DeviceLostEvent> lostEvent = std::move(mLostEvent);
            mLostFuture = lostEvent->GetFutureId();
            lostEvent->SetLoss(wgpu::DeviceLostReason::Destroyed, "Device was destroyed.");
            GetInstance()->GetEventManager()->MarkEventReady(lostEvent.Get());
        }
        // Workers finish first: a task still running could use objects destroyed below, or queue a
        // callback after the callback manager has shut down.
        if (mAsyncTaskManager != nullptr) {
            mAsyncTaskManager->WaitForAllTasks();
        }
        if (mCallbackTaskManager != nullptr) {
            mCallbackTaskManager->OnShutDown();
        }
    }
    // Only a device that is still Alive is waited for. Its submitted work is then marked complete
    // even if the wait failed, so the ticks below can treat it as done.
    if (mState == State::Alive && mQueue != nullptr) {
        // Errors are dropped: the device is going away whatever happens.
        [[maybe_unused]] MaybeError idle = mQueue->WaitForIdleBeforeDestruction();
        mQueue->MarkAllSubmittedComplete();
    }
    if (mState != State::BeingCreated) {
        for (ObjectType type : kDestroyOrder) {
            mLiveObjectLists[static_cast<uint32_t>(type)].Destroy();
        }
        if (mQueue != nullptr) {
            mQueue->Tick(mQueue->GetCompletedSerial());
        }
        [[maybe_unused]] MaybeError ticked = TickImpl();
    }
    mState = State::Lost;

    mDynamicUploader = nullptr;
    mTemporaryUniformBuffer = nullptr;
    mInternalPipelines = nullptr;

    if (mQueue != nullptr) {
        // Called again for the states that skipped the first call: a device that came in Lost or
        // BeingCreated also has its submissions marked complete before the queue is destroyed.
        mQueue->MarkAllSubmittedComplete();
        // The reference stays until the application's last device reference
        // goes, so that GetQueue keeps answering.
        mQueue->Destroy();
    }
    DestroyImpl();
    // Declared outside the guarded block so that the caches are released after the mutex is let
    // go; only the move happens under it. Objects that die with the caches find mCaches already
    // null, which is why some of the getters check for it.
    std::unique_ptr<Caches> caches;
    {
        // A pipeline finished on a worker may be caching itself right now.
        std::lock_guard<std::mutex> guard(mCachesLifetimeMutex);
        caches = std::move(mCaches);
    }
    caches = nullptr;
    mState = State::Destroyed;
}

void DeviceBase::APIDestroy() {
    Destroy();
}

// Does nothing, and succeeds, unless the device is Alive with work in flight. The completed serial
// is refreshed first because the uploader and the queue are both handed it: if it moves from 4 to
// 7, both get 7 in this same tick. An error returns before either is reached.
MaybeError DeviceBase::Tick() {
    if (mState != State::Alive || mQueue == nullptr || !mQueue->HasWorkInFlight()) {
        return {};
    }
    VELT_TRY(mQueue->RefreshCompletedSerial());
    VELT_TRY(TickImpl());
    if (mDynamicUploader != nullptr) {
        mDynamicUploader->ReleaseCompleted(mQueue->GetCompletedSerial(), false);
    }
    mQueue->Tick(mQueue->GetCompletedSerial());
    return {};
}

bool DeviceBase::IsDeviceIdle() {
    if (mAsyncTaskManager != nullptr && mAsyncTaskManager->HasPendingTasks()) {
        return false;
    }
    if (mCallbackTaskManager != nullptr && !mCallbackTaskManager->HasNoTasks()) {
        return false;
    }
    return mQueue == nullptr || !mQueue->HasWorkInFlight();
}

// Returns true while there is more to wait for, so an application can call it in a loop until it
// gives false. False also comes back when the tick failed. The state is read after the callbacks,
// since one of them may have destroyed the device.
bool DeviceBase::APITick() {
    // A callback run below may drop the application's last reference.
    Ref<DeviceBase> self(this);
    bool tickFailed;
    {
        DeviceLockGuard lock = GetScopedLock();
        tickFailed = ReportIfError(Tick());
    }
    FlushCallbackTaskQueue();
    if (tickFailed) {
        return false;
    }
    DeviceLockGuard lock = GetScopedLock();
    if (mState == State::Alive) {
        return !IsDeviceIdle();
    }
    // For a device that isn't Alive the queue is left out of the answer: Tick no longer advances
    // it, so counting its work could keep a caller looping. Tasks and callbacks still count.
    return (mAsyncTaskManager != nullptr && mAsyncTaskManager->HasPendingTasks()) ||
           (mCallbackTaskManager != nullptr && !mCallbackTaskManager->HasNoTasks());
}

// Takes its own reference under the lock and runs the callbacks without it. The reference is
// needed because WillDropLastExternalRef replaces mCallbackTaskManager, which can happen while
// RunAll is still going.
void DeviceBase::FlushCallbackTaskQueue() {
    Ref<CallbackTaskManager> manager;
    {
        DeviceLockGuard lock = GetScopedLock();
        manager = mCallbackTaskManager;
    }
    if (manager != nullptr) {
        manager->RunAll();
    }
}

// Hands the guard a bare pointer, so the device has to keep the mutex alive while the guard
// exists. Where the device itself may go first, GetScopedLockHoldingMutex passes the reference
// instead.
DeviceLockGuard DeviceBase::GetScopedLock() {
    return DeviceLockGuard(mMutex.Get());
}

DeviceLockGuard DeviceBase::GetScopedLockHoldingMutex() {
    return DeviceLockGuard(mMutex);
}

Ref<Mutex> DeviceBase::GetMutexHeldForQueueWait() {
    return mMutex;
}

void DeviceBase::AddOwnerRef() {
    AddRef();
}

void DeviceBase::ReleaseOwnerRef() {
    Release();
}

LiveObjectList* DeviceBase::GetLiveObjectList(ObjectType type) {
    return &mLiveObjectLists[static_cast<uint32_t>(type)];
}

InstanceBase* DeviceBase::GetInstance() {
    return mAdapter->GetInstance();
}

InstanceBase* DeviceBase::GetInstance() const {
    return mAdapter->GetInstance();
}

Ref<Mutex> DeviceBase::GetMutexHeldForDestruction() {
    return mMutex;
}

PhysicalDeviceBase* DeviceBase::GetPhysicalDevice() const {
    return mAdapter->GetPhysicalDevice();
}

platform::Platform* DeviceBase::GetPlatform() const {
    return GetInstance()->GetPlatform();
}

bool DeviceBase::IsValidationEnabled() const {
    return !IsToggleEnabled(Toggle::SkipValidation);
}

bool DeviceBase::IsRobustnessEnabled() const {
    return !IsToggleEnabled(Toggle::DisableRobustness);
}

// Depends on the feature, not on the adapter's level: a Compatibility adapter asked for
// CoreFeaturesAndLimits makes a device that isn't in compatibility mode.
bool DeviceBase::IsCompatibilityMode() const {
    return !HasFeature(Feature::CoreFeaturesAndLimits);
}

bool DeviceBase::AllowsFlexibleTextureViews() const {
    return HasFeature(Feature::CoreFeaturesAndLimits) || HasFeature(Feature::FlexibleTextureViews);
}

// fetch_add gives the value before the increment, so threads calling at the same time get
// different tokens: with the counter at 5, one gets 5 and the next 6.
uint64_t DeviceBase::IncrementPipelineLayoutCounter() {
    return mNextPipelineCompatibilityToken.fetch_add(1);
}

void DeviceBase::IncrementLazyClearCount() {
    mLazyClearCountForTesting.fetch_add(1);
}

// Unchecked: the format must be a known one, since its index goes straight into the table, and the
// entry may be for a format this device doesn't support. GetInternalFormat checks both.
const Format& DeviceBase::LookUpFormat(wgpu::TextureFormat format) const {
    return mFormatTable[ComputeFormatIndex(format)];
}

ResultOrError<const Format*> DeviceBase::GetInternalFormat(wgpu::TextureFormat format) const {
    // The index is compared before the table is touched, so an unknown value ends in an error and
    // not in a read past the end. The pointer returned points into mFormatTable and lasts as long
    // as the device.
    const uint32_t index = ComputeFormatIndex(format);
    VELT_INVALID_IF(index >= kKnownFormatCount, "Unknown texture format %s.", format);
    const Format& record = mFormatTable[index];
    VELT_INVALID_IF(!record.IsSupported(), "Unsupported texture format %s, reason: %s.", format,
                    UnsupportedReasonToString(record.unsupportedReason));
    return &record;
}

uint32_t DeviceBase::GetDepthStencilCopyOffsetAlignment() const {
    return 4;
}

float DeviceBase::GetTimestampPeriodInNS() const {
    return 1.0f;
}

void DeviceBase::AppendDebugLayerMessages(ErrorData* error) {}

void DeviceBase::AppendDeviceLostMessage(ErrorData* error) {}

void DeviceBase::SetLabelImpl() {}

bool DeviceBase::ReduceMemoryAndCheckPendingWork() {
    return false;
}

void DeviceBase::PerformIdleTasks() {
    PerformIdleTasksImpl();
}

void DeviceBase::PerformIdleTasksImpl() {}

AdapterBase* DeviceBase::APIGetAdapter() const {
    mAdapter->AddRef();
    return mAdapter.Get();
}

WGPUStatus DeviceBase::APIGetAdapterInfo(WGPUAdapterInfo* info) const {
    return mAdapter->APIGetInfo(info);
}

void DeviceBase::APIGetFeatures(WGPUSupportedFeatures* features) const {
    mEnabledFeatures.EnumerateFeatures(features);
}

bool DeviceBase::APIHasFeature(wgpu::FeatureName feature) const {
    return mEnabledFeatures.IsEnabled(feature);
}

WGPUStatus DeviceBase::APIGetLimits(WGPULimits* limits) const {
    if (limits == nullptr) {
        return WGPUStatus_Error;
    }
    ResultOrError<Unpacked<Limits>> unpackResult = ValidateAndUnpack(limits);
    if (unpackResult.IsError()) {
        // A bad output chain is the caller's mistake, not the device's.
        GetInstance()->ConsumeError(unpackResult.AcquireError(), InternalErrorType::None);
        return WGPUStatus_Error;
    }
    Unpacked<Limits> unpacked = unpackResult.AcquireSuccess();

    // The struct assignment overwrites the caller's chain pointer with the one in mLimits, so it
    // is set aside and put back. The chained structs below get the same treatment with their chain
    // header.
    WGPUChainedStruct* next = limits->nextInChain;
    *limits = mLimits.standard;
    limits->nextInChain = next;

    if (auto* immediateData = unpacked.Get<VeltExperimentalImmediateDataLimits>()) {
        WGPUChainedStruct chain = immediateData->chain;
        *immediateData = HasFeature(Feature::QuorvexExperimentalImmediateData)
                             ? mLimits.experimentalImmediateDataLimits
                             : CombinedLimits().experimentalImmediateDataLimits;
        immediateData->chain = chain;
    }
    // The constructor takes this limit from the hardware whether or not the feature is on. Without
    // the feature the caller gets the value of a fresh CombinedLimits instead.
    if (auto* rowAlignment = unpacked.Get<VeltTexelCopyBufferRowAlignmentLimits>()) {
        WGPUChainedStruct chain = rowAlignment->chain;
        *rowAlignment = HasFeature(Feature::VeltTexelCopyBufferRowAlignment)
                            ? mLimits.texelCopyBufferRowAlignmentLimits
                            : CombinedLimits().texelCopyBufferRowAlignmentLimits;
        rowAlignment->chain = chain;
    }
    return WGPUStatus_Success;
}

// Adds a reference that the caller has to release. The queue is still handed out after Destroy,
// and null once WillDropLastExternalRef has dropped it.
QueueBase* DeviceBase::APIGetQueue() {
    if (mQueue == nullptr) {
        return nullptr;
    }
    mQueue->AddRef();
    return mQueue.Get();
}

void DeviceBase::APISetLabel(WGPUStringView label) {
    mLabel = std::string(StringViewFromApi(label));
    SetLabelImpl();
}

// The device lock the device's locking entries take in their forwarder.

DeviceLockGuard LockDeviceForEntry(WGPUDevice device) {
    // A null handle is the application's mistake; the entry itself reports
    // it, the lock has nothing to take.
    return device != nullptr ? FromAPI(device)->GetScopedLock() : DeviceLockGuard();
}

// Takes the lock of the device the queue belongs to, so that queue and device entries exclude each
// other when that device has a mutex.
DeviceLockGuard LockQueueDeviceForEntry(WGPUQueue queue) {
    return queue != nullptr ? FromAPI(queue)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native
