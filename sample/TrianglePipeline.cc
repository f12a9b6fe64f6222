/*
 * Holds the triangle's shader text and fills in a pipeline descriptor for it. The constructor
 * links its own members, descriptor to fragment to target, so the object must outlive the call
 * that creates the pipeline.
 */
#include "sample/TrianglePipeline.h"

namespace sample {

const char kTriangleWgsl[] = R"(
        @vertex fn vs(@builtin(vertex_index) VertexIndex : u32)
                            -> @builtin(position) vec4f {
            var pos = array(
                vec2f( 0.0,  0.5),
                vec2f(-0.5, -0.5),
                vec2f( 0.5, -0.5)
            );
            return vec4f(pos[VertexIndex], 0, 1);
        }

        @fragment fn fs() -> @location(0) vec4f {
            return vec4f(1, 0, 0, 1);
        }
    )";

TrianglePipelineDescriptor::TrianglePipelineDescriptor(WGPUShaderModule module,
                                                       WGPUTextureFormat format) {
    target.format = format;
    // A zeroed mask would write no channel.
    target.writeMask = WGPUColorWriteMask_All;
    fragment.module = module;
    // A null name selects the module's sole entry point of that stage, here "fs", and "vs" for the
    // vertex stage.
    fragment.entryPoint = {nullptr, WGPU_STRLEN};
    fragment.targetCount = 1;
    fragment.targets = &target;
    descriptor.label = {nullptr, WGPU_STRLEN};
    descriptor.vertex.module = module;
    descriptor.vertex.entryPoint = {nullptr, WGPU_STRLEN};
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.multisample.count = 1;
    // A zero mask would discard every sample.
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
}

}  // namespace sample
