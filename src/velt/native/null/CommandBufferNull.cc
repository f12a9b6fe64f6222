// Replaying recorded copies on the null device's host storage.
#include "velt/native/null/CommandBufferNull.h"

#include <cstring>
#include <utility>

#include "velt/native/Format.h"
#include "velt/native/RenderBundle.h"
#include "velt/native/Texture.h"
#include "velt/native/Toggles.h"
#include "velt/native/null/BufferNull.h"
#include "velt/native/null/TextureNull.h"

namespace velt::native::null {

namespace {

using Wide = unsigned __int128;

// The cast is unchecked. It relies on the buffer coming from the null device, whose
// CreateBufferImpl returns Buffer objects.
Buffer* ToBackend(BufferBase* buffer) {
    return static_cast<Buffer*>(buffer);
}

Texture* ToBackend(TextureBase* texture) {
    return static_cast<Texture*>(texture);
}

// Whether [offset, offset + size) lies within `total`; computed so that
// nothing overflows.
bool FitsIn(Wide offset, Wide size, uint64_t total) {
    // The first test has to come first: it keeps the unsigned `total - offset` from wrapping. With
    // a total of 16, offset 12 and size 8 fail because only 4 bytes remain, and offset 20 fails
    // before the subtraction.
    return offset <= total && size <= total - offset;
}

// The layers (or 3D depth slices) a copy touches, one by one.
uint32_t StorageLayerCount(const TextureBase* texture, uint32_t mipLevel, Aspect aspect) {
    // Depth is asked for per mip level because a 3D texture's depth shrinks down the chain, while
    // the array layer count is the same for every level.
    if (texture->GetDimension() == wgpu::TextureDimension::e3D) {
        return texture->GetMipLevelPhysicalSize(mipLevel, aspect).depthOrArrayLayers;
    }
    return texture->GetArrayLayers();
}

// Zeroes the subresources of `range` that lazy clearing says were never
// written, then counts them as written. A 3D texture's mip level is one
// subresource holding all its depth slices.
void EnsureInitialized(Texture* texture, const SubresourceRange& range) {
    if (!texture->GetDevice()->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse)) {
        return;
    }
    // Aspects are single bits of a mask. Each one is handled separately because both the
    // initialized state and the storage are looked up per aspect.
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const Aspect aspect = static_cast<Aspect>(1u << bit);
        if (!HasAspect(range.aspects, aspect)) {
            continue;
        }
        for (uint32_t mip = range.baseMipLevel; mip < range.baseMipLevel + range.levelCount;
             ++mip) {
            for (uint32_t layer = range.baseArrayLayer;
                 layer < range.baseArrayLayer + range.layerCount; ++layer) {
                const SubresourceRange single = SubresourceRange::MakeSingle(aspect, layer, mip);
                // Written subresources must be left alone, since clearing them would lose their
                // contents.
                if (texture->IsSubresourceInitialized(single)) {
                    continue;
                }
                const bool is3D = texture->GetDimension() == wgpu::TextureDimension::e3D;
                // A 3D level is cleared across all its slices, so a level of depth 4 clears slices
                // 0 to 3. For other dimensions just the one layer is cleared: layer 5 gives the
                // range 5 to 6.
                const uint32_t first = is3D ? 0 : layer;
                const uint32_t end = is3D ? StorageLayerCount(texture, mip, aspect) : layer + 1;
                for (uint32_t slice = first; slice < end; ++slice) {
                    Texture::Subresource bytes = texture->GetSubresource(mip, slice, aspect);
                    // Without storage there is nothing to zero, but the subresource still counts
                    // as written below.
                    if (bytes.data != nullptr) {
                        std::memset(bytes.data, 0,
                                    static_cast<size_t>(bytes.bytesPerRow * bytes.rowsPerImage));
                    }
                }
                // Done once per subresource, after the slice loop, so a 3D level adds one to the
                // lazy clear count however many slices it has.
                texture->SetSubresourceInitialized(true, single);
                texture->GetDevice()->IncrementLazyClearCount();
            }
        }
    }
}

// Before a copy writes `copy`: a copy that covers whole subresources makes
// them written; a partial one first clears what was never written.
void PrepareTextureWrite(Texture* texture, const TextureCopy& copy, const Extent3D& copySize) {
    const SubresourceRange range = GetSubresourcesAffectedByCopy(copy, copySize);
    // A complete copy needs no clear because it replaces all the old bytes. For a partial copy the
    // clear has to run before the rows are moved, as it zeroes whole images and would wipe out the
    // copied texels.
    if (IsCompleteSubresourceCopiedTo(texture, copySize, copy.mipLevel, copy.aspect)) {
        texture->SetSubresourceInitialized(true, range);
    } else {
        EnsureInitialized(texture, range);
    }
}

// Where one texel-block row of a texture copy starts, and its length.
struct RowSpan {
    uint64_t offsetInImage;
    uint64_t bytes;
};

// Tells CopyRows which side is written, so that both directions share the same offset and bounds
// computations.
enum class Direction { BufferToTexture, TextureToBuffer };

// Moves the rows of one aspect between `bufferBytes` (of `bufferSize`
// bytes) laid out by `layout` and the texture.
void CopyRows(uint8_t* bufferBytes,
              uint64_t bufferSize,
              const BufferCopy& layout,
              Texture* texture,
              const TextureCopy& copy,
              Aspect aspect,
              const Extent3D& copySize,
              Direction direction) {
    const TexelBlockInfo& block = texture->GetFormat().GetAspectInfo(aspect).block;
    // The block sizes are divisors below, so an aspect without a block layout ends the copy here.
    if (block.width == 0 || block.height == 0) {
        return;
    }
    // Sizes are counted in texel blocks, not texels. With 4x4 blocks of 16 bytes, a 64x64 copy
    // moves 16 rows of 256 bytes, and an origin x of 8 starts 32 bytes into the row.
    const uint64_t rowBytes = uint64_t{copySize.width / block.width} * block.byteSize;
    const uint32_t rows = copySize.height / block.height;
    const uint64_t originBytes = uint64_t{copy.origin.x / block.width} * block.byteSize;
    const uint32_t originRow = copy.origin.y / block.height;
    // Kept in 128 bits so that multiplying by z and adding the offset cannot wrap around to a
    // small value that would wrongly pass FitsIn.
    const Wide imageStride = Wide{layout.bytesPerRow} * layout.rowsPerImage;
    for (uint32_t z = 0; z < copySize.depthOrArrayLayers; ++z) {
        // Added in 64 bits so that a large origin cannot wrap back to a low layer. Once the sum
        // passes the 32-bit range, later values of z do too, so the whole copy ends.
        const uint64_t layer = uint64_t{copy.origin.z} + z;
        if (layer > UINT32_MAX) {
            return;
        }
        // GetSubresource takes a depth slice of a 3D texture in the same argument as an array
        // layer, so origin.z serves for both.
        const Texture::Subresource image =
            texture->GetSubresource(copy.mipLevel, static_cast<uint32_t>(layer), aspect);
        for (uint32_t row = 0; row < rows; ++row) {
            // With offset 256, bytesPerRow 256 and rowsPerImage 4, row 2 of image 1 starts at 256
            // + 1024 + 512 = 1792.
            const Wide bufferOffset =
                layout.offset + imageStride * z + Wide{layout.bytesPerRow} * row;
            // A row reaching past the buffer is skipped alone, and the other rows are still tried.
            // The limit is the buffer's exact size, not its allocated size, which is rounded up to
            // 4 bytes and has no host bytes behind the padding.
            if (!FitsIn(bufferOffset, rowBytes, bufferSize)) {
                continue;
            }
            // The narrowing loses nothing, because FitsIn has just bounded the offset by the
            // 64-bit bufferSize.
            uint8_t* bufferRow = bufferBytes + static_cast<uint64_t>(bufferOffset);
            const Wide textureOffset =
                Wide{originRow + uint64_t{row}} * image.bytesPerRow + originBytes;
            // The row must fit both its own texture row and the whole image. With 64 bytes per
            // row, 32 bytes starting at byte 48 could still lie inside the image, but they would
            // spill into the next row, so the first FitsIn rejects them.
            const bool inTexture =
                image.data != nullptr && FitsIn(originBytes, rowBytes, image.bytesPerRow) &&
                FitsIn(textureOffset, rowBytes, image.bytesPerRow * image.rowsPerImage);
            if (direction == Direction::BufferToTexture) {
                if (inTexture) {
                    std::memcpy(image.data + static_cast<uint64_t>(textureOffset), bufferRow,
                                static_cast<size_t>(rowBytes));
                }
            } else if (inTexture) {
                std::memcpy(bufferRow, image.data + static_cast<uint64_t>(textureOffset),
                            static_cast<size_t>(rowBytes));
            } else {
                // Only a destroyed texture has no storage; its contents
                // are gone.
                std::memset(bufferRow, 0, static_cast<size_t>(rowBytes));
            }
        }
    }
}

// Works like CopyRows but between two textures and for several aspects at once, such as depth and
// stencil. The source's aspect mask and block layout are applied to both sides, so the two formats
// must agree on them.
void CopyTextureToTextureOnHost(const TextureCopy& source,
                                const TextureCopy& destination,
                                const Extent3D& copySize) {
    Texture* src = ToBackend(source.texture.Get());
    Texture* dst = ToBackend(destination.texture.Get());
    // A source that was never written has to read as zeros, so it is cleared before its bytes are
    // used.
    EnsureInitialized(src, GetSubresourcesAffectedByCopy(source, copySize));
    PrepareTextureWrite(dst, destination, copySize);
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const Aspect aspect = static_cast<Aspect>(1u << bit);
        if (!HasAspect(source.aspect, aspect)) {
            continue;
        }
        const TexelBlockInfo& block = src->GetFormat().GetAspectInfo(aspect).block;
        if (block.width == 0 || block.height == 0) {
            continue;
        }
        const uint64_t rowBytes = uint64_t{copySize.width / block.width} * block.byteSize;
        const uint32_t rows = copySize.height / block.height;
        const uint64_t srcX = uint64_t{source.origin.x / block.width} * block.byteSize;
        const uint64_t dstX = uint64_t{destination.origin.x / block.width} * block.byteSize;
        for (uint32_t z = 0; z < copySize.depthOrArrayLayers; ++z) {
            const uint64_t srcLayer = uint64_t{source.origin.z} + z;
            const uint64_t dstLayer = uint64_t{destination.origin.z} + z;
            // Ends the copy for the remaining aspects as well, since they would reach the same
            // layer numbers.
            if (srcLayer > UINT32_MAX || dstLayer > UINT32_MAX) {
                return;
            }
            const Texture::Subresource from =
                src->GetSubresource(source.mipLevel, static_cast<uint32_t>(srcLayer), aspect);
            const Texture::Subresource to =
                dst->GetSubresource(destination.mipLevel, static_cast<uint32_t>(dstLayer), aspect);
            // A destination without storage has nowhere to put the rows. A missing source is
            // handled further down, where it still produces zeros.
            if (to.data == nullptr) {
                continue;
            }
            for (uint32_t row = 0; row < rows; ++row) {
                // Origins are turned into block rows first: with blocks 4 texels high, an origin y
                // of 8 and row 1 give block row 3, which starts at 3 * bytesPerRow + srcX.
                const Wide fromOffset =
                    Wide{source.origin.y / block.height + uint64_t{row}} * from.bytesPerRow + srcX;
                const Wide toOffset =
                    Wide{destination.origin.y / block.height + uint64_t{row}} * to.bytesPerRow +
                    dstX;
                // The destination is checked before `target` is formed, because both branches
                // below write to it.
                if (!FitsIn(dstX, rowBytes, to.bytesPerRow) ||
                    !FitsIn(toOffset, rowBytes, to.bytesPerRow * to.rowsPerImage)) {
                    continue;
                }
                uint8_t* target = to.data + static_cast<uint64_t>(toOffset);
                if (from.data != nullptr && FitsIn(srcX, rowBytes, from.bytesPerRow) &&
                    FitsIn(fromOffset, rowBytes, from.bytesPerRow * from.rowsPerImage)) {
                    // Distinct layers or mip levels of one texture never
                    // overlap, but memmove costs nothing here.
                    std::memmove(target, from.data + static_cast<uint64_t>(fromOffset),
                                 static_cast<size_t>(rowBytes));
                } else {
                    // A source row that has no storage or lies out of range reads as zeros, as in
                    // a texture-to-buffer copy, so the destination does not keep old bytes there.
                    std::memset(target, 0, static_cast<size_t>(rowBytes));
                }
            }
        }
    }
}

// A bundle holds render commands only, which touch no host storage here: its
// stream is walked inside the pass and left rewound for the next execution.
void ReplayBundleOnNull(RenderBundleBase* bundle) {
    CommandIterator* commands = bundle->GetCommands();
    Command type;
    while (commands->NextCommandId(&type)) {
        // The payload must be stepped over even though it is unused, because the next command id
        // comes after it.
        SkipCommand(commands, type);
    }
}

}  // namespace

// Shared by recorded copies and queued staging uploads, so both treat lazy clearing and bounds
// alike. The texture is prepared before CopyRows runs, as a later clear would erase the rows just
// written.
void CopyBufferToTextureOnHost(Buffer* source,
                               const BufferCopy& layout,
                               const TextureCopy& destination,
                               const Extent3D& copySize) {
    Texture* texture = ToBackend(destination.texture.Get());
    PrepareTextureWrite(texture, destination, copySize);
    CopyRows(source->GetBackingData(), source->GetSize(), layout, texture, destination,
             destination.aspect, copySize, Direction::BufferToTexture);
}

Ref<CommandBuffer> CommandBuffer::Create(CommandEncoder* encoder,
                                         const CommandBufferDescriptor* descriptor) {
    return AcquireRef(new CommandBuffer(encoder, descriptor));
}

CommandBuffer::~CommandBuffer() = default;

// Runs the recorded commands in order. Each case must consume its command's whole payload, even
// when the copy itself is skipped, or the next id would be read from the wrong place. There is no
// default case, so a new Command value needs its own entry here. Ranges that do not fit their
// buffer are dropped without an error.
void CommandBuffer::Execute() {
    CommandIterator* commands = GetCommands();
    Command type;
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::ClearBuffer: {
                auto* cmd = commands->NextCommand<ClearBufferCmd>();
                Buffer* buffer = ToBackend(cmd->buffer.Get());
                if (cmd->size != 0 && FitsIn(cmd->offset, cmd->size, buffer->GetSize())) {
                    std::memset(buffer->GetBackingData() + cmd->offset, 0,
                                static_cast<size_t>(cmd->size));
                }
                break;
            }
            case Command::CopyBufferToBuffer: {
                auto* cmd = commands->NextCommand<CopyBufferToBufferCmd>();
                Buffer* source = ToBackend(cmd->source.Get());
                Buffer* destination = ToBackend(cmd->destination.Get());
                if (cmd->size != 0 && FitsIn(cmd->sourceOffset, cmd->size, source->GetSize()) &&
                    FitsIn(cmd->destinationOffset, cmd->size, destination->GetSize())) {
                    // Source and destination may be the same buffer, and memmove is defined for
                    // overlapping ranges where memcpy is not.
                    std::memmove(destination->GetBackingData() + cmd->destinationOffset,
                                 source->GetBackingData() + cmd->sourceOffset,
                                 static_cast<size_t>(cmd->size));
                }
                break;
            }
            case Command::CopyBufferToTexture: {
                auto* cmd = commands->NextCommand<CopyBufferToTextureCmd>();
                Buffer* source = ToBackend(cmd->source.buffer.Get());
                // `cmd->source` is passed again as the layout: a BufferCopy carries the offset and
                // strides along with its buffer.
                CopyBufferToTextureOnHost(source, cmd->source, cmd->destination, cmd->copySize);
                break;
            }
            case Command::CopyTextureToBuffer: {
                auto* cmd = commands->NextCommand<CopyTextureToBufferCmd>();
                Texture* texture = ToBackend(cmd->source.texture.Get());
                Buffer* destination = ToBackend(cmd->destination.buffer.Get());
                // Reading does not exempt the texture from lazy clearing: subresources never
                // written are zeroed first, so the buffer receives zeros.
                EnsureInitialized(texture,
                                  GetSubresourcesAffectedByCopy(cmd->source, cmd->copySize));
                CopyRows(destination->GetBackingData(), destination->GetSize(), cmd->destination,
                         texture, cmd->source, cmd->source.aspect, cmd->copySize,
                         Direction::TextureToBuffer);
                break;
            }
            case Command::CopyTextureToTexture: {
                auto* cmd = commands->NextCommand<CopyTextureToTextureCmd>();
                CopyTextureToTextureOnHost(cmd->source, cmd->destination, cmd->copySize);
                break;
            }
            case Command::WriteBuffer: {
                auto* cmd = commands->NextCommand<WriteBufferCmd>();
                // The bytes to write follow the command in the stream. They are fetched before the
                // range test so that the iterator moves past them even when the write is dropped.
                const uint8_t* data = commands->NextData<uint8_t>(static_cast<size_t>(cmd->size));
                Buffer* buffer = ToBackend(cmd->buffer.Get());
                if (cmd->size != 0 && FitsIn(cmd->offset, cmd->size, buffer->GetSize())) {
                    std::memcpy(buffer->GetBackingData() + cmd->offset, data,
                                static_cast<size_t>(cmd->size));
                }
                break;
            }
            case Command::ExecuteBundles: {
                auto* cmd = commands->NextCommand<ExecuteBundlesCmd>();
                // The bundle references are stored as an array of `count` entries after the
                // command, and fetching them also advances the stream.
                RenderBundleRef* bundles = commands->NextData<RenderBundleRef>(cmd->count);
                for (uint32_t i = 0; i < cmd->count; ++i) {
                    ReplayBundleOnNull(bundles[i].Get());
                }
                break;
            }
            case Command::ResolveQuerySet: {
                // No query ever counts a sample or reads a clock here: every
                // resolved result is 0.
                auto* cmd = commands->NextCommand<ResolveQuerySetCmd>();
                Buffer* destination = ToBackend(cmd->destination.Get());
                // Each query result takes 8 bytes, so 3 queries zero 24 bytes. The count is
                // widened first so that the product cannot overflow 32 bits.
                const uint64_t size = uint64_t{cmd->queryCount} * 8;
                if (size != 0 && FitsIn(cmd->destinationOffset, size, destination->GetSize())) {
                    std::memset(destination->GetBackingData() + cmd->destinationOffset, 0,
                                static_cast<size_t>(size));
                }
                break;
            }
            // Pass, draw, dispatch and state commands have no effect on host storage here, but
            // they still have to be skipped so that the copies recorded after them are reached.
            case Command::BeginComputePass:
            case Command::BeginOcclusionQuery:
            case Command::BeginRenderPass:
            case Command::Dispatch:
            case Command::DispatchIndirect:
            case Command::Draw:
            case Command::DrawIndexed:
            case Command::DrawIndirect:
            case Command::DrawIndexedIndirect:
            case Command::MultiDrawIndirect:
            case Command::MultiDrawIndexedIndirect:
            case Command::EndComputePass:
            case Command::EndOcclusionQuery:
            case Command::EndRenderPass:
            case Command::InsertDebugMarker:
            case Command::PixelLocalStorageBarrier:
            case Command::PopDebugGroup:
            case Command::PushDebugGroup:
            case Command::SetComputePipeline:
            case Command::SetRenderPipeline:
            case Command::SetStencilReference:
            case Command::SetViewport:
            case Command::SetScissorRect:
            case Command::SetBlendConstant:
            case Command::SetBindGroup:
            case Command::SetImmediateData:
            case Command::SetIndexBuffer:
            case Command::SetVertexBuffer:
            case Command::WriteTimestamp:
                SkipCommand(commands, type);
                break;
        }
    }
}

// The references held here keep the staging buffer and the destination texture alive until the
// device runs the operation, which may be after the caller has let go of them.
CopyFromStagingToTextureOperation::CopyFromStagingToTextureOperation(Ref<Buffer> staging,
                                                                     const BufferCopy& layout,
                                                                     const TextureCopy& destination,
                                                                     const Extent3D& copySize)
    : mStaging(std::move(staging)),
      mLayout(layout),
      mDestination(destination),
      mCopySize(copySize) {}

CopyFromStagingToTextureOperation::~CopyFromStagingToTextureOperation() = default;

void CopyFromStagingToTextureOperation::Run() {
    // Clearing and marking the texture as written happen now, not when the upload was queued, so
    // they take effect in order with the other pending operations.
    CopyBufferToTextureOnHost(mStaging.Get(), mLayout, mDestination, mCopySize);
}

// The device's hooks for command buffers and texture uploads.

ResultOrError<Ref<CommandBufferBase>> Device::CreateCommandBuffer(
    CommandEncoder* encoder,
    const CommandBufferDescriptor* descriptor) {
    return Ref<CommandBufferBase>(CommandBuffer::Create(encoder, descriptor));
}

// Copies nothing itself: it joins the staging buffer and the layout into the BufferCopy form that
// CopyRows reads, then queues the upload. The staging bytes are read only when the operation runs,
// so they must stay unchanged until then.
MaybeError Device::CopyFromStagingToTextureImpl(BufferBase* source,
                                                const TexelCopyBufferLayout& layout,
                                                const TextureCopy& destination,
                                                const Extent3D& copySize) {
    BufferCopy bufferCopy;
    bufferCopy.buffer = source;
    bufferCopy.offset = layout.offset;
    bufferCopy.bytesPerRow = layout.bytesPerRow;
    bufferCopy.rowsPerImage = layout.rowsPerImage;
    // The buffer is passed separately as a null Buffer because Run needs its backing bytes, while
    // bufferCopy supplies the offset and strides.
    QueuePendingOperation(std::make_unique<CopyFromStagingToTextureOperation>(
        Ref<Buffer>(ToBackend(source)), bufferCopy, destination, copySize));
    return {};
}

}  // namespace velt::native::null
