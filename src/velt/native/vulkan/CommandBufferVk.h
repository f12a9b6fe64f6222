// The Vulkan backend's command buffer: at submission it replays the frontend's
// recorded stream into the queue's recording context, recording copies,
// clears, buffer writes, query resets, timestamps, query resolves and debug
// labels itself, and render passes through RenderPassVk, with the lazy
// clears and barriers each command needs.
#ifndef VELT_NATIVE_VULKAN_COMMANDBUFFERVK_H_
#define VELT_NATIVE_VULKAN_COMMANDBUFFERVK_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native {
class QuerySetBase;
struct SyncScopeResourceUsage;
struct TextureCopy;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;
struct CommandRecordingContext;

class CommandBuffer final : public CommandBufferBase {
  public:
    // Takes the finished encoder's recording; cannot fail.
    static Ref<CommandBuffer> Create(CommandEncoder* encoder,
                                     const CommandBufferDescriptor* descriptor);

    // Replays the whole stream into `context`, in order. The first error
    // (a lazy clear, an upload reservation, a temporary buffer, a compute
    // pass's resource preparation or command-buffer split, or a render
    // pass's render pass, depth-slice view or framebuffer) stops the replay;
    // what was recorded before it stays in the context.
    MaybeError RecordCommands(CommandRecordingContext* context);

  private:
    using CommandBufferBase::CommandBufferBase;
    ~CommandBuffer() override;

    MaybeError RecordCopyTextureToTexture(CommandRecordingContext* context,
                                          const TextureCopy& source,
                                          const TextureCopy& destination,
                                          const Extent3D& copySize);
    void RecordResolveQuerySet(CommandRecordingContext* context,
                               QuerySetBase* querySet,
                               uint32_t firstQuery,
                               uint32_t queryCount,
                               BufferBase* destination,
                               uint64_t destinationOffset);
};

// Brings every resource of one synchronization scope (a render pass, or one
// dispatch) to its usage in the scope: lazy clears first, then the image
// barriers in two vkCmdPipelineBarrier calls (those whose destination is the
// draw-indirect, vertex-input or vertex-shader stage first), then the buffer
// barriers. Returns the first lazy-clear error.
MaybeError PrepareSyncScopeResources(Device* device,
                                     CommandRecordingContext* context,
                                     const SyncScopeResourceUsage& usage);

// Resets, with one vkCmdResetQueryPool per run of set bits, the queries of
// `pool` that a render pass writes (`queryBits[i]` for query i). Recorded
// before the pass begins: Vulkan forbids resets inside a render pass
// (VUID-vkCmdResetQueryPool-renderpass).
void ResetUsedQueriesInPass(Device* device,
                            VkCommandBuffer commands,
                            VkQueryPool pool,
                            const std::vector<bool>& queryBits);

// Whether the two sides of a texture-to-texture copy, each cut to what
// remains of its mip level past the origin, have the same extent.
bool CopyExtentsMatch(const TextureCopy& source,
                      const TextureCopy& destination,
                      const Extent3D& copySize);

// Copies between two textures through a temporary buffer, which the context
// keeps alive until it is reset: for compressed mip levels whose extents
// differ on the two sides, which a single vkCmdCopyImage region cannot
// express. Both sides must already be in their copy layouts. Returns the
// temporary buffer's creation error.
MaybeError CopyTextureThroughBuffer(CommandRecordingContext* context,
                                    const TextureCopy& source,
                                    const TextureCopy& destination,
                                    const Extent3D& copySize);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_COMMANDBUFFERVK_H_
