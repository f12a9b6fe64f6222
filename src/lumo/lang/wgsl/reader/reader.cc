// lumo::wgsl::reader::Parse and ProgramToLoweredIR.

#include "lumo/lang/wgsl/reader/reader.h"

#include <algorithm>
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
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/utils/containers/hashmap.h"

namespace lumo::wgsl::reader {

Program Parse(const Source::File* file, const Options& options) {
    return detail::ParseWithSizeLimit(file, options, kMaxSourceSize);
}

Result<core::ir::Module, std::string> ProgramToLoweredIR(const Program& program) {
    auto ir = ProgramToIR(program);
    if (ir != Success) {
        return ir.Failure();
    }
    auto lowered = Lower(ir.Get());
    if (lowered != Success) {
        return lowered.Failure().diagnostics.Str();
    }
    return std::move(ir.Get());
}

bool LoweringOnceIsCheaper(const Program& program) {
    if (!program.IsValid()) {
        return false;
    }
    // The parser makes a declaration's nodes before the declaration's own node, so the ids
    // between one declaration and the next are the later one's nodes.
    Hashmap<const ast::Function*, uint64_t, 32> function_sizes;
    uint64_t whole = 0;
    uint64_t not_functions = 0;
    uint64_t previous_id = 0;
    for (const ast::Node* decl : program.AST().GlobalDeclarations()) {
        const uint64_t id = decl->node_id.value;
        // A program built in another order still counts each declaration.
        const uint64_t size = id > previous_id ? id - previous_id : 1;
        previous_id = std::max(previous_id, id);
        whole += size;
        if (auto* fn = decl->As<ast::Function>()) {
            function_sizes.Add(fn, size);
        } else {
            not_functions += size;
        }
    }
    auto size_of = [&](const ast::Function* fn) -> uint64_t {
        const uint64_t* size = function_sizes.Get(fn);
        return size ? *size : 1;
    };
    uint64_t entry_points = 0;
    uint64_t copies = 0;
    for (const ast::Function* fn : program.AST().Functions()) {
        if (!fn->IsEntryPoint()) {
            continue;
        }
        ++entry_points;
        copies += not_functions + size_of(fn);
        if (const auto* sem = program.Sem().Get<sem::Function>(fn)) {
            for (const sem::Function* callee : sem->TransitivelyCalledFunctions()) {
                copies += size_of(callee->Declaration());
            }
        }
    }
    return entry_points >= 2 && whole + copies < entry_points * whole;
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
