// A test-only d3dcompiler_47.dll, placed beside the Windows stage's test binaries and the sample
// (out/windows/bin): D3DCompile is Wine's (d3dcompiler_43.dll from the system folder: Wine builds
// both compilers from one source) followed by the repair of DxbcRepair.h, which changes only
// shader model 5.1 programs with raw or structured buffer declarations carrying vkd3d-shader
// 1.14's stray token; every other blob is returned as the compiler made it. The other entry points
// forward to d3dcompiler_43.dll (RepairingCompiler.def).
#include <windows.h>

#include <d3dcompiler.h>

#include <cstdint>
#include <vector>

#include "DxbcRepair.h"

namespace {

using CreateBlobFunction = HRESULT(WINAPI*)(SIZE_T, ID3DBlob**);

struct Compiler {
    pD3DCompile compile = nullptr;
    CreateBlobFunction createBlob = nullptr;
};

const Compiler& WinesCompiler() {
    static const Compiler compiler = [] {
        Compiler found;
        HMODULE library =
            LoadLibraryExA("d3dcompiler_43.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library != nullptr) {
            found.compile = reinterpret_cast<pD3DCompile>(
                reinterpret_cast<void*>(GetProcAddress(library, "D3DCompile")));
            found.createBlob = reinterpret_cast<CreateBlobFunction>(
                reinterpret_cast<void*>(GetProcAddress(library, "D3DCreateBlob")));
        }
        return found;
    }();
    return compiler;
}

}  // namespace

extern "C" HRESULT WINAPI D3DCompile(LPCVOID source,
                                     SIZE_T sourceSize,
                                     LPCSTR sourceName,
                                     const D3D_SHADER_MACRO* defines,
                                     ID3DInclude* include,
                                     LPCSTR entryPoint,
                                     LPCSTR target,
                                     UINT flags1,
                                     UINT flags2,
                                     ID3DBlob** code,
                                     ID3DBlob** errors) {
    const Compiler& compiler = WinesCompiler();
    if (compiler.compile == nullptr || compiler.createBlob == nullptr) {
        return E_NOTIMPL;
    }
    const HRESULT result = compiler.compile(source, sourceSize, sourceName, defines, include,
                                            entryPoint, target, flags1, flags2, code, errors);
    if (FAILED(result) || code == nullptr || *code == nullptr) {
        return result;
    }
    const auto* bytes = static_cast<const uint8_t*>((*code)->GetBufferPointer());
    std::vector<uint8_t> dxbc(bytes, bytes + (*code)->GetBufferSize());
    if (velt_windows::RepairDxbc(&dxbc).repairedDeclarations == 0) {
        return result;
    }
    ID3DBlob* repaired = nullptr;
    if (FAILED(compiler.createBlob(dxbc.size(), &repaired))) {
        return result;
    }
    CopyMemory(repaired->GetBufferPointer(), dxbc.data(), dxbc.size());
    (*code)->Release();
    *code = repaired;
    return result;
}
