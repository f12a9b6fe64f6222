// Tests of the helpers transforms share: the type expressions CreateASTTypeFor builds for each kind
// of type, RemoveStatement, and the internal compiler errors of both; also the printed forms the
// tests compare transforms' outputs in.

#include "lumo/lang/wgsl/ast/transform/transform.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::ast::transform {
namespace {

namespace ct = core::type;

// The declarations whose types the table reads from a resolved program.
constexpr const char* kTypeSource = R"(
override n : u32 = 4;
alias A = array<f32, n * 2>;
struct S { a : f32, }
var<private> s : S;
var<workgroup> named : array<f32, n>;
var<workgroup> aliased : A;
var<workgroup> unnamed : array<i32, n + 1>;
@compute @workgroup_size(1) fn main() { _ = s; _ = named[0]; _ = aliased[0]; _ = unnamed[0]; }
)";

/// @returns the store type of the module-scope variable @p name of @p program.
const ct::Type* GlobalType(const Program& program, const char* name) {
    // Lookup goes by the symbol's text, so a name is found only if it is spelled in the program
    // exactly as the caller gives it. The first match wins.
    for (const ast::Variable* v : program.AST().GlobalVariables()) {
        if (v->name->symbol.Name() == name) {
            // The semantic type of a `var` is a reference, so it is unwrapped to get the store
            // type: `s` gives the struct S, not a reference to it in the private address space.
            return program.Sem().Get<sem::Variable>(v)->Type()->UnwrapRef();
        }
    }
    // A name that is not found gives null instead of failing here. Callers assert on the result
    // before they use it.
    return nullptr;
}

// A type to build and the text its expression should print as. The type is made by a callable
// because the table is a global, initialized before a test has a type manager or a resolved
// program to take it from.
struct TypeRow {
    const char* name;
    // Rows for types that stand on their own build them with the manager. Rows that need a
    // declaration (a struct, an alias, an override count) take theirs from the resolved
    // kTypeSource. The pointer is only borrowed, so the manager and the program must outlive its
    // use.
    std::function<const ct::Type*(ct::Manager&, const Program&)> make;
    /// The printed type expression, "@stride(N) " first when it carries one; "<none>" for none.
    const char* expected;
};

// GoogleTest finds this operator when it prints a parameter. Without it, a failing row would be
// shown as a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const TypeRow& row) {
    return out << row.name;
}

// A stride is expected in the text only when it differs from the natural one: f32 elements are 4
// bytes apart, so 16 prints `@stride(16)`, while the four-element array without a stride prints
// none. For override-sized arrays, `n * 2` comes back as the alias A, while `n + 1`, which has no
// alias, is written out as an expression. The packed vector prints like an ordinary vec3.
const std::vector<TypeRow> kTypeRows = {
    {"Void", [](ct::Manager& t, const Program&) { return t.Get<ct::Void>(); }, "<none>"},
    {"I32", [](ct::Manager& t, const Program&) { return t.Get<ct::I32>(); }, "i32"},
    {"U32", [](ct::Manager& t, const Program&) { return t.Get<ct::U32>(); }, "u32"},
    {"F16", [](ct::Manager& t, const Program&) { return t.Get<ct::F16>(); }, "f16"},
    {"F32", [](ct::Manager& t, const Program&) { return t.Get<ct::F32>(); }, "f32"},
    {"Bool", [](ct::Manager& t, const Program&) { return t.Get<ct::Bool>(); }, "bool"},
    {"Mat2x3", [](ct::Manager& t, const Program&) { return t.mat(t.Get<ct::F32>(), 2, 3); },
     "mat2x3<f32>"},
    {"Mat4x2", [](ct::Manager& t, const Program&) { return t.mat(t.Get<ct::F16>(), 4, 2); },
     "mat4x2<f16>"},
    {"Vec3", [](ct::Manager& t, const Program&) { return t.vec3(t.Get<ct::I32>()); }, "vec3<i32>"},
    {"PackedVec3",
     [](ct::Manager& t, const Program&) { return t.Get<ct::Vector>(t.Get<ct::U32>(), 3u, true); },
     "vec3<u32>"},
    {"ArrayNaturalStride",
     [](ct::Manager& t, const Program&) { return t.array(t.Get<ct::F32>(), 4); }, "array<f32, 4u>"},
    {"ArrayExplicitStride",
     [](ct::Manager& t, const Program&) { return t.array(t.Get<ct::F32>(), 4, 16); },
     "@stride(16) array<f32, 4u>"},
    {"RuntimeArray",
     [](ct::Manager& t, const Program&) { return t.runtime_array(t.vec2(t.Get<ct::F32>())); },
     "array<vec2<f32>>"},
    {"RuntimeArrayExplicitStride",
     [](ct::Manager& t, const Program&) { return t.runtime_array(t.Get<ct::U32>(), 8); },
     "@stride(8) array<u32>"},
    {"ArrayOfNamedOverrideCount",
     [](ct::Manager&, const Program& p) { return GlobalType(p, "named"); }, "array<f32, n>"},
    {"ArrayOfOverrideExpressionWithAlias",
     [](ct::Manager&, const Program& p) { return GlobalType(p, "aliased"); }, "A"},
    {"ArrayOfOverrideExpressionWithoutAlias",
     [](ct::Manager&, const Program& p) { return GlobalType(p, "unnamed"); },
     "array<i32, (n + 1)>"},
    {"Struct", [](ct::Manager&, const Program& p) { return GlobalType(p, "s"); }, "S"},
    {"Reference",
     [](ct::Manager& t, const Program&) {
         // WGSL has no way to write a reference type, so the expected expression is that of the
         // store type, f32.
         return t.ref(core::AddressSpace::kFunction, t.Get<ct::F32>(), core::Access::kReadWrite);
     },
     "f32"},
    {"Atomic", [](ct::Manager& t, const Program&) { return t.atomic(t.Get<ct::U32>()); },
     "atomic<u32>"},
    {"DepthTexture",
     [](ct::Manager& t, const Program&) {
         return t.depth_texture(ct::TextureDimension::kCubeArray);
     },
     "texture_depth_cube_array"},
    {"DepthMultisampledTexture",
     [](ct::Manager& t, const Program&) {
         // Depth textures carry no sampled type, so the expected text has no template argument,
         // unlike the multisampled colour texture below.
         return t.depth_multisampled_texture(ct::TextureDimension::k2d);
     },
     "texture_depth_multisampled_2d"},
    {"ExternalTexture", [](ct::Manager& t, const Program&) { return t.Get<ct::ExternalTexture>(); },
     "texture_external"},
    {"MultisampledTexture",
     [](ct::Manager& t, const Program&) {
         return t.multisampled_texture(ct::TextureDimension::k2d, t.Get<ct::I32>());
     },
     "texture_multisampled_2d<i32>"},
    {"SampledTexture",
     [](ct::Manager& t, const Program&) {
         return t.sampled_texture(ct::TextureDimension::k2dArray, t.Get<ct::U32>());
     },
     "texture_2d_array<u32>"},
    {"StorageTexture",
     [](ct::Manager& t, const Program&) {
         return t.storage_texture(ct::TextureDimension::k3d, core::TexelFormat::kRgba8Unorm,
                                  core::Access::kWrite);
     },
     "texture_storage_3d<rgba8unorm, write>"},
    {"Sampler",
     [](ct::Manager& t, const Program&) { return t.Get<ct::Sampler>(ct::SamplerKind::kSampler); },
     "sampler"},
    {"ComparisonSampler",
     [](ct::Manager& t, const Program&) {
         return t.Get<ct::Sampler>(ct::SamplerKind::kComparisonSampler);
     },
     "sampler_comparison"},
    {"FunctionPointer",
     [](ct::Manager& t, const Program&) {
         // The access mode is left out of the expected text: WGSL lets it be written only for the
         // storage address space, and `function` implies read_write. The storage pointer below
         // does spell out its `read`.
         return t.ptr(core::AddressSpace::kFunction, t.Get<ct::I32>(), core::Access::kReadWrite);
     },
     "ptr<function, i32>"},
    {"StoragePointer",
     [](ct::Manager& t, const Program&) {
         return t.ptr(core::AddressSpace::kStorage, t.Get<ct::I32>(), core::Access::kRead);
     },
     "ptr<storage, i32, read>"},
    {"InputAttachment",
     [](ct::Manager& t, const Program&) { return t.Get<ct::InputAttachment>(t.Get<ct::F32>()); },
     "input_attachment<f32>"},
};

// Holds what one call of CreateASTTypeFor needs. GoogleTest makes a new fixture object for each
// row, so no row sees nodes, symbols or types left by another.
class CreateASTTypeForTest : public ::testing::TestWithParam<TypeRow> {
  protected:
    void SetUp() override {
        in_ = test::ParseAndResolve(kTypeSource);
        ASSERT_TRUE(in_.program.IsValid()) << in_.program.Diagnostics().Str();
        // Built only after in_ has been filled and found valid, because the context is given the
        // address of in_.program. Do not assign in_ again after this point.
        ctx_ = std::make_unique<ProgramCloneContext>(&dst_, &in_.program, true);
    }

    /// The type expression CreateASTTypeFor makes of @p ty, printed.
    std::string Make(const ct::Type* ty) {
        // The source module is not cloned into dst_ first, so names such as `n`, `A` and `S` have
        // no declaration there. That is enough here because the expression is only printed, not
        // resolved.
        ast::Type made = Transform::CreateASTTypeFor(*ctx_, ty);
        // Void has no type expression and comes back with a null expr, which must be caught before
        // the identifier is read below.
        if (made.expr == nullptr) {
            return "<none>";
        }
        std::string out;
        // Attributes hang on templated identifiers. A plain name such as `i32` or `S` skips this
        // block and is printed as it is.
        if (auto* t = made.expr->identifier->As<ast::TemplatedIdentifier>()) {
            for (auto* attr : t->attributes) {
                // Strides are added by hand because the expression's printed form leaves them out.
                // The code relies on `@stride` being the only kind of attribute on a made type.
                out += "@stride(" + std::to_string(attr->As<ast::StrideAttribute>()->stride) + ") ";
            }
        }
        return out + wgsl::reader::test::PrintExpression(made.expr);
    }

    // Members are destroyed in reverse order, so ctx_ goes before the builder and the program it
    // points to. Keep in_ and dst_ declared above it.
    test::ParsedProgram in_;
    ProgramBuilder dst_;
    std::unique_ptr<ProgramCloneContext> ctx_;
    ct::Manager types_;
};

TEST_P(CreateASTTypeForTest, BuildsTheTypeExpression) {
    const TypeRow& row = GetParam();
    const ct::Type* ty = row.make(types_, in_.program);
    // Catches a row whose GlobalType lookup found no variable, before the null type reaches
    // CreateASTTypeFor.
    ASSERT_NE(ty, nullptr);
    EXPECT_EQ(Make(ty), row.expected);
}

// The prefix is empty, so the row name alone follows the slash, as in
// `BuildsTheTypeExpression/Mat2x3`. Row names must therefore be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(,
                         CreateASTTypeForTest,
                         ::testing::ValuesIn(kTypeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A type made for a declaration resolves to the type it was made from. (Explicit strides are left
// out: the resolver does not read `@stride` yet.)
TEST(CreateASTTypeForResolveTest, MadeTypesResolveToTheirSource) {
    test::ParsedProgram in = test::ParseAndResolve(kTypeSource);
    ASSERT_TRUE(in.program.IsValid());
    ProgramBuilder b;
    ProgramCloneContext ctx(&b, &in.program, true);
    // Brings the source's declarations into the builder, so the two added below are resolved
    // together with them as one module.
    ctx.Clone();
    ct::Manager types;
    // The stride is left natural on purpose of the last check: CheckOutput returns early for text
    // holding `@stride(`, so with an explicit one the round trip would not run.
    const ct::Type* ty = types.array(types.mat(types.Get<ct::F32>(), 2, 3), 2);
    b.AST().AddGlobalVariable(
        b.Var("extra", core::AddressSpace::kPrivate, Transform::CreateASTTypeFor(ctx, ty)));
    // A runtime-sized array can be neither the type of a private variable nor passed by value, so
    // it is tried behind a storage pointer, as a parameter type.
    const ct::Type* ptr =
        types.ptr(core::AddressSpace::kStorage,
                  types.runtime_array(types.vec4(types.Get<ct::U32>())), core::Access::kRead);
    // An ast::Type without an expression stands for no return type, the same form CreateASTTypeFor
    // gives for void.
    b.Func("takes_ptr",
           Vector<const ast::Parameter*, 1>{b.Param("p", Transform::CreateASTTypeFor(ctx, ptr))},
           ast::Type{}, VectorRef<const ast::Statement*>{});
    Program out = ResolveTransformed(b);
    ASSERT_TRUE(out.IsValid()) << out.Diagnostics().Str();
    const ct::Type* resolved = GlobalType(out, "extra");
    ASSERT_NE(resolved, nullptr);
    // Compared by name because the resolved type belongs to the new program, not to the local
    // manager, so the pointers would differ. The count reads `2` here, without the `u` suffix that
    // printed type expressions have.
    EXPECT_EQ(resolved->FriendlyName(), "array<mat2x3<f32>, 2>");
    EXPECT_EQ(test::CheckOutput(out), "");
}

TEST(RemoveStatementTest, RemovesFromABlockOrAForLoopHeader) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
fn f() {
  var i = 0;
  for (i = 1; i < 4; i++) { }
  i = 2;
}
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    const ast::Function* f = in.program.AST().Functions()[0];
    // Statement 0 is the `var`, 1 the loop and 2 the assignment `i = 2`.
    auto* loop = f->body->statements[1]->As<ast::ForLoopStatement>();
    ProgramRewriteState state(in.program);
    // The initializer and continuing statement are fields of the loop, not entries of a block's
    // list, so these two calls cover a different case from the third. The source tree stays as it
    // was and the removals show only in the clone made below, which is why index 2 still names the
    // last assignment.
    Transform::RemoveStatement(state.ctx, loop->initializer);
    Transform::RemoveStatement(state.ctx, loop->continuing);
    Transform::RemoveStatement(state.ctx, f->body->statements[2]);
    Program out = state.CloneAndResolve();
    ASSERT_TRUE(out.IsValid()) << out.Diagnostics().Str();
    // The loop keeps its condition, and `var i` has to stay for that condition to resolve.
    // Normalize prints the expected text in the same form, so its spacing does not matter.
    EXPECT_EQ(test::Print(out), test::Normalize("fn f() { var i = 0; for (; i < 4;) {} }"));
}

TEST(TransformDeathTest, InternalCompilerErrors) {
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of carrying on from a fork, which is more reliable when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<const ct::Type*(ct::Manager&)> make;
        // Used as a regular expression that has to match somewhere in what the child writes to
        // stderr. Characters special to regular expressions would need escaping.
        const char* message;
    };
    // The two spaces in the first message are part of the text to match. In the last case the
    // message names AbstractFloat, not the vector, since the failure comes from the element type.
    const std::vector<Case> cases = {
        {"StorageTextureCube",
         [](ct::Manager& t) {
             return t.storage_texture(ct::TextureDimension::kCube, core::TexelFormat::kR32Float,
                                      core::Access::kRead);
         },
         "invalid storage_texture  dimensions: cube"},
        {"MultisampledTexture1d",
         [](ct::Manager& t) {
             return t.multisampled_texture(ct::TextureDimension::k1d, t.Get<ct::F32>());
         },
         "invalid multisampled_texture dimensions: 1d"},
        {"AbstractInt", [](ct::Manager& t) { return t.Get<ct::AbstractInt>(); },
         "LUMO_UNREACHABLE Unhandled type: lumo::core::type::AbstractInt"},
        {"VectorOfAbstractFloat", [](ct::Manager& t) { return t.vec2(t.Get<ct::AbstractFloat>()); },
         "LUMO_UNREACHABLE Unhandled type: lumo::core::type::AbstractFloat"},
    };
    for (const Case& c : cases) {
        // The cases share one EXPECT_DEATH, so a failure's line alone would not tell which case it
        // was.
        SCOPED_TRACE(c.name);
        // The program, builder and manager are made inside the statement, so they exist only in
        // the child that dies. An empty source is enough, as these types refer to no declaration.
        EXPECT_DEATH(
            {
                test::ParsedProgram in = test::ParseAndResolve("");
                ProgramBuilder b;
                ProgramCloneContext ctx(&b, &in.program, true);
                ct::Manager types;
                Transform::CreateASTTypeFor(ctx, c.make(types));
            },
            c.message);
    }

    // The statement passed is the function's body itself, which sits in neither a block's list nor
    // a for loop's header, so there is nothing to remove it from.
    EXPECT_DEATH(
        {
            test::ParsedProgram in = test::ParseAndResolve("fn f() { return; }");
            ProgramRewriteState state(in.program);
            Transform::RemoveStatement(state.ctx, in.program.AST().Functions()[0]->body);
        },
        "unable to remove statement from parent of type lumo::sem::FunctionBlockStatement");
}

// Negative literals only transforms make print as the parser's own negation, so that the printed
// output of a transform parses back to a tree that prints the same.
TEST(TransformTestPrinterTest, NegativeLiteralsPrintAsNegations) {
    ProgramBuilder b;
    auto print = [&](const ast::Expression* e) { return wgsl::reader::test::PrintExpression(e); };
    EXPECT_EQ(print(b.Expr(b.source, core::i32(-5))), "(-5i)");
    // The magnitude 2147483648 does not fit in an i32, so this value cannot be written as a
    // negated `i` literal. It is printed as -2147483647 minus 1, both of which fit.
    EXPECT_EQ(print(b.Expr(b.source, core::i32(std::numeric_limits<int32_t>::min()))),
              "((-2147483647i) - 1i)");
    EXPECT_EQ(print(b.Expr(b.source, core::AInt(-7))), "(-7)");
    // The same limit at 64 bits: 9223372036854775808 is one more than an abstract integer literal
    // can hold.
    EXPECT_EQ(print(b.Expr(b.source, core::AInt(std::numeric_limits<int64_t>::min()))),
              "((-9223372036854775807) - 1)");
    EXPECT_EQ(print(b.Expr(b.source, core::f32(-1.5f))), "(-1.5f)");
    // Values that are not negative get no parentheses; only the suffix shows the type.
    EXPECT_EQ(print(b.Expr(b.source, core::i32(5))), "5i");

    // What the printer writes for the most negative i32 resolves to it.
    test::ParsedProgram in =
        test::ParseAndResolve("const c : i32 = ((-2147483647i) - 1i);\nconst d = (-5i);\n");
    EXPECT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
}

// Internal attributes, which only transforms make, print in a form of their own.
TEST(TransformTestPrinterTest, InternalAttributesAndFunctionsWithoutBody) {
    ProgramBuilder b;
    Vector<const ast::Attribute*, 1> attrs{
        b.DisableValidation(ast::DisabledValidation::kFunctionHasNoBody)};
    // The null body is what makes this a declaration only. WGSL has no syntax for that, so the
    // printed text is not expected to parse again.
    b.AST().AddFunction(b.Func(b.source, b.Ident("external"), VectorRef<const ast::Parameter*>{},
                               b.types.TypeF32(), nullptr, std::move(attrs),
                               VectorRef<const ast::Attribute*>{}));
    const std::string printed = wgsl::reader::test::PrintModule(b.AST());
    EXPECT_EQ(printed,
              "@internal(disable_validation__function_has_no_body) fn external() -> f32;\n");
    // Both `@internal(` and the double underscore would be found in this text. It is this result
    // that makes CheckOutput accept such output without parsing it again.
    EXPECT_TRUE(test::HoldsInternalForms(printed));
}

}  // namespace
}  // namespace lumo::ast::transform
