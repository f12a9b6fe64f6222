// Recording of the copies that involve a Direct3D 12 texture.
#include "velt/native/d3d12/BufferTextureCopyD3D12.h"

#include <bit>

#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {

namespace {

// D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT: the drivers that need the
// depth-stencil workaround copy correctly from offsets on this grid.
constexpr uint64_t kDepthStencilCopyOffsetGrid = 512;

// One zero dimension is enough to make a copy empty, so 16 x 0 x 1 has no extent. The Record
// functions ask this before they touch initialisation state or transitions, so an empty copy
// leaves both sides as they were.
bool HasExtent(const Extent3D& size) {
    return size.width != 0 && size.height != 0 && size.depthOrArrayLayers != 0;
}

// An unchecked downcast: the copy must name a texture of this backend. The pointer is borrowed,
// and the reference held by `copy` has to outlive its use.
Texture* ToD3D12Texture(const TextureCopy& copy) {
    return static_cast<Texture*>(copy.texture.Get());
}

Buffer* ToD3D12Buffer(const BufferCopy& copy) {
    return static_cast<Buffer*>(copy.buffer.Get());
}

// An internal buffer for one copy; the resource stays alive until the
// pending serial completes (the buffer's memory is freed after that serial
// too).
ResultOrError<Ref<Buffer>> CreateTemporaryCopyBuffer(Device* device, uint64_t size) {
    BufferDescriptor descriptor = {};
    // Both usages are needed because each staging path first writes the buffer and then reads it
    // back, moving it from CopyDst to CopySrc in between.
    descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    descriptor.size = size;
    descriptor.mappedAtCreation = false;
    Ref<BufferBase> buffer;
    VELT_TRY_ASSIGN(buffer, device->CreateBuffer(&descriptor));
    Buffer* temporary = static_cast<Buffer*>(buffer.Get());
    // The callers drop their Ref as soon as recording ends, while the GPU reads the buffer only
    // when the command list runs. A D3D12 command list holds no reference to the resources it
    // names, so the device has to hold one.
    device->RetainUntilCompleted(ComPtr<IUnknown>(temporary->GetD3D12Resource()));
    return Ref<Buffer>(temporary);
}

// The texture z and array layer of slice `i` of a texture-to-texture copy:
// 2D sides step layers, 3D sides step depth, 1D sides neither.
void SliceOfCopy(const TextureCopy& copy, uint32_t i, uint32_t* layer, uint32_t* z) {
    // With origin.z = 3 and i = 2, a 2D side gives layer 5 and z 0, while a 3D side gives layer 0
    // and z 5. Calling this for both sides with the same `i` is what pairs an array layer with a
    // depth slice.
    switch (copy.texture->GetDimension()) {
        // `i` is ignored here, so a 1D side only makes sense in a copy of a single slice.
        case wgpu::TextureDimension::e1D:
            *layer = 0;
            *z = 0;
            break;
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
            *layer = copy.origin.z + i;
            *z = 0;
            break;
        case wgpu::TextureDimension::e3D:
            *layer = 0;
            *z = copy.origin.z + i;
            break;
    }
}

}  // namespace

// All depth slices of a 3D texture's mip level share one subresource. Callers therefore pass
// arrayLayer 0 for 3D textures and express the slice in the copy box or in the destination z
// instead. The location borrows the resource and adds no reference.
D3D12_TEXTURE_COPY_LOCATION MakeTextureCopyLocation(Texture* texture,
                                                    uint32_t mipLevel,
                                                    uint32_t arrayLayer,
                                                    Aspect aspect) {
    D3D12_TEXTURE_COPY_LOCATION location = {};
    location.pResource = texture->GetD3D12Resource();
    location.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    location.SubresourceIndex = texture->GetSubresourceIndex(mipLevel, arrayLayer, aspect);
    return location;
}

// Splits the work in two: the Compute functions turn the layout into a list of regions, and
// EncodeCopyRegions records that list against one texture subresource. The layers of a 2D texture
// reuse a list by passing a different base offset into the buffer.
MaybeError EncodeBufferTextureCopyWithResource(CopyDirection direction,
                                               ID3D12GraphicsCommandList* commandList,
                                               ID3D12Resource* bufferResource,
                                               uint64_t offset,
                                               uint32_t bytesPerRow,
                                               uint32_t rowsPerImage,
                                               const TextureCopy& textureCopy,
                                               const Extent3D& copySize) {
    if (!HasExtent(copySize)) {
        return {};
    }
    Texture* texture = ToD3D12Texture(textureCopy);
    const Aspect aspect = textureCopy.aspect;
    // Block and copy format belong to the aspect, not to the whole format: the depth and stencil
    // parts of a combined format have different texel sizes and are copied separately.
    const TexelBlockInfo& block = texture->GetFormat().GetAspectInfo(aspect).block;
    const DXGI_FORMAT format = texture->GetCopyFormat(aspect);
    // Without this toggle the regions must respect D3D12's placement rules, a row pitch in
    // multiples of 256 and a footprint offset in multiples of 512. The toggle selects the region
    // maths that does without them.
    const bool relaxed = texture->GetDevice()->IsToggleEnabled(
        Toggle::D3d12RelaxBufferTextureCopyPitchAndOffsetAlignment);
    const uint32_t mipLevel = textureCopy.mipLevel;
    const Origin3D& origin = textureCopy.origin;

    switch (texture->GetDimension()) {
        case wgpu::TextureDimension::e1D: {
            const CopyRegionList regions =
                relaxed
                    ? ComputeRelaxedCopyRegions(direction, origin, copySize, block, offset,
                                                bytesPerRow)
                    : ComputeCopyRegions(direction, origin, copySize, block, offset, bytesPerRow);
            VELT_TRY(EncodeCopyRegions(direction, commandList, regions, bufferResource, 0,
                                       MakeTextureCopyLocation(texture, mipLevel, 0, aspect),
                                       format));
            break;
        }
        // An undefined dimension is handled as 2D, here as well as in SliceOfCopy.
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D: {
            // One factor is widened before the multiplication because the product can exceed 32
            // bits: 65536 bytes per row times 65536 rows would wrap to 0. rowsPerImage counts rows
            // of blocks, not of texels.
            const uint64_t bytesPerLayer = uint64_t{bytesPerRow} * rowsPerImage;
            if (relaxed) {
                // With no offset alignment to keep, the regions of the first layer fit every other
                // layer, and only the base offset i * bytesPerLayer changes.
                const CopyRegionList regions = ComputeRelaxedCopyRegions(
                    direction, origin, copySize, block, offset, bytesPerRow);
                for (uint32_t i = 0; i < copySize.depthOrArrayLayers; ++i) {
                    VELT_TRY(EncodeCopyRegions(
                        direction, commandList, regions, bufferResource, i * bytesPerLayer,
                        MakeTextureCopyLocation(texture, mipLevel, origin.z + i, aspect), format));
                }
                break;
            }
            // Two lists are needed because a layer's size may be a multiple of 256 but not of 512.
            // With 256 bytes per row and 3 rows, a layer takes 768 bytes, so neighbouring layers
            // sit differently on the 512 grid. Two layers take 1536 bytes, which is 3 * 512, so
            // all even layers share one alignment and all odd layers share another.
            const LayerCopyRegions layers = ComputeLayerCopyRegions(
                direction, origin, copySize, block, offset, bytesPerRow, rowsPerImage);
            // Both entries start at 0, so the regions in layers.odd must already include the step
            // of one layer from the copy's offset. For layers of 768 bytes, layers 0, 1, 2 and 3
            // get the base offsets 0, 0, 1536 and 1536.
            uint64_t baseOffsets[2] = {0, 0};
            for (uint32_t i = 0; i < copySize.depthOrArrayLayers; ++i) {
                const uint32_t parity = i % 2;
                VELT_TRY(EncodeCopyRegions(
                    direction, commandList, parity == 0 ? layers.even : layers.odd, bufferResource,
                    baseOffsets[parity],
                    MakeTextureCopyLocation(texture, mipLevel, origin.z + i, aspect), format));
                // Advances only the parity just used, and by two layers, which keeps the base a
                // multiple of 512 when the row pitch is a multiple of 256.
                baseOffsets[parity] += 2 * bytesPerLayer;
            }
            break;
        }
        case wgpu::TextureDimension::e3D: {
            // The volume functions also take rowsPerImage because the regions themselves span the
            // depth slices. That is why one call with base offset 0 and a single texture location
            // covers the whole copy.
            const CopyRegionList regions =
                relaxed ? ComputeRelaxedVolumeCopyRegions(direction, origin, copySize, block,
                                                          offset, bytesPerRow, rowsPerImage)
                        : ComputeVolumeCopyRegions(direction, origin, copySize, block, offset,
                                                   bytesPerRow, rowsPerImage);
            VELT_TRY(EncodeCopyRegions(direction, commandList, regions, bufferResource, 0,
                                       MakeTextureCopyLocation(texture, mipLevel, 0, aspect),
                                       format));
            break;
        }
    }
    return {};
}

MaybeError EncodeBufferTextureCopy(CopyDirection direction,
                                   ID3D12GraphicsCommandList* commandList,
                                   const BufferCopy& bufferCopy,
                                   const TextureCopy& textureCopy,
                                   const Extent3D& copySize) {
    Buffer* buffer = ToD3D12Buffer(bufferCopy);
    ID3D12Resource* resource = buffer->GetD3D12Resource();
    Texture* texture = ToD3D12Texture(textureCopy);
    const TexelBlockInfo& block = texture->GetFormat().GetAspectInfo(textureCopy.aspect).block;
    // The sizes are unsigned, so an offset past the end has to be caught before subtracting. A
    // 1000-byte buffer with offset 1200 yields 0 rather than a huge wrapped value.
    const uint64_t sizeFromOffset =
        buffer->GetSize() > bufferCopy.offset ? buffer->GetSize() - bufferCopy.offset : 0;
    // Only 3D copies can need this, since 1D and 2D copies never put several slices into one
    // footprint. Take two slices of 4 rows with rowsPerImage 8: a footprint over both counts 16
    // rows, yet the buffer may end after row 12. On its own, the last slice needs just its 4 rows.
    if (texture->GetDimension() == wgpu::TextureDimension::e3D &&
        CopiesLastVolumeSliceAlone(copySize, block, bufferCopy.bytesPerRow, bufferCopy.rowsPerImage,
                                   sizeFromOffset)) {
        const uint32_t depth = copySize.depthOrArrayLayers;
        // The head keeps the original offset and origin and loses only the last slice. If the copy
        // has a single slice, the head's depth becomes 0 and the callee records nothing for it.
        Extent3D head = copySize;
        head.depthOrArrayLayers = depth - 1;
        VELT_TRY(EncodeBufferTextureCopyWithResource(direction, commandList, resource,
                                                     bufferCopy.offset, bufferCopy.bytesPerRow,
                                                     bufferCopy.rowsPerImage, textureCopy, head));
        TextureCopy last = textureCopy;
        last.origin.z += depth - 1;
        Extent3D tail = copySize;
        tail.depthOrArrayLayers = 1;
        // The tail starts depth - 1 full images after the offset. With offset 512, depth 4, 256
        // bytes per row and 8 rows per image, that is 512 + 3 * 2048 = 6656. Widening the first
        // factor keeps the whole product in 64 bits.
        return EncodeBufferTextureCopyWithResource(
            direction, commandList, resource,
            bufferCopy.offset +
                uint64_t{depth - 1} * bufferCopy.bytesPerRow * bufferCopy.rowsPerImage,
            bufferCopy.bytesPerRow, bufferCopy.rowsPerImage, last, tail);
    }
    return EncodeBufferTextureCopyWithResource(direction, commandList, resource, bufferCopy.offset,
                                               bufferCopy.bytesPerRow, bufferCopy.rowsPerImage,
                                               textureCopy, copySize);
}

// All three conditions must hold. The texture is judged by the flags its resource was created
// with, not by its format, and an offset of 256 needs staging while 0 or 1024 does not.
bool NeedsStagingForDepthStencilCopy(const Device* device,
                                     const BufferCopy& bufferCopy,
                                     const TextureCopy& textureCopy) {
    return device->IsToggleEnabled(
               Toggle::
                   D3d12UseTempBufferInDepthStencilTextureAndBufferCopyWithNonZeroBufferOffset) &&
           (ToD3D12Texture(textureCopy)->GetResourceFlags() &
            D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) != 0 &&
           bufferCopy.offset % kDepthStencilCopyOffsetGrid != 0;
}

// The buffer in `bufferCopy` gets no transition here. Callers must already have put it in CopySrc
// or CopyDst to suit the direction, as both Record functions do.
MaybeError CopyThroughStagingBuffer(CommandRecordingContext* context,
                                    CopyDirection direction,
                                    const BufferCopy& bufferCopy,
                                    const TextureCopy& textureCopy,
                                    const Extent3D& copySize) {
    Texture* texture = ToD3D12Texture(textureCopy);
    Device* device = static_cast<Device*>(texture->GetDevice());
    const TexelBlockInfo& block = texture->GetFormat().GetAspectInfo(textureCopy.aspect).block;
    uint64_t size = 0;
    // This size serves both as the temporary buffer's size and as the length of the
    // buffer-to-buffer copy. A failure here or in the allocation returns before anything is
    // recorded.
    VELT_TRY_ASSIGN(size, ComputeRequiredBytesInCopy(block, copySize, bufferCopy.bytesPerRow,
                                                     bufferCopy.rowsPerImage));
    Ref<Buffer> temporary;
    VELT_TRY_ASSIGN(temporary, CreateTemporaryCopyBuffer(device, size));
    // Keeping the same row pitch and rows per image makes the two buffers match byte for byte, so
    // one linear copy joins them. Only the offset changes, to 0, which lies on the 512 grid.
    BufferCopy temporaryCopy;
    temporaryCopy.buffer = temporary;
    temporaryCopy.offset = 0;
    temporaryCopy.bytesPerRow = bufferCopy.bytesPerRow;
    temporaryCopy.rowsPerImage = bufferCopy.rowsPerImage;
    // In either direction the temporary buffer is written first and read second, so it starts out
    // in CopyDst.
    temporary->TransitionNow(context, wgpu::BufferUsage::CopyDst);

    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    ID3D12Resource* bufferResource = ToD3D12Buffer(bufferCopy)->GetD3D12Resource();
    switch (direction) {
        case CopyDirection::TextureToBuffer:
            // This goes through EncodeBufferTextureCopy rather than straight to the resource
            // variant because the temporary buffer is sized to the required bytes only, so a 3D
            // copy may need its last slice recorded alone.
            VELT_TRY(EncodeBufferTextureCopy(CopyDirection::TextureToBuffer, commandList,
                                             temporaryCopy, textureCopy, copySize));
            // The transition has to sit between the write and the read of the temporary buffer.
            // Moved to either side, one of the two copies would find it in the wrong state.
            temporary->TransitionNow(context, wgpu::BufferUsage::CopySrc);
            commandList->CopyBufferRegion(bufferResource, bufferCopy.offset,
                                          temporary->GetD3D12Resource(), 0, size);
            break;
        case CopyDirection::BufferToTexture:
            commandList->CopyBufferRegion(temporary->GetD3D12Resource(), 0, bufferResource,
                                          bufferCopy.offset, size);
            temporary->TransitionNow(context, wgpu::BufferUsage::CopySrc);
            VELT_TRY(EncodeBufferTextureCopy(CopyDirection::BufferToTexture, commandList,
                                             temporaryCopy, textureCopy, copySize));
            break;
    }
    return {};
}

MaybeError CopyTextureThroughBuffer(CommandRecordingContext* context,
                                    const TextureCopy& source,
                                    const TextureCopy& destination,
                                    const Extent3D& copySize) {
    Texture* sourceTexture = ToD3D12Texture(source);
    Device* device = static_cast<Device*>(sourceTexture->GetDevice());
    // The buffer is laid out by the source's block, but the second encode below looks up the block
    // of the destination's own aspect. The two must agree in dimensions and byte size for the data
    // to be read back as it was written.
    const TexelBlockInfo& block = sourceTexture->GetFormat().GetAspectInfo(source.aspect).block;
    // Counts rows of blocks: 64 texel rows of a format with 4 x 4 blocks give 16. The divisions
    // here and for the width round down, so the extent must be a whole number of blocks.
    const uint32_t rowsPerImage = copySize.height / block.height;
    const uint64_t rowBytes = uint64_t{copySize.width / block.width} * block.byteSize;
    // Rounds up to D3D12's row pitch alignment of 256. A row of 65 texels of 4 bytes has 260 bytes
    // and becomes 515 / 256 * 256 = 512, while a row of exactly 256 stays as it is.
    const uint64_t bytesPerRow = (rowBytes + D3D12_TEXTURE_DATA_PITCH_ALIGNMENT - 1) /
                                 D3D12_TEXTURE_DATA_PITCH_ALIGNMENT *
                                 D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
    // The layout stores the pitch in 32 bits, so a larger value has to be rejected before the
    // casts below would truncate it.
    if (bytesPerRow > UINT32_MAX) {
        return VELT_OUT_OF_MEMORY_ERROR("The copy through a buffer needs rows that are too large.");
    }
    uint64_t size = 0;
    VELT_TRY_ASSIGN(size, ComputeRequiredBytesInCopy(
                              block, copySize, static_cast<uint32_t>(bytesPerRow), rowsPerImage));
    Ref<Buffer> temporary;
    VELT_TRY_ASSIGN(temporary, CreateTemporaryCopyBuffer(device, size));
    BufferCopy temporaryCopy;
    temporaryCopy.buffer = temporary;
    temporaryCopy.offset = 0;
    temporaryCopy.bytesPerRow = static_cast<uint32_t>(bytesPerRow);
    temporaryCopy.rowsPerImage = rowsPerImage;

    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    temporary->TransitionNow(context, wgpu::BufferUsage::CopyDst);
    VELT_TRY(EncodeBufferTextureCopy(CopyDirection::TextureToBuffer, commandList, temporaryCopy,
                                     source, copySize));
    temporary->TransitionNow(context, wgpu::BufferUsage::CopySrc);
    return EncodeBufferTextureCopy(CopyDirection::BufferToTexture, commandList, temporaryCopy,
                                   destination, copySize);
}

MaybeError RecordCopyBufferToTexture(CommandRecordingContext* context,
                                     const BufferCopy& source,
                                     const TextureCopy& destination,
                                     const Extent3D& copySize) {
    if (!HasExtent(copySize)) {
        return {};
    }
    Buffer* buffer = ToD3D12Buffer(source);
    Texture* texture = ToD3D12Texture(destination);
    // The copy reads the buffer, so its contents must be defined first, whatever the extent of the
    // copy.
    VELT_TRY(buffer->InitializeContentsIfNeeded(context));
    const SubresourceRange range = GetSubresourcesAffectedByCopy(destination, copySize);
    // When the copy replaces whole subresources, clearing them first would be wasted work. A
    // partial copy must initialise them, otherwise the texels outside the copied box would count
    // as initialised without ever having been written.
    if (IsCompleteSubresourceCopiedTo(texture, copySize, destination.mipLevel,
                                      destination.aspect)) {
        texture->SetSubresourceInitialized(true, range);
    } else {
        VELT_TRY(texture->InitializeSubresourcesIfNeeded(context, range));
    }
    // The transitions follow the initialisation, which works on the same context and may need
    // other states. This way the copy finds both resources in the states it requires, on the
    // direct path and on the staging path alike.
    buffer->TransitionNow(context, wgpu::BufferUsage::CopySrc);
    texture->TransitionNow(context, wgpu::TextureUsage::CopyDst, range);
    if (NeedsStagingForDepthStencilCopy(static_cast<Device*>(texture->GetDevice()), source,
                                        destination)) {
        return CopyThroughStagingBuffer(context, CopyDirection::BufferToTexture, source,
                                        destination, copySize);
    }
    return EncodeBufferTextureCopy(CopyDirection::BufferToTexture, context->GetCommandList(),
                                   source, destination, copySize);
}

MaybeError RecordCopyTextureToBuffer(CommandRecordingContext* context,
                                     const TextureCopy& source,
                                     const BufferCopy& destination,
                                     const Extent3D& copySize) {
    if (!HasExtent(copySize)) {
        return {};
    }
    Buffer* buffer = ToD3D12Buffer(destination);
    Texture* texture = ToD3D12Texture(source);
    // Only a copy that replaces the entire buffer may skip the initialisation. In any other case
    // the bytes it leaves alone must already hold defined contents.
    if (IsFullBufferOverwrittenInTextureToBufferCopy(source, destination, copySize)) {
        buffer->SetInitialized(true);
    } else {
        VELT_TRY(buffer->InitializeContentsIfNeeded(context));
    }
    const SubresourceRange range = GetSubresourcesAffectedByCopy(source, copySize);
    // The texture is the side being read here, so there is no shortcut as for the buffer: its
    // subresources must be initialised even when they are copied whole.
    VELT_TRY(texture->InitializeSubresourcesIfNeeded(context, range));
    texture->TransitionNow(context, wgpu::TextureUsage::CopySrc, range);
    buffer->TransitionNow(context, wgpu::BufferUsage::CopyDst);
    // The helpers take the buffer side before the texture side in both directions, hence
    // destination before source here.
    if (NeedsStagingForDepthStencilCopy(static_cast<Device*>(texture->GetDevice()), destination,
                                        source)) {
        return CopyThroughStagingBuffer(context, CopyDirection::TextureToBuffer, destination,
                                        source, copySize);
    }
    return EncodeBufferTextureCopy(CopyDirection::TextureToBuffer, context->GetCommandList(),
                                   destination, source, copySize);
}

// Only decides and records nothing. The two workarounds never compete with the CopyResource path,
// which needs equal dimensions and a single mip level, whereas they need different dimensions or a
// source level above 0.
TextureCopyPath ChooseTextureCopyPath(const TextureCopy& source,
                                      const TextureCopy& destination,
                                      const Extent3D& copySize) {
    const TextureBase* sourceTexture = source.texture.Get();
    const TextureBase* destinationTexture = destination.texture.Get();
    const DeviceBase* device = sourceTexture->GetDevice();
    const wgpu::TextureDimension sourceDimension = sourceTexture->GetDimension();
    const wgpu::TextureDimension destinationDimension = destinationTexture->GetDimension();
    const Format& sourceFormat = sourceTexture->GetFormat();
    if (device->IsToggleEnabled(
            Toggle::D3d12UseTempBufferInTextureToTextureCopyBetweenDifferentDimensions) &&
        sourceDimension != destinationDimension) {
        return TextureCopyPath::ThroughBuffer;
    }
    // The single-bit test comes first so that GetAspectInfo is asked about one aspect only; a
    // combined depth and stencil mask stops there. Blocks of 1 or 2 bytes qualify and blocks of 4
    // do not. A copy from level 2 to level 1 takes the buffer, one from level 1 to level 2 does
    // not.
    if (device->IsToggleEnabled(
            Toggle::UseTempBufferInSmallFormatTextureToTextureCopyFromGreaterToLessMipLevel) &&
        std::popcount(static_cast<uint8_t>(source.aspect)) == 1 &&
        sourceFormat.GetAspectInfo(source.aspect).block.byteSize < 4 &&
        destination.mipLevel < source.mipLevel) {
        return TextureCopyPath::ThroughBuffer;
    }
    auto equalsExtent = [&](const Extent3D& size) {
        return size.width == copySize.width && size.height == copySize.height &&
               size.depthOrArrayLayers == copySize.depthOrArrayLayers;
    };
    // CopyResource takes no region and copies everything, so the request has to amount to
    // everything: all aspects of the source format, the only mip level, and the full extent of
    // both textures. Copying just the depth of a depth-stencil texture, or one layer of six, falls
    // through to Regions.
    if (source.aspect == sourceFormat.aspects && sourceDimension == destinationDimension &&
        sourceTexture->GetNumMipLevels() == 1 && destinationTexture->GetNumMipLevels() == 1 &&
        equalsExtent(sourceTexture->GetAspectSize(source.aspect)) &&
        equalsExtent(destinationTexture->GetAspectSize(destination.aspect))) {
        return TextureCopyPath::WholeResource;
    }
    return TextureCopyPath::Regions;
}

MaybeError RecordCopyTextureToTexture(CommandRecordingContext* context,
                                      const TextureCopy& source,
                                      const TextureCopy& destination,
                                      const Extent3D& copySize) {
    if (!HasExtent(copySize)) {
        return {};
    }
    Texture* sourceTexture = ToD3D12Texture(source);
    Texture* destinationTexture = ToD3D12Texture(destination);
    const SubresourceRange sourceRange = GetSubresourcesAffectedByCopy(source, copySize);
    const SubresourceRange destinationRange = GetSubresourcesAffectedByCopy(destination, copySize);

    VELT_TRY(sourceTexture->InitializeSubresourcesIfNeeded(context, sourceRange));
    if (IsCompleteSubresourceCopiedTo(destinationTexture, copySize, destination.mipLevel,
                                      destination.aspect)) {
        destinationTexture->SetSubresourceInitialized(true, destinationRange);
    } else {
        VELT_TRY(destinationTexture->InitializeSubresourcesIfNeeded(context, destinationRange));
    }
    // Each transition covers only the copied range, so the source and destination may be different
    // subresources of the same texture, each in its own state.
    sourceTexture->TransitionNow(context, wgpu::TextureUsage::CopySrc, sourceRange);
    destinationTexture->TransitionNow(context, wgpu::TextureUsage::CopyDst, destinationRange);

    // Two of the paths finish the command here; only Regions goes on to the loop below. All three
    // rely on the transitions above.
    switch (ChooseTextureCopyPath(source, destination, copySize)) {
        case TextureCopyPath::ThroughBuffer:
            return CopyTextureThroughBuffer(context, source, destination, copySize);
        case TextureCopyPath::WholeResource:
            context->GetCommandList()->CopyResource(destinationTexture->GetD3D12Resource(),
                                                    sourceTexture->GetD3D12Resource());
            return {};
        case TextureCopyPath::Regions:
            break;
    }

    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    const wgpu::TextureDimension sourceDimension = sourceTexture->GetDimension();
    const wgpu::TextureDimension destinationDimension = destinationTexture->GetDimension();
    // A subresource index names a single aspect, so the mask is walked bit by bit. A copy of both
    // depth and stencil makes two passes, and the source's mask drives both sides.
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const Aspect aspect = static_cast<Aspect>(1u << bit);
        if (!HasAspect(sourceRange.aspects, aspect)) {
            continue;
        }
        // Between two volumes a single box can span all slices, with the first slice given by the
        // box on the source side and by origin.z on the destination side.
        if (sourceDimension == wgpu::TextureDimension::e3D &&
            destinationDimension == wgpu::TextureDimension::e3D) {
            const D3D12_TEXTURE_COPY_LOCATION destinationLocation =
                MakeTextureCopyLocation(destinationTexture, destination.mipLevel, 0, aspect);
            const D3D12_TEXTURE_COPY_LOCATION sourceLocation =
                MakeTextureCopyLocation(sourceTexture, source.mipLevel, 0, aspect);
            const D3D12_BOX box = MakeCopyBox(source.origin, copySize);
            commandList->CopyTextureRegion(&destinationLocation, destination.origin.x,
                                           destination.origin.y, destination.origin.z,
                                           &sourceLocation, &box);
            continue;
        }
        // If either side has array layers, each layer is a subresource of its own and needs its
        // own call. For a 2D source at origin.z = 4 and a 3D destination at origin.z = 2, step i =
        // 1 copies layer 5 into depth slice 3 of subresource layer 0.
        for (uint32_t i = 0; i < copySize.depthOrArrayLayers; ++i) {
            uint32_t sourceLayer = 0;
            uint32_t sourceZ = 0;
            uint32_t destinationLayer = 0;
            uint32_t destinationZ = 0;
            SliceOfCopy(source, i, &sourceLayer, &sourceZ);
            SliceOfCopy(destination, i, &destinationLayer, &destinationZ);
            const D3D12_TEXTURE_COPY_LOCATION destinationLocation = MakeTextureCopyLocation(
                destinationTexture, destination.mipLevel, destinationLayer, aspect);
            const D3D12_TEXTURE_COPY_LOCATION sourceLocation =
                MakeTextureCopyLocation(sourceTexture, source.mipLevel, sourceLayer, aspect);
            // The box is one slice deep and starts at sourceZ. That is 0 for a 1D or 2D source,
            // whose layer is already chosen by the subresource index, so origin.z must not be
            // applied again here.
            const D3D12_BOX box = MakeCopyBox({source.origin.x, source.origin.y, sourceZ},
                                              {copySize.width, copySize.height, 1});
            commandList->CopyTextureRegion(&destinationLocation, destination.origin.x,
                                           destination.origin.y, destinationZ, &sourceLocation,
                                           &box);
        }
    }
    return {};
}

}  // namespace velt::native::d3d12
