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
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_control.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"
#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/statement.h"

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

namespace {

/// Whether any lowering step after FoldTrivialLets could have work in @p program (a superset:
/// each step looks closer before it rewrites). FoldTrivialLets makes no work for them: it moves
/// side-effect-free initializers within blocks and removes declarations, and touches no type,
/// attribute, function or control flow.
bool LaterStepsMayHaveWork(const Program& program) {
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        if (const auto* member = node->As<ast::StructMember>()) {
            // TransposeRowMajor and DecomposeStridedMatrix.
            for (const ast::Attribute* attr : member->attributes) {
                if (attr->IsAnyOf<ast::RowMajorAttribute, ast::StrideAttribute>()) {
                    return true;
                }
            }
        } else if (const auto* ident = node->As<ast::TemplatedIdentifier>()) {
            // DecomposeStridedArray.
            for (const ast::Attribute* attr : ident->attributes) {
                if (attr->Is<ast::StrideAttribute>()) {
                    return true;
                }
            }
        } else if (const auto* builtin = node->As<ast::BuiltinAttribute>()) {
            // PassWorkgroupIdAsArgument.
            if (builtin->builtin == core::BuiltinValue::kWorkgroupId) {
                return true;
            }
        } else if (node->Is<Atomics::Stub>()) {
            return true;
        }
        // RemoveUnreachableStatements.
        const auto* stmt = program.Sem().Get<sem::Statement>(node);
        if (stmt != nullptr && !stmt->IsReachable()) {
            return true;
        }
    }
    return false;
}

}  // namespace

Program Lower(Program program) {
    if (!program.IsValid()) {
        return program;
    }
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    // Row-major members are transposed first, so that their matrix strides apply to the stored
    // matrices; the strided matrices become strided arrays, which the array decomposition then
    // wraps; Atomics runs on the final types (an atomic in a strided array is an atomic member
    // of its wrapper).
    const ast::transform::Unshadow unshadow;
    const ast::transform::SimplifyPointers simplify_pointers;
    const ast::transform::Transform* const first_steps[] = {&unshadow, &simplify_pointers};
    for (const ast::transform::Transform* transform : first_steps) {
        ast::transform::ApplyResult result = transform->Apply(program, inputs, outputs);
        if (!result) {
            continue;
        }
        program = std::move(*result);
        if (!program.IsValid()) {
            return program;
        }
    }
    // Each step clones and resolves the whole program; when the steps after FoldTrivialLets have
    // nothing to do, FoldTrivialLets also drops the uniformity-analysis opt-out, and its resolve
    // is the final one.
    if (!LaterStepsMayHaveWork(program)) {
        return std::move(
            *FoldTrivialLets(/*drop_uniformity_opt_out=*/true).Apply(program, inputs, outputs));
    }
    ast::transform::Manager manager;
    manager.Add<FoldTrivialLets>();
    manager.Add<PassWorkgroupIdAsArgument>();
    manager.Add<TransposeRowMajor>();
    manager.Add<DecomposeStridedMatrix>();
    manager.Add<DecomposeStridedArray>();
    manager.Add<ast::transform::RemoveUnreachableStatements>();
    manager.Add<Atomics>();
    manager.Add<ReenableUniformityAnalysis>();
    return manager.Run(program, inputs, outputs);
}

Program Parse(const std::vector<uint32_t>& words, const Options& options) {
    return Lower(ParseAndResolve(words, options));
}

}  // namespace lumo::spirv::reader::ast_parser
