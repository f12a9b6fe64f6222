/*
 * Hands out device memory for Vulkan resources: picks a memory type, then carves small unmapped
 * requests out of shared blocks and gives larger or mappable ones a VkDeviceMemory of their own.
 * Blocks come through a chain in which the buddy system asks a pool and the pool asks the per-type
 * allocator. Freed memory may still be in use by the GPU, so suballocations wait in a list by
 * serial until Tick sees that serial completed, while whole heaps go to the shared deferred
 * deleter under its mutex. The byte totals rise on allocation and fall only in Tick.
 */
#include "velt/native/vulkan/ResourceMemoryAllocatorVk.h"

#include <algorithm>
#include <utility>

#include "velt/foundation/Math.h"
#include "velt/native/Error.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "velt/native/vulkan/VulkanInfo.h"

namespace velt::native::vulkan {

namespace {

bool IsMappable(MemoryAllocationKind kind) {
    return HasKind(kind, MemoryAllocationKind::ReadMappable) ||
           HasKind(kind, MemoryAllocationKind::WriteMappable);
}

}  // namespace

ResourceHeap::~ResourceHeap() = default;

// Walks the types once and keeps the best so far; -1 means none fits. Required flags exclude a
// type, the rules after them only rank it. Say type 0 is device-local on 8 GiB, type 1
// host-visible and coherent on 16 GiB, and type 2 all three on 256 MiB: DeviceLocal drops type 1
// and keeps type 0 by heap size, and WriteMappable drops type 0 and keeps type 1.
int ChooseMemoryTypeIndex(const VulkanPhysicalDeviceInfo& info,
                          const VkMemoryRequirements& requirements,
                          MemoryAllocationKind kind) {
    VkMemoryPropertyFlags required = 0;
    if (IsMappable(kind)) {
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }
    if (HasKind(kind, MemoryAllocationKind::DeviceLocal)) {
        required |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    }
    if (HasKind(kind, MemoryAllocationKind::HostCached)) {
        required |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    }
    // Exact equality: combined with another kind, the lazy rule is off. Lazy memory is a
    // preference, not a required flag, so other types still serve when none offers it.
    const bool onlyLazy = kind == MemoryAllocationKind::LazilyAllocated;

    auto heapSize = [&](const VkMemoryType& type) {
        return type.heapIndex < info.memoryHeaps.size() ? info.memoryHeaps[type.heapIndex].size
                                                        : uint64_t{0};
    };
    int best = -1;
    for (uint32_t i = 0; i < info.memoryTypes.size() && i < 32; ++i) {
        const VkMemoryType& type = info.memoryTypes[i];
        if ((requirements.memoryTypeBits & (uint32_t{1} << i)) == 0 ||
            (type.propertyFlags & required) != required) {
            continue;
        }
        if (best == -1) {
            best = static_cast<int>(i);
            continue;
        }
        const VkMemoryType& current = info.memoryTypes[best];
        // Each rule decides only when the two types differ in its property.
        auto decide = [&](bool applies, VkMemoryPropertyFlags bit, bool* decided) {
            if (!applies || (type.propertyFlags & bit) == (current.propertyFlags & bit)) {
                return false;
            }
            *decided = true;
            return (type.propertyFlags & bit) != 0;
        };
        // A false from decide can mean that the current type wins or that the rule has no say;
        // decided tells them apart, so a lower rule cannot overturn a higher one.
        bool decided = false;
        bool better = decide(onlyLazy, VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, &decided);
        if (!decided) {
            better = decide(!IsMappable(kind), VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &decided);
        }
        if (!decided) {
            better = decide(HasKind(kind, MemoryAllocationKind::ReadMappable),
                            VK_MEMORY_PROPERTY_HOST_CACHED_BIT, &decided);
        }
        if (!decided) {
            // On equal heap sizes the earlier type stays.
            better = heapSize(type) > heapSize(current);
        }
        if (better) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

// One type has to carry all four flags; two types that have them only between them give false.
bool HasDeviceLocalHostCachedCoherentMemoryType(const VulkanPhysicalDeviceInfo& info) {
    constexpr VkMemoryPropertyFlags kFlags =
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    for (const VkMemoryType& type : info.memoryTypes) {
        if ((type.propertyFlags & kFlags) == kFlags) {
            return true;
        }
    }
    return false;
}

// The memory objects of one type: made on demand, pooled when the buddy
// system no longer needs them.
class ResourceMemoryAllocator::SingleTypeAllocator : public ResourceHeapAllocator {
  public:
    // Clamping the block size keeps it within the buddy system's size on a small memory heap.
    SingleTypeAllocator(ResourceMemoryAllocator* owner,
                        uint32_t memoryType,
                        uint64_t memoryHeapSize,
                        uint64_t heapBlockSize)
        : mOwner(owner),
          mMemoryType(memoryType),
          mMemoryHeapSize(memoryHeapSize),
          mPooledAllocator(this),
          mBuddySystem(MaxSystemSize(memoryHeapSize),
                       std::min(heapBlockSize, MaxSystemSize(memoryHeapSize)),
                       &mPooledAllocator) {}
    ~SingleTypeAllocator() override = default;

    ResultOrError<std::unique_ptr<ResourceHeapBase>> AllocateResourceHeap(uint64_t size) override {
        if (size > mMemoryHeapSize) {
            return VELT_OUT_OF_MEMORY_ERROR("Allocation size too large");
        }
        VkMemoryAllocateInfo allocateInfo = {};
        allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocateInfo.allocationSize = size;
        allocateInfo.memoryTypeIndex = mMemoryType;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VELT_TRY(CheckVkOOMThenSuccessImpl(
            mOwner->mFunctions->AllocateMemory(mOwner->mDevice, &allocateInfo, nullptr, &memory),
            "vkAllocateMemory"));
        // Counted once the driver has succeeded. Heaps resting in the pool stay counted, as only
        // DeallocateHeap schedules the subtraction.
        mOwner->mTotalHeapMemory += size;
        return std::unique_ptr<ResourceHeapBase>(new ResourceHeap(memory, mMemoryType, size));
    }

    void DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase> heap) override {
        mOwner->DeallocateHeap(std::move(heap));
    }

    BuddyHeapSuballocator* GetBuddySystem() { return &mBuddySystem; }
    PooledResourceMemoryAllocator* GetPool() { return &mPooledAllocator; }

  private:
    // The memory heap's size rounded down to a power of two.
    static uint64_t MaxSystemSize(uint64_t heapSize) {
        uint64_t size = 1;
        // Testing against half the heap size avoids overflow in the doubling. A size of 10 goes 1,
        // 2, 4, 8 and stops, since 8 exceeds 5; a size of 0 gives 1.
        while (size <= heapSize / 2) {
            size *= 2;
        }
        return size;
    }

    ResourceMemoryAllocator* mOwner;
    uint32_t mMemoryType;
    uint64_t mMemoryHeapSize;
    // Declared before mBuddySystem, which holds a pointer to it: members are built in this order
    // and destroyed in reverse.
    PooledResourceMemoryAllocator mPooledAllocator;
    BuddyHeapSuballocator mBuddySystem;
};

ResourceMemoryAllocator::ResourceMemoryAllocator(const VulkanFunctions* functions,
                                                 VkDevice device,
                                                 const VulkanPhysicalDeviceInfo* info,
                                                 DeferredDeleter* deleter,
                                                 std::mutex* deleterMutex,
                                                 uint64_t heapBlockSize,
                                                 bool disableSuballocation)
    : mFunctions(functions),
      mDevice(device),
      mInfo(info),
      mDeleter(deleter),
      mDeleterMutex(deleterMutex),
      mDisableSuballocation(disableSuballocation),
      mMaxSizeForSuballocation(heapBlockSize / 2) {
    // Entry i serves memory type i, which lets a type index be used directly as the position. A
    // type whose heap index is out of range gets size 0, and so refuses every nonzero request.
    for (uint32_t i = 0; i < info->memoryTypes.size(); ++i) {
        const uint32_t heapIndex = info->memoryTypes[i].heapIndex;
        const uint64_t heapSize =
            heapIndex < info->memoryHeaps.size() ? info->memoryHeaps[heapIndex].size : 0;
        mAllocatorsPerType.push_back(
            std::make_unique<SingleTypeAllocator>(this, i, heapSize, heapBlockSize));
    }
}

ResourceMemoryAllocator::~ResourceMemoryAllocator() = default;

// Takes the mutex itself, and std::mutex is not recursive, so code that holds it has to ask the
// deleter directly, as DeallocateHeap does.
ExecutionSerial ResourceMemoryAllocator::GetReleaseSerial() const {
    std::lock_guard<std::mutex> lock(*mDeleterMutex);
    return mDeleter->GetReleaseSerial();
}

ResultOrError<ResourceMemoryAllocation> ResourceMemoryAllocator::Allocate(
    const VkMemoryRequirements& requirements,
    MemoryAllocationKind kind,
    bool forceDisableSubAllocation) {
    const int typeIndex = ChooseMemoryTypeIndex(*mInfo, requirements, kind);
    // No memory type can hold the resource: as if the device had no memory
    // left for it, never an index of -1.
    if (typeIndex < 0) {
        return VELT_OUT_OF_MEMORY_ERROR("No memory type fits the allocation.");
    }
    SingleTypeAllocator* allocator = mAllocatorsPerType[typeIndex].get();
    const VkMemoryPropertyFlags flags = mInfo->memoryTypes[typeIndex].propertyFlags;

    // Mappable memory gets its own heap, since Vulkan allows a VkDeviceMemory only one mapping at
    // a time. The size limit is strict: with 8 MiB blocks it is 4 MiB, and a request of exactly 4
    // MiB is not suballocated.
    if (!forceDisableSubAllocation && requirements.size < mMaxSizeForSuballocation &&
        !IsMappable(kind) && !mDisableSuballocation) {
        // Buffers and images can be neighbours in a block, and starting each on a granularity
        // boundary keeps them off a shared page: alignment 256 with granularity 1024 becomes 1024.
        uint64_t alignment =
            std::max(requirements.alignment, mInfo->properties.limits.bufferImageGranularity);
        if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 &&
            (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0) {
            alignment = std::max(alignment, mInfo->properties.limits.nonCoherentAtomSize);
        }
        ResourceMemoryAllocation allocation;
        VELT_TRY_ASSIGN(allocation,
                        allocator->GetBuddySystem()->Allocate(requirements.size, alignment));
        // Invalid is not an error here: the request falls through to a heap of its own.
        if (allocation.GetInfo().kind != AllocationKind::Invalid) {
            mTotalUsedMemory += requirements.size;
            return allocation;
        }
    }

    std::unique_ptr<ResourceHeapBase> heap;
    VELT_TRY_ASSIGN(heap, allocator->AllocateResourceHeap(requirements.size));
    uint8_t* mapped = nullptr;
    if (IsMappable(kind)) {
        void* pointer = nullptr;
        MaybeError mappedResult = CheckVkSuccessImpl(
            mFunctions->MapMemory(mDevice, static_cast<ResourceHeap*>(heap.get())->GetMemory(), 0,
                                  requirements.size, 0, &pointer),
            "vkMapMemory");
        if (mappedResult.IsError()) {
            // The heap already counts in mTotalHeapMemory and holds driver memory, so it has to go
            // back the normal way. mTotalUsedMemory has not grown yet.
            allocator->DeallocateResourceHeap(std::move(heap));
            return mappedResult.AcquireError();
        }
        mapped = static_cast<uint8_t*>(pointer);
    }
    mTotalUsedMemory += requirements.size;
    AllocationInfo info;
    info.blockOffset = 0;
    info.kind = AllocationKind::WholeHeap;
    info.requestedSize = requirements.size;
    // Ownership leaves the unique_ptr as a raw pointer; Deallocate wraps it again.
    return ResourceMemoryAllocation(info, 0, heap.release(), mapped);
}

void ResourceMemoryAllocator::Deallocate(ResourceMemoryAllocation* allocation) {
    switch (allocation->GetInfo().kind) {
        case AllocationKind::WholeHeap: {
            const ExecutionSerial serial = GetReleaseSerial();
            mUsedBytesToRelease[serial] += allocation->GetInfo().requestedSize;
            std::unique_ptr<ResourceHeapBase> heap(allocation->GetResourceHeap());
            allocation->Invalidate();
            DeallocateHeap(std::move(heap));
            break;
        }
        case AllocationKind::Suballocated: {
            const ExecutionSerial serial = GetReleaseSerial();
            // Frees under one serial share an entry and entries stay in ascending order: serials
            // 5, 5, 7 make two entries, the first with two allocations. Tick and
            // GetLatestPendingSerial depend on that order.
            if (mSubAllocationsToRelease.empty() ||
                mSubAllocationsToRelease.back().serial < serial) {
                mSubAllocationsToRelease.push_back({serial, {}});
            }
            // The copy keeps what Tick needs, as the caller's allocation is invalidated below.
            mSubAllocationsToRelease.back().allocations.push_back(*allocation);
            mUsedBytesToRelease[serial] += allocation->GetInfo().requestedSize;
            break;
        }
        case AllocationKind::NotOwned:
        case AllocationKind::Invalid:
            break;
    }
    allocation->Invalidate();
}

void ResourceMemoryAllocator::DeallocateHeap(std::unique_ptr<ResourceHeapBase> heap) {
    auto* resourceHeap = static_cast<ResourceHeap*>(heap.get());
    std::lock_guard<std::mutex> lock(*mDeleterMutex);
    mHeapBytesToRelease[mDeleter->GetReleaseSerial()] += resourceHeap->GetSize();
    mDeleter->DeferDestruction(resourceHeap->GetMemory());
}

// Memory freed under a serial up to and including completedSerial is released: with entries for 5
// and 7, Tick(5) returns the first and keeps the second.
void ResourceMemoryAllocator::Tick(ExecutionSerial completedSerial) {
    while (!mSubAllocationsToRelease.empty() &&
           mSubAllocationsToRelease.front().serial <= completedSerial) {
        for (const ResourceMemoryAllocation& allocation :
             mSubAllocationsToRelease.front().allocations) {
            auto* heap = static_cast<ResourceHeap*>(allocation.GetResourceHeap());
            // The heap remembers its memory type, which leads back to the buddy system that made
            // the suballocation.
            mAllocatorsPerType[heap->GetMemoryType()]->GetBuddySystem()->Deallocate(allocation);
        }
        mSubAllocationsToRelease.pop_front();
    }
    // Both maps are drained from their lowest serial, each into its own total, so the totals still
    // include memory that is freed but waiting.
    for (auto* bytes : {&mUsedBytesToRelease, &mHeapBytesToRelease}) {
        uint64_t* total = bytes == &mUsedBytesToRelease ? &mTotalUsedMemory : &mTotalHeapMemory;
        while (!bytes->empty() && bytes->begin()->first <= completedSerial) {
            *total -= bytes->begin()->second;
            bytes->erase(bytes->begin());
        }
    }
}

// Suballocations still waiting for their serial are left alone; they go back to the buddy system
// only through Tick.
void ResourceMemoryAllocator::DestroyPool() {
    for (const std::unique_ptr<SingleTypeAllocator>& allocator : mAllocatorsPerType) {
        allocator->GetPool()->DestroyPool();
    }
}

// Covers suballocations only: whole heaps are with the deleter. The last entry has the highest
// serial, and kBeginningOfGPUTime means that nothing waits.
ExecutionSerial ResourceMemoryAllocator::GetLatestPendingSerial() const {
    return mSubAllocationsToRelease.empty() ? kBeginningOfGPUTime
                                            : mSubAllocationsToRelease.back().serial;
}

}  // namespace velt::native::vulkan
