// The API type code of every Velt object, used by labels, messages and the
// device's live-object lists.
#ifndef VELT_NATIVE_OBJECTTYPE_H_
#define VELT_NATIVE_OBJECTTYPE_H_

#include <cstdint>

namespace velt::native {

// Codes 0-25 follow the API types in name order; BindGroupLayoutInternal is
// the object that stands behind API bind-group layouts.
enum class ObjectType : uint32_t {
    Adapter = 0,
    BindGroup = 1,
    BindGroupLayout = 2,
    Buffer = 3,
    CommandBuffer = 4,
    CommandEncoder = 5,
    ComputePassEncoder = 6,
    ComputePipeline = 7,
    Device = 8,
    ExternalTexture = 9,
    Instance = 10,
    PipelineLayout = 11,
    QuerySet = 12,
    Queue = 13,
    RenderBundle = 14,
    RenderBundleEncoder = 15,
    RenderPassEncoder = 16,
    RenderPipeline = 17,
    Sampler = 18,
    ShaderModule = 19,
    SharedBufferMemory = 20,
    SharedFence = 21,
    SharedTextureMemory = 22,
    Surface = 23,
    Texture = 24,
    TextureView = 25,
    BindGroupLayoutInternal = 26,
};

// Number of codes; sizes the per-type tables such as the device's lists.
inline constexpr uint32_t kObjectTypeCount = 27;

// The display name of `type` ("Buffer", "BindGroupLayoutInternal"); a value
// outside the enum gives "Unknown" rather than reading out of the table.
const char* ObjectTypeName(ObjectType type);

}  // namespace velt::native

#endif  // VELT_NATIVE_OBJECTTYPE_H_
