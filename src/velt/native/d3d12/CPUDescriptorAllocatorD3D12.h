// CPU-only descriptor heaps carved into blocks of a fixed number of
// descriptors. Bind groups and samplers keep their blocks for their
// lifetime; render-target and depth-stencil views made while recording take
// a block for one submission, given back when that submission completes.
#ifndef VELT_NATIVE_D3D12_CPUDESCRIPTORALLOCATORD3D12_H_
#define VELT_NATIVE_D3D12_CPUDESCRIPTORALLOCATORD3D12_H_

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "velt/native/Error.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/SerialOrderedList.h"

namespace velt::native::d3d12 {

class Device;

// A block of CPU descriptors: its first handle and the heap it lies in. A
// handle of 0 is invalid.
class CpuDescriptorRange {
  public:
    CpuDescriptorRange() = default;
    CpuDescriptorRange(D3D12_CPU_DESCRIPTOR_HANDLE baseHandle, uint32_t heapIndex)
        : mBaseHandle(baseHandle), mHeapIndex(heapIndex) {}

    D3D12_CPU_DESCRIPTOR_HANDLE GetBaseHandle() const { return mBaseHandle; }
    D3D12_CPU_DESCRIPTOR_HANDLE OffsetFrom(uint32_t sizeIncrement, uint32_t index) const {
        return {mBaseHandle.ptr + static_cast<SIZE_T>(sizeIncrement) * index};
    }
    uint32_t GetHeapIndex() const { return mHeapIndex; }
    bool IsValid() const { return mBaseHandle.ptr != 0; }
    void Invalidate() { mBaseHandle.ptr = 0; }

  private:
    D3D12_CPU_DESCRIPTOR_HANDLE mBaseHandle = {0};
    uint32_t mHeapIndex = 0;
};

// Not thread-safe: the device keeps each allocator behind its own mutex,
// held by the caller around every call.
class CpuDescriptorAllocator {
  public:
    // `heapSize` is rounded up to a multiple of `descriptorsPerBlock` (at
    // least 1); a heap holds at most 65536 blocks.
    CpuDescriptorAllocator(Device* device,
                           uint32_t descriptorsPerBlock,
                           uint32_t heapSize,
                           D3D12_DESCRIPTOR_HEAP_TYPE heapType);

    // A block kept until ReleaseDescriptors. The first block of a new heap is
    // its highest one.
    ResultOrError<CpuDescriptorRange> AllocateDescriptors();
    // A block given back by Tick once the queue's pending serial completes.
    ResultOrError<CpuDescriptorRange> AllocateDescriptorsForSubmit();
    // Gives the block back at once and invalidates `range`; an invalid range
    // is ignored.
    void ReleaseDescriptors(CpuDescriptorRange* range);
    // Gives back the per-submission blocks of every serial up to `completed`.
    void Tick(ExecutionSerial completed);

    uint32_t GetSizeIncrement() const { return mSizeIncrement; }
    uint32_t GetHeapSize() const { return mHeapSize; }
    size_t GetHeapCount() const { return mPool.size(); }
    ID3D12DescriptorHeap* GetHeap(uint32_t heapIndex) const {
        return mPool[heapIndex].heap.Get();
    }

  private:
    MaybeError AllocateHeap();

    struct HeapEntry {
        d3d::ComPtr<ID3D12DescriptorHeap> heap;
        // Blocks still free; the last one is handed out next.
        std::vector<uint16_t> freeBlocks;
    };

    // Heaps with a free block; the last one is used next.
    std::vector<uint32_t> mAvailableHeaps;
    std::vector<HeapEntry> mPool;
    Device* mDevice;
    uint32_t mSizeIncrement;
    uint32_t mBlockSize;
    uint32_t mDescriptorsPerBlock;
    uint32_t mHeapSize;
    D3D12_DESCRIPTOR_HEAP_TYPE mHeapType;
    SerialOrderedList<CpuDescriptorRange> mRangesToRelease;
};

// An allocator and the mutex held around each call into it.
class GuardedCpuDescriptorAllocator {
  public:
    template <typename... Args>
    explicit GuardedCpuDescriptorAllocator(Args&&... args)
        : mAllocator(std::forward<Args>(args)...) {}

    // Runs `function` (CpuDescriptorAllocator*) with the mutex held.
    template <typename F>
    auto Use(F&& function) {
        std::lock_guard<std::mutex> lock(mMutex);
        return function(&mAllocator);
    }

  private:
    std::mutex mMutex;
    CpuDescriptorAllocator mAllocator;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_CPUDESCRIPTORALLOCATORD3D12_H_
