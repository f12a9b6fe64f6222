// The device lock guard: re-entrant on the holding thread, and a callback
// scope.
#include "velt/native/DeviceLock.h"

#include <algorithm>
#include <utility>

#include "absl/container/inlined_vector.h"

namespace velt::native {

namespace {

// The device mutexes this thread holds through guards. A thread holds very
// few at once (one per device whose lock it is under).
thread_local absl::InlinedVector<const Mutex*, 4> tHeldMutexes;

}  // namespace

DeviceLockGuard::DeviceLockGuard() {
    mScope.emplace();
}

DeviceLockGuard::DeviceLockGuard(Mutex* mutex) : mMutex(mutex) {
    Acquire();
}

DeviceLockGuard::DeviceLockGuard(Ref<Mutex> heldMutex)
    : mMutex(heldMutex.Get()), mHeld(std::move(heldMutex)) {
    Acquire();
}

void DeviceLockGuard::Acquire() {
    mScope.emplace();
    if (mMutex == nullptr) {
        return;
    }
    if (IsHeldByThisThread(mMutex)) {
        // An outer guard of this thread holds it and unlocks it.
        mMutex = nullptr;
        return;
    }
    mMutex->Lock();
    tHeldMutexes.push_back(mMutex);
}

DeviceLockGuard::~DeviceLockGuard() {
    if (mMutex != nullptr) {
        auto it = std::find(tHeldMutexes.begin(), tHeldMutexes.end(), mMutex);
        if (it != tHeldMutexes.end()) {
            tHeldMutexes.erase(it);
        }
        mMutex->Unlock();
    }
    // The reference goes after the unlock, then the callbacks run.
    mHeld = nullptr;
    mScope.reset();
}

DeviceLockGuard::DeviceLockGuard(DeviceLockGuard&& other) noexcept
    : mMutex(std::exchange(other.mMutex, nullptr)), mHeld(std::move(other.mHeld)) {
    // The moved-from guard keeps its own scope, which closes with it; this
    // one opens its own, so the thread stays inside a scope while either
    // lives.
    mScope.emplace();
}

bool DeviceLockGuard::IsHeldByThisThread(const Mutex* mutex) {
    return std::find(tHeldMutexes.begin(), tHeldMutexes.end(), mutex) != tHeldMutexes.end();
}

}  // namespace velt::native
