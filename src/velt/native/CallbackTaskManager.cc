// Deferred user callbacks of the instance and of each device.
#include "velt/native/CallbackTaskManager.h"

#include <utility>

namespace velt::native {

CallbackTask::~CallbackTask() = default;

// The Normal check makes the first mark final: a task already marked OwnerShutDown stays so when a
// device loss follows, and RunAfterShutDown is what runs.
void CallbackTask::MarkDeviceLost() {
    if (mOutcome == TaskOutcome::Normal) {
        mOutcome = TaskOutcome::DeviceLost;
    }
}

void CallbackTask::MarkOwnerShutDown() {
    if (mOutcome == TaskOutcome::Normal) {
        mOutcome = TaskOutcome::OwnerShutDown;
    }
}

// Run neither changes the outcome nor records that it ran. Each task runs once because RunAll
// takes it out of the queue first.
void CallbackTask::Run() {
    switch (mOutcome) {
        case TaskOutcome::Normal:
            RunNormal();
            return;
        case TaskOutcome::OwnerShutDown:
            RunAfterShutDown();
            return;
        case TaskOutcome::DeviceLost:
            RunAfterDeviceLoss();
            return;
    }
}

CallbackTaskManager::CallbackTaskManager() = default;

CallbackTaskManager::~CallbackTaskManager() = default;

// The state is read and the task pushed under one lock. Otherwise SetOwnerState could mark the
// queue between the two steps, and this task would join it still Normal.
void CallbackTaskManager::Enqueue(std::unique_ptr<CallbackTask> task) {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    switch (mOwnerState) {
        case TaskOutcome::Normal:
            break;
        case TaskOutcome::OwnerShutDown:
            task->MarkOwnerShutDown();
            break;
        case TaskOutcome::DeviceLost:
            task->MarkDeviceLost();
            break;
    }
    mTasks.push_back(std::move(task));
}

void CallbackTaskManager::RunAll() {
    std::vector<std::unique_ptr<CallbackTask>> tasks;
    {
        std::lock_guard<std::mutex> lock(mTaskMutex);
        if (mTasks.empty()) {
            return;
        }
        // The swap empties mTasks in one step, so two threads in RunAll never get the same task.
        // From here HasNoTasks can return true while this batch is still running.
        tasks.swap(mTasks);
    }
    // Without the lock: a task may queue another one.
    for (std::unique_ptr<CallbackTask>& task : tasks) {
        task->Run();
    }
}

void CallbackTaskManager::OnShutDown() {
    SetOwnerState(TaskOutcome::OwnerShutDown);
}

void CallbackTaskManager::OnDeviceLost() {
    SetOwnerState(TaskOutcome::DeviceLost);
}

void CallbackTaskManager::SetOwnerState(TaskOutcome state) {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    // The first state wins for the manager as well, so tasks queued later get the same outcome as
    // those marked here.
    if (mOwnerState != TaskOutcome::Normal) {
        return;
    }
    mOwnerState = state;
    for (std::unique_ptr<CallbackTask>& task : mTasks) {
        if (state == TaskOutcome::DeviceLost) {
            task->MarkDeviceLost();
        } else {
            task->MarkOwnerShutDown();
        }
    }
}

bool CallbackTaskManager::HasNoTasks() {
    std::lock_guard<std::mutex> lock(mTaskMutex);
    return mTasks.empty();
}

}  // namespace velt::native
