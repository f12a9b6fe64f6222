// The Direct3D 11 entry point loaded at run time, on top of the libraries both
// Direct3D backends load.
#ifndef VELT_NATIVE_D3D11_PLATFORMFUNCTIONSD3D11_H_
#define VELT_NATIVE_D3D11_PLATFORMFUNCTIONSD3D11_H_

#include <windows.h>

#include <d3d11.h>

#include "velt/foundation/SharedLibrary.h"
#include "velt/native/ErrorData.h"
#include "velt/native/d3d/PlatformFunctions.h"

namespace velt::native::d3d11 {

class PlatformFunctions final : public d3d::PlatformFunctions {
  public:
    PlatformFunctions();
    // Closes d3d11.dll before the shared libraries close.
    ~PlatformFunctions() override;

    // The shared libraries first, then LoadD3D11; the first error is returned.
    MaybeError LoadFunctions();
    // Opens d3d11.dll from the system directory only and looks up
    // D3D11CreateDevice. Failure is an Internal error carrying the loader's
    // text ("Windows Error: <code>" for a missing entry point).
    MaybeError LoadD3D11();

    PFN_D3D11_CREATE_DEVICE D3D11CreateDevice = nullptr;

  private:
    SharedLibrary mD3D11Lib;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_PLATFORMFUNCTIONSD3D11_H_
