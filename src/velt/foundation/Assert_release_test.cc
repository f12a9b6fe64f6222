// The checks as a release build compiles them: this file is compiled with NDEBUG (see
// CMakeLists.txt), outside the batches, so that the checks of the headers it includes are too.
#include "velt/foundation/Assert.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/foundation/LinkedList.h"

#if !defined(NDEBUG)
#error "Assert_release_test.cc checks what a release build does: compile it with NDEBUG"
#endif

namespace velt {
namespace {

using ::testing::HasSubstr;

// The report of a failed check at @p line of this file.
std::string ReportAt(int line, const std::string& check) {
    return std::string(__FILE__) + ":" + std::to_string(line) + ": " + check +
           " failed; this is a bug in Velt\n";
}

TEST(AssertReleaseDeathTest, CheckRaisesWithNDEBUG) {
    int evaluations = 0;
    auto fails = [&] { return ++evaluations == 0; };
    const int line = __LINE__ + 1;
    EXPECT_DEATH(VELT_ASSERT(fails()), HasSubstr(ReportAt(line, "VELT_ASSERT(fails())")));
    VELT_ASSERT(fails() == false);
    EXPECT_EQ(evaluations, 1);
}

TEST(AssertReleaseDeathTest, DebugCheckIsNotEvaluatedWithNDEBUG) {
    int evaluations = 0;
    auto fails = [&] { return ++evaluations == 0; };
    VELT_DASSERT(fails());
    EXPECT_EQ(evaluations, 0);
}

// A node linked twice would tie two lists into each other. The list's type is this file's own, so
// the check reached is the one compiled here (an inline function of a header that other files
// also compile could come from any of them).
struct ListedItem : LinkNode<ListedItem> {};

TEST(AssertReleaseDeathTest, NodeLinkedTwiceRaisesWithNDEBUG) {
    LinkedList<ListedItem> list;
    ListedItem item;
    list.Append(&item);
    EXPECT_DEATH(item.InsertAfter(list.end()), HasSubstr("VELT_ASSERT(!IsInList()) failed"));
}

}  // namespace
}  // namespace velt
