// Usage rules of command encoding: a resource may only be used as it was
// created to be, and within one synchronization scope a buffer or texture
// subresource is used either only read-only or for a single usage.
#ifndef VELT_NATIVE_COMMANDVALIDATION_H_
#define VELT_NATIVE_COMMANDVALIDATION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ErrorData.h"
#include "velt/native/PassResourceUsage.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BufferBase;
class DeviceBase;
class QuerySetBase;
class TextureBase;
class TextureViewBase;
enum class Feature : uint32_t;
struct Format;
struct TexelBlockInfo;

// Pixel local storage: 4-byte slots, at most 16 bytes.
inline constexpr uint64_t kPLSSlotByteSize = 4;
inline constexpr uint64_t kMaxPLSSize = 16;

// One pixel-local-storage attachment: its byte offset in the storage and
// its format.
struct StorageAttachmentPlacement {
    uint64_t offset = 0;
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
};

// The usages that only read: any number of them may share a scope.
inline constexpr wgpu::BufferUsage kReadOnlyBufferUsages = static_cast<wgpu::BufferUsage>(
    0x50000175);  // MapRead CopySrc Index Vertex Uniform Indirect, backend indirect, RO storage
inline constexpr wgpu::TextureUsage kReadOnlyTextureUsages = static_cast<wgpu::TextureUsage>(
    0x18000005);  // CopySrc TextureBinding, RO storage, RO render attachment

// Which usage of a texture or view the usage checks read: Default the usage
// the application asked for, Internal the internal usage, which adds the
// usages the implementation gives resources for its own helper commands.
enum class UsageValidationMode : uint8_t {
    Default = 0,
    Internal = 1,
};

// Each checks one usage (zero or one bit) and fails with a validation error
// "%s usage (%s) doesn't include %s." (or "internal usage" in the internal
// forms) naming the object, its usage and the requested one.
MaybeError ValidateCanUseAs(const BufferBase* buffer, wgpu::BufferUsage usage);
MaybeError ValidateCanUseAs(const TextureBase* texture,
                            wgpu::TextureUsage usage,
                            UsageValidationMode mode);
MaybeError ValidateCanUseAs(const TextureViewBase* view,
                            wgpu::TextureUsage usage,
                            UsageValidationMode mode);
MaybeError ValidateCanUseAsInternal(const BufferBase* buffer, wgpu::BufferUsage usage);

// Fails at the first buffer, then texture subresource, whose usage is
// neither read-only nor a single usage (nor exactly a render attachment
// read back by the resolve load). Shader stages take no part.
MaybeError ValidateSyncScopeResourceUsage(const SyncScopeResourceUsage& usage);

// The usage names of the conflict message, joined by "|"; unnamed bits end
// it as "BufferUsage::0x" / "TextureUsage::0x" and their lower-case hex.
std::string BufferUsageToString(wgpu::BufferUsage usage);
std::string TextureUsageToString(wgpu::TextureUsage usage);

// Fills an undefined bytesPerRow with the copy's row size aligned to 256,
// and an undefined rowsPerImage with the copy's height in blocks.
void ApplyDefaultTexelCopyBufferLayout(TexelCopyBufferLayout* layout,
                                       const TexelBlockInfo& blockInfo,
                                       const Extent3D& copyExtent);

// The timestamp writes of a pass descriptor (not null): the
// timestamp-query feature first, then the chain, the query set, the index
// ranges, and at least one distinct index.
MaybeError ValidatePassTimestampWrites(const DeviceBase* device,
                                       const PassTimestampWrites* timestampWrites);

// One timestamp query of a WriteTimestamp: the query set, then the
// `requiredFeature`, the set's type and the index.
MaybeError ValidateTimestampQuery(const DeviceBase* device,
                                  const QuerySetBase* querySet,
                                  uint32_t queryIndex,
                                  Feature requiredFeature);

// A pixel-local-storage declaration: the feature, the total size, and each
// attachment's offset, footprint and slot.
MaybeError ValidatePLSInfo(const DeviceBase* device,
                           uint64_t totalPixelLocalStorageSize,
                           const std::vector<StorageAttachmentPlacement>& storageAttachments);

// The colour formats' summed per-sample size (each aligned to its component
// alignment) against maxColorAttachmentBytesPerSample.
MaybeError ValidateColorAttachmentBytesPerSample(const DeviceBase* device,
                                                 const std::vector<const Format*>& formats);

// The hint appended to a limit error when the adapter supports a higher
// value of `limitName` that would cover `value`; empty otherwise.
std::string HigherLimitHint(const char* limitName, uint64_t value, uint64_t adapterLimit);

// Finiteness of a colour and of one float; `name` is the field's name.
MaybeError ValidateColor(const char* name, const Color& color);
MaybeError ValidateFloat(const char* name, float value);

}  // namespace velt::native

#endif  // VELT_NATIVE_COMMANDVALIDATION_H_
