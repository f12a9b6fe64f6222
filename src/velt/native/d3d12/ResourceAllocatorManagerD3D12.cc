/*
 * Creates D3D12 buffers and textures and gives their memory back once the GPU has completed the
 * serial that may still use it. AllocateMemory first tries to place a resource in a block of a
 * shared heap and turns to a committed resource when placement has no block to give. Both ways
 * pass through the residency manager, which makes room or holds the heap resident around the
 * native call. DeallocateMemory only queues the memory under the pending serial and Tick releases
 * it, so nothing is freed until Tick runs with that serial or a later one.
 */
#include "velt/native/d3d12/ResourceAllocatorManagerD3D12.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/ResidencyManagerD3D12.h"

namespace velt::native::d3d12 {

namespace {

// The buddy systems' whole range, and the size of the heaps they share out.
constexpr uint64_t kMaxResourceHeapSystemSize = uint64_t(32) << 30;
constexpr uint64_t kResourceHeapSize = uint64_t(4) << 20;
// GetResourceAllocationInfo's answer for a description it refuses.
constexpr uint64_t kInvalidAllocationSize = std::numeric_limits<uint64_t>::max();

// Consulted only while the depth clear value toggle is on; otherwise these formats get a clear
// value like colour attachments do.
bool IsDepthFormatWithoutClearValue(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
        case DXGI_FORMAT_D32_FLOAT:
        case DXGI_FORMAT_D24_UNORM_S8_UINT:
        case DXGI_FORMAT_D16_UNORM:
            return true;
        default:
            return false;
    }
}

// An optimised clear value only helps attachments, and typeless formats
// cannot have one (the runtime refuses it).
bool NeedsClearValue(Device* device, const D3D12_RESOURCE_DESC& desc) {
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER ||
        d3d::IsTypelessDXGIFormat(desc.Format)) {
        return false;
    }
    // D3D12 also rejects a clear value on a texture that has neither attachment flag, so the
    // pointer must stay null here.
    if ((desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                       D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) == 0) {
        return false;
    }
    return !(device->IsToggleEnabled(Toggle::D3d12DontSetClearValueOnDepthTextureCreation) &&
             IsDepthFormatWithoutClearValue(desc.Format));
}

D3D12_RESOURCE_ALLOCATION_INFO QueryAllocationInfo(Device* device,
                                                   const D3D12_RESOURCE_DESC& desc) {
    return GetResourceAllocationInfo(device->GetD3D12Device(), 0, 1, &desc);
}

// Works for multiples that are not powers of two as well: 5000 with 4096 gives 8192. `multiple`
// must not be zero, and value + multiple - 1 must fit in 64 bits.
uint64_t RoundUpU64(uint64_t value, uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

// Estimates the texture's size twice, as plain bytes and as whole 64 KiB tiles, and returns how
// many array layers to add so the bytes cover the tiles. Example: 129x960, 2 layers, 1 mip, 1
// sample, 4 bytes per block has 516-byte rows, so 1,015,808 bytes against 30 tiles or 1,966,080
// bytes. The 950,272 missing bytes, at 507,904 per layer, round up to 2 extra layers.
uint32_t ComputeExtraArrayLayers(uint32_t width,
                                 uint32_t height,
                                 uint32_t arraySize,
                                 uint32_t mipLevelCount,
                                 uint32_t sampleCount,
                                 uint32_t bytesPerBlock) {
    // Tile width is in bytes and height in rows; each of the three shapes multiplies out to 65536
    // bytes.
    uint32_t tileWidth = 1024;
    uint32_t tileHeight = 64;
    if (bytesPerBlock == 1) {
        tileWidth = 256;
        tileHeight = 256;
    } else if (bytesPerBlock == 2 || bytesPerBlock == 4) {
        tileWidth = 512;
        tileHeight = 128;
    }
    // Samples count as layers here, so a multisampled texture with one array layer still goes
    // through the estimate.
    const uint32_t layers = sampleCount * arraySize;
    if (layers <= 1) {
        return 0;
    }
    uint32_t paddedHeight = (height + 3) & ~3u;
    // Mip 1 and the column of all smaller mips are taken as lying side by side under mip 0, so
    // only the taller adds height. Height 64 with 7 mips: mip 1 is 32, the rest 16+8+4+2+1 = 31,
    // giving 96 rows. For height 1 with 11 mips the rest wins, 9 rows against 1, and 10 rounds up
    // to 12.
    if (mipLevelCount > 1) {
        const uint32_t firstMip = std::max(height >> 1, 1u);
        uint32_t restSum = 0;
        for (uint32_t i = 2; i < mipLevelCount; ++i) {
            // A mip never gets lower than one row, and the test on i avoids shifting a 32-bit
            // value by 32 or more, which is undefined.
            restSum += std::max(i < 32 ? height >> i : 0u, 1u);
        }
        paddedHeight = (height + std::max(firstMip, restSum) + 3) & ~3u;
    }
    const uint32_t rowBytes = width * bytesPerBlock;
    // Each layer is rounded up to 16 KiB on its own, while the tile count below stacks the layers
    // first and rounds once.
    const uint64_t total = uint64_t((paddedHeight * rowBytes + 16383) & ~16383u) * layers;
    const uint32_t tiles = ((rowBytes + tileWidth - 1) / tileWidth) *
                           ((paddedHeight * layers + tileHeight - 1) / tileHeight);
    // Both sides count 256-byte units rounded up to 4096 of them, so the estimates are compared in
    // 1 MiB steps and smaller differences add no layers. Passing this test also proves that tiles
    // * 65536 is greater than total, so the subtraction below cannot wrap.
    if (RoundUpU64(total / 256, 4096) >= RoundUpU64(uint64_t(tiles) * 256, 4096)) {
        return 0;
    }
    // Divided by arraySize and not by layers, because the result is added to the array size and
    // each array layer carries all its samples. A zero width or height makes this zero, which must
    // not reach the division.
    const uint64_t perLayer = total / arraySize;
    if (perLayer == 0) {
        return 0;
    }
    return static_cast<uint32_t>((uint64_t(tiles) * 65536 - total - 1 + perLayer) / perLayer);
}

ResourceAllocatorManager::ResourceAllocatorManager(Device* device) : mDevice(device) {
    const bool notZeroed = device->IsToggleEnabled(Toggle::D3d12CreateNotZeroedHeap);
    for (uint32_t i = 0; i < kHeapCategoryCount; ++i) {
        const HeapCategory category = static_cast<HeapCategory>(i);
        // Each stage keeps a raw pointer to the one before it, so the order is heap allocator,
        // pool, then buddy suballocator.
        mHeapAllocators[i] =
            std::make_unique<HeapAllocator>(device, category, GetHeapFlags(category, notZeroed),
                                            GetMemorySegmentForCategory(device, category));
        mPooledAllocators[i] =
            std::make_unique<PooledResourceMemoryAllocator>(mHeapAllocators[i].get());
        mSubAllocators[i] = std::make_unique<BuddyHeapSuballocator>(
            kMaxResourceHeapSystemSize, kResourceHeapSize, mPooledAllocators[i].get());
    }
}

ResourceAllocatorManager::~ResourceAllocatorManager() {
    // The largest serial counts everything queued as completed, so the GPU must be done with this
    // memory before destruction starts.
    Tick(ExecutionSerial(std::numeric_limits<uint64_t>::max()));
    // The suballocators draw on the pools, so they go first; only then are the pools emptied.
    for (auto& subAllocator : mSubAllocators) {
        subAllocator.reset();
    }
    for (auto& pooled : mPooledAllocators) {
        pooled->DestroyPool();
    }
}

uint64_t ResourceAllocatorManager::GetHeapCountForTesting(HeapCategory category) const {
    return mSubAllocators[static_cast<uint32_t>(category)]->ComputeTotalNumOfHeapsForTesting();
}

ResultOrError<ResourceHeapAllocation> ResourceAllocatorManager::AllocateMemory(
    HeapCategory category,
    const D3D12_RESOURCE_DESC& desc,
    D3D12_RESOURCE_STATES initialState,
    uint32_t formatBytesPerBlock,
    bool forceCommitted) {
    D3D12_CLEAR_VALUE clearValue = {};
    // Stays null unless a clear value applies. When one does, it is all zeros apart from the
    // format, and it lives on this frame until both creation attempts are over.
    const D3D12_CLEAR_VALUE* optimizedClearValue = nullptr;
    if (NeedsClearValue(mDevice, desc)) {
        clearValue.Format = desc.Format;
        optimizedClearValue = &clearValue;
    }

    // The padding goes into a copy that both creation paths use, so the native resource can have
    // more layers than the caller asked for: 2 become 4 in the example at ComputeExtraArrayLayers.
    // A block size of 0 skips the padding.
    D3D12_RESOURCE_DESC revised = desc;
    if (mDevice->IsToggleEnabled(Toggle::D3d12AllocateExtraMemoryFor2dArrayColorTexture) &&
        revised.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D && revised.DepthOrArraySize > 1 &&
        formatBytesPerBlock != 0) {
        revised.DepthOrArraySize += static_cast<UINT16>(ComputeExtraArrayLayers(
            static_cast<uint32_t>(revised.Width), revised.Height, revised.DepthOrArraySize,
            revised.MipLevels, revised.SampleDesc.Count, formatBytesPerBlock));
    }

    if (!forceCommitted && !mDevice->IsToggleEnabled(Toggle::DisableResourceSuballocation)) {
        ResourceHeapAllocation placed;
        VELT_TRY_ASSIGN(placed,
                        CreatePlacedResource(category, revised, initialState, optimizedClearValue));
        // Only an Invalid result leads on to a committed resource; an error from placement has
        // already returned to the caller.
        if (placed.GetInfo().kind != AllocationKind::Invalid) {
            return placed;
        }
    }

    ResourceHeapAllocation committed;
    VELT_TRY_ASSIGN(committed,
                    CreateCommittedResource(category, revised, initialState, optimizedClearValue));
    if (committed.GetInfo().kind == AllocationKind::Invalid) {
        return VELT_OUT_OF_MEMORY_ERROR("Allocation failed");
    }
    return committed;
}

ResultOrError<ResourceHeapAllocation> ResourceAllocatorManager::CreatePlacedResource(
    HeapCategory category,
    const D3D12_RESOURCE_DESC& requested,
    D3D12_RESOURCE_STATES initialState,
    const D3D12_CLEAR_VALUE* clearValue) {
    D3D12_RESOURCE_DESC desc = requested;
    if (desc.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER && desc.Alignment == 0) {
        const bool isAttachment = (desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                                                 D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0;
        // Single-sampled attachments ask for 64 KiB and other textures for 4 KiB. Multisampled
        // textures ask for 4 MiB, or 64 KiB with the toggle. Buffers and descriptions with an
        // alignment of their own skip this.
        if (desc.SampleDesc.Count < 2) {
            desc.Alignment = isAttachment ? D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT
                                          : D3D12_SMALL_RESOURCE_PLACEMENT_ALIGNMENT;
        } else {
            desc.Alignment = mDevice->IsToggleEnabled(Toggle::D3d12Use64kbAlignmentMsaaTexture)
                                 ? D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT
                                 : D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT;
        }
    }

    // Small alignments are only granted to small textures: a refusal comes
    // as an invalid size or as another alignment, and the driver's own
    // choice is asked for instead.
    D3D12_RESOURCE_ALLOCATION_INFO info = QueryAllocationInfo(mDevice, desc);
    if (info.SizeInBytes == kInvalidAllocationSize ||
        (desc.Alignment != 0 && desc.Alignment != info.Alignment)) {
        desc.Alignment = 0;
        info = QueryAllocationInfo(mDevice, desc);
    }
    if (info.SizeInBytes == 0 || info.SizeInBytes == kInvalidAllocationSize) {
        return VELT_OUT_OF_MEMORY_ERROR("Resource allocation size (%u) was invalid.",
                                        info.SizeInBytes);
    }

    BuddyHeapSuballocator* subAllocator = mSubAllocators[static_cast<uint32_t>(category)].get();
    ResourceMemoryAllocation block;
    VELT_TRY_ASSIGN(block, subAllocator->Allocate(info.SizeInBytes, info.Alignment));
    // No block is not an error: the empty allocation tells AllocateMemory to try a committed
    // resource.
    if (block.GetInfo().kind == AllocationKind::Invalid) {
        return ResourceHeapAllocation();
    }

    Heap* heap = static_cast<Heap*>(block.GetResourceHeap());
    GuardedResidencyManager* residency = mDevice->GetResidencyManager();
    // The heap may have been evicted since its last use; the lock makes it resident and keeps it
    // off the eviction list until the resource is placed.
    MaybeError locked =
        residency->Use([&](ResidencyManager* manager) { return manager->LockResident(heap); });
    // A failed lock leaves nothing to unlock, so only the block is returned.
    if (locked.IsError()) {
        subAllocator->Deallocate(block);
        return locked.AcquireError();
    }

    d3d::ComPtr<ID3D12Resource> resource;
    MaybeError created = d3d::CheckOutOfMemoryHRESULTImpl(
        mDevice->GetD3D12Device()->CreatePlacedResource(heap->GetD3D12Heap(), block.GetOffset(),
                                                        &desc, initialState, clearValue,
                                                        __uuidof(ID3D12Resource), &resource),
        "ID3D12Device::CreatePlacedResource");
    // The heap was locked for this call only, and the block holds nothing
    // when the call failed: leaving either would pin the heap resident and
    // leak the block (and the heap with it) for the device's life.
    residency->Use([&](ResidencyManager* manager) { manager->UnlockResident(heap); });
    if (created.IsError()) {
        subAllocator->Deallocate(block);
        return created.AcquireError();
    }
    if (resource == nullptr) {
        subAllocator->Deallocate(block);
        return VELT_INTERNAL_ERROR("ID3D12Device::CreatePlacedResource returned no resource.");
    }

    return ResourceHeapAllocation(block.GetInfo(), block.GetOffset(), std::move(resource), heap,
                                  category);
}

ResultOrError<ResourceHeapAllocation> ResourceAllocatorManager::CreateCommittedResource(
    HeapCategory category,
    const D3D12_RESOURCE_DESC& requested,
    D3D12_RESOURCE_STATES initialState,
    const D3D12_CLEAR_VALUE* clearValue) {
    const D3D12_HEAP_PROPERTIES properties = GetHeapProperties(category);
    const D3D12_RESOURCE_ALLOCATION_INFO info = QueryAllocationInfo(mDevice, requested);
    if (info.SizeInBytes == 0 || info.SizeInBytes == kInvalidAllocationSize) {
        return VELT_OUT_OF_MEMORY_ERROR("Resource allocation size was invalid.");
    }
    // Exactly 32 GiB still passes. Anything larger returns an empty allocation, which
    // AllocateMemory reports as out of memory.
    if (info.SizeInBytes > kMaxResourceHeapSystemSize) {
        return ResourceHeapAllocation();
    }

    const MemorySegment segment = GetMemorySegmentForCategory(mDevice, category);
    GuardedResidencyManager* residency = mDevice->GetResidencyManager();
    // Room is made before the native call because a committed resource brings its own new memory.
    // Success does not promise that the size fits, as eviction stops at objects the pending
    // command list uses.
    VELT_TRY(residency->Use([&](ResidencyManager* manager) {
        return manager->EnsureBudgetFor(info.SizeInBytes, segment);
    }));

    D3D12_RESOURCE_DESC desc = requested;
    if (desc.SampleDesc.Count > 1 &&
        mDevice->IsToggleEnabled(Toggle::D3d12Use64kbAlignmentMsaaTexture)) {
        desc.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
    }
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    // With both toggles on, buffers skip zeroing and textures are still created zeroed.
    if (mDevice->IsToggleEnabled(Toggle::D3d12CreateNotZeroedHeap) &&
        (!mDevice->IsToggleEnabled(
             Toggle::D3d12DontUseNotZeroedHeapFlagOnTexturesAsCommitedResources) ||
         desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)) {
        heapFlags = D3D12_HEAP_FLAG_CREATE_NOT_ZEROED;
    }

    d3d::ComPtr<ID3D12Resource> resource;
    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(mDevice->GetD3D12Device()->CreateCommittedResource(
                                                  &properties, heapFlags, &desc, initialState,
                                                  clearValue, __uuidof(ID3D12Resource), &resource),
                                              "ID3D12Device::CreateCommittedResource"));
    if (resource == nullptr) {
        return VELT_INTERNAL_ERROR("ID3D12Device::CreateCommittedResource returned no resource.");
    }

    // A committed resource has no separate heap object, so the resource itself is what gets
    // evicted and made resident.
    d3d::ComPtr<ID3D12Pageable> pageable;
    VELT_TRY(d3d::CheckHRESULTImpl(resource.As(&pageable), "ID3D12Resource to ID3D12Pageable"));
    auto heap = std::make_unique<Heap>(std::move(pageable), segment, info.SizeInBytes);
    residency->Use([&](ResidencyManager* manager) { manager->TrackResident(heap.get()); });

    const AllocationInfo allocationInfo{0, AllocationKind::WholeHeap, info.SizeInBytes};
    // Ownership is let go only after the last step that can fail, so the early returns above leak
    // no heap record.
    Heap* heapPtr = heap.release();
    // The allocation's record owns nothing: the heap is handed to the queue
    // of heaps to delete when the allocation is released.
    return ResourceHeapAllocation(allocationInfo, 0, std::move(resource), heapPtr, category);
}

void ResourceAllocatorManager::DeallocateMemory(ResourceHeapAllocation& allocation) {
    // Invalidate below makes a second call with the same allocation end here instead of queuing
    // its memory twice.
    if (allocation.GetInfo().kind == AllocationKind::Invalid) {
        return;
    }
    // The command list still being recorded may use this memory, so it waits for the pending
    // serial and not the last submitted one.
    const ExecutionSerial serial = mDevice->GetD3D12Queue()->GetNextSubmitSerial();
    mAllocationsToDelete.Enqueue(allocation, serial);
    if (allocation.GetInfo().kind == AllocationKind::WholeHeap) {
        // Takes back the ownership that CreateCommittedResource released. Suballocated heaps are
        // shared with other blocks and must not be queued here.
        mHeapsToDelete.Enqueue(
            std::unique_ptr<Heap>(static_cast<Heap*>(allocation.GetResourceHeap())), serial);
    }
    allocation.Invalidate();
}

void ResourceAllocatorManager::Tick(ExecutionSerial completed) {
    std::vector<ResourceHeapAllocation> released = mAllocationsToDelete.TakeUpTo(completed);
    for (const ResourceHeapAllocation& allocation : released) {
        // Whole heaps have no block to return; their records leave through mHeapsToDelete below.
        if (allocation.GetInfo().kind == AllocationKind::Suballocated) {
            mSubAllocators[static_cast<uint32_t>(allocation.GetHeapCategory())]->Deallocate(
                allocation);
        }
    }
    // Drops the queued resource references before the heap records are destroyed, so no queued
    // allocation outlives the heap it points to.
    released.clear();
    mHeapsToDelete.ClearUpTo(completed);
}

}  // namespace velt::native::d3d12
