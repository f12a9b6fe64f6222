// The Vulkan backend's device: the VkDevice with one queue on the first
// family that does graphics and compute, its own function table, the
// deferred deleter, the descriptor-set allocators waiting for a serial, the
// validation-layer messages routed to it, its tick and its teardown, the
// creation of its objects and command buffers, and the import of shared
// fences. Object creation of the kinds not built yet on Vulkan fails with a
// validation error saying so.
#ifndef VELT_NATIVE_VULKAN_DEVICEVK_H_
#define VELT_NATIVE_VULKAN_DEVICEVK_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velt/native/Device.h"
#include "velt/native/vulkan/BackendVk.h"
#include "velt/native/vulkan/UtilsVulkan.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "velt/native/vulkan/VulkanInfo.h"

namespace velt::native::vulkan {

class DeferredDeleter;
class DescriptorSetAllocator;
class PhysicalDevice;
class PipelineCache;
class RenderPassStore;
class ResourceMemoryAllocator;
class Queue;

// The index of the first queue family with both graphics and compute, or
// the Internal error "No universal queue family".
ResultOrError<uint32_t> FindUniversalQueueFamily(const VulkanPhysicalDeviceInfo& info);

// The validation-layer messages routed to one device. The instance's
// debug callback appends from any thread while the device drains on its
// own, so the list has a mutex of its own.
class ValidationMessages {
  public:
    void Append(std::string message);
    // Moves every message out, oldest first.
    std::vector<std::string> TakeAll();
    bool Empty();

  private:
    std::mutex mMutex;
    std::vector<std::string> mMessages;
};

class Device final : public DeviceBase, public DebugMessageListener {
  public:
    static ResultOrError<Ref<DeviceBase>> Create(AdapterBase* adapter,
                                                 const Unpacked<DeviceDescriptor>& descriptor,
                                                 const ToggleStates& deviceToggles,
                                                 Ref<DeviceLostEvent>&& lostEvent);

    VkDevice GetVkDevice() const { return mVkDevice; }
    const VulkanFunctions& GetFunctions() const { return mFunctions; }
    // Lets a test put its own functions in the device's table.
    VulkanFunctions* GetMutableFunctionsForTesting() { return &mFunctions; }
    // The physical device's information, its leading block replaced by what
    // the device enabled.
    const VulkanPhysicalDeviceInfo& GetDeviceInfo() const { return mDeviceInfo; }
    VkInstance GetVkInstance() const;
    uint32_t GetUniversalQueueFamily() const { return mUniversalQueueFamily; }
    // Hold the mutex around every call into the deleter.
    DeferredDeleter* GetDeferredDeleter() const { return mDeleter.get(); }
    std::mutex& GetDeferredDeleterMutex() { return mDeleterMutex; }
    // Hold the mutex around every call into the allocator.
    ResourceMemoryAllocator* GetResourceMemoryAllocator() const { return mAllocator.get(); }
    std::mutex& GetResourceMemoryAllocatorMutex() { return mAllocatorMutex; }
    // Locks itself.
    RenderPassStore* GetRenderPassStore() const { return mRenderPassStore.get(); }
    // Whether the instance enabled VK_EXT_debug_utils, so that command
    // buffers can carry debug labels.
    bool HasDebugUtils() const { return mHasDebugUtils; }
    // Lets a test record as on an instance without VK_EXT_debug_utils.
    void DisableDebugUtilsForTesting() { mHasDebugUtils = false; }

    // The pipeline cache a pipeline whose cache key is `key` is created
    // through: with vulkan_monolithic_pipeline_cache on, the device-wide
    // one, whatever the key; otherwise a new cache loaded from the blob
    // cache under `key`.
    Ref<PipelineCache> GetOrCreatePipelineCache(const CacheKey& key);
    // Stores the device-wide pipeline cache in the blob cache when a
    // pipeline was created through it since the last store and its data
    // size changed; a failure is logged (Error), not returned.
    void PerformIdleTasksImpl() override;
    // Releases the pooled memory, submits what pending releases wait for,
    // ticks, and answers whether releases are still pending. A failing tick
    // is handled as the device's error (an internal one loses the device)
    // and answers false.
    bool ReduceMemoryAndCheckPendingWork() override;

    // Has `allocator` recycle its freed sets once the queue's next submit
    // serial (read now) has completed, keeping it alive until then. Locks
    // itself; the allocator's lock must not be held.
    void DeferAllocatorRelease(DescriptorSetAllocator* allocator);

    // Names a Vulkan object of this device "<prefix>;<kind>[_<label>]" when
    // labels go to the backend and the instance has VK_EXT_debug_utils.
    void NameObject(VkObjectType type,
                    uint64_t handle,
                    const char* kindPrefix,
                    const std::string& label) const;
    // Removes the name of an object that outlives its owner: a descriptor
    // set going back to its pool. Drivers may keep a pooled object's name
    // until the pool itself is gone (lavapipe never frees it then).
    void ClearObjectName(VkObjectType type, uint64_t handle) const;

    // Calls `callback(userdata)` once the queue's next submit serial (read
    // now) has completed, or when the device is destroyed: a host-mapped
    // buffer's application memory is free to go after that.
    void TrackDisposeCallback(WGPUCallback callback, void* userdata);

    // Called by the queue's wait before destruction: from then on the
    // validation messages are kept for the destruction to log rather than
    // turned into an error that nobody receives.
    void MarkTearingDown() { mTearingDown = true; }

    // DebugMessageListener.
    const std::string& GetDebugPrefix() const override { return mDebugPrefix; }
    void OnDebugMessage(std::string message) override;

    // With backend validation on, every pending validation message goes into
    // `error`, newest first.
    void AppendDebugLayerMessages(ErrorData* error) override;
    void SetLabelImpl() override;
    // Internal usages may be added to a mappable buffer only when some
    // memory type is device-local and host-cached and coherent at once.
    bool CanAddBufferUsage(wgpu::BufferUsage bit,
                           wgpu::BufferUsage usage,
                           uint64_t size) const override;

  private:
    using DeviceBase::DeviceBase;
    ~Device() override;

    MaybeError Initialize(const Unpacked<DeviceDescriptor>& descriptor);
    bool CanNameObjects() const;
    MaybeError CreateVkDevice(const PhysicalDevice& physicalDevice);
    // The Internal error "The Vulkan validation layer reported uncaught
    // errors." with the pending messages, newest first; success when none
    // are pending or backend validation is off.
    MaybeError CheckDebugLayerAndGenerateErrors();

    MaybeError TickImpl() override;
    void DestroyImpl() override;
    ResultOrError<Ref<BufferBase>> CreateBufferImpl(
        const Unpacked<BufferDescriptor>& descriptor) override;
    MaybeError CopyFromStagingToBufferImpl(BufferBase* source,
                                           uint64_t sourceOffset,
                                           BufferBase* destination,
                                           uint64_t destinationOffset,
                                           uint64_t size) override;
    // Rides on the next submission, as the buffer copy does; a copy of
    // part of a subresource first clears what is not initialised.
    MaybeError CopyFromStagingToTextureImpl(BufferBase* source,
                                            const TexelCopyBufferLayout& sourceLayout,
                                            const TextureCopy& destination,
                                            const Extent3D& copySize) override;
    ResultOrError<Ref<CommandBufferBase>> CreateCommandBuffer(
        CommandEncoder* encoder,
        const CommandBufferDescriptor* descriptor) override;
    ResultOrError<Ref<TextureBase>> CreateTextureImpl(
        const Unpacked<TextureDescriptor>& descriptor) override;
    ResultOrError<Ref<TextureViewBase>> CreateTextureViewImpl(
        TextureBase* texture,
        const Unpacked<TextureViewDescriptor>& descriptor) override;
    ResultOrError<Ref<SamplerBase>> CreateSamplerImpl(const SamplerDescriptor* descriptor) override;
    ResultOrError<Ref<BindGroupBase>> CreateBindGroupImpl(
        const BindGroupDescriptor* descriptor) override;
    ResultOrError<Ref<QuerySetBase>> CreateQuerySetImpl(
        const QuerySetDescriptor* descriptor) override;
    ResultOrError<Ref<BindGroupLayoutInternalBase>> CreateBindGroupLayoutImpl(
        const BindGroupLayoutDescriptor* descriptor) override;
    ResultOrError<Ref<PipelineLayoutBase>> CreatePipelineLayoutImpl(
        const Unpacked<PipelineLayoutDescriptor>& descriptor) override;
    ResultOrError<Ref<ComputePipelineBase>> CreateUninitializedComputePipelineImpl(
        const ComputePipelineDescriptor* descriptor) override;
    ResultOrError<Ref<RenderPipelineBase>> CreateUninitializedRenderPipelineImpl(
        const Unpacked<RenderPipelineDescriptor>& descriptor) override;
    // On a worker of the device's task pool.
    void InitializeComputePipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<ComputePipelineBase>> event) override;
    void InitializeRenderPipelineAsyncImpl(
        Ref<CreatePipelineAsyncEvent<RenderPipelineBase>> event) override;
    ResultOrError<Ref<ShaderModuleBase>> CreateShaderModuleImpl(
        const Unpacked<ShaderModuleDescriptor>& descriptor,
        const std::vector<lumo::wgsl::Extension>& internalExtensions,
        Ref<LumoProgram> program,
        std::unique_ptr<OwnedCompilationMessages>* compilationMessages) override;
    // A Vulkan swap chain for `surface`, taking over `previous`'s surface
    // and VkSwapchainKHR (SwapChainVk.cc).
    ResultOrError<Ref<SwapChainBase>> CreateSwapChainImpl(
        Surface* surface,
        SwapChainBase* previous,
        const SurfaceConfiguration& configuration) override;
    // Validation of the chain and the feature, then the fence takes its own
    // duplicate of the handle (SharedFenceVk.cc).
    ResultOrError<Ref<SharedFenceBase>> ImportSharedFenceImpl(
        const SharedFenceDescriptor* descriptor) override;
    // Validates, then refuses: there is no Vulkan shared texture memory yet,
    // so even an enabled kind is a validation error (SharedFenceVk.cc).
    ResultOrError<Ref<SharedTextureMemoryBase>> ImportSharedTextureMemoryImpl(
        const SharedTextureMemoryDescriptor* descriptor) override;

    Queue* GetVulkanQueue() const;
    // Delivers the dispose callbacks of serials up to `completed`.
    void DeliverDisposeCallbacks(ExecutionSerial completed);
    // Recycles the sets of the allocators waiting for serials up to
    // `completed` and drops them from the list.
    void RecycleDescriptorSetAllocators(ExecutionSerial completed);

    VulkanFunctions mFunctions;
    VulkanPhysicalDeviceInfo mDeviceInfo;
    VkDevice mVkDevice = VK_NULL_HANDLE;
    uint32_t mUniversalQueueFamily = 0;
    std::mutex mDeleterMutex;
    std::unique_ptr<DeferredDeleter> mDeleter;
    std::mutex mAllocatorMutex;
    std::unique_ptr<ResourceMemoryAllocator> mAllocator;
    std::unique_ptr<RenderPassStore> mRenderPassStore;
    // Only with vulkan_monolithic_pipeline_cache.
    Ref<PipelineCache> mSharedPipelineCache;
    struct PendingAllocatorRelease {
        ExecutionSerial serial;
        std::vector<Ref<DescriptorSetAllocator>> allocators;
    };
    std::mutex mPendingAllocatorReleasesMutex;
    // In increasing serial order.
    std::vector<PendingAllocatorRelease> mPendingAllocatorReleases;
    std::string mDebugPrefix = NextDebugNamePrefix();
    ValidationMessages mValidationMessages;
    struct PendingDispose {
        ExecutionSerial serial;
        WGPUCallback callback;
        void* userdata;
    };
    std::mutex mPendingDisposesMutex;
    std::vector<PendingDispose> mPendingDisposes;
    bool mHasHostCachedDeviceLocalMemory = false;
    bool mHasDebugUtils = false;
    bool mListening = false;
    bool mTearingDown = false;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_DEVICEVK_H_
