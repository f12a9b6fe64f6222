// The Direct3D 12 device the backend's tests make their backend with: it
// forwards every ID3D12Device call to the real device, and on top
//  - makes every command queue and graphics command list a recording wrapper
//    (RecordingCommandListD3D12.h), all logging into GetLog(), so that tests
//    see the native calls recording and submission made;
//  - answers each pipeline-state creation through a test's function first;
//  - once asked to, stands in for ID3D12Device3's existing heaps on runtimes
//    without them (vkd3d answers D3D12_FEATURE_EXISTING_HEAPS with no and
//    has no ID3D12Device1 and later): OpenExistingHeapFromAddress makes a
//    real CPU-cached heap of the size of the application's allocation,
//    filled with its bytes. The runtime's heap would be that memory itself;
//    the stand-in's is a copy, which CopyHeapsToHostMemory writes back into
//    the application's memory once the GPU work is done. Everything else of
//    the path (the heap's description, the placed resource, residency, the
//    copies) is the real runtime's. It also counts the references to an
//    opened heap beyond its own.
// UseStandInDevice puts it in a backend's platform functions.
#ifndef VELT_NATIVE_D3D12_TESTING_STANDINDEVICED3D12_H_
#define VELT_NATIVE_D3D12_TESTING_STANDINDEVICED3D12_H_

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"
#include "velt/native/d3d12/testing/RecordingCommandListD3D12.h"

namespace velt::native::d3d12 {

// Sits between a backend and the real device: most calls go straight to `mDevice`, while queues,
// lists, pipeline states and existing heaps take a detour through state that a test can set or
// read. UseStandInDevice swaps the creation function, so CreateStandInDevice builds one of these
// over each device made and answers the requested interface from it. Queues and lists come back as
// wrappers sharing `mLog`, and pipeline creations first ask `mPipelineStateCreation`. Opened heaps
// gather in `mOpened`, which the copy-back and the reference counting read later.
// StandInForExistingHeaps must run before the backend asks for ID3D12Device3, since the answer is
// chosen at that moment.
class StandInDevice final : public ID3D12Device3 {
  public:
    // A new stand-in over `device`, with one reference for the caller.
    static d3d::ComPtr<StandInDevice> Create(d3d::ComPtr<ID3D12Device> device) {
        // Starts out null, so the raw write through GetAddressOf below drops no reference that was
        // already held.
        d3d::ComPtr<StandInDevice> created;
        // The new object's one reference passes to the ComPtr (mingw-w64's
        // Attach would add a second one).
        *created.GetAddressOf() = new StandInDevice(std::move(device));
        return created;
    }

    // What the queues and lists made so far were asked to do, in order.
    CommandListLog* GetLog() const { return mLog.get(); }

    // Asked before each pipeline-state creation with whether a cached blob
    // is offered; a result it returns replaces the driver's, which is then
    // not called. Empty: every creation goes to the driver.
    using PipelineStateCreation = std::function<std::optional<HRESULT>(bool offersCachedBlob)>;
    // Replaces any function given earlier; passing an empty one sends creations back to the
    // driver.
    void SetPipelineStateCreation(PipelineStateCreation creation) {
        mPipelineStateCreation = std::move(creation);
    }

    // From now on the device answers ID3D12Device3 itself, with existing
    // heaps of its own (before: the real device's answer).
    void StandInForExistingHeaps() { mStandsInForExistingHeaps = true; }

    // Writes each opened heap's bytes into the application's memory it
    // stands for. Call once the GPU work that wrote them has completed.
    void CopyHeapsToHostMemory() {
        // Entries stay in the list, so a later call copies all heaps again. They go in the order
        // of opening: if one address was opened twice, both entries write to it and the bytes of
        // the later one remain.
        for (const OpenedHeap& opened : mOpened) {
            void* data = nullptr;
            // Tells Map that the CPU will read the whole buffer, so that what the GPU wrote is
            // visible to it. The end is exclusive: a heap of 65536 bytes gives {0, 65536}.
            const D3D12_RANGE read = {0, static_cast<SIZE_T>(opened.size)};
            // A heap that cannot be mapped is passed over, and its application memory keeps the
            // bytes it had.
            if (SUCCEEDED(opened.window->Map(0, &read, &data))) {
                // The address came in as const through OpenExistingHeapFromAddress, hence the
                // cast. The application's allocation must still be committed and writable here,
                // for every heap opened so far, even one the backend has since released.
                std::memcpy(const_cast<void*>(opened.address), data, opened.size);
                // An empty range tells Unmap that the CPU only read and changed nothing.
                const D3D12_RANGE written = {0, 0};
                opened.window->Unmap(0, &written);
            }
        }
    }
    // Rises by one with each heap opened and does not fall when the backend releases one, so an
    // index stays valid for as long as the device lives.
    size_t GetOpenedHeapCount() const { return mOpened.size(); }
    // The references to opened heap `index` held beyond the stand-in's own.
    ULONG GetHeapReferencesBeyondStandIn(size_t index) const {
        // A plain pointer, because a second ComPtr would add a reference and distort the count.
        // `index` is not checked and must be below GetOpenedHeapCount().
        ID3D12Heap* heap = mOpened[index].heap.Get();
        heap->AddRef();
        // COM has no getter for the count, but Release returns what is left after undoing the
        // AddRef. With 1 own reference and 2 held by the backend, the count goes 3, 4, 3, and 3 -
        // 1 gives 2.
        return heap->Release() - mOpened[index].ownReferences;
    }

    // Checks the address, makes a heap and a buffer over it, copies the application's bytes in,
    // then notes the heap's own reference count before handing it out. A failure before the entry
    // is added leaves `*heap` null and `mOpened` unchanged.
    HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void* address,
                                                          REFIID riid,
                                                          void** heap) override {
        if (heap == nullptr) {
            return E_POINTER;
        }
        *heap = nullptr;
        // Like the runtime: the start of a committed VirtualAlloc region,
        // whose size becomes the heap's.
        MEMORY_BASIC_INFORMATION info = {};
        // VirtualQuery returns 0 on failure. For a pointer inside an allocation it reports the
        // allocation's start as AllocationBase, so with a start of 0x10000 the address 0x11000 is
        // refused. Pages merely reserved are refused too, since the memcpy below could not read
        // them.
        if (address == nullptr || VirtualQuery(address, &info, sizeof(info)) == 0 ||
            info.AllocationBase != address || info.State != MEM_COMMIT) {
            return E_INVALIDARG;
        }
        D3D12_HEAP_DESC desc = {};
        // RegionSize counts from `address` over the following pages that share its state and
        // protection. If only the first 64 KB of a larger reservation are committed, the heap is
        // 64 KB.
        desc.SizeInBytes = info.RegionSize;
        // A custom heap has to name its page property and memory pool itself. Write-back pages in
        // L0, the system memory pool, can be mapped for reading as well as writing, which both
        // copy directions need.
        desc.Properties.Type = D3D12_HEAP_TYPE_CUSTOM;
        desc.Properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_WRITE_BACK;
        desc.Properties.MemoryPoolPreference = D3D12_MEMORY_POOL_L0;
        desc.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
        // Admits buffers but no textures. Devices of resource heap tier 1 require a heap to be
        // limited to one such category.
        desc.Flags = D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
        // This local holds one reference until the method returns, which the count taken below has
        // to allow for.
        d3d::ComPtr<ID3D12Heap> created;
        HRESULT result = mDevice->CreateHeap(&desc, __uuidof(ID3D12Heap), &created);
        if (FAILED(result)) {
            return result;
        }
        // A buffer over the whole heap, through which the bytes move.
        D3D12_RESOURCE_DESC window = {};
        // Direct3D 12 fixes the rest of a buffer's description: height, depth, mip levels and
        // sample count 1, row-major layout, and an unknown format, which the zero initialisation
        // supplies.
        window.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        // As wide as the heap, so that with offset 0 one mapping reaches every byte of it.
        window.Width = info.RegionSize;
        window.Height = 1;
        window.DepthOrArraySize = 1;
        window.MipLevels = 1;
        window.SampleDesc.Count = 1;
        window.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        // Filled in member order. Copying `created` adds a reference for `opened.heap`; the window
        // is still null and the count of 0 is a placeholder until it is measured below.
        OpenedHeap opened = {address, info.RegionSize, nullptr, created, 0};
        result =
            mDevice->CreatePlacedResource(created.Get(), 0, &window, D3D12_RESOURCE_STATE_COMMON,
                                          nullptr, __uuidof(ID3D12Resource), &opened.window);
        if (FAILED(result)) {
            // From here on an early return lets `opened` and `created` release what was made, and
            // no entry remains.
            return result;
        }
        void* data = nullptr;
        // An empty read range: the CPU will only write, so there is nothing to fetch first.
        const D3D12_RANGE none = {0, 0};
        result = opened.window->Map(0, &none, &data);
        if (FAILED(result)) {
            return result;
        }
        // A snapshot taken at opening. What the application writes to its memory afterwards does
        // not reach the heap.
        std::memcpy(data, address, opened.size);
        // A null range, unlike the empty one in CopyHeapsToHostMemory, says that the whole buffer
        // may have been written.
        opened.window->Unmap(0, nullptr);
        // Raises the count only so that Release can report it. If `created` and `opened.heap` are
        // the sole holders, it goes 2, 3, 2, and less one for `created` leaves 1.
        created->AddRef();
        // Less the reference of `created`, which goes on return.
        opened.ownReferences = created->Release() - 1;
        // Has to follow the count, because the entry is a copy of `opened`. The copy's heap
        // reference takes the place of the one `opened` drops on return, so `ownReferences` stays
        // right.
        mOpened.push_back(opened);
        return created->QueryInterface(riid, heap);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(ID3D12Object) ||
            id == __uuidof(ID3D12Device) ||
            (id == __uuidof(ID3D12Device3) && mStandsInForExistingHeaps)) {
            AddRef();
            *object = static_cast<ID3D12Device3*>(this);
            return S_OK;
        }
        // Later versions, the info queue, the debug device: the runtime's.
        return mDevice->QueryInterface(id, object);
    }
    // The atomic increment yields the new count in one step, so calls from several threads each
    // get a value of their own.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because `mCount` is gone once the object has been deleted; the return
        // below must not read the member.
        const ULONG count = --mCount;
        if (count == 0) {
            // The one place that destroys the object. Its members then release the real device,
            // the opened heaps and this share of the log.
            delete this;
        }
        return count;
    }

    // Everything else: the real device's, or not offered.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
        return mDevice->GetPrivateData(guid, pDataSize, pData);
    }
    // Private data and the name are stored on the real device, so they can also be read through
    // interfaces that QueryInterface passed on from it.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid,
                                             UINT DataSize,
                                             const void* pData) override {
        return mDevice->SetPrivateData(guid, DataSize, pData);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid,
                                                      const IUnknown* pData) override {
        return mDevice->SetPrivateDataInterface(guid, pData);
    }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return mDevice->SetName(Name); }
    UINT STDMETHODCALLTYPE GetNodeCount() override { return mDevice->GetNodeCount(); }
    HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* pDesc,
                                                 REFIID riid,
                                                 void** ppCommandQueue) override {
        // Fetched under the type that the wrapper takes. The caller's `riid` is put to the wrapper
        // instead, so that it does not receive the bare queue.
        ComPtr<ID3D12CommandQueue> queue;
        const HRESULT result =
            mDevice->CreateCommandQueue(pDesc, __uuidof(ID3D12CommandQueue), &queue);
        if (FAILED(result)) {
            *ppCommandQueue = nullptr;
            return result;
        }
        // The temporary ComPtr keeps the wrapper alive until QueryInterface has added the caller's
        // reference. The wrapper has its own reference to the real queue, so `queue` may go on
        // return.
        return MakeRecordingCommandQueue(queue.Get(), mLog)->QueryInterface(riid, ppCommandQueue);
    }
    HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type,
                                                     REFIID riid,
                                                     void** ppCommandAllocator) override {
        // Allocators are not wrapped, so CreateCommandList can pass them to the real device as
        // they come.
        return mDevice->CreateCommandAllocator(type, riid, ppCommandAllocator);
    }
    HRESULT STDMETHODCALLTYPE
    CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* pDesc,
                                REFIID riid,
                                void** ppPipelineState) override {
        // Reads the description before the driver sees it, so `pDesc` must not be null. A test
        // can, for example, return an error only when a cached blob is offered and let the retry
        // without one reach the driver.
        if (std::optional<HRESULT> result = AskPipelineStateCreation(pDesc->CachedPSO)) {
            // `ppPipelineState` is left as it was, so the caller must go by the result and not by
            // the pointer.
            return *result;
        }
        return mDevice->CreateGraphicsPipelineState(pDesc, riid, ppPipelineState);
    }
    HRESULT STDMETHODCALLTYPE
    CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* pDesc,
                               REFIID riid,
                               void** ppPipelineState) override {
        // Asks the same function as graphics creation does; it is not told which of the two kinds
        // is being made.
        if (std::optional<HRESULT> result = AskPipelineStateCreation(pDesc->CachedPSO)) {
            return *result;
        }
        return mDevice->CreateComputePipelineState(pDesc, riid, ppPipelineState);
    }
    HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask,
                                                D3D12_COMMAND_LIST_TYPE type,
                                                ID3D12CommandAllocator* pCommandAllocator,
                                                ID3D12PipelineState* pInitialState,
                                                REFIID riid,
                                                void** ppCommandList) override {
        // Handled like the queue: a real list of a known type, with `riid` answered by the wrapper
        // around it.
        ComPtr<ID3D12GraphicsCommandList> list;
        const HRESULT result =
            mDevice->CreateCommandList(nodeMask, type, pCommandAllocator, pInitialState,
                                       __uuidof(ID3D12GraphicsCommandList), &list);
        if (FAILED(result)) {
            *ppCommandList = nullptr;
            return result;
        }
        // The wrapper gets its own share of `mLog`, so lists and queues add to one sequence of
        // calls in the order they are made.
        return MakeRecordingCommandList(list.Get(), mLog)->QueryInterface(riid, ppCommandList);
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE Feature,
                                                  void* pFeatureSupportData,
                                                  UINT FeatureSupportDataSize) override {
        // Support for existing heaps is also the real device's answer, even after
        // StandInForExistingHeaps, which changes nothing but QueryInterface.
        return mDevice->CheckFeatureSupport(Feature, pFeatureSupportData, FeatureSupportDataSize);
    }
    HRESULT STDMETHODCALLTYPE
    CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* pDescriptorHeapDesc,
                         REFIID riid,
                         void** ppvHeap) override {
        return mDevice->CreateDescriptorHeap(pDescriptorHeapDesc, riid, ppvHeap);
    }
    UINT STDMETHODCALLTYPE
    GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapType) override {
        return mDevice->GetDescriptorHandleIncrementSize(DescriptorHeapType);
    }
    HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT nodeMask,
                                                  const void* pBlobWithRootSignature,
                                                  SIZE_T blobLengthInBytes,
                                                  REFIID riid,
                                                  void** ppvRootSignature) override {
        return mDevice->CreateRootSignature(nodeMask, pBlobWithRootSignature, blobLengthInBytes,
                                            riid, ppvRootSignature);
    }
    void STDMETHODCALLTYPE
    CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* pDesc,
                             D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
        mDevice->CreateConstantBufferView(pDesc, DestDescriptor);
    }
    void STDMETHODCALLTYPE
    CreateShaderResourceView(ID3D12Resource* pResource,
                             const D3D12_SHADER_RESOURCE_VIEW_DESC* pDesc,
                             D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
        mDevice->CreateShaderResourceView(pResource, pDesc, DestDescriptor);
    }
    void STDMETHODCALLTYPE
    CreateUnorderedAccessView(ID3D12Resource* pResource,
                              ID3D12Resource* pCounterResource,
                              const D3D12_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                              D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
        mDevice->CreateUnorderedAccessView(pResource, pCounterResource, pDesc, DestDescriptor);
    }
    void STDMETHODCALLTYPE
    CreateRenderTargetView(ID3D12Resource* pResource,
                           const D3D12_RENDER_TARGET_VIEW_DESC* pDesc,
                           D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
        mDevice->CreateRenderTargetView(pResource, pDesc, DestDescriptor);
    }
    void STDMETHODCALLTYPE
    CreateDepthStencilView(ID3D12Resource* pResource,
                           const D3D12_DEPTH_STENCIL_VIEW_DESC* pDesc,
                           D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
        mDevice->CreateDepthStencilView(pResource, pDesc, DestDescriptor);
    }
    void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC* pDesc,
                                         D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
        mDevice->CreateSampler(pDesc, DestDescriptor);
    }
    void STDMETHODCALLTYPE
    CopyDescriptors(UINT NumDestDescriptorRanges,
                    const D3D12_CPU_DESCRIPTOR_HANDLE* pDestDescriptorRangeStarts,
                    const UINT* pDestDescriptorRangeSizes,
                    UINT NumSrcDescriptorRanges,
                    const D3D12_CPU_DESCRIPTOR_HANDLE* pSrcDescriptorRangeStarts,
                    const UINT* pSrcDescriptorRangeSizes,
                    D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) override {
        mDevice->CopyDescriptors(NumDestDescriptorRanges, pDestDescriptorRangeStarts,
                                 pDestDescriptorRangeSizes, NumSrcDescriptorRanges,
                                 pSrcDescriptorRangeStarts, pSrcDescriptorRangeSizes,
                                 DescriptorHeapsType);
    }
    void STDMETHODCALLTYPE
    CopyDescriptorsSimple(UINT NumDescriptors,
                          D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptorRangeStart,
                          D3D12_CPU_DESCRIPTOR_HANDLE SrcDescriptorRangeStart,
                          D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) override {
        mDevice->CopyDescriptorsSimple(NumDescriptors, DestDescriptorRangeStart,
                                       SrcDescriptorRangeStart, DescriptorHeapsType);
    }
    // Returns its structure through a pointer given as the first argument, and returns that
    // pointer too. GetCustomHeapProperties and GetAdapterLuid follow the same form; the signatures
    // must match the header's for the overrides to hold.
    D3D12_RESOURCE_ALLOCATION_INFO* STDMETHODCALLTYPE
    GetResourceAllocationInfo(D3D12_RESOURCE_ALLOCATION_INFO* RetVal,
                              UINT visibleMask,
                              UINT numResourceDescs,
                              const D3D12_RESOURCE_DESC* pResourceDescs) override {
        return mDevice->GetResourceAllocationInfo(RetVal, visibleMask, numResourceDescs,
                                                  pResourceDescs);
    }
    D3D12_HEAP_PROPERTIES* STDMETHODCALLTYPE
    GetCustomHeapProperties(D3D12_HEAP_PROPERTIES* RetVal,
                            UINT nodeMask,
                            D3D12_HEAP_TYPE heapType) override {
        return mDevice->GetCustomHeapProperties(RetVal, nodeMask, heapType);
    }
    HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                      D3D12_HEAP_FLAGS HeapFlags,
                                                      const D3D12_RESOURCE_DESC* pDesc,
                                                      D3D12_RESOURCE_STATES InitialResourceState,
                                                      const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                      REFIID riidResource,
                                                      void** ppvResource) override {
        return mDevice->CreateCommittedResource(pHeapProperties, HeapFlags, pDesc,
                                                InitialResourceState, pOptimizedClearValue,
                                                riidResource, ppvResource);
    }
    HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* pDesc,
                                         REFIID riid,
                                         void** ppvHeap) override {
        // Heaps made this way are not entered in `mOpened`, so neither the copy-back nor the
        // reference counts cover them.
        return mDevice->CreateHeap(pDesc, riid, ppvHeap);
    }
    HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* pHeap,
                                                   UINT64 HeapOffset,
                                                   const D3D12_RESOURCE_DESC* pDesc,
                                                   D3D12_RESOURCE_STATES InitialState,
                                                   const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                   REFIID riid,
                                                   void** ppvResource) override {
        // Heaps from OpenExistingHeapFromAddress are objects of the real device and need no
        // unwrapping here. MakeResident and Evict rely on the same.
        return mDevice->CreatePlacedResource(pHeap, HeapOffset, pDesc, InitialState,
                                             pOptimizedClearValue, riid, ppvResource);
    }
    HRESULT STDMETHODCALLTYPE CreateReservedResource(const D3D12_RESOURCE_DESC* pDesc,
                                                     D3D12_RESOURCE_STATES InitialState,
                                                     const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                     REFIID riid,
                                                     void** ppvResource) override {
        return mDevice->CreateReservedResource(pDesc, InitialState, pOptimizedClearValue, riid,
                                               ppvResource);
    }
    HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild* pObject,
                                                 const SECURITY_ATTRIBUTES* pAttributes,
                                                 DWORD Access,
                                                 LPCWSTR Name,
                                                 HANDLE* pHandle) override {
        return mDevice->CreateSharedHandle(pObject, pAttributes, Access, Name, pHandle);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE NTHandle,
                                               REFIID riid,
                                               void** ppvObj) override {
        return mDevice->OpenSharedHandle(NTHandle, riid, ppvObj);
    }
    HRESULT STDMETHODCALLTYPE OpenSharedHandleByName(LPCWSTR Name,
                                                     DWORD Access,
                                                     HANDLE* pNTHandle) override {
        return mDevice->OpenSharedHandleByName(Name, Access, pNTHandle);
    }
    HRESULT STDMETHODCALLTYPE MakeResident(UINT NumObjects,
                                           ID3D12Pageable* const* ppObjects) override {
        return mDevice->MakeResident(NumObjects, ppObjects);
    }
    HRESULT STDMETHODCALLTYPE Evict(UINT NumObjects, ID3D12Pageable* const* ppObjects) override {
        return mDevice->Evict(NumObjects, ppObjects);
    }
    HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue,
                                          D3D12_FENCE_FLAGS Flags,
                                          REFIID riid,
                                          void** ppFence) override {
        return mDevice->CreateFence(InitialValue, Flags, riid, ppFence);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override {
        return mDevice->GetDeviceRemovedReason();
    }
    void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC* pResourceDesc,
                                                 UINT FirstSubresource,
                                                 UINT NumSubresources,
                                                 UINT64 BaseOffset,
                                                 D3D12_PLACED_SUBRESOURCE_FOOTPRINT* pLayouts,
                                                 UINT* pNumRows,
                                                 UINT64* pRowSizeInBytes,
                                                 UINT64* pTotalBytes) override {
        mDevice->GetCopyableFootprints(pResourceDesc, FirstSubresource, NumSubresources, BaseOffset,
                                       pLayouts, pNumRows, pRowSizeInBytes, pTotalBytes);
    }
    HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* pDesc,
                                              REFIID riid,
                                              void** ppvHeap) override {
        return mDevice->CreateQueryHeap(pDesc, riid, ppvHeap);
    }
    HRESULT STDMETHODCALLTYPE SetStablePowerState(BOOL Enable) override {
        return mDevice->SetStablePowerState(Enable);
    }
    HRESULT STDMETHODCALLTYPE CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC* pDesc,
                                                     ID3D12RootSignature* pRootSignature,
                                                     REFIID riid,
                                                     void** ppvCommandSignature) override {
        return mDevice->CreateCommandSignature(pDesc, pRootSignature, riid, ppvCommandSignature);
    }
    void STDMETHODCALLTYPE
    GetResourceTiling(ID3D12Resource* pTiledResource,
                      UINT* pNumTilesForEntireResource,
                      D3D12_PACKED_MIP_INFO* pPackedMipDesc,
                      D3D12_TILE_SHAPE* pStandardTileShapeForNonPackedMips,
                      UINT* pNumSubresourceTilings,
                      UINT FirstSubresourceTilingToGet,
                      D3D12_SUBRESOURCE_TILING* pSubresourceTilingsForNonPackedMips) override {
        mDevice->GetResourceTiling(pTiledResource, pNumTilesForEntireResource, pPackedMipDesc,
                                   pStandardTileShapeForNonPackedMips, pNumSubresourceTilings,
                                   FirstSubresourceTilingToGet,
                                   pSubresourceTilingsForNonPackedMips);
    }
    LUID* STDMETHODCALLTYPE GetAdapterLuid(LUID* RetVal) override {
        return mDevice->GetAdapterLuid(RetVal);
    }
    // The methods from here to EnqueueMakeResident came with ID3D12Device1 to ID3D12Device3.
    // `mDevice` is held as the first version and cannot take them, but the class has to define
    // them all to be instantiable.
    HRESULT STDMETHODCALLTYPE CreatePipelineLibrary(const void*, SIZE_T, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetEventOnMultipleFenceCompletion(ID3D12Fence* const*,
                                                                const UINT64*,
                                                                UINT,
                                                                D3D12_MULTIPLE_FENCE_WAIT_FLAGS,
                                                                HANDLE) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetResidencyPriority(UINT,
                                                   ID3D12Pageable* const*,
                                                   const D3D12_RESIDENCY_PRIORITY*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreatePipelineState(const D3D12_PIPELINE_STATE_STREAM_DESC*,
                                                  REFIID,
                                                  void**) override {
        // Pipeline states described by a stream are refused outright, without asking the test's
        // function.
        return E_NOTIMPL;
    }
    // Existing heaps can be opened by address but not from a file mapping.
    HRESULT STDMETHODCALLTYPE OpenExistingHeapFromFileMapping(HANDLE, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnqueueMakeResident(D3D12_RESIDENCY_FLAGS,
                                                  UINT,
                                                  ID3D12Pageable* const*,
                                                  ID3D12Fence*,
                                                  UINT64) override {
        // The fence is not signalled, so a caller must check the result before waiting on it.
        // MakeResident does reach the real device.
        return E_NOTIMPL;
    }

  private:
    explicit StandInDevice(d3d::ComPtr<ID3D12Device> device) : mDevice(std::move(device)) {}
    // Private, so that the object can be neither placed on the stack nor deleted from outside; its
    // life ends in Release. As the class is final, the destructor need not be virtual.
    ~StandInDevice() = default;

    // No value means that the driver should be called. A value, even a success code, ends the
    // creation.
    std::optional<HRESULT> AskPipelineStateCreation(const D3D12_CACHED_PIPELINE_STATE& cached) {
        if (!mPipelineStateCreation) {
            return std::nullopt;
        }
        // Goes by the size alone: 0 bytes gives false, 4096 bytes gives true, whatever the blob
        // pointer holds.
        return mPipelineStateCreation(cached.CachedBlobSizeInBytes > 0);
    }

    // Ties a heap to the memory it was copied from. OpenExistingHeapFromAddress fills it by
    // position, so reordering the members means changing the initialiser there.
    struct OpenedHeap {
        // Not owned: the application allocates and frees this memory.
        const void* address;
        // In bytes, the same for the memory region, the heap and the window.
        SIZE_T size;
        // Mapped when the heap is opened and again for each copy back.
        d3d::ComPtr<ID3D12Resource> window;
        // Keeps the heap alive after the backend has let go of it, so that its count can still be
        // read and its bytes copied back.
        d3d::ComPtr<ID3D12Heap> heap;
        // The heap's reference count with only the stand-in's references.
        ULONG ownReferences;
    };

    d3d::ComPtr<ID3D12Device> mDevice;
    // Shared with the wrappers, so a list or queue that outlives the device can go on logging. The
    // plain pointer from GetLog holds no share of its own.
    std::shared_ptr<CommandListLog> mLog = std::make_shared<CommandListLog>();
    PipelineStateCreation mPipelineStateCreation;
    // Goes from false to true and is not reset for the life of the device.
    bool mStandsInForExistingHeaps = false;
    // Entries are added and not removed, which holds the heaps until the device itself is
    // destroyed.
    std::vector<OpenedHeap> mOpened;
    // Begins at 1 for the reference that Create hands to its ComPtr without an AddRef.
    std::atomic<ULONG> mCount{1};
};

namespace standin_device_detail {
// A global because the creation function's signature has no room for context. Being inline, it is
// one variable for all the sources that include the header. UseStandInDevice must set it before
// the first device is created.
inline PFN_D3D12_CREATE_DEVICE gCreateRealDevice = nullptr;

// Has the signature of D3D12CreateDevice, so that it can take that function's place in the table.
inline HRESULT WINAPI CreateStandInDevice(IUnknown* adapter,
                                          D3D_FEATURE_LEVEL level,
                                          REFIID id,
                                          void** device) {
    d3d::ComPtr<ID3D12Device> real;
    const HRESULT result = gCreateRealDevice(adapter, level, __uuidof(ID3D12Device), &real);
    // A null `device` asks only whether creation would succeed. The real device has been made by
    // then, and `real` releases it on return.
    if (FAILED(result) || device == nullptr) {
        return result;
    }
    return StandInDevice::Create(std::move(real))->QueryInterface(id, device);
}
}  // namespace standin_device_detail

// Makes `functions` (loaded) create each device as a StandInDevice over the
// runtime's. The real function is kept for the last functions given: the
// same in every backend of the process.
inline void UseStandInDevice(PlatformFunctions* functions) {
    // Must come before the replacement below, and run once per loaded table. Otherwise the saved
    // pointer would be CreateStandInDevice itself, which would then call itself without end.
    standin_device_detail::gCreateRealDevice = functions->D3D12CreateDevice;
    functions->D3D12CreateDevice = &standin_device_detail::CreateStandInDevice;
}

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_TESTING_STANDINDEVICED3D12_H_
