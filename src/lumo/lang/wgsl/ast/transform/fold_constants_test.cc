// Tests of FoldConstants.

#include "lumo/lang/wgsl/ast/transform/fold_constants.h"

#include <ostream>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

struct FoldCase {
    const char* name;
    const char* input;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const FoldCase& c) { return os << c.name; }

class FoldConstantsTest : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldConstantsTest, Folds) {
    auto out = test::Run<FoldConstants>(GetParam().input);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    FoldConstants,
    FoldConstantsTest,
    testing::Values(
        FoldCase{"ConstUseDisappears", "const c = 3i;\nfn f() { let x = c + 1i; }",
                 "const c = 3i;\nfn f() { let x = 4i; }"},
        FoldCase{"VectorSplatZeroAndList", R"(
fn f() {
  let v = vec3<f32>(1.0, 1.0, 1.0);
  let z = vec3<f32>(0.0, 0.0, 0.0);
  let w = vec3<f32>(1.0, 2.0, 3.0);
}
)",
                 R"(
fn f() {
  let v = vec3<f32>(1.0f);
  let z = vec3<f32>();
  let w = vec3<f32>(1.0f, 2.0f, 3.0f);
}
)"},
        FoldCase{"ArraysAndMatricesListed", R"(
fn f() {
  let a = array<i32, 3>(7, 7, 7);
  let m = mat2x2<f32>(2.0, 2.0, 2.0, 2.0);
}
)",
                 R"(
fn f() {
  let a = array<i32, 3u>(7i, 7i, 7i);
  let m = mat2x2<f32>(vec2<f32>(2.0f), vec2<f32>(2.0f));
}
)"},
        FoldCase{"StructureAndZeroStructure", R"(
struct S { a : i32, b : u32 }
fn f() {
  let s = S(1, 2u);
  let z = S(0, 0u);
}
)",
                 R"(
struct S { a : i32, b : u32 }
fn f() {
  let s = S(1i, 2u);
  let z = S();
}
)"},
        FoldCase{"F16Quantized", "enable f16;\nfn f() { let h = 1.0h / 3.0h; }",
                 "enable f16;\nfn f() { let h = 0.333251953125h; }"},
        // Abstract composites are kept; abstract scalars fold without suffix.
        FoldCase{"AbstractCompositeKept", R"(
const v = vec2(1, 2);
const s = 2 * 3;
fn f() { let b = s == 6; }
)",
                 R"(
const v = vec2(1, 2);
const s = 6;
fn f() { let b = true; }
)"},
        // The array count and the index are materialized i32 values.
        FoldCase{"RuntimeExpressionKeepsStructure", R"(
fn f(i : i32) -> i32 {
  var a : array<i32, 4>;
  return a[1 + 1] + i * (2 + 3);
}
)",
                 R"(
fn f(i : i32) -> i32 {
  var a : array<i32, 4i>;
  return a[2i] + i * 5i;
}
)"}));

TEST(FoldConstantsNoWorkTest, AlwaysReturnsAProgram) {
    test::ParsedProgram in = test::ParseAndResolve("fn f(x : i32) -> i32 { return x; }");
    DataMap inputs;
    DataMap outputs;
    auto result = FoldConstants().Apply(in.program, inputs, outputs);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->IsValid()) << result->Diagnostics().Str();
}

}  // namespace
}  // namespace lumo::ast::transform
