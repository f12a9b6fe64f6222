// The bind group layout entry that a pipeline's default layout gets for one
// binding a shader entry point declares.
#ifndef VELT_NATIVE_DEFAULTLAYOUT_H_
#define VELT_NATIVE_DEFAULTLAYOUT_H_

#include "velt/native/BindingInfo.h"
#include "webgpu/webgpu.h"

namespace velt::native {

// Fills the kind members of `entry` from the reflected binding. The caller
// hands in an all-zero entry except both view dimensions at 2D, and sets
// `binding` and `visibility` itself afterwards. Float textures become
// UnfilterableFloat (the derivation raises sampled ones back to Float);
// buffers never get a dynamic offset; an external texture only chains
// `externalTextureLayout`, which the caller owns and shares between entries.
void MakeDefaultLayoutEntry(const ShaderBindingLayout& bindingInfo,
                            WGPUBindGroupLayoutEntry* entry,
                            WGPUExternalTextureBindingLayout* externalTextureLayout);

}  // namespace velt::native

#endif  // VELT_NATIVE_DEFAULTLAYOUT_H_
