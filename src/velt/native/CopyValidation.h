// Rules every copy between buffers, textures and linear data obeys, and the
// byte size such a copy needs. Stateless: each returns success or one
// validation error and changes nothing; callers add their context line.
#ifndef VELT_NATIVE_COPYVALIDATION_H_
#define VELT_NATIVE_COPYVALIDATION_H_

#include <cstdint>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/Aspect.h"
#include "velt/native/ErrorData.h"

namespace velt::native {

class BufferBase;
class DeviceBase;
struct TexelBlockInfo;

// The bytes-per-row alignment of texture copies without the row-alignment
// feature.
inline constexpr uint32_t kTextureBytesPerRowAlignment = 256;

// Which size of a buffer a range is checked against.
enum class BufferSizeType : uint32_t {
    // The size the application asked for.
    Size = 0,
    // The size actually allocated, which may be larger.
    AllocatedSize = 1,
};

// The bytes a copy of `copySize` with these strides touches in linear data.
// Width and height must be multiples of the block size. Fails when the
// image stride times the depth does not fit in 64 bits.
ResultOrError<uint64_t> ComputeRequiredBytesInCopy(const TexelBlockInfo& blockInfo,
                                                   const Extent3D& copySize,
                                                   uint32_t bytesPerRow,
                                                   uint32_t rowsPerImage);

// The single aspect bit a texture copy reads or writes; All must name a
// format with exactly one aspect.
ResultOrError<Aspect> SingleAspectUsedByTexelCopyTextureInfo(const TexelCopyTextureInfo& view);

MaybeError ValidateCopySizeFitsInBuffer(const BufferBase* buffer,
                                        uint64_t offset,
                                        uint64_t size,
                                        BufferSizeType sizeType);

// The WebGPU linear texture data rules. Height must be a multiple of the
// block height (ValidateTextureCopyRange runs first).
MaybeError ValidateLinearTextureData(const TexelCopyBufferLayout& layout,
                                     uint64_t byteSize,
                                     const TexelBlockInfo& blockInfo,
                                     const Extent3D& copySize);

// Linear data may be written into the depth aspect of Depth16Unorm only.
MaybeError ValidateLinearToDepthStencilCopyRestrictions(const TexelCopyTextureInfo& dst);

MaybeError ValidateTexelCopyBufferInfo(const DeviceBase* device,
                                       const TexelCopyBufferInfo& texelCopyBufferInfo);
MaybeError ValidateTexelCopyTextureInfo(const DeviceBase* device,
                                        const TexelCopyTextureInfo& textureCopy,
                                        const Extent3D& copySize);
MaybeError ValidateTextureCopyRange(const DeviceBase* device,
                                    const TexelCopyTextureInfo& textureCopy,
                                    const Extent3D& copySize);

// Sample counts, whole-format aspects and overlap within one texture;
// without the format-compatibility rule.
MaybeError ValidateTextureToTextureCopyCommonRestrictions(const DeviceBase* device,
                                                          const TexelCopyTextureInfo& src,
                                                          const TexelCopyTextureInfo& dst,
                                                          const Extent3D& copySize);
MaybeError ValidateTextureToTextureCopyRestrictions(const DeviceBase* device,
                                                    const TexelCopyTextureInfo& src,
                                                    const TexelCopyTextureInfo& dst,
                                                    const Extent3D& copySize);

// A buffer write of the encoder or the queue: 4-byte aligned, inside the
// buffer, and into a buffer made with CopyDst.
MaybeError ValidateWriteBuffer(const DeviceBase* device,
                               const BufferBase* buffer,
                               uint64_t bufferOffset,
                               uint64_t size);

}  // namespace velt::native

#endif  // VELT_NATIVE_COPYVALIDATION_H_
