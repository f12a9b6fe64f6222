// Direct3D 12 shader modules: compilation requests, their compiles and the
// DXC shader dump.
#include "velt/native/d3d12/ShaderModuleD3D12.h"

#include <string>
#include <utility>
#include <variant>

#include "velt/native/Adapter.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/BlobCache.h"
#include "velt/native/CacheRequest.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Features.h"
// <windows.h> defines CONST, which Lumo's containers use as a template
// parameter name.
#pragma push_macro("CONST")
#undef CONST
#include "velt/native/LumoProgram.h"
#pragma pop_macro("CONST")
#include "velt/native/Pipeline.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/ShaderUtils.h"
#include "velt/native/d3d12/BackendD3D12.h"
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PhysicalDeviceD3D12.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"
#include "velt/platform/TraceEventScope.h"

namespace velt::native::d3d12 {

namespace {

using lumo::hlsl::writer::BindingPoint;

// FXC's version, as the key records it.
constexpr uint64_t kFxcVersion = 47;

// The first-index uniform of the syntax-tree road and the root constants
// share register b0 of space 5 with the workgroup counts.
constexpr BindingPoint kFirstOffsetInfoBindingPoint{PipelineLayout::kFirstOffsetInfoRegisterSpace,
                                                    PipelineLayout::kReservedRegister};
// Uses the same register number as the first-index binding; the register space is what tells the
// two apart.
constexpr BindingPoint kBufferLengthsBindingPoint{
    PipelineLayout::kDynamicStorageBufferLengthsRegisterSpace, PipelineLayout::kReservedRegister};

// DXC's output kinds (DXC_OUT_KIND): the error text and the disassembly.
constexpr UINT32 kDxcOutErrors = 2;
constexpr UINT32 kDxcOutDisassembly = 5;
// DXC_CP_UTF8.
constexpr UINT32 kDxcCodePageUtf8 = 65001;
// IDxcBlobEncoding's interface id, asked of a result's outputs.
constexpr IID kIIDDxcBlobEncodingOutput = {0x7241d424,
                                           0x2646,
                                           0x4191,
                                           {0x97, 0xc0, 0x98, 0xe9, 0x6e, 0x42, 0xfc, 0x68}};

// True for read-write storage, whether declared by the application or by the internal type. In
// AddBindingRemapping it is asked of both the shader's declaration and the layout's entry.
bool IsStorageBufferType(wgpu::BufferBindingType type) {
    return type == wgpu::BufferBindingType::Storage || type == kInternalStorageBufferType;
}

// The read-only counterpart of IsStorageBufferType; no type satisfies both, which lets the
// remapping detect a read-only declaration over a read-write binding.
bool IsReadOnlyStorageBufferType(wgpu::BufferBindingType type) {
    return type == wgpu::BufferBindingType::ReadOnlyStorage ||
           type == kInternalReadOnlyStorageBufferType;
}

// The register of `binding` in its group's layout; fails for a binding the
// layout lacks, which pipeline validation refuses.
ResultOrError<uint32_t> RegisterOf(const BindGroupLayout* groupLayout,
                                   uint32_t group,
                                   BindingNumber binding) {
    // Two steps: the binding number gives the layout's packed index, and the index gives the
    // register.
    const auto& bindingMap = groupLayout->GetBindingMap();
    const auto found = bindingMap.find(binding);
    if (found == bindingMap.end()) {
        return VELT_INTERNAL_ERROR("Binding %u of group %u is not in the pipeline layout.", binding,
                                   group);
    }
    return groupLayout->GetBindingRegister(found->second);
}

// Maps every binding the entry point uses to (group, its register) in the
// table of the binding's kind as the shader declares it, with the access
// overrides and the storage buffers whose bounds Direct3D checks itself.
MaybeError AddBindingRemapping(const EntryPointMetadata& metadata,
                               const PipelineLayout* layout,
                               lumo::hlsl::writer::Bindings* bindings) {
    // Only groups present in the pipeline layout are visited, and a layout may have groups beyond
    // those the entry point's metadata covers; these need no mapping.
    for (uint32_t group : IterateBitSet(layout->GetBindGroupLayoutsMask())) {
        if (group >= metadata.bindings.size()) {
            continue;
        }
        const auto* groupLayout =
            static_cast<const BindGroupLayout*>(layout->GetBindGroupLayout(group));
        for (const auto& [binding, info] : metadata.bindings[group]) {
            // The key is the group and binding number as the shader writes them; the destination
            // keeps the group and replaces the number with the register. If binding 7 of group 1
            // sits in register 2, {1, 7} maps to {1, 2}.
            const BindingPoint source{group, binding};
            if (std::holds_alternative<ExternalTextureBindingInfo>(info.bindingInfo)) {
                // The layout holds an external texture as three separate bindings, for its
                // parameters and two planes. Each has its own binding number and therefore its own
                // register lookup, while the shader's single binding number serves only as the
                // key.
                const auto& expansions = groupLayout->GetExternalTextureBindingExpansionMap();
                const auto expansion = expansions.find(binding);
                if (expansion == expansions.end()) {
                    return VELT_INTERNAL_ERROR(
                        "External texture binding %u of group %u is not in the pipeline layout.",
                        binding, group);
                }
                uint32_t params = 0;
                uint32_t plane0 = 0;
                uint32_t plane1 = 0;
                VELT_TRY_ASSIGN(params, RegisterOf(groupLayout, group, expansion->second.params));
                VELT_TRY_ASSIGN(plane0, RegisterOf(groupLayout, group, expansion->second.plane0));
                VELT_TRY_ASSIGN(plane1, RegisterOf(groupLayout, group, expansion->second.plane1));
                // By field: the writer's record starts with the parameters'
                // uniform buffer, not with the planes.
                lumo::hlsl::writer::ExternalTexture& destination =
                    bindings->external_texture[source];
                destination.metadata = BindingPoint{group, params};
                destination.plane0 = BindingPoint{group, plane0};
                destination.plane1 = BindingPoint{group, plane1};
                // The external texture's own number has no register to look up in the general path
                // below.
                continue;
            }

            uint32_t shaderRegister = 0;
            VELT_TRY_ASSIGN(shaderRegister, RegisterOf(groupLayout, group, binding));
            const BindingPoint destination{group, shaderRegister};
            if (const auto* buffer = std::get_if<BufferBindingInfo>(&info.bindingInfo)) {
                // The internal types lie outside the enum: compared, not
                // switched on.
                const wgpu::BufferBindingType type = buffer->type;
                if (type == wgpu::BufferBindingType::Uniform) {
                    bindings->uniform[source] = destination;
                    continue;
                }
                // Any other buffer type is left without a mapping.
                if (!IsStorageBufferType(type) && !IsReadOnlyStorageBufferType(type)) {
                    continue;
                }
                bindings->storage[source] = destination;

                // RegisterOf has already failed for a binding the layout lacks, so this lookup is
                // made only for a number known to be there.
                const BindingIndex index = groupLayout->GetBindingIndex(binding);
                // `type` is what the shader declares and `entry` is what the layout declares. They
                // can differ in access, and the dynamic offset flag is taken from the layout.
                const auto* entry = std::get_if<BufferBindingInfo>(
                    &groupLayout->GetBindingInfo(index).bindingLayout);
                // Without a buffer on the layout's side there is nothing to compare, so the
                // register mapping made above stands alone.
                if (entry == nullptr) {
                    continue;
                }
                // A read-only declaration over a read-write binding is
                // written as RWByteAddressBuffer: the root signature and the
                // bind group give it a UAV.
                if (IsReadOnlyStorageBufferType(type) && IsStorageBufferType(entry->type)) {
                    bindings->access_controls[source] = lumo::core::Access::kReadWrite;
                }
                // Raw buffer views of a bind group are bounds-checked by
                // Direct3D; dynamic buffers are root descriptors, which are
                // not.
                if ((type == wgpu::BufferBindingType::Storage ||
                     type == wgpu::BufferBindingType::ReadOnlyStorage) &&
                    !entry->hasDynamicOffset) {
                    // The internal storage types do not get here, so their accesses keep the
                    // writer's bounds handling even without a dynamic offset.
                    bindings->ignored_by_robustness.push_back(source);
                }
            } else if (std::holds_alternative<SamplerBindingInfo>(info.bindingInfo)) {
                bindings->sampler[source] = destination;
            } else if (std::holds_alternative<TextureBindingInfo>(info.bindingInfo)) {
                bindings->texture[source] = destination;
            } else if (std::holds_alternative<StorageTextureBindingInfo>(info.bindingInfo)) {
                bindings->storage_texture[source] = destination;
            }
            // Input attachments: Direct3D 12 devices offer none.
        }
    }
    // The list was filled in traversal order. Sorting gives equal sets of bindings the same list,
    // which matters because the options are part of the request used for the cache lookup.
    d3d::SortIgnoredByRobustness(bindings);
    return {};
}

std::string BlobText(d3d::IDxcBlob* blob) {
    if (blob == nullptr) {
        return {};
    }
    std::string text(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
    // DXC's text outputs can count their terminator in the blob size. Only trailing zeros go: the
    // four bytes 'a', 'b', 'c', 0 become "abc", and a zero inside the text would stay.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

}  // namespace

const char* FxcProfileFor(SingleShaderStage stage) {
    switch (stage) {
        case SingleShaderStage::Vertex:
            return "vs_5_1";
        case SingleShaderStage::Fragment:
            return "ps_5_1";
        case SingleShaderStage::Compute:
            return "cs_5_1";
    }
    // Reached only by a value outside the three enumerators; the switch has no default.
    return "cs_5_1";
}

ResultOrError<Ref<ShaderModule>> ShaderModule::Create(
    Device* device,
    const Unpacked<ShaderModuleDescriptor>& descriptor,
    const std::vector<lumo::wgsl::Extension>& internalExtensions,
    Ref<LumoProgram> program,
    std::unique_ptr<OwnedCompilationMessages>* compilationMessages) {
    // The Ref owns the module from the start, so when InitializeBase fails the early return
    // releases it and the caller sees just the error.
    Ref<ShaderModule> module = AcquireRef(new ShaderModule(device, descriptor, internalExtensions));
    VELT_TRY(module->InitializeBase(std::move(program), compilationMessages));
    return module;
}

ShaderModule::~ShaderModule() = default;

Device* ShaderModule::ToBackend() const {
    // The cast is unchecked and relies on Create, which accepts only this backend's Device.
    return static_cast<Device*>(GetDevice());
}

// Gathers every input of one stage's compile into a single request without compiling anything. The
// HLSL half describes the translation from the shader program and the bytecode half describes the
// FXC or DXC run. Compile uses the request both to find a cached result and to produce a new one,
// so a setting that changes the output has to travel in it.
ResultOrError<d3d::D3DCompilationRequest> ShaderModule::BuildCompilationRequest(
    const ProgrammableStage& programmableStage,
    SingleShaderStage stage,
    const PipelineLayout* layout,
    uint32_t compileFlags,
    const std::optional<std::bitset<32>>& usedInterStageLocations) {
    Device* device = ToBackend();
    const EntryPointMetadata* metadata = nullptr;
    VELT_TRY_ASSIGN(metadata, GetEntryPoint(programmableStage.entryPoint));
    // Two independent choices: this one selects how HLSL is generated, and use_dxc selects which
    // compiler reads it. All four combinations pass through the code below.
    const bool useLumoIR = device->IsToggleEnabled(Toggle::UseLumoIr);
    const bool useDxc = device->IsToggleEnabled(Toggle::UseDxc);
    const auto* physicalDevice = static_cast<const PhysicalDevice*>(device->GetPhysicalDevice());

    // `hlsl`, `options` and `bytecode` below are references into this request, so filling them in
    // fills in the value returned at the end.
    d3d::D3DCompilationRequest request =
        d3d::StartCompilationRequest(device, this, programmableStage, metadata, stage);
    d3d::HlslTranslationInputs& hlsl = request.hlsl;
    hlsl.shaderModel = physicalDevice->EffectiveShaderModel(device->GetToggleStates());

    lumo::hlsl::writer::Options& options = hlsl.writerOptions;
    // Must succeed before the rest is worth filling: a used binding that the layout lacks ends the
    // build here with an error.
    VELT_TRY(AddBindingRemapping(*metadata, layout, &options.bindings));

    // arrayLength() of a dynamic storage buffer reads its bound size from
    // the lengths constants.
    options.array_length_from_uniform.ubo_binding = kBufferLengthsBindingPoint;
    const PipelineLayout::DynamicStorageBufferLengthLayout& lengths =
        layout->GetBufferLengthLayout();
    // Follows the layout, not the entry point: each dynamic storage buffer the layout records gets
    // its slot, even if this shader never asks for its length. The value is the position of that
    // buffer's length within the constants.
    for (uint32_t group : IterateBitSet(layout->GetBindGroupLayoutsMask())) {
        for (const auto& offset : lengths[group].bindingAndRegisterOffsets) {
            options.array_length_from_uniform
                .bindpoint_to_size_index[BindingPoint{group, offset.binding}] =
                offset.registerOffset;
        }
    }

    // The syntax-tree road declares the first-index uniform itself, already
    // where the root constants are.
    if (!useLumoIR) {
        hlsl.firstIndexUniformRegister = kFirstOffsetInfoBindingPoint.binding;
        hlsl.firstIndexUniformSpace = kFirstOffsetInfoBindingPoint.group;
    }
    // On the IR road a vertex stage gets its first-index values through the root constants; on the
    // syntax-tree road the uniform set above covers them, so there only the workgroup counts need
    // this binding. A fragment shader leaves it unset on both roads.
    if (metadata->usesNumWorkgroups || (stage == SingleShaderStage::Vertex && useLumoIR)) {
        options.root_constant_binding_point = kFirstOffsetInfoBindingPoint;
    }
    if (stage == SingleShaderStage::Vertex) {
        options.truncate_interstage_variables = true;
        // No value and an empty set differ: without a value the writer's default locations stay,
        // while an empty set is passed on as 32 clear bits, meaning that no location is used.
        if (usedInterStageLocations.has_value()) {
            options.interstage_locations = *usedInterStageLocations;
        }
    }
    options.polyfill_reflect_vec2_f32 =
        device->IsToggleEnabled(Toggle::D3d12PolyfillReflectVec2F32);
    options.polyfill_packed_4x8_dot_product =
        device->IsToggleEnabled(Toggle::PolyfillPacked4x8DotProduct);
    options.disable_polyfills_on_integer_div_and_mod =
        device->IsToggleEnabled(Toggle::DisablePolyfillsOnIntegerDivAndMod);
    options.polyfill_pack_unpack_4x8 = device->IsToggleEnabled(Toggle::D3d12PolyfillPackUnpack4x8);
    // Has to agree with `compilerKind` below, since the HLSL is written for the compiler that will
    // read it; both follow `useDxc`.
    options.compiler =
        useDxc ? lumo::hlsl::writer::Compiler::kDXC : lumo::hlsl::writer::Compiler::kFXC;

    d3d::BytecodeCompileInputs& bytecode = request.bytecode;
    bytecode.shaderF16Enabled = device->HasFeature(Feature::ShaderF16);
    bytecode.d3dCompileFlags = compileFlags;
    if (useDxc) {
        // The device made its profiles and required a usable DXC when it
        // started with use_dxc.
        const std::wstring& profile = device->GetDxcShaderProfiles()[static_cast<uint32_t>(stage)];
        bytecode.compilerKind = d3d::Compiler::DXC;
        bytecode.compilerVersion = device->GetBackend()->GetDxcVersion().dxcCompilerVersion;
        // A view, not a copy: the profile string must outlive the request. The cast relies on
        // wchar_t being 16 bits wide, as it is on Windows.
        bytecode.dxcProfile =
            std::u16string_view(reinterpret_cast<const char16_t*>(profile.data()), profile.size());
        bytecode.dxcLibrary = device->GetDxcLibrary();
        bytecode.dxcCompiler = device->GetDxcCompiler();
    } else {
        bytecode.compilerKind = d3d::Compiler::FXC;
        bytecode.compilerVersion = kFxcVersion;
        bytecode.fxcProfile = FxcProfileFor(stage);
        bytecode.d3dCompileFunction = device->GetFunctions()->D3DCompile;
    }
    return request;
}

// Builds the request, takes the result from the blob cache or compiles it, then optionally dumps
// and stores it. An error from building or compiling returns at once, before anything is dumped or
// stored.
ResultOrError<d3d::CompiledShaderOutput> ShaderModule::Compile(
    const ProgrammableStage& programmableStage,
    SingleShaderStage stage,
    const PipelineLayout* layout,
    uint32_t compileFlags,
    const std::optional<std::bitset<32>>& usedInterStageLocations) {
    Device* device = ToBackend();
    VELT_TRACE_SCOPE(device->GetPlatform(), General, "ShaderModuleD3D12::Compile");

    d3d::D3DCompilationRequest request;
    VELT_TRY_ASSIGN(request, BuildCompilationRequest(programmableStage, stage, layout, compileFlags,
                                                     usedInterStageLocations));
    // Read now because the request is moved into the lookup below, and the dump still needs to
    // know which compiler was used.
    const bool useDxc = request.bytecode.compilerKind == d3d::Compiler::DXC;
    CachedResult<d3d::CompiledShaderOutput> compiled;
    // A hit is rebuilt by the deserializer and a miss runs the compile. Either way `compiled`
    // carries the value, its key and whether it came from the cache.
    VELT_TRY_ASSIGN(compiled, LoadCachedOrRun<d3d::CompiledShaderOutput>(
                                  device, std::move(request), d3d::DeserializeCompiledShader,
                                  d3d::CompileShaderFromRequest, "D3D12.CompileShader"));

    // Applies to cached results too, so the dump toggle shows shaders that were not compiled in
    // this run.
    if (device->IsToggleEnabled(Toggle::DumpShaders)) {
        if (useDxc) {
            AppendDxcDump(device, compiled.value, compileFlags);
        } else {
            d3d::DumpCompiledShader(device, device->GetFunctions()->D3DDisassemble, compiled.value,
                                    compileFlags);
        }
    }
    // A cached result is already stored under this key, so only a fresh one is written.
    if (!compiled.fromCache) {
        device->GetBlobCache()->Store(compiled.key,
                                      d3d::SerializeCompiledShaderToBlob(compiled.value));
    }
    // The dump and the serialization both read the value, so it is moved out only after them.
    return std::move(compiled.value);
}

void AppendDxcDump(Device* device, const d3d::CompiledShaderOutput& output, uint32_t compileFlags) {
    // Holds a reference to the compiler while the text is made.
    ComPtr<IDxcCompiler3> compiler = device->GetDxcCompiler();
    const std::string dump = MakeDxcDumpText(compiler.Get(), output, compileFlags);
    if (!dump.empty()) {
        device->EmitLog(wgpu::LoggingType::Info, dump);
    }
}

// Builds the dump in three parts: the HLSL, the compile flags and the disassembly. It has no error
// return; a failed disassembly is noted in the text, so the HLSL and flags still reach the log.
std::string MakeDxcDumpText(d3d::IDxcCompiler3* compiler,
                            const d3d::CompiledShaderOutput& output,
                            uint32_t compileFlags) {
    std::string dump;
    dump += "/* Dumped generated HLSL */\n";
    dump += output.hlslText;
    dump += "\n";
    dump += "/* DXC compile flags */\n";
    dump += d3d::DescribeFXCCompileFlags(compileFlags);
    dump += "\n";
    dump += "/* Dumped disassembled DXIL */\n";

    // Stays null when there is no compiler or the call fails, and both checks below treat null as
    // no output.
    ComPtr<d3d::IDxcResult> result;
    if (compiler != nullptr) {
        // The buffer only points at the bytecode in `output`, which must stay alive through the
        // Disassemble call.
        d3d::DxcBuffer buffer = {};
        buffer.ptr = output.bytecodeBlob.Data();
        buffer.size = output.bytecodeBlob.Size();
        buffer.encoding = kDxcCodePageUtf8;
        if (FAILED(compiler->Disassemble(&buffer, d3d::kIIDDxcResult,
                                         reinterpret_cast<void**>(result.GetAddressOf())))) {
            result = nullptr;
        }
    }
    ComPtr<d3d::IDxcBlobEncoding> disassembly;
    // The call can succeed without yielding a disassembly, so the output's presence, its retrieval
    // and the pointer are each checked before the text is read.
    if (result != nullptr && result->HasOutput(kDxcOutDisassembly) &&
        SUCCEEDED(result->GetOutput(kDxcOutDisassembly, kIIDDxcBlobEncodingOutput,
                                    reinterpret_cast<void**>(disassembly.GetAddressOf()),
                                    nullptr)) &&
        disassembly != nullptr) {
        dump += BlobText(disassembly.Get());
    } else {
        dump += "DXC disassemble failed\n";
        ComPtr<d3d::IDxcBlobEncoding> errors;
        // Adds the compiler's own message when there is one. With a null result the dump ends
        // after the failure line.
        if (result != nullptr && result->HasOutput(kDxcOutErrors) &&
            SUCCEEDED(result->GetOutput(kDxcOutErrors, kIIDDxcBlobEncodingOutput,
                                        reinterpret_cast<void**>(errors.GetAddressOf()),
                                        nullptr)) &&
            errors != nullptr) {
            dump += BlobText(errors.Get());
        }
    }
    return dump;
}

}  // namespace velt::native::d3d12
