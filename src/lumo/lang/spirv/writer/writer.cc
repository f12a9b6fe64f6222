// The SPIR-V writer's entry: binding checks, the raise pipeline, the printer.
#include "lumo/lang/spirv/writer/writer.h"

#include "lumo/lang/spirv/writer/common/option_helpers.h"
#include "lumo/lang/spirv/writer/printer/printer.h"
#include "lumo/lang/spirv/writer/raise/raise.h"

namespace lumo::spirv::writer {

Result<Output> Generate(core::ir::Module& module, const Options& options) {
    auto valid = ValidateBindingOptions(options);
    if (valid != Success) {
        return valid.Failure();
    }
    auto raised = raise::Raise(module, options);
    if (raised != Success) {
        return raised.Failure();
    }
    return Print(module, options);
}

}  // namespace lumo::spirv::writer
