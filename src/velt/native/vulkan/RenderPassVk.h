// Recording of render passes into the queue's recording context: the
// framebuffer and begin info, the pass's dynamic state, bind groups and
// immediate data, vertex and index buffers, and draws, also those of the
// render bundles the pass executes.
#ifndef VELT_NATIVE_VULKAN_RENDERPASSVK_H_
#define VELT_NATIVE_VULKAN_RENDERPASSVK_H_

#include "velt/native/Error.h"

namespace velt::native {
class CommandIterator;
struct BeginRenderPassCmd;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;
struct CommandRecordingContext;

// Records the pass that `renderPass` begins, reading its commands from
// `commands` up to and including EndRenderPass. The pass's resources must
// already be in their pass usages. Returns the first error (the render pass,
// a depth-slice view, the framebuffer, or the expansion of resolve targets);
// what was recorded before stays.
MaybeError RecordRenderPass(Device* device,
                            CommandRecordingContext* context,
                            CommandIterator* commands,
                            BeginRenderPassCmd* renderPass);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_RENDERPASSVK_H_
