// Whether a bind group layout descriptor may become a layout: entry kinds,
// binding numbers, visibilities, storage formats, static samplers and the
// binding limits.
#ifndef VELT_NATIVE_BINDGROUPLAYOUTVALIDATION_H_
#define VELT_NATIVE_BINDGROUPLAYOUTVALIDATION_H_

#include <cstddef>
#include <map>

#include "velt/native/BindingInfo.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;

// Every rule, stopping at the first failure. `allowInternalBinding` admits
// the internal enumerator values that only the library's own layouts use.
MaybeError ValidateBindGroupLayoutDescriptor(DeviceBase* device,
                                             const BindGroupLayoutDescriptor* descriptor,
                                             bool allowInternalBinding);

// The rules of one entry: its visibility, each member that is set, then that
// exactly one member is set.
MaybeError ValidateBindGroupLayoutEntry(DeviceBase* device,
                                        const Unpacked<BindGroupLayoutEntry>& entry,
                                        bool allowInternalBinding);

// The format must support storage use, and read-write access when asked.
MaybeError ValidateStorageTextureFormat(DeviceBase* device,
                                        wgpu::TextureFormat format,
                                        wgpu::StorageTextureAccess access);

// Cube and CubeArray views cannot be storage textures.
MaybeError ValidateStorageTextureViewDimension(wgpu::TextureViewDimension dimension);

// Each static sampler that names a sampled texture must name a texture entry
// of the descriptor that no other static sampler names. `bindingToIndex` maps
// each binding number to its entry's position.
MaybeError ValidateStaticSamplersWithTextureBindings(
    DeviceBase* device,
    const BindGroupLayoutDescriptor* descriptor,
    const std::map<BindingNumber, size_t>& bindingToIndex);

}  // namespace velt::native

#endif  // VELT_NATIVE_BINDGROUPLAYOUTVALIDATION_H_
