// Tests of the submitted and completed serials of a queue.
#include "velt/native/ExecutionQueueBase.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Error.h"

namespace velt::native {
namespace {

// A backend queue whose GPU progress and pending work the test sets.
class ExecutionQueueBaseFakeQueue : public ExecutionQueueBase {
  public:
    // Only counts the call; submitting stays a separate step, so tests can check both halves of a
    // flush.
    void MarkPendingCommandsForFlush() override { ++markCount; }
    MaybeError WaitForIdleBeforeDestruction() override { return {}; }
    ResultOrError<bool> WaitForQueueSerial(ExecutionSerial, uint64_t) override { return true; }
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override {
        // Tested before `gpuCompleted` is read, so a set flag yields the error whatever progress
        // the test has configured.
        if (failCheck) {
            return VELT_INTERNAL_ERROR("fence lost");
        }
        return gpuCompleted;
    }
    bool HasPendingCommands() const override { return pendingCommands; }
    MaybeError SubmitPendingCommands() override {
        ++submitCount;
        pendingCommands = false;
        // The base class leaves this advance to the backend; without it a flush would submit but
        // the last submitted serial would stay put.
        AdvanceSubmittedSerial();
        return {};
    }

    // Moves the serial without touching `submitCount` or `pendingCommands`, so the counters later
    // show only what a flush did.
    void SubmitTimes(int count) {
        for (int i = 0; i < count; ++i) {
            AdvanceSubmittedSerial();
        }
    }

    ExecutionSerial gpuCompleted = kBeginningOfGPUTime;
    bool pendingCommands = false;
    bool failCheck = false;
    int markCount = 0;
    int submitCount = 0;
};

ExecutionSerial Serial(uint64_t value) {
    return ExecutionSerial(value);
}

TEST(ExecutionQueueBaseTest, NewQueue) {
    ExecutionQueueBaseFakeQueue queue;
    EXPECT_EQ(queue.GetCompletedSerial(), Serial(0));
    EXPECT_EQ(queue.GetLastSubmittedSerial(), Serial(0));
    EXPECT_EQ(queue.GetNextSubmitSerial(), Serial(1));
    EXPECT_EQ(queue.GetWorkDoneSerial(), Serial(0));
    EXPECT_FALSE(queue.HasWorkInFlight());
}

TEST(ExecutionQueueBaseTest, WorkInFlightAndWorkDoneSerial) {
    ExecutionQueueBaseFakeQueue queue;
    queue.SubmitTimes(3);
    EXPECT_TRUE(queue.HasWorkInFlight());
    EXPECT_EQ(queue.GetWorkDoneSerial(), Serial(3));
    // Recording alone moves the work-done serial from 3 to 4; the submitted serial is still 3.
    queue.pendingCommands = true;
    EXPECT_EQ(queue.GetWorkDoneSerial(), Serial(4));

    // Raising the completed serial to 3 makes it equal to the submitted one, which leaves the
    // pending flag as the only reason for work to be in flight.
    queue.gpuCompleted = Serial(3);
    ASSERT_TRUE(queue.RefreshCompletedSerial().IsSuccess());
    // Everything submitted is done, but recorded work is still waiting.
    EXPECT_TRUE(queue.HasWorkInFlight());
    queue.pendingCommands = false;
    EXPECT_FALSE(queue.HasWorkInFlight());
}

TEST(ExecutionQueueBaseTest, RefreshNeverLowersTheCompletedSerial) {
    ExecutionQueueBaseFakeQueue queue;
    queue.SubmitTimes(5);
    queue.gpuCompleted = Serial(4);
    ASSERT_TRUE(queue.RefreshCompletedSerial().IsSuccess());
    EXPECT_EQ(queue.GetCompletedSerial(), Serial(4));

    // The backend now reports less than the stored 4. The refresh still succeeds, but its loop is
    // never entered.
    queue.gpuCompleted = Serial(2);
    ASSERT_TRUE(queue.RefreshCompletedSerial().IsSuccess());
    EXPECT_EQ(queue.GetCompletedSerial(), Serial(4));

    queue.failCheck = true;
    // Set above the stored 4 on purpose: if the failed refresh used this value, the completed
    // serial would become 5 and the last check would catch it.
    queue.gpuCompleted = Serial(5);
    MaybeError result = queue.RefreshCompletedSerial();
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(), "fence lost");
    EXPECT_EQ(queue.GetCompletedSerial(), Serial(4));
}

TEST(ExecutionQueueBaseTest, FlushUpToSerialSubmitsOnlyWhatIsNotSubmitted) {
    ExecutionQueueBaseFakeQueue queue;
    queue.SubmitTimes(2);
    queue.pendingCommands = true;

    // Serial 2 is already out, so the pending work must stay untouched: neither marked nor
    // submitted.
    ASSERT_TRUE(queue.FlushUpToSerial(Serial(2)).IsSuccess());
    EXPECT_EQ(queue.markCount, 0);
    EXPECT_EQ(queue.submitCount, 0);

    // Serial 3 is the one the pending work will carry, so this call marks it, submits once and
    // advances the last submitted serial from 2 to 3.
    ASSERT_TRUE(queue.FlushUpToSerial(Serial(3)).IsSuccess());
    EXPECT_EQ(queue.markCount, 1);
    EXPECT_EQ(queue.submitCount, 1);
    EXPECT_EQ(queue.GetLastSubmittedSerial(), Serial(3));
}

TEST(ExecutionQueueBaseTest, MarkAllSubmittedComplete) {
    ExecutionQueueBaseFakeQueue queue;
    queue.SubmitTimes(5);
    // No refresh has run, so the completed serial jumps from 0 straight to 6, and the fake's GPU
    // progress is never consulted.
    queue.MarkAllSubmittedComplete();
    EXPECT_EQ(queue.GetLastSubmittedSerial(), Serial(6));
    EXPECT_EQ(queue.GetCompletedSerial(), Serial(6));
    EXPECT_FALSE(queue.HasWorkInFlight());
}

// Each thread refreshes with its own reported serial; whatever the
// interleaving, the largest one wins.
class RacingQueue : public ExecutionQueueBaseFakeQueue {
  public:
    ResultOrError<ExecutionSerial> CheckAndUpdateCompletedSerials() override {
        return ExecutionSerial(sReported);
    }
    // One copy per thread, so each thread can set its own report without a lock; writing the
    // shared `gpuCompleted` from several threads would be a data race.
    static thread_local uint64_t sReported;
};
thread_local uint64_t RacingQueue::sReported = 0;

TEST(ExecutionQueueBaseTest, ConcurrentRefreshesKeepTheLargestSerial) {
    RacingQueue queue;
    // Keeps the submitted serial above every value the threads report, the largest being 799.
    queue.SubmitTimes(1000);
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; `queue` is
        // shared by reference, so it must outlive them.
        threads.emplace_back([&queue, t] {
            for (uint64_t i = 0; i < 100; ++i) {
                // Thread `t` reports t, t + 8, t + 16 and so on, so the eight threads together
                // cover 0 to 799 once each. Neighbouring values come from different threads, which
                // makes them compete to raise the serial. Thread 7 reports the largest in its last
                // round: 99 * 8 + 7 = 799.
                RacingQueue::sReported = (i * 8 + t) % 800;
                EXPECT_TRUE(queue.RefreshCompletedSerial().IsSuccess());
            }
        });
    }
    for (std::thread& thread : threads) {
        // All refreshes must be finished before the final value is read, and a `std::thread` still
        // joinable when destroyed would terminate the program.
        thread.join();
    }
    EXPECT_EQ(queue.GetCompletedSerial(), Serial(799));
}

}  // namespace
}  // namespace velt::native
