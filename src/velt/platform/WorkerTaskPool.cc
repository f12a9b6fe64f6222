// One thread per worker task, completed through shared state; every thread is
// joined in the end, none is detached.
#include "velt/platform/WorkerTaskPool.h"

#include <pthread.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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

// A worker thread nobody has joined yet. Its fields are guarded by
// gThreadsMutex; it is freed by whoever joins the thread.
struct WorkerThread {
    pthread_t thread;
    // Set by the joiner that will join it: no other joiner touches it.
    bool taken = false;
    // Set while the thread itself runs JoinWorkerThreads.
    bool joiningOthers = false;
    WorkerThread* previous = nullptr;
    WorkerThread* next = nullptr;
};

// The worker threads of the process that nobody has joined yet. Plain pthread
// objects, initialised statically and never destroyed, so that they hold no
// memory and need no destructor: the list is empty once every thread is
// joined, and a thread may still end while the process exits, after the
// static destructors ran.
pthread_mutex_t gThreadsMutex = PTHREAD_MUTEX_INITIALIZER;
// Broadcast whenever a joiner has joined the threads it took.
pthread_cond_t gThreadsJoined = PTHREAD_COND_INITIALIZER;
WorkerThread* gThreads = nullptr;

// The record of the worker thread that the calling thread is, or null.
constinit thread_local WorkerThread* tCurrentWorker = nullptr;

class ThreadsLock {
  public:
    ThreadsLock() { pthread_mutex_lock(&gThreadsMutex); }
    ~ThreadsLock() { pthread_mutex_unlock(&gThreadsMutex); }
    ThreadsLock(const ThreadsLock&) = delete;
    ThreadsLock& operator=(const ThreadsLock&) = delete;

    void Wait() { pthread_cond_wait(&gThreadsJoined, &gThreadsMutex); }
};

void LinkLocked(WorkerThread* record) {
    record->next = gThreads;
    if (gThreads != nullptr) {
        gThreads->previous = record;
    }
    gThreads = record;
}

// Unlinks and frees the record of a joined thread.
void EraseLocked(WorkerThread* record) {
    if (record->previous != nullptr) {
        record->previous->next = record->next;
    } else {
        gThreads = record->next;
    }
    if (record->next != nullptr) {
        record->next->previous = record->previous;
    }
    delete record;
}

// Joins `thread` if it has ended; never waits.
bool TryJoin(pthread_t thread) {
#if defined(_WIN32)
    // The system signals the handle once the thread ran its last instruction;
    // the join then returns at once.
    if (WaitForSingleObject(pthread_gethandle(thread), 0) != WAIT_OBJECT_0) {
        return false;
    }
    return pthread_join(thread, nullptr) == 0;
#else
    return pthread_tryjoin_np(thread, nullptr) == 0;
#endif
}

// Joins and forgets the recorded threads that have ended, so that ended
// threads do not pile up between waits.
void JoinEndedThreadsLocked() {
    WorkerThread* record = gThreads;
    while (record != nullptr) {
        WorkerThread* next = record->next;
        if (!record->taken && TryJoin(record->thread)) {
            EraseLocked(record);
        }
        record = next;
    }
}

bool AnyTakenLocked() {
    for (const WorkerThread* record = gThreads; record != nullptr; record = record->next) {
        if (record->taken) {
            return true;
        }
    }
    return false;
}

// What a worker thread runs; the thread owns it.
struct WorkerThreadStart {
    PostWorkerTaskCallback callback;
    void* userData;
    std::shared_ptr<AsyncWaitableEventImpl> state;
    WorkerThread* record;
};

void* RunWorkerThread(void* argument) {
    std::unique_ptr<WorkerThreadStart> start(static_cast<WorkerThreadStart*>(argument));
    tCurrentWorker = start->record;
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
    auto* record = new WorkerThread();
    auto start = std::make_unique<WorkerThreadStart>(
        WorkerThreadStart{callback, userData, std::move(state), record});
    {
        ThreadsLock lock;
        JoinEndedThreadsLocked();
    }

    // Joinable, so that a wait can learn when a thread has run its last
    // instruction (an unloaded library must not be running on any thread).
    // It is never detached: detaching a thread that may already have
    // returned races with its end in mingw-w64's winpthreads (the Windows
    // build's threads).
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, RunWorkerThread, start.get());
    if (error != 0) {
        // Nothing can run the task: the program ends, as it did when
        // std::thread threw.
        std::fprintf(stderr, "velt: cannot start a worker thread: %s\n", std::strerror(error));
        std::abort();
    }
    // The thread owns it now.
    start.release();
    // The thread may have ended already: the next post or wait joins it.
    ThreadsLock lock;
    record->thread = thread;
    LinkLocked(record);
    return event;
}

size_t JoinWorkerThreads() {
    WorkerThread* const self = tCurrentWorker;
    std::vector<WorkerThread*> taken;
    {
        ThreadsLock lock;
        if (self != nullptr) {
            self->joiningOthers = true;
        }
        for (WorkerThread* record = gThreads; record != nullptr; record = record->next) {
            if (record != self && !record->taken && !record->joiningOthers) {
                record->taken = true;
                taken.push_back(record);
            }
        }
    }
    // Outside the lock: a thread may be posting tasks (or reaping) until it
    // ends.
    for (WorkerThread* record : taken) {
        pthread_join(record->thread, nullptr);
    }
    ThreadsLock lock;
    for (WorkerThread* record : taken) {
        EraseLocked(record);
    }
    pthread_cond_broadcast(&gThreadsJoined);
    // The threads another joiner took end before this returns as well. A
    // worker does not wait for them: it may be one of the threads such a
    // joiner is about to join.
    if (self != nullptr) {
        self->joiningOthers = false;
    } else {
        while (AnyTakenLocked()) {
            lock.Wait();
        }
    }
    return taken.size();
}

}  // namespace velt::platform
