// The render bundle encoder descriptor's rules on a null device.
#include "velt/native/RenderBundleEncoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BufferTestFixture.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// A descriptor, and the full message of its error ("" when it is valid).
struct BundleDescriptorCase {
    // The name generator at the end of the table makes this the test's suffix, so it has to be
    // unique within the table and hold nothing but letters, digits and underscores, as gtest
    // demands.
    const char* name;
    std::vector<WGPUTextureFormat> colorFormats;
    WGPUTextureFormat depthStencilFormat;
    uint32_t sampleCount;
    std::string error;
};

class RenderBundleDescriptorTest : public BufferTest,
                                   public ::testing::WithParamInterface<BundleDescriptorCase> {};

TEST_P(RenderBundleDescriptorTest, Validates) {
    const BundleDescriptorCase& c = GetParam();
    WGPURenderBundleEncoderDescriptor descriptor = {};
    // The descriptor borrows the vector's storage. That is enough because the parameter outlives
    // the test body; an empty vector, as in DepthOnly, gives a count of 0.
    descriptor.colorFormatCount = c.colorFormats.size();
    descriptor.colorFormats = c.colorFormats.data();
    descriptor.depthStencilFormat = c.depthStencilFormat;
    descriptor.sampleCount = c.sampleCount;
    // Calling the validator directly keeps out the context lines that device creation adds, so an
    // expected text ends with the contexts the validator itself attaches.
    MaybeError result = ValidateRenderBundleEncoderDescriptor(Device(), &descriptor);
    if (c.error.empty()) {
        // The streamed part is evaluated only when the expectation fails, so AcquireError is not
        // called on a result that holds no error.
        EXPECT_FALSE(result.IsError()) << result.AcquireError()->FormatFullMessage();
        return;
    }
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    // Rebuilds the text from its parts: the message and a newline, then a line for each context.
    // For DepthFormatAsColor that is the "not color renderable." line followed by " - While
    // validating colorFormats[1]".
    std::string message = error->GetMessage() + "\n";
    for (const std::string& context : error->GetContexts()) {
        message += " - While " + context + "\n";
    }
    EXPECT_EQ(message, c.error);
}

// Stands for an empty colour slot in the format list and for "no depth-stencil attachment" in the
// field after it.
constexpr WGPUTextureFormat kNone = WGPUTextureFormat_Undefined;

// The failing rows reach different checks. Five RGBA32Float formats pass the count check (5 of 8)
// and fail on size, 5 * 16 = 80 bytes against 32, while nine R8Unorm formats already fail on the
// count.
INSTANTIATE_TEST_SUITE_P(
    ,
    RenderBundleDescriptorTest,
    ::testing::ValuesIn(std::vector<BundleDescriptorCase>{
        {"EmptyFirstSlot", {kNone, WGPUTextureFormat_RGBA8Unorm}, kNone, 1, ""},
        {"DepthOnly", {}, WGPUTextureFormat_Depth24PlusStencil8, 4, ""},
        {"NoAttachments",
         {kNone, kNone},
         kNone,
         1,
         "No color or depthStencil attachments specified. At least one is required.\n"},
        {"SampleCountTwo",
         {WGPUTextureFormat_RGBA8Unorm},
         kNone,
         2,
         "Sample count (2) is not supported.\n"},
        {"DepthFormatAsColor",
         {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_Depth32Float},
         kNone,
         1,
         "Texture format TextureFormat::Depth32Float is not color renderable.\n"
         " - While validating colorFormats[1]\n"},
        {"ColorFormatAsDepth",
         {},
         WGPUTextureFormat_RGBA8Unorm,
         1,
         "Texture format TextureFormat::RGBA8Unorm is not depth/stencil renderable.\n"
         " - While validating depthStencilFormat\n"},
        {"NotRenderableColor",
         {WGPUTextureFormat_RGB9E5Ufloat},
         kNone,
         1,
         "Texture format TextureFormat::RGB9E5Ufloat is not color renderable.\n"
         " - While validating colorFormats[0]\n"},
        {"TooManyColorFormats", std::vector<WGPUTextureFormat>(9, WGPUTextureFormat_R8Unorm), kNone,
         1, "Color formats count (9) exceeds maximum number of color attachments (8).\n"},
        {"TooManyBytesPerSample", std::vector<WGPUTextureFormat>(5, WGPUTextureFormat_RGBA32Float),
         kNone, 1,
         "Total color attachment bytes per sample (80) exceeds maximum (32) with formats ([ "
         "TextureFormat::RGBA32Float TextureFormat::RGBA32Float TextureFormat::RGBA32Float "
         "TextureFormat::RGBA32Float TextureFormat::RGBA32Float ]).\n"
         " - While validating color attachment bytes per sample.\n"},
    }),
    [](const ::testing::TestParamInfo<BundleDescriptorCase>& info) {
        return std::string(info.param.name);
    });

using RenderBundleFormatTest = BufferTest;

// An out-of-range enum value stops at the enum check.
TEST_F(RenderBundleFormatTest, ColorFormatMustBeAnEnumValue) {
    // 0x7FFF0000 is 2147418112 in decimal, the number the message prints. The cast is needed
    // because no enumerator has this value.
    MaybeError result =
        ValidateColorAttachmentFormat(Device(), static_cast<wgpu::TextureFormat>(0x7FFF0000));
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(),
              "Value 2147418112 is invalid for WGPUTextureFormat.");
}

}  // namespace
}  // namespace velt::native
