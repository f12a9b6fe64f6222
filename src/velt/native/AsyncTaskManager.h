// Background work of a device (asynchronous pipeline initialisation) on the
// platform's worker pool, with a wait for all of it.
#ifndef VELT_NATIVE_ASYNCTASKMANAGER_H_
#define VELT_NATIVE_ASYNCTASKMANAGER_H_

#include <functional>
#include <memory>
#include <mutex>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"

namespace velt::platform {
class WaitableEvent;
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

    // Runs `work` on a worker thread. The task counts as pending from the
    // moment it can be waited on until it has finished.
    void PostTask(std::function<void()> work);
    bool HasPendingTasks();
    // Returns once every task pending at the call has finished; tasks posted
    // meanwhile are not waited for.
    void WaitForAllTasks();

  private:
    class WaitableTask;
    static void RunTask(void* userData);

    std::mutex mTaskSetMutex;
    absl::flat_hash_map<WaitableTask*, Ref<WaitableTask>> mRunning;
    platform::WorkerTaskPool* mPool;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_ASYNCTASKMANAGER_H_
