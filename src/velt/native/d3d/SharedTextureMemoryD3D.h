// The shared-texture-memory base of both Direct3D backends: the fence checks
// of a begin access and the fence an end of access hands back, the queue's
// own shared fence.
#ifndef VELT_NATIVE_D3D_SHAREDTEXTUREMEMORYD3D_H_
#define VELT_NATIVE_D3D_SHAREDTEXTUREMEMORYD3D_H_

#include <windows.h>

#include "velt/native/SharedFence.h"
#include "velt/native/SharedTextureMemory.h"

namespace velt::native::d3d {

// Begin access, for each fence given, in order: its export, then "Unsupported
// fence type %s." for a fence that is not a DXGI shared handle, then
// "Required feature (%s) for %s is missing." without the feature
// shared-fence-dxgi-shared-handle. Waiting for the fences is the recording
// code's business.
MaybeError ValidateBeginAccessFences(DeviceBase* device,
                                     size_t fenceCount,
                                     const WGPUSharedFence* fences);

// The fence an end of access returns: with shared-fence-dxgi-shared-handle,
// the queue's shared fence (GetOrCreateSharedFence; its error is returned)
// signalled at `lastUsageSerial`; without it, none.
ResultOrError<PendingFence> QueueFenceForEndAccess(DeviceBase* device,
                                                   ExecutionSerial lastUsageSerial);

class SharedTextureMemory : public SharedTextureMemoryBase {
  protected:
    SharedTextureMemory(DeviceBase* device,
                        StringView label,
                        const SharedTextureMemoryProperties& properties);
    ~SharedTextureMemory() override;

    // The chain may hold a SharedTextureMemoryD3DSwapchainBeginState and
    // nothing else; then ValidateBeginAccessFences.
    MaybeError BeginAccessImpl(
        TextureBase* texture,
        const Unpacked<SharedTextureMemoryBeginAccessDescriptor>& descriptor) override;
    // The chain must be empty; then QueueFenceForEndAccess.
    ResultOrError<PendingFence> EndAccessImpl(
        TextureBase* texture,
        ExecutionSerial lastUsageSerial,
        const Unpacked<SharedTextureMemoryEndAccessState>& state) override;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_SHAREDTEXTUREMEMORYD3D_H_
