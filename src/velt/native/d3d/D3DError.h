// HRESULT checks of the Direct3D code: a failing HRESULT becomes an error
// whose text names the failing call, the result's name and its value.
#ifndef VELT_NATIVE_D3D_D3DERROR_H_
#define VELT_NATIVE_D3D_D3DERROR_H_

#include <windows.h>

#include "velt/native/ErrorData.h"

namespace velt::native::d3d {

// The system's own failure codes for tests that inject failures (severity
// error, facility 4, codes 0xFE and 0xFF). No path of the system makes them.
inline constexpr HRESULT E_FAKE_OUTOFMEMORY_ERROR_FOR_TESTING =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0xFE);
inline constexpr HRESULT E_FAKE_ERROR_FOR_TESTING =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0xFF);

// The symbolic name of `result` ("E_INVALIDARG", "DXGI_ERROR_DEVICE_REMOVED",
// ...), or "<Unknown HRESULT>".
const char* HRESULTToString(HRESULT result);

// Success for any non-negative result. A failure gives an error
// "<context> failed with <name> (0x<8 upper-case hex digits>)": DeviceLost for
// DXGI_ERROR_DEVICE_REMOVED, Internal for every other failure.
MaybeError CheckHRESULTImpl(HRESULT result, const char* context);

// For calls that allocate GPU memory: E_OUTOFMEMORY and
// E_FAKE_OUTOFMEMORY_ERROR_FOR_TESTING give an OutOfMemory error whose
// message is `context` alone; every other result is checked as by
// CheckHRESULTImpl.
MaybeError CheckOutOfMemoryHRESULTImpl(HRESULT result, const char* context);

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_D3DERROR_H_
