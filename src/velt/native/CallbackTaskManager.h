// A queue of user callbacks that run later on an API thread, each exactly
// once: normally, or as cancelled by shutdown or by device loss.
#ifndef VELT_NATIVE_CALLBACKTASKMANAGER_H_
#define VELT_NATIVE_CALLBACKTASKMANAGER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "velt/foundation/RefCounted.h"

namespace velt::native {

enum class TaskOutcome : uint32_t {
    Normal = 0,
    OwnerShutDown = 1,
    DeviceLost = 2,
};

// One queued callback.
class CallbackTask {
  public:
    virtual ~CallbackTask();

    // Sets the outcome to DeviceLost while it is still Normal (a queue that
    // hands over tasks after a device loss).
    void MarkDeviceLost();
    // Same as MarkDeviceLost for a shut-down owner.
    void MarkOwnerShutDown();
    TaskOutcome GetOutcome() const { return mOutcome; }

    // Runs the run operation that the outcome selects.
    void Run();

  protected:
    virtual void RunNormal() = 0;
    virtual void RunAfterShutDown() = 0;
    virtual void RunAfterDeviceLoss() = 0;

  private:
    TaskOutcome mOutcome = TaskOutcome::Normal;
};

// Tasks may be queued from any thread; RunAll runs them without the lock.
class CallbackTaskManager : public RefCounted {
  public:
    CallbackTaskManager();

    // Queues `task`; after OnShutDown or OnDeviceLost the task takes that
    // outcome unless it already has one.
    void Enqueue(std::unique_ptr<CallbackTask> task);
    // Runs the tasks queued so far, in arrival order, outside the lock.
    // Tasks queued by them wait for the next call: callers that must drain
    // call RunAll until HasNoTasks.
    void RunAll();
    // The first of OnShutDown and OnDeviceLost gives its outcome to the
    // manager and to every queued task that is still Normal; the other one
    // then changes nothing.
    void OnShutDown();
    void OnDeviceLost();
    bool HasNoTasks();

  protected:
    ~CallbackTaskManager() override;

  private:
    void SetOwnerState(TaskOutcome state);

    std::mutex mTaskMutex;
    TaskOutcome mOwnerState = TaskOutcome::Normal;
    std::vector<std::unique_ptr<CallbackTask>> mTasks;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_CALLBACKTASKMANAGER_H_
