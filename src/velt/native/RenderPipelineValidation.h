// The rules a render pipeline descriptor must meet before a pipeline is
// built from it: vertex buffers and attributes, primitive, depth-stencil and
// multisample state (RenderPipelineValidation.cc), and the fragment stage,
// its color targets and blending, and the matching of vertex outputs to
// fragment inputs (RenderPipelineFragmentValidation.cc). Each function
// returns its first failure; callers up the chain add one context line each.
#ifndef VELT_NATIVE_RENDERPIPELINEVALIDATION_H_
#define VELT_NATIVE_RENDERPIPELINEVALIDATION_H_

#include <bitset>
#include <cstdint>
#include <string>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ShaderModuleEntryPoint.h"
#include "velt/native/StringViewUtils.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class PipelineLayoutBase;
class ShaderModuleBase;
struct Format;

// The largest vertex buffer array stride, and the bound of attribute offsets.
inline constexpr uint64_t kMaxVertexBufferArrayStride = 2048;

// The shader locations that vertex attributes feed.
using VertexAttributeMask = std::bitset<kReflectionMaxVertexAttributes>;

struct VertexFormatInfo {
    uint32_t byteSize = 0;
    uint32_t componentCount = 0;
    VertexFormatBaseType baseType = VertexFormatBaseType::Float;
};

// The record of a vertex format; an all-zero record for Undefined and for any
// value that names no format (validation refuses those first).
const VertexFormatInfo& GetVertexFormatInfo(wgpu::VertexFormat format);

// The whole descriptor: chain, layout object, vertex state, primitive,
// depth-stencil and multisample state, the fragment state with the
// inter-stage matching, and that some attachment is specified.
MaybeError ValidateRenderPipelineDescriptor(DeviceBase* device,
                                            const RenderPipelineDescriptor* descriptor);

// The vertex stage and its buffers; returns the stage's entry point.
ResultOrError<ShaderModuleEntryPoint> ValidateVertexState(DeviceBase* device,
                                                          const VertexState* vertex,
                                                          const PipelineLayoutBase* layout,
                                                          wgpu::PrimitiveTopology topology);
// One buffer layout; adds each accepted attribute's location to `*mask`.
MaybeError ValidateVertexBufferLayout(DeviceBase* device,
                                      const VertexBufferLayout* buffer,
                                      const EntryPointMetadata& metadata,
                                      VertexAttributeMask* mask);
// One attribute of a buffer of stride `arrayStride` (0: no stride bound).
MaybeError ValidateVertexAttribute(DeviceBase* device,
                                   const VertexAttribute* attribute,
                                   const EntryPointMetadata& metadata,
                                   uint64_t arrayStride,
                                   VertexAttributeMask* mask);
MaybeError ValidatePrimitiveState(const DeviceBase* device, const PrimitiveState* primitive);
MaybeError ValidateDepthStencilState(DeviceBase* device,
                                     const DepthStencilState* depthStencil,
                                     wgpu::PrimitiveTopology topology);
// A face of a format without stencil: every member Undefined or the
// no-op value (Always, Keep).
MaybeError ValidateStencilFaceUnused(const StencilFaceState& face);
MaybeError ValidateMultisampleState(const DeviceBase* device, const MultisampleState& multisample);

// The fragment stage against the depth-stencil and multisample state, and
// its targets; returns the stage's entry point.
ResultOrError<ShaderModuleEntryPoint> ValidateFragmentState(DeviceBase* device,
                                                            const FragmentState* fragment,
                                                            const PipelineLayoutBase* layout,
                                                            const DepthStencilState* depthStencil,
                                                            const MultisampleState& multisample);
// One target of `format`. `output` is the shader's output at the target's
// location, read only when `shaderWritesLocation`.
MaybeError ValidateColorTargetState(const DeviceBase* device,
                                    const ColorTargetState* target,
                                    const Format& format,
                                    bool shaderWritesLocation,
                                    const FragmentRenderAttachmentInfo& output,
                                    const MultisampleState& multisample);
MaybeError ValidateBlendState(const DeviceBase* device, const BlendState* blend);
MaybeError ValidateBlendComponent(const BlendComponent& component, bool dualSourceBlendingEnabled);
// Compatibility mode: target `index` must blend and mask like the first
// target, `firstIndex`.
MaybeError ValidateColorTargetStatesMatch(uint32_t firstIndex,
                                          const ColorTargetState& first,
                                          uint32_t index,
                                          const ColorTargetState& target);
// A framebuffer-fetch input read from a target of `format`.
MaybeError ValidateFramebufferInput(const Format& format, const FragmentInputVariableInfo& input);
// Every fragment input has a vertex output of the same base type, component
// count, interpolation type and sampling.
MaybeError ValidateInterStageMatching(DeviceBase* device,
                                      const VertexState* vertex,
                                      const ShaderModuleEntryPoint& vertexEntryPoint,
                                      const FragmentState* fragment,
                                      const ShaderModuleEntryPoint& fragmentEntryPoint);

// SrcAlpha, OneMinusSrcAlpha, SrcAlphaSaturated, Src1Alpha, OneMinusSrc1Alpha.
bool BlendFactorContainsSrcAlpha(wgpu::BlendFactor factor);
// Src1, OneMinusSrc1, Src1Alpha, OneMinusSrc1Alpha.
bool IsDualSourceBlendFactor(wgpu::BlendFactor factor);
// LineStrip and TriangleStrip.
bool IsStripPrimitiveTopology(wgpu::PrimitiveTopology topology);

}  // namespace velt::native

#endif  // VELT_NATIVE_RENDERPIPELINEVALIDATION_H_
