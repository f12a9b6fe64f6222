/*
 * Hands out runs of descriptors from one shader-visible heap used as a ring, and replaces the heap
 * when the ring is full. Create installs the first heap; after that AllocateDescriptors returns
 * false when there is no room, and SwitchToNewHeap must run before trying again. Heaps double in
 * size up to a limit, after which retired ones wait in a pool for the GPU and are reused.
 * Submission serials tie these steps together: they free ring space in Tick, release pooled heaps
 * and, with the heap serial, tell whether a range can still be used.
 */
#include "velt/native/d3d12/ShaderVisibleDescriptorRingD3D12.h"

#include <algorithm>

#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/ResidencyManagerD3D12.h"

namespace velt::native::d3d12 {

namespace {

struct RingSizes {
    uint32_t first;
    uint32_t largest;
};

// 2048 samplers and 1,000,000 views are Direct3D 12's usual limits for shader-visible heaps. With
// small heaps both sizes are equal, so the ring never grows and goes straight to pooling.
RingSizes RingSizesFor(D3D12_DESCRIPTOR_HEAP_TYPE heapType, bool small) {
    if (heapType == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER) {
        return small ? RingSizes{16, 16} : RingSizes{256, 2048};
    }
    return small ? RingSizes{32, 32} : RingSizes{4096, 1000000};
}

}  // namespace

// The base is initialised before mHeap, so it takes its copy of the pointer before the move
// empties the parameter.
ShaderVisibleHeap::ShaderVisibleHeap(d3d::ComPtr<ID3D12DescriptorHeap> heap, uint64_t size)
    : Pageable(heap, MemorySegment::Local, size), mHeap(std::move(heap)) {}

// Leaves the ring without a heap; Create has to call SwitchToNewHeap before it can be used.
ShaderVisibleDescriptorRing::ShaderVisibleDescriptorRing(Device* device,
                                                         D3D12_DESCRIPTOR_HEAP_TYPE heapType)
    : mHeapType(heapType),
      mDevice(device),
      mSizeIncrement(device->GetD3D12Device()->GetDescriptorHandleIncrementSize(heapType)) {
    const RingSizes sizes =
        RingSizesFor(heapType, device->IsToggleEnabled(Toggle::UseD3d12SmallShaderVisibleHeap));
    mDescriptorCount = sizes.first;
    mLargestCount = sizes.largest;
}

ResultOrError<std::unique_ptr<ShaderVisibleDescriptorRing>> ShaderVisibleDescriptorRing::Create(
    Device* device,
    D3D12_DESCRIPTOR_HEAP_TYPE heapType) {
    std::unique_ptr<ShaderVisibleDescriptorRing> ring(
        new ShaderVisibleDescriptorRing(device, heapType));
    VELT_TRY(ring->SwitchToNewHeap());
    return ring;
}

ResultOrError<std::unique_ptr<ShaderVisibleHeap>> ShaderVisibleDescriptorRing::CreateHeap(
    uint32_t count) {
    const uint64_t size = uint64_t(count) * mSizeIncrement;
    GuardedResidencyManager* residency = mDevice->GetResidencyManager();
    // Room is requested before the heap is created, and tracking starts once it exists. The
    // manager is given a raw pointer, which stays valid when the unique_ptr is moved to the
    // caller.
    VELT_TRY(residency->Use([&](ResidencyManager* manager) {
        return manager->EnsureBudgetFor(size, MemorySegment::Local);
    }));
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    desc.Type = mHeapType;
    desc.NumDescriptors = count;
    desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
    desc.NodeMask = 0;
    d3d::ComPtr<ID3D12DescriptorHeap> heap;
    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
        mDevice->GetD3D12Device()->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap)),
        "ID3D12Device::CreateDescriptorHeap"));
    if (heap == nullptr) {
        return VELT_INTERNAL_ERROR("ID3D12Device::CreateDescriptorHeap returned no heap.");
    }
    auto tracked = std::make_unique<ShaderVisibleHeap>(std::move(heap), size);
    residency->Use([&](ResidencyManager* manager) { manager->TrackResident(tracked.get()); });
    return tracked;
}

// The current heap is retired only once its successor is ready and locked:
// a failure leaves the ring on its current heap (still locked resident)
// rather than on none.
MaybeError ShaderVisibleDescriptorRing::SwitchToNewHeap() {
    Queue* queue = mDevice->GetD3D12Queue();
    GuardedResidencyManager* residency = mDevice->GetResidencyManager();
    std::unique_ptr<ShaderVisibleHeap> next;
    uint32_t nextCount = mDescriptorCount;
    // False on the first call, so the first heap gets the initial size rather than twice that.
    const bool growing = mCurrentHeap != nullptr && mDescriptorCount < mLargestCount;
    if (growing) {
        // Views go 4096, 8192 and so on to 524288, then 1,000,000, where doubling would give
        // 1,048,576.
        nextCount = std::min<uint64_t>(mLargestCount, uint64_t(mDescriptorCount) * 2);
    } else if (mCurrentHeap != nullptr && !mPool.empty() &&
               queue->GetCompletedSerial() >= mPool.front().first) {
        // The heap retired now is used by the pending list: never the one
        // reused.
        next = std::move(mPool.front().second);
        mPool.pop_front();
    }
    if (next == nullptr) {
        VELT_TRY_ASSIGN(next, CreateHeap(nextCount));
    }
    // The current heap stays resident while command lists may bind it.
    VELT_TRY(residency->Use(
        [&](ResidencyManager* manager) { return manager->LockResident(next.get()); }));

    if (mCurrentHeap != nullptr) {
        residency->Use(
            [&](ResidencyManager* manager) { manager->UnlockResident(mCurrentHeap.get()); });
        if (growing) {
            // The smaller heap is never used again once the GPU is done.
            d3d::ComPtr<IUnknown> native;
            // Just the native heap is kept for the GPU; its wrapper is destroyed when mCurrentHeap
            // is replaced below.
            mCurrentHeap->GetD3D12DescriptorHeap()->QueryInterface(__uuidof(IUnknown), &native);
            mDevice->RetainUntilCompleted(std::move(native));
        } else {
            // Tagged with the pending submission, which may still use it: if that is serial 8, the
            // heap can be reused once 8 has completed. Entries are added in serial order, so
            // checking the front is enough.
            mPool.emplace_back(queue->GetNextSubmitSerial(), std::move(mCurrentHeap));
        }
    }
    mCurrentHeap = std::move(next);
    mDescriptorCount = nextCount;
    mRing = RingBufferAllocator(mDescriptorCount);
    // Ranges from the previous heap become invalid, even if that same heap later returns from the
    // pool.
    ++mHeapSerial;
    return {};
}

bool ShaderVisibleDescriptorRing::AllocateDescriptors(uint32_t count,
                                                      ExecutionSerial serial,
                                                      D3D12_CPU_DESCRIPTOR_HANDLE* cpuHandle,
                                                      GpuDescriptorRange* range) {
    // On failure neither output is written.
    const uint64_t offset = mRing.Allocate(count, serial, 1);
    if (offset == RingBufferAllocator::kNoSpace) {
        return false;
    }
    ID3D12DescriptorHeap* heap = mCurrentHeap->GetD3D12DescriptorHeap();
    *cpuHandle = CpuHeapStart(heap);
    // Both handles advance by the same byte distance: offset 10 with an increment of 32 adds 320.
    cpuHandle->ptr += static_cast<SIZE_T>(offset * mSizeIncrement);
    range->baseHandle = GpuHeapStart(heap);
    range->baseHandle.ptr += offset * mSizeIncrement;
    range->lastUsageSerial = serial;
    range->heapSerial = mHeapSerial;
    return true;
}

ID3D12DescriptorHeap* ShaderVisibleDescriptorRing::GetCurrentHeap() const {
    return mCurrentHeap->GetD3D12DescriptorHeap();
}

// A range allocated for serial 8 holds until 8 is submitted, because its space may be freed once 8
// completes. A heap switch ends it sooner.
bool ShaderVisibleDescriptorRing::IsStillValid(const GpuDescriptorRange& range) const {
    return range.lastUsageSerial == mDevice->GetD3D12Queue()->GetNextSubmitSerial() &&
           range.heapSerial == mHeapSerial;
}

// Frees space in the current ring; retired heaps are governed by their pool serials instead.
void ShaderVisibleDescriptorRing::Tick(ExecutionSerial completed) {
    mRing.Deallocate(completed);
}

}  // namespace velt::native::d3d12
