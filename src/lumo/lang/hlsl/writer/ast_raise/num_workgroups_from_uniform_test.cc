// Tests of NumWorkgroupsFromUniform as printed WGSL.
#include "lumo/lang/hlsl/writer/ast_raise/num_workgroups_from_uniform.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

// Each case: the input (entry points already canonicalised: builtins are members of input
// structures), the configured binding point, and the output. The uniform's structure and
// variable come before every cloned declaration.
struct NumWorkgroupsCase {
    const char* name;
    const char* wgsl;
    std::optional<BindingPoint> binding;
    const char* expected;
};

const NumWorkgroupsCase kNumWorkgroupsCases[] = {
    // The other builtin stays; each read of the removed member becomes a read of the uniform.
    {"OtherMemberKeptAtConfiguredBinding",
     R"(
struct In { @builtin(num_workgroups) nw : vec3<u32>, @builtin(global_invocation_id) gid : vec3<u32> }
@group(0) @binding(0) var<storage, read_write> out : array<u32>;
@compute @workgroup_size(1) fn main(in : In) {
  out[in.gid.x] = in.nw.x * in.nw.y + in.gid.y;
}
)",
     BindingPoint{2, 5},
     R"(
struct lumo_symbol { num_workgroups : vec3<u32> }
@group(2) @binding(5) var<uniform> lumo_symbol_1 : lumo_symbol;
struct In { @builtin(global_invocation_id) gid : vec3<u32> }
@group(0) @binding(0) var<storage, read_write> out : array<u32>;
@compute @workgroup_size(1) fn main(in : In) {
  out[in.gid.x] = lumo_symbol_1.num_workgroups.x * lumo_symbol_1.num_workgroups.y + in.gid.y;
}
)"},
    // A structure holding only the builtin goes, with the parameter; the group follows the
    // largest bound one (1), whatever the declaration order.
    {"OnlyMemberRemovesParameterAndStructure",
     R"(
@group(1) @binding(3) var<storage, read_write> out : vec3<u32>;
@group(0) @binding(7) var<uniform> u : vec4<u32>;
struct In { @builtin(num_workgroups) nw : vec3<u32> }
@compute @workgroup_size(1) fn main(in : In) {
  out = in.nw + u.xyz;
}
)",
     std::nullopt,
     R"(
struct lumo_symbol { num_workgroups : vec3<u32> }
@group(2) @binding(0) var<uniform> lumo_symbol_1 : lumo_symbol;
@group(1) @binding(3) var<storage, read_write> out : vec3<u32>;
@group(0) @binding(7) var<uniform> u : vec4<u32>;
@compute @workgroup_size(1) fn main() {
  out = lumo_symbol_1.num_workgroups + u.xyz;
}
)"},
    // Without bound variables: group 0, binding 0. Two entry points share one uniform; the
    // fresh names avoid the program's own lumo_symbol.
    {"TwoEntryPointsShareOneUniform",
     R"(
var<workgroup> lumo_symbol : u32;
struct A { @builtin(num_workgroups) n : vec3<u32> }
struct B { @builtin(local_invocation_index) li : u32, @builtin(num_workgroups) n : vec3<u32> }
@compute @workgroup_size(1) fn a(pa : A) { lumo_symbol = pa.n.z; }
@compute @workgroup_size(1) fn b(pb : B) { lumo_symbol = pb.n.x + pb.li; }
)",
     std::nullopt,
     R"(
struct lumo_symbol_1 { num_workgroups : vec3<u32> }
@group(0) @binding(0) var<uniform> lumo_symbol_2 : lumo_symbol_1;
var<workgroup> lumo_symbol : u32;
struct B { @builtin(local_invocation_index) li : u32 }
@compute @workgroup_size(1) fn a() { lumo_symbol = lumo_symbol_2.num_workgroups.z; }
@compute @workgroup_size(1) fn b(pb : B) { lumo_symbol = lumo_symbol_2.num_workgroups.x + pb.li; }
)"},
    // Only compute entry points are looked at: an ordinary function taking such a structure
    // keeps its parameter and its read, and no uniform is declared.
    {"OrdinaryFunctionUntouched",
     R"(
struct In { @builtin(num_workgroups) nw : vec3<u32> }
fn f(in : In) -> u32 { return in.nw.x; }
@compute @workgroup_size(1) fn main() { let x = f(In(vec3<u32>(1u))); }
)",
     std::nullopt,
     R"(
struct In { @builtin(num_workgroups) nw : vec3<u32> }
fn f(in : In) -> u32 { return in.nw.x; }
@compute @workgroup_size(1) fn main() { let x = f(In(vec3<u32>(1u))); }
)"},
};

class NumWorkgroupsFromUniformTest : public ::testing::TestWithParam<NumWorkgroupsCase> {};

TEST_P(NumWorkgroupsFromUniformTest, Transforms) {
    const NumWorkgroupsCase& row = GetParam();
    ast::transform::DataMap inputs;
    inputs.Add<NumWorkgroupsFromUniform::Config>(row.binding);
    auto out = ast::transform::test::Run<NumWorkgroupsFromUniform>(row.wgsl, inputs);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, ast::transform::test::Normalize(row.expected));
}

INSTANTIATE_TEST_SUITE_P(,
                         NumWorkgroupsFromUniformTest,
                         ::testing::ValuesIn(kNumWorkgroupsCases),
                         [](const ::testing::TestParamInfo<NumWorkgroupsCase>& info) {
                             return std::string(info.param.name);
                         });

// After CanonicalizeEntryPointIO, which moved the builtin parameter into an input structure.
TEST(NumWorkgroupsFromUniformApplyTest, AfterCanonicalizeEntryPointIO) {
    ast::transform::DataMap inputs;
    inputs.Add<NumWorkgroupsFromUniform::Config>(BindingPoint{0, 1});
    auto out = ast::transform::test::Run<ast::transform::CanonicalizeEntryPointIO,
                                         NumWorkgroupsFromUniform>(R"(
@group(0) @binding(0) var<storage, read_write> out : array<vec3<u32>>;
@compute @workgroup_size(1)
fn main(@builtin(num_workgroups) n : vec3<u32>, @builtin(workgroup_id) w : vec3<u32>) {
  out[w.x] = n;
}
)",
                                                                   inputs);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, ast::transform::test::Normalize(R"(
struct lumo_symbol_2 { num_workgroups : vec3<u32> }
@group(0) @binding(1) var<uniform> lumo_symbol_3 : lumo_symbol_2;
@group(0) @binding(0) var<storage, read_write> out : array<vec3<u32>>;
struct lumo_symbol_1 { @builtin(workgroup_id) w : vec3<u32> }
fn main_inner(n : vec3<u32>, w : vec3<u32>) { out[w.x] = n; }
@compute @workgroup_size(1) fn main(lumo_symbol : lumo_symbol_1) {
  main_inner(lumo_symbol_3.num_workgroups, lumo_symbol.w);
}
)"));
}

TEST(NumWorkgroupsFromUniformApplyTest, NothingToDoWithoutTheBuiltin) {
    auto parsed = ast::transform::test::ParseAndResolve(
        "@compute @workgroup_size(1) fn main(@builtin(workgroup_id) w : vec3<u32>) {}\n");
    ASSERT_TRUE(parsed.program.IsValid());
    ast::transform::DataMap inputs;
    inputs.Add<NumWorkgroupsFromUniform::Config>(std::nullopt);
    ast::transform::DataMap outputs;
    EXPECT_FALSE(NumWorkgroupsFromUniform().Apply(parsed.program, inputs, outputs).has_value());
}

TEST(NumWorkgroupsFromUniformApplyTest, MissingConfigFailsEvenWithoutTheBuiltin) {
    auto out = ast::transform::test::Run<NumWorkgroupsFromUniform>(
        "@compute @workgroup_size(1) fn main() {}\n");
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.text,
              "error: missing transform data for lumo::hlsl::writer::NumWorkgroupsFromUniform");
}

}  // namespace
}  // namespace lumo::hlsl::writer
