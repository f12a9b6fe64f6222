// Rules of copies between buffers, textures and linear data.
#include "velt/native/CopyValidation.h"

#include <bit>
#include <string>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/Limits.h"
#include "velt/native/Texture.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

// Decides whether a copy or buffer write may go ahead, and computes how many bytes of linear data
// it needs. The functions keep no state: they read the descriptors and objects passed in and
// return at the first broken rule. Order matters between them. ValidateTexelCopyTextureInfo proves
// the texture, mip level and aspect on which ValidateTextureCopyRange builds, and
// ValidateLinearTextureData checks the strides before ComputeRequiredBytesInCopy multiplies them.
// A stride left out arrives as the largest 32-bit value, so it has to be told apart before it is
// compared as a number.
constexpr uint32_t kCopyStrideUndefined = 0xFFFFFFFF;

// A stride as the messages print it.
std::string StrideText(uint32_t stride) {
    // Keeps the marker out of the messages: 256 prints as "256", but a missing stride as
    // "undefined" and not as 4294967295.
    return stride == kCopyStrideUndefined ? std::string("undefined") : std::to_string(stride);
}

TextureBase* CopyTextureOf(const TexelCopyTextureInfo& info) {
    return FromAPI(info.texture);
}

// The cast keeps whatever number the caller passed, even one that is no enumerator.
// ValidateTexelCopyTextureInfo therefore validates the result before using it.
wgpu::TextureAspect AspectOf(const TexelCopyTextureInfo& info) {
    return static_cast<wgpu::TextureAspect>(info.aspect);
}

// The physical size of the copied mip level for the selected aspects, with
// the array layer count as the depth of 1D and 2D textures.
Extent3D CopyableSize(const TextureBase* texture, uint32_t mipLevel, Aspect aspects) {
    Extent3D size = texture->GetMipLevelPhysicalSize(mipLevel, aspects);
    // Array layers don't shrink with the mip level, while the depth of a 3D texture does. With the
    // layer count in the depth field, one comparison of z origin plus depth serves all dimensions.
    if (texture->GetDimension() != wgpu::TextureDimension::e3D) {
        size.depthOrArrayLayers = texture->GetArrayLayers();
    }
    return size;
}

}  // namespace

// Counts the bytes from the first to the last one touched, so the padding after the last row and
// after the last image is not asked for. With 4-byte texels, a 16x16x2 copy, 256 bytes per row and
// 16 rows per image, that is 4096 + 256 * 15 + 64 = 8000 and not 8192. The strides must already be
// known to hold a row and an image.
ResultOrError<uint64_t> ComputeRequiredBytesInCopy(const TexelBlockInfo& blockInfo,
                                                   const Extent3D& copySize,
                                                   uint32_t bytesPerRow,
                                                   uint32_t rowsPerImage) {
    // Has to come first: the layer count is a divisor below, and one less than it is a factor.
    if (copySize.depthOrArrayLayers == 0) {
        return uint64_t{0};
    }
    // The divisions round down, so the copy size is expected in whole blocks.
    // ValidateTextureCopyRange demands that for compressed formats.
    const uint64_t widthInBlocks = copySize.width / blockInfo.width;
    const uint64_t heightInBlocks = copySize.height / blockInfo.height;
    const uint64_t bytesInLastRow = uint64_t{blockInfo.byteSize} * widthInBlocks;
    // Two 32-bit factors can't overflow 64 bits, not even when both strides are missing and stand
    // at their largest value.
    const uint64_t bytesPerImage = uint64_t{bytesPerRow} * uint64_t{rowsPerImage};
    const uint64_t maxBytesPerImage = UINT64_MAX / copySize.depthOrArrayLayers;
    // Dividing the maximum by the image count tests the later product without forming it. For a
    // single image the limit is the full 64-bit range, so missing strides pass here.
    VELT_INVALID_IF(bytesPerImage > maxBytesPerImage,
                    "The number of bytes per image (%u) exceeds the maximum (%u) when copying %u "
                    "images.",
                    bytesPerImage, maxBytesPerImage, copySize.depthOrArrayLayers);
    // With one image the factor is 0, so a missing stride held in bytesPerImage adds nothing.
    uint64_t required = bytesPerImage * (copySize.depthOrArrayLayers - 1);
    // Without rows, heightInBlocks - 1 would wrap around. The images before the last still count:
    // a copy of height 0 with two layers needs one whole bytesPerImage. With a single row
    // bytesPerRow is multiplied by 0, so it may be missing.
    if (heightInBlocks > 0) {
        required += uint64_t{bytesPerRow} * (heightInBlocks - 1) + bytesInLastRow;
    }
    return required;
}

// Turns the selected aspect into the one aspect that linear data can hold. A named aspect is
// passed on without asking whether the format has it; ValidateTexelCopyTextureInfo is where that
// is checked.
ResultOrError<Aspect> SingleAspectUsedByTexelCopyTextureInfo(const TexelCopyTextureInfo& view) {
    const TextureBase* texture = CopyTextureOf(view);
    const wgpu::TextureAspect aspect = AspectOf(view);
    switch (aspect) {
        case wgpu::TextureAspect::All: {
            const Format& format = texture->GetFormat();
            // Each aspect is a bit, so a single bit means that All is unambiguous. A format with
            // depth and stencil, or with several planes, fails here and needs its aspect named.
            VELT_INVALID_IF(!std::has_single_bit(static_cast<uint32_t>(format.aspects)),
                            "More than a single aspect (%s) is selected for multi-planar format "
                            "(%s) in %s <-> linear data copy.",
                            aspect, format.format, AsObject(texture));
            return format.aspects;
        }
        case wgpu::TextureAspect::Plane0Only:
            return Aspect::Plane0;
        case wgpu::TextureAspect::Plane1Only:
            return Aspect::Plane1;
        case wgpu::TextureAspect::StencilOnly:
            return Aspect::Stencil;
        case wgpu::TextureAspect::DepthOnly:
            return Aspect::Depth;
        case wgpu::TextureAspect::Plane2Only:
            return Aspect::Plane2;
        // Undefined goes on to the comparison after the switch, as does a number that matches no
        // enumerator. The other cases have all returned.
        case wgpu::TextureAspect::Undefined:
            break;
    }
    // Values past Plane1Only count as Plane2Only; any other as DepthOnly.
    if (static_cast<uint32_t>(aspect) > static_cast<uint32_t>(wgpu::TextureAspect::Plane1Only)) {
        return Aspect::Plane2;
    }
    return Aspect::Depth;
}

// The caller chooses which of the buffer's two sizes is the limit, and the message prints the
// chosen one. A range of size 0 that starts exactly at the end fits.
MaybeError ValidateCopySizeFitsInBuffer(const BufferBase* buffer,
                                        uint64_t offset,
                                        uint64_t size,
                                        BufferSizeType sizeType) {
    const uint64_t bufferSize =
        sizeType == BufferSizeType::Size ? buffer->GetSize() : buffer->GetAllocatedSize();
    // offset <= total and size <= total - offset: no sum, so no overflow.
    VELT_INVALID_IF(offset > bufferSize || size > bufferSize - offset,
                    "Copy range (offset: %u, size: %u) does not fit in %s size (%u).", offset, size,
                    AsObject(buffer), bufferSize);
    return {};
}

// Checks the strides first and the total size last, since the total makes sense only for strides
// that hold their rows and images.
MaybeError ValidateLinearTextureData(const TexelCopyBufferLayout& layout,
                                     uint64_t byteSize,
                                     const TexelBlockInfo& blockInfo,
                                     const Extent3D& copySize) {
    const uint32_t heightInBlocks = copySize.height / blockInfo.height;
    // A missing stride is a huge number, so it would pass the comparisons below as if it were
    // ample. These flags keep the two meanings apart.
    const bool bytesPerRowSet = layout.bytesPerRow != kCopyStrideUndefined;
    const bool rowsPerImageSet = layout.rowsPerImage != kCopyStrideUndefined;

    // With more than one image, both strides are needed to find where the second one starts.
    VELT_INVALID_IF(
        copySize.depthOrArrayLayers > 1 && (!bytesPerRowSet || !rowsPerImageSet),
        "Copy depth (%u) is > 1, but bytesPerRow (%s) or rowsPerImage (%s) are not specified.",
        copySize.depthOrArrayLayers, StrideText(layout.bytesPerRow),
        StrideText(layout.rowsPerImage));
    // A single image needs bytesPerRow as soon as it has a second row of blocks. One row alone may
    // leave it out, and so may a copy without rows.
    VELT_INVALID_IF(heightInBlocks > 1 && !bytesPerRowSet,
                    "HeightInBlocks (%u) is > 1, but bytesPerRow is not specified.",
                    heightInBlocks);

    // Formed in 64 bits: a 32-bit product could wrap below bytesPerRow and
    // let an oversized row through.
    const uint64_t bytesInLastRow = uint64_t{copySize.width / blockInfo.width} * blockInfo.byteSize;
    // A row wider than its stride would run into the next one: 65 texels of 4 bytes make 260, too
    // many for a stride of 256.
    VELT_INVALID_IF(bytesPerRowSet && bytesInLastRow > layout.bytesPerRow,
                    "The byte size of each row (%u) is > bytesPerRow (%u).", bytesInLastRow,
                    layout.bytesPerRow);
    // The same rule one level up: an image with more block rows than rowsPerImage would overlap
    // the image after it.
    VELT_INVALID_IF(rowsPerImageSet && heightInBlocks > layout.rowsPerImage,
                    "The height of each image in blocks (%u) is > rowsPerImage (%u).",
                    heightInBlocks, layout.rowsPerImage);

    uint64_t required = 0;
    // Missing strides may be passed on here. By the rules above they occur only where the
    // computation multiplies them by 0.
    VELT_TRY_ASSIGN(required, ComputeRequiredBytesInCopy(blockInfo, copySize, layout.bytesPerRow,
                                                         layout.rowsPerImage));
    // Testing the offset first keeps the subtraction from wrapping. If 8000 bytes are required of
    // 8192, an offset of 192 just fits and 193 does not.
    VELT_INVALID_IF(
        layout.offset > byteSize || required > byteSize - layout.offset,
        "Required size for texture data layout (%u) exceeds the linear data size (%u) with "
        "offset (%u).",
        required, byteSize, layout.offset);
    return {};
}

MaybeError ValidateLinearToDepthStencilCopyRestrictions(const TexelCopyTextureInfo& dst) {
    Aspect aspect = Aspect::None;
    // Fails by itself when All is selected on a format with several aspects, so the code below
    // deals with a single one.
    VELT_TRY_ASSIGN(aspect, SingleAspectUsedByTexelCopyTextureInfo(dst));
    const TextureBase* texture = CopyTextureOf(dst);
    const wgpu::TextureFormat format = texture->GetFormat().format;
    // The one format whose depth can be written from linear data, so it leaves before the depth
    // aspect is refused. Stencil and colour aspects pass the check below with any format.
    if (format == wgpu::TextureFormat::Depth16Unorm) {
        return {};
    }
    VELT_INVALID_IF(aspect == Aspect::Depth,
                    "Cannot copy into the depth aspect of %s with format %s.", AsObject(texture),
                    format);
    return {};
}

MaybeError ValidateTexelCopyBufferInfo(const DeviceBase* device,
                                       const TexelCopyBufferInfo& texelCopyBufferInfo) {
    // The buffer comes first: the layout is not looked at when the object itself is invalid for
    // this device.
    VELT_TRY(device->ValidateObject(FromAPI(texelCopyBufferInfo.buffer)));
    uint32_t alignment = kTextureBytesPerRowAlignment;
    // With the feature enabled the device's own limit replaces the fixed alignment.
    if (device->HasFeature(Feature::VeltTexelCopyBufferRowAlignment)) {
        alignment =
            device->GetLimits().texelCopyBufferRowAlignmentLimits.minTexelCopyBufferRowAlignment;
    }
    // A missing stride is exempt from the alignment, since its marker value is not a real row
    // size. A stride of 0 is a multiple of anything and passes as well.
    const uint32_t bytesPerRow = texelCopyBufferInfo.layout.bytesPerRow;
    // A zero limit would divide by zero; no alignment is then required.
    VELT_INVALID_IF(
        bytesPerRow != kCopyStrideUndefined && alignment != 0 && bytesPerRow % alignment != 0,
        "bytesPerRow (%u) is not a multiple of %u.", bytesPerRow, alignment);
    return {};
}

MaybeError ValidateTexelCopyTextureInfo(const DeviceBase* device,
                                        const TexelCopyTextureInfo& textureCopy,
                                        const Extent3D& copySize) {
    const TextureBase* texture = CopyTextureOf(textureCopy);
    // Must precede the reads of mip count, format and sample count below, which need a valid
    // texture.
    VELT_TRY(device->ValidateObject(texture));
    // Levels count from 0, so the level count itself is already out of range. The physical size
    // below is asked for this level.
    VELT_INVALID_IF(textureCopy.mipLevel >= texture->GetNumMipLevels(),
                    "MipLevel (%u) is greater than the number of mip levels (%u) in %s.",
                    textureCopy.mipLevel, texture->GetNumMipLevels(), AsObject(texture));
    const wgpu::TextureAspect aspect = AspectOf(textureCopy);
    // Runs before the aspect is matched with the format, so SelectFormatAspects sees only known
    // values.
    VELT_TRY(ValidateTextureAspect(aspect));
    const Format& format = texture->GetFormat();
    const Aspect aspects = SelectFormatAspects(format.aspects, aspect);
    VELT_INVALID_IF(aspects == Aspect::None,
                    "%s format (%s) does not have the selected aspect (%s).", AsObject(texture),
                    format.format, aspect);

    // Multisampled and depth or stencil textures are copied a whole subresource at a time. On mip
    // level 1 of a 16x16 depth texture the copy must start at 0, 0 and measure 8x8. An empty copy
    // is refused by this rule too. The z origin and the layer count remain free.
    if (texture->GetSampleCount() > 1 || format.HasDepthOrStencil()) {
        const Extent3D size = texture->GetMipLevelPhysicalSize(textureCopy.mipLevel, aspects);
        VELT_INVALID_IF(
            textureCopy.origin.x != 0 || textureCopy.origin.y != 0 ||
                copySize.width != size.width || copySize.height != size.height,
            "Copy origin (%s) and size (%s) does not cover the entire subresource (origin: "
            "[x: 0, y: 0], size: %s) of %s. The entire subresource must be copied when the "
            "format (%s) is a depth/stencil format or the sample count (%u) is > 1.",
            &textureCopy.origin, &copySize, &size, AsObject(texture), format.format,
            texture->GetSampleCount());
    }
    return {};
}

// Checks that the copied box lies inside the mip level and, for compressed formats, on block
// borders. The mip level is used without a check here, so ValidateTexelCopyTextureInfo has to have
// accepted it.
MaybeError ValidateTextureCopyRange(const DeviceBase* device,
                                    const TexelCopyTextureInfo& textureCopy,
                                    const Extent3D& copySize) {
    const TextureBase* texture = CopyTextureOf(textureCopy);
    const Format& format = texture->GetFormat();
    const wgpu::TextureAspect aspect = AspectOf(textureCopy);
    const Aspect aspects = SelectFormatAspects(format.aspects, aspect);
    VELT_INVALID_IF(aspects == Aspect::None,
                    "%s format (%s) does not have the selected aspect (%s).", AsObject(texture),
                    format.format, aspect);
    const Extent3D size = CopyableSize(texture, textureCopy.mipLevel, aspects);
    const Origin3D& origin = textureCopy.origin;
    // The sums are formed in 64 bits. In 32 bits an origin of 4294967295 plus a width of 2 would
    // wrap to 1 and appear to fit. Ending exactly at the edge is allowed.
    VELT_INVALID_IF(
        uint64_t{origin.x} + copySize.width > size.width ||
            uint64_t{origin.y} + copySize.height > size.height ||
            uint64_t{origin.z} + copySize.depthOrArrayLayers > size.depthOrArrayLayers,
        "Texture copy range (origin: %s, copySize: %s) touches outside of %s mip level %u size "
        "(%s).",
        &origin, &copySize, AsObject(texture), textureCopy.mipLevel, &size);

    // The box was measured against the physical size, so small mip levels are copied in whole
    // blocks too. With 4x4 blocks, a level 2 texels wide is 4 wide physically and takes a copy of
    // width 4, not 2.
    if (format.isCompressed) {
        const TexelBlockInfo& block = format.GetAspectInfo(aspect).block;
        VELT_INVALID_IF(origin.x % block.width != 0,
                        "Texture copy origin.x (%u) is not a multiple of compressed texture format "
                        "block width (%u).",
                        origin.x, block.width);
        VELT_INVALID_IF(origin.y % block.height != 0,
                        "Texture copy origin.y (%u) is not a multiple of compressed texture format "
                        "block height (%u).",
                        origin.y, block.height);
        VELT_INVALID_IF(copySize.width % block.width != 0,
                        "copySize.width (%u) is not a multiple of compressed texture format block "
                        "width (%u).",
                        copySize.width, block.width);
        VELT_INVALID_IF(copySize.height % block.height != 0,
                        "copySize.height (%u) is not a multiple of compressed texture format block "
                        "height (%u).",
                        copySize.height, block.height);
    }
    return {};
}

// The rules that don't depend on whether the two formats match, kept apart from
// ValidateTextureToTextureCopyRestrictions, which adds the format rule. The last part concerns
// copies within one texture.
MaybeError ValidateTextureToTextureCopyCommonRestrictions(const DeviceBase* device,
                                                          const TexelCopyTextureInfo& src,
                                                          const TexelCopyTextureInfo& dst,
                                                          const Extent3D& copySize) {
    const TextureBase* source = CopyTextureOf(src);
    const TextureBase* destination = CopyTextureOf(dst);
    VELT_INVALID_IF(source->GetSampleCount() != destination->GetSampleCount(),
                    "Source %s sample count (%u) and destination %s sample count (%u) does not "
                    "match.",
                    AsObject(source), source->GetSampleCount(), AsObject(destination),
                    destination->GetSampleCount());
    // The counts are known to be equal at this point, so the source's count speaks for both
    // textures.
    VELT_INVALID_IF(device->IsCompatibilityMode() && source->GetSampleCount() != 1,
                    "Source %s and destination %s with sample count (%u) > 1 cannot be copied in "
                    "compatibility mode.",
                    AsObject(source), AsObject(destination), source->GetSampleCount());

    const Format& sourceFormat = source->GetFormat();
    // Compares what the aspect selects with all that the format has. DepthOnly is refused on a
    // format with depth and stencil but accepted on one with depth alone.
    VELT_INVALID_IF(
        SelectFormatAspects(sourceFormat.aspects, AspectOf(src)) != sourceFormat.aspects,
        "Source %s aspect (%s) doesn't select all the aspects of the source format (%s).",
        AsObject(source), AspectOf(src), sourceFormat.format);
    const Format& destinationFormat = destination->GetFormat();
    VELT_INVALID_IF(
        SelectFormatAspects(destinationFormat.aspects, AspectOf(dst)) != destinationFormat.aspects,
        "Destination %s aspect (%s) doesn't select all the aspects of the destination format "
        "(%s).",
        AsObject(destination), AspectOf(dst), destinationFormat.format);

    // Compares the objects themselves. Two different textures can't overlap, so the rest is
    // skipped.
    if (source != destination) {
        return {};
    }
    switch (source->GetDimension()) {
        // Refused whatever the ranges are, even if the two stretches of texels don't touch.
        case wgpu::TextureDimension::e1D:
            return VELT_VALIDATION_ERROR("Copy is from %s to itself.", AsObject(source));
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D: {
            // Different mip levels share no texels, and a copy without layers touches none.
            if (src.mipLevel != dst.mipLevel || copySize.depthOrArrayLayers == 0) {
                return {};
            }
            const uint64_t srcEnd = uint64_t{src.origin.z} + copySize.depthOrArrayLayers;
            const uint64_t dstEnd = uint64_t{dst.origin.z} + copySize.depthOrArrayLayers;
            // The ranges exclude their ends. Two layers copied from 0 to 2 give [0, 2) and [2, 4),
            // which only meet and pass; from 0 to 1 they give [0, 2) and [1, 3) and fail. The x
            // and y origins play no part, so disjoint rectangles in one layer are refused too.
            VELT_INVALID_IF(srcEnd > dst.origin.z && dstEnd > src.origin.z,
                            "Copy source and destination are overlapping layer ranges ([%u, %u) "
                            "and [%u, %u)) of %s mip level %u",
                            src.origin.z, srcEnd, dst.origin.z, dstEnd, AsObject(source),
                            src.mipLevel);
            return {};
        }
        case wgpu::TextureDimension::e3D:
            // For 3D textures the mip level decides alone. Two separate depth ranges of one level
            // are still refused.
            VELT_INVALID_IF(src.mipLevel == dst.mipLevel, "Copy is from %s mip level %u to itself.",
                            AsObject(source), src.mipLevel);
            return {};
    }
    return {};
}

MaybeError ValidateTextureToTextureCopyRestrictions(const DeviceBase* device,
                                                    const TexelCopyTextureInfo& src,
                                                    const TexelCopyTextureInfo& dst,
                                                    const Extent3D& copySize) {
    const TextureBase* source = CopyTextureOf(src);
    const TextureBase* destination = CopyTextureOf(dst);
    // Formats that differ only in being sRGB or not count as copy compatible in WebGPU, so this
    // compares base formats and not the formats themselves.
    VELT_INVALID_IF(!source->GetFormat().HasSameBaseFormat(destination->GetFormat()),
                    "Source %s format (%s) and destination %s format (%s) are not copy "
                    "compatible.",
                    AsObject(source), source->GetFormat().format, AsObject(destination),
                    destination->GetFormat().format);
    return ValidateTextureToTextureCopyCommonRestrictions(device, src, dst, copySize);
}

// Checks a write to a buffer in a fixed order: the object, the alignment, the range and last the
// usage. A call that breaks several of these rules reports the earliest.
MaybeError ValidateWriteBuffer(const DeviceBase* device,
                               const BufferBase* buffer,
                               uint64_t bufferOffset,
                               uint64_t size) {
    VELT_TRY(device->ValidateObject(buffer));
    VELT_INVALID_IF(bufferOffset % 4 != 0, "BufferOffset (%u) is not a multiple of 4.",
                    bufferOffset);
    // A size of 0 is a multiple of 4 and passes, and with it an offset equal to the buffer's size.
    VELT_INVALID_IF(size % 4 != 0, "Size (%u) is not a multiple of 4.", size);
    const uint64_t bufferSize = buffer->GetSize();
    // As the offset is tested first, the subtraction can't wrap, and no sum is formed that could
    // overflow.
    VELT_INVALID_IF(bufferOffset > bufferSize || size > bufferSize - bufferOffset,
                    "Write range (bufferOffset: %u, size: %u) does not fit in %s size (%u).",
                    bufferOffset, size, AsObject(buffer), bufferSize);
    if ((buffer->GetUsage() & wgpu::BufferUsage::CopyDst) == wgpu::BufferUsage::None) {
        // Reported as the usage rule's own error.
        return ErrorData::Create(
            InternalErrorType::Validation,
            detail::FormatOrFallback("%s usage (%s) doesn't include %s.", AsObject(buffer),
                                     buffer->GetUsage(), wgpu::BufferUsage::CopyDst),
            __FILE__, "ValidateCanUseAs", __LINE__);
    }
    return {};
}

}  // namespace velt::native
