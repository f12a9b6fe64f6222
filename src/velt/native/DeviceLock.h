// The scoped guard of a device lock, held around the locking entry points and
// the device's own critical sections.
#ifndef VELT_NATIVE_DEVICELOCK_H_
#define VELT_NATIVE_DEVICELOCK_H_

#include <optional>

#include "velt/foundation/Mutex.h"
#include "velt/foundation/Ref.h"
#include "velt/native/CallbackScope.h"

namespace velt::native {

// Locks the mutex it is given, when there is one, and unlocks it when it goes
// out of scope. A guard made with a held reference keeps the mutex object
// alive by itself, so the lock may outlive the device that owns the mutex.
//
// The lock may be requested again by the thread that holds it: a guard on a
// mutex that this thread already holds through another guard locks nothing.
// Every guard, with or without a mutex, also holds a CallbackScope, so that
// application callbacks delivered under it run only after it is unlocked.
class DeviceLockGuard {
  public:
    DeviceLockGuard();
    explicit DeviceLockGuard(Mutex* mutex);
    explicit DeviceLockGuard(Ref<Mutex> heldMutex);
    ~DeviceLockGuard();

    DeviceLockGuard(DeviceLockGuard&& other) noexcept;
    DeviceLockGuard(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(DeviceLockGuard&&) = delete;

    // Whether this thread holds `mutex` through a guard (tests and checks).
    static bool IsHeldByThisThread(const Mutex* mutex);

  private:
    void Acquire();

    // The mutex this guard locked and must unlock; null when there is none
    // or when an outer guard of this thread holds it.
    Mutex* mMutex = nullptr;
    Ref<Mutex> mHeld;
    // Opened before the mutex is locked and closed after it is unlocked.
    std::optional<CallbackScope> mScope;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_DEVICELOCK_H_
