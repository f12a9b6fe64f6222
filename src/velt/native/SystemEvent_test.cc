// Tests of system events: signalling, lazily made eventfds, and the timed
// wait over several events.
#include "velt/native/SystemEvent.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace velt::native {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct TimeoutCase {
    const char* name;
    uint64_t nanoseconds;
    uint64_t milliseconds;
};

class ToWaitMillisecondsTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ToWaitMillisecondsTest, RoundsUpToWholeMilliseconds) {
    EXPECT_EQ(ToWaitMilliseconds(GetParam().nanoseconds), GetParam().milliseconds);
}

// The rounding is (ns - 1) / 1,000,000 + 1, so 1,000,001 ns gives 1 + 1 = 2. The cases around
// 0xFFFFFFFE ms pin the switch to the infinite value: one nanosecond more rounds up to 0xFFFFFFFF
// ms, which is past the largest finite wait. UINT64_MAX shows that subtracting before dividing
// keeps the rounding from overflowing.
const std::vector<TimeoutCase> kTimeoutCases = {
    {"Zero", 0, 0},
    {"OneNanosecond", 1, 1},
    {"OneMillisecond", 1'000'000, 1},
    {"OneMillisecondAndOneNanosecond", 1'000'001, 2},
    {"LargestFinite", 0xFFFFFFFEull * 1'000'000, 0xFFFFFFFE},
    {"JustBeyondLargestFinite", 0xFFFFFFFEull * 1'000'000 + 1, kInfiniteWaitMilliseconds},
    {"BeyondTheLargestFinite", 0xFFFFFFFFull * 1'000'000, kInfiniteWaitMilliseconds},
    {"Max", UINT64_MAX, kInfiniteWaitMilliseconds},
};

INSTANTIATE_TEST_SUITE_P(,
                         ToWaitMillisecondsTest,
                         ::testing::ValuesIn(kTimeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The eventfd counter: how often the kernel object was set. Reading resets
// it, so this is for checks at the end of a test.
uint64_t ReadCounter(int fd) {
    // An eventfd read needs a buffer of 8 bytes. The descriptor is a blocking one, so calling this
    // on an event that was never signalled hangs instead of returning 0.
    uint64_t value = 0;
    EXPECT_EQ(::read(fd, &value, sizeof(value)), static_cast<ssize_t>(sizeof(value)));
    return value;
}

// The descriptor stays owned by the event: callers must not close it and may use it only while the
// event lives. A failure is recorded as a test failure and gives -1.
int WaitHandleOf(SystemEvent* event) {
    ResultOrError<SystemHandle::Handle> handle = event->GetWaitHandle();
    EXPECT_TRUE(handle.IsSuccess());
    return handle.IsSuccess() ? handle.AcquireSuccess() : -1;
}

TEST(SystemEventTest, KindsAndSignalling) {
    Ref<SystemEvent> idle = SystemEvent::MakeIdle();
    EXPECT_FALSE(idle->CountsAsProgress());
    EXPECT_FALSE(idle->IsSignalled());

    Ref<SystemEvent> event = SystemEvent::Make();
    EXPECT_TRUE(event->CountsAsProgress());
    // Asked for before Signal, so that Signal finds a kernel object to write to. It writes through
    // a duplicate of this descriptor, and both share one counter, which is why the count can be
    // read here.
    const int fd = WaitHandleOf(event.Get());
    event->Signal();
    event->Signal();
    EXPECT_TRUE(event->IsSignalled());
    // The second Signal did not set the kernel object again.
    EXPECT_EQ(ReadCounter(fd), 1u);

    Ref<SystemEvent> signalled = SystemEvent::MakeSignalled();
    EXPECT_TRUE(signalled->IsSignalled());
    EXPECT_TRUE(signalled->CountsAsProgress());
}

TEST(SystemEventTest, WaitHandleIsMadeOnceAndKept) {
    Ref<SystemEvent> event = SystemEvent::Make();
    const int first = WaitHandleOf(event.Get());
    // The first descriptor is still open, so a newly made object would have to get a different
    // number.
    EXPECT_EQ(WaitHandleOf(event.Get()), first);
}

TEST(SystemEventTest, SignalledBeforeTheWaitReturnsAtOnce) {
    Ref<SystemEvent> event = SystemEvent::MakeSignalled();
    SystemEvent* events[] = {event.Get()};
    const Clock::time_point start = Clock::now();
    // UINT64_MAX ns becomes the infinite wait. No kernel object exists when MakeSignalled sets the
    // flag, so GetWaitHandle has to set the new one itself; if it did not, this call would block
    // forever.
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 1, UINT64_MAX);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(0));
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

TEST(SystemEventTest, OnlyTheLowestSignalledIndexIsReported) {
    Ref<SystemEvent> a = SystemEvent::Make();
    Ref<SystemEvent> b = SystemEvent::Make();
    Ref<SystemEvent> c = SystemEvent::Make();
    SystemEvent* events[] = {a.Get(), b.Get(), c.Get()};
    // c is waited on before it is signalled, b after.
    ASSERT_GE(WaitHandleOf(c.Get()), 0);
    // c already has its kernel object and is set here, while b gets one only inside the wait,
    // already set. Signalling c first shows that the position in the list decides, not the order
    // of signalling: the scan passes a and stops at b, index 1.
    c->Signal();
    b->Signal();
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 3, 1'000'000);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(1));
}

TEST(SystemEventTest, NothingSignalledTimesOutAfterTheRoundedUpTime) {
    Ref<SystemEvent> event = SystemEvent::Make();
    SystemEvent* events[] = {event.Get()};

    // A zero time-out polls once and returns without blocking.
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 1, 0);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::nullopt);

    // 1 ns waits a whole millisecond.
    const Clock::time_point start = Clock::now();
    result = WaitOnSystemEvents(events, 1, 1);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::nullopt);
    EXPECT_GE(Clock::now() - start, milliseconds(1));

    // An empty list returns before any handle is made, so the time-out does not matter.
    EXPECT_EQ(WaitOnSystemEvents(events, 0, 1).AcquireSuccess(), std::nullopt);
}

TEST(SystemEventTest, SignalFromAnotherThreadReleasesAnInfiniteWait) {
    Ref<SystemEvent> pending = SystemEvent::Make();
    Ref<SystemEvent> event = SystemEvent::Make();
    SystemEvent* events[] = {pending.Get(), event.Get()};
    std::thread signaller([&] {
        // The delay makes it likely that the main thread is already blocked in poll(). If the
        // signal came first, the result would be the same.
        std::this_thread::sleep_for(milliseconds(20));
        event->Signal();
    });
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 2, UINT64_MAX);
    // Joined before the ASSERT, which returns from the test on failure: destroying a thread that
    // is still joinable terminates the process.
    signaller.join();
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(1));
}

TEST(SystemEventTest, TooManyEventsIsAnInternalError) {
    // Holds the references that keep the raw pointers in `events` valid.
    std::vector<Ref<SystemEvent>> owned;
    std::vector<SystemEvent*> events;
    // 65 is one more than kMaxEventObjectWaitCount. The count is checked before any wait handle is
    // requested, so no eventfd is made.
    for (int i = 0; i < 65; ++i) {
        owned.push_back(SystemEvent::Make());
        events.push_back(owned.back().Get());
    }
    ResultOrError<std::optional<size_t>> result =
        WaitOnSystemEvents(events.data(), events.size(), 1);
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetType(), InternalErrorType::Internal);
}

// Lowers the descriptor limit so that only `allowed` more descriptors can
// be opened, for the lifetime of the object.
class ScopedDescriptorLimit {
  public:
    explicit ScopedDescriptorLimit(int allowed) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &mSaved), 0);
        // The lowest free descriptor: dup returns it, then it is freed again.
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = mSaved;
        // The limit is one above the highest descriptor number that may be opened. If 5 is the
        // lowest free number and those above it are free too, allowing 1 gives a limit of 6: 5 can
        // be opened and the next attempt fails. Only the soft limit changes, so the destructor can
        // raise it again without privileges.
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + allowed);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &mSaved); }

  private:
    rlimit mSaved;
};

struct EventObjectFailureCase {
    const char* name;
    int allowedDescriptors;
    const char* messagePrefix;
};

class SystemEventFailureTest : public ::testing::TestWithParam<EventObjectFailureCase> {};

TEST_P(SystemEventFailureTest, FailingToMakeTheEventObjectIsAnInternalError) {
    Ref<SystemEvent> event = SystemEvent::Make();
    SystemEvent* events[] = {event.Get()};
    {
        // The inner scope restores the limit before the second wait, which needs two new
        // descriptors. The event itself was made without opening one.
        ScopedDescriptorLimit limit(GetParam().allowedDescriptors);
        ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 1, 1);
        ASSERT_TRUE(result.IsError());
        std::unique_ptr<ErrorData> error = result.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error->GetMessage().rfind(GetParam().messagePrefix, 0), 0u)
            << error->GetMessage();
    }
    // Nothing was kept from the failed attempt: a later wait works.
    event->Signal();
    // The event stores its pair of handles only after every step has succeeded, so this wait
    // starts over with a new eventfd and sets it because the flag is already up.
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 1, 1);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(0));
}

// Making the kernel object takes two descriptors, first the eventfd and then its duplicate.
// Allowing 0 fails the first step and allowing 1 fails the second, and the message prefix tells
// which one it was.
INSTANTIATE_TEST_SUITE_P(,
                         SystemEventFailureTest,
                         ::testing::ValuesIn(std::vector<EventObjectFailureCase>{
                             {"Create", 0, "eventfd failed"},
                             {"Duplicate", 1, "DuplicateHandle failed"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
