// Test-only: WGSL text through one of the reader's lowering transforms.

#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"

#include <algorithm>
#include <utility>

#include "lumo/lang/spirv/reader/ast_lower/atomics.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/transform/data_map.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/lang/wgsl/resolver/resolver.h"

namespace lumo::spirv::reader::test {
namespace {

// @p program with @p marks on it, resolved.
Program Marked(const Program& program, const std::vector<Mark>& marks) {
    // The loops below only register replacements on the clone context, and ctx.Clone() at the end
    // runs them while it copies the program into b. The input program is not changed.
    ProgramBuilder b;
    ProgramCloneContext ctx(&b, &program, /*auto_clone_symbols=*/true);
    for (const ast::TypeDecl* decl : program.AST().TypeDecls()) {
        const auto* s = decl->As<ast::Struct>();
        if (s == nullptr) {
            continue;
        }
        for (const ast::StructMember* member : s->members) {
            // A member mark names its place as struct, dot, member: for member m of struct S the
            // target is "S.m".
            const std::string target = s->name->symbol.Name() + "." + member->name->symbol.Name();
            // All marks of one member are gathered first, so that a single replacement carries
            // them together, for example row-major and a matrix stride.
            std::vector<Mark> own;
            for (const Mark& mark : marks) {
                if (mark.target == target) {
                    own.push_back(mark);
                }
            }
            if (own.empty()) {
                continue;
            }
            // The lambda runs after this iteration has ended, so it holds member and own by value;
            // b and ctx live until the clone is done and can be held by reference.
            ctx.ctx.Replace(member, [&b, &ctx, member, own] {
                // The attributes the member already has are kept, and the marks' attributes follow
                // them.
                auto attrs = ctx.ctx.Clone(member->attributes);
                for (const Mark& mark : own) {
                    if (mark.kind == MarkKind::kRowMajor) {
                        attrs.Push(b.Create<ast::RowMajorAttribute>(Source{}));
                    } else if (mark.kind == MarkKind::kMatrixStride) {
                        attrs.Push(b.Create<ast::StrideAttribute>(Source{}, mark.value));
                        // The member's stride comes with an attribute that turns off the matching
                        // validation, for the resolve at the end.
                        attrs.Push(
                            b.DisableValidation(ast::DisabledValidation::kIgnoreStrideAttribute));
                    }
                }
                return b.Member(Source{}, b.Ident(ctx.ctx.CloneSymbol(member->name->symbol)),
                                ast::Type{ctx.ctx.Clone(member->type)}, std::move(attrs));
            });
        }
    }
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        const auto* expr = node->As<ast::IdentifierExpression>();
        const auto* ident =
            expr != nullptr ? expr->identifier->As<ast::TemplatedIdentifier>() : nullptr;
        if (ident == nullptr) {
            continue;
        }
        // An array mark is matched by the printed text of the whole type expression, such as
        // "array<i32, 4>", so the target must be spelled as the printer spells it. Each place
        // where that type is written gets the stride.
        const std::string text = wgsl::reader::test::PrintExpression(expr);
        for (const Mark& mark : marks) {
            if (mark.kind != MarkKind::kArrayStride || mark.target != text) {
                continue;
            }
            const uint32_t stride = mark.value;
            // The arguments are cloned through the context, so a marked array nested inside this
            // one still gets its own replacement.
            ctx.ctx.Replace(expr, [&b, &ctx, ident, stride] {
                return b.Expr(b.TemplatedIdent(
                    Source{}, ctx.ctx.CloneSymbol(ident->symbol), ctx.ctx.Clone(ident->arguments),
                    Vector<const ast::Attribute*, 1>{
                        b.Create<ast::StrideAttribute>(Source{}, stride)}));
            });
        }
    }
    for (const ast::Function* fn : program.AST().Functions()) {
        for (const Mark& mark : marks) {
            if (mark.kind != MarkKind::kAtomicStub || mark.target != fn->name->symbol.Name()) {
                continue;
            }
            const wgsl::BuiltinFn builtin = wgsl::ParseBuiltinFn(mark.builtin);
            // The stub keeps the function's name, parameters and return type but has a null body,
            // which is why the missing-body validation is disabled along with it.
            ctx.ctx.Replace(fn, [&b, &ctx, fn, builtin] {
                Vector<const ast::Attribute*, 2> attrs{
                    b.Create<Atomics::Stub>(builtin),
                    b.DisableValidation(ast::DisabledValidation::kFunctionHasNoBody)};
                return b.Func(Source{}, b.Ident(ctx.ctx.CloneSymbol(fn->name->symbol)),
                              ctx.ctx.Clone(fn->params), ast::Type{ctx.ctx.Clone(fn->return_type)},
                              nullptr, std::move(attrs), Vector<const ast::Attribute*, 1>{});
            });
        }
    }
    ctx.Clone();
    // Errors from the resolve stay in the returned program's diagnostics; RunTransform() checks
    // them before it applies the transform.
    return resolver::Resolve(b, wgsl::AllowedFeatures::AllowAll());
}

std::string JoinSortedStrides(std::vector<std::string> entries) {
    // Sorting makes the result independent of the order in which nodes were created: "b" and "a"
    // give "a; b", and no entries give an empty string.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& entry : entries) {
        out += (out.empty() ? "" : "; ") + entry;
    }
    return out;
}

// Reports strides on templated identifiers only, so a matrix stride on a struct member does not
// show here. An entry looks like "array<i32, 4> @stride(16)", and a type written twice gives two
// entries.
std::string Strides(const Program& program) {
    std::vector<std::string> entries;
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        const auto* expr = node->As<ast::IdentifierExpression>();
        const auto* ident =
            expr != nullptr ? expr->identifier->As<ast::TemplatedIdentifier>() : nullptr;
        if (ident == nullptr) {
            continue;
        }
        for (const ast::Attribute* attr : ident->attributes) {
            if (const auto* stride = attr->As<ast::StrideAttribute>()) {
                entries.push_back(wgsl::reader::test::PrintExpression(expr) + " @stride(" +
                                  std::to_string(stride->stride) + ")");
            }
        }
    }
    return JoinSortedStrides(std::move(entries));
}

}  // namespace

// The prefix of the error tells which stage failed: "input", "marked input" or "output". After
// either of the first two the transform is not run and the text is empty.
LowerOutcome RunTransform(const ast::transform::Transform& transform,
                          const std::string& wgsl,
                          const std::vector<Mark>& marks) {
    // Declared before the programs so that it outlives them, since their nodes point into it.
    Source::File file("in.wgsl", wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program parsed = wgsl::reader::Parse(&file, options);
    if (!parsed.IsValid()) {
        return {"", "input: " + parsed.Diagnostics().Str(), ""};
    }
    Program program = marks.empty() ? std::move(parsed) : Marked(parsed, marks);
    if (!program.IsValid()) {
        return {"", "marked input: " + program.Diagnostics().Str(), ""};
    }
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    auto result = transform.Apply(program, inputs, outputs);
    if (!result.has_value()) {
        // The transform declined to make a program; this differs from one that returns a program
        // with the same text.
        return {"<unchanged>", "", ""};
    }
    // Text and strides are taken even when the output is invalid, so a failing test can show them
    // next to the error.
    LowerOutcome outcome{wgsl::reader::test::PrintModule(result->AST()), "", Strides(*result)};
    if (!result->IsValid()) {
        outcome.error = "output: " + result->Diagnostics().Str();
    }
    return outcome;
}

// Sends expected text through the same parser and printer as the output, so that line breaks and
// spacing do not matter in a comparison.
std::string Normalize(const std::string& wgsl) {
    Source::File file("expected.wgsl", wgsl);
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    if (!program.IsValid()) {
        // Text that is not a valid module, such as "<unchanged>", comes back as it is and can
        // still be compared with an outcome.
        return wgsl;
    }
    return wgsl::reader::test::PrintModule(program.AST());
}

// Puts a hand-written list into the order Strides() uses. For "b; a" the first separator is at 1,
// giving "b" and a start of 3; the rest is "a", and the result is "a; b".
std::string SortStrides(const std::string& strides) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < strides.size()) {
        size_t end = strides.find("; ", start);
        if (end == std::string::npos) {
            end = strides.size();
        }
        entries.push_back(strides.substr(start, end - start));
        // Skips the two characters of the separator. After the last entry this lands past the end
        // of the string, which stops the loop.
        start = end + 2;
    }
    return JoinSortedStrides(std::move(entries));
}

}  // namespace lumo::spirv::reader::test
