/*
 * Checks lookup through nested scopes: shadowing, restoring on pop, and starting empty when a
 * scope's storage is reused.
 */
#include "lumo/utils/containers/scope_stack.h"

#include "gtest/gtest.h"

namespace lumo {
namespace {

TEST(ScopeStackTest, InnerScopesShadowAndPopRestores) {
    ScopeStack<int, int> stack;
    EXPECT_EQ(stack.Set(1, 10), 0);
    EXPECT_EQ(stack.Set(1, 11), 10);
    stack.Push();
    EXPECT_EQ(stack.Get(1), 11);
    EXPECT_EQ(stack.Set(1, 20), 0);  // new in the inner scope
    EXPECT_EQ(stack.Get(1), 20);
    stack.Pop();
    EXPECT_EQ(stack.Get(1), 11);
    stack.Pop();  // the outermost scope stays
    EXPECT_EQ(stack.Get(1), 11);
}

TEST(ScopeStackTest, ReusedScopeStartsEmpty) {
    ScopeStack<int, int> stack;
    stack.Push();
    stack.Set(2, 5);
    stack.Pop();
    // Depth 1 already has a map from the first push, so this takes the clearing branch instead of
    // growing the stack.
    stack.Push();
    EXPECT_EQ(stack.Top().Count(), 0u);
    EXPECT_EQ(stack.Get(2), 0);
}

}  // namespace
}  // namespace lumo
