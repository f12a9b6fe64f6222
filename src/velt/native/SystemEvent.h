// One-shot events that make futures ready, and the blocking wait over several
// of them.
#ifndef VELT_NATIVE_SYSTEMEVENT_H_
#define VELT_NATIVE_SYSTEMEVENT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/ErrorData.h"
#include "velt/native/SystemHandle.h"

namespace velt::native {

// The waitable side of a system event's kernel object.
class SystemEventReceiver {
  public:
    SystemEventReceiver() = default;
    explicit SystemEventReceiver(SystemHandle handle);

    const SystemHandle& GetHandle() const { return mHandle; }

  private:
    SystemHandle mHandle;
};

// A flag that is set once and never cleared. Polling reads the flag alone;
// the kernel object (an eventfd; on Windows a manual-reset event) that lets a
// thread block on it is made only when somebody asks for its wait handle.
class SystemEvent : public RefCounted {
  public:
    // A new event that is already signalled.
    static Ref<SystemEvent> MakeSignalled();
    // A new unsignalled event that does not count as work in progress when
    // the event manager decides whether more events may complete (the
    // device-lost event).
    static Ref<SystemEvent> MakeIdle();
    // A new unsignalled event that counts as progress.
    static Ref<SystemEvent> Make();

    bool CountsAsProgress() const { return GetPayload() != kIdlePayload; }
    bool IsSignalled() const { return mFired.load(std::memory_order_acquire); }

    // Sets the flag and releases every thread blocked on the wait handle.
    // A second call does nothing. When the kernel object cannot be set, the
    // flag stays set (pollers still see it) and the failure is logged as an
    // Error line.
    void Signal();

    // The descriptor to wait on, made on first demand and already readable
    // when the event was signalled before. Fails with an internal error
    // when the kernel object cannot be made or set.
    ResultOrError<SystemHandle::Handle> GetWaitHandle();

  protected:
    ~SystemEvent() override;

  private:
    static constexpr uint64_t kIdlePayload = 1;
    explicit SystemEvent(uint64_t payload);

    struct HandlePair {
        SystemHandle signalHandle;
        SystemEventReceiver waitHandle;
    };

    std::atomic<bool> mFired{false};
    std::mutex mEventObjectMutex;
    std::optional<HandlePair> mEventObject;
};

// The special time-out value of ToWaitMilliseconds: wait without limit.
inline constexpr uint64_t kInfiniteWaitMilliseconds = UINT64_MAX;

// Nanoseconds rounded up to whole milliseconds: 0 stays 0, 1 to 1,000,000 ns
// give 1 ms, 1,000,001 ns give 2 ms. Times that round up to more than
// 0xFFFFFFFE ms (the largest 64-bit value among them) give
// kInfiniteWaitMilliseconds.
uint64_t ToWaitMilliseconds(uint64_t timeoutNS);

// Blocks until one of `events` is signalled or the time-out passes. Returns
// the lowest index among the signalled events, or nothing after the
// time-out; only that one is reported even when several are signalled. An
// empty list returns nothing at once. Making a wait handle or the wait itself
// failing is an internal error. `count` must not exceed 64.
ResultOrError<std::optional<size_t>> WaitOnSystemEvents(SystemEvent* const* events,
                                                        size_t count,
                                                        uint64_t timeoutNS);

}  // namespace velt::native

#endif  // VELT_NATIVE_SYSTEMEVENT_H_
