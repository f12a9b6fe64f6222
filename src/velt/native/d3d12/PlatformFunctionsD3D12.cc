// Run-time loading of Direct3D 12, 11-on-12, PIX and DXC, and the search for
// the Windows SDK's DXC.
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"

#include <cstdlib>

#include "velt/foundation/WindowsUtils.h"
#include "velt/native/Error.h"

namespace velt::native::d3d12 {

namespace {

// Finds the newest installed Windows SDK folder and fills the backend's function pointers from
// DLLs opened at run time. LoadFunctions runs the shared loading first, then the DXC pair,
// Direct3D 12, 11-on-12 and PIX; LoadDXIL has to come before LoadDXCompiler, which checks the
// library it opened. A missing Direct3D library or entry ends the loading with an error, while a
// missing DXC or PIX shows only in HasDXC and HasPixEventFunctions. The pointers lead into the
// libraries held as members, so they are usable only while those stay open.
constexpr char kWindowsSDKBinFolder[] = "C:\\Program Files (x86)\\Windows Kits\\10\\bin\\";

// Loads `name` from the application or system folder, else by full path from
// `sdkBinPath`. A bare name would also search the current directory and PATH,
// where a planted DLL would run inside the application.
bool OpenFromApplicationSystemOrSDK(SharedLibrary* library,
                                    const wchar_t* name,
                                    const std::string& sdkBinPath) {
    if (library->OpenApplicationOrSystem(name)) {
        return true;
    }
    // The name is appended directly, so `sdkBinPath` must end with a separator. With an empty path
    // the result would be the bare name again, hence the check.
    return !sdkBinPath.empty() && library->Open(sdkBinPath + WideToUTF8(name));
}

}  // namespace

std::string PickWindowsSDKBinPath(const std::vector<std::string>& folderNames) {
    constexpr std::string_view kPrefix = "10.0.";
    constexpr std::string_view kSuffix = ".0";
    uint64_t highestBuild = 0;
    for (const std::string& name : folderNames) {
        // Prefix and suffix take 7 characters, so 8 leaves at least one for the build. Without the
        // length check "10.0.0" would match both, sharing its last dot.
        if (name.size() < 8 || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
            continue;
        }
        // Parsing stops at the first character that is no digit: "10.0.22621.0" gives 22621.
        // Comparing numbers rather than text ranks 9600 below 19041. A name without digits here
        // gives 0 and never wins.
        const uint64_t build = std::strtoull(name.c_str() + kPrefix.size(), nullptr, 10);
        if (build > highestBuild) {
            highestBuild = build;
        }
    }
    if (highestBuild == 0) {
        return "";
    }
    return std::string(kWindowsSDKBinFolder) + "10.0." + std::to_string(highestBuild) + ".0\\x64\\";
}

std::string FindWindowsSDKBinPath() {
    std::vector<std::string> folderNames;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((std::string(kWindowsSDKBinFolder) + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return "";
    }
    // The first entry is already filled in by FindFirstFileA, so the body runs before the next one
    // is asked for. "." and ".." are directories too and pass this filter; the prefix check in
    // PickWindowsSDKBinPath drops them.
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            folderNames.emplace_back(entry.cFileName);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return PickWindowsSDKBinPath(folderNames);
}

PlatformFunctions::PlatformFunctions() = default;

PlatformFunctions::~PlatformFunctions() {
    // The body runs before the member and base destructors, so this order holds even if the member
    // declarations are rearranged.
    mDXCompilerLib.Close();
    mDXILLib.Close();
    mPIXEventRuntimeLib.Close();
    mD3D11Lib.Close();
    mD3D12Lib.Close();
}

MaybeError PlatformFunctions::LoadFunctions() {
    return LoadFunctions(FindWindowsSDKBinPath());
}

MaybeError PlatformFunctions::LoadFunctions(const std::string& sdkBinPath) {
    VELT_TRY(d3d::PlatformFunctions::LoadFunctions());
    LoadDXIL(sdkBinPath);
    LoadDXCompiler(sdkBinPath);
    VELT_TRY(LoadD3D12());
    VELT_TRY(LoadD3D11());
    LoadPIXRuntime();
    return {};
}

bool PlatformFunctions::HasDXC() const {
    // mDXCompilerLib is set only together with DxcCreateInstance, so a valid library implies a
    // usable pointer.
    return mDXILLib.Valid() && mDXCompilerLib.Valid();
}

bool PlatformFunctions::HasPixEventFunctions() const {
    return mPIXEventRuntimeLib.Valid();
}

void PlatformFunctions::LoadDXIL(const std::string& sdkBinPath) {
    OpenFromApplicationSystemOrSDK(&mDXILLib, L"dxil.dll", sdkBinPath);
}

// dxcompiler.dll is of no use without the validator's dxil.dll: DXC signs
// nothing that the runtime would accept.
void PlatformFunctions::LoadDXCompiler(const std::string& sdkBinPath) {
    if (!mDXILLib.Valid()) {
        return;
    }
    // Opened into a local first: a dxcompiler.dll without DxcCreateInstance leaves both members
    // untouched, and HasDXC stays false.
    SharedLibrary library;
    if (!OpenFromApplicationSystemOrSDK(&library, L"dxcompiler.dll", sdkBinPath)) {
        return;
    }
    PFN_DXC_CREATE_INSTANCE create = nullptr;
    if (library.GetProc(&create, "DxcCreateInstance")) {
        DxcCreateInstance = create;
        mDXCompilerLib = std::move(library);
    }
}

MaybeError PlatformFunctions::LoadD3D12() {
    std::string error;
    // The chain stops at the first failure, so `error` holds the text of that one.
    if (!mD3D12Lib.OpenSystem(L"d3d12.dll", &error) ||
        !mD3D12Lib.GetProc(&D3D12CreateDevice, "D3D12CreateDevice", &error) ||
        !mD3D12Lib.GetProc(&D3D12GetDebugInterface, "D3D12GetDebugInterface", &error) ||
        !mD3D12Lib.GetProc(&D3D12SerializeRootSignature, "D3D12SerializeRootSignature", &error) ||
        !mD3D12Lib.GetProc(&D3D12CreateRootSignatureDeserializer,
                           "D3D12CreateRootSignatureDeserializer", &error) ||
        !mD3D12Lib.GetProc(&D3D12SerializeVersionedRootSignature,
                           "D3D12SerializeVersionedRootSignature", &error) ||
        !mD3D12Lib.GetProc(&D3D12CreateVersionedRootSignatureDeserializer,
                           "D3D12CreateVersionedRootSignatureDeserializer", &error)) {
        return VELT_INTERNAL_ERROR("%s", error);
    }
    return {};
}

MaybeError PlatformFunctions::LoadD3D11() {
    std::string error;
    if (!mD3D11Lib.OpenSystem(L"d3d11.dll", &error) ||
        !mD3D11Lib.GetProc(&D3D11On12CreateDevice, "D3D11On12CreateDevice", &error)) {
        return VELT_INTERNAL_ERROR("%s", error);
    }
    return {};
}

// The PIX runtime ships with the application, never with the system: only
// the application's folder (and system32) are searched.
void PlatformFunctions::LoadPIXRuntime() {
    if (!mPIXEventRuntimeLib.OpenApplicationOrSystem(L"WinPixEventRuntime.dll") ||
        !mPIXEventRuntimeLib.GetProc(&PIXBeginEventOnCommandList, "PIXBeginEventOnCommandList") ||
        !mPIXEventRuntimeLib.GetProc(&PIXEndEventOnCommandList, "PIXEndEventOnCommandList") ||
        !mPIXEventRuntimeLib.GetProc(&PIXSetMarkerOnCommandList, "PIXSetMarkerOnCommandList")) {
        // Entries found before the missing one are already set: without PIXSetMarkerOnCommandList,
        // the begin and end pointers would lead into the closed library. All three are therefore
        // reset together.
        mPIXEventRuntimeLib.Close();
        PIXBeginEventOnCommandList = nullptr;
        PIXEndEventOnCommandList = nullptr;
        PIXSetMarkerOnCommandList = nullptr;
    }
}

}  // namespace velt::native::d3d12
