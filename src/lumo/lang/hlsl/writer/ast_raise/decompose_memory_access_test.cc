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

// Each case: the input and the transformed program as the test printer writes it. The cases
// show: a module without buffers is left alone; a constant access chain folds to one literal
// offset (16 + 2 * 32 + 8); a swizzle of two components applies to the loaded vector while one
// component is an f32 load at its own offset, and a second element type of one buffer gets
// sb_load_1; a dynamic i32 index becomes 16u + (32u * u32(i)); a structure's function calls its
// array's, which calls the vec3 intrinsic, all before the first declaration that needs them; a
// mat2x3 store writes columns at +0u and +16u; whole-array stores loop with `array` and `i`, a
// second array function counts with i_1, and loads nested in an index or a stored value are
// replaced too; arrayLength's argument and workgroup atomics stay as written; storage atomics
// call one function per builtin and element type, named without separator, with the parameters
// offset, param_1, param_2.
struct DecomposeCase {
    const char* name;
    const char* wgsl;
    const char* expected;
};

const DecomposeCase kDecomposeCases[] = {
    {"NoBufferIsSkipped",
     R"(
var<private> p : vec4<f32>;
@compute @workgroup_size(1) fn main() { let x = p.y; }
)",
     R"(var<private> p : vec4<f32>;
@compute @workgroup_size(1) fn main() { let x = p.y; }
)"},
    {"ConstantChainFoldsToOneLiteral",
     R"(
struct Inner { x : vec2<f32>, b : f32, pad : vec4<f32> }
struct SB { p : vec4<f32>, a : array<Inner, 4> }
@group(0) @binding(0) var<storage, read> sb : SB;
@compute @workgroup_size(1) fn main() { let v = sb.a[2].b; }
)",
     R"(struct Inner { x : vec2<f32>, b : f32, pad : vec4<f32>, }
struct SB { p : vec4<f32>, a : array<Inner, 4>, }
@group(0) @binding(0) var<storage, read> sb : SB;
@internal(intrinsic_load_storage_f32) @internal(disable_validation__function_has_no_body) fn sb_load(offset : u32) -> f32;
@compute @workgroup_size(1) fn main() { let v = sb_load(88u); }
)"},
    {"SwizzlesAndSecondElementType",
     R"(
struct SB { v : vec4<f32>, w : vec4<f32> }
@group(0) @binding(0) var<storage, read> sb : SB;
@compute @workgroup_size(1) fn main() {
  let a = sb.v.xy;
  let b = sb.v.y;
  let c = sb.w.z;
}
)",
     R"(struct SB { v : vec4<f32>, w : vec4<f32>, }
@group(0) @binding(0) var<storage, read> sb : SB;
@internal(intrinsic_load_storage_vec4_f32) @internal(disable_validation__function_has_no_body) fn sb_load(offset : u32) -> vec4<f32>;
@internal(intrinsic_load_storage_f32) @internal(disable_validation__function_has_no_body) fn sb_load_1(offset : u32) -> f32;
@compute @workgroup_size(1) fn main() { let a = sb_load(0u).xy; let b = sb_load_1(4u); let c = sb_load_1(24u); }
)"},
    {"DynamicIndexOffset",
     R"(
struct Inner { x : vec2<f32>, b : f32, pad : vec4<f32> }
struct SB { p : vec4<f32>, a : array<Inner, 4> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() {
  var i = 1;
  let v = sb.a[i].b;
}
)",
     R"(struct Inner { x : vec2<f32>, b : f32, pad : vec4<f32>, }
struct SB { p : vec4<f32>, a : array<Inner, 4>, }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@internal(intrinsic_load_storage_f32) @internal(disable_validation__function_has_no_body) fn sb_load(offset : u32) -> f32;
@compute @workgroup_size(1) fn main() { var i = 1; let v = sb_load(((16u + (32u * u32(i))) + 8u)); }
)"},
    {"StructureOfArrayOfVec3",
     R"(
struct S { n : u32, a : array<vec3<f32>, 2> }
@group(0) @binding(0) var<uniform> u : S;
fn f() -> S { return u; }
@compute @workgroup_size(1) fn main() { let s = f(); }
)",
     R"(struct S { n : u32, a : array<vec3<f32>, 2>, }
@group(0) @binding(0) var<uniform> u : S;
@internal(intrinsic_load_uniform_u32) @internal(disable_validation__function_has_no_body) fn u_load_1(offset : u32) -> u32;
@internal(intrinsic_load_uniform_vec3_f32) @internal(disable_validation__function_has_no_body) fn u_load_3(offset : u32) -> vec3<f32>;
fn u_load_2(offset : u32) -> array<vec3<f32>, 2u> { var arr : array<vec3<f32>, 2u>; for (var i = 0u; (i < 2u); i = (i + 1u)) { arr[i] = u_load_3((offset + (i * 16u))); } return arr; }
fn u_load(offset : u32) -> S { return S(u_load_1((offset + 0u)), u_load_2((offset + 16u))); }
fn f() -> S { return u_load(0u); }
@compute @workgroup_size(1) fn main() { let s = f(); }
)"},
    {"MatrixStore",
     R"(
struct SB { x : f32, m : mat2x3<f32> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() { sb.m = mat2x3<f32>(1, 2, 3, 4, 5, 6); }
)",
     R"(struct SB { x : f32, m : mat2x3<f32>, }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@internal(intrinsic_store_storage_vec3_f32) @internal(disable_validation__function_has_no_body) fn sb_store_1(offset : u32, value : vec3<f32>);
fn sb_store(offset : u32, value : mat2x3<f32>) { sb_store_1((offset + 0u), value[0u]); sb_store_1((offset + 16u), value[1u]); }
@compute @workgroup_size(1) fn main() { sb_store(16u, mat2x3<f32>(1, 2, 3, 4, 5, 6)); }
)"},
    {"ArrayStoreAndNestedLoads",
     R"(
struct SB { idx : u32, a : array<i32, 3>, b : array<i32, 3> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() {
  sb.a = sb.b;
  sb.b[sb.idx] = sb.a[sb.a[0]];
}
)",
     R"(struct SB { idx : u32, a : array<i32, 3>, b : array<i32, 3>, }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@internal(intrinsic_store_storage_i32) @internal(disable_validation__function_has_no_body) fn sb_store_1(offset : u32, value : i32);
fn sb_store(offset : u32, value : array<i32, 3u>) { var array_1 = value; for (var i = 0u; (i < 3u); i = (i + 1u)) { sb_store_1((offset + (i * 4u)), array_1[i]); } }
@internal(intrinsic_load_storage_i32) @internal(disable_validation__function_has_no_body) fn sb_load_1(offset : u32) -> i32;
fn sb_load(offset : u32) -> array<i32, 3u> { var arr : array<i32, 3u>; for (var i_1 = 0u; (i_1 < 3u); i_1 = (i_1 + 1u)) { arr[i_1] = sb_load_1((offset + (i_1 * 4u))); } return arr; }
@internal(intrinsic_load_storage_u32) @internal(disable_validation__function_has_no_body) fn sb_load_2(offset : u32) -> u32;
@compute @workgroup_size(1) fn main() { sb_store(4u, sb_load(16u)); sb_store_1((16u + (4u * sb_load_2(0u))), sb_load_1((4u + (4u * u32(sb_load_1(4u)))))); }
)"},
    {"ArrayLengthAndWorkgroupAtomicsUntouched",
     R"(
struct SB { n : u32, arr : array<u32> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
var<workgroup> w : atomic<u32>;
@compute @workgroup_size(1) fn main() {
  let n = arrayLength(&sb.arr);
  let o = atomicAdd(&w, n);
}
)",
     R"(struct SB { n : u32, arr : array<u32>, }
@group(0) @binding(0) var<storage, read_write> sb : SB;
var<workgroup> w : atomic<u32>;
@compute @workgroup_size(1) fn main() { let n = arrayLength((&sb.arr)); let o = atomicAdd((&w), n); }
)"},
    {"StorageAtomics",
     R"(
struct SB { x : atomic<i32>, y : array<atomic<u32>, 2> }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@compute @workgroup_size(1) fn main() {
  let r = atomicCompareExchangeWeak(&sb.x, 1, 2);
  let a = atomicAdd(&sb.y[1], 3u);
  let b = atomicAdd(&sb.y[0], 4u);
  atomicStore(&sb.x, 5);
  let c = atomicLoad(&sb.x);
}
)",
     R"(struct SB { x : atomic<i32>, y : array<atomic<u32>, 2>, }
@group(0) @binding(0) var<storage, read_write> sb : SB;
@internal(intrinsic_atomic_compare_exchange_weak_storage_i32) @internal(disable_validation__function_has_no_body) fn sbatomicCompareExchangeWeak(offset : u32, param_1 : i32, param_2 : i32) -> __atomic_compare_exchange_result_i32;
@internal(intrinsic_atomic_add_storage_u32) @internal(disable_validation__function_has_no_body) fn sbatomicAdd(offset : u32, param_1 : u32) -> u32;
@internal(intrinsic_atomic_store_storage_i32) @internal(disable_validation__function_has_no_body) fn sbatomicStore(offset : u32, param_1 : i32);
@internal(intrinsic_atomic_load_storage_i32) @internal(disable_validation__function_has_no_body) fn sbatomicLoad(offset : u32) -> i32;
@compute @workgroup_size(1) fn main() { let r = sbatomicCompareExchangeWeak(0u, 1, 2); let a = sbatomicAdd(8u, 3u); let b = sbatomicAdd(4u, 4u); sbatomicStore(0u, 5); let c = sbatomicLoad(0u); }
)"},
};

// The right operand of an offset sum is built first, so the load in the inner index (j, an i32)
// gets its function before the one in the outer index (i, a u32).
TEST(DecomposeMemoryAccessApplyTest, BuildsTheRightOperandFirst) {
    auto out = ast::transform::test::Run<DecomposeMemoryAccess>(R"(
struct SB { i : u32, j : i32, a : array<array<f32, 2>, 2> }
@group(0) @binding(0) var<storage, read> sb : SB;
@compute @workgroup_size(1) fn main() { let v = sb.a[sb.i][sb.j]; }
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_NE(out.text.find("let v = sb_load_2(((8u + (8u * sb_load_1(0u))) + (4u * "
                            "u32(sb_load(4u)))));"),
              std::string::npos)
        << out.text;
    EXPECT_NE(out.text.find("fn sb_load(offset : u32) -> i32;"), std::string::npos) << out.text;
}

class DecomposeMemoryAccessTest : public ::testing::TestWithParam<DecomposeCase> {};

TEST_P(DecomposeMemoryAccessTest, Transforms) {
    const DecomposeCase& row = GetParam();
    auto out = ast::transform::test::Run<DecomposeMemoryAccess>(row.wgsl);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, row.expected);
}

INSTANTIATE_TEST_SUITE_P(,
                         DecomposeMemoryAccessTest,
                         ::testing::ValuesIn(kDecomposeCases),
                         [](const ::testing::TestParamInfo<DecomposeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DecomposeMemoryAccessApplyTest, SkipsAModuleWithoutBuffers) {
    auto parsed = ast::transform::test::ParseAndResolve(kDecomposeCases[0].wgsl);
    ASSERT_TRUE(parsed.program.IsValid());
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    EXPECT_FALSE(DecomposeMemoryAccess().Apply(parsed.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::hlsl::writer
