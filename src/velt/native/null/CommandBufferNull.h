// The null backend's command buffers: copies, clears, buffer writes and
// query resolves replayed on the host bytes of buffers and textures.
#ifndef VELT_NATIVE_NULL_COMMANDBUFFERNULL_H_
#define VELT_NATIVE_NULL_COMMANDBUFFERNULL_H_

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

class Buffer;

class CommandBuffer final : public CommandBufferBase {
  public:
    // Takes the finished encoder's recording; cannot fail.
    static Ref<CommandBuffer> Create(CommandEncoder* encoder,
                                     const CommandBufferDescriptor* descriptor);

    // Runs the recorded commands in order, at submission. Passes, draws and
    // dispatches have no effect on the null device: nothing runs shaders.
    // Contents a lazily cleared resource never received read as zeros.
    void Execute();

  private:
    using CommandBufferBase::CommandBufferBase;
    ~CommandBuffer() override;
};

// Copies the rows of a buffer-to-texture copy from `source`'s bytes, as the
// recorded copy and the device's staging uploads do. Rows that would fall
// outside either resource are skipped, so that a copy recorded without
// validation cannot write outside the host storage.
void CopyBufferToTextureOnHost(Buffer* source,
                               const BufferCopy& layout,
                               const TextureCopy& destination,
                               const Extent3D& copySize);

// The staging upload of a queue texture write, run with the device's other
// pending operations.
class CopyFromStagingToTextureOperation final : public PendingOperation {
  public:
    CopyFromStagingToTextureOperation(Ref<Buffer> staging,
                                      const BufferCopy& layout,
                                      const TextureCopy& destination,
                                      const Extent3D& copySize);
    ~CopyFromStagingToTextureOperation() override;

    void Run() override;

  private:
    Ref<Buffer> mStaging;
    BufferCopy mLayout;
    TextureCopy mDestination;
    Extent3D mCopySize;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_COMMANDBUFFERNULL_H_
