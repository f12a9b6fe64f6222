// Tests of background tasks and the wait for all of them.
#include "velt/native/AsyncTaskManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "gtest/gtest.h"
#include "velt/platform/WorkerTaskPool.h"

namespace velt::native {
namespace {

// A one-way gate that threads wait at until it is opened.
class Gate {
  public:
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOpen = true;
        }
        mCondition.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait(lock, [this] { return mOpen; });
    }

  private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mOpen = false;
};

TEST(AsyncTaskManagerTest, WaitWithNothingPendingReturnsAtOnce) {
    platform::AsyncWorkerThreadPool pool;
    AsyncTaskManager manager(&pool);
    EXPECT_FALSE(manager.HasPendingTasks());
    manager.WaitForAllTasks();
}

TEST(AsyncTaskManagerTest, WaitReturnsOnlyAfterRunningTasksFinished) {
    platform::AsyncWorkerThreadPool pool;
    AsyncTaskManager manager(&pool);
    Gate gate;
    std::atomic<int> finished{0};
    for (int i = 0; i < 4; ++i) {
        manager.PostTask([&] {
            gate.Wait();
            finished.fetch_add(1);
        });
    }
    EXPECT_TRUE(manager.HasPendingTasks());

    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.Open();
    });
    manager.WaitForAllTasks();
    EXPECT_EQ(finished.load(), 4);
    EXPECT_FALSE(manager.HasPendingTasks());
    opener.join();
}

TEST(AsyncTaskManagerTest, FinishedTasksLeaveThePendingSet) {
    platform::AsyncWorkerThreadPool pool;
    AsyncTaskManager manager(&pool);
    std::atomic<bool> ran{false};
    manager.PostTask([&] { ran = true; });
    // The worker erases its task itself, without anybody waiting.
    for (int i = 0; i < 2000 && manager.HasPendingTasks(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(manager.HasPendingTasks());
}

// A completion is not waited for: a thread may wait for all tasks while it
// holds a lock that a completion takes, as the device does under its lock.
// The completion still counts as pending until it has run, and the
// manager may go before it has finished.
TEST(AsyncTaskManagerTest, CompletionsAreNotWaitedForButArePending) {
    platform::AsyncWorkerThreadPool pool;
    auto manager = std::make_unique<AsyncTaskManager>(&pool);
    struct Shared {
        std::mutex lockOfTheWaiter;
        std::atomic<bool> workReturned{false};
        std::atomic<bool> completed{false};
        std::atomic<bool> completionSawWork{false};
        Gate completionDone;
    };
    auto shared = std::make_shared<Shared>();
    {
        std::lock_guard<std::mutex> held(shared->lockOfTheWaiter);
        manager->PostTask([shared] { shared->workReturned = true; },
                          [shared] {
                              shared->completionSawWork = shared->workReturned.load();
                              {
                                  std::lock_guard<std::mutex> lock(shared->lockOfTheWaiter);
                                  shared->completed = true;
                              }
                              shared->completionDone.Open();
                          });
        manager->WaitForAllTasks();
        EXPECT_TRUE(shared->workReturned.load());
        EXPECT_FALSE(shared->completed.load());
        EXPECT_TRUE(manager->HasPendingTasks());
    }
    shared->completionDone.Wait();
    EXPECT_TRUE(shared->completionSawWork.load());
    // The worker may still be counting its completion out.
    manager = nullptr;
}

// What a task captures is released on the worker once the task has run,
// also when a thread waiting for all tasks held the last other reference.
TEST(AsyncTaskManagerTest, CapturesAreReleasedOnTheWorker) {
    platform::AsyncWorkerThreadPool pool;
    AsyncTaskManager manager(&pool);
    class Capture {
      public:
        Capture(std::thread::id waiter, bool* releasedOnWorker, std::shared_ptr<Gate> released)
            : mWaiter(waiter),
              mReleasedOnWorker(releasedOnWorker),
              mReleased(std::move(released)) {}
        ~Capture() {
            *mReleasedOnWorker = std::this_thread::get_id() != mWaiter;
            mReleased->Open();
        }

      private:
        std::thread::id mWaiter;
        bool* mReleasedOnWorker;
        std::shared_ptr<Gate> mReleased;
    };
    bool releasedOnWorker = false;
    auto released = std::make_shared<Gate>();
    auto capture =
        std::make_shared<Capture>(std::this_thread::get_id(), &releasedOnWorker, released);
    // The test keeps no reference of its own once the task is posted.
    auto work = [capture] {};
    auto completion = [capture] {};
    capture = nullptr;
    manager.PostTask(std::move(work), std::move(completion));
    manager.WaitForAllTasks();
    released->Wait();
    EXPECT_TRUE(releasedOnWorker);
}

// Runs each task inside PostWorkerTask, before the event is handed back.
class InlinePool : public platform::WorkerTaskPool {
  public:
    class DoneEvent : public platform::WaitableEvent {
      public:
        void BlockUntilDone() override {}
        bool IsDone() override { return true; }
    };
    std::unique_ptr<platform::WaitableEvent> PostWorkerTask(
        platform::PostWorkerTaskCallback callback,
        void* userData) override {
        callback(userData);
        return std::make_unique<DoneEvent>();
    }
};

TEST(AsyncTaskManagerTest, TaskRunInsidePostingIsNotLeftPending) {
    InlinePool pool;
    AsyncTaskManager manager(&pool);
    bool ran = false;
    manager.PostTask([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(manager.HasPendingTasks());
    manager.WaitForAllTasks();
}

// Holds PostWorkerTask until the test lets it return, so that another
// thread can wait for all tasks while a post is half done.
class SlowPostingPool : public platform::WorkerTaskPool {
  public:
    std::unique_ptr<platform::WaitableEvent> PostWorkerTask(
        platform::PostWorkerTaskCallback callback,
        void* userData) override {
        posting.Open();
        mayReturn.Wait();
        return mPool.PostWorkerTask(callback, userData);
    }

    Gate posting;
    Gate mayReturn;

  private:
    platform::AsyncWorkerThreadPool mPool;
};

TEST(AsyncTaskManagerTest, WaitDuringAPostNeverMeetsATaskWithoutItsEvent) {
    SlowPostingPool pool;
    AsyncTaskManager manager(&pool);
    std::thread poster([&] { manager.PostTask([] {}); });
    pool.posting.Wait();
    // The task has no done event yet: it must not be waited on.
    manager.WaitForAllTasks();
    pool.mayReturn.Open();
    poster.join();
    manager.WaitForAllTasks();
    EXPECT_FALSE(manager.HasPendingTasks());
}

}  // namespace
}  // namespace velt::native
