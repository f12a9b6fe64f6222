// Display names of the object type codes.
#include "velt/native/ObjectType.h"

namespace velt::native {

// Turns an object type code into a fixed display string through a switch that has a case for each
// enumerator and no default. Each returned pointer refers to a string literal, so it stays valid
// for the whole run and the caller must not free it. An enumerator added to the header needs a
// case here as well, or its name comes out as the fallback text.
const char* ObjectTypeName(ObjectType type) {
    switch (type) {
        case ObjectType::Adapter:
            return "Adapter";
        case ObjectType::BindGroup:
            return "BindGroup";
        case ObjectType::BindGroupLayout:
            return "BindGroupLayout";
        case ObjectType::Buffer:
            return "Buffer";
        case ObjectType::CommandBuffer:
            return "CommandBuffer";
        case ObjectType::CommandEncoder:
            return "CommandEncoder";
        case ObjectType::ComputePassEncoder:
            return "ComputePassEncoder";
        case ObjectType::ComputePipeline:
            return "ComputePipeline";
        case ObjectType::Device:
            return "Device";
        case ObjectType::ExternalTexture:
            return "ExternalTexture";
        case ObjectType::Instance:
            return "Instance";
        case ObjectType::PipelineLayout:
            return "PipelineLayout";
        case ObjectType::QuerySet:
            return "QuerySet";
        case ObjectType::Queue:
            return "Queue";
        case ObjectType::RenderBundle:
            return "RenderBundle";
        case ObjectType::RenderBundleEncoder:
            return "RenderBundleEncoder";
        case ObjectType::RenderPassEncoder:
            return "RenderPassEncoder";
        case ObjectType::RenderPipeline:
            return "RenderPipeline";
        case ObjectType::Sampler:
            return "Sampler";
        case ObjectType::ShaderModule:
            return "ShaderModule";
        case ObjectType::SharedBufferMemory:
            return "SharedBufferMemory";
        case ObjectType::SharedFence:
            return "SharedFence";
        case ObjectType::SharedTextureMemory:
            return "SharedTextureMemory";
        case ObjectType::Surface:
            return "Surface";
        case ObjectType::Texture:
            return "Texture";
        case ObjectType::TextureView:
            return "TextureView";
        case ObjectType::BindGroupLayoutInternal:
            return "BindGroupLayoutInternal";
    }
    // Reached when the value matches no case, which a cast from an integer can produce: the number
    // 27 cast to ObjectType is one past BindGroupLayoutInternal, leaves the switch and gets this
    // text. The caller then still has a printable string and not a null pointer.
    return "Unknown";
}

}  // namespace velt::native
