#include "velt/foundation/Assert.h"

#include <string>

#include "gtest/gtest.h"

namespace velt {
namespace {

// Escapes @p text for a POSIX extended regular expression.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

TEST(AssertDeathTest, FailedCheckNamesFileLineAndConditionThenAborts) {
    EXPECT_DEATH(
        AssertionFailed("some/File.cc", 12, "VELT_ASSERT(a < b)"),
        "^" + Escape("some/File.cc:12: VELT_ASSERT(a < b) failed; this is a bug in Velt\n") + "$");
}

// VELT_ASSERT evaluates its condition once and reports it as written, in every build
// (Assert_release_test.cc checks the same compiled with NDEBUG).
TEST(AssertDeathTest, CheckEvaluatesOnceAndRaises) {
    int evaluations = 0;
    auto fails = [&] { return ++evaluations == 0; };
    const int line = __LINE__ + 1;
    EXPECT_DEATH(VELT_ASSERT(fails()), Escape(std::string(__FILE__) + ":" + std::to_string(line) +
                                              ": VELT_ASSERT(fails()) failed"));
    VELT_ASSERT(fails() == false);
    EXPECT_EQ(evaluations, 1);
}

// A release build (NDEBUG) neither evaluates a VELT_DASSERT condition nor reports; a debug build
// reports the condition as written.
TEST(AssertDeathTest, DebugCheckRaisesOnlyWithoutNDEBUG) {
    int evaluations = 0;
    auto fails = [&] { return ++evaluations == 0; };
#if defined(NDEBUG)
    VELT_DASSERT(fails());
    EXPECT_EQ(evaluations, 0);
#else
    const int line = __LINE__ + 1;
    EXPECT_DEATH(VELT_DASSERT(fails()), Escape(std::string(__FILE__) + ":" + std::to_string(line) +
                                               ": VELT_DASSERT(fails()) failed"));
    EXPECT_EQ(evaluations, 0);
#endif
}

}  // namespace
}  // namespace velt
