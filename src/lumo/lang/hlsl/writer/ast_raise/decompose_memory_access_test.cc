// Tests of DecomposeMemoryAccess: its byte offsets, its intrinsic attribute and the transformed
// programs as printed WGSL.
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access_offset.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/ast/transform/unshadow.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::hlsl::writer {
namespace {

using memory_access::Offset;
using memory_access::OffsetBuilder;
using memory_access::OffsetLiteral;

// The literal of @p offset, or -1 when it is not a literal.
int64_t LiteralOf(const Offset* offset) {
    auto* lit = offset->As<OffsetLiteral>();
    return lit != nullptr ? int64_t{lit->literal} : -1;
}

TEST(DecomposeMemoryAccessOffsetTest, FoldsLiteralsAndKeepsIdentities) {
    OffsetBuilder b;
    const Offset* seven = b.MakeOffset(7u);
    // Adding 0 and multiplying by 1 return the very node.
    EXPECT_EQ(b.AddOffsets(0u, seven), seven);
    EXPECT_EQ(b.AddOffsets(seven, 0u), seven);
    EXPECT_EQ(b.MulOffsets(1u, seven), seven);
    EXPECT_EQ(b.MulOffsets(seven, 1u), seven);
    // A factor 0 gives a new 0, whatever the other factor.
    const Offset* zero = b.MulOffsets(seven, 0u);
    EXPECT_NE(zero, seven);
    EXPECT_EQ(LiteralOf(zero), 0);
    EXPECT_EQ(LiteralOf(b.AddOffsets(b.AddOffsets(16u, 64u), 8u)), 88);
    // A sum past 32 bits stays an addition; a product wraps.
    EXPECT_EQ(LiteralOf(b.AddOffsets(0xFFFFFFF0u, 0x20u)), -1);
    EXPECT_EQ(LiteralOf(b.AddOffsets(0xFFFFFFF0u, 0xFu)), 0xFFFFFFFF);
    EXPECT_EQ(LiteralOf(b.MulOffsets(0x10000u, 0x10001u)), 0x10000);
}

// Offsets built into a program: offsets made from the source expressions of the first six lets
// replace the initializers of the last six, and the result is printed.
TEST(DecomposeMemoryAccessOffsetTest, BuildsU32Expressions) {
    auto parsed = ast::transform::test::ParseAndResolve(R"(
fn f(i : i32, u : u32) {
  let s0 = i;
  let s1 = 3;
  let s2 = 3u;
  let s3 = -2i;
  let s4 = u;
  let s5 = 0;
  let a = 0u;
  let b = 0u;
  let c = 0u;
  let d = 0u;
  let e = 0u;
  let g = 0u;
}
)");
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    const Program& src = parsed.program;
    auto* fn = src.AST().Functions()[0];
    auto init = [&](size_t n) {
        return fn->body->statements[n]->As<ast::VariableDeclStatement>()->variable->initializer;
    };
    ast::transform::ProgramRewriteState rewrite(src);
    OffsetBuilder b;
    // Literals 3 and 3u fold; -2i (a negation) and the expressions do not.
    EXPECT_EQ(LiteralOf(b.MakeOffset(init(1))), 3);
    EXPECT_EQ(LiteralOf(b.MakeOffset(init(2))), 3);
    EXPECT_EQ(LiteralOf(b.MakeOffset(init(3))), -1);
    EXPECT_EQ(LiteralOf(b.MakeOffset(init(0))), -1);
    EXPECT_EQ(LiteralOf(b.MakeOffset(init(5))), 0);
    const Offset* built[] = {
        b.AddOffsets(16u, b.MulOffsets(32u, init(0))),
        b.MakeOffset(init(1)),
        b.AddOffsets(init(4), init(2)),
        b.MakeOffset(init(3)),
        b.MulOffsets(init(4), 4u),
        b.AddOffsets(0xFFFFFFF0u, 0x20u),
    };
    for (size_t n = 0; n < 6; n++) {
        const Offset* offset = built[n];
        rewrite.ctx.ctx.Replace(init(6 + n),
                                [&rewrite, offset] { return offset->BuildExpression(rewrite.ctx); });
    }
    Program out = rewrite.CloneAndResolve();
    ASSERT_TRUE(out.IsValid()) << out.Diagnostics().Str();
    EXPECT_EQ(ast::transform::test::Print(out),
              "fn f(i : i32, u : u32) { let s0 = i; let s1 = 3; let s2 = 3u; let s3 = (-2i); "
              "let s4 = u; let s5 = 0; let a = (16u + (32u * u32(i))); let b = 3u; "
              "let c = (u + 3u); let d = u32((-2i)); let e = (u * 4u); "
              "let g = (4294967280u + 32u); }\n");
}

TEST(DecomposeMemoryAccessIntrinsicTest, DataTypesAndNames) {
    core::type::Manager types;
    using DataType = DecomposeMemoryAccess::IntrinsicDataType;
    DataType out = DataType::kU32;
    ASSERT_TRUE(DataTypeForIntrinsic(types.vec2(types.Get<core::type::I32>()), out));
    EXPECT_EQ(static_cast<uint32_t>(out), 6u);
    ASSERT_TRUE(DataTypeForIntrinsic(types.vec4(types.Get<core::type::F32>()), out));
    EXPECT_EQ(static_cast<uint32_t>(out), 13u);
    ASSERT_TRUE(DataTypeForIntrinsic(types.Get<core::type::F16>(), out));
    EXPECT_EQ(static_cast<uint32_t>(out), 3u);
    EXPECT_FALSE(DataTypeForIntrinsic(types.mat(types.Get<core::type::F32>(), 2, 2), out));
    EXPECT_FALSE(DataTypeForIntrinsic(types.Get<core::type::Bool>(), out));
    EXPECT_FALSE(DataTypeForIntrinsic(types.atomic(types.Get<core::type::U32>()), out));
    EXPECT_FALSE(DataTypeForIntrinsic(types.Get<core::type::AbstractInt>(), out));
    EXPECT_FALSE(DataTypeForIntrinsic(types.vec2(types.Get<core::type::Bool>()), out));
}

// The attribute of every generated intrinsic function of a program that uses them all, and what
// survives a later transform's clone.
TEST(DecomposeMemoryAccessIntrinsicTest, AtomicOperationsAreThoseAfterStore) {
    ProgramBuilder b;
    for (uint32_t op = 0; op <= 12; op++) {
        auto* attr = b.Create<DecomposeMemoryAccess::Intrinsic>(
            static_cast<DecomposeMemoryAccess::IntrinsicOp>(op),
            DecomposeMemoryAccess::IntrinsicDataType::kU32, core::AddressSpace::kStorage,
            b.Expr("sb"));
        EXPECT_EQ(attr->IsAtomicOp(), op >= 2) << op;
        EXPECT_EQ(attr->GetBuffer()->identifier->symbol.Name(), "sb");
    }
}

// The internal names of the generated functions' attributes, and what a later transform's clone
// keeps of them: the three fields and a dependency naming the (cloned) buffer variable.
TEST(DecomposeMemoryAccessIntrinsicTest, AttributeNamesAndClone) {
    auto parsed = ast::transform::test::ParseAndResolve(R"(
@group(0) @binding(0) var<uniform> ub : vec4<f32>;
@group(0) @binding(1) var<storage, read_write> sb : atomic<i32>;
@compute @workgroup_size(1) fn main() {
  let v = ub;
  let r = atomicCompareExchangeWeak(&sb, 1, 2);
}
)");
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    ast::transform::Manager manager;
    manager.Add<DecomposeMemoryAccess>();
    manager.Add<ast::transform::Unshadow>();
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    Program out = manager.Run(parsed.program, inputs, outputs);
    ASSERT_TRUE(out.IsValid()) << out.Diagnostics().Str();
    std::vector<std::string> names;
    for (auto* fn : out.AST().Functions()) {
        auto* attr = ast::GetAttribute<DecomposeMemoryAccess::Intrinsic>(fn->attributes);
        if (attr == nullptr) {
            continue;
        }
        names.push_back(attr->InternalName());
        ASSERT_EQ(fn->attributes.Length(), 2u);
        EXPECT_EQ(fn->attributes[1]->As<ast::InternalAttribute>()->InternalName(),
                  "disable_validation__function_has_no_body");
        // The dependency resolves to the buffer variable of the output program.
        auto* user = out.Sem().Get<sem::VariableUser>(attr->GetBuffer());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->Variable()->Declaration()->name->symbol.Name(),
                  attr->GetBuffer()->identifier->symbol.Name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "intrinsic_load_uniform_vec4_f32",
                         "intrinsic_atomic_compare_exchange_weak_storage_i32"}));
}

}  // namespace
}  // namespace lumo::hlsl::writer
