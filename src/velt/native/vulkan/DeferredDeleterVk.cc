/*
 * Parks Vulkan handles in one queue per handle type, grouped by the execution serial current at
 * their release, and destroys a group once the completed serial reaches it. The DeferDestruction
 * overloads all go through Defer, which asks the serial callback and appends to the queue of that
 * type. Tick later drains the queues from the front through TickQueue, giving each type its own
 * destroy call. Both ends rely on serials rising from front to back.
 */
#include "velt/native/vulkan/DeferredDeleterVk.h"

#include <algorithm>

#include "velt/native/vulkan/VulkanFunctions.h"

namespace velt::native::vulkan {

// The function table is kept as a plain pointer and must outlive the deleter. The callback is
// stored rather than one result, since each release needs the serial current at that moment.
DeferredDeleter::DeferredDeleter(const VulkanFunctions* functions,
                                 VkDevice device,
                                 VkInstance instance,
                                 std::function<ExecutionSerial()> nextSubmitSerial)
    : mFunctions(functions),
      mDevice(device),
      mInstance(instance),
      mNextSubmitSerial(std::move(nextSubmitSerial)) {}

DeferredDeleter::~DeferredDeleter() = default;

template <typename T>
void DeferredDeleter::Defer(T handle) {
    // Lookup by type compiles only while the tuple holds exactly one queue for this handle type.
    SerialQueue<T>& queue = std::get<SerialQueue<T>>(mQueues);
    const ExecutionSerial serial = mNextSubmitSerial();
    // With serial 5 at the back, a release at 5 joins that entry and one at 6 opens a new entry. A
    // lower serial would join the back entry too, so the order holds and the handle just waits
    // longer.
    if (queue.empty() || queue.back().serial < serial) {
        queue.push_back({serial, {}});
    }
    queue.back().handles.push_back(handle);
}

// A further handle type needs an overload here, a queue in mQueues and a TickQueue call in Tick;
// without the last, its handles would pile up and never be destroyed.
void DeferredDeleter::DeferDestruction(VkBuffer handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkImage handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkDeviceMemory handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkPipelineLayout handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkFence handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkFramebuffer handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkImageView handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkShaderModule handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkPipeline handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkSwapchainKHR handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkSurfaceKHR handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkSemaphore handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkDescriptorPool handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkQueryPool handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkSamplerYcbcrConversion handle) {
    Defer(handle);
}
void DeferredDeleter::DeferDestruction(VkSampler handle) {
    Defer(handle);
}

ExecutionSerial DeferredDeleter::GetLatestPendingSerial() const {
    ExecutionSerial latest = kBeginningOfGPUTime;
    std::apply(
        [&](const auto&... queues) {
            ((latest = queues.empty() ? latest : std::max(latest, queues.back().serial)), ...);
        },
        mQueues);
    return latest;
}

template <typename T>
void DeferredDeleter::TickQueue(ExecutionSerial completedSerial,
                                void (*destroy)(const DeferredDeleter*, T)) {
    SerialQueue<T>& queue = std::get<SerialQueue<T>>(mQueues);
    // Stops at the first entry still pending: with entries at 3, 5 and 8 and a completed serial of
    // 5, the first two go and 8 stays.
    while (!queue.empty() && queue.front().serial <= completedSerial) {
        for (T handle : queue.front().handles) {
            destroy(this, handle);
        }
        queue.pop_front();
    }
}

void DeferredDeleter::Tick(ExecutionSerial completedSerial) {
    const ExecutionSerial s = completedSerial;
    // The handle type is spelled out because a lambda cannot have it deduced. The lambda captures
    // nothing, so that it converts to a plain function pointer, and gets the deleter as an
    // argument instead.
    TickQueue<VkBuffer>(s, [](const DeferredDeleter* d, VkBuffer h) {
        d->mFunctions->DestroyBuffer(d->mDevice, h, nullptr);
    });
    TickQueue<VkImage>(s, [](const DeferredDeleter* d, VkImage h) {
        d->mFunctions->DestroyImage(d->mDevice, h, nullptr);
    });
    TickQueue<VkDeviceMemory>(s, [](const DeferredDeleter* d, VkDeviceMemory h) {
        d->mFunctions->FreeMemory(d->mDevice, h, nullptr);
    });
    TickQueue<VkPipelineLayout>(s, [](const DeferredDeleter* d, VkPipelineLayout h) {
        d->mFunctions->DestroyPipelineLayout(d->mDevice, h, nullptr);
    });
    TickQueue<VkFence>(s, [](const DeferredDeleter* d, VkFence h) {
        d->mFunctions->DestroyFence(d->mDevice, h, nullptr);
    });
    TickQueue<VkFramebuffer>(s, [](const DeferredDeleter* d, VkFramebuffer h) {
        d->mFunctions->DestroyFramebuffer(d->mDevice, h, nullptr);
    });
    TickQueue<VkImageView>(s, [](const DeferredDeleter* d, VkImageView h) {
        d->mFunctions->DestroyImageView(d->mDevice, h, nullptr);
    });
    TickQueue<VkShaderModule>(s, [](const DeferredDeleter* d, VkShaderModule h) {
        d->mFunctions->DestroyShaderModule(d->mDevice, h, nullptr);
    });
    TickQueue<VkPipeline>(s, [](const DeferredDeleter* d, VkPipeline h) {
        d->mFunctions->DestroyPipeline(d->mDevice, h, nullptr);
    });
    TickQueue<VkSwapchainKHR>(s, [](const DeferredDeleter* d, VkSwapchainKHR h) {
        d->mFunctions->DestroySwapchainKHR(d->mDevice, h, nullptr);
    });
    TickQueue<VkSurfaceKHR>(s, [](const DeferredDeleter* d, VkSurfaceKHR h) {
        // Surfaces are children of the instance, so this call takes mInstance where the others
        // take the device.
        d->mFunctions->DestroySurfaceKHR(d->mInstance, h, nullptr);
    });
    TickQueue<VkSemaphore>(s, [](const DeferredDeleter* d, VkSemaphore h) {
        d->mFunctions->DestroySemaphore(d->mDevice, h, nullptr);
    });
    TickQueue<VkDescriptorPool>(s, [](const DeferredDeleter* d, VkDescriptorPool h) {
        d->mFunctions->DestroyDescriptorPool(d->mDevice, h, nullptr);
    });
    TickQueue<VkQueryPool>(s, [](const DeferredDeleter* d, VkQueryPool h) {
        d->mFunctions->DestroyQueryPool(d->mDevice, h, nullptr);
    });
    TickQueue<VkSamplerYcbcrConversion>(
        s, [](const DeferredDeleter* d, VkSamplerYcbcrConversion h) {
            d->mFunctions->DestroySamplerYcbcrConversion(d->mDevice, h, nullptr);
        });
    TickQueue<VkSampler>(s, [](const DeferredDeleter* d, VkSampler h) {
        d->mFunctions->DestroySampler(d->mDevice, h, nullptr);
    });
}

}  // namespace velt::native::vulkan
