// The SPIR-V writer's entry: binding checks, the raise pipeline, the printer.
#include "lumo/lang/spirv/writer/writer.h"

#include <utility>

#include "lumo/lang/spirv/writer/common/option_helpers.h"
#include "lumo/lang/spirv/writer/printer/printer.h"
#include "lumo/lang/spirv/writer/raise/raise.h"

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/type/subgroup_matrix.h"

namespace lumo::spirv::writer {
namespace {

/// Generate()'s steps before the printer: the checks of the options and the module, and the raise
/// pipeline.
Result<SuccessType> Prepare(core::ir::Module& module, const Options& options) {
    auto valid = ValidateBindingOptions(options);
    if (valid != Success) {
        return valid.Failure();
    }
    // SPV_KHR_cooperative_matrix types exist only under the Vulkan memory model: refuse such a
    // module up front rather than fail while printing it.
    if (!options.use_vulkan_memory_model) {
        for (auto* type : module.Types().Types()) {
            if (type->Is<core::type::SubgroupMatrix>()) {
                return Failure(
                    "subgroup matrices require the Vulkan memory model "
                    "(use_vulkan_memory_model)");
            }
        }
    }
    return raise::Raise(module, options);
}

}  // namespace

Result<Output> Generate(core::ir::Module& module, const Options& options) {
    auto prepared = Prepare(module, options);
    if (prepared != Success) {
        return prepared.Failure();
    }
    return Print(module, options);
}

Result<Output> Generate(core::ir::Module&& module, const Options& options) {
    auto prepared = Prepare(module, options);
    if (prepared != Success) {
        return prepared.Failure();
    }
    return Print(std::move(module), options);
}

}  // namespace lumo::spirv::writer
