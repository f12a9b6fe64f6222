// The inputs of one Direct3D shader compile, the cache key they make, and the
// compiled shader with the blob form the device's blob cache keeps.
#ifndef VELT_NATIVE_D3D_D3DCOMPILATIONREQUEST_H_
#define VELT_NATIVE_D3D_D3DCOMPILATIONREQUEST_H_

#include <windows.h>

#include <d3dcompiler.h>
#include <wrl/client.h>

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lumo/lang/hlsl/writer/common/options.h"
#include "velt/foundation/Sha3.h"
#include "velt/native/BindingInfo.h"
#include "velt/native/CacheKey.h"
#include "velt/native/CachedBlob.h"
#include "velt/native/Error.h"
#include "velt/native/Limits.h"
#include "velt/native/Pipeline.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/d3d/DxcInterfaces.h"

namespace velt::platform {
class Platform;
}  // namespace velt::platform

namespace velt::native {
class DeviceBase;
}  // namespace velt::native

namespace velt::native::d3d {

// What the HLSL entry point of every Direct3D shader is called.
inline constexpr char kD3DEntryPointName[] = "velt_entry_point";

enum class Compiler : uint32_t {
    FXC = 0,
    DXC = 1,
};

// The inputs of HLSL generation. The key holds every field but the program
// handle and the adapter's limits (which only word messages), in declaration
// order.
struct HlslTranslationInputs {
    HlslTranslationInputs();
    HlslTranslationInputs(HlslTranslationInputs&&);
    HlslTranslationInputs& operator=(HlslTranslationInputs&&);
    ~HlslTranslationInputs();

    Sha3Hasher::Digest shaderModuleContentHash = {};
    // Keeps the module's program alive while the request lives; `module` is
    // the one it holds.
    ShaderModuleBase::ScopedUseLumoProgram programHandle;
    ShaderModuleBase* module = nullptr;
    // The entry point as the module declares it.
    std::string_view entryPointName;
    SingleShaderStage stage = SingleShaderStage::Vertex;
    // Major * 10 + minor.
    uint32_t shaderModel = 0;
    // Never set; part of the key's layout.
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    uint64_t reserved2 = 0;
    std::u16string_view reserved3;
    std::string_view reserved4;
    // Binding and group of the uniform through which the syntax-tree road's
    // vertex shaders read the first vertex and instance.
    uint32_t firstIndexUniformRegister = 0;
    uint32_t firstIndexUniformSpace = 0;
    lumo::hlsl::writer::Options writerOptions;
    std::map<uint16_t, double> overrideValues;
    WorkgroupLimits limits;
    WorkgroupLimits adapterWorkgroupLimits;
    uint32_t maxSubgroupSize = 0;
    bool disableSymbolRenaming = false;
    bool dumpShaders = false;
    bool generateFromIR = false;
};

// The inputs of the FXC or DXC compile. The key holds all but the compiler's
// function pointer and interfaces.
struct BytecodeCompileInputs {
    BytecodeCompileInputs();
    BytecodeCompileInputs(BytecodeCompileInputs&&);
    BytecodeCompileInputs& operator=(BytecodeCompileInputs&&);
    ~BytecodeCompileInputs();

    bool shaderF16Enabled = false;
    // D3DCOMPILE_* bits.
    uint32_t d3dCompileFlags = 0;
    Compiler compilerKind = Compiler::FXC;
    // DXC: (major << 32) | minor; FXC: 47.
    uint64_t compilerVersion = 0;
    std::u16string_view dxcProfile;
    std::string_view fxcProfile;
    pD3DCompile d3dCompileFunction = nullptr;
    Microsoft::WRL::ComPtr<IDxcLibrary> dxcLibrary;
    Microsoft::WRL::ComPtr<IDxcCompiler3> dxcCompiler;
};

struct D3DCompilationRequest {
    D3DCompilationRequest();
    D3DCompilationRequest(D3DCompilationRequest&&);
    D3DCompilationRequest& operator=(D3DCompilationRequest&&);
    ~D3DCompilationRequest();

    // The device's key, "D3DCompilationRequest" with its NUL, then the fields
    // of `hlsl` and of `bytecode` (integers little-endian, maps in ascending
    // key order, binding points by group, then binding).
    CacheKey CreateCacheKey(const DeviceBase* device) const;

    HlslTranslationInputs hlsl;
    BytecodeCompileInputs bytecode;
    // Trace events only; never in the key.
    platform::Platform* tracingPlatform = nullptr;
};

// One compiled entry point. `hlslText` is empty unless it was compiled with
// dumpShaders.
struct CompiledShaderOutput {
    Blob bytecodeBlob;
    std::string hlslText;
    bool readsVertexIndex = false;
    bool readsInstanceIndex = false;
};

// A request for the entry point of `programmableStage` (whose metadata is
// `metadata`) at `stage` with what both backends take alike: the module's
// digest and program, the values the stage's constants give the entry
// point's overrides, the writer's robustness and workgroup-initialisation
// options from the device, the device's and the adapter's workgroup limits,
// the subgroup size, the disable_symbol_renaming, dump_shaders and
// use_lumo_ir toggles, and the tracing platform. The backend adds the rest.
D3DCompilationRequest StartCompilationRequest(const DeviceBase* device,
                                              ShaderModuleBase* module,
                                              const ProgrammableStage& programmableStage,
                                              const EntryPointMetadata* metadata,
                                              SingleShaderStage stage);

// Puts the storage buffers the writer leaves unclamped in (group, binding)
// order: the reflected bindings come unordered, and the list is part of the
// cache key, so equal requests must give it in one order.
void SortIgnoredByRobustness(lumo::hlsl::writer::Bindings* bindings);

// The bytecode and the text as strings (u64 size, then the bytes), then the
// two flags as one byte each. The blob owns the serialised bytes.
Blob SerializeCompiledShaderToBlob(const CompiledShaderOutput& output);

// Reads the four fields back (the bytecode into a blob of its own); fails
// with "Out of bounds." when the blob is too short for them. Bytes after the
// fields are ignored.
ResultOrError<CompiledShaderOutput> DeserializeCompiledShader(Blob blob);

// The fragment stage's inter-stage locations as the writer's 32-bit set;
// bits past the 32nd cannot be carried and are dropped.
template <size_t N>
std::bitset<32> ToLocationMask(const std::bitset<N>& locations) {
    std::bitset<32> mask;
    for (size_t i = 0; i < N && i < 32; ++i) {
        mask[i] = locations[i];
    }
    return mask;
}

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_D3DCOMPILATIONREQUEST_H_
