// Execution serials: the submitted and completed progress of a queue, and the
// operations through which the frontend drives the backend queue.
#ifndef VELT_NATIVE_EXECUTIONQUEUEBASE_H_
#define VELT_NATIVE_EXECUTIONQUEUEBASE_H_

#include <atomic>
#include <cstdint>

#include "velt/native/ErrorData.h"

namespace velt::native {

// A queue submission number; each submission takes the next one. A distinct
// type so that serials are not mixed up with sizes or ids; compare them
// directly and convert explicitly for arithmetic.
enum class ExecutionSerial : uint64_t {};

// The serial before the first submission: everything up to it is complete.
inline constexpr ExecutionSerial kBeginningOfGPUTime = ExecutionSerial(0);

// The serial-keeping part of every queue.
class ExecutionQueueBase {
  public:
    ExecutionQueueBase();
    virtual ~ExecutionQueueBase();

    // Newest serial known to have finished.
    ExecutionSerial GetCompletedSerial() const;
    // Serial of the newest submission.
    ExecutionSerial GetLastSubmittedSerial() const;
    // The serial that the work being recorded now will carry.
    ExecutionSerial GetNextSubmitSerial() const;
    // The serial after which everything recorded so far is done: the last
    // submitted one, plus one while recorded work is not yet submitted.
    ExecutionSerial GetWorkDoneSerial() const;
    // Submitted work has not completed, or recorded work is not submitted.
    bool HasWorkInFlight() const;

    // Called by the backend's submission right after it submits.
    void AdvanceSubmittedSerial();
    // Asks the backend for the newest completed serial and raises the
    // completed serial to it; never lowers it. A backend error is returned
    // as is and changes nothing.
    MaybeError RefreshCompletedSerial();
    // Submits pending work unless `serial` is already submitted.
    MaybeError FlushUpToSerial(ExecutionSerial serial);
    // Counts every serial handed out so far as completed (device loss and
    // destruction): both serials become the last submitted one plus one.
    void MarkAllSubmittedComplete();

    // Recorded but unsubmitted commands must go out at the next opportunity.
    virtual void MarkPendingCommandsForFlush() = 0;
    // On device destruction: finish or drop outstanding work and wait until
    // everything submitted has completed.
    virtual MaybeError WaitForIdleBeforeDestruction() = 0;
    // Blocks up to `timeoutNS` until `serial` completes; true when it did.
    virtual ResultOrError<bool> WaitForQueueSerial(ExecutionSerial serial, uint64_t timeoutNS) = 0;
    // The newest completed serial according to the GPU (fences, events).
    virtual ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() = 0;
    // Recorded work not yet submitted exists.
    virtual bool HasPendingCommands() const = 0;
    // Submits the recorded work now, which advances the submitted serial.
    virtual MaybeError SubmitPendingCommands() = 0;

  private:
    std::atomic<uint64_t> mDoneSerial{0};
    std::atomic<uint64_t> mSubmittedSerial{0};
};

}  // namespace velt::native

#endif  // VELT_NATIVE_EXECUTIONQUEUEBASE_H_
