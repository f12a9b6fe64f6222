// Tests of the device lock guard: re-entrant on the holding thread, exclusive
// across threads, and movable without unlocking.
#include "velt/native/DeviceLock.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace velt::native {
namespace {

// Takes a guard on `mutex` from another thread and records when it got it.
class Contender {
  public:
    explicit Contender(Mutex* mutex)
        : mThread([this, mutex] {
              DeviceLockGuard lock(mutex);
              mAcquired = true;
          }) {}
    ~Contender() { Join(); }

    // Whether the other thread got the lock within a short while. A false
    // answer can only come from the lock being held (or a very slow thread),
    // never from a missing lock.
    bool AcquiredSoon() {
        for (int i = 0; i < 20 && !mAcquired; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return mAcquired;
    }
    void Join() {
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    bool Acquired() const { return mAcquired; }

  private:
    std::atomic<bool> mAcquired{false};
    std::thread mThread;
};

TEST(DeviceLockTest, NestedGuardOnTheHoldingThreadLocksNothing) {
    Mutex mutex;
    std::optional<DeviceLockGuard> outer;
    outer.emplace(&mutex);
    EXPECT_TRUE(DeviceLockGuard::IsHeldByThisThread(&mutex));
    {
        // A second request by the holder must not wait for itself.
        DeviceLockGuard inner(&mutex);
        EXPECT_TRUE(DeviceLockGuard::IsHeldByThisThread(&mutex));
    }
    // The inner guard's end leaves the mutex locked by the outer one.
    EXPECT_TRUE(DeviceLockGuard::IsHeldByThisThread(&mutex));
    Contender other(&mutex);
    EXPECT_FALSE(other.AcquiredSoon());
    outer.reset();
    EXPECT_FALSE(DeviceLockGuard::IsHeldByThisThread(&mutex));
    other.Join();
    EXPECT_TRUE(other.Acquired());
}

TEST(DeviceLockTest, MovedGuardKeepsTheLock) {
    Mutex mutex;
    std::optional<DeviceLockGuard> moved;
    {
        DeviceLockGuard first(&mutex);
        moved.emplace(std::move(first));
    }
    EXPECT_TRUE(DeviceLockGuard::IsHeldByThisThread(&mutex));
    Contender other(&mutex);
    EXPECT_FALSE(other.AcquiredSoon());
    moved.reset();
    other.Join();
    EXPECT_TRUE(other.Acquired());
}

TEST(DeviceLockTest, HeldReferenceOutlivesItsOwner) {
    Ref<Mutex> mutex = AcquireRef(new Mutex());
    const Mutex* raw = mutex.Get();
    {
        DeviceLockGuard lock(mutex);
        // The owner lets go while the lock is held: the guard's reference
        // keeps the mutex until it has unlocked it.
        mutex = nullptr;
        EXPECT_TRUE(DeviceLockGuard::IsHeldByThisThread(raw));
    }
    EXPECT_FALSE(DeviceLockGuard::IsHeldByThisThread(raw));
}

TEST(DeviceLockTest, GuardWithoutMutexLocksNothing) {
    Mutex mutex;
    DeviceLockGuard none;
    DeviceLockGuard null(static_cast<Mutex*>(nullptr));
    EXPECT_FALSE(DeviceLockGuard::IsHeldByThisThread(&mutex));
    EXPECT_FALSE(DeviceLockGuard::IsHeldByThisThread(nullptr));
}

}  // namespace
}  // namespace velt::native
