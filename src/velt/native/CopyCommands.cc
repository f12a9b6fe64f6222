// The command encoder's commands outside passes that move or fill memory:
// ClearBuffer, the four copies and WriteBuffer. Each validates through the
// copy and usage rules, adds its resources to the encoder's top-level sets
// and appends one record.
#include <cstring>
#include <utility>

#include "velt/native/Buffer.h"
#include "velt/native/CommandEncoder.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/EncodingContextEncode.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Texture.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

const ApiObjectBase* AsObject(const ApiObjectBase* object) {
    return object;
}

TextureBase* TextureOf(const TexelCopyTextureInfo& info) {
    return FromAPI(info.texture);
}

BufferBase* BufferOf(const TexelCopyBufferInfo& info) {
    return FromAPI(info.buffer);
}

MaybeError ValidateB2BCopyAlignment(uint64_t size,
                                    uint64_t sourceOffset,
                                    uint64_t destinationOffset) {
    VELT_INVALID_IF(size % 4 != 0, "Copy size (%u) is not a multiple of 4.", size);
    VELT_INVALID_IF(sourceOffset % 4 != 0 || destinationOffset % 4 != 0,
                    "Source offset (%u) or destination offset (%u) is not a multiple of 4 bytes,",
                    sourceOffset, destinationOffset);
    return {};
}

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

MaybeError ValidateTextureSampleCountInBufferCopyCommands(const TextureBase* texture) {
    VELT_INVALID_IF(texture->GetSampleCount() > 1,
                    "%s sample count (%u) is not 1 when copying to or from a buffer.",
                    AsObject(texture), texture->GetSampleCount());
    return {};
}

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

TextureCopy MakeTextureCopy(const TexelCopyTextureInfo& info, Aspect aspect) {
    TextureCopy copy;
    copy.texture = TextureOf(info);
    copy.mipLevel = info.mipLevel;
    copy.origin = info.origin;
    copy.aspect = aspect;
    return copy;
}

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
    TexelCopyTextureInfo completed = info;
    if (completed.aspect == WGPUTextureAspect_Undefined) {
        completed.aspect = WGPUTextureAspect_All;
    }
    return completed;
}

Aspect SelectedAspects(const TexelCopyTextureInfo& info) {
    return SelectFormatAspects(TextureOf(info)->GetFormat().aspects,
                               static_cast<wgpu::TextureAspect>(info.aspect));
}

}  // namespace

void CommandEncoder::APIClearBuffer(BufferBase* buffer, uint64_t offset, uint64_t size) {
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            const uint64_t bufferSize = buffer->GetSize();
            if (GetDevice()->IsValidationEnabled()) {
                VELT_TRY(GetDevice()->ValidateObject(buffer));
                VELT_INVALID_IF(offset > bufferSize,
                                "Buffer offset (%u) is larger than the size (%u) of %s.", offset,
                                bufferSize, AsObject(buffer));
                if (size == WGPU_WHOLE_SIZE) {
                    size = bufferSize - offset;
                } else {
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
                size = bufferSize - offset;
            }
            ClearBufferCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<ClearBufferCmd>(allocator, Command::ClearBuffer));
            mTopLevelBuffers.insert(buffer);
            cmd->buffer = buffer;
            cmd->offset = offset;
            cmd->size = size;
            return {};
        },
        "encoding %s.ClearBuffer(%s, %u, %u).", AsObject(this), AsObject(buffer), offset, size);
}

void CommandEncoder::APICopyBufferToBuffer(BufferBase* source,
                                           uint64_t sourceOffset,
                                           BufferBase* destination,
                                           uint64_t destinationOffset,
                                           uint64_t size) {
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            if (GetDevice()->IsValidationEnabled()) {
                VELT_TRY(GetDevice()->ValidateObject(source));
                VELT_TRY(GetDevice()->ValidateObject(destination));
                VELT_INVALID_IF(source == destination,
                                "Source and destination are the same buffer (%s).",
                                AsObject(source));
                VELT_TRY_CONTEXT(
                    ValidateCopySizeFitsInBuffer(source, sourceOffset, size, BufferSizeType::Size),
                    "validating source %s copy size.", AsObject(source));
                VELT_TRY_CONTEXT(ValidateCopySizeFitsInBuffer(destination, destinationOffset, size,
                                                              BufferSizeType::Size),
                                 "validating destination %s copy size.", AsObject(destination));
                VELT_TRY(ValidateB2BCopyAlignment(size, sourceOffset, destinationOffset));
                VELT_TRY_CONTEXT(ValidateCanUseAs(source, wgpu::BufferUsage::CopySrc),
                                 "validating source %s usage.", AsObject(source));
                VELT_TRY_CONTEXT(ValidateCanUseAs(destination, wgpu::BufferUsage::CopyDst),
                                 "validating destination %s usage.", AsObject(destination));
            }
            CopyBufferToBufferCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<CopyBufferToBufferCmd>(
                                     allocator, Command::CopyBufferToBuffer));
            mTopLevelBuffers.insert(source);
            mTopLevelBuffers.insert(destination);
            cmd->source = source;
            cmd->sourceOffset = sourceOffset;
            cmd->destination = destination;
            cmd->destinationOffset = destinationOffset;
            cmd->size = size;
            return {};
        },
        "encoding %s.CopyBufferToBuffer(%s, %u, %s, %u, %u).", AsObject(this), AsObject(source),
        sourceOffset, AsObject(destination), destinationOffset, size);
}

void CommandEncoder::APICopyBufferToTexture(const TexelCopyBufferInfo* source,
                                            const TexelCopyTextureInfo* destinationArg,
                                            const Extent3D* copySize) {
    const TexelCopyTextureInfo completedDestination = WithDefaultAspect(*destinationArg);
    const TexelCopyTextureInfo* destination = &completedDestination;
    GetEncodingContext()->TryEncode(
        this,
        [&](CommandAllocator* allocator) -> MaybeError {
            DeviceBase* device = GetDevice();
            TextureBase* texture = TextureOf(*destination);
            if (device->IsValidationEnabled()) {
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
            const TexelBlockInfo& block =
                texture->GetFormat()
                    .GetAspectInfo(static_cast<wgpu::TextureAspect>(destination->aspect))
                    .block;
            if (device->IsValidationEnabled()) {
                VELT_TRY(ValidateLinearTextureCopyOffset(source->layout, block,
                                                         texture->GetFormat().HasDepthOrStencil()));
                VELT_TRY(ValidateLinearTextureData(source->layout, BufferOf(*source)->GetSize(),
                                                   block, *copySize));
            }
            mTopLevelBuffers.insert(BufferOf(*source));
            mTopLevelTextures.insert(texture);
            TexelCopyBufferLayout layout = source->layout;
            ApplyDefaultTexelCopyBufferLayout(&layout, block, *copySize);
            CopyBufferToTextureCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<CopyBufferToTextureCmd>(
                                     allocator, Command::CopyBufferToTexture));
            cmd->source = MakeBufferCopy(BufferOf(*source), layout);
            cmd->destination = MakeTextureCopy(*destination, SelectedAspects(*destination));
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
                VELT_TRY(ValidateLinearTextureData(destination->layout, buffer->GetSize(), block,
                                                   *copySize));
            }
            mTopLevelTextures.insert(texture);
            mTopLevelBuffers.insert(buffer);
            TexelCopyBufferLayout layout = destination->layout;
            ApplyDefaultTexelCopyBufferLayout(&layout, block, *copySize);
            CopyTextureToBufferCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<CopyTextureToBufferCmd>(
                                     allocator, Command::CopyTextureToBuffer));
            cmd->source = MakeTextureCopy(*source, SelectedAspects(*source));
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
            const Aspect aspect = SelectedAspects(*source);
            CopyTextureToTextureCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<CopyTextureToTextureCmd>(
                                     allocator, Command::CopyTextureToTexture));
            cmd->source = MakeTextureCopy(*source, aspect);
            cmd->destination = MakeTextureCopy(*destination, aspect);
            cmd->copySize = *copySize;
            return {};
        },
        "encoding %s.CopyTextureToTexture(%s, %s, %s).", AsObject(this),
        AsObject(TextureOf(*source)), AsObject(TextureOf(*destination)), copySize);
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
            WriteBufferCmd* cmd;
            VELT_TRY_ASSIGN(cmd, AllocateCommand<WriteBufferCmd>(allocator, Command::WriteBuffer));
            cmd->buffer = buffer;
            cmd->offset = bufferOffset;
            cmd->size = size;
            uint8_t* block = allocator->AllocateData<uint8_t>(size);
            if (block == nullptr) {
                return VELT_OUT_OF_MEMORY_ERROR(
                    "Failed to allocate memory for a recorded command.");
            }
            if (size > 0) {
                std::memcpy(block, data, size);
            }
            mTopLevelBuffers.insert(buffer);
            return {};
        },
        "encoding %s.WriteBuffer(%s, %u, ..., %u).", AsObject(this), AsObject(buffer), bufferOffset,
        size);
}

void NativeEntry<ProcId::CommandEncoderClearBuffer>::Call(WGPUCommandEncoder encoder,
                                                          WGPUBuffer buffer,
                                                          uint64_t offset,
                                                          uint64_t size) {
    FromAPI(encoder)->APIClearBuffer(FromAPI(buffer), offset, size);
}

void NativeEntry<ProcId::CommandEncoderCopyBufferToBuffer>::Call(WGPUCommandEncoder encoder,
                                                                 WGPUBuffer source,
                                                                 uint64_t sourceOffset,
                                                                 WGPUBuffer destination,
                                                                 uint64_t destinationOffset,
                                                                 uint64_t size) {
    FromAPI(encoder)->APICopyBufferToBuffer(FromAPI(source), sourceOffset, FromAPI(destination),
                                            destinationOffset, size);
}

void NativeEntry<ProcId::CommandEncoderCopyBufferToTexture>::Call(
    WGPUCommandEncoder encoder,
    const WGPUTexelCopyBufferInfo* source,
    const WGPUTexelCopyTextureInfo* destination,
    const WGPUExtent3D* copySize) {
    FromAPI(encoder)->APICopyBufferToTexture(source, destination, copySize);
}

void NativeEntry<ProcId::CommandEncoderCopyTextureToBuffer>::Call(
    WGPUCommandEncoder encoder,
    const WGPUTexelCopyTextureInfo* source,
    const WGPUTexelCopyBufferInfo* destination,
    const WGPUExtent3D* copySize) {
    FromAPI(encoder)->APICopyTextureToBuffer(source, destination, copySize);
}

void NativeEntry<ProcId::CommandEncoderCopyTextureToTexture>::Call(
    WGPUCommandEncoder encoder,
    const WGPUTexelCopyTextureInfo* source,
    const WGPUTexelCopyTextureInfo* destination,
    const WGPUExtent3D* copySize) {
    FromAPI(encoder)->APICopyTextureToTexture(source, destination, copySize);
}

void NativeEntry<ProcId::CommandEncoderWriteBuffer>::Call(WGPUCommandEncoder encoder,
                                                          WGPUBuffer buffer,
                                                          uint64_t bufferOffset,
                                                          const uint8_t* data,
                                                          uint64_t size) {
    FromAPI(encoder)->APIWriteBuffer(FromAPI(buffer), bufferOffset, data, size);
}

}  // namespace velt::native
