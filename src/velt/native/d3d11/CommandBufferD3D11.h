// The Direct3D 11 command buffer: nothing is recorded ahead of time; at
// submission the frontend's recorded stream is replayed command by command on
// the device's immediate context, passes included.
#ifndef VELT_NATIVE_D3D11_COMMANDBUFFERD3D11_H_
#define VELT_NATIVE_D3D11_COMMANDBUFFERD3D11_H_

#include <windows.h>

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"

namespace velt::native {
struct SyncScopeResourceUsage;
}  // namespace velt::native

namespace velt::native::d3d11 {

class ScopedCommandRecordingContext;
class ScopedSwapStateCommandRecordingContext;

class CommandBuffer final : public CommandBufferBase {
  public:
    // Takes the finished encoder's recording; cannot fail.
    static Ref<CommandBuffer> Create(CommandEncoder* encoder,
                                     const CommandBufferDescriptor* descriptor);

    // Replays the whole stream on `context`'s device context, in order,
    // bringing each pass's and copy's resources into use first (shared
    // access, lazy clears, usage serials). The first error stops the replay
    // and is returned as is; what was issued before it stays issued. Errors
    // of its own: "Unimplemented: WriteTimestamp unimplemented",
    // "Unimplemented: SetImmediateData unimplemented", "Unimplemented: " and
    // the name of a multi-draw command, and
    // "Unknown command type: <id>" for a command outside every pass at the
    // top level.
    MaybeError Execute(const ScopedSwapStateCommandRecordingContext* context);

  private:
    using CommandBufferBase::CommandBufferBase;
    ~CommandBuffer() override;

    // The commands after a BeginComputePass up to and including its
    // EndComputePass.
    MaybeError ExecuteComputePass(const ScopedSwapStateCommandRecordingContext* context);
    // The commands after `renderPass`'s record up to and including its
    // EndRenderPass, with the bundles it executes (RenderPassD3D11.cc).
    MaybeError ExecuteRenderPass(BeginRenderPassCmd* renderPass,
                                 const ScopedSwapStateCommandRecordingContext* context);

    MaybeError ExecuteCopyBufferToTexture(const ScopedCommandRecordingContext* context,
                                          const CopyBufferToTextureCmd& copy);
    MaybeError ExecuteCopyTextureToBuffer(const ScopedCommandRecordingContext* context,
                                          const CopyTextureToBufferCmd& copy);
};

// Lazily clears the used subresources of the scope's textures (attachments
// excepted: their load operations decide) and initialises its buffers, each
// buffer's use stamped with the pending serial. The first error is returned.
MaybeError InitializeSyncScopeResources(const ScopedCommandRecordingContext* context,
                                        const SyncScopeResourceUsage& scope);

// Replays a debug marker or group command (`type` is InsertDebugMarker,
// PushDebugGroup or PopDebugGroup) as a user-defined annotation, consuming
// its record and text.
void ReplayDebugMarkerCommand(const ScopedCommandRecordingContext* context,
                              CommandIterator* commands,
                              Command type);
// The same for a record already taken: `text` is the marker's or the group's
// text, nullptr for PopDebugGroup.
void ApplyDebugMarker(const ScopedCommandRecordingContext* context, Command type, const char* text);

// The internal error of a command this backend cannot execute: "Unimplemented:
// <text>".
MaybeError UnimplementedCommandError(const char* text);

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_COMMANDBUFFERD3D11_H_
