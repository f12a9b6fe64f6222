/*
 * Checks the list that collects diagnostics, through its counters and through the text built by
 * streaming into it. Each test fills its own list, then reads back counts or the first stored
 * entry, so no test depends on another.
 */
#include "lumo/utils/diagnostic/diagnostic.h"

#include <cstdint>
#include <utility>

#include "gtest/gtest.h"

namespace lumo::diag {
namespace {

TEST(DiagnosticListTest, OnlyErrorsAreCounted) {
    List list;
    list.AddWarning(Source{}) << "w";
    list.AddNote(Source{}) << "n";
    EXPECT_EQ(list.NumErrors(), 0u);
    EXPECT_FALSE(list.ContainsErrors());
    list.AddError(Source{}) << "e";
    Diagnostic warning;
    warning.severity = Severity::Warning;
    list.Add(warning);
    // No severity is set here, yet the list ends with 2 errors among 5 entries: a default
    // Diagnostic counts as an error.
    Diagnostic error;
    list.Add(error);
    EXPECT_EQ(list.NumErrors(), 2u);
    EXPECT_EQ(list.Count(), 5u);
}

TEST(DiagnosticListTest, AddErrorReturnsTheStoredDiagnosticForStreaming) {
    List list;
    Source src(Source::Range({1, 2}, {1, 3}));
    Diagnostic& d = list.AddError(src) << "value " << 42 << " is " << 1.5f;
    // Equal addresses show that streaming wrote into the stored entry, not into a copy.
    EXPECT_EQ(&d, &*list.begin());
    EXPECT_EQ(list.begin()->message.Plain(), "value 42 is 1.5");
    EXPECT_EQ(list.begin()->source, src);
    EXPECT_EQ(list.begin()->severity, Severity::Error);
}

TEST(DiagnosticListTest, EveryIntegerTypeIsWrittenAsANumber) {
    // A 16-bit value (an @id, say) is text like any other number, not a change of style.
    List list;
    const uint16_t id = 517;
    list.AddError(Source{}) << "@id(" << id << ") " << int16_t{-3} << " "
                            << uint32_t{8} << " " << uint64_t{9};
    EXPECT_EQ(list.begin()->message.Plain(), "@id(517) -3 8 9");
    EXPECT_EQ(list.begin()->message.Spans().Length(), 1u);
}

TEST(DiagnosticListTest, CopyMoveAndClear) {
    List list;
    list.AddError(Source{}) << "a";
    List copy(list);
    EXPECT_EQ(copy.NumErrors(), 1u);
    List moved(std::move(list));
    EXPECT_EQ(moved.Count(), 1u);
    // Moving must reset the error counter along with the entries, or the emptied list would still
    // report errors.
    EXPECT_EQ(list.Count(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(list.NumErrors(), 0u);
    moved.Clear();
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(moved.NumErrors(), 0u);
}

}  // namespace
}  // namespace lumo::diag
