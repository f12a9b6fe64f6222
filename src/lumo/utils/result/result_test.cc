/*
 * Exercises Result and Failure from the caller's side: values, strings and diagnostics convert
 * implicitly into results, which are compared with Success before being read. The death tests
 * cover the other side of that order: reading an empty result, or the alternative it does not
 * hold, ends the process with an assertion message.
 */
#include "lumo/utils/result/result.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace lumo {
namespace {

// Both returns convert implicitly to Result<int>: Half(4) holds 2, while Half(3) leaves remainder
// 1 and holds a failure with one error.
Result<int> Half(int v) {
    if (v % 2 != 0) {
        return Failure("odd");
    }
    return v / 2;
}

TEST(ResultTest, SuccessAndFailure) {
    auto ok = Half(4);
    // ASSERT rather than EXPECT, because Get() on a failure would kill the whole test process.
    ASSERT_EQ(ok, Success);
    EXPECT_EQ(ok.Get(), 2);
    EXPECT_EQ(*ok, 2);
    auto bad = Half(3);
    ASSERT_NE(bad, Success);
    EXPECT_EQ(bad.Failure().diagnostics.NumErrors(), 1u);
    EXPECT_EQ(bad.Failure().diagnostics.Str(), "error: odd");
}

TEST(ResultTest, SuccessTypeAndOtherFailureTypes) {
    Result<SuccessType> done = Success;
    EXPECT_EQ(done, Success);
    Result<SuccessType, std::string> text_failure = std::string("broken");
    ASSERT_NE(text_failure, Success);
    EXPECT_EQ(text_failure.Failure(), "broken");
    Result<std::string> moved = std::string("value");
    EXPECT_EQ(moved->size(), 5u);
    Result<std::string> copy = moved;
    EXPECT_EQ(copy.Move(), "value");
}

TEST(FailureTest, ErrorCountFollowsTheDiagnosticsSeverity) {
    diag::Diagnostic warning;
    warning.severity = diag::Severity::Warning;
    EXPECT_EQ(Failure(warning).diagnostics.NumErrors(), 0u);
    // Severity is left at its default, which has to count as an error.
    diag::Diagnostic error;
    EXPECT_EQ(Failure(error).diagnostics.NumErrors(), 1u);
    Result<int> from_diagnostic = error;
    EXPECT_NE(from_diagnostic, Success);
}

TEST(FailureTest, ListIsTakenOver) {
    diag::List list;
    list.AddError(Source{}) << "a";
    list.AddWarning(Source{}) << "b";
    Failure failure(std::move(list));
    EXPECT_EQ(failure.diagnostics.Count(), 2u);
    EXPECT_EQ(failure.diagnostics.NumErrors(), 1u);
    EXPECT_TRUE(list.IsEmpty());  // NOLINT(bugprone-use-after-move)
}

TEST(ResultDeathTest, ReadingAnEmptyResultIsAnError) {
    Result<int> empty;
    const char* kMessage =
        "result\\.h:[0-9]+ internal compiler error: "
        "LUMO_ASSERT\\(!std::holds_alternative<std::monostate>\\(value\\)\\)";
    EXPECT_DEATH((void)(empty == Success), kMessage);
    EXPECT_DEATH((void)(empty != Success), kMessage);
    EXPECT_DEATH((void)empty.Get(), kMessage);
    EXPECT_DEATH((void)empty.Failure(), kMessage);
}

TEST(ResultDeathTest, ReadingTheOtherAlternativeIsAnError) {
    Result<int> bad = Failure("x");
    // The index in the message tells the states apart: 0 is empty, 1 the value, 2 the failure.
    EXPECT_DEATH((void)bad.Get(),
                 "internal compiler error: LUMO_ASSERT\\(value\\.index\\(\\) == 1\\)");
    Result<int> ok = 1;
    EXPECT_DEATH((void)ok.Failure(),
                 "internal compiler error: LUMO_ASSERT\\(value\\.index\\(\\) == 2\\)");
}

}  // namespace
}  // namespace lumo
