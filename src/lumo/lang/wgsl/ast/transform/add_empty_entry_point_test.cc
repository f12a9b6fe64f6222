// Tests of AddEmptyEntryPoint.

#include "lumo/lang/wgsl/ast/transform/add_empty_entry_point.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

TEST(AddEmptyEntryPointTest, ProgramWithoutEntryPointGetsOneFirst) {
    auto out = test::Run<AddEmptyEntryPoint>(R"(
var<private> p : f32;
fn f() -> f32 { return p; }
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@compute @workgroup_size(1i) fn unused_entry_point() {}
var<private> p : f32;
fn f() -> f32 { return p; }
)"));
}

TEST(AddEmptyEntryPointTest, TakenNameGetsASuffix) {
    auto out = test::Run<AddEmptyEntryPoint>(R"(
fn unused_entry_point() {}
fn g() { let unused_entry_point_1 = 1; }
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@compute @workgroup_size(1i) fn unused_entry_point_2() {}
fn unused_entry_point() {}
fn g() { let unused_entry_point_1 = 1; }
)"));
}

TEST(AddEmptyEntryPointTest, EmptyProgram) {
    auto out = test::Run<AddEmptyEntryPoint>("");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, "@compute @workgroup_size(1i) fn unused_entry_point() { }\n");
}

TEST(AddEmptyEntryPointTest, AnyEntryPointMeansNothingToDo) {
    for (const char* wgsl : {"@compute @workgroup_size(1) fn main() {}",
                             "@vertex fn main() -> @builtin(position) vec4f { return vec4f(); }",
                             "@fragment fn main() {}"}) {
        SCOPED_TRACE(wgsl);
        test::ParsedProgram in = test::ParseAndResolve(wgsl);
        ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
        DataMap inputs;
        DataMap outputs;
        EXPECT_FALSE(AddEmptyEntryPoint().Apply(in.program, inputs, outputs).has_value());
    }
}

}  // namespace
}  // namespace lumo::ast::transform
