// One detached thread per worker task, completed through shared state.
#include "velt/platform/WorkerTaskPool.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace velt::platform {
namespace {

// Shared by the event and its task so that either may go first: the caller
// may drop the event while the task still has to signal completion.
struct AsyncWaitableEventImpl {
    std::mutex mutex;
    std::condition_variable condition;
    bool isDone = false;
};

class AsyncWaitableEvent final : public WaitableEvent {
  public:
    explicit AsyncWaitableEvent(std::shared_ptr<AsyncWaitableEventImpl> state)
        : mState(std::move(state)) {}
    ~AsyncWaitableEvent() override = default;

    void BlockUntilDone() override {
        std::unique_lock<std::mutex> lock(mState->mutex);
        mState->condition.wait(lock, [this] { return mState->isDone; });
    }

    bool IsDone() override {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->isDone;
    }

  private:
    std::shared_ptr<AsyncWaitableEventImpl> mState;
};

}  // namespace

WaitableEvent::~WaitableEvent() = default;

WorkerTaskPool::~WorkerTaskPool() = default;

AsyncWorkerThreadPool::AsyncWorkerThreadPool() = default;

AsyncWorkerThreadPool::~AsyncWorkerThreadPool() = default;

std::unique_ptr<WaitableEvent> AsyncWorkerThreadPool::PostWorkerTask(
    PostWorkerTaskCallback callback,
    void* userData) {
    auto state = std::make_shared<AsyncWaitableEventImpl>();
    auto event = std::make_unique<AsyncWaitableEvent>(state);

    std::thread thread([callback, userData, state = std::move(state)]() mutable {
        callback(userData);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->isDone = true;
        }
        // Notified outside the lock so a woken waiter does not block on it
        // again; the state stays alive through this task's own reference.
        state->condition.notify_all();
        state.reset();
    });
    // A successfully started thread is joinable, so detaching cannot fail.
    thread.detach();
    return event;
}

}  // namespace velt::platform
