// API values in log lines: string views and enum names.
#include "velt/native/LogForms.h"

#include <string>

#include <gtest/gtest.h>

#include "velt/foundation/Log.h"
#include "velt/native/StringViewUtils.h"

namespace velt::native {
namespace {

// Output is compared as one exact line, so a view that read too far or an enum that lost its type
// prefix shows up at once.
TEST(LogFormsTest, StringViewsAndEnumsPrintTheirText) {
    const std::string owned = "owned text";
    ::testing::internal::CaptureStderr();
    // An explicit length wins over the terminator, so {"abc", 2} prints "ab"; the null view prints
    // nothing, which leaves two bars side by side.
    LogWarning() << WGPUStringView{"zero\0hidden", WGPU_STRLEN} << "|" << WGPUStringView{"abc", 2}
                 << "|" << kNullStringView << "|" << MakeStringViewOf(owned) << "|"
                 << wgpu::ErrorType::Validation << "|" << wgpu::TextureFormat::RGBA8Unorm << "|"
                 << static_cast<wgpu::LoadOp>(77);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: zero|ab||owned "
              "text|ErrorType::Validation|TextureFormat::RGBA8Unorm|LoadOp::77\n");
}

TEST(LogFormsTest, MakeStringViewOfPointsIntoTheString) {
    // The length is passed because the literal alone would be cut at its inner zero, giving a
    // length of 1 instead of 3.
    const std::string text("a\0b", 3);
    const WGPUStringView view = MakeStringViewOf(text);
    EXPECT_EQ(view.data, text.data());
    EXPECT_EQ(view.length, 3u);
    const std::string empty;
    EXPECT_EQ(MakeStringViewOf(empty).length, 0u);
}

}  // namespace
}  // namespace velt::native
