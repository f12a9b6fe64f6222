// The libraries and entry points the Direct3D 12 backend loads at run time on
// top of the shared ones: Direct3D 12, Direct3D 11's 11-on-12 entry, the PIX
// event runtime and the DXC shader compiler.
#ifndef VELT_NATIVE_D3D12_PLATFORMFUNCTIONSD3D12_H_
#define VELT_NATIVE_D3D12_PLATFORMFUNCTIONSD3D12_H_

#include <windows.h>

#include <d3d11on12.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velt/foundation/SharedLibrary.h"
#include "velt/native/d3d/PlatformFunctions.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

// The Windows SDK's bin folder of the newest "10.0.<build>.0" entry among
// `folderNames` (the names of the directories under the SDK's bin folder):
// "C:\Program Files (x86)\Windows Kits\10\bin\10.0.<build>.0\x64\". Names
// shorter than 8 characters, not starting with "10.0." or not ending in ".0"
// are skipped; without a build number above 0 the result is empty.
std::string PickWindowsSDKBinPath(const std::vector<std::string>& folderNames);

// PickWindowsSDKBinPath over the directories the system lists under
// "C:\Program Files (x86)\Windows Kits\10\bin\".
std::string FindWindowsSDKBinPath();

class PlatformFunctions final : public d3d::PlatformFunctions {
  public:
    using PFN_PIX_END_EVENT_ON_COMMAND_LIST = HRESULT(WINAPI*)(ID3D12GraphicsCommandList* list);
    using PFN_PIX_BEGIN_EVENT_ON_COMMAND_LIST = HRESULT(WINAPI*)(ID3D12GraphicsCommandList* list,
                                                                 UINT64 color,
                                                                 PCSTR text);
    using PFN_PIX_SET_MARKER_ON_COMMAND_LIST = HRESULT(WINAPI*)(ID3D12GraphicsCommandList* list,
                                                                UINT64 color,
                                                                PCSTR text);
    using PFN_DXC_CREATE_INSTANCE = HRESULT(WINAPI*)(REFCLSID clsid, REFIID iid, LPVOID* object);

    PlatformFunctions();
    // Unloads dxcompiler, dxil, the PIX runtime, d3d11 and d3d12, in this
    // order, before the shared libraries.
    ~PlatformFunctions() override;

    // The shared loading, then DXIL and DXCompiler (silent), d3d12.dll and
    // d3d11.dll (each an Internal error with the loader's text when the
    // library or one of its entries is missing), then the PIX runtime
    // (silent). `sdkBinPath` is where DXC is looked for after the
    // application and system folders ("" for nowhere else).
    MaybeError LoadFunctions(const std::string& sdkBinPath);
    // As above, with FindWindowsSDKBinPath's folder.
    MaybeError LoadFunctions();

    // Both dxil.dll and dxcompiler.dll (with DxcCreateInstance) are loaded.
    bool HasDXC() const;
    // The PIX runtime is loaded with its three command-list entries.
    bool HasPixEventFunctions() const;

    // d3d12.dll
    PFN_D3D12_CREATE_DEVICE D3D12CreateDevice = nullptr;
    PFN_D3D12_GET_DEBUG_INTERFACE D3D12GetDebugInterface = nullptr;
    PFN_D3D12_SERIALIZE_ROOT_SIGNATURE D3D12SerializeRootSignature = nullptr;
    PFN_D3D12_CREATE_ROOT_SIGNATURE_DESERIALIZER D3D12CreateRootSignatureDeserializer = nullptr;
    PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE D3D12SerializeVersionedRootSignature = nullptr;
    PFN_D3D12_CREATE_VERSIONED_ROOT_SIGNATURE_DESERIALIZER
    D3D12CreateVersionedRootSignatureDeserializer = nullptr;
    // d3d11.dll
    PFN_D3D11ON12_CREATE_DEVICE D3D11On12CreateDevice = nullptr;
    // WinPixEventRuntime.dll
    PFN_PIX_END_EVENT_ON_COMMAND_LIST PIXEndEventOnCommandList = nullptr;
    PFN_PIX_BEGIN_EVENT_ON_COMMAND_LIST PIXBeginEventOnCommandList = nullptr;
    PFN_PIX_SET_MARKER_ON_COMMAND_LIST PIXSetMarkerOnCommandList = nullptr;
    // dxcompiler.dll
    PFN_DXC_CREATE_INSTANCE DxcCreateInstance = nullptr;

  private:
    void LoadDXIL(const std::string& sdkBinPath);
    void LoadDXCompiler(const std::string& sdkBinPath);
    MaybeError LoadD3D12();
    MaybeError LoadD3D11();
    void LoadPIXRuntime();

    SharedLibrary mD3D12Lib;
    SharedLibrary mD3D11Lib;
    SharedLibrary mPIXEventRuntimeLib;
    SharedLibrary mDXILLib;
    SharedLibrary mDXCompilerLib;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_PLATFORMFUNCTIONSD3D12_H_
