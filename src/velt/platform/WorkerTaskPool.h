// Background work for the embedder's platform: posting a task hands back an
// event that tells when the task has finished.
#ifndef VELT_PLATFORM_WORKERTASKPOOL_H_
#define VELT_PLATFORM_WORKERTASKPOOL_H_

#include <cstddef>
#include <memory>

namespace velt::platform {

// Completion of one posted task. Destroying the event neither waits for nor
// cancels the task.
class WaitableEvent {
  public:
    virtual ~WaitableEvent();

    // Returns once the task's callback has returned; at once when it already has.
    virtual void BlockUntilDone() = 0;
    // True once the task's callback has returned.
    virtual bool IsDone() = 0;
};

using PostWorkerTaskCallback = void (*)(void* userData);

class WorkerTaskPool {
  public:
    virtual ~WorkerTaskPool();

    // Runs callback(userData) in the background. The caller owns the event.
    // The task's own data must be protected by the caller.
    virtual std::unique_ptr<WaitableEvent> PostWorkerTask(PostWorkerTaskCallback callback,
                                                          void* userData) = 0;
};

// Starts one new thread per task; nothing is pooled or queued, so a task
// never waits behind another. The threads of every such pool in the process
// are recorded until they are joined: PostWorkerTask joins those that have
// ended (without waiting), and JoinWorkerThreads waits for the others. When
// the system cannot start a thread, PostWorkerTask ends the program: it is
// the only way posting can fail.
class AsyncWorkerThreadPool : public WorkerTaskPool {
  public:
    AsyncWorkerThreadPool();
    ~AsyncWorkerThreadPool() override;

    std::unique_ptr<WaitableEvent> PostWorkerTask(PostWorkerTaskCallback callback,
                                                  void* userData) override;
};

// Waits until every thread an AsyncWorkerThreadPool started and nobody joined
// yet has ended, and joins it: once this returns, none of them runs any code
// any more (its thread-exit destructors included). The calling thread, when
// it is such a worker, is not waited for; nor is a worker that is itself
// inside this call (two workers would otherwise wait for each other), nor a
// thread posted while this waits. Returns how many threads it joined.
size_t JoinWorkerThreads();

}  // namespace velt::platform

#endif  // VELT_PLATFORM_WORKERTASKPOOL_H_
