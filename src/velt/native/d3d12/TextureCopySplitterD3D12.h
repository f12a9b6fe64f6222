// Splits one WebGPU buffer-texture copy into Direct3D 12 copy regions whose
// placed footprints satisfy D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT (512) and
// D3D12_TEXTURE_DATA_PITCH_ALIGNMENT (256).
//
// WebGPU lets the buffer offset of a copy be any multiple of the texel block
// size and lets the last image of a 3D copy end without its padding rows;
// Direct3D 12 footprints must start at a multiple of 512 bytes. The split
// functions move each footprint back to the aligned offset below the data
// and place the copy at the texel where the data starts inside it. They are
// pure computations: no allocation, no device access, no failure (the copy
// was validated by the frontend). A split that would need more regions than
// a list holds is a bug: the list is marked overflowed, and EncodeCopyRegions
// refuses it.
#ifndef VELT_NATIVE_D3D12_TEXTURECOPYSPLITTERD3D12_H_
#define VELT_NATIVE_D3D12_TEXTURECOPYSPLITTERD3D12_H_

#include <windows.h>

#include <array>
#include <cstdint>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "velt/native/Format.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

enum class CopyDirection : uint32_t {
    BufferToTexture = 0,
    TextureToBuffer = 1,
};

// One CopyTextureRegion call, already oriented for the direction: the
// destination is the texture for BufferToTexture and the buffer footprint
// for TextureToBuffer; the source box is in the other side's texel space.
// The buffer location has no resource and DXGI_FORMAT_UNKNOWN until encoded;
// its offset is relative to the buffer offset the encoder adds.
struct CopyRegion {
    uint32_t destinationX = 0;
    uint32_t destinationY = 0;
    uint32_t destinationZ = 0;
    D3D12_BOX sourceBox = {};
    D3D12_TEXTURE_COPY_LOCATION bufferLocation = {};
};

// At most four regions come out of any split.
struct CopyRegionList {
    static constexpr uint32_t kMaxRegions = 4;
    uint32_t count = 0;
    std::array<CopyRegion, kMaxRegions> regions = {};
    // The split needed more than kMaxRegions regions: the list misses some.
    bool overflowed = false;
};

// The regions of the even-numbered and of the odd-numbered layers of a 2D
// copy: bytesPerRow is a multiple of 256, so the offsets of successive
// layers modulo 512 take at most two values.
struct LayerCopyRegions {
    CopyRegionList even;
    CopyRegionList odd;
};

D3D12_BOX MakeCopyBox(const Origin3D& origin, const Extent3D& size);

// The aligned split of one image; copySize's depth is carried through.
// One region, or two when the copied rows wrap past the footprint's pitch.
CopyRegionList ComputeCopyRegions(CopyDirection direction,
                                  const Origin3D& origin,
                                  const Extent3D& copySize,
                                  const TexelBlockInfo& block,
                                  uint64_t offset,
                                  uint32_t bytesPerRow);

// One region of one image whose footprint starts exactly at offset, for
// devices that do not need the placement and pitch alignment.
CopyRegionList ComputeRelaxedCopyRegions(CopyDirection direction,
                                         const Origin3D& origin,
                                         const Extent3D& copySize,
                                         const TexelBlockInfo& block,
                                         uint64_t offset,
                                         uint32_t bytesPerRow);

// 2D and 2D-array copies, one layer per region list entry: every region's
// texture z is 0 (the layer is chosen by the subresource index). Layer i
// uses list i mod 2 with its footprints shifted by
// (i / 2) * 2 * bytesPerRow * rowsPerImage.
LayerCopyRegions ComputeLayerCopyRegions(CopyDirection direction,
                                         const Origin3D& origin,
                                         const Extent3D& copySize,
                                         const TexelBlockInfo& block,
                                         uint64_t offset,
                                         uint32_t bytesPerRow,
                                         uint32_t rowsPerImage);

// 3D copies: the footprints step one image of rowsPerImage rows per slice.
// The footprints may reach past the last image's copied rows into its
// padding rows; callers whose buffer ends before them copy the last slice
// on its own.
CopyRegionList ComputeVolumeCopyRegions(CopyDirection direction,
                                        const Origin3D& origin,
                                        const Extent3D& copySize,
                                        const TexelBlockInfo& block,
                                        uint64_t offset,
                                        uint32_t bytesPerRow,
                                        uint32_t rowsPerImage);

// 3D copies without alignment: one region for all slices but the last, and
// one for the last slice (whose footprint holds only its copied rows).
CopyRegionList ComputeRelaxedVolumeCopyRegions(CopyDirection direction,
                                               const Origin3D& origin,
                                               const Extent3D& copySize,
                                               const TexelBlockInfo& block,
                                               uint64_t offset,
                                               uint32_t bytesPerRow,
                                               uint32_t rowsPerImage);

// Whether a 3D copy must record its last slice on its own: its footprints
// step whole images of rowsPerImage rows, so with padding rows below the
// copied ones they reach past the last image's copied rows, and a buffer
// holding `bufferSizeFromOffset` bytes from the copy's offset may end before
// that. False for a single slice or images without padding rows.
bool CopiesLastVolumeSliceAlone(const Extent3D& copySize,
                                const TexelBlockInfo& block,
                                uint32_t bytesPerRow,
                                uint32_t rowsPerImage,
                                uint64_t bufferSizeFromOffset);

// Records `regions` with CopyTextureRegion between `bufferResource` (each
// footprint at baseOffset + its aligned offset, in `format`) and
// `textureLocation` (a subresource-index location of the texture). The
// buffer and the texture subresource must already be in their copy states.
// An overflowed list records nothing and is an internal error.
MaybeError EncodeCopyRegions(CopyDirection direction,
                             ID3D12GraphicsCommandList* commandList,
                             const CopyRegionList& regions,
                             ID3D12Resource* bufferResource,
                             uint64_t baseOffset,
                             const D3D12_TEXTURE_COPY_LOCATION& textureLocation,
                             DXGI_FORMAT format);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_TEXTURECOPYSPLITTERD3D12_H_
