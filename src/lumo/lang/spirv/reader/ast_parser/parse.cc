// The SPIR-V reader's pipeline: module parse, the reader's directives, the first resolve and the
// lowering chain.

#include "lumo/lang/spirv/reader/ast_parser/parse.h"

#include <utility>

#include "lumo/lang/spirv/reader/ast_lower/atomics.h"
#include "lumo/lang/spirv/reader/ast_lower/decompose_strided_array.h"
#include "lumo/lang/spirv/reader/ast_lower/decompose_strided_matrix.h"
#include "lumo/lang/spirv/reader/ast_lower/fold_trivial_lets.h"
#include "lumo/lang/spirv/reader/ast_lower/pass_workgroup_id_as_argument.h"
#include "lumo/lang/spirv/reader/ast_lower/transpose_row_major.h"
#include "lumo/lang/spirv/reader/ast_parser/reenable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/diagnostic_control.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"
#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"
#include "lumo/lang/wgsl/resolver/resolver.h"

namespace lumo::spirv::reader::ast_parser {

wgsl::AllowedFeatures ReaderAllowedFeatures(const wgsl::AllowedFeatures& features) {
    wgsl::AllowedFeatures allowed = features;
    allowed.extensions.Add(wgsl::Extension::kQuorvexDisableUniformityAnalysis);
    // The module parser enables these itself (the Index decoration, the ClipDistance builtin);
    // "f16" is left to the caller.
    allowed.extensions.Add(wgsl::Extension::kDualSourceBlending);
    allowed.extensions.Add(wgsl::Extension::kClipDistances);
    return allowed;
}

Program ParseAndResolve(const std::vector<uint32_t>& words,
                        const Options& options,
                        ValidationKind validation) {
    ASTParser parser(words, validation);
    const bool parsed = parser.ParseModule();
    return ResolveParsed(parser, parsed, options);
}

Program ResolveParsed(ASTParser& parser, bool parsed, const Options& options) {
    ProgramBuilder& builder = parser.builder();
    if (!parsed) {
        builder.Diagnostics().AddError(Source{}) << parser.error();
        return Program(std::move(builder));
    }
    if (options.suppress_derivative_uniformity) {
        auto* rule = builder.Create<ast::DiagnosticRuleName>(
            Source{}, builder.Ident("derivative_uniformity"));
        builder.AST().AddDiagnosticDirective(builder.Create<ast::DiagnosticDirective>(
            Source{}, ast::DiagnosticControl(wgsl::DiagnosticSeverity::kOff, rule)));
    }
    // The reader's own code needs no uniformity analysis until the chain's last transform:
    // the lowering transforms make code it would reject.
    auto* extension = builder.Create<ast::Extension>(
        Source{}, wgsl::Extension::kQuorvexDisableUniformityAnalysis);
    builder.AST().AddEnable(
        builder.Create<ast::Enable>(Source{}, lumo::Vector<const ast::Extension*, 1>{extension}));

    // The parser may share nodes between places of the tree, which the resolver refuses: resolve
    // a clone. Symbols are cloned as they are met.
    Program unresolved(std::move(builder));
    ProgramBuilder fresh;
    {
        ProgramCloneContext ctx(&fresh, &unresolved, /*auto_clone_symbols=*/false);
        // WGSL takes directives only before every declaration, and the parser adds some (an
        // extension a type needs, the directives above) after declarations: they go first.
        const auto& decls = unresolved.AST().GlobalDeclarations();
        for (const ast::Node* decl : decls) {
            if (const auto* enable = decl->As<ast::Enable>()) {
                fresh.AST().AddEnable(ctx.ctx.Clone(enable));
            } else if (const auto* requires_directive = decl->As<ast::Requires>()) {
                fresh.AST().AddRequires(ctx.ctx.Clone(requires_directive));
            } else if (const auto* diagnostic = decl->As<ast::DiagnosticDirective>()) {
                fresh.AST().AddDiagnosticDirective(ctx.ctx.Clone(diagnostic));
            } else {
                continue;
            }
            ctx.ctx.Remove(decls, decl);
        }
        ctx.Clone();
    }
    return resolver::Resolve(fresh, ReaderAllowedFeatures(options.wgsl_features));
}

Program Lower(Program program) {
    if (!program.IsValid()) {
        return program;
    }
    ast::transform::Manager manager;
    // Row-major members are transposed first, so that their matrix strides apply to the stored
    // matrices; the strided matrices become strided arrays, which the array decomposition then
    // wraps; Atomics runs on the final types (an atomic in a strided array is an atomic member
    // of its wrapper).
    manager.Add<ast::transform::Unshadow>();
    manager.Add<ast::transform::SimplifyPointers>();
    manager.Add<FoldTrivialLets>();
    manager.Add<PassWorkgroupIdAsArgument>();
    manager.Add<TransposeRowMajor>();
    manager.Add<DecomposeStridedMatrix>();
    manager.Add<DecomposeStridedArray>();
    manager.Add<ast::transform::RemoveUnreachableStatements>();
    manager.Add<Atomics>();
    manager.Add<ReenableUniformityAnalysis>();
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    return manager.Run(program, inputs, outputs);
}

Program Parse(const std::vector<uint32_t>& words, const Options& options) {
    return Lower(ParseAndResolve(words, options));
}

}  // namespace lumo::spirv::reader::ast_parser
