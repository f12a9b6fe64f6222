/*
 * Runs submitted work on the host inside the submit call, so nothing is left in flight afterwards.
 * A submission drains the device's pending operations, executes its command buffers in order and
 * then advances the submitted serial. Refreshing the serials reports that last submitted serial as
 * completed. Buffer writes bypass the pending list and change host storage at once.
 */
#include "velt/native/null/QueueNull.h"

#include <cstring>

#include "velt/native/Error.h"
#include "velt/native/null/BufferNull.h"
#include "velt/native/null/CommandBufferNull.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

Ref<Queue> Queue::Create(Device* device, const WGPUQueueDescriptor* descriptor) {
    return AcquireRef(new Queue(device, descriptor));
}

Queue::Queue(Device* device, const WGPUQueueDescriptor* descriptor)
    : QueueBase(device, descriptor) {}

Queue::~Queue() = default;

void Queue::MarkPendingCommandsForFlush() {}

MaybeError Queue::WaitForIdleBeforeDestruction() {
    static_cast<Device*>(GetDevice())->DropPendingOperations();
    return {};
}

ResultOrError<bool> Queue::WaitForQueueSerial(ExecutionSerial serial, uint64_t timeoutNS) {
    return true;
}

ResultOrError<ExecutionSerial> Queue::CheckAndUpdateCompletedSerials() {
    return GetLastSubmittedSerial();
}

bool Queue::HasPendingCommands() const {
    return false;
}

MaybeError Queue::SubmitPendingCommands() {
    return {};
}

MaybeError Queue::SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) {
    // Earlier queue writes and staging copies land first, then the command
    // buffers run in order.
    VELT_TRY(static_cast<Device*>(GetDevice())->RunPendingOperations());
    for (uint32_t i = 0; i < commandCount; ++i) {
        static_cast<CommandBuffer*>(commands[i])->Execute();
    }
    // Comes last, so an error from the pending operations leaves the serial unchanged. Those
    // operations refreshed the completed serial earlier, so this submission counts as completed
    // from the next refresh.
    AdvanceSubmittedSerial();
    return {};
}

MaybeError Queue::WriteBufferImpl(BufferBase* buffer,
                                  uint64_t bufferOffset,
                                  const void* data,
                                  size_t size) {
    // An empty write may come with a null `data`, which memcpy does not permit even for zero
    // bytes.
    if (size != 0) {
        std::memcpy(static_cast<Buffer*>(buffer)->GetBackingData() + bufferOffset, data, size);
    }
    return {};
}

}  // namespace velt::native::null

namespace velt::native::null {

// An alignment of 1 accepts every row pitch, so rows need no padding.
uint32_t Device::GetCopyRowPitchAlignment() const {
    return 1;
}

uint64_t Device::GetCopyOffsetAlignment() const {
    return 1;
}

}  // namespace velt::native::null
