// Direct3D 12 shader modules: one entry point of a module compiled by FXC
// (shader model 5.1) or DXC for one pipeline stage and layout, every WGSL
// binding placed at its register in the register space of its group.
// Compiled shaders are looked up in and stored into the device's blob cache.
#ifndef VELT_NATIVE_D3D12_SHADERMODULED3D12_H_
#define VELT_NATIVE_D3D12_SHADERMODULED3D12_H_

#include <windows.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velt/native/ShaderModule.h"
#include "velt/native/d3d/D3DCompilationRequest.h"

namespace velt::native {
struct ProgrammableStage;
}  // namespace velt::native

namespace velt::native::d3d12 {

class Device;
class PipelineLayout;

// The FXC profile of `stage`: "vs_5_1", "ps_5_1" or "cs_5_1".
const char* FxcProfileFor(SingleShaderStage stage);

class ShaderModule final : public ShaderModuleBase {
  public:
    static ResultOrError<Ref<ShaderModule>> Create(
        Device* device,
        const Unpacked<ShaderModuleDescriptor>& descriptor,
        const std::vector<lumo::wgsl::Extension>& internalExtensions,
        Ref<LumoProgram> program,
        std::unique_ptr<OwnedCompilationMessages>* compilationMessages);

    // The request that Compile runs: `programmableStage` names an entry
    // point of this module; `usedInterStageLocations` (vertex stage) are
    // the fragment stage's used locations. Fails when the entry point is
    // unknown or uses a binding `layout` lacks (both refused by pipeline
    // validation before this is reached).
    ResultOrError<d3d::D3DCompilationRequest> BuildCompilationRequest(
        const ProgrammableStage& programmableStage,
        SingleShaderStage stage,
        const PipelineLayout* layout,
        uint32_t compileFlags,
        const std::optional<std::bitset<32>>& usedInterStageLocations = std::nullopt);

    // The bytecode of the request above, from the device's blob cache or
    // generated and compiled (and then stored there). HLSL generation and
    // compiler failures are returned unchanged. Callable from any thread
    // (asynchronous pipeline creation compiles on a worker).
    ResultOrError<d3d::CompiledShaderOutput> Compile(
        const ProgrammableStage& programmableStage,
        SingleShaderStage stage,
        const PipelineLayout* layout,
        uint32_t compileFlags,
        const std::optional<std::bitset<32>>& usedInterStageLocations = std::nullopt);

  private:
    using ShaderModuleBase::ShaderModuleBase;
    ~ShaderModule() override;

    Device* ToBackend() const;
};

// The DXC form of the shader dump, logged at Info on `device` (the text of
// MakeDxcDumpText with the device's compiler).
void AppendDxcDump(Device* device, const d3d::CompiledShaderOutput& output, uint32_t compileFlags);

// The HLSL, the compile flags, and the DXIL as `compiler`'s Disassemble
// prints it, or "DXC disassemble failed\n" followed by DXC's error text when
// it gives one (also for a null `compiler`). A failed disassembly is not an
// error.
std::string MakeDxcDumpText(d3d::IDxcCompiler3* compiler,
                            const d3d::CompiledShaderOutput& output,
                            uint32_t compileFlags);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_SHADERMODULED3D12_H_
