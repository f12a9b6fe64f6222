// The sample's triangle: its WGSL and the render pipeline descriptor that
// draws it into a target of a given format. Shared with the tests that
// render it offscreen, so that they draw what the sample draws.
#ifndef SAMPLE_TRIANGLEPIPELINE_H_
#define SAMPLE_TRIANGLEPIPELINE_H_

#include "webgpu/webgpu.h"

namespace sample {

// One red triangle: vertex entry point "vs" with the corners (0, 0.5),
// (-0.5, -0.5) and (0.5, -0.5), fragment entry point "fs" writing opaque
// red.
extern const char kTriangleWgsl[];

// A render pipeline descriptor and the states it points into; the
// descriptor's pointers stay valid while the object lives (it cannot be
// copied or moved).
struct TrianglePipelineDescriptor {
    // `module` made from kTriangleWgsl; `format` the target's format.
    TrianglePipelineDescriptor(WGPUShaderModule module, WGPUTextureFormat format);
    TrianglePipelineDescriptor(const TrianglePipelineDescriptor&) = delete;
    TrianglePipelineDescriptor& operator=(const TrianglePipelineDescriptor&) = delete;

    WGPUColorTargetState target = {};
    WGPUFragmentState fragment = {};
    WGPURenderPipelineDescriptor descriptor = {};
};

}  // namespace sample

#endif  // SAMPLE_TRIANGLEPIPELINE_H_
