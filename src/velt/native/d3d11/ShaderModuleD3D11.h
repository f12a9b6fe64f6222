// Direct3D 11 shader modules: one entry point of a module compiled by FXC at
// shader model 5.0 for one pipeline stage and layout, every WGSL binding
// remapped to the flat register the layout gave it in that stage. Compiled
// shaders are looked up in and stored into the device's blob cache.
#ifndef VELT_NATIVE_D3D11_SHADERMODULED3D11_H_
#define VELT_NATIVE_D3D11_SHADERMODULED3D11_H_

#include <bitset>
#include <memory>
#include <optional>
#include <vector>

#include "lumo/lang/hlsl/writer/common/options.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/d3d/D3DCompilationRequest.h"
#include "velt/native/d3d/ShaderUtils.h"

namespace velt::native {
struct ProgrammableStage;
}  // namespace velt::native

namespace velt::native::d3d11 {

class Device;
class PipelineLayout;

// Constant-buffer register of the vertex and compute stages that holds the
// built-in uniforms (first vertex and instance, or the workgroup counts).
inline constexpr uint32_t kBuiltinUniformRegister = 13;
// Where the syntax-tree road's first-index uniform is declared before it is
// remapped to the built-in register.
inline constexpr uint32_t kFirstIndexOffsetGroup = 4;

// The D3DCOMPILE_* flags of a stage from `module`: OPTIMIZATION_LEVEL0 unless
// use_dxc or fxc_optimizations, DEBUG | SKIP_OPTIMIZATION under
// emit_hlsl_debug_symbols, always PACK_MATRIX_ROW_MAJOR, and IEEE_STRICTNESS
// by the module's strict-math option or, without one, unless
// d3d_disable_ieee_strictness.
uint32_t GetD3D11CompileFlags(const DeviceBase* device, const ShaderModuleBase* module);

// Shared with the Direct3D 12 backend.
using d3d::UsedInterStageLocations;

class ShaderModule final : public ShaderModuleBase {
  public:
    static ResultOrError<Ref<ShaderModule>> Create(
        Device* device,
        const Unpacked<ShaderModuleDescriptor>& descriptor,
        const std::vector<lumo::wgsl::Extension>& internalExtensions,
        Ref<LumoProgram> program,
        std::unique_ptr<OwnedCompilationMessages>* compilationMessages);

    // The request that Compile runs: `programmableStage` names an entry
    // point of this module; `interStageLocations` (vertex stage) are the
    // fragment stage's used locations, `pixelLocal` (fragment stage) the
    // pixel-local storage attachments. Fails when the entry point is unknown
    // or uses a binding `layout` lacks (both refused by pipeline validation).
    ResultOrError<d3d::D3DCompilationRequest> BuildCompilationRequest(
        const ProgrammableStage& programmableStage,
        SingleShaderStage stage,
        const PipelineLayout* layout,
        uint32_t compileFlags,
        const std::optional<std::bitset<32>>& interStageLocations,
        const std::optional<lumo::hlsl::writer::PixelLocalOptions>& pixelLocal);

    // The DXBC of the request above, from the device's blob cache or
    // generated and compiled (and then stored there). HLSL generation and
    // FXC failures are returned unchanged. Callable from any thread.
    ResultOrError<d3d::CompiledShaderOutput> Compile(
        const ProgrammableStage& programmableStage,
        SingleShaderStage stage,
        const PipelineLayout* layout,
        uint32_t compileFlags,
        const std::optional<std::bitset<32>>& interStageLocations = std::nullopt,
        const std::optional<lumo::hlsl::writer::PixelLocalOptions>& pixelLocal = std::nullopt);

  private:
    using ShaderModuleBase::ShaderModuleBase;
    ~ShaderModule() override;

    Device* ToBackend() const;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_SHADERMODULED3D11_H_
