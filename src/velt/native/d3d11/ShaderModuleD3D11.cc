// Direct3D 11 shader modules: compilation requests and their compiles.
#include "velt/native/d3d11/ShaderModuleD3D11.h"

#include <d3dcompiler.h>

#include <string>
#include <utility>
#include <variant>

#include "velt/native/Adapter.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/BlobCache.h"
#include "velt/native/CacheRequest.h"
#include "velt/native/EntryPointMetadata.h"
// <windows.h> defines CONST, which Lumo's containers use as a template
// parameter name.
#pragma push_macro("CONST")
#undef CONST
#include "velt/native/LumoProgram.h"
#pragma pop_macro("CONST")
#include "velt/native/PhysicalDevice.h"
#include "velt/native/Pipeline.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/PlatformFunctions.h"
#include "velt/native/d3d/ShaderUtils.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/PipelineLayoutD3D11.h"
#include "velt/platform/TraceEventScope.h"

namespace velt::native::d3d11 {

namespace {

using lumo::hlsl::writer::BindingPoint;

// Compiles one entry point of a shader module to Direct3D 11 bytecode. BuildCompilationRequest
// gathers the inputs: entry point metadata, the remapping of WGSL bindings to the pipeline
// layout's registers, writer options and FXC settings. Compile then builds that request, takes the
// result from the blob cache or runs the compilation, and stores a fresh result. The compile flags
// are computed separately and passed in by the caller.
constexpr const char* kFxcProfiles[kNumStages] = {"vs_5_0", "ps_5_0", "cs_5_0"};

// The register `binding` of `group` has in `stage` by `layout`; fails for a
// binding the group's layout lacks, which pipeline validation refuses.
ResultOrError<uint32_t> RegisterOf(const PipelineLayout* layout,
                                   uint32_t group,
                                   BindingNumber binding,
                                   SingleShaderStage stage) {
    const BindGroupLayoutInternalBase* groupLayout = layout->GetBindGroupLayout(group);
    const auto& bindingMap = groupLayout->GetBindingMap();
    const auto found = bindingMap.find(binding);
    if (found == bindingMap.end()) {
        return VELT_INTERNAL_ERROR("Binding %u of group %u is not in the pipeline layout.", binding,
                                   group);
    }
    // The slot table is indexed by group, then by the layout's internal index for the binding
    // rather than the WGSL binding number, then by stage. The same binding can therefore have a
    // different register in each stage.
    return layout->GetRegisterSlots()[group][found->second][static_cast<uint32_t>(stage)];
}

// Maps every binding the entry point uses to (group 0, its register in
// `stage`), in the table of the binding's kind as the shader declares it.
MaybeError AddBindingRemapping(const EntryPointMetadata& metadata,
                               const PipelineLayout* layout,
                               SingleShaderStage stage,
                               lumo::hlsl::writer::Bindings* bindings) {
    for (uint32_t group : IterateBitSet(layout->GetBindGroupLayoutsMask())) {
        // The layout may have groups beyond the last one this entry point's metadata covers;
        // indexing those would read past the end.
        if (group >= metadata.bindings.size()) {
            continue;
        }
        for (const auto& [binding, info] : metadata.bindings[group]) {
            const BindingPoint source{group, binding};
            // One WGSL external texture becomes three bindings in the layout: a parameter buffer
            // and two planes. Each has its own register, so the expansion map is consulted before
            // any register lookup, and the general path below is skipped.
            if (std::holds_alternative<ExternalTextureBindingInfo>(info.bindingInfo)) {
                const auto& expansions =
                    layout->GetBindGroupLayout(group)->GetExternalTextureBindingExpansionMap();
                const auto expansion = expansions.find(binding);
                if (expansion == expansions.end()) {
                    return VELT_INTERNAL_ERROR(
                        "External texture binding %u of group %u is not in the pipeline layout.",
                        binding, group);
                }
                uint32_t params = 0;
                uint32_t plane0 = 0;
                uint32_t plane1 = 0;
                VELT_TRY_ASSIGN(params, RegisterOf(layout, group, expansion->second.params, stage));
                VELT_TRY_ASSIGN(plane0, RegisterOf(layout, group, expansion->second.plane0, stage));
                VELT_TRY_ASSIGN(plane1, RegisterOf(layout, group, expansion->second.plane1, stage));
                bindings->external_texture[source] = {
                    BindingPoint{0, params}, BindingPoint{0, plane0}, BindingPoint{0, plane1}};
                continue;
            }

            uint32_t shaderRegister = 0;
            VELT_TRY_ASSIGN(shaderRegister, RegisterOf(layout, group, binding, stage));
            // Shader model 5.0 has no register spaces, so the destination group is always 0. For
            // example, group 2 binding 5 with register 3 in this stage maps from (2, 5) to (0, 3).
            // Equal numbers in different register classes, such as b0 and t0, do not collide.
            const BindingPoint destination{0, shaderRegister};
            if (const auto* buffer = std::get_if<BufferBindingInfo>(&info.bindingInfo)) {
                // The internal types lie outside the enum: compared, not
                // switched on.
                const wgpu::BufferBindingType type = buffer->type;
                if (type == wgpu::BufferBindingType::Uniform) {
                    bindings->uniform[source] = destination;
                } else if (type == wgpu::BufferBindingType::Storage ||
                           type == wgpu::BufferBindingType::ReadOnlyStorage ||
                           type == kInternalStorageBufferType ||
                           type == kInternalReadOnlyStorageBufferType) {
                    bindings->storage[source] = destination;
                    // Every storage buffer is bound through a raw view of exactly its
                    // binding's range, dynamic offsets included, which Direct3D 11
                    // bounds-checks (zero reads, dropped writes): its indices need no
                    // clamp, and the clamp's size query would be GetDimensions on a
                    // RWByteAddressBuffer, which not every FXC takes.
                    bindings->ignored_by_robustness.push_back(source);
                }
            } else if (std::holds_alternative<SamplerBindingInfo>(info.bindingInfo)) {
                bindings->sampler[source] = destination;
            } else if (std::holds_alternative<TextureBindingInfo>(info.bindingInfo)) {
                bindings->texture[source] = destination;
            } else if (std::holds_alternative<StorageTextureBindingInfo>(info.bindingInfo)) {
                bindings->storage_texture[source] = destination;
            }
            // Input attachments: Direct3D 11 devices offer none.
        }
    }
    // Runs after the loop because entries are appended group by group as the storage buffers are
    // met.
    d3d::SortIgnoredByRobustness(bindings);
    return {};
}

}  // namespace

uint32_t GetD3D11CompileFlags(const DeviceBase* device, const ShaderModuleBase* module) {
    uint32_t flags = 0;
    // The unoptimized level is requested only when both toggles are off; either one leaves FXC at
    // its default level.
    if (!device->IsToggleEnabled(Toggle::UseDxc) &&
        !device->IsToggleEnabled(Toggle::FxcOptimizations)) {
        flags |= D3DCOMPILE_OPTIMIZATION_LEVEL0;
    }
    // Skipping optimization here applies even when FxcOptimizations is on, since the flags are
    // added independently of the test above.
    if (device->IsToggleEnabled(Toggle::EmitHlslDebugSymbols)) {
        flags |= D3DCOMPILE_DEBUG | D3DCOMPILE_SKIP_OPTIMIZATION;
    }
    // WGSL matrices are column-major: a row-major packing keeps each WGSL
    // column in one register as the generated HLSL expects.
    flags |= D3DCOMPILE_PACK_MATRIX_ROW_MAJOR;
    // The option has three states. A value set on the module wins over the toggle: false leaves
    // strictness off even if D3dDisableIeeeStrictness is disabled. Only an absent value falls back
    // to the toggle, and then strictness is on unless the toggle is enabled.
    const std::optional<bool> strictMath = module->GetCompilationOptionsFlag();
    if (strictMath.has_value() ? *strictMath
                               : !device->IsToggleEnabled(Toggle::D3dDisableIeeeStrictness)) {
        flags |= D3DCOMPILE_IEEE_STRICTNESS;
    }
    return flags;
}

ResultOrError<Ref<ShaderModule>> ShaderModule::Create(
    Device* device,
    const Unpacked<ShaderModuleDescriptor>& descriptor,
    const std::vector<lumo::wgsl::Extension>& internalExtensions,
    Ref<LumoProgram> program,
    std::unique_ptr<OwnedCompilationMessages>* compilationMessages) {
    Ref<ShaderModule> module = AcquireRef(new ShaderModule(device, descriptor, internalExtensions));
    // Base initialization can fail, so the module is held in a reference first and released on the
    // error path. The program is moved in and must not be used here afterwards.
    VELT_TRY(module->InitializeBase(std::move(program), compilationMessages));
    return module;
}

ShaderModule::~ShaderModule() = default;

Device* ShaderModule::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

ResultOrError<d3d::D3DCompilationRequest> ShaderModule::BuildCompilationRequest(
    const ProgrammableStage& programmableStage,
    SingleShaderStage stage,
    const PipelineLayout* layout,
    uint32_t compileFlags,
    const std::optional<std::bitset<32>>& interStageLocations,
    const std::optional<lumo::hlsl::writer::PixelLocalOptions>& pixelLocal) {
    Device* device = ToBackend();
    const EntryPointMetadata* metadata = nullptr;
    VELT_TRY_ASSIGN(metadata, GetEntryPoint(programmableStage.entryPoint));
    const bool useLumoIR = device->IsToggleEnabled(Toggle::UseLumoIr);

    d3d::D3DCompilationRequest request =
        d3d::StartCompilationRequest(device, this, programmableStage, metadata, stage);
    d3d::HlslTranslationInputs& hlsl = request.hlsl;
    // Must agree with the 5_0 profiles in kFxcProfiles, because the HLSL generated for this model
    // is what FXC compiles under that profile.
    hlsl.shaderModel = 50;

    lumo::hlsl::writer::Options& options = hlsl.writerOptions;
    // Fails here, before any compilation work, if the layout lacks a binding that the entry point
    // uses.
    VELT_TRY(AddBindingRemapping(*metadata, layout, stage, &options.bindings));

    // The syntax-tree road declares its first-index uniform in a group of its
    // own; it is read from the built-in uniform buffer.
    if (!useLumoIR) {
        // The uniform is declared at group 4, binding 0, and the remapping below sends (4, 0) to
        // (0, 13). The register and space recorded here must name the same source point as that
        // map entry, or the two would refer to different uniforms.
        hlsl.firstIndexUniformRegister = 0;
        hlsl.firstIndexUniformSpace = kFirstIndexOffsetGroup;
        options.bindings.uniform[BindingPoint{kFirstIndexOffsetGroup, 0}] =
            BindingPoint{0, kBuiltinUniformRegister};
    }
    // Workgroup counts and, on the IR road, the vertex stage's first-index values are read from
    // the same built-in register, 13. On the syntax-tree road a vertex stage gets there through
    // the remapping above instead.
    if (metadata->usesNumWorkgroups || (stage == SingleShaderStage::Vertex && useLumoIR)) {
        options.root_constant_binding_point = BindingPoint{0, kBuiltinUniformRegister};
    }
    if (stage == SingleShaderStage::Vertex) {
        // Lets the writer drop vertex outputs the fragment stage does not read. The locations have
        // to come from the fragment stage this shader is paired with, so the bytecode is specific
        // to that pairing. Locations passed for another stage are ignored.
        options.truncate_interstage_variables = true;
        if (interStageLocations.has_value()) {
            options.interstage_locations = *interStageLocations;
        }
    }
    // Pixel-local options passed for a stage other than fragment have no effect.
    if (stage == SingleShaderStage::Fragment && pixelLocal.has_value()) {
        options.pixel_local = *pixelLocal;
    }
    options.polyfill_reflect_vec2_f32 = false;
    // Packed dot product and 4x8 pack and unpack intrinsics arrived in shader model 6 versions, so
    // for 5.0 the writer has to emit equivalent plain arithmetic.
    options.polyfill_packed_4x8_dot_product = true;
    options.disable_polyfills_on_integer_div_and_mod = false;
    options.polyfill_pack_unpack_4x8 = true;
    options.compiler = lumo::hlsl::writer::Compiler::kFXC;

    d3d::BytecodeCompileInputs& bytecode = request.bytecode;
    bytecode.d3dCompileFlags = compileFlags;
    bytecode.compilerKind = d3d::Compiler::FXC;
    bytecode.compilerVersion = 47;
    // The profile table is indexed by the numeric stage value, so its order must stay vertex,
    // fragment, compute.
    bytecode.fxcProfile = kFxcProfiles[static_cast<uint32_t>(stage)];
    // The compiler entry point is taken from the device's loaded platform functions rather than
    // linked directly.
    bytecode.d3dCompileFunction = device->GetPlatformFunctions()->D3DCompile;
    return request;
}

ResultOrError<d3d::CompiledShaderOutput> ShaderModule::Compile(
    const ProgrammableStage& programmableStage,
    SingleShaderStage stage,
    const PipelineLayout* layout,
    uint32_t compileFlags,
    const std::optional<std::bitset<32>>& interStageLocations,
    const std::optional<lumo::hlsl::writer::PixelLocalOptions>& pixelLocal) {
    Device* device = ToBackend();
    VELT_TRACE_SCOPE(device->GetPlatform(), General, "ShaderModuleD3D11::Compile");

    d3d::D3DCompilationRequest request;
    VELT_TRY_ASSIGN(request, BuildCompilationRequest(programmableStage, stage, layout, compileFlags,
                                                     interStageLocations, pixelLocal));
    CachedResult<d3d::CompiledShaderOutput> compiled;
    // The request is moved in, so it must not be read after this call. A generation or compile
    // failure returns from here, which means a failed result is never stored.
    VELT_TRY_ASSIGN(compiled, LoadCachedOrRun<d3d::CompiledShaderOutput>(
                                  device, std::move(request), d3d::DeserializeCompiledShader,
                                  d3d::CompileShaderFromRequest, "D3D11.CompileShader"));

    // Placed before the cache check so that shaders loaded from the cache are dumped too.
    if (device->IsToggleEnabled(Toggle::DumpShaders)) {
        d3d::DumpCompiledShader(device, device->GetPlatformFunctions()->D3DDisassemble,
                                compiled.value, compileFlags);
    }
    // A cache hit is already stored, so only a newly compiled result is serialized. This has to
    // happen before the value is moved out below.
    if (!compiled.fromCache) {
        device->GetBlobCache()->Store(compiled.key,
                                      d3d::SerializeCompiledShaderToBlob(compiled.value));
    }
    // The explicit move is needed because a member of a local is not moved implicitly on return;
    // without it the bytecode would be copied.
    return std::move(compiled.value);
}

}  // namespace velt::native::d3d11
