// The check of a shader entry point's resources against a pipeline layout:
// a bind group layout for each group used, each binding present with the
// right kind, visibility and properties, filtering samplers only on
// filterable textures, matching pixel local storage, and enough immediate
// data.
#ifndef VELT_NATIVE_SHADERCOMPATIBILITY_H_
#define VELT_NATIVE_SHADERCOMPATIBILITY_H_

#include <cstdint>

#include "velt/native/BindingInfo.h"
#include "velt/native/ErrorData.h"

namespace velt::native {

class BindGroupLayoutInternalBase;
class DeviceBase;
class PipelineLayoutBase;
struct EntryPointMetadata;
enum class PixelLocalMemberType : uint32_t;

// Every group of the layout's mask, then the groups the layout lacks, then
// the sampler/texture pairs, pixel local storage and immediate data; the
// first failure, with the context of its group.
MaybeError ValidateCompatibilityWithPipelineLayout(DeviceBase* device,
                                                   const EntryPointMetadata& metadata,
                                                   const PipelineLayoutBase* layout);

// The entry point's bindings of `group` against that group's layout.
MaybeError ValidateGroupCompatibility(DeviceBase* device,
                                      uint32_t group,
                                      const EntryPointMetadata& metadata,
                                      const BindGroupLayoutInternalBase* layout);

// One reflected binding against the layout's entry of the same number.
MaybeError ValidateCompatibilityOfSingleBindingWithLayout(DeviceBase* device,
                                                          const BindGroupLayoutInternalBase* layout,
                                                          SingleShaderStage stage,
                                                          BindingNumber binding,
                                                          const ShaderBindingLayout& shaderInfo);

// The type of the `pixel_local` member that a storage attachment slot of
// `format` holds; Undefined, an implicit slot, holds a u32.
PixelLocalMemberType ExpectedPixelLocalMemberType(wgpu::TextureFormat format);

}  // namespace velt::native

#endif  // VELT_NATIVE_SHADERCOMPATIBILITY_H_
