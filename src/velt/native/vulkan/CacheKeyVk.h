// The Vulkan create-info structures and the render-pass key as cache-key
// bytes: what a bind group layout or a pipeline's Vulkan object depends on,
// appended to its cache key while it fills its create info.
#ifndef VELT_NATIVE_VULKAN_CACHEKEYVK_H_
#define VELT_NATIVE_VULKAN_CACHEKEYVK_H_

#include "velt/native/stream/Sink.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {
struct RenderPassKey;
}  // namespace velt::native::vulkan

// In the stream namespace with the other writers, so that `StreamIn(&key, x)`
// finds them all, qualified or through the key's type.
namespace velt::native::stream {

// Each writer appends raw little-endian values without padding: 32-bit
// fields (floats as their bit pattern) as 4 bytes, sizes as 8, an array as
// its element count (8 bytes) and then its elements, an optional structure
// as one byte (1 present, 0 absent) and then its fields only when present, a
// string as its length (8 bytes) and its bytes. Vulkan handles (layouts,
// render passes, shader modules, base pipelines, immutable samplers) are not
// written: their creators key them. A null array with a count writes the
// count and no elements (Vulkan ignores pViewports and pScissors when they
// are dynamic). None can fail.

// flags; the bindings' count, then per binding its number, descriptor type,
// descriptor count and stage flags. The pNext chain is not read.
void StreamIn(Sink* sink, const VkDescriptorSetLayoutCreateInfo& createInfo);

// flags, stage, pName; the specialization info as an optional structure
// (its map entries' count, per entry the constant id, offset and 8-byte
// size, then dataSize and that many bytes of pData); then, only when the
// pNext chain holds a VkPipelineShaderStageRequiredSubgroupSizeCreateInfo
// (the last one counts), a 1 byte and its requiredSubgroupSize. Without one
// nothing follows the specialization info.
void StreamIn(Sink* sink, const VkPipelineShaderStageCreateInfo& createInfo);

// flags, then the stage.
void StreamIn(Sink* sink, const VkComputePipelineCreateInfo& createInfo);

// flags; the stages' count and each stage; the nine optional states in
// create-info order (vertex input, input assembly, tessellation, viewport,
// rasterization (with a VkPipelineRasterizationDepthClipStateCreateInfoEXT
// of its chain, when there is one, as a 1 byte, depthClipEnable and its
// flags), multisample (its sample mask as an optional first word only),
// depth-stencil, colour blend, dynamic states); subpass. The pNext chain of
// the create info itself is not read.
void StreamIn(Sink* sink, const VkGraphicsPipelineCreateInfo& createInfo);

// The colour mask, the resolve-target mask and the sample count; format,
// load and store operation of each colour attachment in the mask, by index;
// whether there is a depth-stencil attachment (one byte) and, only then, its
// format, depth operations, depth read-only (one byte), stencil operations
// and stencil read-only (one byte). The expand-resolve mask and the values
// of unused attachments are not written: they take no part in the bytes.
void StreamIn(Sink* sink, const vulkan::RenderPassKey& key);

}  // namespace velt::native::stream

#endif  // VELT_NATIVE_VULKAN_CACHEKEYVK_H_
