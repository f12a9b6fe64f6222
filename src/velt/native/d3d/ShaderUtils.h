// The Direct3D shader compilation path: HLSL of one entry point from either
// of Lumo's roads, compiled by FXC or DXC into bytecode, and the dumps of
// what was compiled.
#ifndef VELT_NATIVE_D3D_SHADERUTILS_H_
#define VELT_NATIVE_D3D_SHADERUTILS_H_

#include <windows.h>

#include <d3dcommon.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "velt/native/CachedBlob.h"
#include "velt/native/Error.h"
#include "velt/native/d3d/D3DCompilationRequest.h"
#include "velt/native/d3d/DxcInterfaces.h"

namespace lumo {
class Program;
}  // namespace lumo

namespace lumo::ast::transform {
class DataMap;
class Manager;
}  // namespace lumo::ast::transform

namespace velt::platform {
class Platform;
}  // namespace velt::platform

namespace velt::native {
class DeviceBase;
class OwnedCompilationMessages;
}  // namespace velt::native

namespace velt::native::d3d {

// Runs `manager` over `program` with `inputs`. With a `messages` sink the
// result's diagnostics are added to it first. A valid result is returned and
// the transforms' output records move into `outputs` (when given); an invalid
// one is the validation error "Lumo program failure: <diagnostics>\n".
ResultOrError<lumo::Program> RunTransforms(const lumo::ast::transform::Manager* manager,
                                           const lumo::Program* program,
                                           const lumo::ast::transform::DataMap& inputs,
                                           lumo::ast::transform::DataMap* outputs,
                                           OwnedCompilationMessages* messages);

// The HLSL of the one entry point `inputs` names, called kD3DEntryPointName,
// on the IR road when `inputs.generateFromIR` is set and on the syntax-tree
// road otherwise. Sets `output`'s text and its vertex and instance index
// flags (vertex stage only); leaves `output` as it was on failure. A compute
// entry point's workgroup size is checked against the limits (before
// generation on the syntax-tree road, after it on the IR road). `platform`
// receives trace events and may be null.
MaybeError TranslateToHLSL(HlslTranslationInputs inputs,
                           platform::Platform* platform,
                           CompiledShaderOutput* output);

// The compile function of LoadCachedOrRun: the HLSL, then FXC or DXC by
// `request.bytecode.compilerKind`. The text stays in the output only with
// dumpShaders.
ResultOrError<CompiledShaderOutput> CompileShaderFromRequest(D3DCompilationRequest request);

// D3DCompile of `hlsl`'s `entryPoint` for `inputs.fxcProfile` with
// `inputs.d3dCompileFlags`. A failure is a validation error "FXC compile
// failed with error: <HRESULT name>.", or with `dumpShaders` one holding the
// compiler's messages and the whole text.
ResultOrError<Microsoft::WRL::ComPtr<ID3DBlob>> CompileShaderFXC(
    const BytecodeCompileInputs& inputs,
    const std::string& entryPoint,
    const std::string& hlsl,
    bool dumpShaders);

// IDxcCompiler3::Compile of `hlsl` with MakeDXCArgumentList's arguments. A
// failed compilation status is a validation error as for FXC (with "DXC");
// a failing call of the compiler's own is the HRESULT error of its context
// ("DXC compile", "DXC get status", "DXC get error buffer", "DXC get
// result").
ResultOrError<Microsoft::WRL::ComPtr<IDxcBlob>> CompileShaderDXC(
    const BytecodeCompileInputs& inputs,
    const std::string& entryPoint,
    const std::string& hlsl,
    bool dumpShaders);

// DXC's arguments for the profile, `entryPoint` and the D3DCOMPILE_* bits of
// `inputs`. The pointers are to constants, to `entryPoint` and to the
// profile, which must outlive the list.
std::vector<const wchar_t*> MakeDXCArgumentList(const std::wstring& entryPoint,
                                                const BytecodeCompileInputs& inputs);

// One line per D3DCOMPILE_* bit set, then the optimization level's line.
std::string DescribeFXCCompileFlags(uint32_t flags);

// Logs at Info on `device` the HLSL, the compile flags and the DXBC of
// `output` as `disassemble` (the device's D3DDisassemble) prints it, or
// "D3D disassemble failed" when it cannot.
void DumpCompiledShader(DeviceBase* device,
                        pD3DDisassemble disassemble,
                        const CompiledShaderOutput& output,
                        uint32_t compileFlags);

// The fragment stage's used inter-stage locations, one bit per location (the
// first 32), for truncating the vertex stage's outputs to them.
std::bitset<32> UsedInterStageLocations(const std::vector<bool>& used);

// The frontend's blob makers, beside the two below.
using ::velt::native::CreateBlob;

// Blobs over a compiler's result that keep it alive until they go; nothing
// is copied.
Blob CreateBlob(Microsoft::WRL::ComPtr<ID3DBlob> blob);
Blob CreateBlob(Microsoft::WRL::ComPtr<IDxcBlob> blob);

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_SHADERUTILS_H_
