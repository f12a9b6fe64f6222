/*
 * Hands out equal blocks of CPU descriptors from a pool of heaps and adds a heap when no block is
 * free. The list of available heaps holds the pool index of each heap with at least one free
 * block, and allocating, releasing and adding heaps all keep it that way. Ranges for a submit are
 * queued under the next submit serial and return through Tick once it completes. Other ranges stay
 * taken until they are passed to ReleaseDescriptors.
 */
#include "velt/native/d3d12/CPUDescriptorAllocatorD3D12.h"

#include <utility>

#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"

namespace velt::native::d3d12 {

// The heap size is rounded up to whole blocks: 1000 descriptors in blocks of 64 become 1024. The
// block size is in bytes, ready for handle arithmetic.
CpuDescriptorAllocator::CpuDescriptorAllocator(Device* device,
                                               uint32_t descriptorsPerBlock,
                                               uint32_t heapSize,
                                               D3D12_DESCRIPTOR_HEAP_TYPE heapType)
    : mDevice(device),
      mSizeIncrement(device->GetD3D12Device()->GetDescriptorHandleIncrementSize(heapType)),
      mBlockSize(descriptorsPerBlock * mSizeIncrement),
      mDescriptorsPerBlock(descriptorsPerBlock),
      mHeapSize((heapSize + descriptorsPerBlock - 1) / descriptorsPerBlock * descriptorsPerBlock),
      mHeapType(heapType) {
}

MaybeError CpuDescriptorAllocator::AllocateHeap() {
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    desc.Type = mHeapType;
    desc.NumDescriptors = mHeapSize;
    desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    desc.NodeMask = 0;
    d3d::ComPtr<ID3D12DescriptorHeap> heap;
    VELT_TRY(d3d::CheckHRESULTImpl(
        mDevice->GetD3D12Device()->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap)),
        "ID3D12Device::CreateDescriptorHeap"));
    if (heap == nullptr) {
        return VELT_INTERNAL_ERROR("ID3D12Device::CreateDescriptorHeap returned no heap.");
    }

    HeapEntry entry;
    entry.heap = std::move(heap);
    const uint32_t blockCount = mHeapSize / mDescriptorsPerBlock;
    entry.freeBlocks.reserve(blockCount);
    for (uint32_t block = 0; block < blockCount; ++block) {
        // Block numbers are stored in 16 bits, so a heap may have at most 65536 blocks.
        entry.freeBlocks.push_back(static_cast<uint16_t>(block));
    }
    mAvailableHeaps.push_back(static_cast<uint32_t>(mPool.size()));
    mPool.push_back(std::move(entry));
    return {};
}

ResultOrError<CpuDescriptorRange> CpuDescriptorAllocator::AllocateDescriptors() {
    if (mAvailableHeaps.empty()) {
        VELT_TRY(AllocateHeap());
    }
    const uint32_t heapIndex = mAvailableHeaps.back();
    HeapEntry& entry = mPool[heapIndex];
    const uint16_t block = entry.freeBlocks.back();
    entry.freeBlocks.pop_back();
    // The heap in use is the last one listed, so popping removes the right entry.
    if (entry.freeBlocks.empty()) {
        mAvailableHeaps.pop_back();
    }
    D3D12_CPU_DESCRIPTOR_HANDLE handle = CpuHeapStart(entry.heap.Get());
    handle.ptr += static_cast<SIZE_T>(block) * mBlockSize;
    return CpuDescriptorRange(handle, heapIndex);
}

ResultOrError<CpuDescriptorRange> CpuDescriptorAllocator::AllocateDescriptorsForSubmit() {
    CpuDescriptorRange range;
    VELT_TRY_ASSIGN(range, AllocateDescriptors());
    // The caller must not release this range as well, or its block would be listed as free twice.
    mRangesToRelease.Enqueue(range, mDevice->GetD3D12Queue()->GetNextSubmitSerial());
    return range;
}

void CpuDescriptorAllocator::ReleaseDescriptors(CpuDescriptorRange* range) {
    if (!range->IsValid()) {
        return;
    }
    HeapEntry& entry = mPool[range->GetHeapIndex()];
    // A heap with no free block is not listed. This must be tested before the block is pushed, or
    // the heap would never be listed again.
    if (entry.freeBlocks.empty()) {
        mAvailableHeaps.push_back(range->GetHeapIndex());
    }
    const SIZE_T start = CpuHeapStart(entry.heap.Get()).ptr;
    const SIZE_T block = (range->GetBaseHandle().ptr - start) / mBlockSize;
    entry.freeBlocks.push_back(static_cast<uint16_t>(block));
    // Makes a second release of the same range object do nothing.
    range->Invalidate();
}

void CpuDescriptorAllocator::Tick(ExecutionSerial completed) {
    for (CpuDescriptorRange& range : mRangesToRelease.TakeUpTo(completed)) {
        ReleaseDescriptors(&range);
    }
}

}  // namespace velt::native::d3d12
