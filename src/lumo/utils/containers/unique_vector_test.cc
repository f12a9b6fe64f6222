/*
 * Checks that the list and the set inside a UniqueVector agree through adding, popping and
 * copying.
 */
#include "lumo/utils/containers/unique_vector.h"

#include <string>

#include "gtest/gtest.h"

namespace lumo {
namespace {

TEST(UniqueVectorTest, KeepsFirstInsertionOrder) {
    UniqueVector<std::string, 4> uv;
    EXPECT_TRUE(uv.Add("b"));
    EXPECT_TRUE(uv.Add("a"));
    EXPECT_FALSE(uv.Add("b"));
    EXPECT_TRUE(uv.Add("c"));
    EXPECT_EQ(uv.Values(), (Vector<std::string, 4>{"b", "a", "c"}));
    EXPECT_TRUE(uv.Contains("a"));
    EXPECT_EQ(uv.Pop(), "c");
    EXPECT_FALSE(uv.Contains("c"));
    // Succeeds only because Pop also removed "c" from the set; the length is 3 again.
    EXPECT_TRUE(uv.Add("c"));
    UniqueVector<std::string, 4> copy(uv);
    EXPECT_FALSE(copy.Add("a"));
    EXPECT_EQ(copy.Length(), 3u);
}

}  // namespace
}  // namespace lumo
