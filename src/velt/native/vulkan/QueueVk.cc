/*
 * Carries recorded commands to a Vulkan queue and takes back what they used. Callers record into
 * the open context; SubmitPendingCommands ends it, submits it with a fence, files the fence and
 * command pools under the new serial and opens the next context. CheckAndUpdateCompletedSerials
 * later polls the fences, and RecycleCommandsUpTo returns the pools of completed serials for
 * AcquireCommandPoolAndBuffer to reuse. The two fence lists have their own mutexes, but the
 * context and the pool lists are used without a lock here, so their callers must not overlap. At
 * the end WaitForIdleBeforeDestruction comes before DestroyImpl.
 */
#include "velt/native/vulkan/QueueVk.h"

#include <limits>
#include <utility>

#include "velt/native/Error.h"
#include "velt/native/vulkan/CommandBufferVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "velt/platform/TraceEventScope.h"

namespace velt::native::vulkan {

ResultOrError<Ref<Queue>> Queue::Create(Device* device,
                                        const WGPUQueueDescriptor* descriptor,
                                        uint32_t familyIndex) {
    Ref<Queue> queue = AcquireRef(new Queue(device, descriptor, familyIndex));
    VELT_TRY(queue->Initialize());
    return queue;
}

Queue::Queue(Device* device, const WGPUQueueDescriptor* descriptor, uint32_t familyIndex)
    : QueueBase(device, descriptor), mFamilyIndex(familyIndex) {}

Queue::~Queue() = default;

Device* Queue::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

MaybeError Queue::Initialize() {
    Device* device = ToBackend();
    device->GetFunctions().GetDeviceQueue(device->GetVkDevice(), mFamilyIndex, 0, &mQueue);
    // Has to come before the first GetRecordingContext, which hands out the context without
    // opening one.
    VELT_TRY(OpenRecordingContext());
    device->NameObject(VK_OBJECT_TYPE_QUEUE, reinterpret_cast<uint64_t>(mQueue), "Velt_Queue",
                       GetLabel());
    return {};
}

// The pointer stays valid but its contents are replaced by each submission, so a command buffer
// read from it must not be kept past one. A Passive call never clears `mustSubmit`: Passive after
// Normal is still due.
CommandRecordingContext* Queue::GetRecordingContext(PendingSubmitMode mode) {
    mContext.hasCommands = true;
    if (mode == PendingSubmitMode::Normal) {
        mContext.mustSubmit = true;
    }
    return &mContext;
}

// Hands out a command buffer already in the recording state. Each pool holds exactly one buffer,
// so resetting a pool touches no other recording. On failure the pool and buffer are destroyed and
// `*out` is left unwritten.
MaybeError Queue::AcquireCommandPoolAndBuffer(CommandPoolEntry* out) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    VkDevice vkDevice = device->GetVkDevice();

    CommandPoolEntry entry;
    if (!mFreeCommandPools.empty()) {
        // Most recently recycled first; reset only now that it is reused.
        entry = mFreeCommandPools.back();
        // Taken off the list before the reset, so a pool destroyed on failure can't be found there
        // again.
        mFreeCommandPools.pop_back();
        MaybeError reset =
            CheckVkSuccessImpl(fn.ResetCommandPool(vkDevice, entry.pool, 0), "vkResetCommandPool");
        if (reset.IsError()) {
            fn.FreeCommandBuffers(vkDevice, entry.pool, 1, &entry.buffer);
            fn.DestroyCommandPool(vkDevice, entry.pool, nullptr);
            return reset.AcquireError();
        }
    } else {
        VkCommandPoolCreateInfo poolInfo = {};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = mFamilyIndex;
        VELT_TRY(CheckVkSuccessImpl(fn.CreateCommandPool(vkDevice, &poolInfo, nullptr, &entry.pool),
                                    "vkCreateCommandPool"));
        VkCommandBufferAllocateInfo allocateInfo = {};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = entry.pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        MaybeError allocated =
            CheckVkSuccessImpl(fn.AllocateCommandBuffers(vkDevice, &allocateInfo, &entry.buffer),
                               "vkAllocateCommandBuffers");
        if (allocated.IsError()) {
            fn.DestroyCommandPool(vkDevice, entry.pool, nullptr);
            return allocated.AcquireError();
        }
    }

    VkCommandBufferBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    MaybeError begun =
        CheckVkSuccessImpl(fn.BeginCommandBuffer(entry.buffer, &beginInfo), "vkBeginCommandBuffer");
    if (begun.IsError()) {
        fn.FreeCommandBuffers(vkDevice, entry.pool, 1, &entry.buffer);
        fn.DestroyCommandPool(vkDevice, entry.pool, nullptr);
        return begun.AcquireError();
    }
    *out = entry;
    return {};
}

// Adds to the context without clearing it, so it expects a fresh one. Buffers and pools are pushed
// together, and submission pairs them by index.
MaybeError Queue::OpenRecordingContext() {
    CommandPoolEntry entry;
    VELT_TRY(AcquireCommandPoolAndBuffer(&entry));
    mContext.currentCommandBuffer = entry.buffer;
    mContext.currentCommandPool = entry.pool;
    mContext.commandBuffers.push_back(entry.buffer);
    mContext.commandPools.push_back(entry.pool);
    return {};
}

// After two calls the context holds three buffers: the first two ended, the third open for
// SubmitPendingCommands to end.
MaybeError Queue::StartNewCommandBuffer(CommandRecordingContext* context) {
    VELT_TRY(CheckVkSuccessImpl(
        ToBackend()->GetFunctions().EndCommandBuffer(context->currentCommandBuffer),
        "vkEndCommandBuffer"));
    CommandPoolEntry entry;
    VELT_TRY(AcquireCommandPoolAndBuffer(&entry));
    context->currentCommandBuffer = entry.buffer;
    context->currentCommandPool = entry.pool;
    context->commandBuffers.push_back(entry.buffer);
    context->commandPools.push_back(entry.pool);
    // The flag describes the current buffer only. Semaphores, barriers and kept buffers belong to
    // the whole context and carry over.
    context->renderPassRecorded = false;
    return {};
}

MaybeError Queue::SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) {
    {
        VELT_TRACE_SCOPE(GetDevice()->GetPlatform(), Recording, "CommandBufferVk::RecordCommands");
        // Normal mode even when `commandCount` is 0, so an empty submit still reaches the GPU and
        // advances the serial.
        CommandRecordingContext* context = GetRecordingContext(PendingSubmitMode::Normal);
        for (uint32_t i = 0; i < commandCount; ++i) {
            VELT_TRY(static_cast<CommandBuffer*>(commands[i])->RecordCommands(context));
        }
    }
    return SubmitPendingCommands();
}

// Returns an unsignalled fence, as vkQueueSubmit requires. Fences go into the free list as they
// are and are reset only here, which covers both signalled ones and those from a failed submit.
MaybeError Queue::AcquireFence(VkFence* out) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    std::lock_guard<std::mutex> lock(mFreeFencesMutex);
    if (!mFreeFences.empty()) {
        VkFence fence = mFreeFences.back();
        // A fence that fails to reset stays in the list.
        VELT_TRY(
            CheckVkSuccessImpl(fn.ResetFences(device->GetVkDevice(), 1, &fence), "vkResetFences"));
        mFreeFences.pop_back();
        *out = fence;
        return {};
    }
    VkFenceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    VELT_TRY(CheckVkSuccessImpl(fn.CreateFence(device->GetVkDevice(), &createInfo, nullptr, &fence),
                                "vkCreateFence"));
    *out = fence;
    return {};
}

void Queue::MarkPendingCommandsForFlush() {
    mContext.mustSubmit = mContext.mustSubmit || mContext.hasCommands;
}

// Reports what is due, not what is recorded: Passive commands alone give false.
bool Queue::HasPendingCommands() const {
    return mContext.mustSubmit;
}

MaybeError Queue::SubmitPendingCommands() {
    if (!mContext.mustSubmit) {
        return {};
    }
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    // Needs the current buffer still open, so it comes before vkEndCommandBuffer.
    if (!mContext.mappableBuffersToTransition.empty()) {
        Buffer::ReturnMappableBuffersToMapUsage(device, &mContext,
                                                mContext.mappableBuffersToTransition);
    }
    VELT_TRY(CheckVkSuccessImpl(fn.EndCommandBuffer(mContext.currentCommandBuffer),
                                "vkEndCommandBuffer"));

    // Vulkan reads one stage mask per wait semaphore, so the two arrays have equal length.
    // ALL_COMMANDS holds back all the submitted work until the semaphores are signalled.
    std::vector<VkPipelineStageFlags> waitStages(mContext.semaphoresToWait.size(),
                                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    VkSubmitInfo submitInfo = {};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.waitSemaphoreCount = static_cast<uint32_t>(mContext.semaphoresToWait.size());
    submitInfo.pWaitSemaphores = mContext.semaphoresToWait.data();
    submitInfo.pWaitDstStageMask = waitStages.data();
    submitInfo.commandBufferCount = static_cast<uint32_t>(mContext.commandBuffers.size());
    submitInfo.pCommandBuffers = mContext.commandBuffers.data();
    submitInfo.signalSemaphoreCount = static_cast<uint32_t>(mContext.semaphoresToSignal.size());
    submitInfo.pSignalSemaphores = mContext.semaphoresToSignal.data();

    VkFence fence = VK_NULL_HANDLE;
    VELT_TRY(AcquireFence(&fence));
    MaybeError submitted = [&]() -> MaybeError {
        VELT_TRACE_SCOPE(device->GetPlatform(), Recording, "vkQueueSubmit");
        return CheckVkSuccessImpl(fn.QueueSubmit(mQueue, 1, &submitInfo, fence), "vkQueueSubmit");
    }();
    if (submitted.IsError()) {
        std::lock_guard<std::mutex> lock(mFreeFencesMutex);
        mFreeFences.push_back(fence);
        return submitted;
    }

    // Keyed by this submission's serial: the pending one until it advances.
    {
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        for (VkSemaphore semaphore : mContext.semaphoresToWait) {
            device->GetDeferredDeleter()->DeferDestruction(semaphore);
        }
    }
    // Only a successful submit uses up a serial. If 4 was the last, the semaphores above were
    // filed under the pending 5, and after this step the fence and pools get 5 too.
    AdvanceSubmittedSerial();
    const ExecutionSerial serial = GetLastSubmittedSerial();
    {
        std::lock_guard<std::mutex> lock(mSubmittedFencesMutex);
        mSubmittedFences.push_back({fence, serial});
    }
    // A group per serial, in rising order, so RecycleCommandsUpTo can stop at the first newer one.
    if (mSubmittedCommandPools.empty() || mSubmittedCommandPools.back().serial < serial) {
        mSubmittedCommandPools.push_back({serial, {}});
    }
    for (size_t i = 0; i < mContext.commandBuffers.size(); ++i) {
        mSubmittedCommandPools.back().entries.push_back(
            {mContext.commandPools[i], mContext.commandBuffers[i]});
    }
    mContext = CommandRecordingContext();
    return OpenRecordingContext();
}

// With groups 3, 4 and 5 and `serial` 4, groups 3 and 4 move to the free list and 5 stays. The GPU
// must be done with them, since the next use resets the pool.
void Queue::RecycleCommandsUpTo(ExecutionSerial serial) {
    while (!mSubmittedCommandPools.empty() && mSubmittedCommandPools.front().serial <= serial) {
        for (const CommandPoolEntry& entry : mSubmittedCommandPools.front().entries) {
            mFreeCommandPools.push_back(entry);
        }
        mSubmittedCommandPools.pop_front();
    }
}

// With fences 5, 6 and 7 of which 5 and 6 are signalled, this returns 6 and leaves 7 listed. When
// no further fence has completed it returns kBeginningOfGPUTime, not the last completed serial.
ResultOrError<ExecutionSerial> Queue::CheckAndUpdateCompletedSerials() {
    Device* device = ToBackend();
    ExecutionSerial completed = kBeginningOfGPUTime;
    std::lock_guard<std::mutex> lock(mSubmittedFencesMutex);
    while (!mSubmittedFences.empty()) {
        const SubmittedFence& front = mSubmittedFences.front();
        VkResult result = device->GetFunctions().GetFenceStatus(device->GetVkDevice(), front.fence);
        if (result == VK_NOT_READY) {
            break;
        }
        VELT_TRY(CheckVkSuccessImpl(result, "GetFenceStatus"));
        completed = front.serial;
        {
            // Lock order: submitted fences, then free fences.
            std::lock_guard<std::mutex> freeLock(mFreeFencesMutex);
            mFreeFences.push_back(front.fence);
        }
        mSubmittedFences.pop_front();
    }
    return completed;
}

ResultOrError<bool> Queue::WaitForQueueSerial(ExecutionSerial serial, uint64_t timeoutNS) {
    Device* device = ToBackend();
    while (true) {
        // Held through the wait, so that polling on another thread can't recycle the fence, and
        // AcquireFence reset it, in the meantime.
        std::lock_guard<std::mutex> lock(mSubmittedFencesMutex);
        VkFence fence = VK_NULL_HANDLE;
        for (const SubmittedFence& entry : mSubmittedFences) {
            // The first fence at or after the serial is enough: with 5 and 7 listed, waiting for 6
            // waits on 7.
            if (entry.serial >= serial) {
                fence = entry.fence;
                break;
            }
        }
        // No such fence means the serial was completed and its fence removed. A serial not yet
        // submitted looks the same, so callers must submit first.
        if (fence == VK_NULL_HANDLE) {
            return true;
        }
        VkResult result = device->GetFunctions().WaitForFences(device->GetVkDevice(), 1, &fence,
                                                               VK_TRUE, timeoutNS);
        if (result == VK_TIMEOUT) {
            // The largest timeout means wait without limit, so a timeout just starts another
            // round; a shorter one returns false.
            if (timeoutNS == std::numeric_limits<uint64_t>::max()) {
                continue;
            }
            return false;
        }
        VELT_TRY(CheckVkSuccessImpl(result, "vkWaitForFences"));
        // The fence stays listed; CheckAndUpdateCompletedSerials is what removes it and reports
        // the serial.
        return true;
    }
}

MaybeError Queue::WaitForIdleBeforeDestruction() {
    Device* device = ToBackend();
    device->MarkTearingDown();
    const VulkanFunctions& fn = device->GetFunctions();
    // A context with no commands keeps its open buffer, which DestroyImpl then frees.
    if (mContext.hasCommands) {
        // Unsubmitted work is dropped.
        for (size_t i = 0; i < mContext.commandBuffers.size(); ++i) {
            mFreeCommandPools.push_back({mContext.commandPools[i], mContext.commandBuffers[i]});
        }
        mContext = CommandRecordingContext();
    }
    fn.QueueWaitIdle(mQueue);
    std::lock_guard<std::mutex> lock(mSubmittedFencesMutex);
    while (!mSubmittedFences.empty()) {
        VkFence fence = mSubmittedFences.front().fence;
        // Repeats only on a timeout; an error such as a lost device ends the loop, so teardown
        // goes on.
        while (fn.WaitForFences(device->GetVkDevice(), 1, &fence, VK_TRUE,
                                std::numeric_limits<uint64_t>::max()) == VK_TIMEOUT) {
        }
        fn.DestroyFence(device->GetVkDevice(), fence, nullptr);
        mSubmittedFences.pop_front();
    }
    return {};
}

void Queue::DestroyImpl() {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    VkDevice vkDevice = device->GetVkDevice();
    mContext.mustSubmit = false;
    // The context's own pools: always the command buffer first, then its
    // pool. (After the idle wait the context is empty.)
    for (size_t i = 0; i < mContext.commandPools.size(); ++i) {
        if (mContext.commandBuffers[i] != VK_NULL_HANDLE) {
            fn.FreeCommandBuffers(vkDevice, mContext.commandPools[i], 1,
                                  &mContext.commandBuffers[i]);
        }
        fn.DestroyCommandPool(vkDevice, mContext.commandPools[i], nullptr);
    }
    // No submission has waited on these, so they need no deferred destruction.
    for (VkSemaphore semaphore : mContext.semaphoresToWait) {
        fn.DestroySemaphore(vkDevice, semaphore, nullptr);
    }
    mContext = CommandRecordingContext();

    // The largest serial moves all submitted pools to the free list, so one loop destroys them
    // all. This is only valid once the GPU is idle.
    RecycleCommandsUpTo(ExecutionSerial(std::numeric_limits<uint64_t>::max()));
    for (CommandPoolEntry& entry : mFreeCommandPools) {
        if (entry.pool == VK_NULL_HANDLE) {
            continue;
        }
        if (entry.buffer != VK_NULL_HANDLE) {
            fn.FreeCommandBuffers(vkDevice, entry.pool, 1, &entry.buffer);
        }
        fn.DestroyCommandPool(vkDevice, entry.pool, nullptr);
    }
    mFreeCommandPools.clear();
    {
        std::lock_guard<std::mutex> lock(mSubmittedFencesMutex);
        for (const SubmittedFence& entry : mSubmittedFences) {
            fn.DestroyFence(vkDevice, entry.fence, nullptr);
        }
        mSubmittedFences.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mFreeFencesMutex);
        for (VkFence fence : mFreeFences) {
            fn.DestroyFence(vkDevice, fence, nullptr);
        }
        mFreeFences.clear();
    }
    QueueBase::DestroyImpl();
}

// Counts idle fences only, not those still tied to a submission.
size_t Queue::GetFreeFenceCountForTesting() {
    std::lock_guard<std::mutex> lock(mFreeFencesMutex);
    return mFreeFences.size();
}

}  // namespace velt::native::vulkan
