// Reflection of a program's entry points into EntryPointMetadata records.
#include "velt/native/ShaderModuleReflection.h"

#include <utility>

#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/program/program.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"

namespace velt::native {

MaybeError ReflectShaderUsingLumo(DeviceBase* device,
                                  const lumo::Program& program,
                                  EntryPointMetadataTable* entryPoints) {
    // TODO(38): reflect bindings, stage variables and overrides through the inspector.
    const uint32_t interStageCount = device->GetLimits().standard.maxInterStageShaderVariables;
    for (const lumo::ast::Function* function : program.AST().Functions()) {
        if (!function->IsEntryPoint()) {
            continue;
        }
        auto metadata = std::make_unique<EntryPointMetadata>();
        switch (function->PipelineStage()) {
            case lumo::ast::PipelineStage::kVertex:
                metadata->stage = SingleShaderStage::Vertex;
                break;
            case lumo::ast::PipelineStage::kFragment:
                metadata->stage = SingleShaderStage::Fragment;
                break;
            case lumo::ast::PipelineStage::kCompute:
            case lumo::ast::PipelineStage::kNone:
                metadata->stage = SingleShaderStage::Compute;
                break;
        }
        metadata->usedInterStageVariables.resize(interStageCount, false);
        metadata->interStageVariables.resize(interStageCount);
        entryPoints->try_emplace(std::string(function->name->symbol.NameView()),
                                 std::move(metadata));
    }
    return {};
}

}  // namespace velt::native
