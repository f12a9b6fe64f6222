// Splits buffer-texture copies into aligned Direct3D 12 copy regions.
#include "velt/native/d3d12/TextureCopySplitterD3D12.h"

#include "velt/native/Error.h"

namespace velt::native::d3d12 {

namespace {

constexpr uint64_t kPlacementAlignment = D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT;

// A region before orientation: texture origin, buffer origin inside the
// footprint, copy size, and the footprint.
struct SplitRegion {
    Origin3D texture = {0, 0, 0};
    Origin3D buffer = {0, 0, 0};
    Extent3D size = {0, 0, 0};
    uint64_t alignedOffset = 0;
    uint32_t footprintWidth = 0;
    uint32_t footprintHeight = 0;
    uint32_t footprintDepth = 0;
    uint32_t rowPitch = 0;
};

struct SplitRegionList {
    uint32_t count = 0;
    SplitRegion regions[CopyRegionList::kMaxRegions] = {};
    bool overflowed = false;

    void Append(const SplitRegion& region) {
        // By construction: the single-image split gives at most two regions,
        // and at most one of them starts a row into its footprint (the
        // wrapped part starts on the next row, a full 256-byte row later,
        // which lands on the next 512-byte boundary or one row past it).
        // Checked all the same: a fifth region would be written past the array.
        if (count == CopyRegionList::kMaxRegions) [[unlikely]] {
            overflowed = true;
            return;
        }
        regions[count++] = region;
    }
};

// Where the data at `offset` lies in a footprint at `offset` rounded down to
// the placement alignment: bytes below a row pitch are texels along x, whole
// row pitches are block rows along y.
Origin3D TexelOffsetInFootprint(uint64_t offset,
                                uint64_t alignedOffset,
                                uint32_t bytesPerRow,
                                const TexelBlockInfo& block) {
    uint64_t remainder = offset - alignedOffset;
    uint64_t rowRemainder = remainder % bytesPerRow;
    return {static_cast<uint32_t>(rowRemainder / block.byteSize * block.width),
            static_cast<uint32_t>((remainder - rowRemainder) / bytesPerRow * block.height), 0};
}

uint64_t AlignDown(uint64_t offset) {
    return offset - offset % kPlacementAlignment;
}

SplitRegionList SplitImage(const Origin3D& origin,
                           const Extent3D& copySize,
                           const TexelBlockInfo& block,
                           uint64_t offset,
                           uint32_t bytesPerRow) {
    SplitRegionList list;
    uint64_t alignedOffset = AlignDown(offset);
    if (offset == alignedOffset) {
        list.Append({origin,
                     {0, 0, 0},
                     copySize,
                     alignedOffset,
                     copySize.width,
                     copySize.height,
                     copySize.depthOrArrayLayers,
                     bytesPerRow});
        return list;
    }

    Origin3D texelOffset = TexelOffsetInFootprint(offset, alignedOffset, bytesPerRow, block);
    // 64-bit: the sum of two 32-bit block counts times the block size.
    uint64_t rowEndInBytes =
        (uint64_t{texelOffset.x / block.width} + copySize.width / block.width) * block.byteSize;
    if (rowEndInBytes <= bytesPerRow) {
        list.Append({origin, texelOffset, copySize, alignedOffset, texelOffset.x + copySize.width,
                     texelOffset.y + copySize.height, copySize.depthOrArrayLayers, bytesPerRow});
        return list;
    }

    // The rows wrap at the footprint's pitch: the part up to the pitch is
    // one region, the rest starts at the beginning of the next row.
    uint32_t rowPitchInTexels = bytesPerRow / block.byteSize * block.width;
    uint32_t width0 = rowPitchInTexels - texelOffset.x;
    list.Append({origin,
                 texelOffset,
                 {width0, copySize.height, copySize.depthOrArrayLayers},
                 alignedOffset,
                 rowPitchInTexels,
                 texelOffset.y + copySize.height,
                 copySize.depthOrArrayLayers,
                 bytesPerRow});

    uint64_t nextOffset = offset + uint64_t{width0 / block.width} * block.byteSize;
    uint64_t alignedOffset1 = AlignDown(nextOffset);
    Origin3D texelOffset1 = TexelOffsetInFootprint(nextOffset, alignedOffset1, bytesPerRow, block);
    Extent3D size1 = {copySize.width - width0, copySize.height, copySize.depthOrArrayLayers};
    list.Append({{origin.x + width0, origin.y, origin.z},
                 texelOffset1,
                 size1,
                 alignedOffset1,
                 texelOffset1.x + size1.width,
                 texelOffset1.y + copySize.height,
                 copySize.depthOrArrayLayers,
                 bytesPerRow});
    return list;
}

CopyRegion Orient(CopyDirection direction, const SplitRegion& split) {
    CopyRegion region;
    const Origin3D& destination =
        direction == CopyDirection::BufferToTexture ? split.texture : split.buffer;
    const Origin3D& source =
        direction == CopyDirection::BufferToTexture ? split.buffer : split.texture;
    region.destinationX = destination.x;
    region.destinationY = destination.y;
    region.destinationZ = destination.z;
    region.sourceBox = MakeCopyBox(source, split.size);
    region.bufferLocation.pResource = nullptr;
    region.bufferLocation.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    region.bufferLocation.PlacedFootprint.Offset = split.alignedOffset;
    region.bufferLocation.PlacedFootprint.Footprint.Format = DXGI_FORMAT_UNKNOWN;
    region.bufferLocation.PlacedFootprint.Footprint.Width = split.footprintWidth;
    region.bufferLocation.PlacedFootprint.Footprint.Height = split.footprintHeight;
    region.bufferLocation.PlacedFootprint.Footprint.Depth = split.footprintDepth;
    region.bufferLocation.PlacedFootprint.Footprint.RowPitch = split.rowPitch;
    return region;
}

CopyRegionList OrientAll(CopyDirection direction, const SplitRegionList& split) {
    CopyRegionList list;
    for (uint32_t i = 0; i < split.count; ++i) {
        list.regions[i] = Orient(direction, split.regions[i]);
    }
    list.count = split.count;
    list.overflowed = split.overflowed;
    return list;
}

// The region starts one block row into a footprint whose height is one more
// block row than an image, and the copy is an even number of block rows: the footprint is cut
// to image height (every row but the last of each slice), the last rows of
// all slices but the last come from a footprint two rows (512 bytes) later,
// and the last row of the last slice gets a footprint of its own so that no
// footprint reaches past the copied data.
void SplitVolumeRegionEvenHeight(SplitRegionList* list,
                                 uint32_t index,
                                 const Origin3D& origin,
                                 const Extent3D& copySize,
                                 const TexelBlockInfo& block,
                                 uint32_t rowsPerImage,
                                 uint32_t imageHeight) {
    constexpr uint32_t kPitch = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
    const uint32_t h = copySize.height;
    const uint32_t bh = block.height;
    SplitRegion& region = list->regions[index];
    region.size.height = h - bh;
    region.footprintHeight = imageHeight;
    const SplitRegion base = region;

    SplitRegion lastRows = base;
    lastRows.alignedOffset = base.alignedOffset + 2 * kPitch;
    lastRows.footprintDepth = base.footprintDepth - 1;
    lastRows.texture = {base.texture.x, base.texture.y + h - bh, base.texture.z};
    lastRows.buffer = {base.buffer.x, h - 2 * bh, base.buffer.z};
    lastRows.size = {base.size.width, bh, base.size.depthOrArrayLayers - 1};
    list->Append(lastRows);

    uint64_t lastRowOffset =
        base.alignedOffset + uint64_t{base.buffer.y} * kPitch / bh +
        uint64_t{base.buffer.x} * block.byteSize / block.width +
        (uint64_t{copySize.depthOrArrayLayers - 1} * rowsPerImage + (h - bh) / bh) * kPitch;
    SplitRegion lastRow;
    lastRow.alignedOffset = AlignDown(lastRowOffset);
    lastRow.buffer = TexelOffsetInFootprint(lastRowOffset, lastRow.alignedOffset, kPitch, block);
    lastRow.texture = {base.texture.x, base.texture.y + h - bh,
                       origin.z + copySize.depthOrArrayLayers - 1};
    lastRow.size = {base.size.width, bh, 1};
    lastRow.footprintWidth = base.footprintWidth;
    lastRow.footprintHeight = lastRow.buffer.y + bh;
    lastRow.footprintDepth = 1;
    lastRow.rowPitch = kPitch;
    list->Append(lastRow);
}

// As above with an odd number of block rows: the first slice keeps the
// footprint alone, and the other slices start (rows + 1) block rows later,
// an even number of 256-byte rows and so a multiple of 512 bytes.
void SplitVolumeRegionOddHeight(SplitRegionList* list,
                                uint32_t index,
                                const Extent3D& copySize,
                                const TexelBlockInfo& block) {
    constexpr uint32_t kPitch = D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
    SplitRegion& region = list->regions[index];
    region.size.depthOrArrayLayers = 1;
    region.footprintDepth = 1;
    const SplitRegion base = region;

    SplitRegion rest = base;
    rest.alignedOffset =
        base.alignedOffset + (uint64_t{copySize.height / block.height} + 1) * kPitch;
    rest.footprintHeight = copySize.height;
    rest.footprintDepth = copySize.depthOrArrayLayers - 1;
    rest.texture = {base.texture.x, base.texture.y, base.texture.z + 1};
    rest.buffer = {base.buffer.x, 0, base.buffer.z};
    rest.size = {base.size.width, copySize.height, copySize.depthOrArrayLayers - 1};
    list->Append(rest);
}

}  // namespace

D3D12_BOX MakeCopyBox(const Origin3D& origin, const Extent3D& size) {
    D3D12_BOX box;
    box.left = origin.x;
    box.top = origin.y;
    box.front = origin.z;
    box.right = origin.x + size.width;
    box.bottom = origin.y + size.height;
    box.back = origin.z + size.depthOrArrayLayers;
    return box;
}

CopyRegionList ComputeCopyRegions(CopyDirection direction,
                                  const Origin3D& origin,
                                  const Extent3D& copySize,
                                  const TexelBlockInfo& block,
                                  uint64_t offset,
                                  uint32_t bytesPerRow) {
    return OrientAll(direction, SplitImage(origin, copySize, block, offset, bytesPerRow));
}

CopyRegionList ComputeRelaxedCopyRegions(CopyDirection direction,
                                         const Origin3D& origin,
                                         const Extent3D& copySize,
                                         const TexelBlockInfo& block,
                                         uint64_t offset,
                                         uint32_t bytesPerRow) {
    (void)block;
    SplitRegionList list;
    list.Append({{origin.x, origin.y, 0},
                 {0, 0, 0},
                 {copySize.width, copySize.height, 1},
                 offset,
                 copySize.width,
                 copySize.height,
                 1,
                 bytesPerRow});
    return OrientAll(direction, list);
}

LayerCopyRegions ComputeLayerCopyRegions(CopyDirection direction,
                                         const Origin3D& origin,
                                         const Extent3D& copySize,
                                         const TexelBlockInfo& block,
                                         uint64_t offset,
                                         uint32_t bytesPerRow,
                                         uint32_t rowsPerImage) {
    const Origin3D layerOrigin = {origin.x, origin.y, 0};
    const Extent3D layerSize = {copySize.width, copySize.height, 1};
    LayerCopyRegions layers;
    layers.even = ComputeCopyRegions(direction, layerOrigin, layerSize, block, offset, bytesPerRow);
    if (copySize.depthOrArrayLayers == 1) {
        return layers;
    }

    uint64_t bytesPerLayer = uint64_t{bytesPerRow} * rowsPerImage;
    if (bytesPerLayer % kPlacementAlignment == 0) {
        layers.odd = layers.even;
        for (uint32_t i = 0; i < layers.odd.count; ++i) {
            layers.odd.regions[i].bufferLocation.PlacedFootprint.Offset += bytesPerLayer;
        }
    } else {
        layers.odd = ComputeCopyRegions(direction, layerOrigin, layerSize, block,
                                        offset + bytesPerLayer, bytesPerRow);
    }
    return layers;
}

CopyRegionList ComputeVolumeCopyRegions(CopyDirection direction,
                                        const Origin3D& origin,
                                        const Extent3D& copySize,
                                        const TexelBlockInfo& block,
                                        uint64_t offset,
                                        uint32_t bytesPerRow,
                                        uint32_t rowsPerImage) {
    SplitRegionList list = SplitImage(origin, copySize, block, offset, bytesPerRow);
    if (copySize.depthOrArrayLayers == 1) {
        return OrientAll(direction, list);
    }

    const uint32_t imageHeight = rowsPerImage * block.height;
    // Only the regions of the single-image split; the ones appended while
    // splitting are already laid out for the volume.
    const uint32_t splitCount = list.count;
    for (uint32_t i = 0; i < splitCount; ++i) {
        SplitRegion& region = list.regions[i];
        if (region.footprintHeight == imageHeight) {
            continue;
        }
        if (region.footprintHeight < imageHeight) {
            region.footprintHeight = imageHeight;
            continue;
        }
        // Taller than an image: the data starts one block row into the
        // footprint (so bytesPerRow is 256 and the copy is rowsPerImage high),
        // and slice z of this footprint would read slice z's last row from
        // where slice z + 1 begins.
        // The parity that matters is that of block rows: the slices after
        // the first start (rows + 1) row pitches in, which is 512-aligned
        // only for an odd number of block rows (a 4-texel-high row of BC
        // blocks is one row, not four).
        if ((copySize.height / block.height) % 2 == 0) {
            SplitVolumeRegionEvenHeight(&list, i, origin, copySize, block, rowsPerImage,
                                        imageHeight);
        } else {
            SplitVolumeRegionOddHeight(&list, i, copySize, block);
        }
    }
    return OrientAll(direction, list);
}

CopyRegionList ComputeRelaxedVolumeCopyRegions(CopyDirection direction,
                                               const Origin3D& origin,
                                               const Extent3D& copySize,
                                               const TexelBlockInfo& block,
                                               uint64_t offset,
                                               uint32_t bytesPerRow,
                                               uint32_t rowsPerImage) {
    SplitRegionList list;
    const uint32_t depth = copySize.depthOrArrayLayers;
    if (depth > 1) {
        list.Append({origin,
                     {0, 0, 0},
                     {copySize.width, copySize.height, depth - 1},
                     offset,
                     copySize.width,
                     rowsPerImage * block.height,
                     depth - 1,
                     bytesPerRow});
    }
    list.Append({{origin.x, origin.y, origin.z + depth - 1},
                 {0, 0, 0},
                 {copySize.width, copySize.height, 1},
                 offset + uint64_t{depth - 1} * bytesPerRow * rowsPerImage,
                 copySize.width,
                 copySize.height,
                 1,
                 bytesPerRow});
    return OrientAll(direction, list);
}

bool CopiesLastVolumeSliceAlone(const Extent3D& copySize,
                                const TexelBlockInfo& block,
                                uint32_t bytesPerRow,
                                uint32_t rowsPerImage,
                                uint64_t bufferSizeFromOffset) {
    const uint32_t depth = copySize.depthOrArrayLayers;
    if (depth <= 1 || uint64_t{rowsPerImage} * block.height <= copySize.height) {
        return false;
    }
    const uint64_t required = uint64_t{copySize.width / block.width} * block.byteSize +
                              uint64_t{bytesPerRow} * (rowsPerImage - 1) +
                              uint64_t{bytesPerRow} * rowsPerImage * (depth - 1);
    return bufferSizeFromOffset < required;
}

MaybeError EncodeCopyRegions(CopyDirection direction,
                             ID3D12GraphicsCommandList* commandList,
                             const CopyRegionList& regions,
                             ID3D12Resource* bufferResource,
                             uint64_t baseOffset,
                             const D3D12_TEXTURE_COPY_LOCATION& textureLocation,
                             DXGI_FORMAT format) {
    if (regions.overflowed) {
        return VELT_INTERNAL_ERROR("A buffer-texture copy was split into more than %u regions.",
                                   CopyRegionList::kMaxRegions);
    }
    for (uint32_t i = 0; i < regions.count; ++i) {
        const CopyRegion& region = regions.regions[i];
        D3D12_TEXTURE_COPY_LOCATION bufferLocation = region.bufferLocation;
        bufferLocation.pResource = bufferResource;
        bufferLocation.PlacedFootprint.Offset += baseOffset;
        bufferLocation.PlacedFootprint.Footprint.Format = format;
        switch (direction) {
            case CopyDirection::BufferToTexture:
                commandList->CopyTextureRegion(&textureLocation, region.destinationX,
                                               region.destinationY, region.destinationZ,
                                               &bufferLocation, &region.sourceBox);
                break;
            case CopyDirection::TextureToBuffer:
                commandList->CopyTextureRegion(&bufferLocation, region.destinationX,
                                               region.destinationY, region.destinationZ,
                                               &textureLocation, &region.sourceBox);
                break;
        }
    }
    return {};
}

}  // namespace velt::native::d3d12
