// The Vulkan backend's queue: it records every command of the backend into
// one recording context, submits it with a fence per serial, learns
// completed serials by polling the fences, and reuses fences and command
// pools once their serial has completed.
#ifndef VELT_NATIVE_VULKAN_QUEUEVK_H_
#define VELT_NATIVE_VULKAN_QUEUEVK_H_

#include <deque>
#include <mutex>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/Queue.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;

struct CommandPoolEntry {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
};

// Whether recorded commands force a submission of their own.
enum class PendingSubmitMode {
    // The commands must be submitted.
    Normal = 0,
    // The commands ride on the next submission without forcing one.
    Passive = 1,
};

// What the next submission carries. Reset to a fresh one after each.
struct CommandRecordingContext {
    VkCommandBuffer currentCommandBuffer = VK_NULL_HANDLE;
    VkCommandPool currentCommandPool = VK_NULL_HANDLE;
    // Waited on by the next submission, then destroyed once it completes.
    std::vector<VkSemaphore> semaphoresToWait;
    // Signalled by the next submission; owned elsewhere.
    std::vector<VkSemaphore> semaphoresToSignal;
    bool mustSubmit = false;
    bool hasCommands = false;
    // Every command buffer of the context in recording order, with its
    // pool; the last is the current one.
    std::vector<VkCommandBuffer> commandBuffers;
    std::vector<VkCommandPool> commandPools;
    // Mappable buffers used by the context's commands, moved back to their
    // map usages right before the submission; each appears once.
    std::vector<Ref<Buffer>> mappableBuffersToTransition;
    // Buffers the recorded commands use that nothing else keeps alive (the
    // temporary buffers of texture-to-texture copies).
    std::vector<Ref<Buffer>> keptAliveBuffers;
    // A render pass was recorded into the current command buffer.
    bool renderPassRecorded = false;

    // Pending buffer barriers: group A for destinations at the draw-indirect,
    // vertex-input or vertex-shader stages, group B for all others.
    struct PendingBarrier {
        VkAccessFlags srcAccess = 0;
        VkAccessFlags dstAccess = 0;
        VkPipelineStageFlags srcStages = 0;
        VkPipelineStageFlags dstStages = 0;
    };
    PendingBarrier pendingBarrierA;
    PendingBarrier pendingBarrierB;

    void AddBufferBarrier(VkAccessFlags srcAccess,
                          VkAccessFlags dstAccess,
                          VkPipelineStageFlags srcStages,
                          VkPipelineStageFlags dstStages);
    // Records the pending groups with both stage masks set as one
    // vkCmdPipelineBarrier, then clears both groups.
    void EmitBufferBarriers(Device* device);
};

class Queue final : public QueueBase {
  public:
    static ResultOrError<Ref<Queue>> Create(Device* device,
                                            const WGPUQueueDescriptor* descriptor,
                                            uint32_t familyIndex);

    VkQueue GetHandle() const { return mQueue; }
    // Marks the context as having commands; Normal mode also makes them
    // due for submission.
    CommandRecordingContext* GetRecordingContext(PendingSubmitMode mode);
    // Ends the current command buffer and continues in a new one; all are
    // submitted together, in order.
    MaybeError StartNewCommandBuffer(CommandRecordingContext* context);
    // Returns the pools of every submission up to `serial` to the free list.
    void RecycleCommandsUpTo(ExecutionSerial serial);

    void MarkPendingCommandsForFlush() override;
    MaybeError WaitForIdleBeforeDestruction() override;
    ResultOrError<bool> WaitForQueueSerial(ExecutionSerial serial, uint64_t timeoutNS) override;
    // The newest serial whose fence is signalled; fences complete in order,
    // so the walk stops at the first one that is not.
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override;
    bool HasPendingCommands() const override;
    // Submits nothing (and keeps the serial) unless commands are due; a
    // failed submit returns its fence to the free list.
    MaybeError SubmitPendingCommands() override;

    size_t GetFreeFenceCountForTesting();
    size_t GetFreeCommandPoolCountForTesting() const { return mFreeCommandPools.size(); }

  protected:
    void DestroyImpl() override;
    // Records each command buffer into the context in order, then submits.
    // A recording error is returned before anything is submitted.
    MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) override;

  private:
    Queue(Device* device, const WGPUQueueDescriptor* descriptor, uint32_t familyIndex);
    ~Queue() override;

    MaybeError Initialize();
    MaybeError OpenRecordingContext();
    // Out-parameters rather than results: GCC misreads a Result of these
    // small trivially copyable values as possibly uninitialised.
    MaybeError AcquireCommandPoolAndBuffer(CommandPoolEntry* entry);
    MaybeError AcquireFence(VkFence* fence);
    Device* ToBackend() const;

    struct SubmittedFence {
        VkFence fence;
        ExecutionSerial serial;
    };
    struct SubmittedPools {
        ExecutionSerial serial;
        std::vector<CommandPoolEntry> entries;
    };

    std::mutex mSubmittedFencesMutex;
    std::deque<SubmittedFence> mSubmittedFences;
    std::mutex mFreeFencesMutex;
    std::vector<VkFence> mFreeFences;
    std::deque<SubmittedPools> mSubmittedCommandPools;
    std::vector<CommandPoolEntry> mFreeCommandPools;
    CommandRecordingContext mContext;
    uint32_t mFamilyIndex;
    VkQueue mQueue = VK_NULL_HANDLE;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_QUEUEVK_H_
