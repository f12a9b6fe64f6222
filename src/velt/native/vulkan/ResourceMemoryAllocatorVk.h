// Device memory for the buffers and textures of a Vulkan device: a memory
// type chosen per request, then a block of a shared memory object (buddy
// system, objects pooled per type) or a dedicated object, mapped when the
// caller needs host access. Releases wait for the queue serial pending when
// they were asked for.
#ifndef VELT_NATIVE_VULKAN_RESOURCEMEMORYALLOCATORVK_H_
#define VELT_NATIVE_VULKAN_RESOURCEMEMORYALLOCATORVK_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "velt/native/BuddyMemoryAllocator.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/PooledResourceMemoryAllocator.h"
#include "velt/native/ResourceMemoryAllocation.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class DeferredDeleter;
struct VulkanFunctions;
struct VulkanPhysicalDeviceInfo;

// What the caller needs of the memory; a set of flags.
enum class MemoryAllocationKind : uint8_t {
    None = 0,
    LazilyAllocated = 1,
    DeviceLocal = 4,
    ReadMappable = 8,
    WriteMappable = 16,
    HostCached = 32,
};
constexpr MemoryAllocationKind operator|(MemoryAllocationKind a, MemoryAllocationKind b) {
    return static_cast<MemoryAllocationKind>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool HasKind(MemoryAllocationKind set, MemoryAllocationKind kind) {
    return (static_cast<uint8_t>(set) & static_cast<uint8_t>(kind)) != 0;
}

// The default heap block size: requests below half of it are sub-allocated.
inline constexpr uint64_t kDefaultHeapBlockSize = uint64_t{8} << 20;

// One VkDeviceMemory. It frees nothing itself: the memory goes through the
// deferred deleter.
class ResourceHeap : public ResourceHeapBase {
  public:
    ResourceHeap(VkDeviceMemory memory, uint32_t memoryType, uint64_t size)
        : mMemory(memory), mMemoryType(memoryType), mSize(size) {}
    ~ResourceHeap() override;

    VkDeviceMemory GetMemory() const { return mMemory; }
    uint32_t GetMemoryType() const { return mMemoryType; }
    uint64_t GetSize() const { return mSize; }

  private:
    VkDeviceMemory mMemory;
    uint32_t mMemoryType;
    uint64_t mSize;
};

// The index of the memory type best fitting `requirements` and `kind`, or
// -1 when none fits.
int ChooseMemoryTypeIndex(const VulkanPhysicalDeviceInfo& info,
                          const VkMemoryRequirements& requirements,
                          MemoryAllocationKind kind);

// Whether a memory type is device-local, host-visible, host-coherent and
// host-cached at once.
bool HasDeviceLocalHostCachedCoherentMemoryType(const VulkanPhysicalDeviceInfo& info);

// Every operation runs with the device's allocator mutex held; the deleter's
// mutex is taken inside it (lock order: allocator, then deleter).
class ResourceMemoryAllocator {
  public:
    ResourceMemoryAllocator(const VulkanFunctions* functions,
                            VkDevice device,
                            const VulkanPhysicalDeviceInfo* info,
                            DeferredDeleter* deleter,
                            std::mutex* deleterMutex,
                            uint64_t heapBlockSize,
                            bool disableSuballocation);
    ~ResourceMemoryAllocator();

    // An allocation for `requirements`: out of memory when no memory type
    // fits or the driver has no memory left.
    ResultOrError<ResourceMemoryAllocation> Allocate(const VkMemoryRequirements& requirements,
                                                     MemoryAllocationKind kind,
                                                     bool forceDisableSubAllocation);
    // Releases once the pending serial completes; the record is invalid on
    // return.
    void Deallocate(ResourceMemoryAllocation* allocation);
    void Tick(ExecutionSerial completedSerial);
    // Releases every pooled memory object.
    void DestroyPool();

    ExecutionSerial GetLatestPendingSerial() const;
    uint64_t GetTotalUsedMemory() const { return mTotalUsedMemory; }
    uint64_t GetTotalHeapMemory() const { return mTotalHeapMemory; }

  private:
    class SingleTypeAllocator;

    ExecutionSerial GetReleaseSerial() const;
    void DeallocateHeap(std::unique_ptr<ResourceHeapBase> heap);

    const VulkanFunctions* mFunctions;
    VkDevice mDevice;
    const VulkanPhysicalDeviceInfo* mInfo;
    DeferredDeleter* mDeleter;
    std::mutex* mDeleterMutex;
    bool mDisableSuballocation;
    uint64_t mMaxSizeForSuballocation;
    std::vector<std::unique_ptr<SingleTypeAllocator>> mAllocatorsPerType;
    struct PendingSubAllocations {
        ExecutionSerial serial;
        std::vector<ResourceMemoryAllocation> allocations;
    };
    std::deque<PendingSubAllocations> mSubAllocationsToRelease;
    std::map<ExecutionSerial, uint64_t> mUsedBytesToRelease;
    std::map<ExecutionSerial, uint64_t> mHeapBytesToRelease;
    uint64_t mTotalHeapMemory = 0;
    uint64_t mTotalUsedMemory = 0;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_RESOURCEMEMORYALLOCATORVK_H_
