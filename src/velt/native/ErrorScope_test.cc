// The error-scope stack: filters, first-error capture and matching.
#include "velt/native/ErrorScope.h"

#include <optional>

#include <gtest/gtest.h>

#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

TEST(ErrorScopeStackTest, FilterSelectsMatchingType) {
    ErrorScopeStack stack;
    EXPECT_TRUE(stack.IsEmpty());
    stack.Push(wgpu::ErrorFilter::Validation);
    stack.Push(wgpu::ErrorFilter::OutOfMemory);
    stack.Push(wgpu::ErrorFilter::Internal);
    EXPECT_EQ(stack.Pop()->matchingType, wgpu::ErrorType::Internal);
    EXPECT_EQ(stack.Pop()->matchingType, wgpu::ErrorType::OutOfMemory);
    std::optional<ErrorScope> last = stack.Pop();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->matchingType, wgpu::ErrorType::Validation);
    EXPECT_EQ(last->capturedType, wgpu::ErrorType::NoError);
    EXPECT_TRUE(last->errorMessage.empty());
    EXPECT_TRUE(stack.IsEmpty());
}

TEST(ErrorScopeStackTest, InnermostMatchingScopeKeepsFirstError) {
    ErrorScopeStack stack;
    stack.Push(wgpu::ErrorFilter::Validation);
    stack.Push(wgpu::ErrorFilter::Validation);
    stack.Push(wgpu::ErrorFilter::Internal);
    EXPECT_TRUE(stack.HandleError(wgpu::ErrorType::Validation, "first"));
    // Taken by the same scope and dropped: not passed outward.
    EXPECT_TRUE(stack.HandleError(wgpu::ErrorType::Validation, "second"));
    EXPECT_FALSE(stack.HandleError(wgpu::ErrorType::OutOfMemory, "oom"));
    EXPECT_FALSE(stack.HandleError(wgpu::ErrorType::Unknown, "lost"));

    EXPECT_EQ(stack.Pop()->capturedType, wgpu::ErrorType::NoError);
    std::optional<ErrorScope> inner = stack.Pop();
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->capturedType, wgpu::ErrorType::Validation);
    EXPECT_EQ(inner->errorMessage, "first");
    EXPECT_EQ(stack.Pop()->capturedType, wgpu::ErrorType::NoError);
}

// An empty stack takes no error and pops nothing, also once its last scope is gone: the pop's
// caller answers "No error scopes to pop" then.
TEST(ErrorScopeStackTest, EmptyStackTakesAndPopsNothing) {
    ErrorScopeStack stack;
    EXPECT_FALSE(stack.HandleError(wgpu::ErrorType::Validation, "v"));
    EXPECT_FALSE(stack.Pop().has_value());
    stack.Push(wgpu::ErrorFilter::Validation);
    EXPECT_TRUE(stack.Pop().has_value());
    EXPECT_FALSE(stack.Pop().has_value());
    EXPECT_TRUE(stack.IsEmpty());
}

}  // namespace
}  // namespace velt::native
