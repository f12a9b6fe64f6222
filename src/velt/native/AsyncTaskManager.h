// Background work of a device (asynchronous pipeline initialisation) on the
// platform's worker pool, with a wait for all of it.
#ifndef VELT_NATIVE_ASYNCTASKMANAGER_H_
#define VELT_NATIVE_ASYNCTASKMANAGER_H_

#include <functional>

#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"

namespace velt::platform {
class WorkerTaskPool;
}  // namespace velt::platform

namespace velt::native {

class AsyncTaskManager {
  public:
    // `pool` must outlive the manager and every task posted to it.
    explicit AsyncTaskManager(platform::WorkerTaskPool* pool);
    ~AsyncTaskManager();

    AsyncTaskManager(const AsyncTaskManager&) = delete;
    AsyncTaskManager& operator=(const AsyncTaskManager&) = delete;

    // Runs `work` on a worker thread, then `completion` (when given) on the
    // same thread. The task counts as pending for WaitForAllTasks from the
    // moment it can be waited on until `work` has returned; `completion` is
    // never waited for, so it may take locks whose holder waits for all
    // tasks, and run application callbacks. Whatever the two callables
    // capture is released on the worker after `work` (and `completion`) ran,
    // outside the wait as well.
    void PostTask(std::function<void()> work, std::function<void()> completion = nullptr);
    // Whether a task's work, or a completion, is still to run or running.
    bool HasPendingTasks();
    // Returns once the work of every task pending at the call has returned;
    // tasks posted meanwhile, and completions, are not waited for.
    void WaitForAllTasks();

  private:
    class WaitableTask;
    // Shared with the tasks, so that a worker may finish its bookkeeping
    // after the manager is gone.
    class TaskSet;
    static void RunTask(void* userData);

    Ref<TaskSet> mTasks;
    platform::WorkerTaskPool* mPool;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_ASYNCTASKMANAGER_H_
