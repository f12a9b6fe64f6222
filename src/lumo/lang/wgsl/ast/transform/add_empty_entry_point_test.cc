// Tests of AddEmptyEntryPoint.

#include "lumo/lang/wgsl/ast/transform/add_empty_entry_point.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Runs the transform on small WGSL programs and compares the printed result, covering where the
// entry point is inserted, how its name is made unique and when nothing is done. Expected texts
// mostly pass through test::Normalize, so their layout need not match the printer's. The last test
// calls Apply directly, because it checks the empty result itself.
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

// WGSL wants directives before every declaration: the entry point goes right after them.
TEST(AddEmptyEntryPointTest, EntryPointFollowsTheDirectives) {
    auto out = test::Run<AddEmptyEntryPoint>(R"(
enable f16;
requires readonly_and_readwrite_storage_textures;
diagnostic(off, derivative_uniformity);
const c = 1h;
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
enable f16;
requires readonly_and_readwrite_storage_textures;
diagnostic(off, derivative_uniformity);
@compute @workgroup_size(1i) fn unused_entry_point() {}
const c = 1h;
)"));

    // With directives alone the search finds no declaration to insert before, so the entry point
    // is appended at the back.
    auto only_directives = test::Run<AddEmptyEntryPoint>("enable f16;\n");
    ASSERT_TRUE(only_directives.valid) << only_directives.text;
    EXPECT_EQ(
        only_directives.text,
        test::Normalize("enable f16;\n@compute @workgroup_size(1i) fn unused_entry_point() {}"));
}

// Names inside function bodies count as taken too: the function holds the plain name and the local
// `let` holds suffix 1, so the fresh name gets suffix 2.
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
    // No declarations at all also leads to the append path.
    auto out = test::Run<AddEmptyEntryPoint>("");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, "@compute @workgroup_size(1i) fn unused_entry_point() { }\n");
}

TEST(AddEmptyEntryPointTest, AnyEntryPointMeansNothingToDo) {
    // One shader per pipeline stage: an entry point of another stage also stops the transform,
    // although the one it would add is a compute one.
    for (const char* wgsl : {"@compute @workgroup_size(1) fn main() {}",
                             "@vertex fn main() -> @builtin(position) vec4f { return vec4f(); }",
                             "@fragment fn main() {}"}) {
        SCOPED_TRACE(wgsl);
        test::ParsedProgram in = test::ParseAndResolve(wgsl);
        ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
        DataMap inputs;
        DataMap outputs;
        // An empty result means unchanged, which differs from returning an identical program.
        EXPECT_FALSE(AddEmptyEntryPoint().Apply(in.program, inputs, outputs).has_value());
    }
}

}  // namespace
}  // namespace lumo::ast::transform
