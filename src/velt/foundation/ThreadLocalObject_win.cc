// The end-of-thread destruction of ThreadLocalObject on Windows, through one fiber-local storage
// slot whose value on each thread is the list of that thread's objects.
#include "velt/foundation/ThreadLocalObject.h"

#include <windows.h>

namespace velt::thread_local_detail {

namespace {

struct ThreadExitEntry {
    void* object;
    void (*destroy)(void*);
    ThreadExitEntry* next;
};

// Windows calls it with the slot's value when a thread that set one ends.
void WINAPI DestroyThreadExitEntries(void* value) {
    auto* entry = static_cast<ThreadExitEntry*>(value);
    while (entry != nullptr) {
        ThreadExitEntry* next = entry->next;
        entry->destroy(entry->object);
        delete entry;
        entry = next;
    }
}

DWORD ThreadExitSlot() {
    static const DWORD slot = FlsAlloc(&DestroyThreadExitEntries);
    return slot;
}

}  // namespace

void DestroyAtThreadExit(void* object, void (*destroy)(void*)) {
    const DWORD slot = ThreadExitSlot();
    if (slot == FLS_OUT_OF_INDEXES) {
        // Without a slot the object is never destroyed: a leak, never a use of freed memory.
        return;
    }
    auto* entry =
        new ThreadExitEntry{object, destroy, static_cast<ThreadExitEntry*>(FlsGetValue(slot))};
    FlsSetValue(slot, entry);
}

}  // namespace velt::thread_local_detail
