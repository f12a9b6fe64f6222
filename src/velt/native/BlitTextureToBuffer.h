// The texture-to-buffer compute blit: a compute shader, generated per
// (format, aspect, view dimension), reads the copied texels and writes them
// into the destination buffer in the WebGPU linear texel layout. The entry
// BlitTextureToBuffer is declared with the other blits in CopyBlits.h.
#ifndef VELT_NATIVE_BLITTEXTURETOBUFFER_H_
#define VELT_NATIVE_BLITTEXTURETOBUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/Aspect.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class ComputePipelineBase;
class DeviceBase;
class TextureBase;
struct BufferCopy;
struct TextureCopy;

// What one blit pipeline is made for. Combined depth-stencil formats key
// by the whole format; the aspect tells the two halves apart.
struct TextureToBufferBlitKey {
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    Aspect aspect = Aspect::None;
    wgpu::TextureViewDimension viewDimension = wgpu::TextureViewDimension::Undefined;

    bool operator==(const TextureToBufferBlitKey& other) const = default;
    struct Hash {
        size_t operator()(const TextureToBufferBlitKey& key) const;
    };
};

// The shader's uniform block, as its WGSL declares it (little-endian, every
// field and component a u32).
struct TextureToBufferBlitParams {
    uint32_t srcOrigin[3];
    uint32_t packTexelCount;
    uint32_t srcExtent[3];
    uint32_t mipLevel;
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
    // The destination offset inside the bound range.
    uint32_t offset;
    // Texels by which a row's first texel lies after a 4-byte boundary.
    uint32_t shift;
    // Cube views only.
    uint32_t levelSize[3];
    uint32_t pad0;
    uint32_t texelSize;
    // The packed path's words per row and whether a row's first word holds
    // the end of the row before it.
    uint32_t numU32PerRowNeedsWriting;
    uint32_t readPreviousRow;
    uint32_t isCompactImage;
};
static_assert(sizeof(TextureToBufferBlitParams) == 80);

// The numbers one blit records with, computed from a copy that passed
// validation.
struct TextureToBufferBlitPlan {
    TextureToBufferBlitParams params = {};
    // The bound range starts at alignedOffset (a multiple of
    // minStorageBufferOffsetAlignment) and spans boundSize bytes, a multiple
    // of 4 covering every byte the copy writes.
    uint64_t alignedOffset = 0;
    uint64_t boundSize = 0;
    // The bytes the copy writes, from the destination offset on.
    uint64_t requiredBytes = 0;
    // The strides with undefined values completed.
    uint32_t bytesPerRow = 0;
    uint32_t rowsPerImage = 0;
    // The dispatch's workgroup counts.
    uint32_t workgroupsX = 0;
    uint32_t workgroupsY = 0;
    uint32_t workgroupsZ = 0;
};

// The formats whose texels are narrower than a word and that start rows
// mid-word: each invocation packs the bytes of one 4-byte word.
bool IsPackedTextureToBufferBlitFormat(wgpu::TextureFormat format);

// The view dimension the blit binds `texture` with: 1D, 2D, 2DArray or 3D
// when the device allows flexible texture views, else the texture's
// texture-binding view dimension (which may be Cube).
wgpu::TextureViewDimension TextureToBufferBlitViewDimension(const DeviceBase* device,
                                                            const TextureBase* texture);

// The WGSL text of the blit for `key`. The key must be one the blit
// supports (a format of IsFormatSupportedByTextureToBufferBlit and the
// aspect and view dimension a texture of it can be copied and bound with).
std::string GenerateTextureToBufferBlitWgsl(const TextureToBufferBlitKey& key);

// The uniform block, bound range and dispatch of a copy. Fails (with a
// validation error, nothing made) only for a copy that validation would
// have rejected: a required size or a stride that does not fit.
ResultOrError<TextureToBufferBlitPlan> PlanTextureToBufferBlit(
    const DeviceBase* device,
    const TextureCopy& source,
    const BufferCopy& destination,
    const Extent3D& copySize,
    wgpu::TextureViewDimension viewDimension);

// The cached pipeline of (source format, source aspect, view dimension), made
// and stored in the device's internal pipelines on first use. Creation
// errors are returned unchanged.
ResultOrError<Ref<ComputePipelineBase>> GetOrCreateTextureToBufferBlitPipeline(
    DeviceBase* device,
    const TextureCopy& source,
    wgpu::TextureViewDimension viewDimension);

}  // namespace velt::native

#endif  // VELT_NATIVE_BLITTEXTURETOBUFFER_H_
