// Event objects over eventfd descriptors, waited on with poll().
#include "velt/native/SystemEventObject.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "velt/native/Error.h"
#include "velt/native/SystemEvent.h"

namespace velt::native {

namespace {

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

}  // namespace

ResultOrError<SystemHandle> CreateEventObject() {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        return VELT_INTERNAL_ERROR("eventfd failed: %s", ErrnoText(errno));
    }
    return SystemHandle(fd);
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

ResultOrError<std::optional<size_t>> WaitOnEventObjects(const SystemHandle::Handle* handles,
                                                        size_t count,
                                                        uint64_t milliseconds) {
    // poll() accepts any number of descriptors; a fixed array on the stack
    // holds every wait of the bounded count.
    std::array<pollfd, kMaxEventObjectWaitCount> fds;
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = handles[i];
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }

    using Clock = std::chrono::steady_clock;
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
