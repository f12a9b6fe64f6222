// Tests of VectorizeScalarMatrixInitializers. WGSL has no matrix constructor from one scalar, so
// the build_matCxR helper is not reachable from WGSL text.

#include "lumo/lang/wgsl/ast/transform/vectorize_scalar_matrix_initializers.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// The abstract constant matrix is left as written.
TEST(VectorizeScalarMatrixInitializersTest, ScalarsBecomeColumns) {
    auto out = test::Run<VectorizeScalarMatrixInitializers>(R"(
enable f16;
const K = mat2x2(1.0, 2.0, 3.0, 4.0);
fn f(a : f16, b : f16, c : f16, d : f16, e : f16, g : f16) {
  let m = mat2x2<f32>(1.0, 2.0, 3.0, 4.0);
  let h = mat3x2<f16>(a, b, c, d, e, g);
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
enable f16;
const K = mat2x2(1.0, 2.0, 3.0, 4.0);
fn f(a : f16, b : f16, c : f16, d : f16, e : f16, g : f16) {
  let m = mat2x2<f32>(vec2<f32>(1.0, 2.0), vec2<f32>(3.0, 4.0));
  let h = mat3x2<f16>(vec2<f16>(a, b), vec2<f16>(c, d), vec2<f16>(e, g));
}
)"));
}

TEST(VectorizeScalarMatrixInitializersTest, OtherConstructorsAreNothingToDo) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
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
