// The descriptor sets of one bind group layout: pools of a fixed number of
// sets, made on demand and never freed set by set; a set given back while
// recorded commands may still use it is handed out again only once the
// queue has completed the serial it was given back at.
#ifndef VELT_NATIVE_VULKAN_DESCRIPTORSETALLOCATORVK_H_
#define VELT_NATIVE_VULKAN_DESCRIPTORSETALLOCATORVK_H_

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/Error.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;

// A set taken from an allocator; a cleared one has a null set.
struct DescriptorSetSlot {
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint32_t poolIndex = 0;
    uint16_t setIndex = 0;
};

// One pool's worth of descriptors per set.
inline constexpr uint32_t kMaxDescriptorsPerPool = 512;

// Sets of a pool: the pool holds kMaxDescriptorsPerPool descriptors of the
// layout's mix, and at least one set whatever the layout's size (a layout
// may have more descriptors than that: up to 1000 bindings per group, three
// descriptors for a YCbCr combined image sampler).
uint16_t ComputeDescriptorSetsPerPool(uint32_t descriptorsPerSet);

class DescriptorSetAllocator final : public ObjectBase {
  public:
    // `descriptorCountPerType` is what one set of the layout holds; an empty
    // map (a layout without bindings) still gets pools of one uniform-buffer
    // descriptor, since Vulkan wants a non-empty pool.
    static Ref<DescriptorSetAllocator> Create(
        Device* device,
        const std::map<VkDescriptorType, uint32_t>& descriptorCountPerType);

    // A set of `layout`, made with a new pool when no pool has one free.
    ResultOrError<DescriptorSetSlot> Allocate(VkDescriptorSetLayout layout);
    // Gives `*slot` back for reuse after the queue's next submit serial and
    // clears it; nothing happens for a cleared slot.
    void Deallocate(DescriptorSetSlot* slot);
    // Makes every set given back at a serial up to `completed` free again.
    void RecycleFreedSets(ExecutionSerial completed);

    const std::vector<VkDescriptorPoolSize>& GetPoolSizesForTesting() const { return mPoolSizes; }
    uint16_t GetMaxSetsForTesting() const { return mMaxSets; }
    size_t GetPoolCountForTesting();

  private:
    DescriptorSetAllocator(Device* device,
                           const std::map<VkDescriptorType, uint32_t>& descriptorCountPerType);
    // Hands every pool to the deferred deleter.
    ~DescriptorSetAllocator() override;

    Device* ToBackend() const;
    MaybeError AllocateDescriptorPool(VkDescriptorSetLayout layout);

    struct DescriptorPool {
        VkDescriptorPool pool = VK_NULL_HANDLE;
        std::vector<VkDescriptorSet> sets;
        std::vector<uint16_t> freeSetIndices;
    };
    struct Deallocation {
        uint32_t poolIndex;
        uint16_t setIndex;
    };
    struct PendingDeallocations {
        ExecutionSerial serial;
        std::vector<Deallocation> deallocations;
    };

    std::vector<VkDescriptorPoolSize> mPoolSizes;
    uint16_t mMaxSets = 0;
    std::mutex mMutex;
    std::vector<uint32_t> mAvailableSetPools;
    std::vector<DescriptorPool> mDescriptorPools;
    std::deque<PendingDeallocations> mPendingDeallocations;
    ExecutionSerial mLastDeallocationSerial = ExecutionSerial(0);
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_DESCRIPTORSETALLOCATORVK_H_
