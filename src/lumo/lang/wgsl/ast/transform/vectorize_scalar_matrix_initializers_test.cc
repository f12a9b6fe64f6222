// Tests of VectorizeScalarMatrixInitializers.

#include "lumo/lang/wgsl/ast/transform/vectorize_scalar_matrix_initializers.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

TEST(VectorizeScalarMatrixInitializersTest, ScalarsBecomeColumns) {
    auto out = test::Run<VectorizeScalarMatrixInitializers>(R"(
enable f16;
fn f(a : f16, b : f16, c : f16, d : f16, e : f16, g : f16) {
  let m = mat2x2<f32>(1.0, 2.0, 3.0, 4.0);
  let h = mat3x2<f16>(a, b, c, d, e, g);
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
enable f16;
fn f(a : f16, b : f16, c : f16, d : f16, e : f16, g : f16) {
  let m = mat2x2<f32>(vec2<f32>(1.0, 2.0), vec2<f32>(3.0, 4.0));
  let h = mat3x2<f16>(vec2<f16>(a, b), vec2<f16>(c, d), vec2<f16>(e, g));
}
)"));
}

// One helper per matrix type, placed before its first user, shared by later constructors.
TEST(VectorizeScalarMatrixInitializersTest, SingleScalarSharesHelper) {
    auto out = test::Run<VectorizeScalarMatrixInitializers>(R"(
fn f(x : f32) -> mat2x2<f32> { return mat2x2<f32>(x); }
fn g(y : f32) -> f32 {
  let m = mat2x2<f32>(y);
  let n = mat3x3<f32>(y);
  return m[0][0] + n[0][0];
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
fn build_mat2x2(value : f32) -> mat2x2<f32> {
  return mat2x2<f32>(vec2<f32>(value, value), vec2<f32>(value, value));
}
fn f(x : f32) -> mat2x2<f32> { return build_mat2x2(x); }
fn build_mat3x3(value : f32) -> mat3x3<f32> {
  return mat3x3<f32>(vec3<f32>(value, value, value), vec3<f32>(value, value, value), vec3<f32>(value, value, value));
}
fn g(y : f32) -> f32 {
  let m = build_mat2x2(y);
  let n = build_mat3x3(y);
  return m[0][0] + n[0][0];
}
)"));
}

TEST(VectorizeScalarMatrixInitializersTest, OtherConstructorsAreNothingToDo) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
const K = mat2x2(1.0, 2.0, 3.0, 4.0);
fn f(m : mat2x2<f32>, x : vec2<f32>, y : vec2<f32>) {
  let a = mat2x2<f32>();
  let b = mat2x2<f32>(m);
  let c = mat2x2<f32>(x, y);
}
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(
        VectorizeScalarMatrixInitializers().Apply(in.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::ast::transform
