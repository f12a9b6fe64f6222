// The HLSL writer's entries: the raise pipeline and the printer for core IR; the AST road's first
// check for a WGSL program.
#include "lumo/lang/hlsl/writer/writer.h"

#include "lumo/lang/hlsl/writer/printer/printer.h"
#include "lumo/lang/hlsl/writer/raise/raise.h"
#include "lumo/lang/wgsl/program/program.h"

namespace lumo::hlsl::writer {

Result<Output> Generate(core::ir::Module& module, const Options& options) {
    auto raised = Raise(module, options);
    if (raised != Success) {
        return raised.Failure();
    }
    return Print(module, options);
}

Result<Output> Generate(const Program& program, const Options&) {
    if (!program.IsValid()) {
        return Failure(program.Diagnostics());
    }
    return Failure(
        "the HLSL writer's AST road (its sanitizer and AST printer) is not available in this "
        "build; generate HLSL from core IR instead");
}

}  // namespace lumo::hlsl::writer
