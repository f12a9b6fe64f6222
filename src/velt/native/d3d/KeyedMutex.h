// The keyed mutex of a texture imported from another Direct3D user: the
// recording contexts acquire it before the texture's first use in a command
// list and release it once the list is submitted.
#ifndef VELT_NATIVE_D3D_KEYEDMUTEX_H_
#define VELT_NATIVE_D3D_KEYEDMUTEX_H_

#include <windows.h>

#include <dxgi1_6.h>

#include "velt/foundation/RefCounted.h"
#include "velt/native/ErrorData.h"
#include "velt/native/d3d/BackendD3D.h"

namespace velt::native::d3d {

class Device;

// Shared by the imported texture and the recording contexts holding it.
// `device` must outlive it: textures and contexts go before their device.
class KeyedMutex final : public RefCounted {
  public:
    KeyedMutex(Device* device, ComPtr<IDXGIKeyedMutex> keyedMutex);

    // IDXGIKeyedMutex::AcquireSync with key 0, no time-out. Every result
    // but S_OK fails, the success codes WAIT_ABANDONED and WAIT_TIMEOUT
    // included (the other user still holds or lost the mutex): "Failed to
    // acquire keyed mutex for external image with <name> (0x<8 hex
    // digits>)", DeviceLost for DXGI_ERROR_DEVICE_REMOVED, Internal
    // otherwise.
    MaybeError AcquireKeyedMutex();
    // IDXGIKeyedMutex::ReleaseSync with key 0; a failure changes nothing
    // the device could act on, so it is not reported.
    void ReleaseKeyedMutex();

  private:
    // Hands the mutex to the device's RetireKeyedMutex.
    ~KeyedMutex() override;

    Device* mDevice;
    ComPtr<IDXGIKeyedMutex> mKeyedMutex;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_KEYEDMUTEX_H_
