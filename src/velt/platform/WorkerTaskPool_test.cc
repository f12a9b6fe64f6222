// Tests of the thread-per-task worker pool and its waitable events.
#include "velt/platform/WorkerTaskPool.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
    // The threads are detached; give them time to finish signalling so a
    // fault shows up in this test rather than at process exit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace velt::platform
