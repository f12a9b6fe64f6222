// Run-time loading of DXGI, FXC and kernelbase, and the Windows build number
// from the registry.
#include "velt/native/d3d/PlatformFunctions.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "velt/native/Error.h"

namespace velt::native::d3d {

PlatformFunctions::PlatformFunctions() = default;

PlatformFunctions::~PlatformFunctions() {
    mKernelBaseLib.Close();
    mFXCompilerLib.Close();
    mDXGILib.Close();
}

MaybeError PlatformFunctions::LoadFunctions() {
    VELT_TRY(LoadDXGI());
    VELT_TRY(LoadFXCompiler());
    VELT_TRY(LoadKernelBase());
    ReadBuildNumber();
    return {};
}

// dxgi.dll comes from system32 only: a dxgi.dll beside the executable is never
// loaded.
MaybeError PlatformFunctions::LoadDXGI() {
    std::string error;
    if (!mDXGILib.OpenSystem(L"dxgi.dll", &error) ||
        !mDXGILib.GetProc(&DXGIGetDebugInterface1, "DXGIGetDebugInterface1", &error) ||
        !mDXGILib.GetProc(&CreateDXGIFactory2, "CreateDXGIFactory2", &error)) {
        return VELT_INTERNAL_ERROR("%s", error);
    }
    return {};
}

// Applications may ship their own d3dcompiler_47.dll beside the executable;
// the current directory and PATH are not searched, so that a DLL planted there
// never runs.
MaybeError PlatformFunctions::LoadFXCompiler() {
    std::string error;
    if (!mFXCompilerLib.OpenApplicationOrSystem(L"d3dcompiler_47.dll", &error) ||
        !mFXCompilerLib.GetProc(&D3DCompile, "D3DCompile", &error) ||
        !mFXCompilerLib.GetProc(&D3DDisassemble, "D3DDisassemble", &error)) {
        return VELT_INTERNAL_ERROR("%s", error);
    }
    return {};
}

MaybeError PlatformFunctions::LoadKernelBase() {
    std::string error;
    if (!mKernelBaseLib.OpenSystem(L"kernelbase.dll", &error) ||
        !mKernelBaseLib.GetProc(&CompareObjectHandles, "CompareObjectHandles", &error)) {
        return VELT_INTERNAL_ERROR("%s", error);
    }
    return {};
}

void PlatformFunctions::ReadBuildNumber() {
    // The registry's build number is trusted only on Windows 10 and later.
    OSVERSIONINFOEXW versionInfo = {};
    versionInfo.dwOSVersionInfoSize = sizeof(versionInfo);
    versionInfo.dwMajorVersion = 10;
    versionInfo.dwMinorVersion = 0;
    versionInfo.wServicePackMajor = 0;
    ULONGLONG conditionMask = 0;
    conditionMask = VerSetConditionMask(conditionMask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditionMask = VerSetConditionMask(conditionMask, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditionMask = VerSetConditionMask(conditionMask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    if (!VerifyVersionInfoW(&versionInfo,
                            VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                            conditionMask)) {
        return;
    }

    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD type = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, "CurrentBuildNumber", nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS) {
        // A REG_SZ value need not hold its terminator: one zero byte more
        // keeps strtol inside the buffer.
        std::vector<char> buffer(size_t(size) + 1, '\0');
        result = RegQueryValueExA(key, "CurrentBuildNumber", nullptr, &type,
                                  reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (result == ERROR_SUCCESS && type == REG_SZ) {
            const long number = std::strtol(buffer.data(), nullptr, 10);
            mBuildNumber = number > 0 ? static_cast<uint64_t>(number) : 0;
        } else {
            mBuildNumber = 0;
        }
    }
    RegCloseKey(key);
}

}  // namespace velt::native::d3d
