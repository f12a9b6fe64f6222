// Recording of the copies that involve a Direct3D 12 texture: buffer to
// texture and back through the copy splitter, texture to texture, and the
// workarounds that route a copy through a temporary buffer. The command
// buffer's replay and the device's staging uploads call these.
#ifndef VELT_NATIVE_D3D12_BUFFERTEXTURECOPYD3D12_H_
#define VELT_NATIVE_D3D12_BUFFERTEXTURECOPYD3D12_H_

#include <windows.h>

#include <cstdint>

#include "velt/native/Aspect.h"
#include "velt/native/ErrorData.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/TextureCopySplitterD3D12.h"

namespace velt::native {
struct BufferCopy;
struct TextureCopy;
}  // namespace velt::native

namespace velt::native::d3d12 {

class CommandRecordingContext;
class Device;
class Texture;

// A subresource-index location of (mipLevel, arrayLayer, aspect) of
// `texture`.
D3D12_TEXTURE_COPY_LOCATION MakeTextureCopyLocation(Texture* texture,
                                                    uint32_t mipLevel,
                                                    uint32_t arrayLayer,
                                                    Aspect aspect);

// Records a copy between `bufferResource` (data at `offset` laid out with
// bytesPerRow and rowsPerImage) and `textureCopy` through the copy splitter:
// per layer for 1D and 2D textures, per volume for 3D. Both sides must be in
// their copy states already. Records nothing for an empty extent. Fails
// only as EncodeCopyRegions does.
MaybeError EncodeBufferTextureCopyWithResource(CopyDirection direction,
                                               ID3D12GraphicsCommandList* commandList,
                                               ID3D12Resource* bufferResource,
                                               uint64_t offset,
                                               uint32_t bytesPerRow,
                                               uint32_t rowsPerImage,
                                               const TextureCopy& textureCopy,
                                               const Extent3D& copySize);

// EncodeBufferTextureCopyWithResource with the buffer copy's resource and
// layout. A 3D copy whose footprints would reach past the end of the buffer
// (the last image without its padding rows) is recorded in two parts, the
// last slice on its own.
MaybeError EncodeBufferTextureCopy(CopyDirection direction,
                                   ID3D12GraphicsCommandList* commandList,
                                   const BufferCopy& bufferCopy,
                                   const TextureCopy& textureCopy,
                                   const Extent3D& copySize);

// Whether a copy between a buffer and a depth or stencil texture must go
// through a temporary buffer: with the toggle
// d3d12_use_temp_buffer_in_depth_stencil_texture_and_buffer_copy_with_non_zero_buffer_offset,
// some drivers copy depth-stencil data wrongly from offsets that are not
// multiples of 512.
bool NeedsStagingForDepthStencilCopy(const Device* device,
                                     const BufferCopy& bufferCopy,
                                     const TextureCopy& textureCopy);

// Copies between `bufferCopy` and `textureCopy` through a temporary buffer
// at offset 0 with the same layout, joined to the buffer by one
// CopyBufferRegion. The texture must be in its copy state already; the
// temporary buffer lives until the pending serial completes.
MaybeError CopyThroughStagingBuffer(CommandRecordingContext* context,
                                    CopyDirection direction,
                                    const BufferCopy& bufferCopy,
                                    const TextureCopy& textureCopy,
                                    const Extent3D& copySize);

// Copies `source` into `destination` through a temporary buffer (the
// source's aspect block, rows aligned to 256). Both textures must be in
// their copy states already.
MaybeError CopyTextureThroughBuffer(CommandRecordingContext* context,
                                    const TextureCopy& source,
                                    const TextureCopy& destination,
                                    const Extent3D& copySize);

// The whole CopyBufferToTexture command: lazy initialisation of both sides
// (a copy covering whole subresources only marks them initialised),
// transitions, then the copy (through a temporary buffer when
// NeedsStagingForDepthStencilCopy). Nothing for an empty extent.
MaybeError RecordCopyBufferToTexture(CommandRecordingContext* context,
                                     const BufferCopy& source,
                                     const TextureCopy& destination,
                                     const Extent3D& copySize);

// The whole CopyTextureToBuffer command, likewise; a copy that overwrites
// the whole buffer only marks it initialised.
MaybeError RecordCopyTextureToBuffer(CommandRecordingContext* context,
                                     const TextureCopy& source,
                                     const BufferCopy& destination,
                                     const Extent3D& copySize);

// How a texture-to-texture copy is recorded.
enum class TextureCopyPath {
    // Through a temporary buffer, for the toggles below.
    ThroughBuffer = 0,
    // CopyResource: whole textures of one dimension and one level.
    WholeResource = 1,
    // CopyTextureRegion per aspect and, unless both sides are 3D, per layer
    // or slice.
    Regions = 2,
};

// The path of a copy of `copySize` from `source` to `destination`.
TextureCopyPath ChooseTextureCopyPath(const TextureCopy& source,
                                      const TextureCopy& destination,
                                      const Extent3D& copySize);

// The whole CopyTextureToTexture command: lazy initialisation, transitions,
// then a temporary buffer between textures of different dimensions (with
// d3d12_use_temp_buffer_in_texture_to_texture_copy_between_different_dimensions)
// or from a greater to a lesser mip level of a small format (with
// use_temp_buffer_in_small_format_texture_to_texture_copy_from_greater_to_less_mip_level),
// CopyResource for whole single-level textures of one dimension, else
// CopyTextureRegion per aspect and, unless both are 3D, per layer or slice.
MaybeError RecordCopyTextureToTexture(CommandRecordingContext* context,
                                      const TextureCopy& source,
                                      const TextureCopy& destination,
                                      const Extent3D& copySize);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_BUFFERTEXTURECOPYD3D12_H_
