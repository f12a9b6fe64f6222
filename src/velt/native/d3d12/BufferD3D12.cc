/*
 * Backs WebGPU buffers with D3D12 resources from three sources: memory allocated by the device, a
 * heap opened over an application pointer, and the resource of a shared memory object. Creation
 * settles the allocated size and the resource state to start from. GPU use then goes through
 * PrepareStateTransition, which keeps mLastState and mLastUsedSerial current and says whether a
 * barrier is needed. CPU access goes through MapInternal and UnmapNative, which pair a residency
 * lock with mMappedData and mWrittenMappedRange. Lazy clearing ends in FillRange, and shared
 * buffers must have their pending fences waited for before use.
 */
#include "velt/native/d3d12/BufferD3D12.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "velt/native/DynamicUploader.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/SharedResourceMemory.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/ResidencyManagerD3D12.h"
#include "velt/native/d3d12/SharedBufferMemoryD3D12.h"
#include "velt/native/d3d12/SharedFenceD3D12.h"

namespace velt::native::d3d12 {

namespace {

bool HasBufferUsage(wgpu::BufferUsage usage, wgpu::BufferUsage bits) {
    // True when at least one of `bits` is set, so a mask of several usages asks for any of them,
    // not for all.
    return (usage & bits) != wgpu::BufferUsage::None;
}

// The description of a buffer resource of `width` bytes: storage usages
// allow unordered access, on top of `flags`.
D3D12_RESOURCE_DESC ResourceDescOfBuffer(uint64_t width,
                                         wgpu::BufferUsage usage,
                                         D3D12_RESOURCE_FLAGS flags) {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Alignment = 0;
    desc.Width = width;
    // D3D12 accepts a buffer description only with these fixed values: height, depth, mip and
    // sample counts of 1, unknown format and row-major layout.
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    desc.Flags = flags;
    if (HasBufferUsage(usage, wgpu::BufferUsage::Storage | kInternalStorageUsage)) {
        desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    }
    return desc;
}

}  // namespace

// Joins the states of all usages given. D3D12 lets read states combine but not a write state with
// others, so callers must not mix those usages. Vertex | Index gives 0x1 | 0x2 = 0x3, and a usage
// without a branch here, such as MapRead alone, stays COMMON, which is 0.
D3D12_RESOURCE_STATES D3D12BufferUsage(wgpu::BufferUsage usage) {
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    if (HasBufferUsage(usage, wgpu::BufferUsage::CopySrc)) {
        state |= D3D12_RESOURCE_STATE_COPY_SOURCE;
    }
    // Resolving queries writes its destination in the COPY_DEST state, just as a copy does.
    if (HasBufferUsage(usage, wgpu::BufferUsage::CopyDst | wgpu::BufferUsage::QueryResolve)) {
        state |= D3D12_RESOURCE_STATE_COPY_DEST;
    }
    if (HasBufferUsage(usage, wgpu::BufferUsage::Vertex | wgpu::BufferUsage::Uniform)) {
        state |= D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
    }
    if (HasBufferUsage(usage, wgpu::BufferUsage::Index)) {
        state |= D3D12_RESOURCE_STATE_INDEX_BUFFER;
    }
    if (HasBufferUsage(usage, wgpu::BufferUsage::Storage | kInternalStorageUsage)) {
        state |= D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    }
    if (HasBufferUsage(usage, kInternalReadOnlyStorageUsage)) {
        // Both bits are needed because each covers only its own side: one pixel shaders, the other
        // all remaining stages.
        state |= D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                 D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    if (HasBufferUsage(usage, kBackendIndirectBufferUsage)) {
        state |= D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT;
    }
    return state;
}

// Checks that a heap opened from an address can hold the resource at its start. If 65536 bytes at
// an alignment of 65536 are required, a heap of 4096 bytes fails the first check, and a pointer
// ending in 0x1000 fails the second.
MaybeError ValidateHostMappedHeap(uint64_t heapSize,
                                  const D3D12_RESOURCE_ALLOCATION_INFO& required,
                                  const void* hostPointer) {
    VELT_INVALID_IF(heapSize < required.SizeInBytes,
                    "Resource required %u bytes, but heap is %u bytes.", required.SizeInBytes,
                    heapSize);
    // An alignment of 0 skips the test, which would otherwise divide by zero.
    VELT_INVALID_IF(required.Alignment != 0 &&
                        reinterpret_cast<uintptr_t>(hostPointer) % required.Alignment != 0,
                    "Host-mapped pointer (%p) did not satisfy required alignment (%u).",
                    hostPointer, required.Alignment);
    return {};
}

ResultOrError<Ref<Buffer>> Buffer::Create(Device* device,
                                          const Unpacked<BufferDescriptor>& descriptor) {
    Ref<Buffer> buffer = AcquireRef(new Buffer(device, descriptor));
    // A chained host pointer decides the path: the memory is then the application's, and
    // mappedAtCreation is not consulted here.
    if (const BufferHostMappedPointer* hostMapped = descriptor.Get<BufferHostMappedPointer>()) {
        VELT_TRY(buffer->InitializeHostMapped(*hostMapped));
        return buffer;
    }
    VELT_TRY(buffer->Initialize(descriptor->mappedAtCreation));
    return buffer;
}

// static
ResultOrError<Ref<Buffer>> Buffer::CreateForSharedMemory(
    SharedBufferMemory* memory,
    const Unpacked<BufferDescriptor>& descriptor) {
    Device* device = static_cast<Device*>(memory->GetDevice());
    Ref<Buffer> buffer = AcquireRef(new Buffer(device, descriptor));
    buffer->InitializeFromSharedResource(memory->GetD3D12Resource());
    // The contents carry the pending fences. Both wait methods look them up here and return at
    // once for a buffer that has none.
    buffer->SetSharedResourceMemoryContents(memory->GetContents());
    return buffer;
}

Buffer::~Buffer() = default;

Device* Buffer::GetD3D12Device() const {
    return static_cast<Device*>(GetDevice());
}

MaybeError Buffer::Initialize(bool mappedAtCreation) {
    Device* device = GetD3D12Device();
    const wgpu::BufferUsage usage = GetInternalUsage();
    // Zero-sized resources do not exist; constant buffers are read in whole
    // 256-byte blocks (D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT).
    const uint64_t size = std::max<uint64_t>(GetSize(), 4);
    const uint64_t alignment = HasBufferUsage(usage, wgpu::BufferUsage::Uniform)
                                   ? D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT
                                   : 1;
    // Keeps size + alignment - 1 below from wrapping around, which would turn a huge request into
    // a tiny allocation.
    if (size > std::numeric_limits<uint64_t>::max() - alignment) {
        return VELT_OUT_OF_MEMORY_ERROR("Buffer allocation is too large");
    }
    // Rounds up to a multiple of the alignment: a 300-byte uniform buffer gets (300 + 255) / 256 *
    // 256 = 512 bytes, an empty one 256, and an empty buffer without uniform usage 4.
    SetAllocatedSize((size + alignment - 1) / alignment * alignment);

    const D3D12_RESOURCE_DESC desc =
        ResourceDescOfBuffer(GetAllocatedSize(), usage, D3D12_RESOURCE_FLAG_NONE);

    // Upload and readback heaps fix the state of their resources.
    const bool tier2 = device->GetResourceHeapTier() == 2;
    HeapCategory category = tier2 ? HeapCategory::DefaultAll : HeapCategory::DefaultBuffers;
    // Compares for equality, not for a set bit: with one more usage, as in MapWrite | CopySrc |
    // Uniform, the buffer must be able to change state and goes to the write-back category
    // instead.
    if (usage == (wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc)) {
        mFixedResourceState = true;
        mLastState = D3D12_RESOURCE_STATE_GENERIC_READ;
        category = tier2 ? HeapCategory::UploadAll : HeapCategory::UploadBuffers;
    } else if (usage == (wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst)) {
        mFixedResourceState = true;
        mLastState = D3D12_RESOURCE_STATE_COPY_DEST;
        category = tier2 ? HeapCategory::ReadbackAll : HeapCategory::ReadbackBuffers;
    } else if (HasBufferUsage(usage, wgpu::BufferUsage::MapRead | wgpu::BufferUsage::MapWrite)) {
        category = HeapCategory::WriteBackBuffers;
    }

    // mLastState is passed as the initial state, so it has to be settled above; otherwise the
    // tracked state and the real one would differ from the start.
    VELT_TRY_ASSIGN(mAllocation, device->AllocateMemory(category, desc, mLastState, 0,
                                                        /*forceCommitted=*/false));
    SetLabelImpl();
    TrackInDevice();

    // Both fills below are skipped here; MapAtCreationImpl maps the whole allocation, padding
    // included.
    if (mappedAtCreation) {
        return {};
    }
    // Must come before the padding is zeroed, since this fill covers the padding too and would
    // overwrite those zeros.
    if (device->IsToggleEnabled(Toggle::NonzeroClearResourcesOnCreationForTesting)) {
        CommandRecordingContext* context =
            device->GetD3D12Queue()->AcquirePendingContext(SubmitMode::Normal);
        VELT_TRY(FillRange(context, 1, 0, GetAllocatedSize()));
    }
    // The padding past the buffer's size is never written by the
    // application, but shaders may read it (robust access clamps to the
    // resource, not to the buffer).
    if (device->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse) &&
        GetAllocatedSize() != GetSize()) {
        CommandRecordingContext* context =
            device->GetD3D12Queue()->AcquirePendingContext(SubmitMode::Normal);
        // For the 300-byte uniform buffer this clears 212 bytes from offset 300. The test for
        // unequal sizes is essential: FillRange takes a size of 0 as the whole allocation.
        VELT_TRY(FillRange(context, 0, GetSize(), GetAllocatedSize() - GetSize()));
    }
    return {};
}

MaybeError Buffer::InitializeHostMapped(const BufferHostMappedPointer& hostMapped) {
    Device* device = GetD3D12Device();
    ComPtr<ID3D12Device3> device3;
    VELT_TRY(
        d3d::CheckHRESULTImpl(device->QueryD3D12Device3(&device3), "QueryInterface ID3D12Device3"));
    ComPtr<ID3D12Heap> heap;
    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
        device3->OpenExistingHeapFromAddress(hostMapped.pointer, __uuidof(ID3D12Heap), &heap),
        "ID3D12Device3::OpenExistingHeapFromAddress"));
    const uint64_t heapSize = HeapDesc(heap.Get()).SizeInBytes;

    const wgpu::BufferUsage usage = GetInternalUsage();
    // Memory opened from an address is a cross-adapter heap.
    const D3D12_RESOURCE_DESC desc =
        ResourceDescOfBuffer(GetSize(), usage, D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER);
    // Asks the device for the real size and alignment, which can be larger than the requested
    // size, before anything is placed in the application's memory.
    const D3D12_RESOURCE_ALLOCATION_INFO required =
        GetResourceAllocationInfo(device->GetD3D12Device(), 0, 1, &desc);
    VELT_TRY(ValidateHostMappedHeap(heapSize, required, hostMapped.pointer));
    SetAllocatedSize(required.SizeInBytes);
    mLastState = D3D12_RESOURCE_STATE_COMMON;

    const MemorySegment segment =
        device->GetDeviceInfo().isUMA ? MemorySegment::Local : MemorySegment::NonLocal;
    auto hostHeap = std::make_unique<Heap>(ComPtr<ID3D12Pageable>(heap), segment, GetSize());
    // The allocation made below carries no heap, so PrepareStateTransition never reports this one
    // to the residency manager. The lock keeps it resident instead of per-use tracking.
    VELT_TRY(device->GetResidencyManager()->Use([&](ResidencyManager* manager) -> MaybeError {
        manager->TrackResident(hostHeap.get());
        MaybeError locked = manager->LockResident(hostHeap.get());
        if (locked.IsError()) {
            // Out of its list under the residency mutex.
            hostHeap.reset();
        }
        return locked;
    }));

    ComPtr<ID3D12Resource> resource;
    // Placed at offset 0 of the heap, in the same COMMON state that mLastState was given.
    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(device->GetD3D12Device()->CreatePlacedResource(
                                                  heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COMMON,
                                                  nullptr, __uuidof(ID3D12Resource), &resource),
                                              "ID3D12Device::CreatePlacedResource"));

    AllocationInfo info;
    // NotOwned marks memory the device did not allocate; it also makes PrepareStateTransition hand
    // the buffer to TrackSharedBuffer.
    info.kind = AllocationKind::NotOwned;
    info.requestedSize = required.SizeInBytes;
    mAllocation = ResourceHeapAllocation(info, 0, std::move(resource), nullptr, HeapCategory::None);
    mHostMappedHeap = std::move(hostHeap);
    // Stored after the last step that can fail, so a failed creation leaves no callback here for
    // DestroyImpl to pass on.
    mDisposeCallback = hostMapped.disposeCallback;
    mDisposeUserdata = hostMapped.userdata;
    SetLabelImpl();
    TrackInDevice();
    // The application's bytes are the contents.
    SetInitialized(true);
    return {};
}

void Buffer::InitializeFromSharedResource(ComPtr<ID3D12Resource> resource) {
    // The resource comes from outside, so no padding is added and the allocated size is just the
    // buffer's size.
    SetAllocatedSize(GetSize());
    AllocationInfo info;
    info.kind = AllocationKind::NotOwned;
    info.requestedSize = GetSize();
    // Resources on upload and readback heaps cannot leave GENERIC_READ and
    // COPY_DEST: a transition barrier on them is invalid.
    D3D12_HEAP_PROPERTIES heapProperties = {};
    // If the query fails, the buffer is handled like one on a default heap, with ordinary
    // transitions.
    if (SUCCEEDED(resource->GetHeapProperties(&heapProperties, nullptr))) {
        if (heapProperties.Type == D3D12_HEAP_TYPE_UPLOAD) {
            mFixedResourceState = true;
            mLastState = D3D12_RESOURCE_STATE_GENERIC_READ;
        } else if (heapProperties.Type == D3D12_HEAP_TYPE_READBACK) {
            mFixedResourceState = true;
            mLastState = D3D12_RESOURCE_STATE_COPY_DEST;
        }
    }
    mAllocation = ResourceHeapAllocation(info, 0, std::move(resource), nullptr, HeapCategory::None);
    TrackInDevice();
}

// Makes the GPU queue wait, not the calling thread: command lists submitted after Wait hold until
// each fence reaches its value. It therefore has to run before the work that uses the buffer is
// submitted.
MaybeError Buffer::WaitForSharedFences() {
    SharedResourceMemoryContents* contents = GetSharedResourceMemoryContents();
    if (contents == nullptr) {
        return {};
    }
    PendingFenceList fences;
    contents->AcquirePendingFences(&fences);
    Device* device = GetD3D12Device();
    ID3D12CommandQueue* queue = device->GetD3D12Queue()->GetCommandQueue();
    for (const PendingFence& pending : fences) {
        // Fences reach the memory only through begin-access, which accepts
        // this device's valid fences only.
        ID3D12Fence* fence = static_cast<SharedFence*>(pending.fence.Get())->GetD3D12Fence();
        VELT_TRY(
            d3d::CheckHRESULTImpl(queue->Wait(fence, pending.signaledValue), "D3D12 fence wait"));
        // The local list is gone on return while the queued wait may still be open, so the fence
        // is kept alive until then.
        device->RetainUntilCompleted(ComPtr<IUnknown>(fence));
    }
    TrackUsage();
    return {};
}

// The counterpart for mapping: Map does not wait for shared fences, so the calling thread blocks
// until each has been signaled.
MaybeError Buffer::WaitForSharedFencesOnCPU() {
    SharedResourceMemoryContents* contents = GetSharedResourceMemoryContents();
    if (contents == nullptr) {
        return {};
    }
    PendingFenceList fences;
    contents->AcquirePendingFences(&fences);
    for (const PendingFence& pending : fences) {
        ID3D12Fence* fence = static_cast<SharedFence*>(pending.fence.Get())->GetD3D12Fence();
        // A fence completed up to 7 with a signaled value of 9 blocks; one already at 9 or more is
        // passed over.
        if (fence->GetCompletedValue() < pending.signaledValue) {
            // No event: the call returns once the value is reached.
            VELT_TRY(d3d::CheckHRESULTImpl(
                fence->SetEventOnCompletion(pending.signaledValue, nullptr), "D3D12 fence wait"));
        }
    }
    return {};
}

D3D12_GPU_VIRTUAL_ADDRESS Buffer::GetGpuAddress() const {
    return GetD3D12Resource()->GetGPUVirtualAddress();
}

bool Buffer::IsHostMappableAtCreation() const {
    // A MapRead buffer gives false although the CPU can map it, since its memory is meant for
    // reading back, not for supplying contents.
    return HasBufferUsage(GetInternalUsage(), wgpu::BufferUsage::MapWrite);
}

void* Buffer::GetMappedPointer() {
    // Points at the start of the resource even when a later range was mapped, so callers add the
    // offset themselves; null while unmapped.
    return mMappedData;
}

MaybeError Buffer::MapInternal(bool isWrite, size_t offset, size_t size, const char* contextText) {
    VELT_TRY(WaitForSharedFencesOnCPU());
    // Null for host-mapped and shared buffers, which then take no residency lock here.
    Heap* heap = static_cast<Heap*>(mAllocation.GetResourceHeap());
    if (heap != nullptr) {
        // Locked before Map, so the heap cannot be evicted while the CPU holds a pointer into it.
        // UnmapNative gives the lock back.
        VELT_TRY(GetD3D12Device()->GetResidencyManager()->Use(
            [&](ResidencyManager* manager) { return manager->LockResident(heap); }));
    }
    // The end is exclusive: offset 16 and size 64 give {16, 80}. The range is passed for write
    // mappings too.
    const D3D12_RANGE readRange = {offset, offset + size};
    void* data = nullptr;
    MaybeError mapped =
        d3d::CheckHRESULTImpl(GetD3D12Resource()->Map(0, &readRange, &data), contextText);
    // mMappedData is still null at this point, so UnmapNative would return early and never undo
    // the lock; it has to be undone here.
    if (mapped.IsError()) {
        if (heap != nullptr) {
            GetD3D12Device()->GetResidencyManager()->Use(
                [&](ResidencyManager* manager) { manager->UnlockResident(heap); });
        }
        return mapped;
    }
    // Map gives the start of the resource whatever the range.
    mMappedData = data;
    // A read mapping leaves the range empty, so Unmap later reports no CPU writes.
    if (isWrite) {
        mWrittenMappedRange = {offset, offset + size};
    }
    return {};
}

void Buffer::UnmapNative() {
    // Makes a repeated call harmless, which DestroyImpl relies on because it calls this whether or
    // not the buffer is mapped.
    if (mMappedData == nullptr) {
        return;
    }
    GetD3D12Resource()->Unmap(0, &mWrittenMappedRange);
    mMappedData = nullptr;
    // Reset so that a following read mapping does not report this mapping's writes again.
    mWrittenMappedRange = {0, 0};
    if (Heap* heap = static_cast<Heap*>(mAllocation.GetResourceHeap())) {
        GetD3D12Device()->GetResidencyManager()->Use(
            [&](ResidencyManager* manager) { manager->UnlockResident(heap); });
    }
}

MaybeError Buffer::MapAtCreationImpl() {
    return MapInternal(/*isWrite=*/true, 0, static_cast<size_t>(GetAllocatedSize()),
                       "D3D12 map at creation");
}

MaybeError Buffer::MapAsyncImpl(wgpu::MapMode mode, size_t offset, size_t size) {
    // Clearing has to come first: FillRange may map and unmap the buffer itself, which would end a
    // mapping made before it.
    if (NeedsInitialization()) {
        CommandRecordingContext* context =
            GetD3D12Device()->GetD3D12Queue()->AcquirePendingContext(SubmitMode::Normal);
        VELT_TRY(InitializeContentsIfNeeded(context));
    }
    return MapInternal((mode & wgpu::MapMode::Write) != wgpu::MapMode::None, offset, size,
                       "D3D12 map async");
}

void Buffer::UnmapImpl() {
    UnmapNative();
}

void Buffer::DestroyImpl() {
    // Whatever was written through a mapping being destroyed is dropped.
    if (mMappedData != nullptr) {
        mWrittenMappedRange = {0, 0};
    }
    BufferBase::DestroyImpl();
    UnmapNative();
    Device* device = GetD3D12Device();
    if (mHostMappedHeap != nullptr) {
        // The application may free its memory only once nothing refers to
        // it any more: the placed resource and the heap are released
        // together, in that order, when the serial pending now completes
        // (commands recorded but not yet submitted may still use them), and
        // the dispose callback comes after both.
        ComPtr<ID3D12Resource> placed = mAllocation.GetD3D12Resource();
        // `placed` already holds its own reference, so invalidating the allocation does not
        // release the resource early.
        mAllocation.Invalidate();
        // Exchanging the callback for null means it is handed over only once.
        device->ReleaseHostMemoryAfter(device->GetD3D12Queue()->GetNextSubmitSerial(),
                                       std::move(placed), std::move(mHostMappedHeap),
                                       std::exchange(mDisposeCallback, nullptr), mDisposeUserdata);
        return;
    }
    device->DeallocateMemory(mAllocation);
}

void Buffer::SetLabelImpl() {
    AttachDebugName(GetD3D12Device(), GetD3D12Resource(), "Velt_Buffer", GetLabel());
}

// Updates the tracked state for the next use and returns true only if `barrier` was filled in;
// otherwise it is left untouched. The caller must record the barrier before the command that uses
// the buffer, and call this in recording order, because mLastState changes at once.
bool Buffer::PrepareStateTransition(CommandRecordingContext* context,
                                    D3D12_RESOURCE_BARRIER* barrier,
                                    wgpu::BufferUsage usage) {
    const ExecutionSerial pending = GetD3D12Device()->GetD3D12Queue()->GetNextSubmitSerial();
    if (mAllocation.GetInfo().kind == AllocationKind::NotOwned) {
        context->TrackSharedBuffer(this);
    }
    if (Heap* heap = static_cast<Heap*>(mAllocation.GetResourceHeap())) {
        // Comes before the return for fixed states, since upload and readback heaps must be
        // resident for the commands as well.
        context->RecordHeapUse(heap, pending);
    }
    TrackUsage();
    if (mFixedResourceState) {
        return false;
    }
    const D3D12_RESOURCE_STATES newState = D3D12BufferUsage(usage);
    const D3D12_RESOURCE_STATES lastState = mLastState;
    // Two storage uses in a row: the second must see the first's writes.
    if (lastState == D3D12_RESOURCE_STATE_UNORDERED_ACCESS &&
        newState == D3D12_RESOURCE_STATE_UNORDERED_ACCESS) {
        *barrier = {};
        barrier->Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
        barrier->Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
        barrier->UAV.pResource = GetD3D12Resource();
        return true;
    }
    // No barrier when the current state already includes the new one: from 0x3 (vertex and index)
    // to 0x2 (index), 0x3 & 0x2 equals 0x2.
    if ((lastState & newState) == newState) {
        return false;
    }
    mLastState = newState;
    // Buffers decay to COMMON when a command list ends, and are promoted
    // implicitly from COMMON on their first use in the next one.
    if (mLastUsedSerial < pending) {
        // With a last serial of 7 and 8 pending, the first copy into the buffer needs no barrier;
        // a vertex use after it, still in 8, falls through to a transition from COPY_DEST.
        mLastUsedSerial = pending;
        return false;
    }
    if (lastState == D3D12_RESOURCE_STATE_COMMON) {
        return false;
    }
    *barrier = {};
    barrier->Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier->Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier->Transition.pResource = GetD3D12Resource();
    barrier->Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    // Uses the saved copy, because mLastState already holds the new state.
    barrier->Transition.StateBefore = lastState;
    barrier->Transition.StateAfter = newState;
    return true;
}

void Buffer::TransitionNow(CommandRecordingContext* context, wgpu::BufferUsage usage) {
    D3D12_RESOURCE_BARRIER barrier;
    if (PrepareStateTransition(context, &barrier, usage)) {
        context->GetCommandList()->ResourceBarrier(1, &barrier);
    }
}

MaybeError Buffer::InitializeContentsIfNeeded(CommandRecordingContext* context) {
    if (!NeedsInitialization()) {
        return {};
    }
    // The size of 0 stands for the whole allocation, padding included. The buffer counts as
    // initialized only once this has succeeded.
    VELT_TRY(FillRange(context, 0, 0, 0));
    SetInitialized(true);
    GetDevice()->IncrementLazyClearCount();
    return {};
}

// Prepares for a write and returns true only if it had to clear. In a 64-byte buffer, a write of
// 16 bytes clears everything first, while a write of all 64 only sets the flag, so the caller must
// then really write the full range.
ResultOrError<bool> Buffer::InitializeContentsForWrite(CommandRecordingContext* context,
                                                       uint64_t offset,
                                                       uint64_t size) {
    if (!NeedsInitialization()) {
        return false;
    }
    if (IsFullBufferRange(offset, size)) {
        SetInitialized(true);
        return false;
    }
    VELT_TRY(InitializeContentsIfNeeded(context));
    return true;
}

MaybeError Buffer::FillRange(CommandRecordingContext* context,
                             uint8_t value,
                             uint64_t offset,
                             uint64_t size) {
    if (size == 0) {
        size = GetAllocatedSize();
    }
    // An upload heap's state cannot become a copy destination, so these buffers are filled by the
    // CPU. The buffer must not be mapped already, since UnmapNative would end that mapping.
    if (HasBufferUsage(GetInternalUsage(), wgpu::BufferUsage::MapWrite)) {
        VELT_TRY(MapInternal(/*isWrite=*/true, static_cast<size_t>(offset),
                             static_cast<size_t>(size), "D3D12 map at clear buffer"));
        // The mapped pointer is the start of the resource, so the offset has to be added.
        std::memset(static_cast<uint8_t*>(mMappedData) + offset, value, static_cast<size_t>(size));
        UnmapNative();
        return {};
    }
    Device* device = GetD3D12Device();
    if (value == 0) {
        return device->ZeroFillBuffer(context, this, offset, size);
    }
    StagingSlice slice;
    // Other values are written to staging memory and copied over, which takes as many staging
    // bytes as the range is long.
    VELT_TRY_ASSIGN(slice, device->GetDynamicUploader()->Allocate(size, 4));
    std::memset(slice.mappedBytes, value, static_cast<size_t>(size));
    return device->RecordStagingBufferCopy(context, slice.uploadBuffer.Get(), slice.bufferOffset,
                                           this, offset, size);
}

}  // namespace velt::native::d3d12
