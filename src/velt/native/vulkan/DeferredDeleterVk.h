// Deferred destruction of Vulkan handles: a handle released while commands
// that may use it are still recorded or running is destroyed only once the
// queue has completed the serial of those commands.
#ifndef VELT_NATIVE_VULKAN_DEFERREDDELETERVK_H_
#define VELT_NATIVE_VULKAN_DEFERREDDELETERVK_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

struct VulkanFunctions;

// Has no lock of its own: the device keeps it beside a mutex that every
// caller holds around each call (lock order: memory allocator, then
// deleter).
class DeferredDeleter {
  public:
    // `nextSubmitSerial` tells the serial of the commands being recorded now
    // (the queue's last submitted serial plus one).
    DeferredDeleter(const VulkanFunctions* functions,
                    VkDevice device,
                    VkInstance instance,
                    std::function<ExecutionSerial()> nextSubmitSerial);
    // Frees the queues' storage only: the device has flushed them with Tick
    // before.
    ~DeferredDeleter();

    DeferredDeleter(const DeferredDeleter&) = delete;
    DeferredDeleter& operator=(const DeferredDeleter&) = delete;

    void DeferDestruction(VkBuffer handle);
    void DeferDestruction(VkImage handle);
    void DeferDestruction(VkDeviceMemory handle);
    void DeferDestruction(VkPipelineLayout handle);
    void DeferDestruction(VkFence handle);
    void DeferDestruction(VkFramebuffer handle);
    void DeferDestruction(VkImageView handle);
    void DeferDestruction(VkShaderModule handle);
    void DeferDestruction(VkPipeline handle);
    void DeferDestruction(VkSwapchainKHR handle);
    void DeferDestruction(VkSurfaceKHR handle);
    void DeferDestruction(VkSemaphore handle);
    void DeferDestruction(VkDescriptorPool handle);
    void DeferDestruction(VkQueryPool handle);
    void DeferDestruction(VkSamplerYcbcrConversion handle);
    void DeferDestruction(VkSampler handle);

    // The serial released handles are keyed by now.
    ExecutionSerial GetReleaseSerial() const { return mNextSubmitSerial(); }
    // The largest serial still queued; 0 when nothing is.
    ExecutionSerial GetLatestPendingSerial() const;
    // Destroys every handle whose serial is at most `completedSerial`, type
    // by type in a fixed order (buffers and images before their memory,
    // framebuffers before views, swap chains before surfaces).
    void Tick(ExecutionSerial completedSerial);

  private:
    template <typename T>
    struct Entry {
        ExecutionSerial serial;
        std::vector<T> handles;
    };
    template <typename T>
    using SerialQueue = std::deque<Entry<T>>;

    template <typename T>
    void Defer(T handle);
    template <typename T>
    void TickQueue(ExecutionSerial completedSerial, void (*destroy)(const DeferredDeleter*, T));

    const VulkanFunctions* mFunctions;
    VkDevice mDevice;
    VkInstance mInstance;
    std::function<ExecutionSerial()> mNextSubmitSerial;
    // In the order Tick walks them.
    std::tuple<SerialQueue<VkBuffer>,
               SerialQueue<VkImage>,
               SerialQueue<VkDeviceMemory>,
               SerialQueue<VkPipelineLayout>,
               SerialQueue<VkFence>,
               SerialQueue<VkFramebuffer>,
               SerialQueue<VkImageView>,
               SerialQueue<VkShaderModule>,
               SerialQueue<VkPipeline>,
               SerialQueue<VkSwapchainKHR>,
               SerialQueue<VkSurfaceKHR>,
               SerialQueue<VkSemaphore>,
               SerialQueue<VkDescriptorPool>,
               SerialQueue<VkQueryPool>,
               SerialQueue<VkSamplerYcbcrConversion>,
               SerialQueue<VkSampler>>
        mQueues;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_DEFERREDDELETERVK_H_
