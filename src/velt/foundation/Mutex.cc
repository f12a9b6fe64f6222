/*
 * Forwards to std::mutex, so a thread holding it must not lock again.
 */
#include "velt/foundation/Mutex.h"

namespace velt {

Mutex::Mutex() = default;
Mutex::~Mutex() = default;

void Mutex::Lock() {
    mMutex.lock();
}

void Mutex::Unlock() {
    mMutex.unlock();
}

}  // namespace velt
