// Copy rules: required bytes with their overflow guard, the linear texture
// data rules with "undefined" strides, buffer ranges, buffer writes, texture
// ranges, aspects and copies within one texture.
#include "velt/native/CopyValidation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureTestHelpers.h"

namespace velt::native {
namespace {

// Stands for a stride the caller left unset, which differs from a stride of 0. As the largest
// uint32_t it is no multiple of 256, so alignment and size checks must single it out before doing
// arithmetic on it.
constexpr uint32_t kUndefined = WGPU_COPY_STRIDE_UNDEFINED;
// Four bytes per block of one texel by one texel, so block counts equal texel counts in the cases
// that use it.
constexpr TexelBlockInfo kRGBA8Block = {4, 1, 1};

// Turns a result into a string so that one EXPECT_EQ covers both outcomes: "" means success,
// anything else is the full error message. It takes the result by value because AcquireError moves
// the error out.
std::string CopyMessageOf(MaybeError result) {
    return result.IsError() ? result.AcquireError()->GetMessage() : std::string();
}

// The last row counts with its used bytes, not its full stride. For 3x2 texels that is 256 + 3 * 4
// = 268; a second image adds one whole image stride, 256 * 2 = 512, giving 780. With one row and
// one image no stride is needed, so undefined strides still give 4 * 4 = 16. Zero depth gives 0
// even with undefined strides.
TEST(RequiredBytesInCopyTest, RowsImagesAndEmptyCopies) {
    struct Case {
        Extent3D size;
        uint32_t bytesPerRow;
        uint32_t rowsPerImage;
        uint64_t expected;
    };
    const Case cases[] = {
        {{3, 2, 1}, 256, 2, 268},
        {{3, 2, 2}, 256, 2, 780},
        {{3, 2, 0}, kUndefined, kUndefined, 0},
        {{4, 1, 1}, kUndefined, kUndefined, 16},
        {{0, 0, 1}, 256, 0, 0},
    };
    for (const Case& c : cases) {
        ResultOrError<uint64_t> bytes =
            ComputeRequiredBytesInCopy(kRGBA8Block, c.size, c.bytesPerRow, c.rowsPerImage);
        ASSERT_TRUE(bytes.IsSuccess());
        EXPECT_EQ(bytes.AcquireSuccess(), c.expected);
    }
}

// The stride of one image, (2^32 - 256) * (2^32 - 1), still fits in 64 bits; tripling it does not.
// The guard therefore has to compare against UINT64_MAX / 3 before multiplying, and that quotient
// is the maximum the message reports.
TEST(RequiredBytesInCopyTest, ImageStrideTimesDepthMustFit) {
    ResultOrError<uint64_t> bytes =
        ComputeRequiredBytesInCopy(kRGBA8Block, {4, 1, 3}, 0xFFFFFF00, 0xFFFFFFFF);
    ASSERT_TRUE(bytes.IsError());
    // The braces widen the first factor to 64 bits. Both literals are 32-bit unsigned values, so a
    // plain product would wrap before it was stored.
    const uint64_t perImage = uint64_t{0xFFFFFF00} * 0xFFFFFFFF;
    EXPECT_EQ(bytes.AcquireError()->GetMessage(),
              absl::StrFormat("The number of bytes per image (%u) exceeds the maximum (%u) when "
                              "copying 3 images.",
                              perImage, UINT64_MAX / 3));
}

struct LinearDataCase {
    const char* name;
    TexelCopyBufferLayout layout;
    uint64_t byteSize;
    TexelBlockInfo block;
    Extent3D size;
    std::string message;  // empty when valid
};

// Layouts read offset, bytesPerRow, rowsPerImage. A stride of 0 is a real value: it suits a row of
// width 0 but not one of 4 bytes. The 8x8 compressed copy is two rows of 4x4 blocks, so
// rowsPerImage 2 is enough. At offset 40, 268 bytes would fit in 300 but not in the 260 that
// remain. The UINT64_MAX offset needs 0 bytes, yet must fail: 300 minus that offset wraps to 301,
// so the offset has to be compared with the size before any subtraction.
const std::vector<LinearDataCase> kLinearDataCases = {
    {"UnsetStridesOneRow", {0, kUndefined, kUndefined}, 16, kRGBA8Block, {4, 1, 1}, ""},
    {"UnsetRowsPerImageWithDepth",
     {0, 256, kUndefined},
     4096,
     kRGBA8Block,
     {4, 1, 3},
     "Copy depth (3) is > 1, but bytesPerRow (256) or rowsPerImage (undefined) are not "
     "specified."},
    {"UnsetBytesPerRowWithRows",
     {0, kUndefined, kUndefined},
     4096,
     kRGBA8Block,
     {4, 2, 1},
     "HeightInBlocks (2) is > 1, but bytesPerRow is not specified."},
    {"ZeroBytesPerRowEmptyRow", {0, 0, kUndefined}, 0, kRGBA8Block, {0, 1, 1}, ""},
    {"ZeroBytesPerRowNonEmptyRow",
     {0, 0, kUndefined},
     64,
     kRGBA8Block,
     {1, 1, 1},
     "The byte size of each row (4) is > bytesPerRow (0)."},
    {"RowsPerImageTooSmall",
     {0, 256, 1},
     4096,
     kRGBA8Block,
     {4, 2, 1},
     "The height of each image in blocks (2) is > rowsPerImage (1)."},
    {"CompressedRowsInBlocks", {0, 256, 2}, 4096, {8, 4, 4}, {8, 8, 1}, ""},
    {"DataTooSmallWithOffset",
     {40, 256, 2},
     300,
     kRGBA8Block,
     {3, 2, 1},
     "Required size for texture data layout (268) exceeds the linear data size (300) with "
     "offset (40)."},
    {"OffsetPastTheEnd",
     {UINT64_MAX, 256, 1},
     300,
     kRGBA8Block,
     {0, 0, 1},
     "Required size for texture data layout (0) exceeds the linear data size (300) with offset "
     "(18446744073709551615)."},
    // 2^30 blocks of 16 bytes: 2^34 bytes per row, which 32 bits would wrap
    // to 0 and accept.
    {"RowLongerThan32Bits",
     {0, 0xFFFFFF00, kUndefined},
     UINT64_MAX,
     {16, 1, 1},
     {0x40000000, 1, 1},
     "The byte size of each row (17179869184) is > bytesPerRow (4294967040)."},
};

class LinearTextureDataTest : public ::testing::TestWithParam<LinearDataCase> {};

// Compares the whole message, so a case that fails under a different rule than intended also fails
// the test. A new case should break just one rule, or the order of the checks decides its message.
TEST_P(LinearTextureDataTest, Rules) {
    const LinearDataCase& c = GetParam();
    EXPECT_EQ(CopyMessageOf(ValidateLinearTextureData(c.layout, c.byteSize, c.block, c.size)),
              c.message);
}

INSTANTIATE_TEST_SUITE_P(,
                         LinearTextureDataTest,
                         ::testing::ValuesIn(kLinearDataCases),
                         [](const ::testing::TestParamInfo<LinearDataCase>& info) {
                             // The case name becomes part of the test name, so googletest needs it
                             // to be unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Fixture for the rules that need real buffers and textures. Tests build objects through the
// public API, then hand them straight to the validators, so no encoder or queue adds context lines
// to the messages.
class CopyValidationTest : public TextureTestBase {
  protected:
    // Block compression must be requested here for the BC1 texture to be created. The
    // row-alignment feature is not requested, which is why 256 applies in BytesPerRowAlignment.
    // The fatal assertion keeps a test body from running with a null device.
    void SetUp() override {
        TextureTestBase::SetUp();
        mDevice = MakeDevice(FeatureLevelKind::Core, {WGPUFeatureName_TextureCompressionBC});
        ASSERT_NE(mDevice, nullptr);
    }
    // Gives back the reference held for each buffer before the base fixture is torn down; tests
    // must not release these buffers themselves.
    void TearDown() override {
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        TextureTestBase::TearDown();
    }

    DeviceBase* Device() const { return FromAPI(mDevice); }

    // The returned pointer is borrowed: mBuffers keeps the reference until TearDown. No label is
    // set, hence "[Buffer (unlabeled)]" in the expected messages.
    BufferBase* MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return FromAPI(buffer);
    }

    // Both copy usages are set so that one texture can serve as source, destination or both. The
    // error check is non-fatal because googletest's ASSERT macros cannot be used in a function
    // that returns a value.
    WGPUTexture MakeTexture(WGPUTextureFormat format,
                            WGPUTextureDimension dimension = WGPUTextureDimension_2D,
                            Extent3D size = {16, 16, 1},
                            uint32_t levels = 1) {
        WGPUTextureDescriptor descriptor = ValidDescriptor();
        descriptor.format = format;
        descriptor.dimension = dimension;
        descriptor.size = size;
        descriptor.mipLevelCount = levels;
        descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
        CaughtError error;
        WGPUTexture texture = CreateTexture(mDevice, descriptor, &error);
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        return texture;
    }

    static TexelCopyTextureInfo Info(WGPUTexture texture,
                                     uint32_t mipLevel = 0,
                                     Origin3D origin = {0, 0, 0},
                                     WGPUTextureAspect aspect = WGPUTextureAspect_All) {
        TexelCopyTextureInfo info = {};
        info.texture = texture;
        info.mipLevel = mipLevel;
        info.origin = origin;
        info.aspect = aspect;
        return info;
    }

    // Prints the texture through the object formatter, so expected messages follow its output
    // instead of repeating a label by hand.
    static std::string Name(WGPUTexture texture) {
        return absl::StrFormat("%s", static_cast<const ApiObjectBase*>(FromAPI(texture)));
    }

    WGPUDevice mDevice = nullptr;
    std::vector<WGPUBuffer> mBuffers;
};

// An empty range may start exactly at the end, so offset 16 with size 0 passes on a 16-byte
// buffer.
TEST_F(CopyValidationTest, BufferRangesAreComparedWithoutOverflow) {
    BufferBase* buffer = MakeBuffer(16, WGPUBufferUsage_CopySrc);
    EXPECT_EQ(CopyMessageOf(ValidateCopySizeFitsInBuffer(buffer, 16, 0, BufferSizeType::Size)), "");
    EXPECT_EQ(
        CopyMessageOf(ValidateCopySizeFitsInBuffer(buffer, 0, UINT64_MAX, BufferSizeType::Size)),
        "Copy range (offset: 0, size: 18446744073709551615) does not fit in [Buffer "
        "(unlabeled)] size (16).");
    // The allocation may be larger than the 16 bytes asked for, so the expected result is
    // computed: offset 17 passes exactly when at least 17 bytes were allocated.
    EXPECT_EQ(
        CopyMessageOf(ValidateCopySizeFitsInBuffer(buffer, 17, 0, BufferSizeType::AllocatedSize))
            .empty(),
        buffer->GetAllocatedSize() >= 17);
}

// Each failing call breaks one rule. Offset 20 is 4-byte aligned but past the end, which is
// refused even for an empty write; offset 2 with size 4, and size 6 from 0, both lie inside the
// buffer and fail on alignment alone.
TEST_F(CopyValidationTest, WriteBufferRules) {
    BufferBase* buffer = MakeBuffer(16, WGPUBufferUsage_CopyDst);
    DeviceBase* device = Device();
    EXPECT_EQ(CopyMessageOf(ValidateWriteBuffer(device, buffer, 16, 0)), "");
    EXPECT_EQ(CopyMessageOf(ValidateWriteBuffer(device, buffer, 20, 0)),
              "Write range (bufferOffset: 20, size: 0) does not fit in [Buffer (unlabeled)] size "
              "(16).");
    EXPECT_EQ(CopyMessageOf(ValidateWriteBuffer(device, buffer, 2, 4)),
              "BufferOffset (2) is not a multiple of 4.");
    EXPECT_EQ(CopyMessageOf(ValidateWriteBuffer(device, buffer, 0, 6)),
              "Size (6) is not a multiple of 4.");
    // The write is aligned and in range, which leaves the missing CopyDst usage as the sole reason
    // to fail.
    BufferBase* readOnly = MakeBuffer(16, WGPUBufferUsage_CopySrc);
    MaybeError usage = ValidateWriteBuffer(device, readOnly, 0, 4);
    ASSERT_TRUE(usage.IsError());
    std::unique_ptr<ErrorData> error = usage.AcquireError();
    EXPECT_EQ(error->GetMessage(),
              "[Buffer (unlabeled)] usage (BufferUsage::CopySrc) doesn't include "
              "BufferUsage::CopyDst.");
}

// The offset stays at 3 throughout and two of the calls succeed, so this validator does not check
// offset alignment.
TEST_F(CopyValidationTest, BytesPerRowAlignment) {
    BufferBase* buffer = MakeBuffer(1024, WGPUBufferUsage_CopySrc);
    TexelCopyBufferInfo info = {};
    info.buffer = reinterpret_cast<WGPUBuffer>(buffer);
    info.layout = {3, 300, kUndefined};
    EXPECT_EQ(CopyMessageOf(ValidateTexelCopyBufferInfo(Device(), info)),
              "bytesPerRow (300) is not a multiple of 256.");
    info.layout.bytesPerRow = kUndefined;
    EXPECT_EQ(CopyMessageOf(ValidateTexelCopyBufferInfo(Device(), info)), "");
    info.layout.bytesPerRow = 512;
    EXPECT_EQ(CopyMessageOf(ValidateTexelCopyBufferInfo(Device(), info)), "");
}

// Level 1 of the 16x16 texture is 8x8, so the first copy covers it fully. Level indices start at
// 0, so with two levels index 2 is already out of range.
TEST_F(CopyValidationTest, TextureInfoRules) {
    WGPUTexture color =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {16, 16, 1}, 2);
    EXPECT_EQ(CopyMessageOf(ValidateTexelCopyTextureInfo(Device(), Info(color, 1), {8, 8, 1})), "");
    EXPECT_EQ(CopyMessageOf(ValidateTexelCopyTextureInfo(Device(), Info(color, 2), {1, 1, 1})),
              "MipLevel (2) is greater than the number of mip levels (2) in " + Name(color) + ".");
    EXPECT_EQ(CopyMessageOf(ValidateTexelCopyTextureInfo(
                  Device(), Info(color, 0, {0, 0, 0}, WGPUTextureAspect_StencilOnly), {1, 1, 1})),
              Name(color) +
                  " format (TextureFormat::RGBA8Unorm) does not have the selected aspect "
                  "(TextureAspect::StencilOnly).");

    // A depth format must be copied as a whole subresource. Starting at x 1 with width 15 stays
    // inside the texture but misses the first column, so it is refused although the sample count
    // is 1.
    WGPUTexture depth = MakeTexture(WGPUTextureFormat_Depth32Float);
    EXPECT_EQ(CopyMessageOf(ValidateTexelCopyTextureInfo(Device(), Info(depth), {16, 16, 1})), "");
    EXPECT_EQ(CopyMessageOf(
                  ValidateTexelCopyTextureInfo(Device(), Info(depth, 0, {1, 0, 0}), {15, 16, 1})),
              "Copy origin ([Origin3D x:1, y:0, z:0]) and size ([Extent3D width:15, height:16, "
              "depthOrArrayLayers:1]) does not cover the entire subresource (origin: [x: 0, y: 0], "
              "size: [Extent3D width:16, height:16, depthOrArrayLayers:1]) of " +
                  Name(depth) +
                  ". The entire subresource must be copied when the format "
                  "(TextureFormat::Depth32Float) is a depth/stencil format or the sample count (1) "
                  "is > 1.");
}

// Layers 2 and 3 fit in an array of 4, while origin 3 plus 2 layers ends at 5. For the wrapping
// case, 0xFFFFFFF0 + 0x20 gives 0x10 in 32 bits, which is 16 and would pass as the full width.
TEST_F(CopyValidationTest, TextureRangeAndCompressedBlocks) {
    WGPUTexture array =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {16, 16, 4});
    EXPECT_EQ(
        CopyMessageOf(ValidateTextureCopyRange(Device(), Info(array, 0, {0, 0, 2}), {16, 16, 2})),
        "");
    EXPECT_EQ(
        CopyMessageOf(ValidateTextureCopyRange(Device(), Info(array, 0, {0, 0, 3}), {16, 16, 2})),
        "Texture copy range (origin: [Origin3D x:0, y:0, z:3], copySize: [Extent3D "
        "width:16, height:16, depthOrArrayLayers:2]) touches outside of " +
            Name(array) +
            " mip level 0 size ([Extent3D width:16, height:16, depthOrArrayLayers:4]).");
    // The origin plus the size would wrap in 32 bits.
    EXPECT_NE(CopyMessageOf(ValidateTextureCopyRange(Device(), Info(array, 0, {0xFFFFFFF0, 0, 0}),
                                                     {0x20, 1, 1})),
              "");

    // BC1 blocks are 4x4; level 2 of a 8x8 texture is 2x2, physically 4x4.
    WGPUTexture bc =
        MakeTexture(WGPUTextureFormat_BC1RGBAUnorm, WGPUTextureDimension_2D, {8, 8, 1}, 3);
    // The range is measured against the physical size, so a full 4x4 block is accepted on a level
    // whose logical size is 2x2.
    EXPECT_EQ(CopyMessageOf(ValidateTextureCopyRange(Device(), Info(bc, 2), {4, 4, 1})), "");
    EXPECT_EQ(CopyMessageOf(ValidateTextureCopyRange(Device(), Info(bc, 2), {2, 4, 1})),
              "copySize.width (2) is not a multiple of compressed texture format block width (4).");
    // The copy ends at x 6, inside the 8 texels, so the origin's alignment is what fails.
    EXPECT_EQ(CopyMessageOf(ValidateTextureCopyRange(Device(), Info(bc, 0, {2, 0, 0}), {4, 4, 1})),
              "Texture copy origin.x (2) is not a multiple of compressed texture format block "
              "width (4).");
    EXPECT_EQ(CopyMessageOf(ValidateTextureCopyRange(Device(), Info(bc, 0, {0, 4, 0}), {4, 2, 1})),
              "copySize.height (2) is not a multiple of compressed texture format block height "
              "(4).");
}

TEST_F(CopyValidationTest, CopiesWithinOneTexture) {
    WGPUTexture array =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_2D, {16, 16, 5});
    // Copies whole 16x16 layers within level 0, varying just the first source layer, the first
    // destination layer and the layer count.
    auto copy = [&](uint32_t srcZ, uint32_t dstZ, uint32_t layers) {
        return CopyMessageOf(ValidateTextureToTextureCopyRestrictions(
            Device(), Info(array, 0, {0, 0, srcZ}), Info(array, 0, {0, 0, dstZ}),
            {16, 16, layers}));
    };
    // Layer ranges are half-open: [0, 2) and [2, 4) touch without overlapping. With three layers,
    // [0, 3) and [2, 5) share layer 2.
    EXPECT_EQ(copy(0, 2, 2), "");
    EXPECT_EQ(copy(0, 2, 3),
              "Copy source and destination are overlapping layer ranges ([0, 3) "
              "and [2, 5)) of " +
                  Name(array) + " mip level 0");
    // Identical origins are fine when no layer is copied, since an empty range overlaps nothing.
    EXPECT_EQ(copy(0, 0, 0), "");

    WGPUTexture line =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_1D, {16, 1, 1});
    EXPECT_EQ(CopyMessageOf(ValidateTextureToTextureCopyRestrictions(Device(), Info(line),
                                                                     Info(line), {4, 1, 1})),
              "Copy is from " + Name(line) + " to itself.");

    // Depth slices do not count as separate layers: z 0 to z 1 within one mip level is refused,
    // while a copy between two levels of the same texture passes.
    WGPUTexture volume =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureDimension_3D, {16, 16, 4}, 2);
    EXPECT_EQ(CopyMessageOf(ValidateTextureToTextureCopyRestrictions(
                  Device(), Info(volume, 1), Info(volume, 1, {0, 0, 1}), {1, 1, 1})),
              "Copy is from " + Name(volume) + " mip level 1 to itself.");
    EXPECT_EQ(CopyMessageOf(ValidateTextureToTextureCopyRestrictions(Device(), Info(volume, 0),
                                                                     Info(volume, 1), {1, 1, 1})),
              "");
}

// Formats that differ just in sRGB encoding are copy compatible; a different channel order is not,
// even at the same 4 bytes per texel.
TEST_F(CopyValidationTest, TextureToTextureFormatsAndAspects) {
    WGPUTexture unorm = MakeTexture(WGPUTextureFormat_RGBA8Unorm);
    WGPUTexture srgb = MakeTexture(WGPUTextureFormat_RGBA8UnormSrgb);
    WGPUTexture bgra = MakeTexture(WGPUTextureFormat_BGRA8Unorm);
    EXPECT_EQ(CopyMessageOf(ValidateTextureToTextureCopyRestrictions(Device(), Info(unorm),
                                                                     Info(srgb), {1, 1, 1})),
              "");
    EXPECT_EQ(CopyMessageOf(ValidateTextureToTextureCopyRestrictions(Device(), Info(unorm),
                                                                     Info(bgra), {1, 1, 1})),
              "Source " + Name(unorm) + " format (TextureFormat::RGBA8Unorm) and destination " +
                  Name(bgra) + " format (TextureFormat::BGRA8Unorm) are not copy compatible.");

    // The destination selects both aspects and the copy covers the full 16x16, so the depth-only
    // source is what breaks the rule.
    WGPUTexture depthStencil = MakeTexture(WGPUTextureFormat_Depth24PlusStencil8);
    WGPUTexture other = MakeTexture(WGPUTextureFormat_Depth24PlusStencil8);
    EXPECT_EQ(CopyMessageOf(ValidateTextureToTextureCopyRestrictions(
                  Device(), Info(depthStencil, 0, {0, 0, 0}, WGPUTextureAspect_DepthOnly),
                  Info(other), {16, 16, 1})),
              "Source " + Name(depthStencil) +
                  " aspect (TextureAspect::DepthOnly) doesn't select all the aspects of the "
                  "source format (TextureFormat::Depth24PlusStencil8).");
}

// The restriction concerns the depth aspect, so writing the stencil of a combined format passes.
// With All, the combined format fails earlier, because no single aspect can be derived from it.
TEST_F(CopyValidationTest, LinearDataIntoDepthAndStencil) {
    WGPUTexture depth32 = MakeTexture(WGPUTextureFormat_Depth32Float);
    WGPUTexture depth16 = MakeTexture(WGPUTextureFormat_Depth16Unorm);
    WGPUTexture depthStencil = MakeTexture(WGPUTextureFormat_Depth24PlusStencil8);
    EXPECT_EQ(CopyMessageOf(ValidateLinearToDepthStencilCopyRestrictions(Info(depth32))),
              "Cannot copy into the depth aspect of " + Name(depth32) +
                  " with format TextureFormat::Depth32Float.");
    EXPECT_EQ(CopyMessageOf(ValidateLinearToDepthStencilCopyRestrictions(Info(depth16))), "");
    EXPECT_EQ(CopyMessageOf(ValidateLinearToDepthStencilCopyRestrictions(
                  Info(depthStencil, 0, {0, 0, 0}, WGPUTextureAspect_StencilOnly))),
              "");
    EXPECT_EQ(CopyMessageOf(ValidateLinearToDepthStencilCopyRestrictions(Info(depthStencil))),
              "More than a single aspect (TextureAspect::All) is selected for multi-planar "
              "format (TextureFormat::Depth24PlusStencil8) in " +
                  Name(depthStencil) + " <-> linear data copy.");

    // An explicitly named aspect is translated without consulting the format, so a depth texture
    // yields Plane1 here. ValidateTexelCopyTextureInfo is what rejects an aspect the format lacks,
    // so success here does not prove the aspect exists.
    ResultOrError<Aspect> plane = SingleAspectUsedByTexelCopyTextureInfo(
        Info(depth16, 0, {0, 0, 0}, WGPUTextureAspect_Plane1Only));
    ASSERT_TRUE(plane.IsSuccess());
    EXPECT_EQ(plane.AcquireSuccess(), Aspect::Plane1);
}

// Formatting does not validate: mip level 1 and z 3 lie outside this single-level, single-layer
// texture and are printed as given.
TEST_F(CopyValidationTest, TexelCopyTextureInfoFormatter) {
    WGPUTexture texture = MakeTexture(WGPUTextureFormat_RGBA8Unorm);
    TexelCopyTextureInfo info = Info(texture, 1, {1, 2, 3});
    EXPECT_EQ(absl::StrFormat("%s", &info),
              "[TexelCopyTextureInfo texture: " + Name(texture) +
                  ", mipLevel: 1, origin: [Origin3D x:1, y:2, z:3], aspect: TextureAspect::All]");
    // A null pointer must still print something; the wording is left open.
    const TexelCopyTextureInfo* none = nullptr;
    EXPECT_FALSE(absl::StrFormat("%s", none).empty());
}

}  // namespace
}  // namespace velt::native
