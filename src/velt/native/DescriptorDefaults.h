// Filling the "undefined" enum fields of API structures with their defaults
// before they are validated or used. Each function returns a copy in which
// only those fields changed; numbers and pointers are copied as they are.
#ifndef VELT_NATIVE_DESCRIPTORDEFAULTS_H_
#define VELT_NATIVE_DESCRIPTORDEFAULTS_H_

#include "webgpu/webgpu.h"

namespace velt::native {

// Operation Add, source factor One, destination factor Zero.
WGPUBlendComponent WithDefaults(const WGPUBlendComponent& component);
// Both components.
WGPUBlendState WithDefaults(const WGPUBlendState& state);
// Compare Always; fail, depth-fail and pass operations Keep.
WGPUStencilFaceState WithDefaults(const WGPUStencilFaceState& face);
// Both stencil faces.
WGPUDepthStencilState WithDefaults(const WGPUDepthStencilState& state);
// In the binding layouts Undefined takes the default while BindingNotUsed (0)
// stays: it says the binding is not of that kind.
// Undefined type becomes Uniform.
WGPUBufferBindingLayout WithDefaults(const WGPUBufferBindingLayout& layout);
// Undefined type becomes Filtering.
WGPUSamplerBindingLayout WithDefaults(const WGPUSamplerBindingLayout& layout);
// Undefined sample type becomes Float; an undefined view dimension 2D.
WGPUTextureBindingLayout WithDefaults(const WGPUTextureBindingLayout& layout);
// Undefined access becomes WriteOnly; an undefined view dimension 2D.
WGPUStorageTextureBindingLayout WithDefaults(const WGPUStorageTextureBindingLayout& layout);
// Topology TriangleList, front face CCW, cull mode None.
WGPUPrimitiveState WithDefaults(const WGPUPrimitiveState& state);
// Feature level Core.
WGPURequestAdapterOptions WithDefaults(const WGPURequestAdapterOptions& options);
// Address modes ClampToEdge; mag, min and mipmap filters Nearest.
WGPUSamplerDescriptor WithDefaults(const WGPUSamplerDescriptor& descriptor);
// Aspect All.
WGPUTexelCopyTextureInfo WithDefaults(const WGPUTexelCopyTextureInfo& info);
// Dimension 2D.
WGPUTextureDescriptor WithDefaults(const WGPUTextureDescriptor& descriptor);
// Aspect All.
WGPUTextureViewDescriptor WithDefaults(const WGPUTextureViewDescriptor& descriptor);
// Chroma filter Nearest.
WGPUYCbCrVkDescriptor WithDefaults(const WGPUYCbCrVkDescriptor& descriptor);

}  // namespace velt::native

#endif  // VELT_NATIVE_DESCRIPTORDEFAULTS_H_
