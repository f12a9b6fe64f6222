// Tests of system events over Win32 events: signalling, the lazily made event
// objects and the timed wait-any over several events.
#include "velt/native/SystemEvent.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace velt::native {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A failed lookup is recorded as a non-fatal failure and gives null, so a test that cannot go on
// without the handle has to assert on the result. The tests never close the handle; they only look
// at it.
HANDLE WaitHandleOf(SystemEvent* event) {
    ResultOrError<SystemHandle::Handle> handle = event->GetWaitHandle();
    EXPECT_TRUE(handle.IsSuccess());
    return handle.IsSuccess() ? handle.AcquireSuccess() : nullptr;
}

// A zero time-out turns the wait into a poll: an unset event gives WAIT_TIMEOUT at once. Polling
// changes nothing on a manual-reset event, whereas on an auto-reset one it would use up the
// signal.
bool IsSet(HANDLE handle) {
    return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

TEST(SystemEventWindowsTest, KindsAndSignalling) {
    Ref<SystemEvent> idle = SystemEvent::MakeIdle();
    EXPECT_FALSE(idle->CountsAsProgress());
    EXPECT_FALSE(idle->IsSignalled());

    Ref<SystemEvent> event = SystemEvent::Make();
    EXPECT_TRUE(event->CountsAsProgress());
    HANDLE handle = WaitHandleOf(event.Get());
    // Asking for the handle above made the event object before the signal, so the checks below
    // need Signal to set an object that already exists.
    EXPECT_FALSE(IsSet(handle));
    event->Signal();
    // Signalling twice must be harmless: the event simply stays signalled.
    event->Signal();
    EXPECT_TRUE(event->IsSignalled());
    // Manual reset: a wait does not unset it.
    EXPECT_TRUE(IsSet(handle));
    EXPECT_TRUE(IsSet(handle));
    EXPECT_EQ(WaitHandleOf(event.Get()), handle) << "made once and kept";

    Ref<SystemEvent> signalled = SystemEvent::MakeSignalled();
    EXPECT_TRUE(signalled->IsSignalled());
    EXPECT_TRUE(signalled->CountsAsProgress());
    // Its event object, made after the signal, is set when it is made.
    EXPECT_TRUE(IsSet(WaitHandleOf(signalled.Get())));
}

TEST(SystemEventWindowsTest, SignalledBeforeTheWaitReturnsAtOnce) {
    Ref<SystemEvent> event = SystemEvent::MakeSignalled();
    SystemEvent* events[] = {event.Get()};
    const Clock::time_point start = Clock::now();
    // UINT64_MAX means no time limit, so a missed signal would show as a hang here rather than as
    // a time-out.
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 1, UINT64_MAX);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(0));
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

TEST(SystemEventWindowsTest, WaitAnyReportsTheLowestSignalledIndex) {
    Ref<SystemEvent> a = SystemEvent::Make();
    Ref<SystemEvent> b = SystemEvent::Make();
    Ref<SystemEvent> c = SystemEvent::Make();
    Ref<SystemEvent> d = SystemEvent::Make();
    SystemEvent* events[] = {a.Get(), b.Get(), c.Get(), d.Get()};
    // d has its event object before it is signalled, c gets one after.
    ASSERT_NE(WaitHandleOf(d.Get()), nullptr);
    d->Signal();
    // The limit is 1'000'000 ns, which is 1 ms. That is enough because d was signalled before the
    // wait began, and d is at index 3.
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 4, 1'000'000);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(3));

    // Nothing resets d, so indices 2 and 3 are now both signalled and the lower one must be
    // reported.
    c->Signal();
    result = WaitOnSystemEvents(events, 4, 1'000'000);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(2));
}

// The name becomes the test's suffix, so it must be unique in the list and hold only characters
// GoogleTest accepts in names. The last field is the time-out in milliseconds after rounding up,
// the shortest time the wait may take.
struct WaitTimeoutCase {
    const char* name;
    uint64_t nanoseconds;
    int64_t leastMilliseconds;
};

class SystemEventWindowsTimeoutTest : public ::testing::TestWithParam<WaitTimeoutCase> {};

// Nothing signalled: the wait times out after the time-out rounded up to whole milliseconds.
TEST_P(SystemEventWindowsTimeoutTest, NothingSignalledTimesOut) {
    Ref<SystemEvent> event = SystemEvent::Make();
    // An idle event starts unsignalled too, so it must not end the wait early.
    Ref<SystemEvent> other = SystemEvent::MakeIdle();
    SystemEvent* events[] = {event.Get(), other.Get()};
    const Clock::time_point start = Clock::now();
    ResultOrError<std::optional<size_t>> result =
        WaitOnSystemEvents(events, 2, GetParam().nanoseconds);
    // Taken before the checks, so that their cost is not measured.
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::nullopt);
    EXPECT_GE(elapsed, milliseconds(GetParam().leastMilliseconds));
    // The extra second allows for a slow scheduler; only a wait that is far too long fails.
    EXPECT_LT(elapsed, milliseconds(GetParam().leastMilliseconds + 1000));
}

INSTANTIATE_TEST_SUITE_P(,
                         SystemEventWindowsTimeoutTest,
                         ::testing::ValuesIn(std::vector<WaitTimeoutCase>{
                             {"Zero", 0, 0},
                             {"OneNanosecondWaitsOneMillisecond", 1, 1},
                             {"OneAndAHalfMillisecondsWaitTwo", 1'500'000, 2},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemEventWindowsTest, RoundsTimeoutsUpToWholeMilliseconds) {
    EXPECT_EQ(ToWaitMilliseconds(0), 0u);
    EXPECT_EQ(ToWaitMilliseconds(1), 1u);
    EXPECT_EQ(ToWaitMilliseconds(1'000'000), 1u);
    EXPECT_EQ(ToWaitMilliseconds(1'000'001), 2u);
    EXPECT_EQ(ToWaitMilliseconds(1'500'000), 2u);
    EXPECT_EQ(ToWaitMilliseconds(0xFFFFFFFEull * 1'000'000), 0xFFFFFFFEu);
    // One nanosecond above the largest finite wait rounds up to 0xFFFFFFFF ms, which is already
    // the infinite value.
    EXPECT_EQ(ToWaitMilliseconds(0xFFFFFFFEull * 1'000'000 + 1), kInfiniteWaitMilliseconds);
    // Rounding up by adding 999'999 before dividing would wrap here to 999'998 and give 0, a poll
    // instead of an endless wait.
    EXPECT_EQ(ToWaitMilliseconds(UINT64_MAX), kInfiniteWaitMilliseconds);
}

TEST(SystemEventWindowsTest, SignalFromAnotherThreadReleasesAnInfiniteWait) {
    Ref<SystemEvent> pending = SystemEvent::Make();
    Ref<SystemEvent> event = SystemEvent::Make();
    SystemEvent* events[] = {pending.Get(), event.Get()};
    std::thread signaller([&] {
        // The pause makes it likely that the main thread is already waiting. If it is not, the
        // event is still set when the wait starts, and the result is the same.
        std::this_thread::sleep_for(milliseconds(20));
        event->Signal();
    });
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events, 2, UINT64_MAX);
    // Joined before any ASSERT, which returns from the test on failure: destroying a thread that
    // is still joinable ends the process. The lambda also refers to locals of this function.
    signaller.join();
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(1));
}

TEST(SystemEventWindowsTest, WaitCountLimits) {
    // Holds the references that keep the events alive, as the second vector has only raw pointers
    // for the wait call.
    std::vector<Ref<SystemEvent>> owned;
    std::vector<SystemEvent*> events;
    for (int i = 0; i < 65; ++i) {
        owned.push_back(SystemEvent::Make());
        events.push_back(owned.back().Get());
    }
    // Waiting on no events is a success without an index, not an error.
    EXPECT_EQ(WaitOnSystemEvents(events.data(), 0, 1).AcquireSuccess(), std::nullopt);

    // 64, the most WaitForMultipleObjects takes, works; the last one is found.
    owned[63]->Signal();
    ResultOrError<std::optional<size_t>> result = WaitOnSystemEvents(events.data(), 64, 1);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.AcquireSuccess(), std::optional<size_t>(63));

    // One event too many is an error even though event 63 is still signalled.
    result = WaitOnSystemEvents(events.data(), 65, 1);
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetType(), InternalErrorType::Internal);
}

}  // namespace
}  // namespace velt::native
