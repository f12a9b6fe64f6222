// One detached thread per worker task, completed through shared state.
#include "velt/platform/WorkerTaskPool.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// What a worker thread runs; the thread owns it.
struct WorkerThreadStart {
    PostWorkerTaskCallback callback;
    void* userData;
    std::shared_ptr<AsyncWaitableEventImpl> state;
};

void* RunWorkerThread(void* argument) {
    std::unique_ptr<WorkerThreadStart> start(static_cast<WorkerThreadStart*>(argument));
    start->callback(start->userData);
    {
        std::lock_guard<std::mutex> lock(start->state->mutex);
        start->state->isDone = true;
    }
    // Notified outside the lock so a woken waiter does not block on it
    // again; the state stays alive through this thread's own reference,
    // released with `start`.
    start->state->condition.notify_all();
    return nullptr;
}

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
    auto start = std::make_unique<WorkerThreadStart>(
        WorkerThreadStart{callback, userData, std::move(state)});

    // The thread is detached from its start, never afterwards: detaching a
    // thread that may already have returned races with its end in
    // mingw-w64's winpthreads (the Windows build's threads). The detach
    // frees the ended thread's record while the thread's exit callback,
    // which runs later and without the library's lock, still reads it; by
    // then the record belongs to the thread posted next, and the callback
    // marks it ended, so that it is freed again and its start function and
    // argument are erased: that thread ends without running its task. A
    // thread started detached frees its record once, in its own exit, under
    // the lock and before its exit callback.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, RunWorkerThread, start.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // Nothing can run the task: the program ends, as it did when
        // std::thread threw.
        std::fprintf(stderr, "velt: cannot start a worker thread: %s\n", std::strerror(error));
        std::abort();
    }
    // The thread owns it now.
    start.release();
    return event;
}

}  // namespace velt::platform
