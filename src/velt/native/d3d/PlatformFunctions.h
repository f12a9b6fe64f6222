// The system libraries and entry points that both Direct3D backends load at run
// time (DXGI, the FXC compiler, one kernel function), and the Windows build
// number.
#ifndef VELT_NATIVE_D3D_PLATFORMFUNCTIONS_H_
#define VELT_NATIVE_D3D_PLATFORMFUNCTIONS_H_

#include <windows.h>

#include <d3dcompiler.h>

#include <cstdint>

#include "velt/foundation/SharedLibrary.h"
#include "velt/native/ErrorData.h"

namespace velt::native::d3d {

// Every library and function is required. The Direct3D backends derive their
// own loaders from this class, run LoadFunctions first and then theirs.
class PlatformFunctions {
  public:
    using PFN_DXGI_GET_DEBUG_INTERFACE1 = HRESULT(WINAPI*)(UINT flags, REFIID riid, void** debug);
    using PFN_CREATE_DXGI_FACTORY2 = HRESULT(WINAPI*)(UINT flags, REFIID riid, void** factory);
    using PFN_COMPARE_OBJECT_HANDLES = BOOL(WINAPI*)(HANDLE first, HANDLE second);

    PlatformFunctions();
    virtual ~PlatformFunctions();

    PlatformFunctions(const PlatformFunctions&) = delete;
    PlatformFunctions& operator=(const PlatformFunctions&) = delete;

    // LoadDXGI, LoadFXCompiler and LoadKernelBase in this order, stopping at
    // the first error (an Internal error with the loader's "Windows Error: "
    // text), then ReadBuildNumber. Pointers found before a failure stay set.
    MaybeError LoadFunctions();

    // The Windows build number (18362 for Windows 10 1903), or 0 when the
    // system is older than Windows 10 or the registry does not tell it as
    // decimal text.
    uint64_t BuildNumber() const { return mBuildNumber; }

    // dxgi.dll
    PFN_DXGI_GET_DEBUG_INTERFACE1 DXGIGetDebugInterface1 = nullptr;
    PFN_CREATE_DXGI_FACTORY2 CreateDXGIFactory2 = nullptr;
    // d3dcompiler_47.dll
    pD3DCompile D3DCompile = nullptr;
    pD3DDisassemble D3DDisassemble = nullptr;
    // kernelbase.dll
    PFN_COMPARE_OBJECT_HANDLES CompareObjectHandles = nullptr;

  private:
    MaybeError LoadDXGI();
    MaybeError LoadFXCompiler();
    MaybeError LoadKernelBase();
    void ReadBuildNumber();

    SharedLibrary mDXGILib;
    SharedLibrary mFXCompilerLib;
    SharedLibrary mKernelBaseLib;
    uint64_t mBuildNumber = 0;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_PLATFORMFUNCTIONS_H_
