// The Direct3D 12 device: the shared ID3D12Device, its queue, the indirect
// command signatures, native objects kept until the GPU is done with them,
// the DXC profiles, debug-layer and device-removal reporting, the tick and
// the teardown, and the application memory of host-mapped buffers handed
// back once the GPU is done with it. Buffers, textures, descriptors, bind
// groups, pipelines and shared memory live in their own files.
#ifndef VELT_NATIVE_D3D12_DEVICED3D12_H_
#define VELT_NATIVE_D3D12_DEVICED3D12_H_

#include <windows.h>

#include <d3d11on12.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velt/native/d3d/DeviceFactoriesD3D.h"
#include "velt/native/d3d/KeyedMutex.h"
#include "velt/native/d3d12/CPUDescriptorAllocatorD3D12.h"
#include "velt/native/d3d12/D3D12Info.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/DxcInterfaces.h"
#include "velt/native/d3d12/HeapD3D12.h"
#include "velt/native/d3d12/SerialOrderedList.h"
#include "velt/native/d3d12/ShaderVisibleDescriptorRingD3D12.h"

namespace velt::native::d3d12 {

using d3d::ComPtr;

class Backend;
class PlatformFunctions;
class Queue;
class Buffer;
class CommandRecordingContext;
class GuardedResidencyManager;
class ResourceAllocatorManager;
class SamplerHeapCache;
class Device;
// The classes the shared factories make.
using DeviceObjectTypes = VELT_D3D_BACKEND_OBJECT_TYPES;

// The staging descriptor allocator for `count` descriptors (at most 1024, the
// bindings a group may hold): entry 1 for 0 or 1, else floor(log2(count - 1))
// + 2, whose blocks hold 2^(entry - 1) descriptors, the smallest power of two
// not below `count`.
uint32_t StagingDescriptorAllocatorIndex(uint32_t count);

// Appends the first five of `count` stored messages of `infoQueue` to
// `error`, each as "<description> (<id>)", then "<count - 5> messages
// silenced" when there were more, and clears the stored messages. A message
// that cannot be read gives " ID3D12InfoQueue::GetMessage failed with
// <HRESULT in signed decimal>".
void AppendInfoQueueMessages(ID3D12InfoQueue* infoQueue, uint64_t count, ErrorData* error);

// "Device removed reason: <name> (0x<8 hexadecimal digits>)".
std::string FormatDeviceRemovedReason(HRESULT reason);

class Device final : public d3d::DeviceWithFactories<DeviceObjectTypes> {
  public:
    static ResultOrError<Ref<DeviceBase>> Create(AdapterBase* adapter,
                                                 const Unpacked<DeviceDescriptor>& descriptor,
                                                 const ToggleStates& deviceToggles,
                                                 Ref<DeviceLostEvent>&& lostEvent);

    // No new reference.
    ID3D12Device* GetD3D12Device() const { return mD3D12Device.Get(); }
    const D3D12DeviceInfo& GetDeviceInfo() const;
    PlatformFunctions* GetFunctions() const;
    Backend* GetBackend() const;
    Queue* GetD3D12Queue() const;
    ComPtr<IDxcCompiler3> GetDxcCompiler() const;
    ComPtr<IDxcLibrary> GetDxcLibrary() const;
    // Vertex, fragment and compute; empty unless use_dxc is on.
    const std::array<std::wstring, 3>& GetDxcShaderProfiles() const { return mDxcProfiles; }

    ComPtr<ID3D12CommandSignature> GetDispatchIndirectSignature() const {
        return mDispatchIndirectSignature;
    }
    ComPtr<ID3D12CommandSignature> GetDrawIndirectSignature() const {
        return mDrawIndirectSignature;
    }
    ComPtr<ID3D12CommandSignature> GetDrawIndexedIndirectSignature() const {
        return mDrawIndexedIndirectSignature;
    }
    // The CPU descriptor allocators: for `count` views or samplers (1 to
    // 1024), the one of the smallest block of at least `count` descriptors;
    // render-target and depth-stencil views one per block. Bindings without
    // visibility count toward no per-stage limit, so a group may hold up to
    // its 1000 bindings of one kind.
    GuardedCpuDescriptorAllocator* GetViewCpuAllocator(uint32_t count) const;
    GuardedCpuDescriptorAllocator* GetSamplerCpuAllocator(uint32_t count) const;
    GuardedCpuDescriptorAllocator* GetRtvCpuAllocator() const { return mRtvAllocator.get(); }
    GuardedCpuDescriptorAllocator* GetDsvCpuAllocator() const { return mDsvAllocator.get(); }
    SamplerHeapCache* GetSamplerHeapCache() const { return mSamplerHeapCache.get(); }
    // The shader-visible rings command lists bind.
    GuardedDescriptorRing* GetViewDescriptorRing() const { return mViewRing.get(); }
    GuardedDescriptorRing* GetSamplerDescriptorRing() const { return mSamplerRing.get(); }

    // The residency manager behind its mutex.
    GuardedResidencyManager* GetResidencyManager() const { return mResidencyManager.get(); }
    // The resource allocator manager's AllocateMemory and DeallocateMemory
    // under its mutex.
    ResultOrError<ResourceHeapAllocation> AllocateMemory(HeapCategory category,
                                                         const D3D12_RESOURCE_DESC& desc,
                                                         D3D12_RESOURCE_STATES initialState,
                                                         uint32_t formatBytesPerBlock,
                                                         bool forceCommitted);
    void DeallocateMemory(ResourceHeapAllocation& allocation);
    // Runs `function` (ResourceAllocatorManager*) under the allocator's
    // mutex.
    template <typename F>
    auto UseResourceAllocatorManagerForTesting(F&& function) {
        std::lock_guard<std::mutex> lock(mResourceAllocatorMutex);
        return function(mResourceAllocatorManager.get());
    }

    // Records copies of zeros from the zero buffer into [offset, offset +
    // size) of `destination`, 4 MiB at most each.
    MaybeError ZeroFillBuffer(CommandRecordingContext* context,
                              Buffer* destination,
                              uint64_t offset,
                              uint64_t size);
    // Transitions `destination` to CopyDst (and the staging buffer to
    // CopySrc) and records the copy of `size` bytes.
    MaybeError RecordStagingBufferCopy(CommandRecordingContext* context,
                                       BufferBase* source,
                                       uint64_t sourceOffset,
                                       Buffer* destination,
                                       uint64_t destinationOffset,
                                       uint64_t size);
    // The 4 MiB buffer of zeros ("ZeroBuffer_Internal").
    Buffer* GetZeroBufferForTesting() const;

    // 2 with use_d3d12_resource_heap_tier2, else 1.
    uint32_t GetResourceHeapTier() const;
    // Created on first use ("D3D11on12CreateDevice").
    ResultOrError<ComPtr<ID3D11On12Device>> EnsureD3D11On12Device();
    // Opens a DXGI shared handle as a resource ("D3D12 opening shared
    // handle"). With `useKeyedMutex`, wraps it in an 11-on-12 texture whose
    // IDXGIKeyedMutex becomes `keyedMutex` ("Failed to create wrapped
    // D3D11on12 resource"; the validation error "Failed to retrieve DXGI
    // keyed mutex when expected" when the wrapped texture has none).
    MaybeError ImportSharedHandleResource(HANDLE handle,
                                          bool useKeyedMutex,
                                          ComPtr<ID3D12Resource>* resource,
                                          Ref<d3d::KeyedMutex>* keyedMutex);

    // Keeps `object` until the queue's next submit serial completes.
    void RetainUntilCompleted(ComPtr<IUnknown> object);

    // The device's ID3D12Device3 (existing heaps over application memory).
    HRESULT QueryD3D12Device3(ComPtr<ID3D12Device3>* device3) const;
    // Hands application memory back once the GPU is done with it: when
    // `serial` has completed (found by the queue's completion check or a
    // tick, or when the device is destroyed), releases `placed` (the
    // resource placed in the memory), then deletes `heap` (the memory's
    // heap), then delivers `callback` (userdata) outside every lock. The
    // queue is marked to submit at its next tick, so that `serial` (the
    // pending one) completes without further work from the application.
    void ReleaseHostMemoryAfter(ExecutionSerial serial,
                                ComPtr<ID3D12Resource> placed,
                                std::unique_ptr<Heap> heap,
                                WGPUCallback callback,
                                void* userdata);
    // Releases the host memory whose serial is at most `completed` (the
    // queue, when it learns of a completed serial; ticks; destruction).
    void ReleaseCompletedHostMemory(ExecutionSerial completed);
    size_t GetPendingHostMemoryReleaseCountForTesting();
    size_t GetRetainedObjectCountForTesting();

    void RetireKeyedMutex(ComPtr<IDXGIKeyedMutex> keyedMutex) override;

    float GetTimestampPeriodInNS() const override { return mTimestampPeriod; }
    uint32_t GetCopyRowPitchAlignment() const override { return 256; }
    uint64_t GetCopyOffsetAlignment() const override { return 1; }
    uint32_t GetDepthStencilCopyOffsetAlignment() const override;
    bool NeedsNumWorkgroupsDuplication(const ComputePipelineBase* pipeline) const override;

    // The debug layer's stored messages, while backend validation is on.
    void AppendDebugLayerMessages(ErrorData* error) override;
    void AppendDeviceLostMessage(ErrorData* error) override;
    void SetLabelImpl() override;

  private:
    using DeviceWithFactories::DeviceWithFactories;
    ~Device() override;

    MaybeError Initialize(const Unpacked<DeviceDescriptor>& descriptor);
    MaybeError CreateCommandSignatures();
    MaybeError RequireDXCWhenEnabled();
    MaybeError MakeZeroSourceBuffer();
    // The Internal error "The D3D12 debug layer reported uncaught errors."
    // with the stored messages, when the debug layer holds any.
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
    MaybeError CopyFromStagingToTextureImpl(BufferBase* source,
                                            const TexelCopyBufferLayout& sourceLayout,
                                            const TextureCopy& destination,
                                            const Extent3D& copySize) override;
    ResultOrError<Ref<SamplerBase>> CreateSamplerImpl(const SamplerDescriptor* descriptor) override;
    ResultOrError<Ref<BindGroupLayoutInternalBase>> CreateBindGroupLayoutImpl(
        const BindGroupLayoutDescriptor* descriptor) override;
    // In SwapChainD3D12.cc.
    ResultOrError<Ref<SwapChainBase>> CreateSwapChainImpl(
        Surface* surface,
        SwapChainBase* previous,
        const SurfaceConfiguration& configuration) override;
    // The chain must be exactly the one structure of the Direct3D 12 kind
    // (an ID3D12Resource, a DXGI shared handle) and its feature enabled
    // ("%s is not enabled.").
    ResultOrError<Ref<SharedTextureMemoryBase>> ImportSharedTextureMemoryImpl(
        const SharedTextureMemoryDescriptor* descriptor) override;
    ResultOrError<Ref<SharedBufferMemoryBase>> ImportSharedBufferMemoryImpl(
        const SharedBufferMemoryDescriptor* descriptor) override;
    ResultOrError<Ref<SharedFenceBase>> ImportSharedFenceImpl(
        const SharedFenceDescriptor* descriptor) override;

    ComPtr<ID3D12Device> mD3D12Device;
    Ref<Buffer> mZeroBuffer;
    // Blocks of 1, 2, 4, ... 1024 views and samplers.
    std::array<std::unique_ptr<GuardedCpuDescriptorAllocator>, 11> mViewAllocators;
    std::array<std::unique_ptr<GuardedCpuDescriptorAllocator>, 11> mSamplerAllocators;
    std::unique_ptr<GuardedCpuDescriptorAllocator> mRtvAllocator;
    std::unique_ptr<GuardedCpuDescriptorAllocator> mDsvAllocator;
    // After the allocators: its entries give their blocks back to them.
    std::unique_ptr<SamplerHeapCache> mSamplerHeapCache;
    std::unique_ptr<GuardedResidencyManager> mResidencyManager;
    std::mutex mResourceAllocatorMutex;
    std::unique_ptr<ResourceAllocatorManager> mResourceAllocatorManager;
    std::unique_ptr<GuardedDescriptorRing> mViewRing;
    std::unique_ptr<GuardedDescriptorRing> mSamplerRing;
    bool mIsDebugLayerEnabled = false;
    ComPtr<ID3D11On12Device> mD3D11On12Device;
    ComPtr<ID3D12CommandSignature> mDispatchIndirectSignature;
    ComPtr<ID3D12CommandSignature> mDrawIndirectSignature;
    ComPtr<ID3D12CommandSignature> mDrawIndexedIndirectSignature;
    std::mutex mUsedObjectsMutex;
    SerialOrderedList<ComPtr<IUnknown>> mUsedObjects;
    float mTimestampPeriod = 1.0f;
    std::array<std::wstring, 3> mDxcProfiles;
    struct PendingHostMemoryRelease {
        ExecutionSerial serial;
        ComPtr<ID3D12Resource> placed;
        std::unique_ptr<Heap> heap;
        WGPUCallback callback;
        void* userdata;
    };
    std::mutex mHostMemoryMutex;
    std::vector<PendingHostMemoryRelease> mPendingHostMemoryReleases;
};

// Names `object` "<prefix>" or "<prefix>_<label>" (WKPDID_D3DDebugObjectName)
// while use_user_defined_labels_in_backend is on; nothing for a null object.
void AttachDebugName(Device* device,
                     ID3D12Object* object,
                     const char* prefix,
                     const std::string& label);

}  // namespace velt::native::d3d12

// Instantiated with the device, in DeviceD3D12.cc.
extern template class velt::native::d3d::DeviceWithFactories<
    velt::native::d3d12::DeviceObjectTypes>;

#endif  // VELT_NATIVE_D3D12_DEVICED3D12_H_
