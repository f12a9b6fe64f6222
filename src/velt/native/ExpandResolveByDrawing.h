// Multisample expansion and resolve done with full-screen draws, for devices
// without the fixed-function operations: expanding fills a multisampled
// attachment from its single-sampled resolve target at the start of a pass;
// resolving averages a multisampled view's samples into a single-sampled view
// in a separate pass, within a rectangle.
#ifndef VELT_NATIVE_EXPANDRESOLVEBYDRAWING_H_
#define VELT_NATIVE_EXPANDRESOLVEBYDRAWING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Commands.h"
#include "velt/native/ErrorData.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class CommandEncoder;
class DeviceBase;
class RenderPassEncoder;
class RenderPipelineBase;
class TextureViewBase;

// The vertex stage of every full-screen helper draw: one triangle covering
// the whole target, entry point "vert_fullscreen_quad".
inline constexpr char kFullscreenQuadVertexWgsl[] =
    "\n\n@vertex fn vert_fullscreen_quad(\n  @builtin(vertex_index) vertex_index : u32,\n) -> "
    "@builtin(position) vec4f {\n  const pos = array(\n      vec2f(-1.0, -1.0),\n      vec2f( "
    "3.0, -1.0),\n      vec2f(-1.0,  3.0));\n  return vec4f(pos[vertex_index], 0.0, 1.0);\n}\n";

// What an expand pipeline depends on. The same key type serves the backends
// that expand inside their own render passes.
struct ExpandResolvePipelineKey {
    // Undefined for a slot without a view.
    std::array<wgpu::TextureFormat, kMaxColorAttachments> colorFormats{};
    // Bit i: attachment i has load op ExpandResolveTexture.
    uint32_t expandMask = 0;
    // Bit i: attachment i has a resolve target.
    uint32_t resolveMask = 0;
    wgpu::TextureFormat depthStencilFormat = wgpu::TextureFormat::Undefined;
    uint32_t sampleCount = 1;

    bool operator==(const ExpandResolvePipelineKey& other) const;

    struct Hash {
        size_t operator()(const ExpandResolvePipelineKey& key) const;
    };
};

// What a resolve pipeline depends on.
struct MultisampleResolvePipelineKey {
    // The destination view's format.
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    // The source texture's sample count.
    uint32_t sampleCount = 1;

    bool operator==(const MultisampleResolvePipelineKey& other) const {
        return format == other.format && sampleCount == other.sampleCount;
    }

    struct Hash {
        size_t operator()(const MultisampleResolvePipelineKey& key) const;
    };
};

// A rectangle of the render area, in texels.
struct ResolveRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The fragment stage "expand_multisample": attachment i of the key's expand
// mask is read from binding i at the fragment's position and written to
// location i.
std::string GenerateExpandResolveFragmentShader(const ExpandResolvePipelineKey& key);

// The colour targets and depth-stencil state of an expand pipeline: every
// resolving target chains the expand marker (enabled where it expands) and
// only expanding targets are written; depth and stencil pass through
// untouched, depth compared with `depthCompare`. Filled in place: the
// targets point at the markers beside them.
struct ExpandResolveTargetStates {
    std::array<ColorTargetState, kMaxColorAttachments> targets = {};
    std::array<ColorTargetStateExpandResolveTextureVelt, kMaxColorAttachments> markers = {};
    DepthStencilState depthStencil = {};
};
void FillExpandResolveTargetStates(const ExpandResolvePipelineKey& key,
                                   uint32_t colorAttachmentCount,
                                   WGPUCompareFunction depthCompare,
                                   ExpandResolveTargetStates* states);

// The fragment stage "resolve_multisample": the unweighted mean of the
// `sampleCount` samples of binding 0 at the fragment's position.
std::string GenerateMultisampleResolveFragmentShader(uint32_t sampleCount);

// Made on the first use of a key and kept in the device's helper store;
// `colorAttachmentCount` is the pass's, so the pipeline has one target per
// attachment slot. Creation errors are returned and nothing is stored.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateExpandResolvePipeline(
    DeviceBase* device,
    const ExpandResolvePipelineKey& key,
    uint8_t colorAttachmentCount);
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateMultisampleResolvePipeline(
    DeviceBase* device,
    const MultisampleResolvePipelineKey& key);

// The key of a pass's expand draw; its expand mask is 0 when no attachment
// with a view expands.
ExpandResolvePipelineKey ComputeExpandResolvePipelineKey(
    const Unpacked<RenderPassDescriptor>& descriptor);

// Records the expand draw as the pass's next commands, limited to the
// descriptor's RenderPassDescriptorExpandResolveRect when it chains one (the
// pass keeps that scissor rectangle); nothing when no attachment expands.
// The draw's pipeline and bind group are not left as the application's
// state.
MaybeError EncodeExpandResolveDraw(DeviceBase* device,
                                   RenderPassEncoder* pass,
                                   const Unpacked<RenderPassDescriptor>& descriptor);

// Records on `encoder` one render pass that loads `destination` and draws
// the resolve of the multisampled `source` into it within `rect`.
MaybeError EncodeMultisampleResolveDraw(DeviceBase* device,
                                        CommandEncoder* encoder,
                                        const ResolveRect& rect,
                                        TextureViewBase* source,
                                        TextureViewBase* destination);

}  // namespace velt::native

#endif  // VELT_NATIVE_EXPANDRESOLVEBYDRAWING_H_
