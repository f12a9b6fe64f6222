// The null backend's command buffer: the frontend object; the null queue
// runs nothing of its stream.
#ifndef VELT_NATIVE_NULL_COMMANDBUFFERNULL_H_
#define VELT_NATIVE_NULL_COMMANDBUFFERNULL_H_

#include "velt/native/CommandBuffer.h"

namespace velt::native::null {

class CommandBuffer final : public CommandBufferBase {
  public:
    CommandBuffer(CommandEncoder* encoder, const CommandBufferDescriptor* descriptor);

  private:
    ~CommandBuffer() override;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_COMMANDBUFFERNULL_H_
