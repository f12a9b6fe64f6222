// The buffer-texture copy split: exact regions for the layouts that need
// each rule, and a sweep that replays every split on the CPU with
// Direct3D 12's placed-footprint addressing and compares each texel's bytes
// with WebGPU's buffer layout.
#include "velt/native/d3d12/TextureCopySplitterD3D12.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

// Fields run byte size, block width, block height. Copy sizes and origins are in texels, so the
// 4x4 formats need multiples of four, while byte offsets and rowsPerImage count whole blocks.
constexpr TexelBlockInfo kR8 = {1, 1, 1};
constexpr TexelBlockInfo kRG8 = {2, 1, 1};
constexpr TexelBlockInfo kRGBA8 = {4, 1, 1};
constexpr TexelBlockInfo kRGBA16 = {8, 1, 1};
constexpr TexelBlockInfo kRGBA32 = {16, 1, 1};
constexpr TexelBlockInfo kBC1 = {8, 4, 4};
constexpr TexelBlockInfo kBC7 = {16, 4, 4};

// Selects the split under test and what depthOrArrayLayers means: array layers recorded one list
// at a time, or the slices of a single 3D copy.
enum class CopyShape { Layers, Volume };

// The inputs of one split as a caller would pass them. The checks expect a size that is a non-zero
// multiple of the block, rowsPerImage at least the copied block rows, and copied rows no longer
// than bytesPerRow; nothing here enforces that.
struct SplitCopy {
    CopyDirection direction = CopyDirection::BufferToTexture;
    CopyShape shape = CopyShape::Layers;
    bool relaxed = false;
    Origin3D origin = {0, 0, 0};
    Extent3D size = {1, 1, 1};
    TexelBlockInfo block = kRGBA8;
    uint64_t offset = 0;
    uint32_t bytesPerRow = 256;
    uint32_t rowsPerImage = 1;
};

// Used as the trace text of a replay, so a failure deep inside the sweep names the exact
// combination that produced it.
std::string Describe(const SplitCopy& copy) {
    return "dir " + std::to_string(static_cast<int>(copy.direction)) +
           (copy.relaxed ? " relaxed" : "") + (copy.shape == CopyShape::Volume ? " 3D" : " 2D") +
           " origin " + std::to_string(copy.origin.x) + "," + std::to_string(copy.origin.y) + "," +
           std::to_string(copy.origin.z) + " size " + std::to_string(copy.size.width) + "x" +
           std::to_string(copy.size.height) + "x" + std::to_string(copy.size.depthOrArrayLayers) +
           " block " + std::to_string(copy.block.byteSize) + "/" +
           std::to_string(copy.block.width) + " offset " + std::to_string(copy.offset) + " bpr " +
           std::to_string(copy.bytesPerRow) + " rpi " + std::to_string(copy.rowsPerImage);
}

// One region list and the buffer offset added to its footprints, with the
// texture layer it copies (volume copies address slices through the box).
struct EncodedList {
    // Footprint offsets in the list already include the copy's own buffer offset; baseOffset comes
    // on top, the way EncodeCopyRegions adds it.
    CopyRegionList list;
    uint64_t baseOffset = 0;
    // Absolute texture layer, with the copy's origin.z already added. It stays 0 for volumes,
    // whose regions carry z themselves.
    uint32_t layer = 0;
};

// The region lists as the encoder walks them for `copy`.
std::vector<EncodedList> Encode(const SplitCopy& copy) {
    std::vector<EncodedList> lists;
    const Extent3D& s = copy.size;
    if (copy.shape == CopyShape::Volume) {
        // One list covers every slice, and copy.offset went into the split, so there is nothing
        // left to add as a base offset.
        lists.push_back(
            {copy.relaxed
                 ? ComputeRelaxedVolumeCopyRegions(copy.direction, copy.origin, s, copy.block,
                                                   copy.offset, copy.bytesPerRow, copy.rowsPerImage)
                 : ComputeVolumeCopyRegions(copy.direction, copy.origin, s, copy.block, copy.offset,
                                            copy.bytesPerRow, copy.rowsPerImage),
             0, 0});
        return lists;
    }
    uint64_t bytesPerLayer = uint64_t{copy.bytesPerRow} * copy.rowsPerImage;
    if (copy.relaxed) {
        CopyRegionList list = ComputeRelaxedCopyRegions(copy.direction, copy.origin, s, copy.block,
                                                        copy.offset, copy.bytesPerRow);
        // Without placement alignment the same list fits each layer, just moved by whole layers.
        // bytesPerLayer is 64-bit, which makes the product 64-bit too.
        for (uint32_t i = 0; i < s.depthOrArrayLayers; ++i) {
            lists.push_back({list, i * bytesPerLayer, copy.origin.z + i});
        }
        return lists;
    }
    LayerCopyRegions layers =
        ComputeLayerCopyRegions(copy.direction, copy.origin, s, copy.block, copy.offset,
                                copy.bytesPerRow, copy.rowsPerImage);
    // The odd list already lies one layer in, so both counters start at 0 and each advances two
    // layers per use. With 768 bytes per layer, layers 0 to 3 get base offsets 0, 0, 1536 and
    // 1536. Two layers are a multiple of 512 whenever bytesPerRow is a multiple of 256, so the
    // shift keeps the footprints aligned.
    uint64_t runningOffset[2] = {0, 0};
    for (uint32_t i = 0; i < s.depthOrArrayLayers; ++i) {
        lists.push_back(
            {i % 2 == 0 ? layers.even : layers.odd, runningOffset[i % 2], copy.origin.z + i});
        runningOffset[i % 2] += 2 * bytesPerLayer;
    }
    return lists;
}

// Replays the regions block by block with placed-footprint addressing and
// checks that every texel of the copy is reached once, from the byte WebGPU's
// layout puts it at, through footprints that obey the alignment rules and
// hold their boxes.
void CheckAgainstWebGPULayout(const SplitCopy& copy) {
    // The ASSERT macros below return from this function alone, which is why it returns void and
    // why the sweep has to ask for failures itself.
    SCOPED_TRACE(Describe(copy));
    const TexelBlockInfo& b = copy.block;
    const uint64_t bpr = copy.bytesPerRow;
    const uint64_t rpi = copy.rowsPerImage;
    const uint32_t depth = copy.size.depthOrArrayLayers;
    const uint32_t heightInBlocks = copy.size.height / b.height;
    // The last byte WebGPU's layout reads, and the end of the last image's
    // padding rows that a 3D footprint may also span.
    const uint64_t requiredEnd = copy.offset + (depth - 1) * bpr * rpi +
                                 (heightInBlocks - 1) * bpr +
                                 copy.size.width / b.width * b.byteSize;
    // Padding after the last image counts here but not in requiredEnd. For 2 of 4 rows in each of
    // 3 slices at pitch 256 and offset 0, this is 3072, while 16 RGBA8 texels per row end at 2368.
    const uint64_t paddedEnd = copy.offset + depth * bpr * rpi;
    // The volume split raises a short footprint to the full image height when there is more than
    // one slice. In other cases a footprint has no reason to pass the copied data, so the stricter
    // bound applies.
    const bool volumeWithPadding =
        copy.shape == CopyShape::Volume && depth > 1 && rpi * b.height > copy.size.height;

    // Reach counts by block, indexed relative to the copy's origin.
    const uint32_t widthInBlocks = copy.size.width / b.width;
    // Counting, rather than setting a flag, lets the final loop tell a block no region reached
    // from one that two regions both copied.
    std::vector<uint8_t> reached(uint64_t{widthInBlocks} * heightInBlocks * depth, 0);
    for (const EncodedList& encoded : Encode(copy)) {
        // Checked before the loop below uses count to index the fixed-size region array.
        ASSERT_LE(encoded.list.count, CopyRegionList::kMaxRegions);
        ASSERT_FALSE(encoded.list.overflowed);
        for (uint32_t r = 0; r < encoded.list.count; ++r) {
            SCOPED_TRACE("region " + std::to_string(r));
            const CopyRegion& region = encoded.list.regions[r];
            const D3D12_TEXTURE_COPY_LOCATION& location = region.bufferLocation;
            const D3D12_SUBRESOURCE_FOOTPRINT& footprint = location.PlacedFootprint.Footprint;
            // The split never sees the resource or the format; EncodeCopyRegions fills in both on
            // its own copy of the location.
            EXPECT_EQ(location.pResource, nullptr);
            EXPECT_EQ(location.Type, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT);
            EXPECT_EQ(footprint.Format, DXGI_FORMAT_UNKNOWN);
            // Alignment is tested on this sum, since the sum is what Direct3D 12 receives. An
            // aligned list with a misaligned base offset must fail too.
            const uint64_t footprintOffset = encoded.baseOffset + location.PlacedFootprint.Offset;
            if (!copy.relaxed) {
                EXPECT_EQ(footprintOffset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT, 0u);
                EXPECT_EQ(footprint.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT, 0u);
            }
            // Footprints are given in texels but must hold whole blocks. The divisions by b.width
            // and b.height below would otherwise round down and hide a partial block.
            EXPECT_EQ(footprint.Width % b.width, 0u);
            EXPECT_EQ(footprint.Height % b.height, 0u);
            EXPECT_LE(uint64_t{footprint.Width} / b.width * b.byteSize, footprint.RowPitch);

            // Undo the orientation: the box is in the source's space.
            const D3D12_BOX& box = region.sourceBox;
            const Origin3D destination = {region.destinationX, region.destinationY,
                                          region.destinationZ};
            const Origin3D boxOrigin = {box.left, box.top, box.front};
            // Orient put the buffer side into the box for uploads and into the destination for
            // readbacks. Picking the sides back out here lets one replay serve both directions.
            const bool toTexture = copy.direction == CopyDirection::BufferToTexture;
            const Origin3D bufferOrigin = toTexture ? boxOrigin : destination;
            const Origin3D textureOrigin = toTexture ? destination : boxOrigin;
            const Extent3D size = {box.right - box.left, box.bottom - box.top,
                                   box.back - box.front};
            // An empty box copies nothing, so a region that has one means the split produced a
            // useless part.
            ASSERT_GT(size.width, 0u);
            ASSERT_GT(size.height, 0u);
            ASSERT_GT(size.depthOrArrayLayers, 0u);
            // Checked on the buffer side: the box has to stay inside the placed footprint on each
            // axis, including the texels skipped before the data starts.
            EXPECT_LE(bufferOrigin.x + size.width, footprint.Width);
            EXPECT_LE(bufferOrigin.y + size.height, footprint.Height);
            EXPECT_LE(bufferOrigin.z + size.depthOrArrayLayers, footprint.Depth);

            // The last row of the last slice counts with its texels alone, not a whole pitch. A
            // 16x4 RGBA8 footprint at 1536 with pitch 256 ends at 1536 + 3 * 256 + 64 = 2368.
            const uint64_t footprintEnd =
                footprintOffset +
                uint64_t{footprint.Depth - 1} * footprint.RowPitch * (footprint.Height / b.height) +
                uint64_t{footprint.Height / b.height - 1} * footprint.RowPitch +
                footprint.Width / b.width * b.byteSize;
            EXPECT_LE(footprintEnd, volumeWithPadding ? paddedEnd : requiredEnd);
            // A footprint past the copied data is what the last-slice rule
            // exists for: a buffer ending with the data takes it.
            if (footprintEnd > requiredEnd && !copy.relaxed) {
                // Passing requiredEnd - copy.offset models a buffer that stops right after the
                // copied data. If a footprint reaches further, the predicate has to tell the
                // caller to record the last slice separately.
                EXPECT_TRUE(CopiesLastVolumeSliceAlone(
                    copy.size, b, copy.bytesPerRow, copy.rowsPerImage, requiredEnd - copy.offset));
            }

            // Rows and columns advance by whole blocks because a block is the smallest unit with a
            // byte address; slices advance by one.
            for (uint32_t z = 0; z < size.depthOrArrayLayers; ++z) {
                for (uint32_t y = 0; y < size.height; y += b.height) {
                    for (uint32_t x = 0; x < size.width; x += b.width) {
                        // Slices are spaced by the footprint's own height, not by rowsPerImage. A
                        // footprint five rows high at pitch 256 puts slice 1 at 1280 when a
                        // four-row image needs 1024, which is the misplacement the volume splits
                        // prevent.
                        const uint64_t footprintByte =
                            footprintOffset +
                            uint64_t{bufferOrigin.z + z} * footprint.RowPitch *
                                (footprint.Height / b.height) +
                            uint64_t{(bufferOrigin.y + y) / b.height} * footprint.RowPitch +
                            uint64_t{(bufferOrigin.x + x) / b.width} * b.byteSize;
                        const uint32_t tx = textureOrigin.x + x;
                        const uint32_t ty = textureOrigin.y + y;
                        // Layer copies leave z at 0 in the region and take the layer from the
                        // subresource, so the layer is added back here.
                        const uint32_t tz = copy.shape == CopyShape::Volume
                                                ? textureOrigin.z + z
                                                : encoded.layer + textureOrigin.z + z;
                        // The lower bounds come before the subtractions, which are unsigned and
                        // would wrap to huge values for a texel left of or above the copy.
                        ASSERT_GE(tx, copy.origin.x);
                        ASSERT_GE(ty, copy.origin.y);
                        ASSERT_GE(tz, copy.origin.z);
                        const uint32_t cx = tx - copy.origin.x;
                        const uint32_t cy = ty - copy.origin.y;
                        const uint32_t cz = tz - copy.origin.z;
                        // These upper bounds also keep the index into reached within the vector.
                        ASSERT_LT(cx, copy.size.width);
                        ASSERT_LT(cy, copy.size.height);
                        ASSERT_LT(cz, depth);
                        // Computed from the copy's parameters alone, using nothing from the
                        // region, so it is an independent answer to compare the footprint address
                        // with.
                        const uint64_t webgpuByte = copy.offset + cz * bpr * rpi +
                                                    uint64_t{cy / b.height} * bpr +
                                                    uint64_t{cx / b.width} * b.byteSize;
                        ASSERT_EQ(footprintByte, webgpuByte)
                            << "texel " << tx << "," << ty << "," << tz;
                        // Index order is x, then block row, then slice. The failure message after
                        // the loops takes the index apart in the same order.
                        ++reached[(uint64_t{cz} * heightInBlocks + cy / b.height) * widthInBlocks +
                                  cx / b.width];
                    }
                }
            }
        }
    }
    // A count of 0 is a gap between regions and 2 or more is an overlap; correct addresses alone
    // would reveal neither.
    for (size_t i = 0; i < reached.size(); ++i) {
        ASSERT_EQ(reached[i], 1u) << "block " << i % widthInBlocks << ","
                                  << i / widthInBlocks % heightInBlocks << ","
                                  << i / widthInBlocks / heightInBlocks << " of the copy";
    }
}

// 1536 is 3 * 512, so rounding down changes nothing and the split takes its early path: the box
// starts at 0 and the footprint is exactly as large as the copy.
TEST(TextureCopySplitterTest, OffsetMultipleOf512GivesOneRegionAtThatOffset) {
    CopyRegionList list = ComputeCopyRegions(CopyDirection::BufferToTexture, {3, 5, 0}, {16, 4, 1},
                                             kRGBA8, 1536, 256);
    ASSERT_EQ(list.count, 1u);
    const CopyRegion& region = list.regions[0];
    EXPECT_EQ(region.bufferLocation.PlacedFootprint.Offset, 1536u);
    EXPECT_EQ(region.destinationX, 3u);
    EXPECT_EQ(region.destinationY, 5u);
    EXPECT_EQ(region.sourceBox.left, 0u);
    EXPECT_EQ(region.sourceBox.top, 0u);
    EXPECT_EQ(region.sourceBox.right, 16u);
    EXPECT_EQ(region.sourceBox.bottom, 4u);
    EXPECT_EQ(region.bufferLocation.PlacedFootprint.Footprint.Width, 16u);
    EXPECT_EQ(region.bufferLocation.PlacedFootprint.Footprint.Height, 4u);
}

// 256 rounds down to 0 and leaves a whole pitch, which becomes y = 1 and x = 0. The row ends at
// byte 256 of 256, so it just fits without wrapping, and the footprint grows to 1 + 4 rows.
TEST(TextureCopySplitterTest, OffsetOfOneRowStartsOneFootprintRowIn) {
    CopyRegionList list =
        ComputeCopyRegions(CopyDirection::BufferToTexture, {0, 0, 0}, {256, 4, 1}, kR8, 256, 256);
    ASSERT_EQ(list.count, 1u);
    const CopyRegion& region = list.regions[0];
    EXPECT_EQ(region.bufferLocation.PlacedFootprint.Offset, 0u);
    EXPECT_EQ(region.sourceBox.left, 0u);
    EXPECT_EQ(region.sourceBox.top, 1u);
    EXPECT_EQ(region.bufferLocation.PlacedFootprint.Footprint.Height, 5u);
    EXPECT_EQ(region.bufferLocation.PlacedFootprint.Footprint.Width, 256u);
}

// Offset 4 of 64 four-byte texels: 63 from x = 1 of the footprint at 0, the
// last one from the start of its next row.
TEST(TextureCopySplitterTest, WrappingRowsGiveTwoRegionsInEitherDirection) {
    CopyRegionList toTexture =
        ComputeCopyRegions(CopyDirection::BufferToTexture, {8, 2, 0}, {64, 3, 1}, kRGBA8, 4, 256);
    // The row would end at (1 + 64) * 4 = 260 bytes, past the pitch of 256, which is what forces
    // the second region.
    ASSERT_EQ(toTexture.count, 2u);
    const CopyRegion& r0 = toTexture.regions[0];
    const CopyRegion& r1 = toTexture.regions[1];
    EXPECT_EQ(r0.bufferLocation.PlacedFootprint.Offset, 0u);
    EXPECT_EQ(r0.destinationX, 8u);
    EXPECT_EQ(r0.sourceBox.left, 1u);
    EXPECT_EQ(r0.sourceBox.right, 64u);
    EXPECT_EQ(r0.bufferLocation.PlacedFootprint.Footprint.Width, 64u);
    EXPECT_EQ(r0.bufferLocation.PlacedFootprint.Footprint.Height, 3u);
    // The second part starts at 4 + 63 * 4 = 256, which rounds down to 0 again. Both regions
    // therefore share a footprint offset, and the second begins at row 1.
    EXPECT_EQ(r1.bufferLocation.PlacedFootprint.Offset, 0u);
    EXPECT_EQ(r1.destinationX, 8u + 63u);
    EXPECT_EQ(r1.destinationY, 2u);
    EXPECT_EQ(r1.sourceBox.left, 0u);
    EXPECT_EQ(r1.sourceBox.top, 1u);
    EXPECT_EQ(r1.sourceBox.right, 1u);
    EXPECT_EQ(r1.sourceBox.bottom, 4u);
    EXPECT_EQ(r1.bufferLocation.PlacedFootprint.Footprint.Width, 1u);
    EXPECT_EQ(r1.bufferLocation.PlacedFootprint.Footprint.Height, 4u);

    // The same copy read back: the buffer side becomes the destination.
    CopyRegionList toBuffer =
        ComputeCopyRegions(CopyDirection::TextureToBuffer, {8, 2, 0}, {64, 3, 1}, kRGBA8, 4, 256);
    ASSERT_EQ(toBuffer.count, 2u);
    // Buffer positions are now the destination, while the box holds texture positions: 8 + 63 = 71
    // for the left edge of the wrapped texel.
    EXPECT_EQ(toBuffer.regions[1].destinationX, 0u);
    EXPECT_EQ(toBuffer.regions[1].destinationY, 1u);
    EXPECT_EQ(toBuffer.regions[1].sourceBox.left, 71u);
    EXPECT_EQ(toBuffer.regions[1].sourceBox.top, 2u);
}

TEST(TextureCopySplitterTest, OddLayersShiftOrRecomputeTheEvenRegions) {
    // 256 x 2 rows per layer: a multiple of 512, the odd list is the even
    // one a layer later.
    LayerCopyRegions shifted = ComputeLayerCopyRegions(CopyDirection::BufferToTexture, {0, 0, 4},
                                                       {64, 2, 3}, kRGBA8, 4, 256, 2);
    ASSERT_EQ(shifted.even.count, 2u);
    ASSERT_EQ(shifted.odd.count, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        // The origin's layer 4 must not show up here. Layers are chosen by subresource index, and
        // a leftover z would count them twice.
        EXPECT_EQ(shifted.even.regions[i].destinationZ, 0u);
        EXPECT_EQ(shifted.odd.regions[i].bufferLocation.PlacedFootprint.Offset,
                  shifted.even.regions[i].bufferLocation.PlacedFootprint.Offset + 512u);
        EXPECT_EQ(shifted.odd.regions[i].sourceBox.left, shifted.even.regions[i].sourceBox.left);
    }

    // 256 x 3 rows: the odd layers start one row into a 512-byte block.
    LayerCopyRegions recomputed = ComputeLayerCopyRegions(CopyDirection::BufferToTexture, {0, 0, 0},
                                                          {16, 3, 2}, kRGBA8, 0, 256, 3);
    ASSERT_EQ(recomputed.even.count, 1u);
    ASSERT_EQ(recomputed.odd.count, 1u);
    EXPECT_EQ(recomputed.even.regions[0].sourceBox.top, 0u);
    // The odd layer starts at 768, which rounds down to 512 with 256 bytes left over, hence row 1.
    // Shifting the even list by 768 would have left its footprint off the 512 grid.
    EXPECT_EQ(recomputed.odd.regions[0].bufferLocation.PlacedFootprint.Offset, 512u);
    EXPECT_EQ(recomputed.odd.regions[0].sourceBox.top, 1u);

    LayerCopyRegions single = ComputeLayerCopyRegions(CopyDirection::BufferToTexture, {0, 0, 0},
                                                      {16, 3, 1}, kRGBA8, 0, 256, 3);
    // With one layer the function returns before it fills the odd list, which keeps its default
    // count of 0.
    EXPECT_EQ(single.odd.count, 0u);
}

// One volume layout that starts 256 bytes into the buffer. rowsPerImage counts block rows, while
// size is in texels.
struct VolumeCase {
    const char* name;
    Extent3D size;
    uint32_t rowsPerImage;
    TexelBlockInfo block;
    // A four-row copy in four-row images gives a five-row footprint and an even count, so two
    // regions are appended: 3 in all. Three rows are odd and append one: 2. Three rows in five-row
    // images need a footprint of 4, which is raised to 5 and stays a single region.
    uint32_t expectedRegions;
};

class TextureCopySplitterVolumeTest : public ::testing::TestWithParam<VolumeCase> {};

// Data one row into its footprint: the footprint is one row taller than an
// image, so its slices would be misplaced without the split.
TEST_P(TextureCopySplitterVolumeTest, OneRowInSplitsBySliceParity) {
    const VolumeCase& c = GetParam();
    // No axis starts at 0, so a region that loses part of the texture origin is caught. x and y
    // are multiples of the block, as compressed formats require.
    const Origin3D origin = {2 * c.block.width, c.block.height, 1};
    // Offset 256 with pitch 256 means x = 0, y = 1. In the 16x4x3 case the appended regions start
    // at 512, reading row 2 (byte 1024, the last row of slice 0), and at 3072 for the last row of
    // slice 2. In the 16x3x3 case the remaining slices start at (3 + 1) * 256 = 1024.
    CopyRegionList list = ComputeVolumeCopyRegions(CopyDirection::BufferToTexture, origin, c.size,
                                                   c.block, 256, 256, c.rowsPerImage);
    EXPECT_EQ(list.count, c.expectedRegions);
    for (CopyDirection direction :
         {CopyDirection::BufferToTexture, CopyDirection::TextureToBuffer}) {
        // bytesPerRow keeps its default of 256, which has to match the pitch passed to the split
        // above.
        SplitCopy copy;
        copy.direction = direction;
        copy.shape = CopyShape::Volume;
        copy.origin = origin;
        copy.size = c.size;
        copy.block = c.block;
        copy.offset = 256;
        copy.rowsPerImage = c.rowsPerImage;
        CheckAgainstWebGPULayout(copy);
    }
}

// clang-format off
const VolumeCase kVolumeCases[] = {
    {"EvenHeight", {16, 4, 3}, 4, kRGBA8, 3},
    {"OddHeight", {16, 3, 3}, 3, kRGBA8, 2},
    {"OneSliceUntouched", {16, 4, 1}, 4, kRGBA8, 1},
    {"ShorterThanAnImage", {16, 3, 3}, 5, kRGBA8, 1},
    {"EvenHeightTwoSlices", {16, 2, 2}, 2, kRGBA8, 3},
    // Parity counts block rows: one row of 4x4 blocks is odd.
    {"OneBlockRow", {8, 4, 3}, 1, kBC1, 2},
    {"TwoBlockRows", {8, 8, 3}, 2, kBC7, 3},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(,
                         TextureCopySplitterVolumeTest,
                         ::testing::ValuesIn(kVolumeCases),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                             // The name becomes part of the test's name, so the entries of the
                             // table must be unique and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(TextureCopySplitterTest, LastVolumeSliceAloneOnlyWhenTheBufferEndsBeforeThePadding) {
    // 16 four-byte texels, 2 of 4 rows per image, 3 slices: the data ends at
    // 2 * 1024 + 256 + 64 bytes, the padded images at 3 * 1024.
    EXPECT_TRUE(CopiesLastVolumeSliceAlone({16, 2, 3}, kRGBA8, 256, 4, 2368));
    // The threshold is one row of 64 bytes, plus 3 * 256 for the rows above it in the padded
    // image, plus 2 * 1024 for the earlier slices: 2880. The comparison is strict, so a buffer of
    // exactly that size still takes the whole volume.
    EXPECT_TRUE(CopiesLastVolumeSliceAlone({16, 2, 3}, kRGBA8, 256, 4, 2880 - 1));
    EXPECT_FALSE(CopiesLastVolumeSliceAlone({16, 2, 3}, kRGBA8, 256, 4, 2880));
    // A single slice returns false before any size is compared. The formula alone would ask for
    // 832 bytes and answer true for 64.
    EXPECT_FALSE(CopiesLastVolumeSliceAlone({16, 2, 1}, kRGBA8, 256, 4, 64));
    EXPECT_FALSE(CopiesLastVolumeSliceAlone({16, 4, 3}, kRGBA8, 256, 4, 2368));
    // Rows are counted in blocks: 4 texel rows of BC1 are one block row.
    EXPECT_FALSE(CopiesLastVolumeSliceAlone({8, 4, 3}, kBC1, 256, 1, 528));
    // The data ends at 2 * 512 + 16 = 1040, but a footprint of two block rows per image needs 1024
    // + 256 + 16 = 1296.
    EXPECT_TRUE(CopiesLastVolumeSliceAlone({8, 4, 3}, kBC1, 256, 2, 1040));
}

TEST(TextureCopySplitterTest, RelaxedFootprintsStartAtTheExactOffset) {
    CopyRegionList list = ComputeRelaxedCopyRegions(CopyDirection::BufferToTexture, {1, 2, 7},
                                                    {64, 3, 1}, kRGBA8, 4, 256);
    // The aligned split would cut these rows in two because they start 4 bytes in; starting the
    // footprint at the offset itself avoids the wrap.
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.regions[0].bufferLocation.PlacedFootprint.Offset, 4u);
    // The layer in origin.z is dropped, as in the aligned layer split.
    EXPECT_EQ(list.regions[0].destinationZ, 0u);

    CopyRegionList one = ComputeRelaxedVolumeCopyRegions(CopyDirection::BufferToTexture, {0, 0, 0},
                                                         {8, 2, 1}, kRGBA8, 4, 256, 4);
    // With one slice the region for the earlier slices is skipped, since its depth would be 0.
    EXPECT_EQ(one.count, 1u);
    CopyRegionList volume = ComputeRelaxedVolumeCopyRegions(
        CopyDirection::BufferToTexture, {0, 0, 2}, {8, 2, 3}, kRGBA8, 4, 256, 4);
    ASSERT_EQ(volume.count, 2u);
    EXPECT_EQ(volume.regions[0].bufferLocation.PlacedFootprint.Offset, 4u);
    // The full image height, padding rows included, makes the two slices step 4 * 256 = 1024 bytes
    // apart.
    EXPECT_EQ(volume.regions[0].bufferLocation.PlacedFootprint.Footprint.Height, 4u);
    EXPECT_EQ(volume.regions[0].bufferLocation.PlacedFootprint.Footprint.Depth, 2u);
    // The last slice: only its copied rows, 2 x 1024 bytes later.
    EXPECT_EQ(volume.regions[1].bufferLocation.PlacedFootprint.Offset, 4u + 2048u);
    EXPECT_EQ(volume.regions[1].bufferLocation.PlacedFootprint.Footprint.Height, 2u);
    // The last slice is 2 + 3 - 1 = 4 in texture space.
    EXPECT_EQ(volume.regions[1].destinationZ, 4u);
}

// Every block size, offsets on and off the 512-byte grid, rows that do and
// do not wrap, both pitches, images with and without padding rows, one to
// four layers or slices, both directions, aligned and relaxed.
TEST(TextureCopySplitterTest, EverySplitMatchesTheWebGPULayout) {
    const TexelBlockInfo blocks[] = {kR8, kRG8, kRGBA8, kRGBA16, kRGBA32, kBC1, kBC7};
    for (const TexelBlockInfo& block : blocks) {
        const uint64_t bs = block.byteSize;
        // Each entry is a multiple of the block size, as WebGPU demands. They cover the grid
        // itself, one block to either side of it, half a row in, a full row in, and a spot in the
        // second 512 bytes that is both a row and three blocks in.
        const uint64_t offsets[] = {0,        bs,       128, 256 - bs,    256,
                                    256 + bs, 512 - bs, 512, 768 + 3 * bs};
        for (uint32_t bytesPerRow : {256u, 512u}) {
            const uint32_t rowBlocks = bytesPerRow / block.byteSize;
            // Half a row plus one block is the narrowest width that wraps from offset 128 at pitch
            // 256: for RGBA8, 32 + 33 = 65 of 64 texels. A full row wraps from any offset that is
            // not a multiple of the pitch.
            for (uint32_t widthBlocks : {1u, rowBlocks / 2 + 1, rowBlocks}) {
                // One to three block rows give both parities, which the volume split treats
                // differently.
                for (uint32_t heightBlocks : {1u, 2u, 3u}) {
                    // Without extra rows a footprint starting one row in is taller than an image
                    // and must be split; with one extra row it is exactly as high and is left
                    // alone.
                    for (uint32_t extraRows : {0u, 1u}) {
                        for (uint32_t depth : {1u, 2u, 3u, 4u}) {
                            for (uint64_t offset : offsets) {
                                for (CopyShape shape : {CopyShape::Layers, CopyShape::Volume}) {
                                    for (bool relaxed : {false, true}) {
                                        for (CopyDirection direction :
                                             {CopyDirection::BufferToTexture,
                                              CopyDirection::TextureToBuffer}) {
                                            SplitCopy copy;
                                            copy.direction = direction;
                                            copy.shape = shape;
                                            copy.relaxed = relaxed;
                                            copy.origin = {block.width, 2 * block.height, 1};
                                            copy.size = {widthBlocks * block.width,
                                                         heightBlocks * block.height, depth};
                                            copy.block = block;
                                            copy.offset = offset;
                                            copy.bytesPerRow = bytesPerRow;
                                            copy.rowsPerImage = heightBlocks + extraRows;
                                            CheckAgainstWebGPULayout(copy);
                                            // A fatal failure in the check leaves that function
                                            // but not these loops. Stopping at the first bad
                                            // combination keeps one mistake from being reported
                                            // across up to 72,576 of them.
                                            if (::testing::Test::HasFailure()) {
                                                return;
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// A list whose split needed more regions than it holds misses some: recording it is an internal
// error (the device is lost), returned before the command list is touched.
TEST(TextureCopySplitterTest, OverflowedListIsAnInternalErrorAndRecordsNothing) {
    CopyRegionList list =
        ComputeCopyRegions(CopyDirection::BufferToTexture, {0, 0, 0}, {4, 1, 1}, kRGBA8, 0, 256);
    ASSERT_EQ(list.count, 1u);
    // Set by hand on an otherwise valid list of one region, so that the flag, not an empty list,
    // is what stops the recording.
    list.overflowed = true;
    const D3D12_TEXTURE_COPY_LOCATION textureLocation = {};
    // The null command list is part of the test: entering the loop would call through it, so the
    // overflow check has to come first.
    MaybeError result = EncodeCopyRegions(CopyDirection::BufferToTexture, /*commandList=*/nullptr,
                                          list, /*bufferResource=*/nullptr, 0, textureLocation,
                                          DXGI_FORMAT_R8G8B8A8_UINT);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    // The 4 is CopyRegionList::kMaxRegions formatted into the message, so changing that constant
    // means changing this text.
    EXPECT_EQ(error->GetMessage(), "A buffer-texture copy was split into more than 4 regions.");
}

// The splits run on vkd3d: a texture is filled from one buffer layout and read
// back into another, each through its own split, and every texel's four
// bytes must land where WebGPU's layout of the second puts them.
struct ExecutedCase {
    const char* name;
    // Selects both the texture's dimension and the split function. The 2D cases copy one layer.
    bool volume;
    Extent3D size;
    uint32_t rowsPerImage;
    // The two offsets differ in every case, so the bytes must move between two layouts rather than
    // return to the addresses they came from.
    uint64_t uploadOffset;
    uint64_t readbackOffset;
};

class TextureCopySplitterExecutedTest : public D3D12Fixture,
                                        public ::testing::WithParamInterface<ExecutedCase> {
  protected:
    // Runs even when an ASSERT ended the test early, so the buffers are released on that path as
    // well. The base class comes last because the releases still go through its procs.
    void TearDown() override {
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        D3D12Fixture::TearDown();
    }

    // The fixture keeps the reference in mBuffers and releases it in TearDown; callers must not
    // release the buffer themselves.
    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    // An unchecked downcast, valid because the buffers passed in were created by this fixture's
    // Direct3D 12 device.
    static Buffer* Backend(WGPUBuffer buffer) { return static_cast<Buffer*>(FromAPI(buffer)); }

    // Blocks until the map completes. On failure it reports and returns an empty vector, so
    // callers have to check the size before indexing.
    std::vector<uint8_t> ReadBack(WGPUBuffer buffer, uint64_t size) {
        WGPUBufferMapCallbackInfo callback = {};
        // The callback can run only inside a wait on its future, so it fires during the Wait call
        // below while the local status it writes to is still alive.
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        // Starting from an error means a callback that never ran is reported as a failed map.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
        };
        callback.userdata1 = &status;
        Wait(Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback));
        if (status != WGPUMapAsyncStatus_Success) {
            ADD_FAILURE() << "map failed with status " << status;
            return {};
        }
        const auto* bytes =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        // Copied out before the unmap, which ends the life of the mapped range.
        std::vector<uint8_t> result(bytes, bytes + size);
        Procs().bufferUnmap(buffer);
        return result;
    }

    std::vector<WGPUBuffer> mBuffers;
};

TEST_P(TextureCopySplitterExecutedTest, TexelsArriveWhereTheLayoutPutsThem) {
    const ExecutedCase& c = GetParam();
    SetUpDevice();
    ASSERT_NE(mDevice, nullptr);
    constexpr uint32_t kBytesPerRow = 256;
    constexpr uint32_t kTexelSize = 4;
    // A 2D texture here has a single layer, so z has to be 0; volumes start at slice 1 to exercise
    // the z origin.
    const Origin3D origin = {3, 1, c.volume ? 1u : 0u};
    const uint32_t depth = c.size.depthOrArrayLayers;
    // Counts whole images, padding rows of the last one included. Volume footprints that span
    // those rows therefore stay inside both buffers, and no case needs its last slice recorded
    // alone.
    const uint64_t layoutSize = uint64_t{kBytesPerRow} * c.rowsPerImage * depth;
    const uint64_t uploadSize = c.uploadOffset + layoutSize;
    const uint64_t readbackSize = c.readbackOffset + layoutSize;

    std::vector<uint8_t> pattern(uploadSize);
    for (size_t i = 0; i < pattern.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, exactly one row. The i / 251 term adds 1 or 2 from
        // one row to the next, so data shifted by a row does not match.
        pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    WGPUBuffer upload = MakeBuffer(uploadSize, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUBuffer readback =
        MakeBuffer(readbackSize, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUQueue queue = Procs().deviceGetQueue(mDevice);
    Procs().queueWriteBuffer(queue, upload, 0, pattern.data(), pattern.size());
    Procs().queueRelease(queue);

    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension =
        c.volume ? D3D12_RESOURCE_DIMENSION_TEXTURE3D : D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    // Large enough for each case at its origin: at most 3 + 64 texels across, 1 + 4 down and, for
    // volumes, 1 + 3 slices.
    desc.Width = 96;
    desc.Height = 8;
    desc.DepthOrArraySize = c.volume ? 8 : 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UINT;
    desc.SampleDesc.Count = 1;
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    ComPtr<ID3D12Resource> texture;
    // Created in the copy destination state, so the upload needs no barrier before it.
    ASSERT_TRUE(SUCCEEDED(GetDevice()->GetD3D12Device()->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
        IID_PPV_ARGS(&texture))));
    D3D12_TEXTURE_COPY_LOCATION textureLocation = {};
    textureLocation.pResource = texture.Get();
    // All slices of a 3D texture's mip level form one subresource, so index 0 serves volumes too,
    // with the slices picked by the region's z.
    textureLocation.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    textureLocation.SubresourceIndex = 0;

    auto split = [&](CopyDirection direction, uint64_t offset) {
        return c.volume
                   ? ComputeVolumeCopyRegions(direction, origin, c.size, kRGBA8, offset,
                                              kBytesPerRow, c.rowsPerImage)
                   : ComputeCopyRegions(direction, origin, c.size, kRGBA8, offset, kBytesPerRow);
    };
    CommandRecordingContext* context = GetQueue()->AcquirePendingContext(SubmitMode::Normal);
    // EncodeCopyRegions records no transitions, so both buffers must reach their copy states
    // before the copies go into the command list.
    Backend(upload)->TransitionNow(context, wgpu::BufferUsage::CopySrc);
    Backend(readback)->TransitionNow(context, wgpu::BufferUsage::CopyDst);
    // The copy is recorded directly on the command list rather than through the API, so the buffer
    // is marked as holding data by hand.
    Backend(readback)->SetInitialized(true);
    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    // The base offset is 0 because the buffer offset already went into the split; passing it again
    // would apply it twice.
    ASSERT_FALSE(EncodeCopyRegions(CopyDirection::BufferToTexture, commandList,
                                   split(CopyDirection::BufferToTexture, c.uploadOffset),
                                   Backend(upload)->GetD3D12Resource(), 0, textureLocation,
                                   DXGI_FORMAT_R8G8B8A8_UINT)
                     .IsError());
    // The texture was created directly on the Direct3D 12 device, so its change from upload target
    // to readback source is recorded by hand, between the two copies.
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = texture.Get();
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COPY_DEST;
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_SOURCE;
    commandList->ResourceBarrier(1, &barrier);
    ASSERT_FALSE(EncodeCopyRegions(CopyDirection::TextureToBuffer, commandList,
                                   split(CopyDirection::TextureToBuffer, c.readbackOffset),
                                   Backend(readback)->GetD3D12Resource(), 0, textureLocation,
                                   DXGI_FORMAT_R8G8B8A8_UINT)
                     .IsError());
    // The commands must be submitted before the readback buffer is mapped, or the map would not
    // see the copied bytes.
    ASSERT_FALSE(GetQueue()->SubmitPendingCommands().IsError());
    const std::vector<uint8_t> bytes = ReadBack(readback, readbackSize);
    // Stops here if the map failed, since the loops below index the vector without a bounds check.
    ASSERT_EQ(bytes.size(), readbackSize);

    uint32_t mismatches = 0;
    for (uint32_t z = 0; z < depth; ++z) {
        for (uint32_t y = 0; y < c.size.height; ++y) {
            for (uint32_t x = 0; x < c.size.width; ++x) {
                // The position within the layout is the same in both buffers; just the starting
                // offset differs. In the padded volume case, texel 0,1,2 is at (2 * 4 + 1) * 256 =
                // 2304, so byte 2304 of the upload must arrive at 2308.
                const uint64_t inLayout =
                    (uint64_t{z} * c.rowsPerImage + y) * kBytesPerRow + x * kTexelSize;
                for (uint32_t i = 0; i < kTexelSize; ++i) {
                    // The counter rises for each differing byte, but only the first eight are
                    // printed. The final check still reports the total.
                    if (bytes[c.readbackOffset + inLayout + i] !=
                            pattern[c.uploadOffset + inLayout + i] &&
                        ++mismatches <= 8) {
                        ADD_FAILURE() << "texel " << x << "," << y << "," << z << " byte " << i;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// The wrapping volume case fills a region list completely. From offset 252 the rows wrap after one
// texel, and the second part starts at 256, one row into a footprint three rows high for two-row
// images. The even split then appends two more regions, making 4.
const ExecutedCase kExecutedCases[] = {
    {"Aligned", false, {16, 4, 1}, 4, 512, 0},
    {"OneRowIn", false, {64, 4, 1}, 4, 256, 768},
    {"WrappingRows", false, {64, 3, 1}, 3, 4, 260},
    {"VolumeEvenHeightOneRowIn", true, {16, 4, 3}, 4, 256, 0},
    {"VolumeOddHeightOneRowIn", true, {16, 3, 3}, 3, 256, 768},
    {"VolumeWrappingRows", true, {64, 2, 2}, 2, 252, 4},
    {"VolumePaddingRows", true, {16, 2, 3}, 4, 0, 4},
};

INSTANTIATE_TEST_SUITE_P(,
                         TextureCopySplitterExecutedTest,
                         ::testing::ValuesIn(kExecutedCases),
                         [](const ::testing::TestParamInfo<ExecutedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velt::native::d3d12
