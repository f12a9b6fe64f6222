// HLSL translation on both of Lumo's roads, FXC and DXC compilation, and the
// dumps of FXC compiles.
#include "velt/native/d3d/ShaderUtils.h"

#include <d3dcompiler.h>

#include <cstring>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "absl/strings/str_format.h"
// <windows.h> defines CONST, which Lumo's containers use as a template
// parameter name.
#pragma push_macro("CONST")
#undef CONST
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/transform/substitute_overrides.h"
#include "lumo/lang/hlsl/writer/writer.h"
#include "lumo/lang/wgsl/ast/transform/data_map.h"
#include "lumo/lang/wgsl/ast/transform/first_index_offset.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/renamer.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/substitute_override.h"
#include "lumo/lang/wgsl/program/program.h"
#pragma pop_macro("CONST")
#include "velt/native/CompilationMessages.h"
#include "velt/native/Device.h"
#include "velt/native/LumoProgram.h"
#include "velt/native/WorkgroupSize.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/platform/TraceEventScope.h"

namespace velt::native::d3d {
namespace {

namespace ast_transform = lumo::ast::transform;

// A Failure is printable through its stream operator, and the error macros need a string.
std::string LumoFailureDiagnostics(const lumo::Failure& failure) {
    std::ostringstream text;
    text << failure;
    return text.str();
}

// The HLSL, the vertex and instance index flags of one generation.
struct GeneratedHlsl {
    std::string text;
    bool readsVertexIndex = false;
    bool readsInstanceIndex = false;
};

// `entryPointName` is the declared name (up to the request's first NUL).
ResultOrError<GeneratedHlsl> GenerateFromIR(HlslTranslationInputs& inputs,
                                            LumoProgram* program,
                                            const std::string& entryPointName) {
    // The module's pipelines share the program's lowering where that is cheaper than lowering
    // it again for each of them.
    auto lowered = program->LoweredModuleForEntryPoint(entryPointName);
    VELT_INVALID_IF(lowered != lumo::Success, "An error occurred while generating Lumo IR\n%s",
                    lowered.Failure());
    // The module is used where it lies: moving it would walk every type, constant and name.
    lumo::core::ir::Module& ir = lowered.Get();

    // Looks up the declared name. The new name, kD3DEntryPointName, is applied later by the writer
    // through the options that TranslateToHLSL sets.
    auto single = lumo::core::ir::transform::SingleEntryPoint(ir, entryPointName);
    VELT_INVALID_IF(single != lumo::Success, "Pipeline single entry point (IR) failed:\n%s",
                    LumoFailureDiagnostics(single.Failure()));

    // Overrides need concrete values before the writer runs, because they can decide sizes such as
    // that of the workgroup.
    lumo::core::ir::transform::SubstituteOverridesConfig config;
    config.map.insert(inputs.overrideValues.begin(), inputs.overrideValues.end());
    auto substituted = lumo::core::ir::transform::SubstituteOverrides(ir, config);
    VELT_INVALID_IF(substituted != lumo::Success, "Pipeline override substitution (IR) failed:\n%s",
                    LumoFailureDiagnostics(substituted.Failure()));

    auto generated = lumo::hlsl::writer::Generate(ir, inputs.writerOptions);
    VELT_INVALID_IF(generated != lumo::Success, "An error occurred while generating HLSL:\n%s",
                    LumoFailureDiagnostics(generated.Failure()));
    lumo::hlsl::writer::Output output = generated.Move();

    // The IR road learns the workgroup size only from the generated output.
    if (inputs.stage == SingleShaderStage::Compute) {
        const lumo::hlsl::writer::Output::WorkgroupInfo& workgroup = output.workgroup_info;
        // The checked size itself is not used. The call is made for its error, which stops a
        // shader that exceeds the limits before its HLSL is compiled.
        WorkgroupSize checked;
        VELT_TRY_ASSIGN(checked, ValidateComputeStageWorkgroupSize(
                                     workgroup.x, workgroup.y, workgroup.z, workgroup.storage_size,
                                     /*usesSubgroupMatrix=*/false, inputs.maxSubgroupSize,
                                     inputs.limits, inputs.adapterWorkgroupLimits));
    }

    GeneratedHlsl result;
    result.text = std::move(output.hlsl);
    // Other stages have no vertex or instance index, so both flags keep their false default.
    if (inputs.stage == SingleShaderStage::Vertex) {
        result.readsVertexIndex = output.uses_vertex_index;
        result.readsInstanceIndex = output.uses_instance_index;
    }
    return result;
}

// The text of a compiler's error blob (empty without one). The text need not
// end in a NUL: the blob's size bounds it.
template <typename Blob>
std::string CompilerMessages(Blob* errors) {
    // Compilers may leave out the error blob, and a blob may have no buffer. Both give an empty
    // string, which the callers take as "no message".
    if (errors == nullptr || errors->GetBufferPointer() == nullptr) {
        return {};
    }
    // strnlen stops at the first NUL or at the end of the blob, whichever comes first: a 6-byte
    // blob holding "error" and a NUL gives 5 characters, and a 5-byte blob without the NUL gives
    // the same 5.
    const char* text = static_cast<const char*>(errors->GetBufferPointer());
    return std::string(text, strnlen(text, errors->GetBufferSize()));
}

}  // namespace

ResultOrError<lumo::Program> RunTransforms(const ast_transform::Manager* manager,
                                           const lumo::Program* program,
                                           const ast_transform::DataMap& inputs,
                                           ast_transform::DataMap* outputs,
                                           OwnedCompilationMessages* messages) {
    // The transform data goes to a local first and reaches `outputs` only when the program is
    // valid, so a caller does not see the data of a failed run.
    ast_transform::DataMap transformOutputs;
    lumo::Program result = manager->Run(*program, inputs, transformOutputs);
    // Messages are added before the validity check, so that the diagnostics of a failed transform
    // reach the caller as well as those of a successful one.
    if (messages != nullptr) {
        VELT_TRY(messages->AddMessages(result.Diagnostics()));
    }
    VELT_INVALID_IF(!result.IsValid(), "Lumo program failure: %s\n", result.Diagnostics().Str());
    if (outputs != nullptr) {
        *outputs = std::move(transformOutputs);
    }
    return result;
}

MaybeError TranslateToHLSL(HlslTranslationInputs inputs,
                           platform::Platform* platform,
                           CompiledShaderOutput* output) {
    // The name ends at its first NUL, as the entry point's C string would.
    std::string_view declaredName = inputs.entryPointName;
    // Without a NUL, find returns npos and substr keeps the whole name. The view is then copied
    // into a string, which the transforms and both generators look up.
    declaredName = declaredName.substr(0, declaredName.find('\0'));
    const std::string entryPointName(declaredName);

    ast_transform::Manager manager;
    ast_transform::DataMap transformInputs;
    // This transform has to come before the renaming, since its configuration holds the declared
    // name. It removes what the other entry points need, so later steps work on a smaller program.
    manager.Add<ast_transform::SingleEntryPoint>();
    transformInputs.Add<ast_transform::SingleEntryPoint::Config>(entryPointName);
    if (inputs.generateFromIR) {
        // On this road the writer does the renaming that the Renamer transform does on the other:
        // all names unless renaming is disabled, and the entry point in either case.
        inputs.writerOptions.strip_all_names = !inputs.disableSymbolRenaming;
        inputs.writerOptions.entry_point_name = kD3DEntryPointName;
    } else {
        // The explicit mapping gives the entry point the fixed name that the compilers are asked
        // for. With renaming disabled, the kHlsl target restricts the rest of the renaming to what
        // HLSL requires.
        manager.Add<ast_transform::Renamer>();
        transformInputs.Add<ast_transform::Renamer::Config>(
            inputs.disableSymbolRenaming ? ast_transform::Renamer::Target::kHlsl
                                         : ast_transform::Renamer::Target::kAll,
            std::unordered_map<std::string, std::string>{{entryPointName, kD3DEntryPointName}});
        // Direct3D does not add the first vertex or instance of a draw to the shader's index
        // inputs. The transform adds them from a uniform at the given register and space, and
        // reports which of the two the shader reads.
        if (inputs.stage == SingleShaderStage::Vertex) {
            manager.Add<ast_transform::FirstIndexOffset>();
            transformInputs.Add<ast_transform::FirstIndexOffset::BindingPoint>(
                inputs.firstIndexUniformRegister, inputs.firstIndexUniformSpace);
        }
        manager.Add<ast_transform::SubstituteOverride>();
        // The values are copied into the transform's own configuration type, so that workgroup
        // sizes and other override expressions are constants in the transformed program.
        ast_transform::SubstituteOverride::Config overrides;
        overrides.values.insert(inputs.overrideValues.begin(), inputs.overrideValues.end());
        transformInputs.Add<ast_transform::SubstituteOverride::Config>(overrides);
    }

    VELT_INVALID_IF(inputs.module == nullptr, "The compilation request has no shader module.");
    // The reference keeps the program alive for the rest of the function, as both roads work on it
    // after GetLumoProgram has returned.
    Ref<LumoProgram> lumoProgram;
    VELT_TRY_ASSIGN(lumoProgram, inputs.module->GetLumoProgram());

    GeneratedHlsl generated;
    if (inputs.generateFromIR) {
        VELT_TRACE_SCOPE(platform, General, "lumo::hlsl::writer::Generate");
        VELT_TRY_ASSIGN(generated, GenerateFromIR(inputs, lumoProgram.Get(), entryPointName));
    } else {
        ast_transform::DataMap transformOutputs;
        // Declared outside the block because the trace scope inside it should cover the transforms
        // alone, while the program is needed until the HLSL is written.
        lumo::Program transformed;
        {
            VELT_TRACE_SCOPE(platform, General, "RunTransforms");
            VELT_TRY_ASSIGN(transformed, RunTransforms(&manager, &lumoProgram->program,
                                                       transformInputs, &transformOutputs,
                                                       /*messages=*/nullptr));
        }
        if (inputs.stage == SingleShaderStage::Vertex) {
            // The data exists because FirstIndexOffset was added for this same stage above.
            // Without it the index flags would be unknown, so its absence is an error rather than
            // two false flags.
            const auto* data = transformOutputs.Get<ast_transform::FirstIndexOffset::Data>();
            VELT_INVALID_IF(data == nullptr, "Transform output missing first index offset data.");
            generated.readsVertexIndex = data->has_vertex_index;
            generated.readsInstanceIndex = data->has_instance_index;
        }

        VELT_TRACE_SCOPE(platform, General, "lumo::hlsl::writer::Generate");
        // The syntax-tree road checks the size before spending time on HLSL.
        if (inputs.stage == SingleShaderStage::Compute) {
            // Looks for kD3DEntryPointName because the Renamer has already run, and sees the
            // override values already in place. The resulting size is not used, only the error.
            WorkgroupSize checked;
            VELT_TRY_ASSIGN(checked, ValidateComputeStageWorkgroupSize(
                                         transformed, kD3DEntryPointName,
                                         /*usesSubgroupMatrix=*/false, inputs.maxSubgroupSize,
                                         inputs.limits, inputs.adapterWorkgroupLimits));
        }
        auto result = lumo::hlsl::writer::Generate(transformed, inputs.writerOptions);
        VELT_INVALID_IF(result != lumo::Success, "An error occurred while generating HLSL:\n%s",
                        LumoFailureDiagnostics(result.Failure()));
        generated.text = std::move(result.Move().hlsl);
    }

    // The output is written once everything has succeeded, so an error leaves the caller's object
    // as it was.
    output->readsVertexIndex = generated.readsVertexIndex;
    output->readsInstanceIndex = generated.readsInstanceIndex;
    output->hlslText = std::move(generated.text);
    return {};
}

// Runs the two halves of a compilation: HLSL first, then bytecode from the compiler the request
// names. Both compilers get the same fixed entry point name that the translation gave the shader.
ResultOrError<CompiledShaderOutput> CompileShaderFromRequest(D3DCompilationRequest request) {
    CompiledShaderOutput output;
    // Read before `request.hlsl` is moved into the translation, because both the compile and the
    // clean-up below still need it. `request.bytecode` is not moved and stays usable.
    const bool dumpShaders = request.hlsl.dumpShaders;
    VELT_TRY(TranslateToHLSL(std::move(request.hlsl), request.tracingPlatform, &output));

    switch (request.bytecode.compilerKind) {
        case Compiler::FXC: {
            VELT_TRACE_SCOPE(request.tracingPlatform, General, "CompileShaderFXC");
            Microsoft::WRL::ComPtr<ID3DBlob> compiled;
            VELT_TRY_ASSIGN(compiled, CompileShaderFXC(request.bytecode, kD3DEntryPointName,
                                                       output.hlslText, dumpShaders));
            // The blob takes over the COM reference, so the bytecode is handed on without a copy.
            output.bytecodeBlob = CreateBlob(std::move(compiled));
            break;
        }
        case Compiler::DXC: {
            VELT_TRACE_SCOPE(request.tracingPlatform, General, "CompileShaderDXC");
            Microsoft::WRL::ComPtr<IDxcBlob> compiled;
            VELT_TRY_ASSIGN(compiled, CompileShaderDXC(request.bytecode, kD3DEntryPointName,
                                                       output.hlslText, dumpShaders));
            output.bytecodeBlob = CreateBlob(std::move(compiled));
            break;
        }
    }

    // The text is kept for DumpCompiledShader alone; otherwise it would stay in memory with each
    // result. The vertex and instance index flags remain either way.
    if (!dumpShaders) {
        output.hlslText.clear();
    }
    return output;
}

ResultOrError<Microsoft::WRL::ComPtr<ID3DBlob>> CompileShaderFXC(
    const BytecodeCompileInputs& inputs,
    const std::string& entryPoint,
    const std::string& hlsl,
    bool dumpShaders) {
    VELT_INVALID_IF(inputs.d3dCompileFunction == nullptr, "FXC is not loaded.");
    // The copy supplies the terminating NUL that the compiler expects of the profile.
    const std::string profile(inputs.fxcProfile);
    Microsoft::WRL::ComPtr<ID3DBlob> compiled;
    Microsoft::WRL::ComPtr<ID3DBlob> errors;
    // The source goes in by pointer and length. With no include handler an #include in it cannot
    // be resolved, which suits generated text that stands alone.
    HRESULT result = inputs.d3dCompileFunction(
        hlsl.data(), hlsl.size(), /*pSourceName=*/nullptr, /*pDefines=*/nullptr,
        /*pInclude=*/nullptr, entryPoint.c_str(), profile.c_str(), inputs.d3dCompileFlags,
        /*Flags2=*/0, &compiled, &errors);
    if (FAILED(result)) {
        // Messages are read on failure only, so warnings from a successful compile are not passed
        // on.
        const std::string messages = CompilerMessages(errors.Get());
        // Checked first, so that a dump run gets the HLSL in the error even when the compiler left
        // no message. The result is then never reached by DumpCompiledShader.
        if (dumpShaders) {
            return VELT_VALIDATION_ERROR(
                "FXC compile failed with error: %s msg: %s\n/* Generated HLSL: */\n%s\n",
                HRESULTToString(result), messages, hlsl);
        }
        // The compiler's own message says what it refused; a bare HRESULT
        // (E_FAIL for any error in the text) does not.
        if (!messages.empty()) {
            return VELT_VALIDATION_ERROR("FXC compile failed with error: %s msg: %s",
                                         HRESULTToString(result), messages);
        }
        return VELT_VALIDATION_ERROR("FXC compile failed with error: %s.", HRESULTToString(result));
    }
    // A compiler that reports success without code would hand the driver nothing.
    VELT_INVALID_IF(compiled == nullptr, "FXC compile returned no bytecode.");
    return compiled;
}

ResultOrError<Microsoft::WRL::ComPtr<IDxcBlob>> CompileShaderDXC(
    const BytecodeCompileInputs& inputs,
    const std::string& entryPoint,
    const std::string& hlsl,
    bool dumpShaders) {
    VELT_INVALID_IF(inputs.dxcCompiler == nullptr, "DXC is not loaded.");
    // DXC takes wide strings. This one and `profile` are named locals because the argument list
    // stores bare pointers into them, and both must outlive the Compile call.
    std::wstring wideEntryPoint;
    VELT_TRY_ASSIGN(wideEntryPoint, ConvertStringToWstring(entryPoint));
    // The profile is held as UTF-16 code units; DXC wants it NUL-terminated.
    const std::wstring profile(inputs.dxcProfile.begin(), inputs.dxcProfile.end());
    std::vector<const wchar_t*> arguments = MakeDXCArgumentList(wideEntryPoint, inputs);
    // Index 1 is the value after "-T". MakeDXCArgumentList puts the raw view there, which need not
    // end in a NUL, so it is replaced before DXC reads it. Reordering the start of that list would
    // break this line.
    arguments[1] = profile.c_str();

    // The length is explicit and the encoding is stated, so DXC neither looks for a terminator nor
    // guesses the code page.
    DxcBuffer source;
    source.ptr = hlsl.data();
    source.size = hlsl.size();
    source.encoding = CP_UTF8;
    Microsoft::WRL::ComPtr<IDxcResult> result;
    // This HRESULT says whether the compiler could run. A shader that does not compile can still
    // give a success here; its outcome is in the status of the result, read below.
    VELT_TRY(CheckHRESULTImpl(inputs.dxcCompiler->Compile(
                                  &source, arguments.data(), static_cast<UINT32>(arguments.size()),
                                  /*includeHandler=*/nullptr, kIIDDxcResult,
                                  reinterpret_cast<void**>(result.GetAddressOf())),
                              "DXC compile"));
    VELT_INVALID_IF(result == nullptr, "DXC compile returned no result.");

    HRESULT status = S_OK;
    VELT_TRY(CheckHRESULTImpl(result->GetStatus(&status), "DXC get status"));
    if (FAILED(status)) {
        Microsoft::WRL::ComPtr<IDxcBlobEncoding> errors;
        // The buffer can be fetched successfully and still be null or empty. CompilerMessages
        // turns both into an empty string, and the error then carries the status alone.
        VELT_TRY(CheckHRESULTImpl(result->GetErrorBuffer(&errors), "DXC get error buffer"));
        const std::string messages = CompilerMessages(errors.Get());
        if (dumpShaders) {
            return VELT_VALIDATION_ERROR(
                "DXC compile failed with error: %s msg: %s\n/* Generated HLSL: */\n%s\n",
                HRESULTToString(status), messages, hlsl);
        }
        if (!messages.empty()) {
            return VELT_VALIDATION_ERROR("DXC compile failed with error: %s msg: %s",
                                         HRESULTToString(status), messages);
        }
        return VELT_VALIDATION_ERROR("DXC compile failed with error: %s.", HRESULTToString(status));
    }

    Microsoft::WRL::ComPtr<IDxcBlob> compiled;
    VELT_TRY(CheckHRESULTImpl(result->GetResult(&compiled), "DXC get result"));
    // A success status alone does not prove that there is an object, so the pointer is checked
    // before the caller wraps it in a blob.
    VELT_INVALID_IF(compiled == nullptr, "DXC compile returned no bytecode.");
    return compiled;
}

// Translates FXC-style flag bits to DXC's command line. The list owns no text: the entry point and
// the profile are borrowed from the parameters and must outlive it, while the others are literals.
// For example, D3DCOMPILE_DEBUG with D3DCOMPILE_OPTIMIZATION_LEVEL3 adds /O3, /Zi and
// /Qembed_debug.
std::vector<const wchar_t*> MakeDXCArgumentList(const std::wstring& entryPoint,
                                                const BytecodeCompileInputs& inputs) {
    const uint32_t flags = inputs.d3dCompileFlags;
    std::vector<const wchar_t*> arguments;
    // The profile is a view of UTF-16 code units, which are wchar_t on Windows.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    arguments.push_back(L"-T");
    arguments.push_back(reinterpret_cast<const wchar_t*>(inputs.dxcProfile.data()));
    arguments.push_back(L"-E");
    arguments.push_back(entryPoint.c_str());
    // The option and its value are two separate arguments, so they have to stay next to each
    // other. The pair is added whatever the flags are.
    arguments.push_back(L"-opt-disable");
    arguments.push_back(L"structurize-loop-exits-for-unroll");
    if (flags & D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY) {
        arguments.push_back(L"/Gec");
    }
    if (flags & D3DCOMPILE_IEEE_STRICTNESS) {
        arguments.push_back(L"/Gis");
    }
    // The optimization level is a two-bit field and not a set of independent flags: level 2 has
    // both bits set, so testing the bits one by one would also match levels 0 and 3.
    constexpr uint32_t kOptimizationMask = 0xC000;
    switch (flags & kOptimizationMask) {
        case D3DCOMPILE_OPTIMIZATION_LEVEL0:
            arguments.push_back(L"/O0");
            break;
        case D3DCOMPILE_OPTIMIZATION_LEVEL2:
            arguments.push_back(L"/O2");
            break;
        case D3DCOMPILE_OPTIMIZATION_LEVEL3:
            arguments.push_back(L"/O3");
            break;
        default:
            // D3DCOMPILE_OPTIMIZATION_LEVEL1 is 0.
            arguments.push_back(L"/O1");
            break;
    }
    // Added after the level from the switch, so a request that skips optimization carries both
    // arguments.
    if (flags & D3DCOMPILE_SKIP_OPTIMIZATION) {
        arguments.push_back(L"/Od");
    }
    if (flags & D3DCOMPILE_DEBUG) {
        arguments.push_back(L"/Zi");
        // Embeds the debug information in the bytecode, since the caller fetches a single object
        // from the result and no separate debug file.
        arguments.push_back(L"/Qembed_debug");
    }
    if (flags & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR) {
        arguments.push_back(L"/Zpr");
    }
    if (flags & D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR) {
        arguments.push_back(L"/Zpc");
    }
    if (flags & D3DCOMPILE_AVOID_FLOW_CONTROL) {
        arguments.push_back(L"/Gfa");
    }
    if (flags & D3DCOMPILE_PREFER_FLOW_CONTROL) {
        arguments.push_back(L"/Gfp");
    }
    if (flags & D3DCOMPILE_RESOURCES_MAY_ALIAS) {
        arguments.push_back(L"/res_may_alias");
    }
    if (inputs.shaderF16Enabled) {
        arguments.push_back(L"/enable-16bit-types");
    }
    // Fixes the HLSL language version at 2018 instead of leaving it to the default of the DXC that
    // was loaded.
    arguments.push_back(L"-HV");
    arguments.push_back(L"2018");
    return arguments;
}

// Gives one name per line in ascending order of the bits, and the optimization level last. 0x8001
// becomes D3DCOMPILE_DEBUG and D3DCOMPILE_OPTIMIZATION_LEVEL3. Bits without a name in the table
// are left out.
std::string DescribeFXCCompileFlags(uint32_t flags) {
    struct FlagName {
        uint32_t bit;
        const char* name;
    };
    // 0x4000 and 0x8000 are missing here on purpose: together they form the optimization level,
    // which the switch below decodes as one value.
    static constexpr FlagName kFlagNames[] = {
        {0x1, "D3DCOMPILE_DEBUG"},
        {0x2, "D3DCOMPILE_SKIP_VALIDATION"},
        {0x4, "D3DCOMPILE_SKIP_OPTIMIZATION"},
        {0x8, "D3DCOMPILE_PACK_MATRIX_ROW_MAJOR"},
        {0x10, "D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR"},
        {0x20, "D3DCOMPILE_PARTIAL_PRECISION"},
        {0x40, "D3DCOMPILE_FORCE_VS_SOFTWARE_NO_OPT"},
        {0x80, "D3DCOMPILE_FORCE_PS_SOFTWARE_NO_OPT"},
        {0x100, "D3DCOMPILE_NO_PRESHADER"},
        {0x200, "D3DCOMPILE_AVOID_FLOW_CONTROL"},
        {0x400, "D3DCOMPILE_PREFER_FLOW_CONTROL"},
        {0x800, "D3DCOMPILE_ENABLE_STRICTNESS"},
        {0x1000, "D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY"},
        {0x2000, "D3DCOMPILE_IEEE_STRICTNESS"},
        {0x10000, "D3DCOMPILE_RESERVED16"},
        {0x20000, "D3DCOMPILE_RESERVED17"},
        {0x40000, "D3DCOMPILE_WARNINGS_ARE_ERRORS"},
        {0x80000, "D3DCOMPILE_RESOURCES_MAY_ALIAS"},
        {0x100000, "D3DCOMPILE_ENABLE_UNBOUNDED_DESCRIPTOR_TABLES"},
        {0x200000, "D3DCOMPILE_ALL_RESOURCES_BOUND"},
        {0x400000, "D3DCOMPILE_DEBUG_NAME_FOR_SOURCE"},
        {0x800000, "D3DCOMPILE_DEBUG_NAME_FOR_BINARY"},
    };
    std::string text;
    for (const FlagName& flag : kFlagNames) {
        if (flags & flag.bit) {
            text += flag.name;
            text += "\n";
        }
    }
    // The numbers do not follow the level: 0x8000 is level 3 and 0xC000 is level 2. Level 1 has no
    // bits, so a level is printed even for flags of 0.
    switch (flags & 0xC000) {
        case 0x4000:
            text += "D3DCOMPILE_OPTIMIZATION_LEVEL0";
            break;
        case 0x8000:
            text += "D3DCOMPILE_OPTIMIZATION_LEVEL3";
            break;
        case 0xC000:
            text += "D3DCOMPILE_OPTIMIZATION_LEVEL2";
            break;
        default:
            text += "D3DCOMPILE_OPTIMIZATION_LEVEL1";
            break;
    }
    text += "\n";
    return text;
}

// Builds one log message from the HLSL, the flags and the disassembly. It relies on the HLSL text
// that CompileShaderFromRequest keeps for dump requests. A failed disassembly is noted in the
// text, and the rest is still logged.
void DumpCompiledShader(DeviceBase* device,
                        pD3DDisassemble disassemble,
                        const CompiledShaderOutput& output,
                        uint32_t compileFlags) {
    // D3D_DISASM_PRINT_HEX_LITERALS.
    constexpr UINT kDisassembleWithHexLiterals = 0x80;
    std::ostringstream dump;
    dump << "/* Dumped generated HLSL */\n" << output.hlslText << "\n";
    dump << "/* FXC compile flags */\n" << DescribeFXCCompileFlags(compileFlags) << "\n";
    dump << "/* Dumped disassembled DXBC */\n";
    Microsoft::WRL::ComPtr<ID3DBlob> disassembly;
    // Starts as a failure, so a missing disassembler or empty bytecode takes the same branch as a
    // failed call.
    HRESULT result = E_FAIL;
    if (disassemble != nullptr && !output.bytecodeBlob.Empty()) {
        result = disassemble(output.bytecodeBlob.Data(), output.bytecodeBlob.Size(),
                             kDisassembleWithHexLiterals,
                             /*szComments=*/nullptr, &disassembly);
    }
    if (SUCCEEDED(result) && disassembly != nullptr) {
        // Written by size, because a blob's text is not guaranteed to end in a NUL.
        dump.write(static_cast<const char*>(disassembly->GetBufferPointer()),
                   static_cast<std::streamsize>(disassembly->GetBufferSize()));
    } else {
        dump << "D3D disassemble failed\n";
    }
    std::string text = dump.str();
    // The view made from c_str() ends at the first NUL, so a terminator copied in from the
    // disassembly is not logged.
    device->EmitLog(wgpu::LoggingType::Info, std::string_view(text.c_str()));
}

// Packs the flags so that bit i stands for location i: {true, false, true} sets bits 0 and 2. A
// shorter vector leaves the remaining bits clear, and entries from index 32 on are ignored.
std::bitset<32> UsedInterStageLocations(const std::vector<bool>& used) {
    std::bitset<32> locations;
    for (size_t i = 0; i < used.size() && i < locations.size(); ++i) {
        locations[i] = used[i];
    }
    return locations;
}

// Wraps the compiler's buffer without copying it. Detach gives up the ComPtr's reference without
// releasing it, and the callback passed to Blob releases it later. Leaving the reference in `blob`
// would free the buffer when this function returns.
Blob CreateBlob(Microsoft::WRL::ComPtr<ID3DBlob> blob) {
    if (blob == nullptr) {
        return Blob();
    }
    ID3DBlob* owned = blob.Detach();
    return Blob(static_cast<uint8_t*>(owned->GetBufferPointer()), owned->GetBufferSize(),
                [owned] { owned->Release(); });
}

// The same transfer of ownership for DXC. It is a separate overload because IDxcBlob and ID3DBlob
// are distinct interfaces, although they offer the same two accessors.
Blob CreateBlob(Microsoft::WRL::ComPtr<IDxcBlob> blob) {
    if (blob == nullptr) {
        return Blob();
    }
    IDxcBlob* owned = blob.Detach();
    return Blob(static_cast<uint8_t*>(owned->GetBufferPointer()), owned->GetBufferSize(),
                [owned] { owned->Release(); });
}

}  // namespace velt::native::d3d
