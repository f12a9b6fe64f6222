// Posting device work to worker threads and waiting for it.
#include "velt/native/AsyncTaskManager.h"

#include <utility>
#include <vector>

#include "velt/platform/WorkerTaskPool.h"

namespace velt::native {

class AsyncTaskManager::WaitableTask : public RefCounted {
  public:
    WaitableTask(std::function<void()> work, AsyncTaskManager* manager)
        : mWork(std::move(work)), mManager(manager) {}

    std::function<void()> mWork;
    AsyncTaskManager* mManager;
    // Set by PostTask, under the manager's mutex, before the task is
    // recorded as pending: a waiter never meets a task without one.
    std::unique_ptr<platform::WaitableEvent> mDoneEvent;
    // Set by the worker under the manager's mutex once the work returned.
    bool mFinished = false;

  protected:
    ~WaitableTask() override = default;
};

AsyncTaskManager::AsyncTaskManager(platform::WorkerTaskPool* pool) : mPool(pool) {}

AsyncTaskManager::~AsyncTaskManager() = default;

void AsyncTaskManager::PostTask(std::function<void()> work) {
    Ref<WaitableTask> task = AcquireRef(new WaitableTask(std::move(work), this));

    // The worker's reference, dropped by RunTask.
    task->AddRef();
    std::unique_ptr<platform::WaitableEvent> doneEvent = mPool->PostWorkerTask(RunTask, task.Get());

    // Recorded only now that the done event exists. A task that already
    // finished (a pool may even run it inside PostWorkerTask) is not
    // recorded at all, since nothing would erase it any more.
    std::lock_guard<std::mutex> lock(mTaskSetMutex);
    task->mDoneEvent = std::move(doneEvent);
    if (!task->mFinished) {
        WaitableTask* key = task.Get();
        mRunning.emplace(key, std::move(task));
    }
}

void AsyncTaskManager::RunTask(void* userData) {
    Ref<WaitableTask> task = AcquireRef(static_cast<WaitableTask*>(userData));
    task->mWork();
    AsyncTaskManager* manager = task->mManager;
    Ref<WaitableTask> erased;
    {
        std::lock_guard<std::mutex> lock(manager->mTaskSetMutex);
        task->mFinished = true;
        auto it = manager->mRunning.find(task.Get());
        if (it != manager->mRunning.end()) {
            erased = std::move(it->second);
            manager->mRunning.erase(it);
        }
    }
    // `erased` and `task` are released here, outside the mutex.
}

bool AsyncTaskManager::HasPendingTasks() {
    std::lock_guard<std::mutex> lock(mTaskSetMutex);
    return !mRunning.empty();
}

void AsyncTaskManager::WaitForAllTasks() {
    absl::flat_hash_map<WaitableTask*, Ref<WaitableTask>> pending;
    {
        std::lock_guard<std::mutex> lock(mTaskSetMutex);
        pending.swap(mRunning);
    }
    // Without the lock, so that finishing workers can still take it.
    for (auto& [key, task] : pending) {
        task->mDoneEvent->BlockUntilDone();
    }
}

}  // namespace velt::native
