// System events over eventfd descriptors, waited on with poll().
#include "velt/native/SystemEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include "velt/foundation/Log.h"
#include "velt/native/Error.h"

namespace velt::native {

namespace {

// poll() accepts any number of descriptors, but timed waits are limited to
// this many futures, so a fixed array on the stack holds every wait.
constexpr size_t kMaxWaitCount = 64;

// The largest finite wait in milliseconds; longer ones wait without limit.
constexpr uint64_t kMaxFiniteWaitMilliseconds = 0xFFFFFFFE;

// strerror_r has a GNU form, which returns the text, and a POSIX form, which fills the buffer.
// (std::generic_category().message() gives the same text, but clang's vptr check cannot see the
// type of the standard library's category object and reports every call.)
[[maybe_unused]] const char* StrerrorText(int, const char* buffer) {
    return buffer;
}
[[maybe_unused]] const char* StrerrorText(const char* text, const char*) {
    return text;
}

std::string ErrnoText(int error) {
    char buffer[256] = {};
    return StrerrorText(strerror_r(error, buffer, sizeof(buffer)), buffer);
}

// Makes the eventfd readable for good: nothing ever reads it, so its counter
// stays above zero and every later poll() returns at once, like a
// manual-reset event that is never reset.
MaybeError SetEventObject(SystemHandle::Handle handle) {
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(handle, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(sizeof(one))) {
        return VELT_INTERNAL_ERROR("write to eventfd failed: %s", ErrnoText(errno));
    }
    return {};
}

}  // namespace

SystemEventReceiver::SystemEventReceiver(SystemHandle handle) : mHandle(std::move(handle)) {}

SystemEvent::SystemEvent(uint64_t payload) : RefCounted(payload) {}

SystemEvent::~SystemEvent() = default;

Ref<SystemEvent> SystemEvent::MakeSignalled() {
    Ref<SystemEvent> event = Make();
    event->Signal();
    return event;
}

Ref<SystemEvent> SystemEvent::MakeIdle() {
    return AcquireRef(new SystemEvent(kIdlePayload));
}

Ref<SystemEvent> SystemEvent::Make() {
    return AcquireRef(new SystemEvent(0));
}

void SystemEvent::Signal() {
    if (mFired.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    std::lock_guard<std::mutex> lock(mEventObjectMutex);
    if (!mEventObject.has_value() || !mEventObject->signalHandle.IsValid()) {
        return;
    }
    MaybeError result = SetEventObject(mEventObject->signalHandle.Get());
    if (result.IsError()) {
        // Signal has no caller to report to; pollers still see the flag.
        LogError() << result.AcquireError()->FormatFullMessage();
    }
    mEventObject->signalHandle.Close();
}

ResultOrError<SystemHandle::Handle> SystemEvent::GetWaitHandle() {
    std::lock_guard<std::mutex> lock(mEventObjectMutex);
    if (!mEventObject.has_value()) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0) {
            return VELT_INTERNAL_ERROR("eventfd failed: %s", ErrnoText(errno));
        }
        SystemHandle waitHandle(fd);
        SystemHandle signalHandle;
        VELT_TRY_ASSIGN(signalHandle, waitHandle.Duplicate());
        // Read under the lock: a Signal that set the flag before this point
        // found no pair to set, so the new pair is set here; a later Signal
        // finds the pair and sets it itself.
        if (mFired.load(std::memory_order_acquire)) {
            VELT_TRY(SetEventObject(signalHandle.Get()));
            signalHandle.Close();
        }
        mEventObject.emplace(
            HandlePair{std::move(signalHandle), SystemEventReceiver(std::move(waitHandle))});
    }
    return mEventObject->waitHandle.GetHandle().Get();
}

uint64_t ToWaitMilliseconds(uint64_t timeoutNS) {
    if (timeoutNS == 0) {
        return 0;
    }
    const uint64_t milliseconds = (timeoutNS - 1) / 1'000'000 + 1;
    // 0xFFFFFFFF ms is itself the infinite wait of the 32-bit millisecond
    // time-outs that applications size their waits against.
    if (milliseconds > kMaxFiniteWaitMilliseconds) {
        return kInfiniteWaitMilliseconds;
    }
    return milliseconds;
}

ResultOrError<std::optional<size_t>> WaitOnSystemEvents(SystemEvent* const* events,
                                                        size_t count,
                                                        uint64_t timeoutNS) {
    if (count == 0) {
        return std::optional<size_t>();
    }
    if (count > kMaxWaitCount) {
        return VELT_INTERNAL_ERROR("Cannot wait on %u system events at once (the maximum is %u).",
                                   count, kMaxWaitCount);
    }

    std::array<pollfd, kMaxWaitCount> fds;
    for (size_t i = 0; i < count; ++i) {
        VELT_TRY_ASSIGN(fds[i].fd, events[i]->GetWaitHandle());
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }

    using Clock = std::chrono::steady_clock;
    const uint64_t milliseconds = ToWaitMilliseconds(timeoutNS);
    const bool infinite = milliseconds == kInfiniteWaitMilliseconds;
    const Clock::time_point deadline = infinite
                                           ? Clock::time_point::max()
                                           : Clock::now() + std::chrono::milliseconds(milliseconds);
    uint64_t remaining = milliseconds;

    while (true) {
        // poll() takes an int: longer finite waits are split into several
        // polls against one deadline.
        const int pollTimeout =
            infinite ? -1 : static_cast<int>(std::min<uint64_t>(remaining, INT_MAX));
        const int readyCount = ::poll(fds.data(), static_cast<nfds_t>(count), pollTimeout);
        if (readyCount < 0 && errno != EINTR) {
            return VELT_INTERNAL_ERROR("poll failed: %s", ErrnoText(errno));
        }
        if (readyCount > 0) {
            for (size_t i = 0; i < count; ++i) {
                if ((fds[i].revents & POLLIN) != 0) {
                    return std::optional<size_t>(i);
                }
                if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                    return VELT_INTERNAL_ERROR(
                        "poll failed: descriptor %d of a system event is "
                        "not waitable (revents 0x%x).",
                        fds[i].fd, fds[i].revents);
                }
            }
        }
        if (infinite) {
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return std::optional<size_t>();
        }
        // Rounded up so that an interrupted wait never ends early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        remaining = static_cast<uint64_t>(left.count());
    }
}

}  // namespace velt::native
