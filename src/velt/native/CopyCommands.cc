// The command encoder's commands outside passes that move or fill memory:
// ClearBuffer, the four copies and WriteBuffer. Each validates through the
// copy and usage rules, adds its resources to the encoder's top-level sets
// and appends one record, unless the device's toggles hand a texture copy to
// a blit or split it through a temporary buffer.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "velt/foundation/Math.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyBlits.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/Texture.h"
#include "velt/native/Toggles.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

TextureBase* TextureOf(const TexelCopyTextureInfo& info) {
    return FromAPI(info.texture);
}

BufferBase* BufferOf(const TexelCopyBufferInfo& info) {
    return FromAPI(info.buffer);
}

// Applies WebGPU's 4-byte granularity to buffer copies, size first and then both offsets in one
// message. A size of 8 from offset 6 is refused because 6 % 4 is 2; a size of 0 passes.
MaybeError ValidateB2BCopyAlignment(uint64_t size,
                                    uint64_t sourceOffset,
                                    uint64_t destinationOffset) {
    VELT_INVALID_IF(size % 4 != 0, "Copy size (%u) is not a multiple of 4.", size);
    VELT_INVALID_IF(sourceOffset % 4 != 0 || destinationOffset % 4 != 0,
                    "Source offset (%u) or destination offset (%u) is not a multiple of 4 bytes,",
                    sourceOffset, destinationOffset);
    return {};
}

// For depth and stencil the offset must be a multiple of 4 whatever the block size, so a one-byte
// stencil block at offset 2 is refused although R8Unorm would accept it. Other formats use the
// block size itself: with 8-byte RGBA16Float texels, offset 12 is refused and 16 passes. The
// modulo needs a nonzero byteSize, so the block must belong to an aspect the format really has.
MaybeError ValidateLinearTextureCopyOffset(const TexelCopyBufferLayout& layout,
                                           const TexelBlockInfo& block,
                                           bool hasDepthOrStencil) {
    if (hasDepthOrStencil) {
        VELT_INVALID_IF(layout.offset % 4 != 0,
                        "Offset (%u) is not a multiple of 4 for depth/stencil texture.",
                        layout.offset);
    } else {
        VELT_INVALID_IF(layout.offset % block.byteSize != 0,
                        "Offset (%u) is not a multiple of the texel block byte size (%u).",
                        layout.offset, block.byteSize);
    }
    return {};
}

// Buffer copies have no layout for separate samples, so a multisampled texture is refused in both
// directions; texture-to-texture copies do not come through this check.
MaybeError ValidateTextureSampleCountInBufferCopyCommands(const TextureBase* texture) {
    VELT_INVALID_IF(texture->GetSampleCount() > 1,
                    "%s sample count (%u) is not 1 when copying to or from a buffer.",
                    AsObject(texture), texture->GetSampleCount());
    return {};
}

// Resolves the selection to one aspect first and passes on the error if that fails. WebGPU leaves
// the bit layout of Depth24Plus depth to the implementation, so its bytes cannot be exposed in a
// buffer. Only the depth aspect is refused: the stencil of Depth24PlusStencil8 passes.
MaybeError ValidateTextureDepthStencilToBufferCopyRestrictions(const TexelCopyTextureInfo& src) {
    Aspect aspect;
    VELT_TRY_ASSIGN(aspect, SingleAspectUsedByTexelCopyTextureInfo(src));
    const wgpu::TextureFormat format = TextureOf(src)->GetFormat().format;
    VELT_INVALID_IF(aspect == Aspect::Depth && (format == wgpu::TextureFormat::Depth24Plus ||
                                                format == wgpu::TextureFormat::Depth24PlusStencil8),
                    "The depth aspect of %s format %s cannot be selected in a texture to buffer "
                    "copy.",
                    AsObject(TextureOf(src)), format);
    return {};
}

// The aspect comes as a separate argument because the record holds the resolved Aspect bits, not
// the API enum in info.aspect. The texture-to-texture copy also relies on this to give both of its
// sides the aspects selected on the source.
TextureCopy MakeTextureCopy(const TexelCopyTextureInfo& info, Aspect aspect) {
    TextureCopy copy;
    copy.texture = TextureOf(info);
    copy.mipLevel = info.mipLevel;
    copy.origin = info.origin;
    copy.aspect = aspect;
    return copy;
}

// Strides are taken as they stand, so the caller decides whether undefined ones have been
// completed: recorded commands pass a layout with defaults applied, while the texture-to-buffer
// blit is given the caller's own.
BufferCopy MakeBufferCopy(BufferBase* buffer, const TexelCopyBufferLayout& layout) {
    BufferCopy copy;
    copy.buffer = buffer;
    copy.offset = layout.offset;
    copy.bytesPerRow = layout.bytesPerRow;
    copy.rowsPerImage = layout.rowsPerImage;
    return copy;
}

// The texture copies read an Undefined aspect as All, the default of the
// WebGPU structure; every rule and record then sees the completed copy.
TexelCopyTextureInfo WithDefaultAspect(const TexelCopyTextureInfo& info) {
    // Works on a copy because the caller's structure is const. An aspect other than Undefined
    // passes through unchanged, so completing an already completed copy, as the nested calls of
    // the path through a buffer do, has no effect.
    TexelCopyTextureInfo completed = info;
    if (completed.aspect == WGPUTextureAspect_Undefined) {
        completed.aspect = WGPUTextureAspect_All;
    }
    return completed;
}

// Narrows the format's aspects to those the copy selects, so All on a depth-stencil format yields
// both bits together. Code that compares the result with == therefore matches single-aspect copies
// only, while code that masks it with & also sees combined ones.
Aspect SelectedAspects(const TexelCopyTextureInfo& info) {
    return SelectFormatAspects(TextureOf(info)->GetFormat().aspects,
                               static_cast<wgpu::TextureAspect>(info.aspect));
}

// Where a texture copy goes: recorded as a copy, drawn or dispatched by a
// helper pipeline, or split through a temporary buffer.
enum class CopyPath : uint8_t {
    Copy,
    Blit,
    // For a texture-to-texture copy this does not exclude a recorded command: when stencil is
    // selected as well, the copy is recorded and the depth blit follows it.
    BlitDepth,
    BlitStencil,
    // Chosen only by ChooseTextureToTextureCopyPath; the two buffer choosers do not return it.
    ThroughBuffer,
};

bool IsOneOf(wgpu::TextureFormat format, std::initializer_list<wgpu::TextureFormat> formats) {
    for (wgpu::TextureFormat candidate : formats) {
        if (format == candidate) {
            return true;
        }
    }
    return false;
}

// Depth and stencil are decided by their own toggles before the general one.
// CanBlitBufferToTexture insists on the colour aspect, so a depth copy whose toggle is off falls
// through to Copy even with UseBlitForB2t on. The extent is examined only on the colour path,
// which means the depth and stencil blits can be handed an empty copy.
CopyPath ChooseBufferToTextureCopyPath(const DeviceBase* device,
                                       const BufferBase* source,
                                       const TextureCopy& destination,
                                       const Extent3D& copySize) {
    if (destination.aspect == Aspect::Depth &&
        device->IsToggleEnabled(Toggle::UseBlitForBufferToDepthTextureCopy)) {
        return CopyPath::BlitDepth;
    }
    if (destination.aspect == Aspect::Stencil &&
        device->IsToggleEnabled(Toggle::UseBlitForBufferToStencilTextureCopy)) {
        return CopyPath::BlitStencil;
    }
    if (device->IsToggleEnabled(Toggle::UseBlitForB2t) &&
        CanBlitBufferToTexture(source, destination, copySize)) {
        return CopyPath::Blit;
    }
    return CopyPath::Copy;
}

CopyPath ChooseTextureToBufferCopyPath(const DeviceBase* device,
                                       const TextureCopy& source,
                                       const Extent3D& copySize) {
    using wgpu::TextureFormat;
    // An empty copy moves nothing: no blit is worth its passes.
    if (copySize.width == 0 || copySize.height == 0 || copySize.depthOrArrayLayers == 0) {
        return CopyPath::Copy;
    }
    const TextureFormat format = source.texture->GetFormat().format;
    auto toggle = [device](Toggle t) { return device->IsToggleEnabled(t); };
    // Each clause pairs a format or aspect with the toggle that covers it, and one match is
    // enough, so the order does not affect the result. Formats are compared exactly:
    // Depth32FloatStencil8 does not match the Depth32Float clause, and its depth goes to the blit
    // only through UseBlitForT2b. The stencil clause names no format and so covers every format
    // whose stencil alone is selected.
    const bool blit =
        (IsSnorm8Format(format) && toggle(Toggle::UseBlitForSnormTextureToBufferCopy)) ||
        (format == TextureFormat::BGRA8Unorm &&
         toggle(Toggle::UseBlitForBgra8unormTextureToBufferCopy)) ||
        (format == TextureFormat::RGB9E5Ufloat &&
         toggle(Toggle::UseBlitForRgb9e5ufloatTextureCopy)) ||
        (format == TextureFormat::RG11B10Ufloat &&
         toggle(Toggle::UseBlitForRg11b10ufloatTextureCopy)) ||
        (IsOneOf(format,
                 {TextureFormat::R16Float, TextureFormat::RG16Float, TextureFormat::RGBA16Float}) &&
         toggle(Toggle::UseBlitForFloat16TextureCopy)) ||
        (IsOneOf(format,
                 {TextureFormat::R32Float, TextureFormat::RG32Float, TextureFormat::RGBA32Float}) &&
         toggle(Toggle::UseBlitForFloat32TextureCopy)) ||
        (source.aspect == Aspect::Depth &&
         ((format == TextureFormat::Depth16Unorm &&
           toggle(Toggle::UseBlitForDepth16unormTextureToBufferCopy)) ||
          (format == TextureFormat::Depth32Float &&
           toggle(Toggle::UseBlitForDepth32floatTextureToBufferCopy)))) ||
        (source.aspect == Aspect::Stencil &&
         toggle(Toggle::UseBlitForStencilTextureToBufferCopy)) ||
        (toggle(Toggle::UseBlitForT2b) && IsFormatSupportedByTextureToBufferBlit(format));
    return blit ? CopyPath::Blit : CopyPath::Copy;
}

CopyPath ChooseTextureToTextureCopyPath(const DeviceBase* device,
                                        const TextureCopy& source,
                                        const TextureCopy& destination,
                                        const Extent3D& copySize) {
    const Format& sourceFormat = source.texture->GetFormat();
    const Format& destinationFormat = destination.texture->GetFormat();
    // The detour through a buffer is tested first and so wins over the depth blit. For
    // RGB9E5Ufloat and the snorm formats the toggle is the same one that sends the
    // texture-to-buffer copy to its blit, so the first half of a non-empty detour is a blit. The
    // middle clause needs two different formats with one base, such as RGBA8Unorm to
    // RGBA8UnormSrgb; equal formats do not match it.
    if ((sourceFormat.baseFormat == wgpu::TextureFormat::RGB9E5Ufloat &&
         device->IsToggleEnabled(Toggle::UseBlitForRgb9e5ufloatTextureCopy)) ||
        (sourceFormat.format != destinationFormat.format &&
         sourceFormat.HasSameBaseFormat(destinationFormat) &&
         device->IsToggleEnabled(Toggle::UseT2b2tForSrgbTextureCopy)) ||
        (IsSnorm8Format(sourceFormat.format) &&
         device->IsToggleEnabled(Toggle::UseBlitForSnormTextureToBufferCopy))) {
        return CopyPath::ThroughBuffer;
    }
    // The mask also catches a combined depth-stencil copy. A destination counts as nonzero if the
    // copy touches anything but mip 0 of layer 0: one layer at mip 0 and z 0 stays a plain copy,
    // while three layers from z 0 also write layers 1 and 2 and take the blit.
    if ((source.aspect & Aspect::Depth) != Aspect::None &&
        device->IsToggleEnabled(Toggle::UseBlitForDepthTextureToTextureCopyToNonzeroSubresource) &&
        (destination.mipLevel != 0 || destination.origin.z != 0 ||
         copySize.depthOrArrayLayers > 1)) {
        return CopyPath::BlitDepth;
    }
    return CopyPath::Copy;
}

}  // namespace

// The lambda captures the parameters by reference and overwrites size when it is WGPU_WHOLE_SIZE,
// so it must run before this call returns. An error returned from it goes to the encoding context,
// as the method itself has no result.
void CommandEncoder::APIClearBuffer(BufferBase* buffer, uint64_t offset, uint64_t size) {
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            const uint64_t bufferSize = buffer->GetSize();
            if (GetDevice()->IsValidationEnabled()) {
                VELT_TRY(GetDevice()->ValidateObject(buffer));
                // This test has to come before the subtractions below, which are unsigned: with a
                // 16-byte buffer and offset 20, bufferSize - offset would wrap to a huge value and
                // let nearly any size pass.
                VELT_INVALID_IF(offset > bufferSize,
                                "Buffer offset (%u) is larger than the size (%u) of %s.", offset,
                                bufferSize, AsObject(buffer));
                // The whole size means from the offset to the end, and the result still faces the
                // multiple-of-4 rule: a 10-byte buffer cleared from offset 4 gives 6 and is
                // refused. An offset equal to the buffer size gives 0, which is accepted and
                // recorded.
                if (size == WGPU_WHOLE_SIZE) {
                    size = bufferSize - offset;
                } else {
                    // Comparing with the remaining bytes avoids computing offset + size, which
                    // could overflow 64 bits and appear to fit.
                    VELT_INVALID_IF(
                        size > bufferSize - offset,
                        "Buffer range (offset: %u, size: %u) doesn't fit in the size (%u) of %s.",
                        offset, size, bufferSize, AsObject(buffer));
                }
                VELT_TRY_CONTEXT(ValidateCanUseAs(buffer, wgpu::BufferUsage::CopyDst),
                                 "validating buffer %s usage.", AsObject(buffer));
                VELT_INVALID_IF(size % 4 != 0, "Fill size (%u) is not a multiple of 4 bytes.",
                                size);
                VELT_INVALID_IF(offset % 4 != 0, "Offset (%u) is not a multiple of 4 bytes,",
                                offset);
            } else if (size == WGPU_WHOLE_SIZE) {
                // The sentinel must be resolved even with validation off, or the record would
                // carry WGPU_WHOLE_SIZE as a literal byte count.
                size = bufferSize - offset;
            }
            ClearBufferCmd* cmd;
            // Allocation comes before the buffer joins the top-level set, so a failure here
            // returns with neither a record nor a new entry in the set.
            VELT_TRY_ASSIGN(cmd, AllocateCommand<ClearBufferCmd>(allocator, Command::ClearBuffer));
            mTopLevelBuffers.insert(buffer);
            cmd->buffer = buffer;
            cmd->offset = offset;
            cmd->size = size;
            return {};
        },
        "encoding %s.ClearBuffer(%s, %u, %u).", AsObject(this), AsObject(buffer), offset, size);
}

// Records with CopySourceKind::Api, which holds the copy to the sizes and usages the application
// declared. Failures surface through the encoding context, not to the caller.
void CommandEncoder::APICopyBufferToBuffer(BufferBase* source,
                                           uint64_t sourceOffset,
                                           BufferBase* destination,
                                           uint64_t destinationOffset,
                                           uint64_t size) {
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            return RecordCopyBufferToBuffer(allocator, source, sourceOffset, destination,
                                            destinationOffset, size, CopySourceKind::Api);
        },
        "encoding %s.CopyBufferToBuffer(%s, %u, %s, %u, %u).", AsObject(this), AsObject(source),
        sourceOffset, AsObject(destination), destinationOffset, size);
}

// Takes the same route as the API call, but the Internal kind measures ranges against the
// allocated size and widens the usages accepted for the source. It returns nothing, so a caller
// cannot learn from it that the copy was refused.
void CommandEncoder::InternalCopyBufferToBuffer(BufferBase* source,
                                                uint64_t sourceOffset,
                                                BufferBase* destination,
                                                uint64_t destinationOffset,
                                                uint64_t size) {
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            return RecordCopyBufferToBuffer(allocator, source, sourceOffset, destination,
                                            destinationOffset, size, CopySourceKind::Internal);
        },
        "encoding internal %s.CopyBufferToBuffer(%s, %u, %s, %u, %u).", AsObject(this),
        AsObject(source), sourceOffset, AsObject(destination), destinationOffset, size);
}

// Shared by the public and internal copies; kind changes the validation only, and both append the
// same record. With validation off, the arguments are stored exactly as given, so callers must
// already have them right.
MaybeError CommandEncoder::RecordCopyBufferToBuffer(CommandAllocator* allocator,
                                                    BufferBase* source,
                                                    uint64_t sourceOffset,
                                                    BufferBase* destination,
                                                    uint64_t destinationOffset,
                                                    uint64_t size,
                                                    CopySourceKind kind) {
    if (GetDevice()->IsValidationEnabled()) {
        VELT_TRY(GetDevice()->ValidateObject(source));
        VELT_TRY(GetDevice()->ValidateObject(destination));
        // WebGPU forbids copying within one buffer even when the two ranges do not overlap, so the
        // identity of the objects is enough and no ranges are compared.
        VELT_INVALID_IF(source == destination, "Source and destination are the same buffer (%s).",
                        AsObject(source));
        // An application may address only the size it asked for, even if the allocation behind the
        // buffer was rounded up. A buffer requested with 10 bytes and allocated with 12 would
        // refuse a 12-byte API copy here and accept it in the internal branch.
        if (kind == CopySourceKind::Api) {
            VELT_TRY_CONTEXT(
                ValidateCopySizeFitsInBuffer(source, sourceOffset, size, BufferSizeType::Size),
                "validating source %s copy size.", AsObject(source));
            VELT_TRY_CONTEXT(ValidateCopySizeFitsInBuffer(destination, destinationOffset, size,
                                                          BufferSizeType::Size),
                             "validating destination %s copy size.", AsObject(destination));
        } else {
            // The blits copy out of buffers they allocated themselves, which
            // may be larger than asked for.
            VELT_TRY_CONTEXT(ValidateCopySizeFitsInBuffer(source, sourceOffset, size,
                                                          BufferSizeType::AllocatedSize),
                             "validating source %s copy size against allocated size.",
                             AsObject(source));
            VELT_TRY_CONTEXT(ValidateCopySizeFitsInBuffer(destination, destinationOffset, size,
                                                          BufferSizeType::AllocatedSize),
                             "validating destination %s copy size against allocated size.",
                             AsObject(destination));
        }
        // Alignment holds for both kinds, so an internal caller with 6 bytes to move must round
        // the copy up to 8; the allocated-size check above is what leaves room for such padding.
        VELT_TRY(ValidateB2BCopyAlignment(size, sourceOffset, destinationOffset));
        if (kind == CopySourceKind::Api) {
            VELT_TRY_CONTEXT(ValidateCanUseAs(source, wgpu::BufferUsage::CopySrc),
                             "validating source %s usage.", AsObject(source));
        } else {
            // The mask adds the internal copy-source bit to the public one, for buffers that were
            // not created with CopySrc by the application. The destination check below makes no
            // such exception: internal copies too are checked against the public CopyDst usage.
            VELT_TRY_CONTEXT(ValidateCanUseAsInternal(
                                 source, wgpu::BufferUsage::CopySrc | kInternalCopySrcUsage),
                             "validating source %s usage.", AsObject(source));
        }
        VELT_TRY_CONTEXT(ValidateCanUseAs(destination, wgpu::BufferUsage::CopyDst),
                         "validating destination %s usage.", AsObject(destination));
    }
    CopyBufferToBufferCmd* cmd;
    VELT_TRY_ASSIGN(cmd,
                    AllocateCommand<CopyBufferToBufferCmd>(allocator, Command::CopyBufferToBuffer));
    // Both buffers are added only once the record exists, and a copy of size 0 is added and
    // recorded like any other.
    mTopLevelBuffers.insert(source);
    mTopLevelBuffers.insert(destination);
    cmd->source = source;
    cmd->sourceOffset = sourceOffset;
    cmd->destination = destination;
    cmd->destinationOffset = destinationOffset;
    cmd->size = size;
    return {};
}

void CommandEncoder::APICopyBufferToTexture(const TexelCopyBufferInfo* source,
                                            const TexelCopyTextureInfo* destinationArg,
                                            const Extent3D* copySize) {
    // The completed copy is a local that the lambda reaches through a pointer, so it has to
    // outlive the encoding. Completing it out here lets validation, block lookup, record and error
    // context all see the same aspect.
    const TexelCopyTextureInfo completedDestination = WithDefaultAspect(*destinationArg);
    const TexelCopyTextureInfo* destination = &completedDestination;
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            DeviceBase* device = GetDevice();
            TextureBase* texture = TextureOf(*destination);
            if (device->IsValidationEnabled()) {
                // The structure checks run before the usage, sample-count and range checks, which
                // look into the buffer and texture. The checks that depend on the texel block have
                // to wait until the block has been looked up below.
                VELT_TRY(ValidateTexelCopyBufferInfo(device, *source));
                VELT_TRY_CONTEXT(ValidateCanUseAs(BufferOf(*source), wgpu::BufferUsage::CopySrc),
                                 "validating source %s usage.", AsObject(BufferOf(*source)));
                VELT_TRY(ValidateTexelCopyTextureInfo(device, *destination, *copySize));
                VELT_TRY_CONTEXT(
                    ValidateCanUseAs(texture, wgpu::TextureUsage::CopyDst, mUsageValidationMode),
                    "validating destination %s usage.", AsObject(texture));
                VELT_TRY(ValidateTextureSampleCountInBufferCopyCommands(texture));
                VELT_TRY(ValidateLinearToDepthStencilCopyRestrictions(*destination));
                VELT_TRY(ValidateTextureCopyRange(device, *destination, *copySize));
            }
            // Needed with validation on or off, since the default strides depend on it. The lookup
            // sits after the first group of checks because the selected aspect must be one that
            // the format has. For a depth-stencil texture the block is that of the selected
            // aspect, so stencil data counts one byte per texel.
            const TexelBlockInfo& block =
                texture->GetFormat()
                    .GetAspectInfo(static_cast<wgpu::TextureAspect>(destination->aspect))
                    .block;
            if (device->IsValidationEnabled()) {
                VELT_TRY(ValidateLinearTextureCopyOffset(source->layout, block,
                                                         texture->GetFormat().HasDepthOrStencil()));
                // Checks the layout as the caller wrote it, before defaults fill undefined
                // strides, so a stride missing where the copy needs one can still be reported. The
                // limit is the buffer's declared size, not its allocation.
                VELT_TRY(ValidateLinearTextureData(source->layout, BufferOf(*source)->GetSize(),
                                                   block, *copySize));
            }
            BufferBase* buffer = BufferOf(*source);
            // The sets are filled before the path is chosen because the blit cases return early;
            // moved down to the record, these inserts would be missed whenever a blit does the
            // work.
            mTopLevelBuffers.insert(buffer);
            mTopLevelTextures.insert(texture);
            TexelCopyBufferLayout layout = source->layout;
            // Completes a local copy, leaving the caller's structure untouched. The blits and the
            // record below then get real strides and need not handle undefined ones.
            ApplyDefaultTexelCopyBufferLayout(&layout, block, *copySize);
            const TextureCopy dst = MakeTextureCopy(*destination, SelectedAspects(*destination));
            switch (ChooseBufferToTextureCopyPath(device, buffer, dst, *copySize)) {
                case CopyPath::BlitDepth: {
                    // The blits expect the caller to hold the device lock. The guard lives to the
                    // end of the case, so it covers the blit's recording and is released on
                    // success and on error alike. Returning here also keeps the plain command
                    // below from copying the same data a second time.
                    DeviceLockGuard lock = device->GetScopedLock();
                    VELT_TRY_CONTEXT(
                        BlitBufferToDepth(device, this, buffer, layout, dst, *copySize),
                        "copying from %s to depth aspect of %s using blit workaround.",
                        AsObject(buffer), AsObject(texture));
                    return {};
                }
                case CopyPath::BlitStencil: {
                    DeviceLockGuard lock = device->GetScopedLock();
                    VELT_TRY_CONTEXT(
                        BlitBufferToStencil(device, this, buffer, layout, dst, *copySize),
                        "copying from %s to stencil aspect of %s using blit workaround.",
                        AsObject(buffer), AsObject(texture));
                    return {};
                }
                case CopyPath::Blit: {
                    DeviceLockGuard lock = device->GetScopedLock();
                    VELT_TRY_CONTEXT(
                        BlitBufferToTexture(device, this, buffer, layout, dst, *copySize),
                        "copying buffer %s to %s using blit workaround.", AsObject(buffer),
                        AsObject(texture));
                    return {};
                }
                // ChooseBufferToTextureCopyPath does not return ThroughBuffer; the label is there
                // so the switch names every CopyPath and needs no default.
                case CopyPath::Copy:
                case CopyPath::ThroughBuffer:
                    break;
            }
            CopyBufferToTextureCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<CopyBufferToTextureCmd>(
                                     allocator, Command::CopyBufferToTexture));
            cmd->source = MakeBufferCopy(buffer, layout);
            cmd->destination = dst;
            cmd->copySize = *copySize;
            return {};
        },
        "encoding %s.CopyBufferToTexture(%s, %s, %s).", AsObject(this), AsObject(BufferOf(*source)),
        AsObject(TextureOf(*destination)), copySize);
}

void CommandEncoder::APICopyTextureToBuffer(const TexelCopyTextureInfo* sourceArg,
                                            const TexelCopyBufferInfo* destination,
                                            const Extent3D* copySize) {
    const TexelCopyTextureInfo completedSource = WithDefaultAspect(*sourceArg);
    const TexelCopyTextureInfo* source = &completedSource;
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            DeviceBase* device = GetDevice();
            TextureBase* texture = TextureOf(*source);
            BufferBase* buffer = BufferOf(*destination);
            if (device->IsValidationEnabled()) {
                // The order mirrors the direction of the copy: the texture as source is checked
                // first, then the buffer as destination. The single-aspect check inside the
                // depth-stencil restriction must pass before the block lookup below, which needs
                // one aspect to choose from.
                VELT_TRY(ValidateTexelCopyTextureInfo(device, *source, *copySize));
                VELT_TRY_CONTEXT(
                    ValidateCanUseAs(texture, wgpu::TextureUsage::CopySrc, mUsageValidationMode),
                    "validating source %s usage.", AsObject(texture));
                VELT_TRY(ValidateTextureSampleCountInBufferCopyCommands(texture));
                VELT_TRY(ValidateTextureDepthStencilToBufferCopyRestrictions(*source));
                VELT_TRY(ValidateTexelCopyBufferInfo(device, *destination));
                VELT_TRY_CONTEXT(ValidateCanUseAs(buffer, wgpu::BufferUsage::CopyDst),
                                 "validating destination %s usage.", AsObject(buffer));
                VELT_TRY(ValidateTextureCopyRange(device, *source, *copySize));
                // WebGPU's compatibility mode does not allow reading compressed textures back
                // through copies. Only the source side is limited, so uploads into compressed
                // textures are not tested for the mode in APICopyBufferToTexture.
                VELT_INVALID_IF(device->IsCompatibilityMode() && texture->GetFormat().isCompressed,
                                "%s with format %s cannot be used as the source in a texture to "
                                "buffer copy in compatibility mode.",
                                AsObject(texture), texture->GetFormat().format);
            }
            const TexelBlockInfo& block =
                texture->GetFormat()
                    .GetAspectInfo(static_cast<wgpu::TextureAspect>(source->aspect))
                    .block;
            if (device->IsValidationEnabled()) {
                VELT_TRY(ValidateLinearTextureCopyOffset(destination->layout, block,
                                                         texture->GetFormat().HasDepthOrStencil()));
                // Makes sure the written rows end inside the destination. The last row needs only
                // its texels, not a full stride: 3 rows of 10 RGBA8Unorm texels at 256 bytes per
                // row need 2 * 256 + 40 = 552 bytes, not 768.
                VELT_TRY(ValidateLinearTextureData(destination->layout, buffer->GetSize(), block,
                                                   *copySize));
            }
            // Both resources are added ahead of the blit branch, which returns without reaching
            // the record.
            mTopLevelTextures.insert(texture);
            mTopLevelBuffers.insert(buffer);
            TexelCopyBufferLayout layout = destination->layout;
            // Only the recorded command uses this completed layout; the blit branch builds its
            // BufferCopy from destination->layout instead, so the two must not be merged.
            ApplyDefaultTexelCopyBufferLayout(&layout, block, *copySize);
            const TextureCopy src = MakeTextureCopy(*source, SelectedAspects(*source));
            // A plain comparison suffices because this chooser returns Blit or Copy and nothing
            // else; depth and stencil go to the same blit as colour, which tells them apart by
            // src.aspect.
            if (ChooseTextureToBufferCopyPath(device, src, *copySize) == CopyPath::Blit) {
                DeviceLockGuard lock = device->GetScopedLock();
                // The blit completes undefined strides itself.
                VELT_TRY_CONTEXT(
                    BlitTextureToBuffer(device, this, src,
                                        MakeBufferCopy(buffer, destination->layout), *copySize),
                    "copying texture %s to %s using blit workaround.", AsObject(texture),
                    AsObject(buffer));
                return {};
            }
            CopyTextureToBufferCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<CopyTextureToBufferCmd>(
                                     allocator, Command::CopyTextureToBuffer));
            cmd->source = src;
            cmd->destination = MakeBufferCopy(buffer, layout);
            cmd->copySize = *copySize;
            return {};
        },
        "encoding %s.CopyTextureToBuffer(%s, %s, %s).", AsObject(this),
        AsObject(TextureOf(*source)), AsObject(BufferOf(*destination)), copySize);
}

void CommandEncoder::APICopyTextureToTexture(const TexelCopyTextureInfo* sourceArg,
                                             const TexelCopyTextureInfo* destinationArg,
                                             const Extent3D* copySize) {
    const TexelCopyTextureInfo completedSource = WithDefaultAspect(*sourceArg);
    const TexelCopyTextureInfo completedDestination = WithDefaultAspect(*destinationArg);
    const TexelCopyTextureInfo* source = &completedSource;
    const TexelCopyTextureInfo* destination = &completedDestination;
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            DeviceBase* device = GetDevice();
            TextureBase* src = TextureOf(*source);
            TextureBase* dst = TextureOf(*destination);
            if (device->IsValidationEnabled()) {
                // Both objects are validated before their formats are read. Multiplanar textures
                // are then refused on either side, ahead of the range and restriction checks.
                VELT_TRY(device->ValidateObject(src));
                VELT_TRY(device->ValidateObject(dst));
                VELT_INVALID_IF(
                    src->GetFormat().IsMultiPlanar() || dst->GetFormat().IsMultiPlanar(),
                    "Copying between a multiplanar texture and another texture is "
                    "currently not allowed.");
                VELT_TRY_CONTEXT(ValidateTexelCopyTextureInfo(device, *source, *copySize),
                                 "validating source %s.", AsObject(src));
                VELT_TRY_CONTEXT(ValidateTexelCopyTextureInfo(device, *destination, *copySize),
                                 "validating destination %s.", AsObject(dst));
                VELT_TRY_CONTEXT(ValidateTextureCopyRange(device, *source, *copySize),
                                 "validating source %s copy range.", AsObject(src));
                VELT_TRY(ValidateTextureCopyRange(device, *destination, *copySize));
                VELT_TRY(ValidateTextureToTextureCopyRestrictions(device, *source, *destination,
                                                                  *copySize));
                VELT_TRY(ValidateCanUseAs(src, wgpu::TextureUsage::CopySrc, mUsageValidationMode));
                VELT_TRY(ValidateCanUseAs(dst, wgpu::TextureUsage::CopyDst, mUsageValidationMode));
                VELT_INVALID_IF(device->IsCompatibilityMode() && src->GetFormat().isCompressed,
                                "%s with format %s cannot be used as the source in a texture to "
                                "texture copy in compatibility mode.",
                                AsObject(src), src->GetFormat().format);
            }
            mTopLevelTextures.insert(src);
            mTopLevelTextures.insert(dst);
            // One aspect value, taken from the source, serves both sides, so the destination's own
            // selection plays no part in the record or the depth blit. The path through a buffer
            // differs: it receives both API structures and resolves each side separately.
            const Aspect aspect = SelectedAspects(*source);
            const TextureCopy srcCopy = MakeTextureCopy(*source, aspect);
            const TextureCopy dstCopy = MakeTextureCopy(*destination, aspect);
            const CopyPath path =
                ChooseTextureToTextureCopyPath(device, srcCopy, dstCopy, *copySize);
            // Returns before any command of this copy is recorded, because the nested copies
            // append their own. The inserts above then repeat for the two textures, which does no
            // harm in a set.
            if (path == CopyPath::ThroughBuffer) {
                return CopyTextureToTextureThroughBuffer(*source, *destination, *copySize);
            }
            // A depth-stencil copy is recorded whole and its depth drawn again
            // by the blit; a depth-only one is left to the blit alone.
            if (path != CopyPath::BlitDepth || aspect != Aspect::Depth) {
                CopyTextureToTextureCmd* cmd;
                VELT_TRY_ASSIGN(cmd, AllocateCommand<CopyTextureToTextureCmd>(
                                         allocator, Command::CopyTextureToTexture));
                cmd->source = srcCopy;
                cmd->destination = dstCopy;
                cmd->copySize = *copySize;
            }
            if (path == CopyPath::BlitDepth) {
                // The blit must follow the record, so that the depth it draws is the last written
                // and replaces what the plain copy left in the destination. The lock is needed for
                // the blit alone and is taken only here.
                DeviceLockGuard lock = device->GetScopedLock();
                VELT_TRY_CONTEXT(BlitDepthToDepth(device, this, srcCopy, dstCopy, *copySize),
                                 "copying depth aspect from %s to %s using blit workaround.",
                                 AsObject(src), AsObject(dst));
            }
            return {};
        },
        "encoding %s.CopyTextureToTexture(%s, %s, %s).", AsObject(this),
        AsObject(TextureOf(*source)), AsObject(TextureOf(*destination)), copySize);
}

// Replaces one texture copy with two through a temporary buffer laid out from offset 0. Called
// from inside the encoding lambda of APICopyTextureToTexture, once validation, if enabled, has
// accepted the copy.
MaybeError CommandEncoder::CopyTextureToTextureThroughBuffer(
    const TexelCopyTextureInfo& source,
    const TexelCopyTextureInfo& destination,
    const Extent3D& copySize) {
    DeviceBase* device = GetDevice();
    const TexelBlockInfo& block =
        TextureOf(source)
            ->GetFormat()
            .GetAspectInfo(static_cast<wgpu::TextureAspect>(source.aspect))
            .block;
    // Every format that takes this path has 4-byte texels.
    TexelCopyBufferInfo bufferInfo = {};
    bufferInfo.layout.offset = 0;
    // WebGPU wants bytesPerRow to be a multiple of 256 in buffer-texture copies: a width of 10
    // gives 40 and becomes 256, a width of 65 gives 260 and becomes 512. Multiplying in 64 bits
    // keeps a large width from wrapping before the alignment.
    bufferInfo.layout.bytesPerRow = static_cast<uint32_t>(Align(uint64_t{copySize.width} * 4, 256));
    bufferInfo.layout.rowsPerImage = copySize.height;
    uint64_t size;
    // Computed from the same strides the two copies will use, so the buffer fits both. A failure
    // returns here, before a buffer exists or a copy is recorded.
    VELT_TRY_ASSIGN(size, ComputeRequiredBytesInCopy(block, copySize, bufferInfo.layout.bytesPerRow,
                                                     bufferInfo.layout.rowsPerImage));
    BufferDescriptor descriptor = {};
    descriptor.label = kNullStringView;
    // Each usage serves one half: CopyDst for the texture-to-buffer copy that fills the buffer,
    // CopySrc for the buffer-to-texture copy that empties it. Dropping either makes the matching
    // nested call fail its usage check.
    descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    // Rounds up to the next multiple of 4, so 6 bytes would become 8 and 552 stays 552. The copies
    // themselves still move only the extent asked for.
    descriptor.size = Align(size, 4);
    Ref<BufferBase> buffer;
    VELT_TRY_ASSIGN(buffer, device->CreateBuffer(&descriptor));
    bufferInfo.buffer = ToAPI(buffer.Get());
    // Ordinary nested calls: their own validation, context lines and blit
    // choices; a failure is kept by the encoding context, and the temporary
    // buffer lives on in the records that reference it.
    APICopyTextureToBuffer(&source, &bufferInfo, &copySize);
    APICopyBufferToTexture(&bufferInfo, &destination, &copySize);
    return {};
}

void CommandEncoder::APIWriteBuffer(BufferBase* buffer,
                                    uint64_t bufferOffset,
                                    const uint8_t* data,
                                    uint64_t size) {
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (GetDevice()->IsValidationEnabled()) {
                VELT_TRY(ValidateWriteBuffer(GetDevice(), buffer, bufferOffset, size));
            }
            // Space for the record and its payload is secured together before either is taken, so
            // running out of memory is caught here, before a WriteBuffer command has been appended
            // without its bytes.
            VELT_TRY((ReserveCommandWithData<WriteBufferCmd, uint8_t>(allocator, size)));
            WriteBufferCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<WriteBufferCmd>(allocator, Command::WriteBuffer));
            cmd->buffer = buffer;
            cmd->offset = bufferOffset;
            cmd->size = size;
            // The record keeps no pointer to this block, only the buffer, offset and size, so
            // whoever reads the commands must find the bytes by their position after it. The data
            // therefore has to be allocated right after the command, with nothing between them.
            uint8_t* block = allocator->AllocateData<uint8_t>(size);
            if (block == nullptr) {
                return VELT_OUT_OF_MEMORY_ERROR(
                    "Failed to allocate memory for a recorded command.");
            }
            // An empty write may come with a null data pointer, which memcpy does not permit even
            // for zero bytes. The command is still recorded.
            if (size > 0) {
                // The bytes are copied during the call, so the application may reuse or free its
                // memory as soon as WriteBuffer returns, long before the commands execute.
                std::memcpy(block, data, size);
            }
            mTopLevelBuffers.insert(buffer);
            return {};
        },
        "encoding %s.WriteBuffer(%s, %u, ..., %u).", AsObject(this), AsObject(buffer), bufferOffset,
        size);
}

}  // namespace velt::native
