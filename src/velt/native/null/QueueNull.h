// The null backend's queue: all submitted work is complete as soon as the
// serials are refreshed.
#ifndef VELT_NATIVE_NULL_QUEUENULL_H_
#define VELT_NATIVE_NULL_QUEUENULL_H_

#include "velt/foundation/Ref.h"
#include "velt/native/Queue.h"

namespace velt::native::null {

class Device;

class Queue final : public QueueBase {
  public:
    // Cannot fail.
    static Ref<Queue> Create(Device* device, const WGPUQueueDescriptor* descriptor);

    void MarkPendingCommandsForFlush() override;
    // Drops the device's queued host copies without running them.
    MaybeError WaitForIdleBeforeDestruction() override;
    // Every serial counts as complete at once, even one not yet submitted.
    ResultOrError<bool> WaitForQueueSerial(ExecutionSerial serial, uint64_t timeoutNS) override;
    // The last submitted serial: nothing is ever still running.
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override;
    bool HasPendingCommands() const override;
    MaybeError SubmitPendingCommands() override;

  protected:
    // Runs the device's pending host copies, then the command buffers'
    // copies, clears, writes and resolves on host storage, then counts one
    // more submitted serial.
    MaybeError SubmitImpl(uint32_t commandCount, CommandBufferBase* const* commands) override;
    // Copies straight into the buffer's host storage.
    MaybeError WriteBufferImpl(BufferBase* buffer,
                               uint64_t bufferOffset,
                               const void* data,
                               size_t size) override;

  private:
    Queue(Device* device, const WGPUQueueDescriptor* descriptor);
    ~Queue() override;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_QUEUENULL_H_
