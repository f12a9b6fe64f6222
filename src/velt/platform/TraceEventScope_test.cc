// Scoped and asynchronous trace events against a recording platform and the
// default one.
#include "velt/platform/TraceEventScope.h"

#include <vector>

#include <gtest/gtest.h>

#include "velt/platform/TracingTestPlatform.h"

namespace velt::platform {
namespace {

// Runs scopes and asynchronous spans against a platform whose categories and clock the tests
// change midway, then compares the collected events. Tests that leave the settings alone expect
// events to be emitted, at time 1.0. The inner braces are part of the tests: they destroy a scope
// at a chosen point, so that its end event, or the lack of one, can be checked afterwards.
TEST(TraceEventScopeTest, TracedScopeEmitsBeginAndEndWithOneName) {
    TracingTestPlatform platform;
    platform.SetAllTraced(false);
    platform.SetTraced(TraceCategory::Validation, true);
    {
        VELT_TRACE_SCOPE(&platform, Validation, "CommandEncoder::Finish");
        ASSERT_EQ(platform.events.size(), 1u);
        // Moving the clock while the scope is open shows that the end event reads its own time
        // instead of reusing the begin time.
        platform.time = 2.5;
    }
    std::vector<TracedEvent> expected = {
        {'B', TraceCategory::Validation, "CommandEncoder::Finish", 0, 1.0},
        {'E', TraceCategory::Validation, "CommandEncoder::Finish", 0, 2.5},
    };
    EXPECT_EQ(platform.events, expected);
}

TEST(TraceEventScopeTest, NestedScopesCloseInnermostFirst) {
    TracingTestPlatform platform;
    {
        // Locals are destroyed in reverse order, which closes Inner before Outer. The macro builds
        // its variable name from __LINE__, so two scopes in one block must stay on separate lines.
        VELT_TRACE_SCOPE(&platform, General, "Outer");
        VELT_TRACE_SCOPE(&platform, Recording, "Inner");
    }
    ASSERT_EQ(platform.events.size(), 4u);
    EXPECT_EQ(platform.events[0].name, "Outer");
    EXPECT_EQ(platform.events[1].name, "Inner");
    EXPECT_EQ(platform.events[2].phase, 'E');
    EXPECT_EQ(platform.events[2].name, "Inner");
    EXPECT_EQ(platform.events[3].name, "Outer");
}

TEST(TraceEventScopeTest, CategoryOffAtTheStartEmitsNothingEvenIfItTurnsOn) {
    TracingTestPlatform platform;
    platform.SetTraced(TraceCategory::General, false);
    {
        TraceEventScope scope(&platform, TraceCategory::General, "Scope");
        EXPECT_FALSE(scope.IsActive());
        // The scope decides once, in its constructor. Turning the category on now must not produce
        // an 'E' without a 'B'.
        platform.SetTraced(TraceCategory::General, true);
    }
    EXPECT_TRUE(platform.events.empty());
}

TEST(TraceEventScopeTest, CategoryTurnedOffInsideTheScopeDropsTheEnd) {
    TracingTestPlatform platform;
    {
        TraceEventScope scope(&platform, TraceCategory::General, "Scope");
        EXPECT_TRUE(scope.IsActive());
        // The destructor reads the flag byte again through the pointer it kept, so this change
        // suppresses the end event although the scope is active.
        platform.SetTraced(TraceCategory::General, false);
    }
    ASSERT_EQ(platform.events.size(), 1u);
    EXPECT_EQ(platform.events[0].phase, 'B');
}

TEST(TraceEventScopeTest, StoppedClockEmitsNothing) {
    TracingTestPlatform platform;
    // The category stays traced here, so it is the clock check in EmitTraceEvent that holds the
    // events back.
    platform.time = 0.0;
    { VELT_TRACE_SCOPE(&platform, General, "Scope"); }
    EmitAsyncTraceBegin(&platform, TraceCategory::General, "Span", 3);
    EXPECT_TRUE(platform.events.empty());
}

// The default platform's RecordTraceEvent traps, so reaching the end of this
// test shows that nothing was emitted.
TEST(TraceEventScopeTest, DefaultAndMissingPlatformsAreSilent) {
    Platform platform;
    {
        TraceEventScope scope(&platform, TraceCategory::General, "Scope");
        EXPECT_FALSE(scope.IsActive());
        TraceEventScope without(nullptr, TraceCategory::General, "Scope");
        EXPECT_FALSE(without.IsActive());
    }
    EmitAsyncTraceBegin(&platform, TraceCategory::General, "Span", 1);
    EmitAsyncTraceEnd(&platform, TraceCategory::General, "Span", 1);
    EmitAsyncTraceBegin(nullptr, TraceCategory::General, "Span", 1);
}

TEST(AsyncTraceTest, SpanEndsCarryTheirIdAndFollowTheCategory) {
    TracingTestPlatform platform;
    EmitAsyncTraceBegin(&platform, TraceCategory::General, "Buffer::APIMapAsync", 7);
    platform.SetTraced(TraceCategory::General, false);
    // Each end looks up the category by itself and nothing links the two calls, so span 8 is
    // dropped without affecting the later end of span 7.
    EmitAsyncTraceBegin(&platform, TraceCategory::General, "Buffer::APIMapAsync", 8);
    platform.SetTraced(TraceCategory::General, true);
    EmitAsyncTraceEnd(&platform, TraceCategory::General, "Buffer::APIMapAsync", 7);
    std::vector<TracedEvent> expected = {
        {'S', TraceCategory::General, "Buffer::APIMapAsync", 7, 1.0},
        {'F', TraceCategory::General, "Buffer::APIMapAsync", 7, 1.0},
    };
    EXPECT_EQ(platform.events, expected);
}

}  // namespace
}  // namespace velt::platform
