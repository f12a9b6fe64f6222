// The worker pool on the Windows build's thread library: a worker thread's
// end held back past the next post, where that library's bookkeeping of an
// ended thread can reach the thread started after it.
#include <windows.h>

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "velt/platform/WorkerTaskPool.h"

namespace velt::platform {
namespace {

// The test's worker threads mark themselves in this slot (their task's
// index plus one), and the thread-exit callback below holds a marked thread
// back until that many tasks and one more have been posted.
DWORD gMarkSlot = TLS_OUT_OF_INDEXES;
volatile LONG gPosted = 0;
constexpr DWORD kHoldLimitMs = 5000;

void NTAPI HoldWorkerExit(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_DETACH || gMarkSlot == TLS_OUT_OF_INDEXES) {
        return;
    }
    const LONG mark = static_cast<LONG>(reinterpret_cast<uintptr_t>(TlsGetValue(gMarkSlot)));
    if (mark == 0) {
        return;
    }
    // Bounded, so that a fault fails the test instead of hanging it.
    const ULONGLONG deadline = GetTickCount64() + kHoldLimitMs;
    while (InterlockedCompareExchange(&gPosted, 0, 0) <= mark && GetTickCount64() < deadline) {
        Sleep(1);
    }
}

}  // namespace
}  // namespace velt::platform

// Thread-exit callbacks run in the order of their sections' names: this one
// (".CRT$XLE") runs before the thread library's (".CRT$XLF"), so the library
// tidies a held-back thread up only after the next post.
extern "C" __attribute__((section(".CRT$XLE"), used))
const PIMAGE_TLS_CALLBACK velt_worker_pool_test_hold_exit = velt::platform::HoldWorkerExit;

namespace velt::platform {
namespace {

struct Ran {
    std::array<volatile LONG, 64> counts = {};
};

struct Slot {
    Ran* ran;
    LONG index;
};

void RunMarked(void* userData) {
    auto* slot = static_cast<Slot*>(userData);
    TlsSetValue(gMarkSlot, reinterpret_cast<void*>(static_cast<uintptr_t>(slot->index + 1)));
    InterlockedIncrement(&slot->ran->counts[slot->index]);
}

// Tasks that return at once, each thread's end held back until the next
// task is posted: the thread library still tidies an ended thread up while
// the next one starts. Every task runs, once. Before worker threads were
// started detached, a thread that returned before its post detached it had
// its record freed by the detach and again by its held-back exit, after the
// next thread had taken the record: that thread's start was erased and its
// task never ran.
TEST(AsyncWorkerThreadPoolWindowsTest, EveryTaskRunsWhileThePreviousThreadEnds) {
    gMarkSlot = TlsAlloc();
    ASSERT_NE(gMarkSlot, TLS_OUT_OF_INDEXES);
    InterlockedExchange(&gPosted, 0);
    Ran ran;
    std::array<Slot, std::tuple_size_v<decltype(Ran::counts)>> slots;
    AsyncWorkerThreadPool pool;
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i] = {&ran, static_cast<LONG>(i)};
        pool.PostWorkerTask(&RunMarked, &slots[i]).reset();
        InterlockedIncrement(&gPosted);
    }
    // The last thread's end is held back for no further post.
    InterlockedIncrement(&gPosted);

    const ULONGLONG deadline = GetTickCount64() + 30000;
    auto allRan = [&] {
        for (const volatile LONG& count : ran.counts) {
            if (InterlockedCompareExchange(const_cast<volatile LONG*>(&count), 0, 0) == 0) {
                return false;
            }
        }
        return true;
    };
    while (!allRan() && GetTickCount64() < deadline) {
        Sleep(10);
    }
    // Every thread ends before the slot goes.
    Sleep(200);
    for (size_t i = 0; i < ran.counts.size(); ++i) {
        EXPECT_EQ(ran.counts[i], 1) << "task " << i;
    }
    TlsFree(gMarkSlot);
    gMarkSlot = TLS_OUT_OF_INDEXES;
}

}  // namespace
}  // namespace velt::platform
