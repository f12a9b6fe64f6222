// Tests of the default platform, trace events and timing histograms.
#include "velt/platform/Platform.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/platform/Tracing.h"

namespace velt::platform {
namespace {

// Checks the default platform, the category lookup, event emission and the timer without a real
// embedder. The default-platform tests rely on the trapping recorder: a call that returns shows
// the event was held back, and a death test shows that the trap is reached once a clock runs. The
// remaining tests script the clock through RecordingPlatform and inspect what it stored. Because a
// clock read moves on to the next reading, they also depend on how often and in what order the
// tested code reads the clock. A category missing from this array is not covered by the first
// test.
constexpr TraceCategory kAllCategories[] = {TraceCategory::General, TraceCategory::Validation,
                                            TraceCategory::Recording};

TEST(DefaultPlatformTest, AnswersSwitchEverythingOff) {
    Platform platform;
    for (TraceCategory category : kAllCategories) {
        SCOPED_TRACE(static_cast<uint32_t>(category));
        ASSERT_NE(platform.QueryTraceCategory(category), nullptr);
        EXPECT_EQ(*platform.QueryTraceCategory(category), 0);
        EXPECT_EQ(*GetTraceCategoryFlag(&platform, category), 0);
        // The lookup must return a readable byte even without a platform, so that callers can
        // dereference the result unconditionally.
        EXPECT_EQ(*GetTraceCategoryFlag(nullptr, category), 0);
    }
    EXPECT_EQ(platform.CurrentTimeInSeconds(), 0.0);
    EXPECT_EQ(platform.GetBlobCacheHooks(), nullptr);
    EXPECT_FALSE(platform.IsFeatureEnabled(0));
    EXPECT_FALSE(platform.IsFeatureEnabled(1));

    // Reaching the default RecordTraceEvent would trap, so returning at all
    // shows the zero clock kept the event away from it.
    const unsigned char* flag = GetTraceCategoryFlag(&platform, TraceCategory::General);
    EXPECT_EQ(EmitTraceEvent(&platform, kTracePhaseBegin, flag, "Scope", 0, 0, nullptr, nullptr,
                             nullptr, 0),
              0u);

    std::unique_ptr<WorkerTaskPool> pool = platform.MakeWorkerTaskPool();
    ASSERT_NE(pool, nullptr);
    int value = 0;
    // The task gets a pointer to the local `value`, so this function must not return before the
    // task has finished.
    std::unique_ptr<WaitableEvent> event =
        pool->PostWorkerTask([](void* userData) { *static_cast<int*>(userData) = 7; }, &value);
    // Waiting first makes the task's write complete before `value` is read.
    event->BlockUntilDone();
    EXPECT_EQ(value, 7);
}

// A platform with a running clock that forgets to record its events must
// fail loudly instead of losing every trace.
TEST(DefaultPlatformDeathTest, RecordTraceEventTrapsWhenReached) {
    // Overrides the clock alone. The category flag is still the default zero byte, but
    // EmitTraceEvent does not look at it, so the reading of 1.0 is enough to get to the trap.
    class ClockOnlyPlatform : public Platform {
      public:
        double CurrentTimeInSeconds() override { return 1.0; }
    };
    // The threadsafe style runs the test binary anew for the child instead of continuing from a
    // bare fork, which matters in a process where earlier tests may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ClockOnlyPlatform platform;
    EXPECT_DEATH(EmitTraceEvent(&platform, kTracePhaseInstant,
                                GetTraceCategoryFlag(&platform, TraceCategory::General), "Event", 0,
                                0, nullptr, nullptr, nullptr, 0),
                 "");
}

// One received event. The name is copied, while the flag and the argument arrays are kept as bare
// pointers: tests compare their addresses, and whoever dereferences them must keep the arrays
// alive.
struct RecordedTraceEvent {
    char phase;
    const unsigned char* flag;
    std::string name;
    uint64_t id;
    double timestamp;
    int argCount;
    const char** argNames;
    const unsigned char* argTypes;
    const uint64_t* argValues;
    unsigned char flags;
};

struct RecordedHistogram {
    std::string name;
    int sample;
    int min;
    int max;
    int bucketCount;
};

// Returns the queued clock readings in order (the last one repeats) and
// keeps every event and timing sample it receives.
class RecordingPlatform : public Platform {
  public:
    // `times` needs at least one reading, because the clock indexes it without checking for an
    // empty list.
    explicit RecordingPlatform(std::vector<double> times) : mTimes(std::move(times)) {}

    const unsigned char* QueryTraceCategory(TraceCategory category) override {
        // The category is ignored: all share one byte, whose address tests can compare.
        // `mAnswerNull` imitates an embedder that returns no flag.
        return mAnswerNull ? nullptr : &mEnabled;
    }
    double CurrentTimeInSeconds() override {
        double time = mTimes[mNextTime];
        // The index stops at the last element, so extra reads stay in range. {1.0, 3.0, 3.5}
        // yields 1.0, 3.0, 3.5, 3.5 and so on.
        if (mNextTime + 1 < mTimes.size()) {
            ++mNextTime;
        }
        return time;
    }
    uint64_t RecordTraceEvent(char phase,
                              const unsigned char* flag,
                              const char* name,
                              uint64_t id,
                              double timestamp,
                              int argCount,
                              const char** argNames,
                              const unsigned char* argTypes,
                              const uint64_t* argValues,
                              unsigned char flags) override {
        events.push_back(
            {phase, flag, name, id, timestamp, argCount, argNames, argTypes, argValues, flags});
        // The size is taken after the push, so the first event gets 1001. The offset keeps handles
        // apart from the 0 that EmitTraceEvent returns for a suppressed event.
        return 1000 + events.size();
    }
    void RecordTimingHistogram(const char* name,
                               int sample,
                               int min,
                               int max,
                               int bucketCount) override {
        histograms.push_back({name, sample, min, max, bucketCount});
    }

    unsigned char mEnabled = 1;
    bool mAnswerNull = false;
    std::vector<RecordedTraceEvent> events;
    std::vector<RecordedHistogram> histograms;

  private:
    std::vector<double> mTimes;
    size_t mNextTime = 0;
};

TEST(TraceCategoryFlagTest, NullAnswerFallsBackToTheDisabledByte) {
    RecordingPlatform platform({0.0});
    // Comparing addresses rather than values shows that the platform's own byte is handed through,
    // so later changes to it are visible to the caller.
    EXPECT_EQ(GetTraceCategoryFlag(&platform, TraceCategory::Validation), &platform.mEnabled);
    platform.mAnswerNull = true;
    const unsigned char* flag = GetTraceCategoryFlag(&platform, TraceCategory::Validation);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(*flag, 0);
}

TEST(EmitTraceEventTest, OnlyAZeroClockSuppressesTheEvent) {
    struct Case {
        const char* name;
        double time;
        bool recorded;
    };
    // -0.0 compares equal to 0.0 and is suppressed too. NaN compares unequal to everything, so it
    // passes the clock check and is recorded.
    const Case kCases[] = {
        {"Zero", 0.0, false},
        {"NegativeZero", -0.0, false},
        {"Positive", 12.5, true},
        {"Negative", -3.0, true},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), true},
    };
    const char* argNames[] = {"size"};
    const unsigned char argTypes[] = {2};
    const uint64_t argValues[] = {64};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A single reading is enough, since it serves both as the clock check and as the event's
        // timestamp.
        RecordingPlatform platform({c.time});
        const unsigned char* flag = GetTraceCategoryFlag(&platform, TraceCategory::Recording);
        uint64_t handle = EmitTraceEvent(&platform, kTracePhaseAsyncBegin, flag, "Submit", 42, 1,
                                         argNames, argTypes, argValues, 3);
        if (!c.recorded) {
            EXPECT_EQ(handle, 0u);
            EXPECT_TRUE(platform.events.empty());
            continue;
        }
        // The recorder's first handle, which shows that EmitTraceEvent passes the platform's
        // return value on.
        EXPECT_EQ(handle, 1001u);
        ASSERT_EQ(platform.events.size(), 1u);
        const RecordedTraceEvent& event = platform.events[0];
        EXPECT_EQ(event.phase, 'S');
        EXPECT_EQ(event.flag, flag);
        EXPECT_EQ(event.name, "Submit");
        EXPECT_EQ(event.id, 42u);
        // NaN is not equal to itself, so EXPECT_EQ would fail even for the right timestamp.
        if (std::isnan(c.time)) {
            EXPECT_TRUE(std::isnan(event.timestamp));
        } else {
            EXPECT_EQ(event.timestamp, c.time);
        }
        EXPECT_EQ(event.argCount, 1);
        // These three compare pointers: the arrays must arrive as the caller passed them, not as
        // copies.
        EXPECT_EQ(event.argNames, argNames);
        EXPECT_EQ(event.argTypes, argTypes);
        EXPECT_EQ(event.argValues, argValues);
        EXPECT_EQ(event.flags, 3);
    }
}

TEST(ScopedTimerTest, RecordFollowsTheClock) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // Clock readings: construction, [Restart,] Record.
        std::vector<double> times;
        bool restart;
        const char* histogram;
        bool recorded;
        int sample;
    };
    // Samples are the elapsed seconds times 1000000, cut toward zero: 1.25 - 1.0 gives 250000, and
    // 2.5 microseconds give 2. With a restart, the second reading becomes the start, so 3.5 - 3.0
    // gives 500000. The huge spans lie far outside 32 bits and must stop at the limits.
    const std::vector<Case> kCases = {
        {"QuarterSecond", {1.0, 1.25}, false, "Pipeline.CacheHit", true, 250000},
        {"TruncatedToMicroseconds", {1.0, 1.0000025}, false, "Pipeline", true, 2},
        {"RestartTakesANewStart", {1.0, 3.0, 3.5}, true, "Pipeline", true, 500000},
        {"ZeroStartRecordsNothing", {0.0, 5.0}, false, "Pipeline", false, 0},
        {"RestartToZeroRecordsNothing", {1.0, 0.0, 5.0}, true, "Pipeline", false, 0},
        {"NoNameRecordsNothing", {1.0, 2.0}, false, nullptr, false, 0},
        {"ClockBackwards", {2.0, 1.5}, false, "Pipeline", true, -500000},
        {"HugeElapsedSaturates",
         {1.0, 1e12},
         false,
         "Pipeline",
         true,
         std::numeric_limits<int32_t>::max()},
        {"HugeNegativeSaturates",
         {1e12, -1e12},
         false,
         "Pipeline",
         true,
         std::numeric_limits<int32_t>::min()},
        {"NaNNowRecordsZero", {1.0, kNaN}, false, "Pipeline", true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingPlatform platform(c.times);
        // Consumes the first reading. Restart takes the next one if the case asks for it, and
        // Record the one after, which is why the restart cases list three times.
        ScopedTimer timer(&platform);
        if (c.restart) {
            timer.Restart();
        }
        timer.Record(c.histogram);
        if (!c.recorded) {
            // Covers a start of 0.0, whether from construction or from a restart, and a null name;
            // a later running clock does not make up for a zero start.
            EXPECT_TRUE(platform.histograms.empty());
            continue;
        }
        ASSERT_EQ(platform.histograms.size(), 1u);
        const RecordedHistogram& histogram = platform.histograms[0];
        EXPECT_EQ(histogram.name, c.histogram);
        EXPECT_EQ(histogram.sample, c.sample);
        // The range is the same for all samples and does not clamp them: the backwards clock still
        // delivers -500000 although the minimum is 1.
        EXPECT_EQ(histogram.min, 1);
        EXPECT_EQ(histogram.max, 1000000);
        EXPECT_EQ(histogram.bucketCount, 50);
    }

    // Without a platform there is no clock to read and nothing to record to.
    ScopedTimer timer(nullptr);
    timer.Restart();
    timer.Record("Pipeline");
}

}  // namespace
}  // namespace velt::platform
