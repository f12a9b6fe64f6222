// The error-scope stack: filters, first-error capture and matching.
#include "velt/native/ErrorScope.h"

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
    EXPECT_EQ(stack.Pop().matchingType, wgpu::ErrorType::Internal);
    EXPECT_EQ(stack.Pop().matchingType, wgpu::ErrorType::OutOfMemory);
    ErrorScope last = stack.Pop();
    EXPECT_EQ(last.matchingType, wgpu::ErrorType::Validation);
    EXPECT_EQ(last.capturedType, wgpu::ErrorType::NoError);
    EXPECT_TRUE(last.errorMessage.empty());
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

    EXPECT_EQ(stack.Pop().capturedType, wgpu::ErrorType::NoError);
    ErrorScope inner = stack.Pop();
    EXPECT_EQ(inner.capturedType, wgpu::ErrorType::Validation);
    EXPECT_EQ(inner.errorMessage, "first");
    EXPECT_EQ(stack.Pop().capturedType, wgpu::ErrorType::NoError);
}

TEST(ErrorScopeStackTest, EmptyStackTakesNothing) {
    ErrorScopeStack stack;
    EXPECT_FALSE(stack.HandleError(wgpu::ErrorType::Validation, "v"));
}

}  // namespace
}  // namespace velt::native
