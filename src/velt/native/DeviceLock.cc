// The device lock guard: re-entrant on the holding thread, and a callback
// scope.
#include "velt/native/DeviceLock.h"

#include <algorithm>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "velt/foundation/ThreadLocalObject.h"

namespace velt::native {

namespace {

// The device mutexes this thread holds through guards. A thread holds very
// few at once (one per device whose lock it is under).
struct HeldMutexesTag;
absl::InlinedVector<const Mutex*, 4>& HeldMutexes() {
    return ThreadLocalObject<absl::InlinedVector<const Mutex*, 4>, HeldMutexesTag>();
}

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
    HeldMutexes().push_back(mMutex);
}

DeviceLockGuard::~DeviceLockGuard() {
    if (mMutex != nullptr) {
        absl::InlinedVector<const Mutex*, 4>& held = HeldMutexes();
        auto it = std::find(held.begin(), held.end(), mMutex);
        if (it != held.end()) {
            held.erase(it);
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
    const absl::InlinedVector<const Mutex*, 4>& held = HeldMutexes();
    return std::find(held.begin(), held.end(), mutex) != held.end();
}

}  // namespace velt::native
