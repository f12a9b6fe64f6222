// The shared-fence base of both Direct3D backends: a fence shared with other
// Direct3D users as a DXGI shared handle, which the fence owns.
#ifndef VELT_NATIVE_D3D_SHAREDFENCED3D_H_
#define VELT_NATIVE_D3D_SHAREDFENCED3D_H_

#include <windows.h>

#include "velt/native/SharedFence.h"
#include "velt/native/SystemHandle.h"

namespace velt::native::d3d {

// The backends derive from it, add their native fence and track the object
// in the device once it is complete.
class SharedFence : public SharedFenceBase {
  public:
    // The fence's own handle; it stays valid while the fence lives.
    const SystemHandle& GetSharedHandle() const { return mSharedHandle; }

  protected:
    SharedFence(DeviceBase* device, StringView label, SystemHandle sharedHandle);
    ~SharedFence() override;

    // Writes the type DXGISharedHandle first, so that it stays written when
    // the chain holds another export info than the DXGI one (a validation
    // error). The handle handed out is the fence's own, not a duplicate:
    // every export gives the same value.
    MaybeError ExportInfoImpl(const Unpacked<SharedFenceExportInfo>& info) const override;

  private:
    SystemHandle mSharedHandle;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_SHAREDFENCED3D_H_
