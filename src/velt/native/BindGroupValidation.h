// Whether a bind group descriptor may become a bind group of its layout:
// each entry is matched to its layout binding by number and checked by the
// rules of that binding's kind.
#ifndef VELT_NATIVE_BINDGROUPVALIDATION_H_
#define VELT_NATIVE_BINDGROUPVALIDATION_H_

#include <cstdint>

#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class TextureBase;
class TextureViewBase;

enum class UsageValidationMode : uint8_t;

// Every rule, stopping at the first failure.
MaybeError ValidateBindGroupDescriptor(DeviceBase* device,
                                       const BindGroupDescriptor* descriptor,
                                       UsageValidationMode mode);

MaybeError ValidateBufferBinding(const DeviceBase* device,
                                 const BindGroupEntry& entry,
                                 const BufferBindingInfo& layout);
MaybeError ValidateSamplerBinding(const DeviceBase* device,
                                  const BindGroupEntry& entry,
                                  const SamplerBindingInfo& layout);
MaybeError ValidateTextureBindGroupEntry(const DeviceBase* device, const BindGroupEntry& entry);
MaybeError ValidateSampledTextureBinding(const DeviceBase* device,
                                         const BindGroupEntry& entry,
                                         const TextureBindingInfo& layout,
                                         UsageValidationMode mode);
MaybeError ValidateStorageTextureBinding(const DeviceBase* device,
                                         const BindGroupEntry& entry,
                                         const StorageTextureBindingInfo& layout,
                                         UsageValidationMode mode);
// In compatibility mode a texture binding must see every layer.
MaybeError ValidateCompatibilityModeTextureViewArrayLayer(const DeviceBase* device,
                                                          const TextureViewBase* view,
                                                          const TextureBase* texture);
MaybeError ValidateExternalTextureBinding(const DeviceBase* device,
                                          const BindGroupEntry& entry,
                                          const ExternalTextureBindingEntry* externalTextureEntry,
                                          const ExternalTextureBindingExpansionMap& expansions);
// A plain view bound where the layout holds an external texture.
MaybeError ValidateTextureViewBindingUsedAsExternalTexture(const DeviceBase* device,
                                                           const BindGroupEntry& entry);
// YCbCr static samplers and the textures they sample must agree, and every
// YCbCr texture must be sampled by a static sampler.
MaybeError ValidateStaticSamplersWithSampledTextures(const BindGroupDescriptor* descriptor,
                                                     const BindGroupLayoutInternalBase* layout);

}  // namespace velt::native

#endif  // VELT_NATIVE_BINDGROUPVALIDATION_H_
