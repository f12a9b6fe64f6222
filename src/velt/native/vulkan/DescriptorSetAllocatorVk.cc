/*
 * Hands out descriptor sets from pools whose sets are all allocated up front, and reuses a set
 * only after the GPU has passed the serial at which it was given back. Allocate takes a free index
 * from an available pool and creates a pool when there is none. Deallocate queues the index under
 * the next submit serial and registers the allocator with the device, and RecycleFreedSets returns
 * completed indices to their pools. Throughout, a pool is listed in mAvailableSetPools exactly
 * while it has free indices, and mMutex guards these lists.
 */
#include "velt/native/vulkan/DescriptorSetAllocatorVk.h"

#include <algorithm>
#include <utility>

#include "velt/native/Queue.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanError.h"

namespace velt::native::vulkan {

uint16_t ComputeDescriptorSetsPerPool(uint32_t descriptorsPerSet) {
    // An empty layout would divide by zero below, so it gets as many sets as the whole budget.
    if (descriptorsPerSet == 0) {
        return kMaxDescriptorsPerPool;
    }
    // A set larger than a pool's budget would give pools of no set at all,
    // which Vulkan refuses (VUID-VkDescriptorPoolCreateInfo-maxSets-00301).
    return static_cast<uint16_t>(std::max(1u, kMaxDescriptorsPerPool / descriptorsPerSet));
}

Ref<DescriptorSetAllocator> DescriptorSetAllocator::Create(
    Device* device,
    const std::map<VkDescriptorType, uint32_t>& descriptorCountPerType) {
    return AcquireRef(new DescriptorSetAllocator(device, descriptorCountPerType));
}

DescriptorSetAllocator::DescriptorSetAllocator(
    Device* device,
    const std::map<VkDescriptorType, uint32_t>& descriptorCountPerType)
    : ObjectBase(device) {
    uint32_t totalDescriptorCount = 0;
    for (const auto& [type, count] : descriptorCountPerType) {
        mPoolSizes.push_back({type, count});
        totalDescriptorCount += count;
    }
    // The total must still be the count for one set here; the pool sizes are scaled to the whole
    // pool only afterwards.
    mMaxSets = ComputeDescriptorSetsPerPool(totalDescriptorCount);
    if (totalDescriptorCount == 0) {
        // VUID-VkDescriptorPoolCreateInfo-poolSizeCount: a pool needs some
        // descriptor, even for sets of an empty layout.
        mPoolSizes = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
        return;
    }
    for (VkDescriptorPoolSize& poolSize : mPoolSizes) {
        // Turns counts per set into counts per pool: 3 uniform buffers per set and 100 sets need
        // 300 descriptors of that type.
        poolSize.descriptorCount *= mMaxSets;
    }
}

DescriptorSetAllocator::~DescriptorSetAllocator() {
    Device* device = ToBackend();
    DeferredDeleter* deleter = device->GetDeferredDeleter();
    if (deleter == nullptr) {
        // The VkDevice is gone, and its pools with it.
        return;
    }
    std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
    // Destroying a pool frees its sets as well, so only pools are handed over. They go through the
    // deleter because submitted commands may still use those sets.
    for (const DescriptorPool& pool : mDescriptorPools) {
        if (pool.pool != VK_NULL_HANDLE) {
            deleter->DeferDestruction(pool.pool);
        }
    }
}

Device* DescriptorSetAllocator::ToBackend() const {
    return static_cast<Device*>(static_cast<DeviceBase*>(GetOwner()));
}

size_t DescriptorSetAllocator::GetPoolCountForTesting() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDescriptorPools.size();
}

ResultOrError<DescriptorSetSlot> DescriptorSetAllocator::Allocate(VkDescriptorSetLayout layout) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mAvailableSetPools.empty()) {
        // On failure this returns before any list has changed, so a later call can try again.
        VELT_TRY(AllocateDescriptorPool(layout));
    }
    const uint32_t poolIndex = mAvailableSetPools.back();
    // The reference is taken only after a pool may have been added, since growing mDescriptorPools
    // can move its elements.
    DescriptorPool& pool = mDescriptorPools[poolIndex];
    const uint16_t setIndex = pool.freeSetIndices.back();
    pool.freeSetIndices.pop_back();
    // A pool without free indices must leave the list, or the next call would read the back of an
    // empty vector.
    if (pool.freeSetIndices.empty()) {
        mAvailableSetPools.pop_back();
    }
    return DescriptorSetSlot{pool.sets[setIndex], poolIndex, setIndex};
}

MaybeError DescriptorSetAllocator::AllocateDescriptorPool(VkDescriptorSetLayout layout) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();

    VkDescriptorPoolCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    createInfo.maxSets = mMaxSets;
    createInfo.poolSizeCount = static_cast<uint32_t>(mPoolSizes.size());
    createInfo.pPoolSizes = mPoolSizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VELT_TRY(CheckVkSuccessImpl(
        fn.CreateDescriptorPool(device->GetVkDevice(), &createInfo, nullptr, &pool),
        "CreateDescriptorPool"));

    // Vulkan wants one layout per set, so the same one is repeated. Later calls served from this
    // pool ignore their own layout argument, so callers must keep to one layout per allocator.
    std::vector<VkDescriptorSetLayout> layouts(mMaxSets, layout);
    VkDescriptorSetAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocateInfo.descriptorPool = pool;
    allocateInfo.descriptorSetCount = mMaxSets;
    allocateInfo.pSetLayouts = layouts.data();
    std::vector<VkDescriptorSet> sets(mMaxSets, VK_NULL_HANDLE);
    if (MaybeError allocated = CheckVkSuccessImpl(
            fn.AllocateDescriptorSets(device->GetVkDevice(), &allocateInfo, sets.data()),
            "AllocateDescriptorSets");
        allocated.IsError()) {
        // The pool never reached the GPU.
        fn.DestroyDescriptorPool(device->GetVkDevice(), pool, nullptr);
        return allocated.AcquireError();
    }

    std::vector<uint16_t> freeSetIndices(mMaxSets);
    for (uint16_t i = 0; i < mMaxSets; ++i) {
        freeSetIndices[i] = i;
    }
    // The size before the push is the index the new pool is about to get. Pools are not removed
    // from the vector, so indices held in slots stay valid.
    mAvailableSetPools.push_back(static_cast<uint32_t>(mDescriptorPools.size()));
    mDescriptorPools.push_back({pool, std::move(sets), std::move(freeSetIndices)});
    return {};
}

void DescriptorSetAllocator::Deallocate(DescriptorSetSlot* slot) {
    if (slot->set == VK_NULL_HANDLE) {
        return;
    }
    Device* device = ToBackend();
    bool firstAtSerial = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const ExecutionSerial serial = device->GetQueue()->GetNextSubmitSerial();
        if (mPendingDeallocations.empty() || mPendingDeallocations.back().serial < serial) {
            mPendingDeallocations.push_back({serial, {}});
        }
        // The indices are copied out before the caller's slot is reset on the next line.
        mPendingDeallocations.back().deallocations.push_back({slot->poolIndex, slot->setIndex});
        *slot = {};
        // Only the first deallocation at a serial registers the allocator: three sets given back
        // at serial 7 make one call to the device, and the next at 8 makes another.
        if (serial != mLastDeallocationSerial) {
            mLastDeallocationSerial = serial;
            firstAtSerial = true;
        }
    }
    // The device's list has a lock of its own, never taken inside ours.
    if (firstAtSerial) {
        device->DeferAllocatorRelease(this);
    }
}

void DescriptorSetAllocator::RecycleFreedSets(ExecutionSerial completed) {
    std::lock_guard<std::mutex> lock(mMutex);
    while (!mPendingDeallocations.empty() && mPendingDeallocations.front().serial <= completed) {
        for (const Deallocation& freed : mPendingDeallocations.front().deallocations) {
            DescriptorPool& pool = mDescriptorPools[freed.poolIndex];
            // Tested before the index is added, so a pool that was full is listed again once and
            // one already listed is not duplicated.
            if (pool.freeSetIndices.empty()) {
                mAvailableSetPools.push_back(freed.poolIndex);
            }
            pool.freeSetIndices.push_back(freed.setIndex);
        }
        mPendingDeallocations.pop_front();
    }
}

}  // namespace velt::native::vulkan
