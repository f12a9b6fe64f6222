// Tests of the reader's type model: interning by identity, the type expressions, unsigned
// counterparts and unwrapping.

#include "lumo/lang/spirv/reader/ast_parser/type.h"

#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/reader/parser/parser_test_printer.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

using core::type::TextureDimension;

// Checks the reader's types as objects handed out by a TypeManager: equal keys must give the same
// pointer, so types are compared by address throughout. Types are also built into WGSL syntax
// nodes through a ProgramBuilder and compared as printed text, with the array stride looked up on
// the node itself. The remaining tests cover the unsigned counterpart and the static predicates
// and unwrapping helpers, including null input. Each test makes its own TypeManager, so no type is
// shared between tests.
TEST(ReaderTypeTest, EachKeyIsOneObject) {
    TypeManager tm;
    EXPECT_EQ(tm.Vector(tm.F32(), 3), tm.Vector(tm.F32(), 3));
    EXPECT_NE(tm.Vector(tm.F32(), 3), tm.Vector(tm.F32(), 4));
    EXPECT_NE(tm.Vector(tm.F32(), 3), tm.Vector(tm.I32(), 3));
    EXPECT_EQ(tm.F32(), tm.F32());
    // The stride is part of an array's key: 16 and 0 give two types though element and count
    // agree.
    EXPECT_NE(tm.Array(tm.F32(), 4, 16), tm.Array(tm.F32(), 4, 0));
    EXPECT_EQ(tm.Array(tm.F32(), 4, 16), tm.Array(tm.F32(), 4, 16));
    // Both sides are cast to the common base Type because the two calls return pointers to
    // different classes. The same address space and store type must still give two objects.
    EXPECT_NE(static_cast<const Type*>(tm.Pointer(core::AddressSpace::kStorage, tm.F32())),
              static_cast<const Type*>(tm.Reference(core::AddressSpace::kStorage, tm.F32())));
    EXPECT_NE(
        tm.StorageTexture(TextureDimension::k2d, core::TexelFormat::kR32Uint, core::Access::kRead),
        tm.StorageTexture(TextureDimension::k2d, core::TexelFormat::kR32Uint,
                          core::Access::kWrite));
    EXPECT_NE(static_cast<const Type*>(tm.SampledTexture(TextureDimension::k2d, tm.F32())),
              static_cast<const Type*>(tm.MultisampledTexture(TextureDimension::k2d, tm.F32())));

    // Named types are keyed by their name alone: the later member list is dropped.
    ProgramBuilder b;
    const Symbol s = b.Sym("S");
    const ast_parser::Struct* first = tm.Struct(s, {tm.F32(), tm.U32()});
    const ast_parser::Struct* again = tm.Struct(s, {tm.I32()});
    EXPECT_EQ(first, again);
    // Stops the test on a wrong size, since the next check indexes member 1. Two members instead
    // of one show that the first list was kept.
    ASSERT_EQ(again->members.size(), 2u);
    EXPECT_EQ(again->members[1], tm.U32());
    EXPECT_EQ(tm.Alias(b.Sym("A"), tm.F32()), tm.Alias(b.Sym("A"), tm.I32()));
    // "A" is already registered with f32 here, so the null target is dropped like the i32 one
    // above and the existing alias comes back.
    EXPECT_TRUE(tm.Alias(b.Sym("A"), nullptr)->Is<Named>());
    EXPECT_TRUE(tm.DepthTexture(TextureDimension::k2d)->Is<Texture>());
}

TEST(ReaderTypeTest, BuildsTheWgslTypeExpression) {
    TypeManager tm;
    ProgramBuilder b;
    const Symbol s = b.Sym("S");
    struct Case {
        std::string expected;
        // A callable instead of a finished type: the lambdas' different return classes all convert
        // to const Type*, and each type is made only when the loop reaches its case.
        std::function<const Type*()> type;
    };
    // Matrix takes columns before rows, so (2, 3) prints as mat2x3h. An array count of 0 means
    // runtime-sized and prints no count. A pointer to void gives a placeholder name where void
    // itself builds nothing, and a reference prints as its store type.
    const Case cases[] = {
        {"bool", [&] { return tm.Bool(); }},
        {"u32", [&] { return tm.U32(); }},
        {"f16", [&] { return tm.F16(); }},
        {"vec3f", [&] { return tm.Vector(tm.F32(), 3); }},
        {"vec4u", [&] { return tm.Vector(tm.U32(), 4); }},
        {"vec2i", [&] { return tm.Vector(tm.I32(), 2); }},
        {"vec3h", [&] { return tm.Vector(tm.F16(), 3); }},
        {"vec2<bool>", [&] { return tm.Vector(tm.Bool(), 2); }},
        {"mat2x3h", [&] { return tm.Matrix(tm.F16(), 2, 3); }},
        {"mat4x3f", [&] { return tm.Matrix(tm.F32(), 4, 3); }},
        {"array<f32, 4u>", [&] { return tm.Array(tm.F32(), 4, 16); }},
        {"array<f32>", [&] { return tm.Array(tm.F32(), 0, 0); }},
        {"array<vec2i, 3u>", [&] { return tm.Array(tm.Vector(tm.I32(), 2), 3, 0); }},
        {"ptr<function, i32>", [&] { return tm.Pointer(core::AddressSpace::kFunction, tm.I32()); }},
        {"ptr<storage, f32, read>",
         [&] { return tm.Pointer(core::AddressSpace::kStorage, tm.F32(), core::Access::kRead); }},
        {"invalid_spirv_ptr_type",
         [&] { return tm.Pointer(core::AddressSpace::kPrivate, tm.Void()); }},
        {"vec3f",
         [&] { return tm.Reference(core::AddressSpace::kPrivate, tm.Vector(tm.F32(), 3)); }},
        {"sampler", [&] { return tm.Sampler(core::type::SamplerKind::kSampler); }},
        {"sampler_comparison",
         [&] { return tm.Sampler(core::type::SamplerKind::kComparisonSampler); }},
        {"texture_depth_cube_array", [&] { return tm.DepthTexture(TextureDimension::kCubeArray); }},
        {"texture_depth_multisampled_2d",
         [&] { return tm.DepthMultisampledTexture(TextureDimension::k2d); }},
        {"texture_multisampled_2d<i32>",
         [&] { return tm.MultisampledTexture(TextureDimension::k2d, tm.I32()); }},
        {"texture_2d_array<f32>",
         [&] { return tm.SampledTexture(TextureDimension::k2dArray, tm.F32()); }},
        {"texture_storage_3d<rgba8unorm, write>",
         [&] {
             return tm.StorageTexture(TextureDimension::k3d, core::TexelFormat::kRgba8Unorm,
                                      core::Access::kWrite);
         }},
        {"S", [&] { return tm.Struct(s, {tm.F32()}); }},
        {"A", [&] { return tm.Alias(b.Sym("A"), tm.Array(tm.F32(), 0, 4)); }},
    };
    for (const Case& c : cases) {
        const ast::Type built = c.type()->Build(b);
        // Build can return an empty type, so the test must stop here before built.expr is printed.
        ASSERT_TRUE(built) << c.expected;
        // The printed text leaves the stride out: Array(f32, 4, 16) is expected as plain
        // array<f32, 4u>, so this check alone would not notice a lost stride.
        EXPECT_EQ(wgsl::reader::test::PrintExpression(built.expr), c.expected);
    }
    // Nothing for void, also behind a reference.
    EXPECT_FALSE(tm.Void()->Build(b));
    EXPECT_FALSE(tm.Reference(core::AddressSpace::kPrivate, tm.Void())->Build(b));
}

TEST(ReaderTypeTest, ArrayStrideRidesOnTheTemplatedIdentifier) {
    TypeManager tm;
    ProgramBuilder b;
    const ast::Type strided = tm.Array(tm.F32(), 4, 16)->Build(b);
    auto* ident = strided.expr->identifier->As<ast::TemplatedIdentifier>();
    ASSERT_NE(ident, nullptr);
    ASSERT_EQ(ident->attributes.Length(), 1u);
    auto* stride = ident->attributes[0]->As<ast::StrideAttribute>();
    ASSERT_NE(stride, nullptr);
    EXPECT_EQ(stride->stride, 16u);

    // Stride 0 must add no attribute, whether the array is sized (4) or runtime-sized (0).
    for (uint32_t count : {4u, 0u}) {
        const ast::Type plain = tm.Array(tm.F32(), count, 0)->Build(b);
        auto* plain_ident = plain.expr->identifier->As<ast::TemplatedIdentifier>();
        ASSERT_NE(plain_ident, nullptr);
        EXPECT_EQ(plain_ident->attributes.Length(), 0u) << count;
    }
    // Every Build makes new nodes.
    EXPECT_NE(tm.F32()->Build(b).expr, tm.F32()->Build(b).expr);
}

TEST(ReaderTypeTest, ToUnsigned) {
    TypeManager tm;
    const Type* vec3u = tm.Vector(tm.U32(), 3);
    struct Case {
        const Type* in;
        const Type* out;
    };
    // Null out means there is no unsigned counterpart, which holds for floats, bool and matrices.
    // Types already unsigned map to themselves, and a vector keeps its width. A null input and a
    // vector with a null element must both give null without being dereferenced.
    const Case cases[] = {
        {nullptr, nullptr},
        {tm.I32(), tm.U32()},
        {tm.U32(), tm.U32()},
        {tm.Vector(tm.I32(), 3), vec3u},
        {vec3u, vec3u},
        {tm.F32(), nullptr},
        {tm.Vector(tm.F32(), 2), nullptr},
        {tm.Vector(nullptr, 2), nullptr},
        {tm.Matrix(tm.F32(), 2, 2), nullptr},
        {tm.Bool(), nullptr},
    };
    for (const Case& c : cases) {
        // Compares addresses, which works because the manager interns: the vec3u made from vec3i
        // must be the very object created above.
        EXPECT_EQ(tm.ToUnsigned(c.in), c.out);
    }
}

TEST(ReaderTypeTest, PredicatesAndUnwrapping) {
    TypeManager tm;
    ProgramBuilder b;
    const Type* vec2i = tm.Vector(tm.I32(), 2);
    const Type* vec2h = tm.Vector(tm.F16(), 2);
    EXPECT_FALSE(Type::IsScalar(nullptr));
    EXPECT_TRUE(Type::IsScalar(tm.Bool()));
    EXPECT_FALSE(Type::IsScalar(vec2i));
    EXPECT_TRUE(Type::IsFloatScalarOrVector(vec2h));
    EXPECT_FALSE(Type::IsFloatScalarOrVector(vec2i));
    EXPECT_TRUE(Type::IsSignedScalarOrVector(vec2i));
    EXPECT_FALSE(Type::IsUnsignedScalarOrVector(vec2i));
    EXPECT_TRUE(Type::IsIntegerScalarOrVector(tm.U32()));
    EXPECT_FALSE(Type::IsIntegerScalar(vec2i));
    // A vector can be made with a null element, so the predicate has to cope with that before
    // looking at the element's class.
    EXPECT_FALSE(Type::IsSignedIntegerVector(tm.Vector(nullptr, 2)));

    const Type* ref = tm.Reference(core::AddressSpace::kPrivate, tm.F32());
    // A reference is neither alias nor pointer, so this helper returns it unchanged; only
    // UnwrapRef reaches the f32.
    EXPECT_EQ(Type::UnwrapAliasAndPtr(ref), ref);
    EXPECT_EQ(Type::UnwrapRef(ref), tm.F32());
    // Nests alias P, a pointer, alias Q and vec2i. Full unwrapping must therefore keep alternating
    // between the two kinds, as one pass of alias then pointer would stop at Q.
    const Type* alias_of_ptr =
        tm.Alias(b.Sym("P"), tm.Pointer(core::AddressSpace::kPrivate, tm.Alias(b.Sym("Q"), vec2i)));
    EXPECT_EQ(Type::UnwrapAliasAndPtr(alias_of_ptr), vec2i);
    // UnwrapAlias removes P only and stops at the pointer, leaving Q inside it untouched.
    EXPECT_TRUE(Type::UnwrapAlias(alias_of_ptr)->Is<ast_parser::Pointer>());
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
