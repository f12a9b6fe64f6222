// The HLSL writer's entries: the raise pipeline and the printer for core IR; the sanitizer and the
// AST printer for a WGSL program.
#include "lumo/lang/hlsl/writer/writer.h"

#include <optional>
#include <utility>

#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/ast_printer/sanitizer.h"
#include "lumo/lang/hlsl/writer/printer/printer.h"
#include "lumo/lang/hlsl/writer/raise/raise.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/program/program.h"

namespace lumo::hlsl::writer {

// The same options go to both steps. The printer works on what the raise left in the module, so
// the order is fixed, and a failed raise returns before anything is printed.
Result<Output> Generate(core::ir::Module& module, const Options& options) {
    auto raised = Raise(module, options);
    if (raised != Success) {
        return raised.Failure();
    }
    return Print(module, options);
}

namespace {

// Maps the syntax tree's stage to the output's. A function without a stage gives nothing, which is
// how the caller tells helper functions from entry points.
std::optional<PipelineStage> OutputStage(ast::PipelineStage stage) {
    switch (stage) {
        case ast::PipelineStage::kVertex:
            return PipelineStage::kVertex;
        case ast::PipelineStage::kFragment:
            return PipelineStage::kFragment;
        case ast::PipelineStage::kCompute:
            return PipelineStage::kCompute;
        case ast::PipelineStage::kNone:
            return std::nullopt;
    }
    // Reached only by a value outside the enumerators above; it counts as no stage.
    return std::nullopt;
}

}  // namespace

Result<Output> Generate(const Program& program, const Options& options) {
    if (!program.IsValid()) {
        return Failure(program.Diagnostics());
    }

    // The sanitizer returns a program of its own, and the validity check has to be repeated on it
    // before printing.
    SanitizerOutput sanitized = SanitizeForHlsl(program, options);
    if (!sanitized.program.IsValid()) {
        return Failure(sanitized.program.Diagnostics());
    }

    ASTPrinter printer(sanitized.program);
    if (!printer.Generate()) {
        return Failure(printer.Diagnostics());
    }

    Output output;
    output.hlsl = printer.Result();
    // The names are read from the sanitized program, the one that was printed, so they match the
    // text.
    for (const ast::Function* func : sanitized.program.AST().Functions()) {
        if (auto stage = OutputStage(func->PipelineStage())) {
            output.entry_points.push_back({func->name->symbol.Name(), *stage});
        }
    }
    output.used_array_length_from_uniform_indices = std::move(sanitized.used_array_length_indices);
    return output;
}

}  // namespace lumo::hlsl::writer
