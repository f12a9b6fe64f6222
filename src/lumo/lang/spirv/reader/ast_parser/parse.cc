// The SPIR-V reader's pipeline: module parse, the reader's directives, the first resolve and the
// lowering chain.

#include "lumo/lang/spirv/reader/ast_parser/parse.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "lumo/lang/core/type/memory_view.h"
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
#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"
#include "lumo/lang/wgsl/ast/transform/simplify_pointers.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/diagnostic/diagnostic.h"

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

namespace {

/// The parse failure as a program: one error with an empty source holding the parser's text.
Program FailedParse(ASTParser& parser) {
    ProgramBuilder& builder = parser.builder();
    builder.Diagnostics().AddError(Source{}) << parser.error();
    return Program(std::move(builder));
}

}  // namespace

Program TakeParsed(ASTParser& parser, bool parsed, const Options& options) {
    if (!parsed) {
        return FailedParse(parser);
    }
    ProgramBuilder& builder = parser.builder();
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
    return Program(std::move(builder));
}

namespace {

/// Registers on @p ctx that the directives of its source go first. WGSL takes directives only
/// before every declaration, and the parser adds some (an extension a type needs, the reader's
/// own) after declarations. With @p drop_uniformity_opt_out, the enables naming only the
/// uniformity-analysis opt-out are left out.
void PutDirectivesFirst(ProgramCloneContext& ctx, bool drop_uniformity_opt_out) {
    ProgramBuilder& fresh = *ctx.dst;
    const auto& decls = ctx.src->AST().GlobalDeclarations();
    for (const ast::Node* decl : decls) {
        if (const auto* enable = decl->As<ast::Enable>()) {
            if (!drop_uniformity_opt_out || !IsLoneUniformityOptOut(enable)) {
                fresh.AST().AddEnable(ctx.ctx.Clone(enable));
            }
        } else if (const auto* requires_directive = decl->As<ast::Requires>()) {
            fresh.AST().AddRequires(ctx.ctx.Clone(requires_directive));
        } else if (const auto* diagnostic = decl->As<ast::DiagnosticDirective>()) {
            fresh.AST().AddDiagnosticDirective(ctx.ctx.Clone(diagnostic));
        } else {
            continue;
        }
        ctx.ctx.Remove(decls, decl);
    }
}

/// The first resolve of the chain, of @p unresolved with its uniformity-analysis opt-out.
Program ResolveUnresolved(Program unresolved, const Options& options) {
    // The parser may share nodes between places of the tree, which the resolver refuses: resolve
    // a clone. Symbols are cloned as they are met.
    ProgramBuilder fresh;
    {
        ProgramCloneContext ctx(&fresh, &unresolved, /*auto_clone_symbols=*/false);
        PutDirectivesFirst(ctx, /*drop_uniformity_opt_out=*/false);
        ctx.Clone();
    }
    // Released before the resolve: the clone owns its nodes and its symbols' names.
    unresolved = Program();
    return resolver::Resolve(fresh, ReaderAllowedFeatures(options.wgsl_features));
}

}  // namespace

Program ResolveParsed(ASTParser& parser, bool parsed, const Options& options) {
    Program unresolved = TakeParsed(parser, parsed, options);
    if (!parsed) {
        return unresolved;
    }
    return ResolveUnresolved(std::move(unresolved), options);
}

namespace {

/// Whether @p node may give a lowering step after FoldTrivialLets work, other than
/// RemoveUnreachableStatements (a superset: each step looks closer before it rewrites).
bool NodeMayNeedLaterStep(const ast::Node* node) {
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
    return false;
}

/// Whether a statement of @p program is unreachable (RemoveUnreachableStatements' work). Only
/// statements have a semantic statement: the other nodes are not looked up.
bool IsUnreachable(const Program& program, const ast::Node* node) {
    if (!node->Is<ast::Statement>()) {
        return false;
    }
    const auto* stmt = program.Sem().Get<sem::Statement>(node);
    return stmt != nullptr && !stmt->IsReachable();
}

/// Whether any statement of the resolved @p program is unreachable: what the resolver recorded
/// in the module, or (a program without one) what a look at every node finds.
bool AnyStatementUnreachable(const Program& program) {
    if (const sem::Module* module = program.Sem().Module()) {
        return module->HasUnreachableStatements();
    }
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        if (IsUnreachable(program, node)) {
            return true;
        }
    }
    return false;
}

/// Whether any lowering step after FoldTrivialLets could have work in @p program (a superset:
/// each step looks closer before it rewrites). FoldTrivialLets makes no work for them: it moves
/// side-effect-free initializers within blocks and removes declarations, and touches no type,
/// attribute, function or control flow.
bool LaterStepsMayHaveWork(const Program& program) {
    if (AnyStatementUnreachable(program)) {
        return true;
    }
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        if (NodeMayNeedLaterStep(node)) {
            return true;
        }
    }
    return false;
}

/// The clone of @p unresolved for its single resolve (see ResolveOnce()), the lets folded, with
/// the folded copies in @p copies; nothing when the syntax shows that the single resolve cannot
/// give the chain's result.
std::optional<ProgramBuilder> CloneForOneResolve(const Program& unresolved,
                                                 std::vector<const ast::Expression*>* copies) {
    for (const ast::Node* node : unresolved.ASTNodes().Objects()) {
        if (NodeMayNeedLaterStep(node)) {
            return std::nullopt;
        }
    }
    ProgramBuilder fresh;
    {
        ProgramCloneContext ctx(&fresh, &unresolved, /*auto_clone_symbols=*/false);
        PutDirectivesFirst(ctx, /*drop_uniformity_opt_out=*/true);
        if (!FoldTrivialLetsBySyntax(unresolved, ctx.ctx, copies)) {
            return std::nullopt;
        }
        ctx.Clone();
    }
    return fresh;
}

/// What Lower(ResolveUnresolved(unresolved)) gives, made with a single resolve of @p fresh (from
/// CloneForOneResolve(), @p copies its folded copies), or nothing when that cannot be had. The
/// chain's first resolve would find what the syntax tells here, and the chain would run
/// FoldTrivialLets alone, when:
///  - no node may give a step after FoldTrivialLets work, and no statement is unreachable;
///  - FoldTrivialLetsBySyntax() can decide the substitutions;
///  - the program with the substitutions, and without the opt-out, resolves: then the program
///    without them resolves too, except where a `let` could not hold its initializer, which the
///    substituted copies show (a pointer, which is also SimplifyPointers' work, a type that
///    cannot be constructed, or an abstract value the `let` would have made concrete);
///  - neither Unshadow nor SimplifyPointers has work. The substitutions neither make nor remove
///    work of theirs: a substituted `let` holds no pointer and is its name's only declaration.
/// The result is then the chain's own: the same tree, resolved with the features of the first
/// resolve (the final one allows all, which changes no verdict on a tree that these accept).
std::optional<Program> ResolveOnce(ProgramBuilder fresh,
                                   const std::vector<const ast::Expression*>& copies,
                                   const Options& options) {
    Program program = resolver::Resolve(fresh, ReaderAllowedFeatures(options.wgsl_features));
    if (!program.IsValid()) {
        return std::nullopt;
    }
    for (const ast::Expression* copy : copies) {
        const auto* value = program.Sem().Get<sem::ValueExpression>(copy);
        if (value == nullptr || value->Is<sem::Materialize>()) {
            return std::nullopt;
        }
        const core::type::Type* type = value->Type()->UnwrapRef();
        if (type->Is<core::type::Pointer>() || !type->IsConstructible() || type->IsAbstract()) {
            return std::nullopt;
        }
    }
    if (AnyStatementUnreachable(program)) {
        return std::nullopt;
    }
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    if (ast::transform::Unshadow().Apply(program, inputs, outputs) ||
        ast::transform::SimplifyPointers().Apply(program, inputs, outputs)) {
        return std::nullopt;
    }
    return program;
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

Program ResolveAndLowerTaken(Program unresolved,
                             bool parsed,
                             const Options& options,
                             const std::function<Program()>& take_again,
                             bool* resolved_once) {
    if (resolved_once != nullptr) {
        *resolved_once = false;
    }
    if (!parsed) {
        return unresolved;
    }
    std::vector<const ast::Expression*> copies;
    if (std::optional<ProgramBuilder> fresh = CloneForOneResolve(unresolved, &copies)) {
        if (take_again) {
            // The clone owns its nodes and its symbols' names: the syntax tree it came from is
            // released before the resolve, the stage that holds the most memory.
            unresolved = Program();
        }
        if (std::optional<Program> once = ResolveOnce(std::move(*fresh), copies, options)) {
            if (resolved_once != nullptr) {
                *resolved_once = true;
            }
            return std::move(*once);
        }
        if (take_again) {
            unresolved = take_again();
            if (!unresolved.IsValid()) {
                return unresolved;
            }
        }
    }
    return Lower(ResolveUnresolved(std::move(unresolved), options));
}

Program ResolveAndLowerParsed(ASTParser& parser,
                              bool parsed,
                              const Options& options,
                              bool* resolved_once) {
    return ResolveAndLowerTaken(TakeParsed(parser, parsed, options), parsed, options,
                                /*take_again=*/{}, resolved_once);
}

namespace {

/// Parse() with the function emitter writing @p constant_operands. @p retry, when given, says
/// whether a conversion with ConstantOperandsKind::kInVariables could differ: the module parsed
/// and had instructions computing from constants alone.
Program ParseWith(const std::vector<uint32_t>& words,
                  const Options& options,
                  ValidationKind validation,
                  ConstantOperandsKind constant_operands,
                  bool* retry) {
    Program unresolved;
    bool parsed = false;
    {
        // The parser's module, words, names and tables are of no use once its syntax tree is
        // taken: released here, they are not held through the resolve.
        ASTParser parser(words, validation);
        parser.SetConstantOperands(constant_operands);
        parsed = parser.ParseModule();
        if (retry != nullptr) {
            *retry = parsed && parser.met_instruction_of_constants();
        }
        unresolved = TakeParsed(parser, parsed, options);
    }
    // The conversion gives the same tree from the same words, so the tree can be released before
    // the single resolve and made again for a module that resolve cannot serve.
    auto take_again = [&] {
        ASTParser parser(words, ValidationKind::kAlreadyValidated);
        parser.SetConstantOperands(constant_operands);
        const bool again = parser.ParseModule();
        return TakeParsed(parser, again, options);
    };
    return ResolveAndLowerTaken(std::move(unresolved), parsed, options, take_again);
}

/// Whether an error of @p program is a failed evaluation of a const-expression (or an operation
/// refused for the value of a constant operand), as the evaluator and the validator mark them.
/// In the reader's program the const-expressions are the module's constants, literals and
/// composites of them that evaluate, and the instructions the function emitter wrote from
/// constants alone: the second conversion computes those at run time. (An operation of a value
/// computed at run time refused for its constant operand, as `x / 0i`, is refused by both.)
bool FailedOnConstantEvaluation(const Program& program) {
    for (const diag::Diagnostic& diagnostic : program.Diagnostics()) {
        if (diagnostic.severity == diag::Severity::Error &&
            diagnostic.origin == diag::OriginKind::kConstantEvaluation) {
            return true;
        }
    }
    return false;
}

}  // namespace

Program Parse(const std::vector<uint32_t>& words,
              const Options& options,
              ValidationKind validation,
              bool* converted_again) {
    if (converted_again != nullptr) {
        *converted_again = false;
    }
    bool retry = false;
    Program program =
        ParseWith(words, options, validation, ConstantOperandsKind::kInline, &retry);
    if (program.IsValid() || !retry || !FailedOnConstantEvaluation(program)) {
        return program;
    }
    if (converted_again != nullptr) {
        *converted_again = true;
    }
    program = Program();
    // SPIR-V computes at run time what the first conversion wrote as const-expressions, which
    // WGSL may refuse (a NaN, an infinity, an integer division by zero). With their operands
    // in variables they are computed at run time too. Only a failed evaluation of a
    // const-expression is mended so: a module refused for another reason would be refused the
    // same way again, and is converted once. The second conversion differs from the first only
    // in computing those instructions at run time, as SPIR-V does: what still refuses it (a
    // barrier in non-uniform control flow, a division by a constant zero) is what stands in the
    // module's way, and its messages are the result's.
    return ParseWith(words, options, ValidationKind::kAlreadyValidated,
                     ConstantOperandsKind::kInVariables, nullptr);
}

}  // namespace lumo::spirv::reader::ast_parser
