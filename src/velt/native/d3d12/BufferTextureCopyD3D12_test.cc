// Copies between buffers and Direct3D 12 textures, executed under Wine
// (vkd3d on lavapipe): data goes into a fresh texture through
// wgpuQueueWriteTexture or a recorded buffer-to-texture copy, the whole mip
// level comes back through a recorded texture-to-buffer copy, and every
// byte is compared with the data, and with zeros outside the copied box.
#include "velt/native/d3d12/BufferTextureCopyD3D12.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Commands.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d12/D3D12TextureTestHelpers.h"

namespace velt::native::d3d12 {
namespace {

// Both kinds lay the same bytes out at the same offset, one as client memory given to the queue,
// the other as a source buffer for RecordCopyBufferToTexture, so one comparison serves both.
enum class UploadKind { WriteTexture, CopyBuffer };

// The table below fills this by position, so a new field must keep the order or go last with a
// default, as extraUsage does. Origins and sizes are in texels, and for BC formats they must be
// multiples of the 4x4 block, because the test divides them by the block size without rounding up.
struct RoundTripCase {
    const char* name;
    WGPUTextureFormat format;
    // Selects the block info as well as the plane to copy, so a combined depth-stencil format is
    // measured by the bytes of the copied aspect alone.
    Aspect aspect;
    WGPUTextureDimension dimension;
    WGPUExtent3D size;
    uint32_t mipLevels;
    // The level that is both written and read back. The origin and copySize must fit in this
    // level, not in level 0.
    uint32_t mipLevel;
    WGPUOrigin3D origin;
    WGPUExtent3D copySize;
    // Rows of padding between images of the upload's layout.
    uint32_t extraRowsPerImage;
    UploadKind upload;
    // Bytes in front of the upload's first row. They hold pattern bytes too, so a copy that
    // ignored the offset would bring back the wrong values.
    uint64_t uploadOffset;
    uint64_t readbackOffset;
    WGPUTextureUsage extraUsage = WGPUTextureUsage_None;
};

// The bytes of a texel block row of `count` blocks, `layout` words apart.
struct Layout {
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
};

class BufferTextureRoundTripTest : public TextureD3D12Fixture,
                                   public ::testing::WithParamInterface<RoundTripCase> {};

// Uploads a patterned box, reads the whole level back and compares block by block. The comparison
// recomputes where each block lies in both layouts, so errors in offset, row pitch, image stride
// or origin show up as mismatches at named blocks.
TEST_P(BufferTextureRoundTripTest, BytesComeBackAndTheRestIsZero) {
    const RoundTripCase& c = GetParam();
    SetUpTextureDevice();
    const bool isBC =
        c.format == WGPUTextureFormat_BC1RGBAUnorm || c.format == WGPUTextureFormat_BC7RGBAUnorm;
    // BC support depends on the adapter, so these cases are skipped before a texture of such a
    // format is created.
    if (isBC && !mHasBC) {
        GTEST_SKIP() << "the adapter has no BC formats";
    }
    // CopyDst is for the upload and CopySrc for the readback. The case's extra usage is added
    // because the way a texture may be used can matter to how its unwritten part is cleared.
    Texture* texture =
        MakeTexture(c.format, WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | c.extraUsage,
                    c.size, c.mipLevels, c.dimension);
    ASSERT_FALSE(texture->IsError());
    // From here on widths and heights count blocks. For uncompressed formats a block is one texel.
    // For BC1, the 4x8 texel copy of BC1MipLevel is 1 block wide and 2 high.
    const TexelBlockInfo block = texture->GetFormat().GetAspectInfo(c.aspect).block;
    const uint32_t widthInBlocks = c.copySize.width / block.width;
    const uint32_t heightInBlocks = c.copySize.height / block.height;
    const uint32_t depth = c.copySize.depthOrArrayLayers;
    const uint64_t rowBytes = uint64_t{widthInBlocks} * block.byteSize;
    // Recorded copies need a row pitch that is a multiple of 256, so the 37 bytes of a row in
    // R8Partial take up 256. WriteTexture uses the same pitch to keep one layout for both kinds.
    const Layout upload = {AlignTo256(rowBytes), heightInBlocks + c.extraRowsPerImage};
    // The last image has no padding rows and the last row no pitch padding.
    // R32FloatVolumeLastSliceAlone has 32-byte rows, a pitch of 256, 4 + 2 rows per image and 3
    // slices: 256 * 6 * 2 + 256 * 3 + 32 = 3872 bytes, not 256 * 6 * 3 = 4608.
    const uint64_t dataSize = uint64_t{upload.bytesPerRow} * upload.rowsPerImage * (depth - 1) +
                              uint64_t{upload.bytesPerRow} * (heightInBlocks - 1) + rowBytes;

    // Data bytes after uploadOffset bytes that are not copied. Depth32Float
    // takes values in [0, 1] (copies into depth may clamp).
    std::vector<uint8_t> data((c.uploadOffset + dataSize + 3) / 4 * 4);
    for (size_t i = 0; i < data.size(); ++i) {
        // i * 13 alone repeats every 256 bytes, which is the usual row pitch here, so all rows
        // would look alike and a shifted row would pass. The i / 241 term breaks this: byte 0 is
        // 1, but byte 256 is 2.
        data[i] = static_cast<uint8_t>(i * 13 + i / 241 + 1);
    }
    if (c.format == WGPUTextureFormat_Depth32Float) {
        // Offsets that are multiples of 4 give values from 0 to 0.996 in steps of 0.004. The
        // upload offset must be a multiple of 4 as well, so that the texels line up with whole
        // floats. Depth16Unorm needs no such treatment, since any 16 bits are a value in range.
        for (size_t i = 0; i + 4 <= data.size(); i += 4) {
            const float value = static_cast<float>(i % 1000) / 1000.0f;
            std::memcpy(&data[i], &value, 4);
        }
    }

    TextureCopy destination;
    destination.texture = texture;
    destination.mipLevel = c.mipLevel;
    destination.origin = {c.origin.x, c.origin.y, c.origin.z};
    destination.aspect = c.aspect;
    const Extent3D copySize = {c.copySize.width, c.copySize.height, depth};
    switch (c.upload) {
        case UploadKind::WriteTexture: {
            WGPUTexelCopyTextureInfo info = {};
            info.texture = ToAPI(static_cast<TextureBase*>(texture));
            info.mipLevel = c.mipLevel;
            info.origin = c.origin;
            // The API names planes differently from Aspect. Color formats have just one plane, so
            // All stands for Color.
            info.aspect = c.aspect == Aspect::Stencil ? WGPUTextureAspect_StencilOnly
                          : c.aspect == Aspect::Depth ? WGPUTextureAspect_DepthOnly
                                                      : WGPUTextureAspect_All;
            // The offset goes into the layout and the data pointer stays at the start of the
            // vector, so skipping the leading bytes is part of what is tested.
            WGPUTexelCopyBufferLayout layout = {c.uploadOffset, upload.bytesPerRow,
                                                upload.rowsPerImage};
            // deviceGetQueue returns a reference that the caller owns, hence the release after the
            // write.
            WGPUQueue queue = Procs().deviceGetQueue(mDevice);
            Procs().queueWriteTexture(queue, &info, data.data(), data.size(), &layout, &c.copySize);
            Procs().queueRelease(queue);
            break;
        }
        case UploadKind::CopyBuffer: {
            // Exactly as large as the copy needs, so that a 3D copy with
            // padding rows must leave its last slice's padding out.
            Buffer* source =
                MakeBuffer(data.size(), WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
            WriteBuffer(source, data);
            BufferCopy copy;
            copy.buffer = source;
            copy.offset = c.uploadOffset;
            copy.bytesPerRow = upload.bytesPerRow;
            copy.rowsPerImage = upload.rowsPerImage;
            // This only records. No Submit comes between here and the readback, so the readback
            // sees the data only if both are recorded in this order and the texture is moved from
            // copy destination to copy source in between.
            ASSERT_FALSE(
                RecordCopyBufferToTexture(Context(), copy, destination, copySize).IsError());
            break;
        }
    }

    // The whole level back, every layer or slice.
    const Extent3D level = texture->GetMipLevelPhysicalSize(c.mipLevel, c.aspect);
    // Slices shrink with the level and layers do not: level 1 of R32FloatVolumeWritten has 2 of
    // the 4 slices, while level 1 of RGBA8MipLevel still has both layers.
    const uint32_t images = c.dimension == WGPUTextureDimension_3D ? level.depthOrArrayLayers
                                                                   : texture->GetArrayLayers();
    const uint32_t levelWidthInBlocks = level.width / block.width;
    const uint32_t levelHeightInBlocks = level.height / block.height;
    // The readback has a layout of its own, without padding rows, so the same mistake in both
    // directions is less likely to cancel out.
    const Layout readback = {AlignTo256(uint64_t{levelWidthInBlocks} * block.byteSize),
                             levelHeightInBlocks};
    // Unlike dataSize, this counts the last row at its full pitch. R8RenderableOffsets takes 256 +
    // 256 * 16 * 1 = 4352 bytes.
    const uint64_t readbackSize =
        c.readbackOffset + uint64_t{readback.bytesPerRow} * readback.rowsPerImage * images;
    Buffer* target =
        MakeBuffer((readbackSize + 3) / 4 * 4, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    // The origin keeps its default, as the comparison takes the first readback block to be block
    // 0,0,0 of the level.
    TextureCopy source;
    source.texture = texture;
    source.mipLevel = c.mipLevel;
    source.aspect = c.aspect;
    BufferCopy copy;
    copy.buffer = target;
    copy.offset = c.readbackOffset;
    copy.bytesPerRow = readback.bytesPerRow;
    copy.rowsPerImage = readback.rowsPerImage;
    // Covers the level in full, so blocks the upload never touched are read too. They have to come
    // back as zeros and not as whatever the texture's memory held before.
    ASSERT_FALSE(
        RecordCopyTextureToBuffer(Context(), source, copy, {level.width, level.height, images})
            .IsError());
    // The target buffer has no data until the recorded commands run, so the submit must come
    // before ReadBack.
    Submit();
    const std::vector<uint8_t> bytes = ReadBack(target);
    ASSERT_EQ(bytes.size(), target->GetSize());

    const uint32_t originX = c.origin.x / block.width;
    const uint32_t originY = c.origin.y / block.height;
    uint32_t mismatches = 0;
    for (uint32_t z = 0; z < images; ++z) {
        for (uint32_t y = 0; y < levelHeightInBlocks; ++y) {
            for (uint32_t x = 0; x < levelWidthInBlocks; ++x) {
                // The box is half-open on each axis: R8Partial starts at column 3 with width 37,
                // so columns 3 to 39 are copied and column 40 must be zero.
                const bool copied = z >= c.origin.z && z < c.origin.z + depth && y >= originY &&
                                    y < originY + heightInBlocks && x >= originX &&
                                    x < originX + widthInBlocks;
                // Outside the box the unsigned differences wrap around to large numbers. The index
                // is used only when copied is true. For block 4,3 of R8RenderableOffsets it is 300
                // + 1 * 256 + 1 = 557.
                const uint64_t inUpload =
                    c.uploadOffset +
                    uint64_t{z - c.origin.z} * upload.bytesPerRow * upload.rowsPerImage +
                    uint64_t{y - originY} * upload.bytesPerRow +
                    uint64_t{x - originX} * block.byteSize;
                // Counted from the start of the level, not of the box: the same block 4,3 lies at
                // 256 + 3 * 256 + 4 = 1028.
                const uint64_t inReadback =
                    c.readbackOffset +
                    (uint64_t{z} * readback.rowsPerImage + y) * readback.bytesPerRow +
                    uint64_t{x} * block.byteSize;
                for (uint32_t i = 0; i < block.byteSize; ++i) {
                    const uint8_t expected = copied ? data[inUpload + i] : 0;
                    // The counter goes up for each wrong byte but only the first eight are
                    // printed, so a copy that fails altogether does not flood the log. The check
                    // after the loops reports the full count.
                    if (bytes[inReadback + i] != expected && ++mismatches <= 8) {
                        ADD_FAILURE() << "block " << x << "," << y << "," << z << " byte " << i
                                      << ": " << int(bytes[inReadback + i]) << " instead of "
                                      << int(expected) << (copied ? "" : " (outside the copy)");
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

constexpr Aspect kColor = Aspect::Color;
constexpr WGPUTextureDimension k1D = WGPUTextureDimension_1D;
constexpr WGPUTextureDimension k2D = WGPUTextureDimension_2D;
constexpr WGPUTextureDimension k3D = WGPUTextureDimension_3D;
constexpr UploadKind kWrite = UploadKind::WriteTexture;
constexpr UploadKind kCopy = UploadKind::CopyBuffer;

// Each entry follows the field order of RoundTripCase. The sizes are picked to reach particular
// layouts. In RGBA8WrappingRows a row is 64 * 4 = 256 bytes, exactly the pitch, and the offset is
// 4, so every row starts 4 bytes into one 256-byte stretch and ends 4 bytes into the next. Depth
// and stencil entries cover the level's full width and height, since such copies may not be
// partial. Entries with a mip level of 1 give their origin in that level's smaller size.
const RoundTripCase kRoundTripCases[] = {
    {"R8Partial",
     WGPUTextureFormat_R8Unorm,
     kColor,
     k2D,
     {64, 16, 1},
     1,
     0,
     {3, 2, 0},
     {37, 5, 1},
     0,
     kWrite,
     0,
     0},
    {"R8RenderableOffsets",
     WGPUTextureFormat_R8Unorm,
     kColor,
     k2D,
     {64, 16, 1},
     1,
     0,
     {3, 2, 0},
     {37, 5, 1},
     0,
     kCopy,
     300,
     256,
     WGPUTextureUsage_RenderAttachment},
    {"RG8LayersShiftedOddList",
     WGPUTextureFormat_RG8Uint,
     kColor,
     k2D,
     {32, 8, 4},
     1,
     0,
     {1, 1, 1},
     {20, 1, 3},
     1,
     kCopy,
     256,
     0},
    {"RG8LayersRecomputedOddList",
     WGPUTextureFormat_RG8Uint,
     kColor,
     k2D,
     {32, 8, 4},
     1,
     0,
     {1, 1, 0},
     {20, 2, 4},
     1,
     kCopy,
     256,
     256},
    {"RGBA8MipLevel",
     WGPUTextureFormat_RGBA8Unorm,
     kColor,
     k2D,
     {64, 32, 2},
     3,
     1,
     {4, 4, 1},
     {16, 8, 1},
     2,
     kCopy,
     512,
     0,
     WGPUTextureUsage_RenderAttachment},
    {"RGBA8WrappingRows",
     WGPUTextureFormat_RGBA8Unorm,
     kColor,
     k2D,
     {64, 8, 1},
     1,
     0,
     {0, 2, 0},
     {64, 3, 1},
     0,
     kCopy,
     4,
     260},
    {"RGBA8OneDimension",
     WGPUTextureFormat_RGBA8Unorm,
     kColor,
     k1D,
     {64, 1, 1},
     1,
     0,
     {5, 0, 0},
     {30, 1, 1},
     0,
     kCopy,
     12,
     4},
    {"RGBA16WholeSubresource",
     WGPUTextureFormat_RGBA16Uint,
     kColor,
     k2D,
     {16, 16, 1},
     1,
     0,
     {0, 0, 0},
     {16, 16, 1},
     0,
     kWrite,
     8,
     0},
    {"R32FloatVolumeLastSliceAlone",
     WGPUTextureFormat_R32Float,
     kColor,
     k3D,
     {16, 8, 4},
     1,
     0,
     {2, 1, 1},
     {8, 4, 3},
     2,
     kCopy,
     256,
     0},
    {"R32FloatVolumeWritten",
     WGPUTextureFormat_R32Float,
     kColor,
     k3D,
     {16, 8, 4},
     2,
     1,
     {1, 1, 0},
     {6, 3, 2},
     1,
     kWrite,
     0,
     256},
    {"RGBA32FloatPartial",
     WGPUTextureFormat_RGBA32Float,
     kColor,
     k2D,
     {8, 8, 1},
     1,
     0,
     {2, 3, 0},
     {5, 3, 1},
     0,
     kWrite,
     16,
     0},
    {"RGBA8SnormClearedByCopies",
     WGPUTextureFormat_RGBA8Snorm,
     kColor,
     k2D,
     {16, 16, 2},
     2,
     0,
     {3, 3, 1},
     {7, 9, 1},
     0,
     kWrite,
     0,
     0},
    {"RGB10A2Partial",
     WGPUTextureFormat_RGB10A2Unorm,
     kColor,
     k2D,
     {16, 16, 1},
     1,
     0,
     {1, 0, 0},
     {9, 16, 1},
     0,
     kCopy,
     1024,
     0,
     WGPUTextureUsage_RenderAttachment},
    {"BGRA8Partial",
     WGPUTextureFormat_BGRA8Unorm,
     kColor,
     k2D,
     {16, 16, 1},
     1,
     0,
     {8, 8, 0},
     {8, 8, 1},
     0,
     kWrite,
     0,
     256,
     WGPUTextureUsage_RenderAttachment},
    {"Depth16Written",
     WGPUTextureFormat_Depth16Unorm,
     Aspect::Depth,
     k2D,
     {16, 8, 1},
     1,
     0,
     {0, 0, 0},
     {16, 8, 1},
     0,
     kWrite,
     0,
     256},
    {"Depth32FloatThroughTemporaryBuffer",
     WGPUTextureFormat_Depth32Float,
     Aspect::Depth,
     k2D,
     {16, 8, 2},
     1,
     0,
     {0, 0, 1},
     {16, 8, 1},
     0,
     kCopy,
     256,
     0},
    // One row: vkd3d packs the rows of stencil copies tightly whatever the
    // footprint's row pitch.
    {"Stencil8Layers",
     WGPUTextureFormat_Stencil8,
     Aspect::Stencil,
     k2D,
     {16, 1, 2},
     1,
     0,
     {0, 0, 0},
     {16, 1, 2},
     0,
     kWrite,
     0,
     256},
    {"Depth24PlusStencil8Stencil",
     WGPUTextureFormat_Depth24PlusStencil8,
     Aspect::Stencil,
     k2D,
     {16, 2, 1},
     2,
     1,
     {0, 0, 0},
     {8, 1, 1},
     0,
     kCopy,
     512,
     0},
    {"BC1MipLevel",
     WGPUTextureFormat_BC1RGBAUnorm,
     kColor,
     k2D,
     {16, 16, 1},
     2,
     1,
     {4, 0, 0},
     {4, 8, 1},
     1,
     kCopy,
     264,
     8},
    {"BC7Layers",
     WGPUTextureFormat_BC7RGBAUnorm,
     kColor,
     k2D,
     {16, 16, 2},
     1,
     0,
     {4, 8, 0},
     {8, 8, 2},
     0,
     kWrite,
     0,
     0},
};

// With the empty prefix the tests are listed by suite, test and case name alone.
INSTANTIATE_TEST_SUITE_P(,
                         BufferTextureRoundTripTest,
                         ::testing::ValuesIn(kRoundTripCases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Texture to texture.

struct TextureSide {
    WGPUTextureDimension dimension;
    // The third number counts slices for 3D textures and array layers for 2D ones. The z of the
    // origin follows the same rule.
    WGPUExtent3D size;
    uint32_t mipLevels;
    uint32_t mipLevel;
    WGPUOrigin3D origin;
};

// The two sides have separate dimensions, levels and origins but share one format and one
// copySize, so the box has the same shape in both.
struct TextureToTextureCase {
    const char* name;
    WGPUTextureFormat format;
    TextureSide source;
    TextureSide destination;
    WGPUExtent3D copySize;
    // The path ChooseTextureCopyPath must return. It is checked separately because another path
    // could deliver the same bytes.
    TextureCopyPath path;
    // Given to SetUpTextureDevice, so they are in force before the textures are made. Entries that
    // leave it out run with the default toggles.
    std::vector<const char*> toggles = {};
};

class TextureToTextureTest : public TextureD3D12Fixture,
                             public ::testing::WithParamInterface<TextureToTextureCase> {
  protected:
    // The images of a level: its layers, or its slices for 3D.
    static uint32_t ImagesOf(Texture* texture, uint32_t mipLevel) {
        // The level matters only for 3D, where depth shrinks from level to level. The layer count
        // is the same for each level.
        return texture->GetDimension() == wgpu::TextureDimension::e3D
                   ? texture->GetMipLevelPhysicalSize(mipLevel, Aspect::Color).depthOrArrayLayers
                   : texture->GetArrayLayers();
    }
};

// The source level is filled through wgpuQueueWriteTexture, copied, and the
// whole destination level read back: the copied box holds the source's
// texels, everything else zero.
TEST_P(TextureToTextureTest, TexelsLandInTheBoxAndNowhereElse) {
    const TextureToTextureCase& c = GetParam();
    SetUpTextureDevice(c.toggles);
    if (c.format == WGPUTextureFormat_BC1RGBAUnorm && !mHasBC) {
        GTEST_SKIP() << "the adapter has no BC formats";
    }
    // OPTIONS13 is absent on vkd3d: copies between dimensions need the
    // temporary buffer.
    ASSERT_TRUE(GetDevice()->IsToggleEnabled(
        Toggle::D3d12UseTempBufferInTextureToTextureCopyBetweenDifferentDimensions));
    // Each texture needs both usages: the source is written and then copied from, the destination
    // is copied to and then read back.
    const WGPUTextureUsage usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    Texture* sourceTexture =
        MakeTexture(c.format, usage, c.source.size, c.source.mipLevels, c.source.dimension);
    Texture* destinationTexture = MakeTexture(c.format, usage, c.destination.size,
                                              c.destination.mipLevels, c.destination.dimension);
    const TexelBlockInfo block = sourceTexture->GetFormat().GetAspectInfo(Aspect::Color).block;

    const Extent3D sourceLevel =
        sourceTexture->GetMipLevelPhysicalSize(c.source.mipLevel, Aspect::Color);
    const uint32_t sourceImages = ImagesOf(sourceTexture, c.source.mipLevel);
    // Rows are packed without padding, as wgpuQueueWriteTexture does not ask for a 256-byte pitch.
    // Level 1 of the source in MipToMip is 16x16, which gives 64 bytes per row, 16 rows and 1024
    // bytes of data.
    const uint32_t sourceRow = sourceLevel.width / block.width * block.byteSize;
    const uint32_t sourceRows = sourceLevel.height / block.height;
    std::vector<uint8_t> data(uint64_t{sourceRow} * sourceRows * sourceImages);
    for (size_t i = 0; i < data.size(); ++i) {
        // The quotient keeps the pattern from repeating every 256 bytes: byte 0 is 1 and byte 256
        // is 2, so rows, layers or slices that were swapped do not compare equal.
        data[i] = static_cast<uint8_t>(i * 29 + i / 253 + 1);
    }
    // The zeroed origin makes the write start at the level's corner. The whole level is filled,
    // not just the box, so a copy from a wrong origin picks up other valid data and is noticed.
    WGPUTexelCopyTextureInfo info = {};
    info.texture = ToAPI(static_cast<TextureBase*>(sourceTexture));
    info.mipLevel = c.source.mipLevel;
    info.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout = {0, sourceRow, sourceRows};
    WGPUExtent3D whole = {sourceLevel.width, sourceLevel.height, sourceImages};
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    Procs().queueWriteTexture(queue, &info, data.data(), data.size(), &layout, &whole);
    Procs().queueRelease(queue);

    TextureCopy source;
    source.texture = sourceTexture;
    source.mipLevel = c.source.mipLevel;
    source.origin = {c.source.origin.x, c.source.origin.y, c.source.origin.z};
    source.aspect = Aspect::Color;
    TextureCopy destination;
    destination.texture = destinationTexture;
    destination.mipLevel = c.destination.mipLevel;
    destination.origin = {c.destination.origin.x, c.destination.origin.y, c.destination.origin.z};
    destination.aspect = Aspect::Color;
    const Extent3D copySize = {c.copySize.width, c.copySize.height, c.copySize.depthOrArrayLayers};
    // An EXPECT, so that the bytes are still compared when the path is not the expected one.
    EXPECT_EQ(ChooseTextureCopyPath(source, destination, copySize), c.path);
    ASSERT_FALSE(RecordCopyTextureToTexture(Context(), source, destination, copySize).IsError());

    const Extent3D level =
        destinationTexture->GetMipLevelPhysicalSize(c.destination.mipLevel, Aspect::Color);
    const uint32_t images = ImagesOf(destinationTexture, c.destination.mipLevel);
    const uint32_t blocksWide = level.width / block.width;
    const uint32_t blocksHigh = level.height / block.height;
    // Recorded copies into a buffer need the 256-byte pitch that the write above could do without.
    const uint32_t bytesPerRow = AlignTo256(uint64_t{blocksWide} * block.byteSize);
    Buffer* target = MakeBuffer(uint64_t{bytesPerRow} * blocksHigh * images,
                                WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    // Keeps the texture, level and aspect of the copy but goes back to the corner. With the origin
    // 5,7 of MipToMip left in place, a read of the full 32x32 level would run over its edge.
    TextureCopy readSource = destination;
    readSource.origin = {0, 0, 0};
    BufferCopy readCopy;
    readCopy.buffer = target;
    readCopy.bytesPerRow = bytesPerRow;
    readCopy.rowsPerImage = blocksHigh;
    ASSERT_FALSE(RecordCopyTextureToBuffer(Context(), readSource, readCopy,
                                           {level.width, level.height, images})
                     .IsError());
    // The copy and the readback are submitted together, in the order they were recorded.
    Submit();
    const std::vector<uint8_t> bytes = ReadBack(target);
    ASSERT_EQ(bytes.size(), target->GetSize());

    const uint32_t copyWide = copySize.width / block.width;
    const uint32_t copyHigh = copySize.height / block.height;
    // Origins in blocks, so that they can be compared with the loop counters. In BC1Blocks the
    // texel origin 8,4 becomes block 2,1, and the source's 4,0 becomes block 1,0.
    const Origin3D to = {c.destination.origin.x / block.width,
                         c.destination.origin.y / block.height, c.destination.origin.z};
    const Origin3D from = {c.source.origin.x / block.width, c.source.origin.y / block.height,
                           c.source.origin.z};
    uint32_t mismatches = 0;
    for (uint32_t z = 0; z < images; ++z) {
        for (uint32_t y = 0; y < blocksHigh; ++y) {
            for (uint32_t x = 0; x < blocksWide; ++x) {
                const bool copied = z >= to.z && z < to.z + copySize.depthOrArrayLayers &&
                                    y >= to.y && y < to.y + copyHigh && x >= to.x &&
                                    x < to.x + copyWide;
                // Moves a destination block back to its source block by the difference of the
                // origins. In MipToMip texel 6,8 comes from 2 + 6 - 5, 2 + 8 - 7, which is 3,3, at
                // byte 3 * 64 + 3 * 4 = 204. As above, the value has a meaning only inside the
                // box.
                const uint64_t inSource =
                    (uint64_t{from.z + z - to.z} * sourceRows + from.y + y - to.y) * sourceRow +
                    uint64_t{from.x + x - to.x} * block.byteSize;
                const uint64_t inReadback =
                    (uint64_t{z} * blocksHigh + y) * bytesPerRow + uint64_t{x} * block.byteSize;
                for (uint32_t i = 0; i < block.byteSize; ++i) {
                    const uint8_t expected = copied ? data[inSource + i] : 0;
                    if (bytes[inReadback + i] != expected && ++mismatches <= 8) {
                        ADD_FAILURE() << "block " << x << "," << y << "," << z << " byte " << i
                                      << ": " << int(bytes[inReadback + i]) << " instead of "
                                      << int(expected) << (copied ? "" : " (outside the copy)");
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// WholeResource is expected only where the box covers everything both textures have.
// WholeLevelOfMippedTexture covers level 0 of both, but its source has a second level, so it goes
// by Regions. Copies between 2D and 3D go through a buffer. So does SmallFormatToLesserLevel,
// which copies from level 1 to level 0 with its toggle on. MipToMip also goes from level 1 to 0,
// but with a four-byte format and without that toggle, and stays with Regions.
const TextureToTextureCase kTextureToTextureCases[] = {
    {"MipToMip",
     WGPUTextureFormat_RGBA8Unorm,
     {k2D, {32, 32, 1}, 3, 1, {2, 2, 0}},
     {k2D, {32, 32, 1}, 2, 0, {5, 7, 0}},
     {8, 6, 1},
     TextureCopyPath::Regions},
    {"Layers",
     WGPUTextureFormat_RGBA8Unorm,
     {k2D, {8, 8, 4}, 1, 0, {0, 0, 1}},
     {k2D, {16, 8, 3}, 1, 0, {4, 0, 0}},
     {8, 8, 3},
     TextureCopyPath::Regions},
    {"VolumeSlices",
     WGPUTextureFormat_R32Float,
     {k3D, {8, 8, 6}, 1, 0, {1, 1, 2}},
     {k3D, {8, 8, 4}, 1, 0, {0, 2, 1}},
     {6, 4, 3},
     TextureCopyPath::Regions},
    {"LayersIntoVolume",
     WGPUTextureFormat_RGBA8Unorm,
     {k2D, {8, 8, 3}, 1, 0, {0, 0, 0}},
     {k3D, {8, 8, 4}, 1, 0, {0, 0, 1}},
     {8, 8, 3},
     TextureCopyPath::ThroughBuffer},
    {"VolumeIntoLayers",
     WGPUTextureFormat_RG8Uint,
     {k3D, {8, 4, 4}, 1, 0, {0, 0, 2}},
     {k2D, {8, 4, 4}, 1, 0, {0, 0, 1}},
     {8, 4, 2},
     TextureCopyPath::ThroughBuffer},
    {"WholeSingleLevel",
     WGPUTextureFormat_RGBA8Unorm,
     {k2D, {16, 16, 2}, 1, 0, {0, 0, 0}},
     {k2D, {16, 16, 2}, 1, 0, {0, 0, 0}},
     {16, 16, 2},
     TextureCopyPath::WholeResource},
    {"WholeLevelOfMippedTexture",
     WGPUTextureFormat_RGBA8Unorm,
     {k2D, {16, 16, 1}, 2, 0, {0, 0, 0}},
     {k2D, {16, 16, 1}, 1, 0, {0, 0, 0}},
     {16, 16, 1},
     TextureCopyPath::Regions},
    {"BC1Blocks",
     WGPUTextureFormat_BC1RGBAUnorm,
     {k2D, {16, 16, 1}, 2, 1, {4, 0, 0}},
     {k2D, {16, 8, 1}, 1, 0, {8, 4, 0}},
     {4, 4, 1},
     TextureCopyPath::Regions},
    {"SmallFormatToLesserLevel",
     WGPUTextureFormat_R8Unorm,
     {k2D, {16, 16, 1}, 2, 1, {1, 2, 0}},
     {k2D, {16, 16, 1}, 1, 0, {3, 0, 0}},
     {6, 5, 1},
     TextureCopyPath::ThroughBuffer,
     {"use_temp_buffer_in_small_format_texture_to_texture_copy_from_greater_to_less_mip_level"}},
};

INSTANTIATE_TEST_SUITE_P(,
                         TextureToTextureTest,
                         ::testing::ValuesIn(kTextureToTextureCases),
                         [](const ::testing::TestParamInfo<TextureToTextureCase>& info) {
                             return std::string(info.param.name);
                         });

// Checks the decision on its own first, then its effect: recording a copy at an offset that needs
// staging leaves one more retained object on the device.
TEST_F(TextureD3D12Fixture, DepthCopiesOffTheGridNeedATemporaryBuffer) {
    SetUpTextureDevice();
    ASSERT_TRUE(GetDevice()->IsToggleEnabled(
        Toggle::D3d12UseTempBufferInDepthStencilTextureAndBufferCopyWithNonZeroBufferOffset));
    Texture* depth =
        MakeTexture(WGPUTextureFormat_Depth16Unorm, WGPUTextureUsage_CopyDst, {4, 4, 1});
    Texture* color = MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst, {4, 4, 1});
    Buffer* buffer = MakeBuffer(2048, WGPUBufferUsage_CopySrc);
    BufferCopy bufferCopy;
    bufferCopy.buffer = buffer;
    bufferCopy.bytesPerRow = 256;
    bufferCopy.rowsPerImage = 4;
    TextureCopy textureCopy;
    textureCopy.aspect = Aspect::Depth;
    textureCopy.texture = depth;
    // Direct3D 12 places texture data in buffers at multiples of 512. Offsets on that grid need no
    // temporary buffer, even when they are not zero.
    for (uint64_t offset : {0, 512, 1024}) {
        bufferCopy.offset = offset;
        EXPECT_FALSE(NeedsStagingForDepthStencilCopy(GetDevice(), bufferCopy, textureCopy));
    }
    // 256 and 768 are multiples of the row pitch alignment but not of 512, so a check against 256
    // would wrongly let them through.
    for (uint64_t offset : {4, 256, 768}) {
        bufferCopy.offset = offset;
        EXPECT_TRUE(NeedsStagingForDepthStencilCopy(GetDevice(), bufferCopy, textureCopy));
    }
    // The offset is still 768 from the loop, which has just required staging for depth, so only
    // the change to a color texture can turn the answer around.
    textureCopy.texture = color;
    textureCopy.aspect = Aspect::Color;
    EXPECT_FALSE(NeedsStagingForDepthStencilCopy(GetDevice(), bufferCopy, textureCopy));

    // The temporary buffer's resource is kept past the recording, until the
    // pending serial completes.
    textureCopy.texture = depth;
    textureCopy.aspect = Aspect::Depth;
    // Both copies are measured against this one count. The copy at 512 goes first and must add
    // nothing, so the one extra object after the copy at 256 belongs to that copy.
    const size_t retained = GetDevice()->GetRetainedObjectCountForTesting();
    bufferCopy.offset = 512;
    ASSERT_FALSE(
        RecordCopyBufferToTexture(Context(), bufferCopy, textureCopy, {4, 4, 1}).IsError());
    EXPECT_EQ(GetDevice()->GetRetainedObjectCountForTesting(), retained);
    bufferCopy.offset = 256;
    ASSERT_FALSE(
        RecordCopyBufferToTexture(Context(), bufferCopy, textureCopy, {4, 4, 1}).IsError());
    EXPECT_EQ(GetDevice()->GetRetainedObjectCountForTesting(), retained + 1);
    // The counts are taken before this point, while the serial that keeps the temporary resource
    // is still pending.
    Submit();
}

// A size of zero on any axis is valid and does nothing. The test never submits, because it looks
// at what recording alone changes on the device and the texture.
TEST_F(TextureD3D12Fixture, EmptyCopiesRecordNothing) {
    SetUpTextureDevice();
    Texture* texture =
        MakeTexture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst, {4, 4, 1});
    Buffer* buffer = MakeBuffer(1024, WGPUBufferUsage_CopySrc);
    BufferCopy bufferCopy;
    bufferCopy.buffer = buffer;
    bufferCopy.bytesPerRow = 256;
    bufferCopy.rowsPerImage = 4;
    TextureCopy textureCopy;
    textureCopy.texture = texture;
    textureCopy.aspect = Aspect::Color;
    // Read after the texture and buffer exist, so that clears made while creating them do not
    // count.
    const uint64_t clears = GetDevice()->GetLazyClearCountForTesting();
    // One axis is zero at a time, so a check that left out width, height or depth would be caught
    // by its own entry.
    for (Extent3D size : {Extent3D{0, 4, 1}, Extent3D{4, 0, 1}, Extent3D{4, 4, 0}}) {
        EXPECT_FALSE(RecordCopyBufferToTexture(Context(), bufferCopy, textureCopy, size).IsError());
    }
    // Neither side was touched: no lazy clear, no state change.
    EXPECT_EQ(GetDevice()->GetLazyClearCountForTesting(), clears);
    // Marking the texture initialized here would be harmful: later reads would skip the clear and
    // show old memory.
    EXPECT_FALSE(texture->IsSubresourceInitialized(texture->GetAllSubresources()));
    EXPECT_EQ(texture->GetFirstSubresourceState(), D3D12_RESOURCE_STATE_COMMON);
}

}  // namespace
}  // namespace velt::native::d3d12
