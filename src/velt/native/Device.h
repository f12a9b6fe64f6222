// The frontend half of every device: the object behind WGPUDevice. It owns
// the device's live-object lists, toggles, features, limits, format table,
// caches, cache key, task managers, default queue and application callbacks,
// and it is the error sink of everything made on it.
#ifndef VELT_NATIVE_DEVICE_H_
#define VELT_NATIVE_DEVICE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/foundation/WeakRef.h"
#include "velt/native/CacheKey.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/ErrorData.h"
#include "velt/native/EventManager.h"
#include "velt/native/FeaturesSet.h"
#include "velt/native/Format.h"
#include "velt/native/Limits.h"
#include "velt/native/LiveObjectList.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/ObjectType.h"
#include "velt/native/Toggles.h"
#include "webgpu/webgpu.h"

namespace wgpu {
enum class BufferUsage : uint64_t;
enum class DeviceLostReason : uint32_t;
enum class ErrorFilter : uint32_t;
enum class ErrorType : uint32_t;
enum class FeatureName : uint32_t;
enum class LoggingType : uint32_t;
}  // namespace wgpu

namespace lumo::wgsl {
enum class Extension : uint8_t;
enum class LanguageFeature : uint8_t;
}  // namespace lumo::wgsl

namespace velt {
template <typename T>
class ContentLessObjectCache;
}  // namespace velt

namespace velt::platform {
class Platform;
class WorkerTaskPool;
}  // namespace velt::platform

namespace velt::native {

class AdapterBase;
class AsyncTaskManager;
class AttachmentState;
class BufferBase;
class DynamicUploader;
struct InternalPipelines;
class CallbackTaskManager;
class ErrorScopeStack;
class PhysicalDeviceBase;
class QueueBase;
class TextureBase;
class TextureViewBase;
class BindGroupBase;
class Blob;
class BlobCache;
class BindGroupLayoutBase;
class BindGroupLayoutInternalBase;
class CommandBufferBase;
class CommandEncoder;
class RenderBundleEncoder;
class ComputePipelineBase;
class RenderPipelineBase;
template <typename Pipeline>
class CreatePipelineAsyncEvent;
class ExternalTextureBase;
class PipelineLayoutBase;
class QuerySetBase;
class SamplerBase;
class ShaderModuleBase;
class OwnedCompilationMessages;
class LumoProgram;
class SharedBufferMemoryBase;
class SharedFenceBase;
class SharedTextureMemoryBase;
class Surface;
class SwapChainBase;
struct TextureCopy;
enum class UsageValidationMode : uint8_t;
class DeviceLostEvent;

// The WGSL source of the fragment shader that vertex-only pipelines get when
// the toggle use_placeholder_fragment_in_vertex_only_pipeline is enabled.
inline constexpr std::string_view kPlaceholderFragmentShaderSource =
    "\n                @fragment fn fs_empty_main() {}\n            ";

// The version at the head of every device cache key; changing it invalidates
// every stored blob.
inline constexpr std::string_view kCacheKeyVersion = "5f1c0a7e93b24d68a0e1c3b5d7f9e2a4c6b8d0f1";

// The first part of the destruction is Destroy (loss, destruction of every
// live object, release of the members holding objects); the memory goes with
// the last internal reference (API objects and the lost event hold one).
class DeviceBase : public QueueWaitDevice,
                   public RefCountedWithExternalCount<RefCounted>,
                   public WeakRefSupport<DeviceBase>,
                   public ObjectOwner {
  public:
    using DeviceLostEvent = native::DeviceLostEvent;
    struct Caches;

    enum class State : uint32_t {
        BeingCreated = 0,
        Alive = 1,
        BeingLost = 2,
        Lost = 3,
        Destroyed = 4,
    };

    // Only backend devices call it. `descriptor` was validated by the
    // adapter; `lostEvent` is the request's event, which takes a reference
    // to the device here. Cannot fail.
    DeviceBase(AdapterBase* adapter,
               const Unpacked<DeviceDescriptor>& descriptor,
               const ToggleStates& deviceToggles,
               Ref<DeviceLostEvent>&& lostEvent);

    // The second construction step, run by the backend device after its own
    // set-up, with its default queue.
    MaybeError Initialize(Ref<QueueBase> defaultQueue);

    // Error handling and loss.
    void ConsumeError(std::unique_ptr<ErrorData> error,
                      InternalErrorType additionalAllowedErrors) override;
    // Routes `error`: DeviceLost and errors of a type outside the allowed
    // set (plus Validation and DeviceLost) lose the device with
    // `lostReason`; the others go to the calling thread's error scopes, else
    // (while the device is alive) to the uncaptured-error callback. The
    // uncaptured-error and lost callbacks it starts are delivered through
    // DeliverCallback: after the entry that failed has released its locks.
    void HandleError(std::unique_ptr<ErrorData> error,
                     InternalErrorType additionalAllowedErrors,
                     wgpu::DeviceLostReason lostReason);
    // "%s is lost." outside Alive.
    MaybeError ValidateIsAlive() const;
    // The object must not be null, must belong to this device and must not be
    // an error object.
    MaybeError ValidateObject(const ApiObjectBase* object) const;

    // API methods. The locking entry points hold the device lock around
    // them; the others say so when they take it.
    void APIForceLoss(wgpu::DeviceLostReason reason, WGPUStringView message);
    void APIInjectError(wgpu::ErrorType type, WGPUStringView message);
    void APIPushErrorScope(wgpu::ErrorFilter filter);
    // Takes the device lock itself around the pop.
    WGPUFuture APIPopErrorScope(const WGPUPopErrorScopeCallbackInfo& callbackInfo);
    // The same id before and after the loss; takes the device lock itself
    // (the loss clears the event from another thread).
    WGPUFuture APIGetLostFuture();
    // Ignored outside Alive; not under the device lock.
    void APISetLoggingCallback(const WGPULoggingCallbackInfo& callbackInfo);
    void APIDestroy();
    // True while the device still has work; takes the device lock itself.
    bool APITick();
    AdapterBase* APIGetAdapter() const;
    WGPUStatus APIGetAdapterInfo(WGPUAdapterInfo* info) const;
    void APIGetFeatures(WGPUSupportedFeatures* features) const;
    bool APIHasFeature(wgpu::FeatureName feature) const;
    WGPUStatus APIGetLimits(WGPULimits* limits) const;
    // Null once the application dropped its last device reference.
    QueueBase* APIGetQueue();
    void APISetLabel(WGPUStringView label);

    // Calls the logging callback, when one is set, from any thread; outside
    // the logging lock and through DeliverCallback.
    void EmitLog(wgpu::LoggingType type, std::string_view message);
    // Logs `message` as a warning the first time it is emitted.
    void EmitWarningOnce(std::string_view message);
    // The calling thread's stack; the caller holds the device lock.
    ErrorScopeStack* GetErrorScopeStack();
    // Runs the queued user callbacks outside the device lock.
    void FlushCallbackTaskQueue();

    // Periodic work: completed serials, the backend's tick, queue tasks.
    MaybeError Tick() override;
    bool IsDeviceIdle();
    // Loses the device (reason Destroyed), destroys every live object and
    // releases the members holding objects; a second call does nothing.
    void Destroy();

    DeviceLockGuard GetScopedLock();
    DeviceLockGuard GetScopedLockHoldingMutex();
    Ref<Mutex> GetMutexHeldForQueueWait() override;

    // ObjectOwner.
    void AddOwnerRef() override;
    void ReleaseOwnerRef() override;
    LiveObjectList* GetLiveObjectList(ObjectType type) override;
    InstanceBase* GetInstance() override;
    Ref<Mutex> GetMutexHeldForDestruction() override;

    AdapterBase* GetAdapter() const { return mAdapter.Get(); }
    PhysicalDeviceBase* GetPhysicalDevice() const;
    InstanceBase* GetInstance() const;
    platform::Platform* GetPlatform() const;
    QueueBase* GetQueue() const { return mQueue.Get(); }
    State GetState() const { return mState; }
    bool IsNotAlive() const { return mState != State::Alive; }
    const std::string& GetLabel() const { return mLabel; }
    const CombinedLimits& GetLimits() const { return mLimits; }
    // For tests of rules whose limits are too large to reach.
    CombinedLimits* GetMutableLimitsForTesting() { return &mLimits; }
    const ToggleStates& GetToggleStates() const { return mToggles; }
    bool IsToggleEnabled(Toggle toggle) const { return mToggles.IsEnabled(toggle); }
    bool IsValidationEnabled() const;
    bool IsRobustnessEnabled() const;
    bool IsImmediateErrorHandlingEnabled() const { return mIsImmediateErrorHandlingEnabled; }
    bool HasFeature(Feature feature) const { return mEnabledFeatures.IsEnabled(feature); }
    const FeaturesSet& GetEnabledFeatures() const { return mEnabledFeatures; }
    // Lets a test reach the paths behind a feature the adapter does not
    // offer.
    void EnableFeatureForTesting(Feature feature) { mEnabledFeatures.Enable(feature); }
    bool IsCompatibilityMode() const;
    bool AllowsFlexibleTextureViews() const;
    const std::unordered_set<lumo::wgsl::Extension>& GetWGSLAllowedExtensions() const {
        return mWGSLAllowedExtensions;
    }
    const std::unordered_set<lumo::wgsl::LanguageFeature>& GetWGSLAllowedLanguageFeatures() const {
        return mWGSLAllowedLanguageFeatures;
    }
    const CacheKey& GetCacheKey() const { return mDeviceCacheKey; }
    // The blob cache (BlobCache.cc), made at construction.
    BlobCache* GetBlobCache() const { return mBlobCache.get(); }
    // The blob stored under `key`; empty when there is none.
    Blob LoadCachedBlob(const CacheKey& key);
    // Stores a non-empty blob.
    void StoreCachedBlob(const CacheKey& key, const Blob& blob);
    const Format& GetFormatAtIndex(uint32_t index) const { return mFormatTable[index]; }
    // The record of a format the caller validated; no check at all.
    const Format& LookUpFormat(wgpu::TextureFormat format) const;
    // The record of `format`, or "Unknown texture format %s." for a value
    // that names no format and "Unsupported texture format %s, reason: %s."
    // for one this device may not use.
    ResultOrError<const Format*> GetInternalFormat(wgpu::TextureFormat format) const;
    CallbackTaskManager* GetCallbackTaskManager() const { return mCallbackTaskManager.Get(); }
    AsyncTaskManager* GetAsyncTaskManager() const { return mAsyncTaskManager.get(); }
    // Atomically takes the next pipeline compatibility token (1, 2, ...).
    uint64_t IncrementPipelineLayoutCounter();
    void IncrementLazyClearCount();
    uint64_t GetLazyClearCountForTesting() const { return mLazyClearCountForTesting.load(); }
    void SetLazyClearCountForTesting(uint64_t count) { mLazyClearCountForTesting.store(count); }

    // Buffers (DeviceCreation.cc). CreateBuffer maps at creation when the
    // descriptor asks for it. APICreateBuffer runs without the device lock
    // and takes it only around the backend's creation (unless the buffer
    // wraps host memory), the mapping and the error handling; it returns
    // null only when mapping at creation fails.
    ResultOrError<Ref<BufferBase>> CreateBuffer(const BufferDescriptor* descriptor);
    BufferBase* APICreateBuffer(const BufferDescriptor* descriptor);
    BufferBase* APICreateErrorBuffer(const BufferDescriptor* descriptor);
    // A buffer for internal passes; the same one while the size stays.
    ResultOrError<Ref<BufferBase>> GetOrCreateTemporaryUniformBuffer(uint64_t size);
    // Records a copy out of staging memory and flushes when the staging
    // memory is over budget.
    MaybeError CopyFromStagingToBuffer(BufferBase* source,
                                       uint64_t sourceOffset,
                                       BufferBase* destination,
                                       uint64_t destinationOffset,
                                       uint64_t size);
    DynamicUploader* GetDynamicUploader() const { return mDynamicUploader.get(); }
    // The pipelines and scratch buffers of the device's own helper passes; null only once the
    // device is destroyed.
    InternalPipelines* GetInternalPipelines() const { return mInternalPipelines.get(); }
    // Whether the backend lets the frontend add the internal usage `bit` to
    // a buffer; the base answers yes.
    virtual bool CanAddBufferUsage(wgpu::BufferUsage bit,
                                   wgpu::BufferUsage usage,
                                   uint64_t size) const;

    // Textures and views (Texture.cc, TextureView.cc). The internal
    // creations check that the device is alive and validate unless
    // skip_validation is on; the API ones never fail but report the error and
    // return an error object.
    ResultOrError<Ref<TextureBase>> CreateTexture(const TextureDescriptor* descriptor);
    ResultOrError<Ref<TextureViewBase>> CreateTextureView(TextureBase* texture,
                                                          const TextureViewDescriptor* descriptor);
    TextureBase* APICreateTexture(const TextureDescriptor* descriptor);
    TextureBase* APICreateErrorTexture(const TextureDescriptor* descriptor);
    // Reports the descriptor's first failure; creates nothing.
    void APIValidateTextureDescriptor(const TextureDescriptor* descriptor);

    // Bind group layouts, bind groups and external textures
    // (BindGroupLayout.cc, BindGroup.cc, ExternalTexture.cc). The internal
    // creations check that the device is alive and validate unless
    // skip_validation is on. A new layout object wraps the cached internal
    // layout equal to the descriptor's (token 0).
    ResultOrError<Ref<BindGroupLayoutBase>> CreateBindGroupLayout(
        const BindGroupLayoutDescriptor* descriptor,
        bool allowInternalBinding);
    // The cached internal layout equal to the descriptor's, made on a miss;
    // the descriptor was validated.
    ResultOrError<Ref<BindGroupLayoutInternalBase>> GetOrCreateBindGroupLayoutInternal(
        const BindGroupLayoutDescriptor* descriptor);
    ResultOrError<Ref<BindGroupBase>> CreateBindGroup(const BindGroupDescriptor* descriptor,
                                                      UsageValidationMode mode);
    BindGroupLayoutBase* APICreateBindGroupLayout(const BindGroupLayoutDescriptor* descriptor);
    BindGroupBase* APICreateBindGroup(const BindGroupDescriptor* descriptor);
    ExternalTextureBase* APICreateExternalTexture(const ExternalTextureDescriptor* descriptor);
    ExternalTextureBase* APICreateErrorExternalTexture();

    // The cached internal layout equal to the descriptor's (made on a miss)
    // in a new layout object carrying `pipelineCompatibilityToken`; the
    // descriptor was validated.
    ResultOrError<Ref<BindGroupLayoutBase>> GetOrCreateBindGroupLayout(
        const BindGroupLayoutDescriptor* descriptor,
        uint64_t pipelineCompatibilityToken);
    // The shared layouts without bindings, made at initialisation; null once
    // the device is destroyed.
    BindGroupLayoutBase* GetEmptyBindGroupLayout() const;
    PipelineLayoutBase* GetEmptyPipelineLayout() const;

    // Samplers (Sampler.cc) and pipeline layouts (PipelineLayout.cc). A null
    // sampler descriptor is the default one; undefined address modes and
    // filters take their defaults before validation. Equal samplers, and
    // equal pipeline layouts of token 0, are shared through the device's
    // caches; layouts of another token (default layouts) are never cached.
    ResultOrError<Ref<SamplerBase>> CreateSampler(const SamplerDescriptor* descriptor);
    SamplerBase* APICreateSampler(const SamplerDescriptor* descriptor);
    ResultOrError<Ref<PipelineLayoutBase>> CreatePipelineLayout(
        const PipelineLayoutDescriptor* descriptor,
        uint64_t pipelineCompatibilityToken);
    PipelineLayoutBase* APICreatePipelineLayout(const PipelineLayoutDescriptor* descriptor);

    // Shader modules (ShaderModuleCreation.cc). The internal creation checks that the device is
    // alive, validates the chain (unless skip_validation is on), returns an equal cached module
    // or parses the source and has the backend make the module. Parse diagnostics go to
    // `*compilationMessages` (a fresh object is made when the slot or its pointer is null), which
    // the new module takes over; after a failure they stay in the slot. No device lock is taken:
    // APICreateShaderModule takes it only around the error handling.
    ResultOrError<Ref<ShaderModuleBase>> CreateShaderModule(
        const ShaderModuleDescriptor* descriptor,
        const std::vector<lumo::wgsl::Extension>& internalExtensions = {},
        std::unique_ptr<OwnedCompilationMessages>* compilationMessages = nullptr);
    ShaderModuleBase* APICreateShaderModule(const ShaderModuleDescriptor* descriptor);
    ShaderModuleBase* APICreateErrorShaderModule(const ShaderModuleDescriptor* descriptor,
                                                 WGPUStringView errorMessage);
    // Logs the compilation log of a module whose messages hold a warning or an error, as a
    // warning, for at most 20 modules per device (the 20th is preceded by a notice of the limit).
    void EmitCompilationLog(const ShaderModuleBase* module);

    // Attachment states (AttachmentState.cc): the cached state equal to the
    // one the descriptor gives, made and cached on a miss. The descriptors
    // were validated; `layout` is the pipeline's own layout.
    Ref<AttachmentState> GetOrCreateAttachmentState(
        const Unpacked<RenderPassDescriptor>& descriptor);
    Ref<AttachmentState> GetOrCreateAttachmentState(
        const Unpacked<RenderPipelineDescriptor>& descriptor,
        const PipelineLayoutBase* layout);
    Ref<AttachmentState> GetOrCreateAttachmentState(
        const RenderBundleEncoderDescriptor* descriptor);

    // Compute pipelines (ComputePipeline.cc). The uninitialised creation
    // checks that the device is alive, validates (unless skip_validation is
    // on), derives the default layout when the descriptor names none and has
    // the backend make the pipeline. CreateComputePipeline then returns an
    // equal cached pipeline (explicit layouts only) or initialises the new
    // one and caches it. APICreateComputePipeline holds the device lock
    // throughout; the asynchronous form takes it only to cache the result.
    ResultOrError<Ref<ComputePipelineBase>> CreateUninitializedComputePipeline(
        const ComputePipelineDescriptor* descriptor);
    ResultOrError<Ref<ComputePipelineBase>> CreateComputePipeline(
        const ComputePipelineDescriptor* descriptor);
    ComputePipelineBase* APICreateComputePipeline(const ComputePipelineDescriptor* descriptor);
    WGPUFuture APICreateComputePipelineAsync(
        const ComputePipelineDescriptor* descriptor,
        const WGPUCreateComputePipelineAsyncCallbackInfo& callbackInfo);
    // Caches the initialised `pipeline`, or returns the equal one cached.
    Ref<ComputePipelineBase> AddOrGetCachedComputePipeline(Ref<ComputePipelineBase> pipeline);
    // The same for a pipeline initialised on another thread, which may run
    // while Destroy does: under the device lock (when the device has one)
    // and the guard of the caches' lifetime. Once the device is no longer
    // alive, or once the teardown has begun destroying `pipeline`, it is
    // handed back uncached.
    Ref<ComputePipelineBase> AddOrGetCachedComputePipelineIfAlive(
        Ref<ComputePipelineBase> pipeline);

    // Render pipelines (RenderPipeline.cc), made as compute pipelines are:
    // the uninitialised creation checks that the device is alive, validates
    // (unless skip_validation is on), derives the default layout when the
    // descriptor names none and has the backend make the pipeline; CreateRenderPipeline returns an
    // equal cached pipeline (explicit layouts only) or initialises and caches the new one.
    // APICreateRenderPipeline holds the device lock throughout; the asynchronous form takes it only
    // to cache the result. `allowInternalBinding` lets a default layout hold
    // the internal binding types Velt's own shaders use (input attachments).
    ResultOrError<Ref<RenderPipelineBase>> CreateUninitializedRenderPipeline(
        const RenderPipelineDescriptor* descriptor,
        bool allowInternalBinding = false);
    ResultOrError<Ref<RenderPipelineBase>> CreateRenderPipeline(
        const RenderPipelineDescriptor* descriptor,
        bool allowInternalBinding = false);
    RenderPipelineBase* APICreateRenderPipeline(const RenderPipelineDescriptor* descriptor);
    WGPUFuture APICreateRenderPipelineAsync(
        const RenderPipelineDescriptor* descriptor,
        const WGPUCreateRenderPipelineAsyncCallbackInfo& callbackInfo);
    // Caches the initialised `pipeline`, or returns the equal one cached.
    Ref<RenderPipelineBase> AddOrGetCachedRenderPipeline(Ref<RenderPipelineBase> pipeline);
    Ref<RenderPipelineBase> AddOrGetCachedRenderPipelineIfAlive(Ref<RenderPipelineBase> pipeline);

    // Query sets (QuerySet.cc). The internal creation checks that the device
    // is alive and validates unless skip_validation is on.
    ResultOrError<Ref<QuerySetBase>> CreateQuerySet(const QuerySetDescriptor* descriptor);
    QuerySetBase* APICreateQuerySet(const QuerySetDescriptor* descriptor);

    // Command encoders (CommandEncoder.cc; a null descriptor is the default one) and render bundle
    // encoders (RenderBundleEncoder.cc). Both run under the device lock the entry holds; a refused
    // descriptor gives an error encoder after the error is reported.
    CommandEncoder* APICreateCommandEncoder(const CommandEncoderDescriptor* descriptor);
    RenderBundleEncoder* APICreateRenderBundleEncoder(
        const RenderBundleEncoderDescriptor* descriptor);
    // Validates (unless skip_validation is on) and creates; no backend
    // overrides it.
    virtual ResultOrError<Ref<ExternalTextureBase>> CreateExternalTextureImpl(
        const ExternalTextureDescriptor* descriptor);
    // The 1x1 RGBA8Unorm view that stands in for a missing plane, made once
    // and kept until the device is destroyed.
    ResultOrError<Ref<TextureViewBase>> GetExternalTexturePlaceholderView();

    // Shared memory and fences (SharedTextureMemory.cc, SharedBufferMemory.cc,
    // SharedFence.cc): the device must be alive, then the backend's import
    // hook builds the object. The API forms report a failure and return the
    // kind's error object.
    ResultOrError<Ref<SharedTextureMemoryBase>> ImportSharedTextureMemory(
        const SharedTextureMemoryDescriptor* descriptor);
    ResultOrError<Ref<SharedBufferMemoryBase>> ImportSharedBufferMemory(
        const SharedBufferMemoryDescriptor* descriptor);
    ResultOrError<Ref<SharedFenceBase>> ImportSharedFence(const SharedFenceDescriptor* descriptor);
    SharedTextureMemoryBase* APIImportSharedTextureMemory(
        const SharedTextureMemoryDescriptor* descriptor);
    SharedBufferMemoryBase* APIImportSharedBufferMemory(
        const SharedBufferMemoryDescriptor* descriptor);
    SharedFenceBase* APIImportSharedFence(const SharedFenceDescriptor* descriptor);

    // Backend hooks with a base behaviour.
    // The command buffer of a finished encoder (CommandBuffer.cc): the base
    // makes the frontend object, for backends that replay from it as is.
    virtual ResultOrError<Ref<CommandBufferBase>> CreateCommandBuffer(
        CommandEncoder* encoder,
        const CommandBufferDescriptor* descriptor);
    virtual uint32_t GetDepthStencilCopyOffsetAlignment() const;
    // Nanoseconds per timestamp tick; the base answers 1.
    virtual float GetTimestampPeriodInNS() const;
    // The row pitch and offset alignments that staging copies to textures
    // prefer (powers of two); the base asks for 256 bytes for both.
    virtual uint32_t GetCopyRowPitchAlignment() const;
    virtual uint64_t GetCopyOffsetAlignment() const;
    // Whether the shaders of `pipeline` (null when none is set) read the
    // workgroup counts of an indirect dispatch from a copy placed after
    // them. The base answers no; so does every backend of this system but
    // Direct3D 12 (tests derive devices that say yes).
    virtual bool NeedsNumWorkgroupsDuplication(const ComputePipelineBase* pipeline) const {
        return false;
    }
    // Whether multi-draw indirect calls skip the validation pre-pass, their
    // indirect buffers only tracked as read by the backend. The base answers
    // no, as every backend of this system does.
    virtual bool SkipsMultiDrawIndirectValidation() const { return false; }
    // Whether indexed indirect draws have the index buffer's offset (in
    // indices) added to their first index by the validation pre-pass, for
    // backends that bind index buffers without an offset. The base answers
    // no, as every backend of this system does.
    virtual bool UsesFirstIndexForIndexBufferOffset() const { return false; }
    // Whether render passes expand their ExpandResolveTexture attachments
    // with a draw the frontend records at the start of the pass (and resolve
    // partial expand-resolve passes with a draw after it), for backends that
    // cannot do it inside their own render passes; false in the base.
    virtual bool NeedsExpandResolveTextureEmulation() const { return false; }
    // Staging uploads to textures and swap chains (DeviceCreation.cc): a
    // depth or stencil aspect goes to its blit when the device's toggles ask
    // for it, anything else to the backend's CopyFromStagingToTextureImpl;
    // then a flush when the staging memory is over budget.
    MaybeError CopyFromStagingToTexture(BufferBase* source,
                                        const TexelCopyBufferLayout& sourceLayout,
                                        const TextureCopy& destination,
                                        const Extent3D& copySize);
    // The backend's swap chain for `surface`; `previous` (may be null) is the
    // surface's swap chain of the last configuration on this device, whose
    // native objects the backend may take over. The alpha mode is resolved.
    ResultOrError<Ref<SwapChainBase>> CreateSwapChain(Surface* surface,
                                                      SwapChainBase* previous,
                                                      const SurfaceConfiguration& configuration);
    virtual void AppendDebugLayerMessages(ErrorData* error);
    virtual void AppendDeviceLostMessage(ErrorData* error);
    virtual void SetLabelImpl();
    // Embedder hooks the system never calls itself. The first frees what
    // the backend pools and answers whether work is still pending (the
    // base: false); the second runs the backend's idle-time work (the
    // Vulkan device stores its device-wide pipeline cache).
    virtual bool ReduceMemoryAndCheckPendingWork();
    void PerformIdleTasks();

  protected:
    // Behind PerformIdleTasks; the base does nothing.
    virtual void PerformIdleTasksImpl();
    // Import hooks of the backends that share memory with other APIs; the
    // base fails with the internal error "Unimplemented", which loses the
    // device.
    virtual ResultOrError<Ref<SharedTextureMemoryBase>> ImportSharedTextureMemoryImpl(
        const SharedTextureMemoryDescriptor* descriptor);
    virtual ResultOrError<Ref<SharedBufferMemoryBase>> ImportSharedBufferMemoryImpl(
        const SharedBufferMemoryDescriptor* descriptor);
    virtual ResultOrError<Ref<SharedFenceBase>> ImportSharedFenceImpl(
        const SharedFenceDescriptor* descriptor);

    ~DeviceBase() override;

    void WillDropLastExternalRef() override;

    // Backend hooks without a base behaviour.
    virtual MaybeError TickImpl() = 0;
    virtual void DestroyImpl() = 0;
    // Creates the backend's buffer; may run without the device lock.
    virtual ResultOrError<Ref<BufferBase>> CreateBufferImpl(
        const Unpacked<BufferDescriptor>& descriptor) = 0;
    virtual MaybeError CopyFromStagingToBufferImpl(BufferBase* source,
                                                   uint64_t sourceOffset,
                                                   BufferBase* destination,
                                                   uint64_t destinationOffset,
                                                   uint64_t size) = 0;
    virtual ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) = 0;
    virtual ResultOrError<Ref<TextureViewBase>> CreateTextureViewImpl(
        TextureBase* texture,
        const Unpacked<TextureViewDescriptor>& descriptor) = 0;
    // Allocates the bind group with its binding-data block, then runs
    // BindGroupBase::InitializeBindings and returns its error.
    virtual ResultOrError<Ref<BindGroupBase>> CreateBindGroupImpl(
        const BindGroupDescriptor* descriptor) = 0;
    // Never fails on the null backend; `descriptor` was validated unless
    // skip_validation is on.
    virtual ResultOrError<Ref<QuerySetBase>> CreateQuerySetImpl(
        const QuerySetDescriptor* descriptor) = 0;
    virtual ResultOrError<Ref<BindGroupLayoutInternalBase>> CreateBindGroupLayoutImpl(
        const BindGroupLayoutDescriptor* descriptor) = 0;
    // The backend's sampler and pipeline layout; the descriptors were
    // defaulted and validated. The base makes the frontend objects, for
    // backends that keep nothing of their own in them.
    virtual ResultOrError<Ref<SamplerBase>> CreateSamplerImpl(const SamplerDescriptor* descriptor);
    virtual ResultOrError<Ref<PipelineLayoutBase>> CreatePipelineLayoutImpl(
        const Unpacked<PipelineLayoutDescriptor>& descriptor);
    // The backend's shader module made from the parsed `program`; it runs InitializeBase, which
    // takes `*compilationMessages`. The base makes the frontend module.
    virtual ResultOrError<Ref<ShaderModuleBase>> CreateShaderModuleImpl(
        const Unpacked<ShaderModuleDescriptor>& descriptor,
        const std::vector<lumo::wgsl::Extension>& internalExtensions,
        Ref<LumoProgram> program,
        std::unique_ptr<OwnedCompilationMessages>* compilationMessages);

    // Backend hooks of staging copies to textures and of swap chains; the
    // base fails with an internal error (copies) or a validation error (swap
    // chains) for backends without them.
    virtual MaybeError CopyFromStagingToTextureImpl(BufferBase* source,
                                                    const TexelCopyBufferLayout& sourceLayout,
                                                    const TextureCopy& destination,
                                                    const Extent3D& copySize);
    virtual ResultOrError<Ref<SwapChainBase>> CreateSwapChainImpl(
        Surface* surface,
        SwapChainBase* previous,
        const SurfaceConfiguration& configuration);

    // The backend's uninitialised compute pipeline (the descriptor names its
    // layout); the base fails as not implemented.
    virtual ResultOrError<Ref<ComputePipelineBase>> CreateUninitializedComputePipelineImpl(
        const ComputePipelineDescriptor* descriptor);
    // Initialises the event's pipeline and marks the event ready; the base
    // does it at once on the calling thread, GPU backends on a worker.
    virtual void InitializeComputePipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event);
    // The same for render pipelines.
    virtual ResultOrError<Ref<RenderPipelineBase>> CreateUninitializedRenderPipelineImpl(
        const Unpacked<RenderPipelineDescriptor>& descriptor);
    virtual void InitializeRenderPipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event);

  private:
    // The loss event clears the callbacks when it reports the loss.
    friend DeviceLostEvent;

    // Defined in DeviceErrorState.h.
    struct ErrorScopeStacks;
    struct EmittedWarnings;

    // Members of the caches record, which only Device.cc sees; valid while
    // the device is alive.
    ContentLessObjectCache<BindGroupLayoutInternalBase>* GetBindGroupLayoutCache();
    ContentLessObjectCache<SamplerBase>* GetSamplerCache();
    ContentLessObjectCache<PipelineLayoutBase>* GetPipelineLayoutCache();
    ContentLessObjectCache<ShaderModuleBase>* GetShaderModuleCache();
    // Null once the device is destroyed.
    ContentLessObjectCache<AttachmentState>* GetAttachmentStateCache();
    ContentLessObjectCache<ComputePipelineBase>* GetComputePipelineCache();
    ContentLessObjectCache<RenderPipelineBase>* GetRenderPipelineCache();
    Ref<TextureViewBase>* GetExternalTexturePlaceholderViewSlot();

    // Declared in the reverse of the destruction order.
    Ref<DeviceLostEvent> mLostEvent;
    FutureID mLostFuture = kNullFutureID;
    WGPUUncapturedErrorCallbackInfo mUncapturedErrorCallbackInfo = {};
    mutable std::shared_mutex mLoggingLock;
    WGPULoggingCallbackInfo mLoggingCallbackInfo = {};
    std::unique_ptr<ErrorScopeStacks> mErrorScopeStacks;
    Ref<AdapterBase> mAdapter;
    std::unique_ptr<Caches> mCaches;
    // Held where mCaches is released and where a pipeline finished on a
    // worker is cached, so that neither meets the other half done, with or
    // without a device lock; never held across a wait.
    std::mutex mCachesLifetimeMutex;
    std::unique_ptr<DynamicUploader> mDynamicUploader;
    std::unique_ptr<InternalPipelines> mInternalPipelines;
    Ref<BufferBase> mTemporaryUniformBuffer;
    Ref<QueueBase> mQueue;
    std::atomic<uint32_t> mEmittedCompilationLogCount{0};
    std::unique_ptr<EmittedWarnings> mWarnings;
    // Atomic: read without the device lock by completions on workers.
    std::atomic<State> mState{State::BeingCreated};
    std::array<LiveObjectList, kObjectTypeCount> mLiveObjectLists;
    FormatTable mFormatTable;
    ToggleStates mToggles;
    std::atomic<uint64_t> mLazyClearCountForTesting{0};
    std::atomic<uint64_t> mNextPipelineCompatibilityToken{1};
    CombinedLimits mLimits;
    FeaturesSet mEnabledFeatures;
    std::unordered_set<lumo::wgsl::Extension> mWGSLAllowedExtensions;
    std::unordered_set<lumo::wgsl::LanguageFeature> mWGSLAllowedLanguageFeatures;
    Ref<CallbackTaskManager> mCallbackTaskManager;
    std::unique_ptr<platform::WorkerTaskPool> mWorkerTaskPool;
    std::unique_ptr<AsyncTaskManager> mAsyncTaskManager;
    std::string mLabel;
    CacheKey mDeviceCacheKey;
    std::unique_ptr<BlobCache> mBlobCache;
    bool mIsImmediateErrorHandlingEnabled = false;
    Ref<Mutex> mMutex;
};

// The future of a device's loss. It holds the device until it completes, and
// it completes through an idle system event, so waiting on it never counts
// as progress.
class DeviceLostEvent final : public EventManager::TrackedEvent {
  public:
    // Takes the descriptor's device-lost callback info, or AllowProcessEvents
    // without a callback when it has none.
    static Ref<DeviceLostEvent> Create(const WGPUDeviceDescriptor* descriptor);

    void SetLoss(wgpu::DeviceLostReason reason, std::string message);
    // The device the event holds, handed over to the caller (null when none).
    Ref<DeviceBase> TakeDevice();

  private:
    friend class DeviceBase;

    explicit DeviceLostEvent(const WGPUDeviceLostCallbackInfo& callbackInfo);
    ~DeviceLostEvent() override;

    void Complete(CompletionKind kind) override;

    wgpu::DeviceLostReason mReason;
    std::string mMessage;
    WGPUDeviceLostCallback mCallback = nullptr;
    void* mUserdata1 = nullptr;
    void* mUserdata2 = nullptr;
    Ref<DeviceBase> mDevice;
};

inline WGPUDevice ToAPI(DeviceBase* device) {
    return reinterpret_cast<WGPUDevice>(device);
}
inline DeviceBase* FromAPI(WGPUDevice device) {
    return reinterpret_cast<DeviceBase*>(device);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_DEVICE_H_
