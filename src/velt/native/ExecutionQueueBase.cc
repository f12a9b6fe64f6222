// Serial bookkeeping shared by every backend queue.
#include "velt/native/ExecutionQueueBase.h"

#include "velt/native/Error.h"

namespace velt::native {

ExecutionQueueBase::ExecutionQueueBase() = default;

ExecutionQueueBase::~ExecutionQueueBase() = default;

ExecutionSerial ExecutionQueueBase::GetCompletedSerial() const {
    return ExecutionSerial(mDoneSerial.load(std::memory_order_acquire));
}

ExecutionSerial ExecutionQueueBase::GetLastSubmittedSerial() const {
    return ExecutionSerial(mSubmittedSerial.load(std::memory_order_acquire));
}

ExecutionSerial ExecutionQueueBase::GetNextSubmitSerial() const {
    return ExecutionSerial(mSubmittedSerial.load(std::memory_order_acquire) + 1);
}

ExecutionSerial ExecutionQueueBase::GetWorkDoneSerial() const {
    // The fallback when nothing is pending is the submitted serial itself, not the completed one,
    // so the result may still lie ahead of what the GPU has finished.
    const uint64_t submitted = mSubmittedSerial.load(std::memory_order_acquire);
    return ExecutionSerial(HasPendingCommands() ? submitted + 1 : submitted);
}

bool ExecutionQueueBase::HasWorkInFlight() const {
    if (mDoneSerial.load(std::memory_order_acquire) <
        mSubmittedSerial.load(std::memory_order_acquire)) {
        return true;
    }
    return HasPendingCommands();
}

void ExecutionQueueBase::AdvanceSubmittedSerial() {
    // One atomic read-modify-write, so concurrent submissions each take a distinct serial. Its
    // release side pairs with the acquire loads in the getters.
    mSubmittedSerial.fetch_add(1, std::memory_order_acq_rel);
}

MaybeError ExecutionQueueBase::RefreshCompletedSerial() {
    ExecutionSerial completed = kBeginningOfGPUTime;
    VELT_TRY_ASSIGN(completed, CheckAndUpdateCompletedSerials());
    // A maximum rather than a store: two refreshes racing must never move
    // the completed serial backwards.
    const uint64_t newValue = static_cast<uint64_t>(completed);
    uint64_t current = mDoneSerial.load(std::memory_order_acquire);
    // A failed exchange reloads `current`, so the test runs again on the fresh value. With 3
    // stored and 5 to write, a rival that stores 7 first ends the loop and 7 stays. Spurious
    // failures of the weak form only cost another pass.
    while (current < newValue &&
           !mDoneSerial.compare_exchange_weak(current, newValue, std::memory_order_acq_rel)) {
    }
    return {};
}

MaybeError ExecutionQueueBase::FlushUpToSerial(ExecutionSerial serial) {
    // With 2 as the last submitted serial, asking for 2 returns here even if newer work is
    // recorded, while asking for 3 goes on to submit.
    if (serial <= GetLastSubmittedSerial()) {
        return {};
    }
    MarkPendingCommandsForFlush();
    return SubmitPendingCommands();
}

void ExecutionQueueBase::MarkAllSubmittedComplete() {
    // `fetch_add` returns the old value, hence the extra one: after five submissions both serials
    // end at 6. The submitted serial rises first, so the completed one does not overtake it here.
    const uint64_t newSerial = mSubmittedSerial.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Raised like RefreshCompletedSerial so that a concurrent refresh that
    // read an older value cannot lower it afterwards.
    uint64_t current = mDoneSerial.load(std::memory_order_acquire);
    while (current < newSerial &&
           !mDoneSerial.compare_exchange_weak(current, newSerial, std::memory_order_acq_rel)) {
    }
}

}  // namespace velt::native
