// The scoped guard of a device lock, held around the locking entry points and
// the device's own critical sections.
#ifndef VELT_NATIVE_DEVICELOCK_H_
#define VELT_NATIVE_DEVICELOCK_H_

#include <utility>

#include "velt/foundation/Mutex.h"
#include "velt/foundation/Ref.h"

namespace velt::native {

// Locks the mutex it is given, when there is one, and unlocks it when it goes
// out of scope. A guard made with a held reference keeps the mutex object
// alive by itself, so the lock may outlive the device that owns the mutex.
class DeviceLockGuard {
  public:
    DeviceLockGuard() = default;
    explicit DeviceLockGuard(Mutex* mutex) : mMutex(mutex) {
        if (mMutex != nullptr) {
            mMutex->Lock();
        }
    }
    explicit DeviceLockGuard(Ref<Mutex> heldMutex)
        : mMutex(heldMutex.Get()), mHeld(std::move(heldMutex)) {
        if (mMutex != nullptr) {
            mMutex->Lock();
        }
    }
    ~DeviceLockGuard() {
        if (mMutex != nullptr) {
            mMutex->Unlock();
        }
    }

    DeviceLockGuard(DeviceLockGuard&& other) noexcept
        : mMutex(std::exchange(other.mMutex, nullptr)), mHeld(std::move(other.mHeld)) {}
    DeviceLockGuard(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(DeviceLockGuard&&) = delete;

  private:
    Mutex* mMutex = nullptr;
    Ref<Mutex> mHeld;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_DEVICELOCK_H_
