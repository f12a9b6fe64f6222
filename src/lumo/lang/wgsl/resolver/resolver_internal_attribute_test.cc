// Tests of what the resolver accepts from AST transforms only: internal attributes on structure
// members, and functions without a body.

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_offset_attribute.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {

/// An internal attribute of the kind a transform puts on a node for a backend to find.
class ResolverTestMarker final : public Castable<ResolverTestMarker, ast::InternalAttribute> {
  public:
    ResolverTestMarker(GenerationID pid, ast::NodeID nid)
        : Base(pid, nid, VectorRef<const ast::IdentifierExpression*>{}) {}
    const ResolverTestMarker* Clone(ast::CloneContext& ctx) const override {
        return ctx.dst->Create<ResolverTestMarker>();
    }
    std::string InternalName() const override { return "resolver_test_marker"; }
};

}  // namespace lumo::resolver

LUMO_INSTANTIATE_TYPEINFO(lumo::resolver::ResolverTestMarker);

namespace lumo::resolver {
namespace {

// `struct S { a : f32, <attr> b : vec4<f32> }`, as a transform splitting clip distances makes it.
TEST(ResolverInternalAttributeTest, StructMemberAcceptsInternalAttributesOnly) {
    {
        ProgramBuilder b;
        b.Structure(
            "S",
            Vector<const ast::StructMember*, 2>{
                b.Member(b.source, b.Ident("a"), b.types.TypeF32()),
                b.Member(
                    b.source, b.Ident("b"), b.types.VectorType(b.types.TypeF32(), 4),
                    Vector<const ast::Attribute*, 2>{
                        b.Create<ResolverTestMarker>(),
                        b.DisableValidation(ast::DisabledValidation::kIgnoreClipDistancesType)}),
            });
        b.AST().AddGlobalVariable(b.Var("v", b.types.NamedType("S"), core::AddressSpace::kPrivate));
        Program program = Resolve(b, wgsl::AllowedFeatures::AllowAll());
        ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
        auto* var = program.Sem().Get<sem::Variable>(program.AST().GlobalVariables()[0]);
        ASSERT_NE(var, nullptr);
        auto* s = var->Type()->UnwrapRef()->As<core::type::Struct>();
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->Members().Length(), 2u);
        // The attribute leaves the layout alone.
        EXPECT_EQ(s->Members()[1]->Offset(), 16u);
        EXPECT_EQ(s->Size(), 32u);
    }
    {
        // Any other attribute that is no member attribute is still refused.
        ProgramBuilder b;
        b.Structure("S", Vector<const ast::StructMember*, 1>{
                             b.Member(b.source, b.Ident("b"), b.types.TypeF32(),
                                      Vector<const ast::Attribute*, 1>{b.Group(0)}),
                         });
        Program program = Resolve(b, wgsl::AllowedFeatures::AllowAll());
        EXPECT_FALSE(program.IsValid());
        EXPECT_NE(program.Diagnostics().Str().find("is not valid for struct members"),
                  std::string::npos)
            << program.Diagnostics().Str();
    }
}

// `struct S { a : f32, <attrs> m : mat2x2<f32> }` as the SPIR-V reader declares a member with a
// MatrixStride (and RowMajor) decoration: accepted while the stride check is disabled, the member
// taking the room of its two rows 32 bytes apart; a bare stride is still refused.
TEST(ResolverInternalAttributeTest, StructMemberMatrixLayoutFromSpirv) {
    for (bool disabled : {true, false}) {
        SCOPED_TRACE(disabled ? "stride check disabled" : "bare stride");
        ProgramBuilder b;
        Vector<const ast::Attribute*, 4> attrs{
            b.Create<ast::StructMemberOffsetAttribute>(b.source, b.Expr(b.source, core::AInt(16))),
            b.Create<ast::RowMajorAttribute>(b.source),
            b.Create<ast::StrideAttribute>(b.source, 32u)};
        if (disabled) {
            attrs.Push(b.DisableValidation(ast::DisabledValidation::kIgnoreStrideAttribute));
        }
        b.Structure("S", Vector<const ast::StructMember*, 2>{
                             b.Member(b.source, b.Ident("a"), b.types.TypeF32()),
                             b.Member(b.source, b.Ident("m"),
                                      b.types.MatrixType(b.source, b.types.TypeF32(), 2, 2),
                                      std::move(attrs)),
                         });
        b.AST().AddGlobalVariable(b.Var("v", b.types.NamedType("S"), core::AddressSpace::kPrivate));
        Program program = Resolve(b, wgsl::AllowedFeatures::AllowAll());
        if (!disabled) {
            EXPECT_FALSE(program.IsValid());
            EXPECT_NE(program.Diagnostics().Str().find("@stride is not valid for struct members"),
                      std::string::npos)
                << program.Diagnostics().Str();
            continue;
        }
        ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
        auto* var = program.Sem().Get<sem::Variable>(program.AST().GlobalVariables()[0]);
        auto* s = var->Type()->UnwrapRef()->As<core::type::Struct>();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Members()[1]->Offset(), 16u);
        EXPECT_EQ(s->Members()[1]->Size(), 64u);
        EXPECT_EQ(s->Size(), 80u);
    }
}

// `struct S { <attrs> m : mat2x3<f32>, @offset(24) n : vec2<f32> }` from a std430 block: a
// row-major mat2x3 with matrix stride 8 holds three rows of two floats (24 bytes, 8-aligned), so
// the next member may follow at 24; column-major with stride 16, its two columns take 32 bytes
// and an offset of 24 overlaps them.
TEST(ResolverInternalAttributeTest, StructMemberMatrixTakesItsStoredRoom) {
    for (bool row_major : {true, false}) {
        SCOPED_TRACE(row_major ? "row-major, stride 8" : "column-major, stride 16");
        ProgramBuilder b;
        Vector<const ast::Attribute*, 4> attrs{
            b.Create<ast::StructMemberOffsetAttribute>(b.source, b.Expr(b.source, core::AInt(0))),
            b.Create<ast::StrideAttribute>(b.source, row_major ? 8u : 16u),
            b.DisableValidation(ast::DisabledValidation::kIgnoreStrideAttribute)};
        if (row_major) {
            attrs.Push(b.Create<ast::RowMajorAttribute>(b.source));
        }
        b.Structure(
            "S",
            Vector<const ast::StructMember*, 2>{
                b.Member(b.source, b.Ident("m"),
                         b.types.MatrixType(b.source, b.types.TypeF32(), 2, 3), std::move(attrs)),
                b.Member(b.source, b.Ident("n"), b.types.VectorType(b.types.TypeF32(), 2),
                         Vector<const ast::Attribute*, 1>{
                             b.Create<ast::StructMemberOffsetAttribute>(
                                 b.source, b.Expr(b.source, core::AInt(24)))}),
            });
        b.AST().AddGlobalVariable(b.Var("v", b.types.NamedType("S"), core::AddressSpace::kPrivate));
        Program program = Resolve(b, wgsl::AllowedFeatures::AllowAll());
        if (!row_major) {
            EXPECT_FALSE(program.IsValid());
            EXPECT_NE(program.Diagnostics().Str().find("offsets must be in ascending order"),
                      std::string::npos)
                << program.Diagnostics().Str();
            continue;
        }
        ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
        auto* var = program.Sem().Get<sem::Variable>(program.AST().GlobalVariables()[0]);
        auto* s = var->Type()->UnwrapRef()->As<core::type::Struct>();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Members()[0]->Size(), 24u);
        EXPECT_EQ(s->Members()[0]->Align(), 8u);
        EXPECT_EQ(s->Members()[1]->Offset(), 24u);
        EXPECT_EQ(s->Size(), 32u);
    }
}

// `struct S { @offset(0) lead : vec2f, <attrs> m : @stride(A) array<mat2x3f, 2u> }` from a std430
// block: an array of row-major mat2x3 holds three 8-byte rows per matrix, so an array stride of
// 24 (less than the 32 bytes of the columns) is taken and the member is 8-aligned at offset 8; a
// stride below the rows' 24 bytes is still refused.
TEST(ResolverInternalAttributeTest, ArrayOfRowMajorMatricesTakesItsStoredRoom) {
    for (uint32_t stride : {24u, 16u}) {
        SCOPED_TRACE(stride);
        ProgramBuilder b;
        Vector<const ast::Expression*, 2> args{
            b.types.MatrixType(b.source, b.types.TypeF32(), 2, 3).expr,
            b.Expr(b.source, core::u32(2))};
        Vector<const ast::Attribute*, 1> array_attrs{
            b.Create<ast::StrideAttribute>(b.source, stride)};
        ast::Type type{b.Expr(
            b.TemplatedIdent(b.source, b.Sym("array"), std::move(args), std::move(array_attrs)))};
        Vector<const ast::Attribute*, 4> attrs{
            b.Create<ast::StructMemberOffsetAttribute>(b.source, b.Expr(b.source, core::AInt(8))),
            b.Create<ast::StrideAttribute>(b.source, 8u),
            b.DisableValidation(ast::DisabledValidation::kIgnoreStrideAttribute),
            b.Create<ast::RowMajorAttribute>(b.source)};
        b.Structure("S", Vector<const ast::StructMember*, 2>{
                             b.Member(b.source, b.Ident("lead"),
                                      b.types.VectorType(b.types.TypeF32(), 2),
                                      Vector<const ast::Attribute*, 1>{
                                          b.Create<ast::StructMemberOffsetAttribute>(
                                              b.source, b.Expr(b.source, core::AInt(0)))}),
                             b.Member(b.source, b.Ident("m"), type, std::move(attrs)),
                         });
        b.AST().AddGlobalVariable(b.Var("v", b.types.NamedType("S"), core::AddressSpace::kPrivate));
        Program program = Resolve(b, wgsl::AllowedFeatures::AllowAll());
        if (stride == 16u) {
            EXPECT_FALSE(program.IsValid());
            EXPECT_NE(program.Diagnostics().Str().find("must have a stride that is at least the "
                                                       "size of the element type"),
                      std::string::npos)
                << program.Diagnostics().Str();
            continue;
        }
        ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
        auto* var = program.Sem().Get<sem::Variable>(program.AST().GlobalVariables()[0]);
        auto* s = var->Type()->UnwrapRef()->As<core::type::Struct>();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Members()[1]->Offset(), 8u);
        EXPECT_EQ(s->Members()[1]->Size(), 48u);
        EXPECT_EQ(s->Members()[1]->Align(), 8u);
        EXPECT_EQ(s->Size(), 56u);
    }
}

// `var<private> v : array<f32, 4u>` whose type identifier carries a stride attribute, as the SPIR-V
// reader writes an array with an ArrayStride: the stride is the array's; one too small is refused.
TEST(ResolverInternalAttributeTest, ArrayStrideAttribute) {
    for (uint32_t stride : {16u, 2u}) {
        SCOPED_TRACE(stride);
        ProgramBuilder b;
        Vector<const ast::Expression*, 2> args{b.types.TypeF32().expr,
                                               b.Expr(b.source, core::u32(4))};
        Vector<const ast::Attribute*, 1> attrs{b.Create<ast::StrideAttribute>(b.source, stride)};
        ast::Type type{
            b.Expr(b.TemplatedIdent(b.source, b.Sym("array"), std::move(args), std::move(attrs)))};
        b.AST().AddGlobalVariable(b.Var("v", type, core::AddressSpace::kPrivate));
        Program program = Resolve(b, wgsl::AllowedFeatures::AllowAll());
        if (stride == 2u) {
            EXPECT_FALSE(program.IsValid());
            EXPECT_NE(program.Diagnostics().Str().find("must have a stride that is at least the "
                                                       "size of the element type"),
                      std::string::npos)
                << program.Diagnostics().Str();
            continue;
        }
        ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
        auto* var = program.Sem().Get<sem::Variable>(program.AST().GlobalVariables()[0]);
        auto* array = var->Type()->UnwrapRef()->As<core::type::Array>();
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->Stride(), 16u);
        EXPECT_EQ(array->Size(), 64u);
    }
}

// `fn helper() -> u32;` (or without a result) called by `fn user() -> u32 { return helper(); }`:
// accepted only when the helper allows a missing body, refused with an error otherwise.
TEST(ResolverInternalAttributeTest, FunctionWithoutBodyNeedsTheDisableValidationAttribute) {
    for (bool returns_value : {true, false}) {
        for (bool allowed : {true, false}) {
            SCOPED_TRACE(std::string(returns_value ? "u32" : "void") +
                         (allowed ? ", allowed" : ", not allowed"));
            ProgramBuilder b;
            Vector<const ast::Attribute*, 2> attrs{b.Create<ResolverTestMarker>()};
            if (allowed) {
                attrs.Push(b.DisableValidation(ast::DisabledValidation::kFunctionHasNoBody));
            }
            const ast::Function* helper =
                b.Func(b.source, b.Ident("helper"), VectorRef<const ast::Parameter*>{},
                       returns_value ? b.types.TypeU32() : ast::Type{}, nullptr, std::move(attrs),
                       VectorRef<const ast::Attribute*>{});
            b.AST().AddFunction(helper);
            if (returns_value) {
                b.Func("user", {}, b.types.TypeU32(),
                       Vector<const ast::Statement*, 1>{b.Return(b.Call("helper"))});
            } else {
                b.Func("user", {}, ast::Type{},
                       Vector<const ast::Statement*, 1>{b.CallStmt(b.Call("helper"))});
            }
            Program program = Resolve(b, wgsl::AllowedFeatures::AllowAll());
            if (allowed) {
                ASSERT_TRUE(program.IsValid()) << program.Diagnostics().Str();
                auto* fn = program.Sem().Get<sem::Function>(program.AST().Functions()[0]);
                ASSERT_NE(fn, nullptr);
                EXPECT_EQ(fn->Behaviors(), sem::Behaviors{sem::Behavior::kNext});
            } else {
                EXPECT_FALSE(program.IsValid());
                EXPECT_EQ(program.Diagnostics().Str(), "error: function helper has no body");
            }
        }
    }
}

}  // namespace
}  // namespace lumo::resolver
