// Loading resolve targets into multisampled attachments on Vulkan: a render
// pass whose attachments use ExpandResolveTexture starts with an extra
// subpass that reads each resolve target as an input attachment and draws
// it into every sample of its attachment.
#ifndef VELT_NATIVE_VULKAN_RESOLVETEXTURELOADINGUTILSVK_H_
#define VELT_NATIVE_VULKAN_RESOLVETEXTURELOADINGUTILSVK_H_

#include <cstdint>
#include <string>

#include "velt/foundation/Ref.h"
#include "velt/native/Error.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native {
class RenderPipelineBase;
struct BeginRenderPassCmd;
struct ExpandResolvePipelineKey;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;
struct CommandRecordingContext;

// The fragment stage "blit_to_color": attachment i of the key's expand mask
// is read from input attachment i at binding i and written to location i.
std::string GenerateExpandResolveShader(const ExpandResolvePipelineKey& key);

// The pipeline of the expand subpass, made on the first use of a key and
// kept in the device's helper store; `colorAttachmentCount` targets.
// Creation errors are returned and nothing is stored.
ResultOrError<Ref<RenderPipelineBase>> GetOrCreateExpandResolvePipeline(
    Device* device,
    const ExpandResolvePipelineKey& key,
    uint8_t colorAttachmentCount);

// Begins the render pass of `beginInfo` (made for `renderPass`, with the
// expand subpass first), draws the expansion and advances to the main
// subpass. Fails before recording anything: with a validation error when an
// expanding attachment has lost its resolve target to a workaround, or with
// the error of an object's creation. Leaves the viewport and scissor for the
// caller to set.
MaybeError BeginRenderPassAndExpandResolveTextureWithDraw(Device* device,
                                                          CommandRecordingContext* context,
                                                          const BeginRenderPassCmd* renderPass,
                                                          const VkRenderPassBeginInfo& beginInfo);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_RESOLVETEXTURELOADINGUTILSVK_H_
