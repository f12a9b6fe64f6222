// Tests of the thread-per-task worker pool, its waitable events and the wait
// for its threads' end.
#include "velt/platform/WorkerTaskPool.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velt/foundation/ThreadLocalObject.h"

namespace velt::platform {
namespace {

constexpr auto kTimeout = std::chrono::seconds(10);

// A callback's user data: the callback waits until the test opens the gate,
// then counts itself as returned.
struct GatedTask {
    std::mutex mutex;
    std::condition_variable condition;
    bool gateOpen = false;
    int started = 0;
    int returned = 0;

    static void Run(void* userData) {
        auto* task = static_cast<GatedTask*>(userData);
        std::unique_lock<std::mutex> lock(task->mutex);
        ++task->started;
        task->condition.notify_all();
        task->condition.wait(lock, [task] { return task->gateOpen; });
        ++task->returned;
        task->condition.notify_all();
    }

    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        condition.notify_all();
    }

    bool WaitUntil(int GatedTask::*counter, int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, kTimeout, [&] { return this->*counter >= count; });
    }
};

TEST(AsyncWorkerThreadPoolTest, EventTurnsDoneOnlyAfterTheCallbackReturned) {
    AsyncWorkerThreadPool pool;
    GatedTask task;
    std::unique_ptr<WaitableEvent> event = pool.PostWorkerTask(&GatedTask::Run, &task);
    ASSERT_TRUE(task.WaitUntil(&GatedTask::started, 1));
    EXPECT_FALSE(event->IsDone());

    task.Open();
    event->BlockUntilDone();
    EXPECT_TRUE(event->IsDone());
    EXPECT_EQ(task.returned, 1);

    // Waiting again on a finished task returns at once.
    event->BlockUntilDone();
    EXPECT_TRUE(event->IsDone());
}

// Every task gets its own thread: tasks that all wait for each other finish
// only if none of them is queued behind another.
TEST(AsyncWorkerThreadPoolTest, TasksRunConcurrently) {
    constexpr int kTaskCount = 16;
    AsyncWorkerThreadPool pool;
    GatedTask task;
    std::vector<std::unique_ptr<WaitableEvent>> events;
    for (int i = 0; i < kTaskCount; ++i) {
        events.push_back(pool.PostWorkerTask(&GatedTask::Run, &task));
    }
    ASSERT_TRUE(task.WaitUntil(&GatedTask::started, kTaskCount));
    for (const auto& event : events) {
        EXPECT_FALSE(event->IsDone());
    }
    task.Open();
    for (const auto& event : events) {
        event->BlockUntilDone();
    }
    EXPECT_EQ(task.returned, kTaskCount);
}

// The task still signals its completion state after the caller dropped the
// event; AddressSanitizer reports it if that state went with the event.
TEST(AsyncWorkerThreadPoolTest, EventMayBeDestroyedBeforeTheTaskEnds) {
    constexpr int kTaskCount = 8;
    AsyncWorkerThreadPool pool;
    GatedTask task;
    for (int i = 0; i < kTaskCount; ++i) {
        pool.PostWorkerTask(&GatedTask::Run, &task).reset();
    }
    task.Open();
    ASSERT_TRUE(task.WaitUntil(&GatedTask::returned, kTaskCount));
    // The threads signal after the callback returned: joined, they have.
    EXPECT_GE(JoinWorkerThreads(), static_cast<size_t>(kTaskCount));
}

// Counts the worker threads that have run their thread-exit destructors: the
// last code a thread runs. Each destructor first waits a little, so that a
// wait that did not wait for the thread's very end returns before it.
struct ThreadEnds {
    std::mutex mutex;
    std::condition_variable condition;
    int marked = 0;
    int ended = 0;

    // Waits until the calling thread ends.
    void MarkCallingThread();

    int Ended() {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }
    bool WaitUntilEnded(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, kTimeout, [&] { return ended >= count; });
    }
};

// Made at its first use on a thread and destroyed as the thread ends (a plain thread_local with a
// destructor may read freed memory there with mingw-w64's thread-local storage).
struct ThreadEndMark {
    ThreadEnds* ends = nullptr;

    ~ThreadEndMark() {
        if (ends == nullptr) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(ends->mutex);
        ++ends->ended;
        ends->condition.notify_all();
    }
};
struct ThreadEndMarkTag;

void ThreadEnds::MarkCallingThread() {
    ThreadLocalObject<ThreadEndMark, ThreadEndMarkTag>().ends = this;
    std::lock_guard<std::mutex> lock(mutex);
    ++marked;
}

struct MarkedTask {
    ThreadEnds* ends;
    GatedTask* gate;

    static void Run(void* userData) {
        auto* task = static_cast<MarkedTask*>(userData);
        task->ends->MarkCallingThread();
        GatedTask::Run(task->gate);
    }
};

// Once JoinWorkerThreads returns, every thread posted before has ended,
// thread-exit destructors and all: the tasks' completion alone is not enough
// (a library unloaded then would still be running on them).
TEST(AsyncWorkerThreadPoolTest, JoinReturnsOnceEveryThreadHasEnded) {
    constexpr int kTaskCount = 8;
    ThreadEnds ends;
    GatedTask gate;
    MarkedTask task = {&ends, &gate};
    {
        AsyncWorkerThreadPool pool;
        for (int i = 0; i < kTaskCount; ++i) {
            pool.PostWorkerTask(&MarkedTask::Run, &task).reset();
        }
        // The pool may go before its threads.
    }
    ASSERT_TRUE(gate.WaitUntil(&GatedTask::started, kTaskCount));
    gate.Open();
    ASSERT_TRUE(gate.WaitUntil(&GatedTask::returned, kTaskCount));
    EXPECT_GE(JoinWorkerThreads(), static_cast<size_t>(kTaskCount));
    EXPECT_EQ(ends.Ended(), kTaskCount);
    // Nothing is left to join.
    EXPECT_EQ(JoinWorkerThreads(), 0u);
}

// A worker that waits for the others (a task that releases what owns them)
// does not wait for itself: it returns once the other threads have ended, and
// its own thread ends after its task.
TEST(AsyncWorkerThreadPoolTest, JoinFromAWorkerWaitsForTheOthersOnly) {
    constexpr int kOtherCount = 4;
    ThreadEnds ends;
    GatedTask gate;
    MarkedTask others = {&ends, &gate};
    struct Joiner {
        ThreadEnds* ends;
        GatedTask* gate;
        int othersEndedAtReturn = -1;
        size_t joined = 0;

        static void Run(void* userData) {
            auto* joiner = static_cast<Joiner*>(userData);
            joiner->gate->Open();
            joiner->joined = JoinWorkerThreads();
            joiner->othersEndedAtReturn = joiner->ends->Ended();
            // Marked last, so that only the others count above.
            joiner->ends->MarkCallingThread();
        }
    } joiner = {&ends, &gate};

    AsyncWorkerThreadPool pool;
    for (int i = 0; i < kOtherCount; ++i) {
        pool.PostWorkerTask(&MarkedTask::Run, &others).reset();
    }
    ASSERT_TRUE(gate.WaitUntil(&GatedTask::started, kOtherCount));
    std::unique_ptr<WaitableEvent> joinerDone = pool.PostWorkerTask(&Joiner::Run, &joiner);
    joinerDone->BlockUntilDone();
    EXPECT_GE(joiner.joined, static_cast<size_t>(kOtherCount));
    EXPECT_EQ(joiner.othersEndedAtReturn, kOtherCount);
    ASSERT_TRUE(ends.WaitUntilEnded(kOtherCount + 1));
    EXPECT_GE(JoinWorkerThreads(), 1u);
}

}  // namespace
}  // namespace velt::platform
