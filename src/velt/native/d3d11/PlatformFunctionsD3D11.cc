// Run-time loading of d3d11.dll.
#include "velt/native/d3d11/PlatformFunctionsD3D11.h"

#include <string>

#include "velt/native/Error.h"

namespace velt::native::d3d11 {

PlatformFunctions::PlatformFunctions() = default;

PlatformFunctions::~PlatformFunctions() {
    mD3D11Lib.Close();
}

MaybeError PlatformFunctions::LoadFunctions() {
    VELT_TRY(d3d::PlatformFunctions::LoadFunctions());
    VELT_TRY(LoadD3D11());
    return {};
}

// Only system32's d3d11.dll: a copy beside the executable or on PATH is never
// loaded.
MaybeError PlatformFunctions::LoadD3D11() {
    std::string error;
    if (!mD3D11Lib.OpenSystem(L"d3d11.dll", &error) ||
        !mD3D11Lib.GetProc(&D3D11CreateDevice, "D3D11CreateDevice", &error)) {
        return VELT_INTERNAL_ERROR("%s", error);
    }
    return {};
}

}  // namespace velt::native::d3d11
