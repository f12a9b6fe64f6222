// The null backend's command buffers.
#include "velt/native/null/CommandBufferNull.h"

#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

CommandBuffer::CommandBuffer(CommandEncoder* encoder, const CommandBufferDescriptor* descriptor)
    : CommandBufferBase(encoder, descriptor) {}

CommandBuffer::~CommandBuffer() = default;

ResultOrError<Ref<CommandBufferBase>> Device::CreateCommandBuffer(
    CommandEncoder* encoder,
    const CommandBufferDescriptor* descriptor) {
    return AcquireRef<CommandBufferBase>(new CommandBuffer(encoder, descriptor));
}

}  // namespace velt::native::null
