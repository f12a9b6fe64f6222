// Posting device work to worker threads and waiting for it.
#include "velt/native/AsyncTaskManager.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "velt/platform/WorkerTaskPool.h"

namespace velt::native {

class AsyncTaskManager::TaskSet : public RefCounted {
  public:
    std::mutex mMutex;
    // Signalled whenever a task's work returns.
    std::condition_variable mWorkDone;
    // The tasks whose work has not returned, recorded once posted.
    absl::flat_hash_map<WaitableTask*, Ref<WaitableTask>> mRunning;
    // Completions that are about to run or running.
    size_t mCompleting = 0;

  protected:
    ~TaskSet() override = default;
};

class AsyncTaskManager::WaitableTask : public RefCounted {
  public:
    WaitableTask(std::function<void()> work, std::function<void()> completion, Ref<TaskSet> tasks)
        : mWork(std::move(work)), mCompletion(std::move(completion)), mTasks(std::move(tasks)) {}

    // Moved out by the worker before it runs them.
    std::function<void()> mWork;
    std::function<void()> mCompletion;
    const Ref<TaskSet> mTasks;
    // Set under the set's mutex once the work returned.
    bool mWorkReturned = false;

  protected:
    ~WaitableTask() override = default;
};

AsyncTaskManager::AsyncTaskManager(platform::WorkerTaskPool* pool)
    : mTasks(AcquireRef(new TaskSet())), mPool(pool) {}

AsyncTaskManager::~AsyncTaskManager() = default;

void AsyncTaskManager::PostTask(std::function<void()> work, std::function<void()> completion) {
    Ref<WaitableTask> task =
        AcquireRef(new WaitableTask(std::move(work), std::move(completion), mTasks));

    // The worker's reference, dropped by RunTask. The pool's own completion
    // event is not needed: waits look at the task's state.
    task->AddRef();
    [[maybe_unused]] std::unique_ptr<platform::WaitableEvent> poolEvent =
        mPool->PostWorkerTask(RunTask, task.Get());

    // Recorded only once posted, so that a wait during a post that has not
    // returned yet does not wait for it. A task whose work already returned
    // (a pool may even run it inside PostWorkerTask) is not recorded at
    // all, since nothing would erase it any more.
    std::lock_guard<std::mutex> lock(mTasks->mMutex);
    if (!task->mWorkReturned) {
        WaitableTask* key = task.Get();
        mTasks->mRunning.emplace(key, std::move(task));
    }
}

void AsyncTaskManager::RunTask(void* userData) {
    Ref<WaitableTask> task = AcquireRef(static_cast<WaitableTask*>(userData));
    std::function<void()> work = std::move(task->mWork);
    std::function<void()> completion = std::move(task->mCompletion);
    Ref<TaskSet> tasks = task->mTasks;

    work();

    Ref<WaitableTask> erased;
    {
        std::lock_guard<std::mutex> lock(tasks->mMutex);
        task->mWorkReturned = true;
        auto it = tasks->mRunning.find(task.Get());
        if (it != tasks->mRunning.end()) {
            erased = std::move(it->second);
            tasks->mRunning.erase(it);
        }
        if (completion != nullptr) {
            ++tasks->mCompleting;
        }
    }
    tasks->mWorkDone.notify_all();
    // Nothing waits for this thread any more: what follows may block on a
    // lock held by a thread that waited for all tasks.
    erased = nullptr;
    task = nullptr;
    if (completion == nullptr) {
        work = nullptr;
        return;
    }
    completion();
    completion = nullptr;
    work = nullptr;
    std::lock_guard<std::mutex> lock(tasks->mMutex);
    --tasks->mCompleting;
}

bool AsyncTaskManager::HasPendingTasks() {
    std::lock_guard<std::mutex> lock(mTasks->mMutex);
    return !mTasks->mRunning.empty() || mTasks->mCompleting > 0;
}

void AsyncTaskManager::WaitForAllTasks() {
    absl::flat_hash_map<WaitableTask*, Ref<WaitableTask>> pending;
    {
        std::unique_lock<std::mutex> lock(mTasks->mMutex);
        pending.swap(mTasks->mRunning);
        // The wait releases the mutex, so that finishing workers can take it.
        for (const auto& entry : pending) {
            const WaitableTask* task = entry.second.Get();
            mTasks->mWorkDone.wait(lock, [task] { return task->mWorkReturned; });
        }
    }
    // `pending` is released here, outside the mutex. The workers moved the
    // callables out, so this drops no reference they held.
}

}  // namespace velt::native
