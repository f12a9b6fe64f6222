#include "velt/native/null/QueueNull.h"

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

}  // namespace velt::native::null
