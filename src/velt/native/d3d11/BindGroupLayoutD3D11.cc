// Direct3D 11 bind group layouts and the slab of their bind groups.
#include "velt/native/d3d11/BindGroupLayoutD3D11.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "velt/foundation/Math.h"
#include "velt/native/d3d11/BindGroupD3D11.h"

namespace velt::native::d3d11 {

namespace {

// The bytes of one slab's blocks.
constexpr size_t kBindGroupSlabBytes = 4096;

// The object size is rounded up to 8 so that the binding data behind it starts aligned;
// AllocateBindGroup must compute the same offset, or the data would overrun the block.
uint32_t BindGroupBlockSize(const BindGroupLayoutInternalBase* layout) {
    return static_cast<uint32_t>(Align(sizeof(BindGroup), 8) + layout->GetBindingDataSize());
}

}  // namespace

// The base is constructed first, so its binding data size is ready when the block size is
// computed. A 300-byte block gives 4096 / 300 = 13 blocks per slab; a 5000-byte one gives 0, which
// the clamp raises to 1.
BindGroupLayout::BindGroupLayout(DeviceBase* device, const BindGroupLayoutDescriptor* descriptor)
    : BindGroupLayoutInternalBase(device, descriptor),
      mBindGroupAllocator(
          static_cast<uint16_t>(
              std::clamp<size_t>(kBindGroupSlabBytes / BindGroupBlockSize(this), 1, UINT16_MAX)),
          BindGroupBlockSize(this),
          8) {}

BindGroupLayout::~BindGroupLayout() = default;

ResultOrError<Ref<BindGroup>> BindGroupLayout::AllocateBindGroup(
    DeviceBase* device,
    const BindGroupDescriptor* descriptor) {
    void* block = nullptr;
    {
        // The lock covers the allocator only: until this method returns, no other thread knows the
        // block, so it is zeroed and built outside the lock.
        std::lock_guard<std::mutex> lock(mMutex);
        block = mBindGroupAllocator.Allocate();
    }
    if (block == nullptr) {
        return VELT_OUT_OF_MEMORY_ERROR("Out of memory allocating a bind group.");
    }
    // Every reference slot of the binding data must read as empty until the
    // frontend fills it.
    void* bindingData = static_cast<char*>(block) + Align(sizeof(BindGroup), 8);
    std::memset(bindingData, 0, GetBindingDataSize());
    return AcquireRef(new (block) BindGroup(device, descriptor, bindingData));
}

// The object was built at the very start of its block, so its address is the block's address. Only
// that address is used here, as the destructor has already run.
void BindGroupLayout::DeallocateBindGroup(BindGroup* bindGroup) {
    std::lock_guard<std::mutex> lock(mMutex);
    mBindGroupAllocator.Deallocate(bindGroup);
}

void BindGroupLayout::ReduceMemoryUsage() {
    std::lock_guard<std::mutex> lock(mMutex);
    mBindGroupAllocator.ReleaseEmptySlabs();
}

SlabAllocator::SlabCounts BindGroupLayout::GetSlabCountsForTesting() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBindGroupAllocator.GetSlabCountsForTesting();
}

uint32_t BindGroupLayout::GetBlockSizeForTesting() {
    return mBindGroupAllocator.GetObjectSizeForTesting();
}

uint32_t BindGroupLayout::GetBlockStrideForTesting() {
    return mBindGroupAllocator.GetBlockStrideForTesting();
}

}  // namespace velt::native::d3d11
