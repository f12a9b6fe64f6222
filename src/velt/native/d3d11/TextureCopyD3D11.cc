// Direct3D 11 texture copies, and what goes through auxiliary textures:
// reads through staging textures, writes into combined depth-stencil formats,
// clears of block-compressed textures and sampling of the stencil aspect.
#include <cstring>
#include <vector>

#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {

namespace {

using Microsoft::WRL::ComPtr;

// Where depth and stencil sit in a texel of a combined depth-stencil format
// as staging textures hold it.
struct CombinedTexelLayout {
    // Distance in bytes from one texel to the next in a mapped row. Loops over a row step by this,
    // never by the size of the aspect they pick out.
    uint32_t texelSize;
    // Depth starts at byte 0 of the texel in both layouts, so its size is all that has to be kept.
    uint32_t depthSize;
    // Stencil is a single byte at this offset, which is why callers copy 1 byte for it and need no
    // size here.
    uint32_t stencilOffset;
};

// Expects the typed format that GetD3D11Format returns, not the typeless one the staging resource
// itself was created with. Whatever is not the 8-byte format gets the 4-byte layout without a
// check, so callers must know beforehand that the format is a combined one.
CombinedTexelLayout CombinedTexelLayoutOf(DXGI_FORMAT format) {
    if (format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT) {
        // Bytes 0 to 3 are the float depth, byte 4 is the stencil and bytes 5 to 7 carry nothing.
        // Texel 2 of a row therefore starts at byte 16 and has its stencil at byte 20.
        return {8, 4, 4};
    }
    // DXGI_FORMAT_D24_UNORM_S8_UINT.
    return {4, 3, 3};
}

// A descriptor of one of the backend's own textures, modelled on `texture`.
TextureDescriptor AuxiliaryTextureDescriptor(const TextureBase* texture,
                                             const char* label,
                                             wgpu::TextureUsage usage,
                                             const Extent3D& size,
                                             wgpu::TextureFormat format,
                                             uint32_t mipLevelCount) {
    // Dimension and sample count are taken over from the texture so that the two can be copied
    // into each other; the rest is the caller's choice. The label pointer goes in with WGPU_STRLEN
    // as its length, so it must be a null-terminated string that lives as long as the descriptor
    // is in use.
    TextureDescriptor descriptor = {};
    descriptor.label = {label, WGPU_STRLEN};
    descriptor.usage = static_cast<WGPUTextureUsage>(usage);
    descriptor.dimension = static_cast<WGPUTextureDimension>(texture->GetDimension());
    descriptor.size = size;
    descriptor.format = static_cast<WGPUTextureFormat>(format);
    descriptor.mipLevelCount = mipLevelCount;
    descriptor.sampleCount = texture->GetSampleCount();
    return descriptor;
}

}  // namespace

// static
MaybeError Texture::Copy(const ScopedCommandRecordingContext* ctx,
                         const CopyTextureToTextureCmd& copy) {
    // Brings the initialization state of both sides in order and leaves the copying to
    // CopyInternal. Callers that must not touch that state, such as WriteDepthStencilStaged, call
    // CopyInternal directly.
    Texture* source = static_cast<Texture*>(copy.source.texture.Get());
    Texture* destination = static_cast<Texture*>(copy.destination.texture.Get());
    if (source->GetDimension() != destination->GetDimension()) {
        return VELT_INTERNAL_ERROR("Unimplemented: %s",
                                   "Copy between textures with different dimensions");
    }
    // The source has to hold defined contents before it is read: a subresource never written is
    // cleared to zero here, so that the copy does not spread stale memory.
    VELT_TRY(source->InitializeSubresourcesIfNeeded(
        ctx, GetSubresourcesAffectedByCopy(copy.source, copy.copySize)));
    const SubresourceRange destinationRange =
        GetSubresourcesAffectedByCopy(copy.destination, copy.copySize);
    // A copy that replaces the whole subresource makes a clear beforehand wasted work, so the
    // destination is just marked. A partial copy leaves texels around it that later reads will
    // see, and those must be zero and not undefined.
    if (IsCompleteSubresourceCopiedTo(destination, copy.copySize, copy.destination.mipLevel,
                                      copy.destination.aspect)) {
        destination->SetSubresourceInitialized(true, destinationRange);
    } else {
        VELT_TRY(destination->InitializeSubresourcesIfNeeded(ctx, destinationRange));
    }
    return CopyInternal(ctx, copy);
}

// static
MaybeError Texture::CopyInternal(const ScopedCommandRecordingContext* ctx,
                                 const CopyTextureToTextureCmd& copy) {
    // Issues one CopySubresourceRegion per array layer and neither reads nor changes the
    // initialization state. The array layers come from the two origins through
    // GetSubresourcesAffectedByCopy, so origin.z must hold the first layer of an array texture.
    const TextureCopy& src = copy.source;
    const TextureCopy& dst = copy.destination;
    Texture* source = static_cast<Texture*>(src.texture.Get());
    Texture* destination = static_cast<Texture*>(dst.texture.Get());
    const Extent3D& size = copy.copySize;

    // The fields are left, top, front, right, bottom, back, with the last three exclusive. For 1D
    // and 2D textures the depth range is fixed at 0 to 1, because a layer is chosen by the
    // subresource index and not by the box.
    D3D11_BOX box = {
        src.origin.x, src.origin.y, 0, src.origin.x + size.width, src.origin.y + size.height, 1};
    // A 3D texture has one subresource per mip level that holds all the slices, so here origin.z
    // and the depth of the copy belong in the box. Slices 2 to 4 give front 2 and back 5.
    if (source->GetDimension() == wgpu::TextureDimension::e3D) {
        box.front = src.origin.z;
        box.back = src.origin.z + size.depthOrArrayLayers;
    }
    // Direct3D 11 copies depth-stencil and multisampled subresources only as a whole and wants a
    // null box for them. A box with the same extent would not do, so full coverage on both sides
    // is turned into a null box below.
    const bool whole = source->CoversFullSubresource(src.mipLevel, src.aspect, size) &&
                       destination->CoversFullSubresource(dst.mipLevel, dst.aspect, size);

    const SubresourceRange sourceRange = GetSubresourcesAffectedByCopy(src, size);
    const SubresourceRange destinationRange = GetSubresourcesAffectedByCopy(dst, size);
    // Same split for the destination: a depth slice for 3D, and 0 otherwise, since the layer is
    // already part of the subresource index.
    const UINT dstZ = destination->GetDimension() == wgpu::TextureDimension::e3D ? dst.origin.z : 0;
    // Layers are paired by position. Copying two layers from layer 3 to layer 5 runs 3 to 5 and
    // then 4 to 6.
    for (uint32_t i = 0; i < sourceRange.layerCount; ++i) {
        ctx->CopySubresourceRegion(
            destination->GetD3D11Resource(),
            destination->SubresourceIndex(dst.mipLevel, destinationRange.baseArrayLayer + i,
                                          dst.aspect),
            dst.origin.x, dst.origin.y, dstZ, source->GetD3D11Resource(),
            source->SubresourceIndex(src.mipLevel, sourceRange.baseArrayLayer + i, src.aspect),
            whole ? nullptr : &box);
    }
    return {};
}

// Block-compressed textures cannot be render targets, so the clear is done on an uncompressed
// texture whose texels are as large as one block, and the result is copied over. Direct3D 11
// allows such a copy between formats when texel and block have the same size, and then one interim
// texel fills one block.
MaybeError Texture::ClearViaInterim(const ScopedCommandRecordingContext* ctx,
                                    const SubresourceRange& range,
                                    ClearValue clearValue) {
    const TexelBlockInfo& block = GetFormat().GetAspectInfo(range.aspects).block;
    const wgpu::TextureFormat format = GetFormat().format;
    // An uncompressed texel of the size of one block.
    const bool eightByteBlocks = format == wgpu::TextureFormat::BC1RGBAUnorm ||
                                 format == wgpu::TextureFormat::BC1RGBAUnormSrgb ||
                                 format == wgpu::TextureFormat::BC4RUnorm ||
                                 format == wgpu::TextureFormat::BC4RSnorm;
    const wgpu::TextureFormat interimFormat =
        eightByteBlocks ? wgpu::TextureFormat::RGBA16Uint : wgpu::TextureFormat::RGBA32Uint;
    // The interim is as wide and high in texels as this texture, although a quarter of each would
    // do for 4 by 4 blocks. One interim thus covers the box of each mip level copied below.
    const TextureDescriptor descriptor = AuxiliaryTextureDescriptor(
        this, "CopyUncompressedTextureToCompressedTexureInterim", wgpu::TextureUsage::None,
        {GetWidth(Aspect::Color), GetHeight(Aspect::Color), 1}, interimFormat, 1);
    Ref<Texture> interim;
    VELT_TRY_ASSIGN(interim, Create(GetDevice(), Unpack(&descriptor), Kind::Interim));

    // Every bit of a block set: 0x0101 per 16-bit channel, 0x01010101 per
    // 32-bit one (as a float, exact in neither case: the view writes the
    // value converted to the channel's integer).
    float color = 0.0f;
    // 257 is 0x0101, so each byte of a 16-bit channel becomes 0x01, the same byte that
    // ClearByUpload uses for its non-zero fill.
    if (clearValue == ClearValue::NonZero) {
        color = eightByteBlocks ? 257.0f : static_cast<float>(16843009.0);
    }
    // The interim has a renderable format, so its creation added the render attachment usage that
    // the view clear needs. Depth and stencil values are passed along but have no effect on a
    // colour format.
    VELT_TRY(interim->ClearByViews(ctx, SubresourceRange::MakeSingle(Aspect::Color, 0, 0),
                                   clearValue, color,
                                   clearValue == ClearValue::NonZero ? 1.0f : 0.0f,
                                   clearValue == ClearValue::NonZero ? 1 : 0));

    for (uint32_t layer = range.baseArrayLayer; layer < range.baseArrayLayer + range.layerCount;
         ++layer) {
        for (uint32_t level = range.baseMipLevel; level < range.baseMipLevel + range.levelCount;
             ++level) {
            // The range as a whole needed a clear, but parts of it may already hold data, which a
            // zero clear must not overwrite. A non-zero clear does not look at the state.
            if (clearValue == ClearValue::Zero &&
                IsSubresourceInitialized(
                    SubresourceRange::MakeSingle(range.aspects, layer, level))) {
                continue;
            }
            // The box counts interim texels, not texels of this texture. A level with a physical
            // size of 16 by 16 and 4 by 4 blocks takes a box of 4 by 4.
            const Extent3D physical = GetMipLevelPhysicalSize(level, Aspect::Color);
            const D3D11_BOX box = {
                0, 0, 0, physical.width / block.width, physical.height / block.height, 1};
            // Every depth slice of a 3D level: the interim holds one.
            for (uint32_t z = 0; z < physical.depthOrArrayLayers; ++z) {
                ctx->CopySubresourceRegion(mD3D11Resource.Get(),
                                           SubresourceIndex(level, layer, Aspect::Color), 0, 0, z,
                                           interim->GetD3D11Resource(),
                                           interim->SubresourceIndex(0, 0, Aspect::Color), &box);
            }
        }
    }
    interim->Destroy();
    return {};
}

// Copies the region into a staging texture, which the CPU can map, and has that texture feed the
// callback. For an array texture the layer copied is the one in origin.z, so origin.z and
// range.baseArrayLayer must agree, as they do in GetStencilSRV.
MaybeError Texture::Read(const ScopedCommandRecordingContext* ctx,
                         const SubresourceRange& range,
                         const Origin3D& origin,
                         Extent3D size,
                         uint32_t bytesPerRow,
                         uint32_t rowsPerImage,
                         const ReadCallback& callback) {
    VELT_TRY(InitializeSubresourcesIfNeeded(ctx, range));
    // The staging texture is exactly as large as the region, not as the source level, so the
    // region starts at its origin and the copy covers the destination completely.
    const TextureDescriptor descriptor =
        AuxiliaryTextureDescriptor(this, "CopyTextureToBufferStaging", wgpu::TextureUsage::None,
                                   size, GetFormat().format, range.levelCount);
    Ref<Texture> staging;
    VELT_TRY_ASSIGN(staging, Create(GetDevice(), Unpack(&descriptor), Kind::Staging));

    CopyTextureToTextureCmd copy;
    copy.source.texture = this;
    copy.source.mipLevel = range.baseMipLevel;
    copy.source.origin = origin;
    copy.source.aspect = range.aspects;
    copy.destination.texture = staging;
    copy.destination.mipLevel = 0;
    copy.destination.origin = {0, 0, 0};
    copy.destination.aspect = range.aspects;
    copy.copySize = size;
    VELT_TRY(Copy(ctx, copy));

    // Layers and levels are counted from 0 again here, because the staging texture holds nothing
    // but the region.
    MaybeError result = staging->ReadThroughStaging(
        ctx, SubresourceRange(range.aspects, {0, range.layerCount}, {0, range.levelCount}),
        {0, 0, 0}, size, bytesPerRow, rowsPerImage, callback);
    // The error, if there is one, is held in result so that the staging texture is destroyed
    // before it is returned.
    staging->Destroy();
    return result;
}

// Runs on the staging texture itself, so mD3D11Resource is the mappable copy. The offsets given to
// the callback follow bytesPerRow and rowsPerImage, the layout the caller wants, while the mapped
// side follows the pitches Direct3D reports; the two are independent. The unnamed origin is not
// used.
MaybeError Texture::ReadThroughStaging(const ScopedCommandRecordingContext* ctx,
                                       const SubresourceRange& range,
                                       const Origin3D&,
                                       Extent3D size,
                                       uint32_t bytesPerRow,
                                       uint32_t rowsPerImage,
                                       const ReadCallback& callback) {
    const Format& format = GetFormat();
    const TexelBlockInfo& block = format.GetAspectInfo(range.aspects).block;
    // Widened before multiplying, as are the other offsets here, so that large textures do not
    // overflow 32 bits.
    const uint64_t packedRowBytes = uint64_t{size.width / block.width} * block.byteSize;
    const uint32_t rows = size.height / block.height;
    const uint64_t imageBytes = uint64_t{bytesPerRow} * rowsPerImage;

    // Whole images at once when both pitches are the packed row; else row by
    // row. A combined depth-stencil texel always needs its aspect picked out.
    auto readImage = [&](const uint8_t* mapped, UINT rowPitch, uint64_t offset) -> MaybeError {
        if (format.HasStencil()) {
            const CombinedTexelLayout layout = CombinedTexelLayoutOf(GetD3D11Format());
            const bool stencil = range.aspects == Aspect::Stencil;
            const uint32_t bytesPerTexel = stencil ? 1 : layout.depthSize;
            // One packed row, reused for each row of the image. It starts as zero, and where a
            // block of the aspect is larger than the bytes copied per texel, the remaining bytes
            // of the slot stay zero.
            std::vector<uint8_t> row(uint64_t{size.width} * block.byteSize, 0);
            for (uint32_t r = 0; r < rows; ++r) {
                const uint8_t* texel = mapped + uint64_t{r} * rowPitch;
                for (uint32_t x = 0; x < size.width; ++x, texel += layout.texelSize) {
                    std::memcpy(row.data() + uint64_t{x} * block.byteSize,
                                texel + (stencil ? layout.stencilOffset : 0), bytesPerTexel);
                }
                VELT_TRY(callback(row.data(), offset + uint64_t{r} * bytesPerRow, packedRowBytes));
            }
            return {};
        }
        // Both pitches have to match. For 64 texels of 4 bytes the packed row is 256 bytes; if
        // Direct3D reports a row pitch of 320, a single call would hand padding to the callback.
        if (bytesPerRow == packedRowBytes && rowPitch == packedRowBytes) {
            return callback(mapped, offset, uint64_t{rows} * bytesPerRow);
        }
        for (uint32_t r = 0; r < rows; ++r) {
            VELT_TRY(callback(mapped + uint64_t{r} * rowPitch, offset + uint64_t{r} * bytesPerRow,
                              packedRowBytes));
        }
        return {};
    };

    if (GetDimension() == wgpu::TextureDimension::e2D) {
        for (uint32_t layer = 0; layer < range.layerCount; ++layer) {
            // Mip levels come first in Direct3D's subresource numbering, so with a single level
            // the index is simply the layer. Map without the do-not-wait flag blocks until the
            // copy into the staging texture has finished.
            D3D11_MAPPED_SUBRESOURCE mapped = {};
            VELT_TRY(d3d::CheckHRESULTImpl(
                ctx->Map(mD3D11Resource.Get(), layer, D3D11_MAP_READ, 0, &mapped),
                "D3D11 map staging texture"));
            MaybeError result = readImage(static_cast<const uint8_t*>(mapped.pData),
                                          mapped.RowPitch, uint64_t{layer} * imageBytes);
            // Unmapped before the error is passed on; returning straight from the callback's
            // failure would leave the subresource mapped.
            ctx->Unmap(mD3D11Resource.Get(), layer);
            VELT_TRY(std::move(result));
        }
        return {};
    }

    // 1D and 3D textures have one subresource to map here. Slices of a 3D texture lie DepthPitch
    // bytes apart in it, and a 1D texture makes a single pass.
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    VELT_TRY(d3d::CheckHRESULTImpl(ctx->Map(mD3D11Resource.Get(), 0, D3D11_MAP_READ, 0, &mapped),
                                   "D3D11 map staging texture"));
    MaybeError result;
    // Stops at the first slice that fails but still reaches the Unmap below.
    for (uint32_t z = 0; z < size.depthOrArrayLayers && !result.IsError(); ++z) {
        result =
            readImage(static_cast<const uint8_t*>(mapped.pData) + uint64_t{z} * mapped.DepthPitch,
                      mapped.RowPitch, uint64_t{z} * imageBytes);
    }
    ctx->Unmap(mD3D11Resource.Get(), 0);
    return result;
}

// Merges one aspect into the texture in three steps: fetch the other aspect into a staging
// texture, overwrite the bytes of the written aspect on the CPU, and copy the combined texels
// back. As in Read, the layer travels in origin.z, because the copies work from the origin and not
// from the range.
MaybeError Texture::WriteDepthStencilStaged(const ScopedCommandRecordingContext* ctx,
                                            const SubresourceRange& range,
                                            const Origin3D& origin,
                                            const Extent3D& size,
                                            const uint8_t* data,
                                            uint32_t bytesPerRow,
                                            uint32_t rowsPerImage) {
    const Format& format = GetFormat();
    const TextureDescriptor descriptor = AuxiliaryTextureDescriptor(
        this, "WriteStencilTextureStaging", wgpu::TextureUsage::None, size, format.format, 1);
    Ref<Texture> staging;
    VELT_TRY_ASSIGN(staging, Create(GetDevice(), Unpack(&descriptor), Kind::Staging));

    // Direct3D copies depth and stencil together: the aspect not written
    // goes into the staging texture first so that the copy back keeps it.
    const Aspect otherAspects = static_cast<Aspect>(static_cast<uint8_t>(format.aspects) &
                                                    ~static_cast<uint8_t>(range.aspects));
    // If the format has no second aspect, otherAspects is empty and both comparisons fail, so
    // nothing is fetched.
    if ((otherAspects == Aspect::Depth || otherAspects == Aspect::Stencil) &&
        IsSubresourceInitialized(SubresourceRange(otherAspects,
                                                  {range.baseArrayLayer, range.layerCount},
                                                  {range.baseMipLevel, range.levelCount}))) {
        CopyTextureToTextureCmd keep;
        keep.source.texture = this;
        keep.source.mipLevel = range.baseMipLevel;
        keep.source.origin = origin;
        keep.source.aspect = otherAspects;
        keep.destination.texture = staging;
        keep.destination.aspect = otherAspects;
        keep.copySize = size;
        // Must be issued before the Map below, which waits for it; otherwise the fetched aspect
        // would land after the CPU had edited the texels.
        VELT_TRY(CopyInternal(ctx, keep));
    }

    const CombinedTexelLayout layout = CombinedTexelLayoutOf(GetD3D11Format());
    const bool stencil = range.aspects == Aspect::Stencil;
    const uint32_t bytesPerTexel = stencil ? 1 : layout.depthSize;
    const uint32_t texelOffset = stencil ? layout.stencilOffset : 0;
    ID3D11Resource* stagingResource = staging->GetD3D11Resource();
    const uint8_t* image = data;
    // The staging texture has one mip level, so d is the subresource index as well as the layer.
    for (uint32_t d = 0; d < size.depthOrArrayLayers; ++d) {
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        // Mapped for reading and writing because the loop touches just part of each texel, and the
        // bytes of the other aspect between them must survive.
        VELT_TRY(
            d3d::CheckHRESULTImpl(ctx->Map(stagingResource, d, D3D11_MAP_READ_WRITE, 0, &mapped),
                                  "D3D11 map staging texture"));
        for (uint32_t y = 0; y < size.height; ++y) {
            const uint8_t* source = image + uint64_t{y} * bytesPerRow;
            uint8_t* texel = static_cast<uint8_t*>(mapped.pData) + uint64_t{y} * mapped.RowPitch;
            for (uint32_t x = 0; x < size.width; ++x, texel += layout.texelSize) {
                // The source is tightly packed for one aspect while the target steps by whole
                // texels. For stencil in the 8-byte layout, source byte 3 goes to mapped byte 3 *
                // 8 + 4 = 28.
                std::memcpy(texel + texelOffset, source + uint64_t{x} * bytesPerTexel,
                            bytesPerTexel);
            }
        }
        ctx->Unmap(stagingResource, d);
        image += uint64_t{bytesPerRow} * rowsPerImage;
    }

    // Both aspects go back together. CopyInternal is used because Copy would also mark the aspect
    // that was not written as initialized when the copy is complete; Write has already recorded
    // the written one.
    CopyTextureToTextureCmd back;
    back.source.texture = staging;
    back.source.aspect = format.aspects;
    back.destination.texture = this;
    back.destination.mipLevel = range.baseMipLevel;
    back.destination.origin = origin;
    back.destination.aspect = format.aspects;
    back.copySize = size;
    MaybeError result = CopyInternal(ctx, back);
    staging->Destroy();
    return result;
}

// Produces a view of an R8Uint copy of the stencil values. The copy is refreshed on each call,
// through the CPU, for the levels and layers of the view, so a view obtained earlier does not
// follow later stencil writes until this runs again.
ResultOrError<ComPtr<ID3D11ShaderResourceView>> Texture::GetStencilSRV(
    const ScopedCommandRecordingContext* ctx,
    const TextureViewBase* view) {
    DeviceBase* device = GetDevice();
    // Created on first use and kept until DestroyImpl. It mirrors the mip levels of this texture,
    // so the view's level and layer numbers can be used on it unchanged.
    if (mInterimStencilTexture == nullptr) {
        const TextureDescriptor descriptor = AuxiliaryTextureDescriptor(
            this, "InterimStencilTexture", wgpu::TextureUsage::TextureBinding,
            GetAspectSize(Aspect::Stencil), wgpu::TextureFormat::R8Uint, GetNumMipLevels());
        VELT_TRY_ASSIGN(mInterimStencilTexture, Create(device, Unpack(&descriptor), Kind::Interim));
    }

    const SubresourceRange& range = view->GetSubresourceRange();
    const TexelBlockInfo& block = GetFormat().GetAspectInfo(range.aspects).block;
    // Sized for the largest level in the range and for all layers, so that one buffer serves each
    // level in turn. Smaller levels use its front part with their own tighter pitch.
    Extent3D largest = GetMipLevelVirtualSize(range.baseMipLevel, range.aspects);
    largest.depthOrArrayLayers = GetArrayLayers();
    uint64_t byteCount = 0;
    VELT_TRY_ASSIGN(byteCount, ComputeRequiredBytesInCopy(
                                   block, largest, largest.width * block.byteSize, largest.height));
    std::vector<uint8_t> bytes(byteCount, 0);

    for (uint32_t level = range.baseMipLevel; level < range.baseMipLevel + range.levelCount;
         ++level) {
        device->EmitWarningOnce("Sampling the stencil component is rather slow now.");
        const Extent3D levelSize = GetMipLevelVirtualSize(level, range.aspects);
        const Extent3D copySize = {levelSize.width, levelSize.height, range.layerCount};
        const uint32_t bytesPerRow = levelSize.width * block.byteSize;
        // The pitch asked for is the packed row, so the callback fills the buffer without gaps and
        // WriteInternal can take it with the same pitch and row count.
        VELT_TRY(Read(
            ctx,
            SubresourceRange(range.aspects, {range.baseArrayLayer, range.layerCount}, {level, 1}),
            {0, 0, range.baseArrayLayer}, copySize, bytesPerRow, levelSize.height,
            [&bytes](const uint8_t* data, uint64_t offset, uint64_t size) -> MaybeError {
                std::memcpy(bytes.data() + offset, data, size);
                return {};
            }));
        // The interim texture is R8Uint: its values sit in the colour
        // aspect.
        VELT_TRY(mInterimStencilTexture->WriteInternal(
            ctx,
            SubresourceRange(Aspect::Color, {range.baseArrayLayer, range.layerCount}, {level, 1}),
            {0, 0, 0}, copySize, bytes.data(), bytesPerRow, levelSize.height));
    }

    // Repeats the range of the requested view, but with the colour format and all aspects, since
    // the interim has no stencil aspect to select.
    TextureViewDescriptor viewDescriptor = {};
    viewDescriptor.label = {"InterimStencilTextureView", WGPU_STRLEN};
    viewDescriptor.format = WGPUTextureFormat_R8Uint;
    viewDescriptor.dimension = static_cast<WGPUTextureViewDimension>(view->GetDimension());
    viewDescriptor.baseMipLevel = range.baseMipLevel;
    viewDescriptor.mipLevelCount = range.levelCount;
    viewDescriptor.baseArrayLayer = range.baseArrayLayer;
    viewDescriptor.arrayLayerCount = range.layerCount;
    viewDescriptor.aspect = WGPUTextureAspect_All;
    Ref<TextureViewBase> interimView;
    VELT_TRY_ASSIGN(interimView, mInterimStencilTexture->CreateView(&viewDescriptor));
    ID3D11ShaderResourceView* srv = nullptr;
    VELT_TRY_ASSIGN(srv, static_cast<TextureView*>(interimView.Get())->ObtainShaderResourceView());
    // The pointer is borrowed from interimView, which goes away at the end of this function.
    // Wrapping it in a ComPtr takes a reference of its own and keeps the view alive for the
    // caller.
    return ComPtr<ID3D11ShaderResourceView>(srv);
}

}  // namespace velt::native::d3d11
