/*
 * Translates a validated WebGPU render pipeline into a VkPipeline. The free functions map WebGPU
 * enums and state structs onto Vulkan values; InitializeImpl gathers them with the compiled shader
 * stages, a compatible render pass and the pipeline layout into one create info. While it goes it
 * also builds the cache key, unless the monolithic pipeline cache toggle is on, and creates the
 * pipeline through the cache helper with that key. The immediate mask ties the steps together: it
 * must be final before the shaders are compiled and the layout is made. Destruction hands the
 * handle to the device's deferred deleter instead of freeing it at once.
 */
#include "velt/native/vulkan/RenderPipelineVk.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "velt/native/CacheKey.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/CacheKeyVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/RenderPassStoreVk.h"
#include "velt/native/vulkan/ShaderModuleVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/UtilsVulkan.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "velt/native/vulkan/VulkanInfo.h"

namespace velt::native::vulkan {

namespace {

// The two immediate-data words after the application's 16 that carry the
// viewport's depth range, so a shader writing frag_depth can clamp to it
// (Vulkan clamps only to [0, 1] without depth clamping).
constexpr uint32_t kDepthRangeImmediateBits = (1u << 16) | (1u << 17);

// Undefined counts as None, which is WebGPU's default. The return after the switch is reached only
// by a value outside the enumerators listed.
VkCullModeFlags ToVkCullMode(wgpu::CullMode mode) {
    switch (mode) {
        case wgpu::CullMode::Undefined:
        case wgpu::CullMode::None:
            return VK_CULL_MODE_NONE;
        case wgpu::CullMode::Front:
            return VK_CULL_MODE_FRONT_BIT;
        case wgpu::CullMode::Back:
            return VK_CULL_MODE_BACK_BIT;
    }
    return VK_CULL_MODE_BACK_BIT;
}

VkFrontFace ToVkFrontFace(wgpu::FrontFace face) {
    return face == wgpu::FrontFace::CCW ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                        : VK_FRONT_FACE_CLOCKWISE;
}

// Called once for each face with the same two masks, because WebGPU has one read mask and one
// write mask for both faces while Vulkan stores a pair per face.
VkStencilOpState ToVkStencilOpState(const WGPUStencilFaceState& face,
                                    uint32_t readMask,
                                    uint32_t writeMask) {
    VkStencilOpState state = {};
    // The descriptor holds the C enums and the converters take the C++ ones; both share their
    // numeric values, so a cast is enough.
    state.failOp = ToVkStencilOp(static_cast<wgpu::StencilOperation>(face.failOp));
    state.passOp = ToVkStencilOp(static_cast<wgpu::StencilOperation>(face.passOp));
    state.depthFailOp = ToVkStencilOp(static_cast<wgpu::StencilOperation>(face.depthFailOp));
    state.compareOp = ToVkCompareOp(static_cast<wgpu::CompareFunction>(face.compare));
    state.compareMask = readMask;
    state.writeMask = writeMask;
    // Dynamic: set by the pass.
    state.reference = 0;
    return state;
}

// Builds the blend state of one colour slot. A false `writes` only zeroes the write mask; the
// blend factors are still filled in from the target.
VkPipelineColorBlendAttachmentState ToVkColorBlendAttachmentState(const ColorTargetState& target,
                                                                  bool writes) {
    VkPipelineColorBlendAttachmentState state = {};
    if (target.blend != nullptr) {
        const WGPUBlendState& blend = *target.blend;
        state.blendEnable = VK_TRUE;
        state.srcColorBlendFactor =
            ToVkBlendFactor(static_cast<wgpu::BlendFactor>(blend.color.srcFactor));
        state.dstColorBlendFactor =
            ToVkBlendFactor(static_cast<wgpu::BlendFactor>(blend.color.dstFactor));
        state.colorBlendOp = ToVkBlendOp(static_cast<wgpu::BlendOperation>(blend.color.operation));
        state.srcAlphaBlendFactor =
            ToVkBlendFactor(static_cast<wgpu::BlendFactor>(blend.alpha.srcFactor));
        state.dstAlphaBlendFactor =
            ToVkBlendFactor(static_cast<wgpu::BlendFactor>(blend.alpha.dstFactor));
        state.alphaBlendOp = ToVkBlendOp(static_cast<wgpu::BlendOperation>(blend.alpha.operation));
    } else {
        // Vulkan ignores factors and operations while blending is off. The values chosen still
        // describe a plain overwrite: source 0.8 over destination 0.5 gives 0.8 * 1 + 0.5 * 0 =
        // 0.8.
        state.blendEnable = VK_FALSE;
        state.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
        state.colorBlendOp = VK_BLEND_OP_ADD;
        state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        state.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    // WebGPU's red/green/blue/alpha bits are Vulkan's R/G/B/A bits. A target
    // the shader does not write must not be written: Vulkan leaves the
    // value undefined otherwise.
    state.colorWriteMask = writes ? static_cast<VkColorComponentFlags>(target.writeMask) : 0;
    return state;
}

}  // namespace

// The component count, width and numeric type must all match, since the format decides how many
// bytes the vertex fetch reads and how they reach the shader. There is no default label, so a
// compiler that warns about unhandled enumerators can point out a newly added format; at run time
// such a value would fall through to R8_UINT.
VkFormat ToVkVertexFormat(wgpu::VertexFormat format) {
    switch (format) {
        case wgpu::VertexFormat::Uint8: return VK_FORMAT_R8_UINT;
        case wgpu::VertexFormat::Uint8x2: return VK_FORMAT_R8G8_UINT;
        case wgpu::VertexFormat::Uint8x4: return VK_FORMAT_R8G8B8A8_UINT;
        case wgpu::VertexFormat::Sint8: return VK_FORMAT_R8_SINT;
        case wgpu::VertexFormat::Sint8x2: return VK_FORMAT_R8G8_SINT;
        case wgpu::VertexFormat::Sint8x4: return VK_FORMAT_R8G8B8A8_SINT;
        case wgpu::VertexFormat::Unorm8: return VK_FORMAT_R8_UNORM;
        case wgpu::VertexFormat::Unorm8x2: return VK_FORMAT_R8G8_UNORM;
        case wgpu::VertexFormat::Unorm8x4: return VK_FORMAT_R8G8B8A8_UNORM;
        case wgpu::VertexFormat::Snorm8: return VK_FORMAT_R8_SNORM;
        case wgpu::VertexFormat::Snorm8x2: return VK_FORMAT_R8G8_SNORM;
        case wgpu::VertexFormat::Snorm8x4: return VK_FORMAT_R8G8B8A8_SNORM;
        case wgpu::VertexFormat::Uint16: return VK_FORMAT_R16_UINT;
        case wgpu::VertexFormat::Uint16x2: return VK_FORMAT_R16G16_UINT;
        case wgpu::VertexFormat::Uint16x4: return VK_FORMAT_R16G16B16A16_UINT;
        case wgpu::VertexFormat::Sint16: return VK_FORMAT_R16_SINT;
        case wgpu::VertexFormat::Sint16x2: return VK_FORMAT_R16G16_SINT;
        case wgpu::VertexFormat::Sint16x4: return VK_FORMAT_R16G16B16A16_SINT;
        case wgpu::VertexFormat::Unorm16: return VK_FORMAT_R16_UNORM;
        case wgpu::VertexFormat::Unorm16x2: return VK_FORMAT_R16G16_UNORM;
        case wgpu::VertexFormat::Unorm16x4: return VK_FORMAT_R16G16B16A16_UNORM;
        case wgpu::VertexFormat::Snorm16: return VK_FORMAT_R16_SNORM;
        case wgpu::VertexFormat::Snorm16x2: return VK_FORMAT_R16G16_SNORM;
        case wgpu::VertexFormat::Snorm16x4: return VK_FORMAT_R16G16B16A16_SNORM;
        case wgpu::VertexFormat::Float16: return VK_FORMAT_R16_SFLOAT;
        case wgpu::VertexFormat::Float16x2: return VK_FORMAT_R16G16_SFLOAT;
        case wgpu::VertexFormat::Float16x4: return VK_FORMAT_R16G16B16A16_SFLOAT;
        case wgpu::VertexFormat::Float32: return VK_FORMAT_R32_SFLOAT;
        case wgpu::VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
        case wgpu::VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
        case wgpu::VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case wgpu::VertexFormat::Uint32: return VK_FORMAT_R32_UINT;
        case wgpu::VertexFormat::Uint32x2: return VK_FORMAT_R32G32_UINT;
        case wgpu::VertexFormat::Uint32x3: return VK_FORMAT_R32G32B32_UINT;
        case wgpu::VertexFormat::Uint32x4: return VK_FORMAT_R32G32B32A32_UINT;
        case wgpu::VertexFormat::Sint32: return VK_FORMAT_R32_SINT;
        case wgpu::VertexFormat::Sint32x2: return VK_FORMAT_R32G32_SINT;
        case wgpu::VertexFormat::Sint32x3: return VK_FORMAT_R32G32B32_SINT;
        case wgpu::VertexFormat::Sint32x4: return VK_FORMAT_R32G32B32A32_SINT;
        // Vulkan names packed formats from the highest bit down, so A2B10G10R10 keeps red in the
        // lowest 10 bits and alpha in the top 2, which is WebGPU's order for this format.
        case wgpu::VertexFormat::Unorm10_10_10_2: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        // Blue comes first in memory, and the fetch puts the channels back in RGBA order: the
        // bytes 0, 0, 255, 255 reach the shader as (1, 0, 0, 1), opaque red.
        case wgpu::VertexFormat::Unorm8x4BGRA: return VK_FORMAT_B8G8R8A8_UNORM;
    }
    return VK_FORMAT_R8_UINT;
}

// Gives the topology only. Primitive restart depends on the topology too and is decided separately
// in InitializeImpl, so a change here may need one there.
VkPrimitiveTopology ToVkPrimitiveTopology(wgpu::PrimitiveTopology topology) {
    switch (topology) {
        case wgpu::PrimitiveTopology::PointList:
            return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case wgpu::PrimitiveTopology::LineList:
            return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case wgpu::PrimitiveTopology::LineStrip:
            return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
        case wgpu::PrimitiveTopology::TriangleList:
            return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case wgpu::PrimitiveTopology::Undefined:
        case wgpu::PrimitiveTopology::TriangleStrip:
            return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    }
    return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
}

// One table serves both the colour and the alpha equation. In the alpha equation Vulkan takes the
// alpha component of a COLOR factor, so SRC_COLOR there means source alpha and CONSTANT_COLOR
// means the constant's alpha.
VkBlendFactor ToVkBlendFactor(wgpu::BlendFactor factor) {
    switch (factor) {
        // The frontend defaults Undefined away before this.
        case wgpu::BlendFactor::Undefined:
        case wgpu::BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
        case wgpu::BlendFactor::One: return VK_BLEND_FACTOR_ONE;
        case wgpu::BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
        case wgpu::BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case wgpu::BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
        case wgpu::BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case wgpu::BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
        case wgpu::BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case wgpu::BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
        case wgpu::BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case wgpu::BlendFactor::SrcAlphaSaturated: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
        case wgpu::BlendFactor::Constant: return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case wgpu::BlendFactor::OneMinusConstant: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
        // The Src1 factors read the fragment shader's second blend source, and Vulkan accepts them
        // only on a device with the dualSrcBlend feature enabled.
        case wgpu::BlendFactor::Src1: return VK_BLEND_FACTOR_SRC1_COLOR;
        case wgpu::BlendFactor::OneMinusSrc1: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
        case wgpu::BlendFactor::Src1Alpha: return VK_BLEND_FACTOR_SRC1_ALPHA;
        case wgpu::BlendFactor::OneMinusSrc1Alpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    }
    return VK_BLEND_FACTOR_ZERO;
}

// The order of operands matters for the two subtractions. With both factors One, source 0.75 and
// destination 0.25, Subtract gives 0.5 and ReverseSubtract gives -0.5, which a unorm target stores
// as 0. Min and Max ignore the blend factors in Vulkan.
VkBlendOp ToVkBlendOp(wgpu::BlendOperation operation) {
    switch (operation) {
        case wgpu::BlendOperation::Undefined:
        case wgpu::BlendOperation::Add:
            return VK_BLEND_OP_ADD;
        case wgpu::BlendOperation::Subtract:
            return VK_BLEND_OP_SUBTRACT;
        case wgpu::BlendOperation::ReverseSubtract:
            return VK_BLEND_OP_REVERSE_SUBTRACT;
        case wgpu::BlendOperation::Min:
            return VK_BLEND_OP_MIN;
        case wgpu::BlendOperation::Max:
            return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_MAX;
}

// Clamp and wrap differ only at the ends of the range. In an 8-bit stencil, incrementing 255 stays
// at 255 with clamp and becomes 0 with wrap; decrementing 0 stays at 0 or becomes 255.
VkStencilOp ToVkStencilOp(wgpu::StencilOperation operation) {
    switch (operation) {
        case wgpu::StencilOperation::Undefined:
        case wgpu::StencilOperation::Keep:
            return VK_STENCIL_OP_KEEP;
        case wgpu::StencilOperation::Zero:
            return VK_STENCIL_OP_ZERO;
        case wgpu::StencilOperation::Replace:
            return VK_STENCIL_OP_REPLACE;
        case wgpu::StencilOperation::Invert:
            return VK_STENCIL_OP_INVERT;
        case wgpu::StencilOperation::IncrementClamp:
            return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case wgpu::StencilOperation::DecrementClamp:
            return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case wgpu::StencilOperation::IncrementWrap:
            return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case wgpu::StencilOperation::DecrementWrap:
            return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    }
    return VK_STENCIL_OP_KEEP;
}

// Makes the object only. A constructor cannot return an error, so the Vulkan work that may fail is
// left to InitializeImpl, and the pipeline has no usable handle until that succeeds.
Ref<RenderPipeline> RenderPipeline::Create(Device* device,
                                           const Unpacked<RenderPipelineDescriptor>& descriptor) {
    return AcquireRef(new RenderPipeline(device, descriptor));
}

RenderPipeline::RenderPipeline(Device* device,
                               const Unpacked<RenderPipelineDescriptor>& descriptor)
    : RenderPipelineBase(device, descriptor) {}

// Does not release the VkPipeline; that is DestroyImpl's work, and skipping it would leak the
// handle.
RenderPipeline::~RenderPipeline() = default;

// The cast is unchecked. It holds because Create and the constructor accept only this backend's
// Device.
Device* RenderPipeline::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

// Fills the create info piece by piece from the frontend's state. The Vulkan structs point at
// locals of this function, so those must stay alive and unmoved until the create call. An error in
// a shader, the render pass, the layout or the creation itself returns early. Parts of the cache
// key are appended in a fixed order, and changing that order changes the key of every pipeline.
MaybeError RenderPipeline::InitializeImpl() {
    Device* device = ToBackend();
    const bool monolithic = device->IsToggleEnabled(Toggle::VulkanMonolithicPipelineCache);
    CacheKey* cacheKey = GetMutableCacheKey();
    if (!monolithic) {
        // Cached pipeline data is valid only for the driver and device that produced it, which
        // Vulkan identifies by this UUID. Having it in the key keeps data of another driver from
        // being looked up.
        AppendPipelineCacheUUID(device, cacheKey);
    }

    // Without depth clamping, the fragment shader clamps frag_depth itself to
    // the viewport's depth range, which it reads from two immediate words.
    if (UsesFragDepth() && !HasUnclippedDepth()) {
        // Sets bits 16 and 17, 0x30000. If the application uses words 0 and 1, mask 0x3, the
        // result is 0x30003.
        AddToImmediateMask(std::bitset<32>(kDepthRangeImmediateBits));
    }
    // Read only after the depth range bits may have been added. The shaders are compiled with this
    // mask and the layout below is made from the same one; if they differed, a shader could read
    // immediate words at places the layout does not provide.
    const uint32_t immediateSlotMask = static_cast<uint32_t>(GetImmediateMask().to_ulong());

    // The name lives until the create call: every stage points at it.
    const std::string entryPointName = kVulkanEntryPointName;
    // Filled from the front, so a pipeline without a fragment stage passes one entry and the
    // second stays unused.
    std::array<VkPipelineShaderStageCreateInfo, 2> stages = {};
    uint32_t stageCount = 0;
    const bool hasFragmentStage = HasStage(SingleShaderStage::Fragment);
    for (SingleShaderStage stage : {SingleShaderStage::Vertex, SingleShaderStage::Fragment}) {
        if (stage == SingleShaderStage::Fragment && !hasFragmentStage) {
            continue;
        }
        const ProgrammableStage& programmableStage = GetStage(stage);
        auto* module = static_cast<ShaderModule*>(programmableStage.module.Get());
        // Vulkan wants the vertex shader to write PointSize when drawing points, unless
        // maintenance5 is enabled. WGSL has no such output, so the shader translation is asked to
        // add it.
        const bool emitPointSize = stage == SingleShaderStage::Vertex &&
                                   GetPrimitiveTopology() == wgpu::PrimitiveTopology::PointList;
        ShaderStageModule compiled;
        VELT_TRY_ASSIGN(compiled,
                        module->GetHandleAndSpirv(stage, programmableStage, GetLayout(),
                                                  emitPointSize, immediateSlotMask));
        // Collected over the stages, since a single stage reading an input attachment is enough to
        // move the whole pipeline to subpass 0 below.
        mHasInputAttachment |= compiled.hasInputAttachment;
        if (!monolithic) {
            // The length goes before the words so that the stages cannot run into each other.
            // Without it, a 3-word vertex shader followed by 5 fragment words could give the same
            // key as 4 and 4 with the same words in a row.
            cacheKey->WriteU64(compiled.wordCount);
            for (size_t i = 0; i < compiled.wordCount; ++i) {
                cacheKey->WriteU32(compiled.spirv[i]);
            }
        }
        VkPipelineShaderStageCreateInfo& info = stages[stageCount++];
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        info.stage = stage == SingleShaderStage::Vertex ? VK_SHADER_STAGE_VERTEX_BIT
                                                        : VK_SHADER_STAGE_FRAGMENT_BIT;
        info.module = compiled.module;
        info.pName = entryPointName.c_str();
    }

    std::vector<VkVertexInputBindingDescription> bindings;
    for (uint32_t slot = 0; slot < kMaxVertexBufferSlots; ++slot) {
        if (!GetVertexBuffersUsed()[slot]) {
            continue;
        }
        const VertexBufferInfo& buffer = GetVertexBuffer(slot);
        VkVertexInputBindingDescription binding = {};
        // The binding number is the WebGPU slot itself, gaps included: with slots 0 and 2 in use
        // there are two descriptions, numbered 0 and 2. Vulkan does not need the numbers to be
        // contiguous, and attributes refer to buffers by the same slot number.
        binding.binding = slot;
        binding.stride = static_cast<uint32_t>(buffer.arrayStride);
        binding.inputRate = buffer.stepMode == wgpu::VertexStepMode::Vertex
                                ? VK_VERTEX_INPUT_RATE_VERTEX
                                : VK_VERTEX_INPUT_RATE_INSTANCE;
        bindings.push_back(binding);
    }
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (uint32_t location = 0; location < kMaxVertexAttributeLocations; ++location) {
        if (!GetAttributeLocationsUsed()[location]) {
            continue;
        }
        const VertexAttributeInfo& attribute = GetAttribute(location);
        VkVertexInputAttributeDescription description = {};
        description.location = location;
        description.binding = attribute.vertexBufferSlot;
        description.format = ToVkVertexFormat(attribute.format);
        description.offset = static_cast<uint32_t>(attribute.offset);
        attributes.push_back(description);
    }
    VkPipelineVertexInputStateCreateInfo vertexInput = {};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    // Points into the vector's storage, so nothing may be added to `bindings` or `attributes` from
    // here on. With no vertex buffers the count is 0 and the pointer is not read.
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    // Vulkan forbids restart for list topologies without
    // primitiveTopologyListRestart (VUID-VkPipelineInputAssemblyStateCreateInfo-topology-06252);
    // WebGPU restarts strips only.
    const wgpu::PrimitiveTopology topology = GetPrimitiveTopology();
    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
    inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssembly.topology = ToVkPrimitiveTopology(topology);
    inputAssembly.primitiveRestartEnable = topology == wgpu::PrimitiveTopology::LineStrip ||
                                           topology == wgpu::PrimitiveTopology::TriangleStrip;

    // Placeholders: both are dynamic.
    const VkViewport viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const VkRect2D scissor = {{0, 0}, {1, 1}};
    VkPipelineViewportStateCreateInfo viewportState = {};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // Only the contents of the viewport and scissor are dynamic. The counts are fixed by the
    // pipeline and must match each other.
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;

    VkPipelineRasterizationStateCreateInfo rasterization = {};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // Enabling depth clamp in Vulkan also turns off clipping against the near and far planes,
    // which is what unclipped depth asks for. It needs the depthClamp feature.
    rasterization.depthClampEnable = HasUnclippedDepth() ? VK_TRUE : VK_FALSE;
    rasterization.rasterizerDiscardEnable = VK_FALSE;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = ToVkCullMode(GetCullMode());
    rasterization.frontFace = ToVkFrontFace(GetFrontFace());
    rasterization.depthBiasEnable = IsDepthBiasEnabled() ? VK_TRUE : VK_FALSE;
    // WebGPU's constant bias is an integer and Vulkan's a float, so values beyond 2^24 may be
    // rounded: 16777217 becomes 16777216.
    rasterization.depthBiasConstantFactor = static_cast<float>(GetDepthBias());
    rasterization.depthBiasClamp = GetDepthBiasClamp();
    rasterization.depthBiasSlopeFactor = GetDepthBiasSlopeScale();
    rasterization.lineWidth = 1.0f;

    // A local because Vulkan takes the mask by address. One 32-bit word covers up to 32 samples;
    // with 4 samples, a mask of 0x1 lets a draw write sample 0 only.
    const VkSampleMask sampleMask = GetSampleMask();
    VkPipelineMultisampleStateCreateInfo multisample = {};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = ToVkSampleCount(GetSampleCount());
    multisample.sampleShadingEnable = VK_FALSE;
    multisample.minSampleShading = 0.0f;
    multisample.pSampleMask = &sampleMask;
    multisample.alphaToCoverageEnable = IsAlphaToCoverageEnabled() ? VK_TRUE : VK_FALSE;
    multisample.alphaToOneEnable = VK_FALSE;

    // Read without a null check, so the frontend has to supply a state even when the pipeline has
    // no depth-stencil attachment.
    const DepthStencilState* depthStencil = GetDepthStencilState();
    const bool depthWrites = depthStencil->depthWriteEnabled == WGPUOptionalBool_True;
    VkPipelineDepthStencilStateCreateInfo depthStencilState = {};
    depthStencilState.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // A test that always passes and writes nothing is no test at all.
    depthStencilState.depthTestEnable =
        (depthStencil->depthCompare != WGPUCompareFunction_Always || depthWrites) ? VK_TRUE
                                                                                  : VK_FALSE;
    // Vulkan writes no depth while the depth test is disabled, whatever this flag says. That is
    // why a compare of Always together with writes keeps the test enabled above.
    depthStencilState.depthWriteEnable = depthWrites ? VK_TRUE : VK_FALSE;
    depthStencilState.depthCompareOp =
        ToVkCompareOp(static_cast<wgpu::CompareFunction>(depthStencil->depthCompare));
    depthStencilState.depthBoundsTestEnable = VK_FALSE;
    depthStencilState.minDepthBounds = 0.0f;
    depthStencilState.maxDepthBounds = 1.0f;
    depthStencilState.stencilTestEnable = StencilTestEnabled() ? VK_TRUE : VK_FALSE;
    depthStencilState.front = ToVkStencilOpState(
        depthStencil->stencilFront, depthStencil->stencilReadMask, depthStencil->stencilWriteMask);
    depthStencilState.back = ToVkStencilOpState(
        depthStencil->stencilBack, depthStencil->stencilReadMask, depthStencil->stencilWriteMask);

    // Indexed by colour slot. Slots the pipeline leaves out keep these defaults, whose zero write
    // mask means nothing is written there.
    std::array<VkPipelineColorBlendAttachmentState, kMaxColorAttachments> blendAttachments;
    for (VkPipelineColorBlendAttachmentState& state : blendAttachments) {
        state = {};
        state.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
        state.colorBlendOp = VK_BLEND_OP_ADD;
        state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        state.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    VkPipelineColorBlendStateCreateInfo colorBlend = {};
    colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    const ColorAttachmentMask colorMask = GetColorAttachmentsMask();
    if (hasFragmentStage) {
        const EntryPointMetadata* fragment = GetStage(SingleShaderStage::Fragment).metadata;
        uint32_t attachmentCount = 0;
        for (uint32_t slot = 0; slot < kMaxColorAttachments; ++slot) {
            if (!colorMask[slot]) {
                continue;
            }
            // Missing fragment metadata, or a slot past the end of the output mask, counts as not
            // written and so gets a zero write mask.
            const bool writes = fragment != nullptr && slot < fragment->fragmentOutputMask.size() &&
                                fragment->fragmentOutputMask[slot];
            blendAttachments[slot] = ToVkColorBlendAttachmentState(*GetColorTargetState(slot), writes);
            // One past the highest used slot, not the number of used slots: slots 0 and 2 give 3,
            // with slot 1 as a default entry between them. Vulkan requires this to equal the
            // subpass's colour attachment count.
            attachmentCount = slot + 1;
        }
        colorBlend.logicOpEnable = VK_FALSE;
        colorBlend.logicOp = VK_LOGIC_OP_CLEAR;
        colorBlend.attachmentCount = attachmentCount;
        colorBlend.pAttachments = blendAttachments.data();
    }

    // Vulkan ignores the pipeline's own values for these, such as the line width and depth bounds
    // set above. Whoever records a pass has to set each one that a draw depends on before drawing;
    // adding an entry here adds that duty.
    static constexpr VkDynamicState kDynamicStates[] = {
        VK_DYNAMIC_STATE_VIEWPORT,        VK_DYNAMIC_STATE_SCISSOR,
        VK_DYNAMIC_STATE_LINE_WIDTH,      VK_DYNAMIC_STATE_BLEND_CONSTANTS,
        VK_DYNAMIC_STATE_DEPTH_BOUNDS,    VK_DYNAMIC_STATE_STENCIL_REFERENCE,
    };
    VkPipelineDynamicStateCreateInfo dynamic = {};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = static_cast<uint32_t>(std::size(kDynamicStates));
    dynamic.pDynamicStates = kDynamicStates;

    // Any render pass compatible with the passes it will draw in: the load
    // and store operations take no part in compatibility, so Load/Store
    // stand for all of them.
    RenderPassKey renderPassKey;
    // Expanding and resolving change the attachments and subpasses of the render pass, so unlike
    // plain load and store operations they have to be passed on as they are.
    const ExpandResolveInfo* expandResolve = GetAttachmentState()->GetExpandResolveInfo();
    for (uint32_t slot = 0; slot < kMaxColorAttachments; ++slot) {
        if (!colorMask[slot]) {
            continue;
        }
        const bool expands = expandResolve->attachmentsToExpandResolve[slot];
        renderPassKey.SetColor(slot, GetColorAttachmentFormat(slot),
                               expands ? wgpu::LoadOp::ExpandResolveTexture : wgpu::LoadOp::Load,
                               wgpu::StoreOp::Store, expandResolve->resolveTargetsMask[slot]);
    }
    if (HasDepthStencilAttachment()) {
        // The read-only flags are fixed to false, so the key is the same whether the pipeline will
        // draw in passes with read-only or writable depth-stencil.
        renderPassKey.SetDepthStencil(GetDepthStencilFormat(), wgpu::LoadOp::Load,
                                      wgpu::StoreOp::Store, /*depthReadOnlyValue=*/false,
                                      wgpu::LoadOp::Load, wgpu::StoreOp::Store,
                                      /*stencilReadOnlyValue=*/false);
    }
    renderPassKey.SetSampleCount(GetSampleCount());
    if (!monolithic) {
        // Written to the key by content, as the VkRenderPass handle fetched next means nothing in
        // another run.
        stream::StreamIn(cacheKey, renderPassKey);
    }
    CachedRenderPass renderPass;
    VELT_TRY(device->GetRenderPassStore()->GetRenderPass(renderPassKey, &renderPass));

    auto* layout = static_cast<PipelineLayout*>(GetLayout());
    // Must come before createInfo.layout is filled from GetVkLayout. It takes the full mask, so
    // the depth range words are covered as well.
    VELT_TRY(InitializeVkLayout(layout, GetImmediateMask()));

    VkGraphicsPipelineCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    createInfo.flags = 0;
    createInfo.stageCount = stageCount;
    createInfo.pStages = stages.data();
    createInfo.pVertexInputState = &vertexInput;
    createInfo.pInputAssemblyState = &inputAssembly;
    createInfo.pTessellationState = nullptr;
    createInfo.pViewportState = &viewportState;
    createInfo.pRasterizationState = &rasterization;
    createInfo.pMultisampleState = &multisample;
    createInfo.pDepthStencilState = &depthStencilState;
    // Vulkan ignores the colour blend state of a pipeline without a fragment stage, and in that
    // case `colorBlend` was never filled beyond its type.
    createInfo.pColorBlendState = hasFragmentStage ? &colorBlend : nullptr;
    createInfo.pDynamicState = &dynamic;
    createInfo.layout = GetVkLayout();
    createInfo.renderPass = renderPass.renderPass;
    // Input attachments are read in the expand-resolve subpass, which is 0.
    createInfo.subpass = mHasInputAttachment ? 0 : renderPass.mainSubpass;
    // No derivative flag is set, so Vulkan ignores both base pipeline fields.
    createInfo.basePipelineHandle = VK_NULL_HANDLE;
    createInfo.basePipelineIndex = -1;

    if (!monolithic) {
        stream::StreamIn(cacheKey, createInfo);
        const CacheKey& layoutKey = layout->GetCacheKey();
        // The layout's whole key is appended last, so two pipelines that differ only in their
        // layout's key do not share an entry.
        cacheKey->insert(cacheKey->end(), layoutKey.begin(), layoutKey.end());
    }

    const VulkanFunctions& fn = device->GetFunctions();
    // With the monolithic cache this function has added nothing to the key it passes. The lambda
    // captures locals by reference and `createInfo` points at more of them, so it has to run
    // before this function returns.
    VELT_TRY(CreateVkPipelineThroughCache(device, *cacheKey, "Vulkan.CreateGraphicsPipelines",
                                          "CreateGraphicsPipelines", [&](VkPipelineCache cache) {
                                              return fn.CreateGraphicsPipelines(
                                                  device->GetVkDevice(), cache, 1, &createInfo,
                                                  nullptr, &mHandle);
                                          }));
    // A label given in the descriptor can be applied only now, since the name is attached to the
    // handle that was just created.
    SetLabelImpl();
    return {};
}

// Submitted command buffers may still be using the pipeline, and Vulkan forbids destroying it
// until they finish, so the handle is queued instead. Clearing it afterwards keeps a second call
// from queuing it twice; with a null handle, as when creation failed, nothing is queued.
void RenderPipeline::DestroyImpl() {
    RenderPipelineBase::DestroyImpl();
    ReleaseVkLayout();
    if (mHandle != VK_NULL_HANDLE) {
        Device* device = ToBackend();
        // The deleter belongs to the device and is shared, so its mutex is held while the handle
        // is added.
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        device->GetDeferredDeleter()->DeferDestruction(mHandle);
        mHandle = VK_NULL_HANDLE;
    }
}

// Needs a created handle, because the debug name is attached to the Vulkan object and not kept for
// later.
void RenderPipeline::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(mHandle),
                            "Velt_RenderPipeline", GetLabel());
}

}  // namespace velt::native::vulkan
