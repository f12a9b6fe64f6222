// lumo::wgsl::reader::Parse and ProgramToLoweredIR.

#include "lumo/lang/wgsl/reader/reader.h"

#include <memory>
#include <utility>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/reader/lower/lower.h"
#include "lumo/lang/wgsl/reader/parser/parser.h"
#include "lumo/lang/wgsl/reader/program_to_ir/program_to_ir.h"
#include "lumo/lang/wgsl/resolver/resolver.h"

namespace lumo::wgsl::reader {

Program Parse(const Source::File* file, const Options& options) {
    return detail::ParseWithSizeLimit(file, options, kMaxSourceSize);
}

Result<core::ir::Module, std::string> ProgramToLoweredIR(const Program& program) {
    // Every path returns `ir` itself, so the module is built in the caller's result and never
    // moved (a move walks every type, constant and name the module holds).
    Vector<ir::BuiltinCall*, 16> builtin_calls;
    auto ir = ProgramToIR(program, builtin_calls);
    if (ir == Success) {
        if (auto lowered = Lower(ir.Get(), builtin_calls); lowered != Success) {
            ir = lowered.Failure().diagnostics.Str();
        }
    }
    return ir;
}

bool LoweringOnceIsCheaper(const Program& program) {
    if (!program.IsValid()) {
        return false;
    }
    size_t entry_points = 0;
    for (const ast::Function* fn : program.AST().Functions()) {
        if (fn->IsEntryPoint() && ++entry_points == 2) {
            return true;
        }
    }
    return false;
}

namespace detail {

Program ParseWithSizeLimit(const Source::File* file, const Options& options, uint64_t max_size) {
    if (file->content.data.size() > max_size) {
        ProgramBuilder builder;
        builder.Diagnostics().AddError(Source{}) << "WGSL source must be 0xffffffff bytes or fewer";
        return Program(std::move(builder));
    }
    // The parser and its token list (a large part of a big program's memory) are gone before
    // the resolver builds the semantic nodes.
    auto parser = std::make_unique<Parser>(file);
    (void)parser->Parse();
    ProgramBuilder builder(std::move(parser->builder()));
    parser.reset();
    // The resolver does nothing after a parse error but moves the builder into the program.
    return resolver::Resolve(builder, options.allowed_features);
}

}  // namespace detail

}  // namespace lumo::wgsl::reader
