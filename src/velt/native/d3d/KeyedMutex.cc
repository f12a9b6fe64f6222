#include "velt/native/d3d/KeyedMutex.h"

#include <cstdint>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "velt/native/Error.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/DeviceD3D.h"

namespace velt::native::d3d {

KeyedMutex::KeyedMutex(Device* device, ComPtr<IDXGIKeyedMutex> keyedMutex)
    : mDevice(device), mKeyedMutex(std::move(keyedMutex)) {}

KeyedMutex::~KeyedMutex() {
    // The Direct3D 12 device first returns the wrapped resource behind the
    // mutex to its 11-on-12 device, which needs the mutex to find it.
    mDevice->RetireKeyedMutex(std::move(mKeyedMutex));
    mKeyedMutex.Reset();
}

MaybeError KeyedMutex::AcquireKeyedMutex() {
    const HRESULT result = mKeyedMutex->AcquireSync(0, INFINITE);
    if (result == S_OK) {
        return {};
    }
    // WAIT_ABANDONED and WAIT_TIMEOUT are success codes, which the shared
    // HRESULT check would let through.
    const std::string message =
        absl::StrFormat("Failed to acquire keyed mutex for external image with %s (0x%08X)",
                        HRESULTToString(result), static_cast<uint32_t>(result));
    const InternalErrorType type = result == DXGI_ERROR_DEVICE_REMOVED
                                       ? InternalErrorType::DeviceLost
                                       : InternalErrorType::Internal;
    return VELT_MAKE_ERROR(type, "%s", message);
}

void KeyedMutex::ReleaseKeyedMutex() {
    [[maybe_unused]] HRESULT result = mKeyedMutex->ReleaseSync(0);
}

}  // namespace velt::native::d3d
