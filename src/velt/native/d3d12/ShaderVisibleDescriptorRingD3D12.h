// The shader-visible descriptor heap of one heap type that command lists
// bind. Recording copies descriptors into it as a ring whose space returns
// when the serial that used it completes. When it is full the heap is
// retired: while the size may still double, for a heap twice as large;
// afterwards for a retired heap whose serial has completed, or a new one.
#ifndef VELT_NATIVE_D3D12_SHADERVISIBLEDESCRIPTORRINGD3D12_H_
#define VELT_NATIVE_D3D12_SHADERVISIBLEDESCRIPTORRINGD3D12_H_

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "velt/native/Error.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/RingBufferAllocator.h"
#include "velt/native/d3d12/HeapD3D12.h"

namespace velt::native::d3d12 {

class Device;

// A shader-visible descriptor heap with its residency record (always in
// the Local segment).
class ShaderVisibleHeap : public Pageable {
  public:
    ShaderVisibleHeap(d3d::ComPtr<ID3D12DescriptorHeap> heap, uint64_t size);

    ID3D12DescriptorHeap* GetD3D12DescriptorHeap() const { return mHeap.Get(); }

  private:
    d3d::ComPtr<ID3D12DescriptorHeap> mHeap;
};

// Descriptors copied into the ring for one table: where they start, the
// serial they were copied for and the heap they were copied into.
struct GpuDescriptorRange {
    D3D12_GPU_DESCRIPTOR_HANDLE baseHandle = {0};
    ExecutionSerial lastUsageSerial = ExecutionSerial(0);
    uint64_t heapSerial = 0;
};

// Not thread-safe: the device keeps each ring behind its own mutex, held
// by the caller around every call.
class ShaderVisibleDescriptorRing {
  public:
    // CBV_SRV_UAV or SAMPLER; the first heap is current (heap serial 1).
    static ResultOrError<std::unique_ptr<ShaderVisibleDescriptorRing>> Create(
        Device* device,
        D3D12_DESCRIPTOR_HEAP_TYPE heapType);

    // Room for `count` descriptors used by `serial`, with their CPU handle
    // (to copy into) and GPU range (to bind); false when the current heap is
    // full, and the caller switches heaps.
    bool AllocateDescriptors(uint32_t count,
                             ExecutionSerial serial,
                             D3D12_CPU_DESCRIPTOR_HANDLE* cpuHandle,
                             GpuDescriptorRange* range);
    MaybeError SwitchToNewHeap();
    ID3D12DescriptorHeap* GetCurrentHeap() const;
    // Descriptors copied in the pending serial into the current heap can be
    // used again without copying.
    bool IsStillValid(const GpuDescriptorRange& range) const;
    void Tick(ExecutionSerial completed);

    uint32_t GetDescriptorCount() const { return mDescriptorCount; }
    uint64_t GetHeapSerial() const { return mHeapSerial; }
    size_t GetPooledHeapCountForTesting() const { return mPool.size(); }

  private:
    ShaderVisibleDescriptorRing(Device* device, D3D12_DESCRIPTOR_HEAP_TYPE heapType);
    ResultOrError<std::unique_ptr<ShaderVisibleHeap>> CreateHeap(uint32_t count);

    std::unique_ptr<ShaderVisibleHeap> mCurrentHeap;
    RingBufferAllocator mRing;
    // Retired heaps of the largest size with the serial pending at their
    // retirement, oldest first.
    std::deque<std::pair<ExecutionSerial, std::unique_ptr<ShaderVisibleHeap>>> mPool;
    D3D12_DESCRIPTOR_HEAP_TYPE mHeapType;
    Device* mDevice;
    uint64_t mHeapSerial = 0;
    uint32_t mSizeIncrement;
    uint32_t mDescriptorCount = 0;
    uint32_t mLargestCount = 0;
};

// A ring and the mutex held around each call into it.
class GuardedDescriptorRing {
  public:
    explicit GuardedDescriptorRing(std::unique_ptr<ShaderVisibleDescriptorRing> ring)
        : mRing(std::move(ring)) {}

    // Runs `function` (ShaderVisibleDescriptorRing*) with the mutex held.
    template <typename F>
    auto Use(F&& function) {
        std::lock_guard<std::mutex> lock(mMutex);
        return function(mRing.get());
    }

  private:
    std::mutex mMutex;
    std::unique_ptr<ShaderVisibleDescriptorRing> mRing;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_SHADERVISIBLEDESCRIPTORRINGD3D12_H_
