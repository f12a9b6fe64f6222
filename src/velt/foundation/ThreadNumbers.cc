// Per-thread numbers (GetCurrentThreadNumber, IsThreadNumberRetired): portable C++, shared by
// every platform's SystemUtils.
#include "velt/foundation/SystemUtils.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "absl/container/flat_hash_set.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace velt {

namespace {

// The numbers of threads that have one and have not ended. Made in static
// storage and never destroyed: thread-exit hooks may still run during process
// teardown. It holds heap memory only while some thread has a number, so that
// a library unloaded once the threads that used it have ended leaves nothing
// behind.
struct ThreadRegistry {
    std::mutex mutex;
    absl::flat_hash_set<uint64_t> liveNumbers;
};

ThreadRegistry& GetThreadRegistry() {
    alignas(ThreadRegistry) static unsigned char storage[sizeof(ThreadRegistry)];
    static ThreadRegistry* registry = new (storage) ThreadRegistry();
    return *registry;
}

std::atomic<uint64_t> gNextThreadNumber{1};

uint64_t RegisterThreadNumber() {
    const uint64_t number = gNextThreadNumber.fetch_add(1, std::memory_order_relaxed);
    ThreadRegistry& registry = GetThreadRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.liveNumbers.insert(number);
    return number;
}

void RetireThreadNumber(uint64_t number) {
    ThreadRegistry& registry = GetThreadRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.liveNumbers.erase(number);
    if (registry.liveNumbers.empty()) {
        // An empty set keeps its table: swapped with a new one, it frees it.
        absl::flat_hash_set<uint64_t>().swap(registry.liveNumbers);
    }
}

#if defined(_WIN32)
// mingw-w64's emulated thread-local storage may free a thread_local object
// before its destructor has run at thread exit (the destructor then reads freed
// memory), so the end of a thread is learnt from a fiber-local storage slot
// instead: Windows calls its callback with the slot's value, the number, when
// the thread ends.
void WINAPI RetireThreadNumberAtExit(void* value) {
    RetireThreadNumber(reinterpret_cast<uintptr_t>(value));
}

}  // namespace

uint64_t GetCurrentThreadNumber() {
    static const DWORD exitSlot = FlsAlloc(RetireThreadNumberAtExit);
    // Trivially destructible: nothing runs at thread exit but the callback.
    thread_local uint64_t number = 0;
    if (number == 0) {
        number = RegisterThreadNumber();
        if (exitSlot != FLS_OUT_OF_INDEXES) {
            FlsSetValue(exitSlot, reinterpret_cast<void*>(static_cast<uintptr_t>(number)));
        }
    }
    return number;
}
#else
// Its destructor runs when the thread ends and retires the number.
struct ThreadNumberHolder {
    uint64_t number = RegisterThreadNumber();

    ~ThreadNumberHolder() { RetireThreadNumber(number); }
};

}  // namespace

uint64_t GetCurrentThreadNumber() {
    thread_local ThreadNumberHolder holder;
    return holder.number;
}
#endif

bool IsThreadNumberRetired(uint64_t number) {
    ThreadRegistry& registry = GetThreadRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return !registry.liveNumbers.contains(number);
}

}  // namespace velt
