// Tests of FirstIndexOffset: uses of vertex_index and instance_index (parameters and structure
// members) offset by the uniform buffer, the declarations it adds and the record it leaves.

#include "lumo/lang/wgsl/ast/transform/first_index_offset.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

TEST(FirstIndexOffsetTest, OffsetsParameterUsesNotDeclarations) {
    DataMap inputs;
    DataMap outputs;
    Manager manager;
    manager.Add<FirstIndexOffset>();
    auto out = test::RunManager(manager, R"(
fn f(i : u32) -> f32 { return f32(i); }
@vertex fn main(@builtin(vertex_index) vi : u32) -> @builtin(position) vec4f {
  return vec4f(f(vi) + f32(vi * vi));
}
)",
                                inputs, outputs);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
struct lumo_symbol { first_vertex_index : u32, first_instance_index : u32, }
@binding(0) @group(0) var<uniform> lumo_symbol_1 : lumo_symbol;
fn f(i : u32) -> f32 { return f32(i); }
@vertex fn main(@builtin(vertex_index) vi : u32) -> @builtin(position) vec4f {
  return vec4f(f((vi + lumo_symbol_1.first_vertex_index)) + f32(((vi + lumo_symbol_1.first_vertex_index) * (vi + lumo_symbol_1.first_vertex_index))));
}
)"));
    const auto* data = outputs.Get<FirstIndexOffset::Data>();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->has_vertex_index);
    EXPECT_FALSE(data->has_instance_index);
}

// Only instance_index, as a structure member, at the binding point asked for: the structure still
// holds both members.
TEST(FirstIndexOffsetTest, OffsetsStructureMemberAtGivenBindingPoint) {
    DataMap inputs;
    inputs.Add<FirstIndexOffset::BindingPoint>(1u, 2u);
    DataMap outputs;
    Manager manager;
    manager.Add<FirstIndexOffset>();
    auto out = test::RunManager(manager, R"(
struct In { @builtin(instance_index) ii : u32, @location(0) p : f32, }
@vertex fn main(in : In) -> @builtin(position) vec4f { return vec4f(f32(in.ii) + in.p); }
)",
                                inputs, outputs);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
struct lumo_symbol { first_vertex_index : u32, first_instance_index : u32, }
@binding(1) @group(2) var<uniform> lumo_symbol_1 : lumo_symbol;
struct In { @builtin(instance_index) ii : u32, @location(0) p : f32, }
@vertex fn main(in : In) -> @builtin(position) vec4f { return vec4f(f32((in.ii + lumo_symbol_1.first_instance_index)) + in.p); }
)"));
    const auto* data = outputs.Get<FirstIndexOffset::Data>();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->has_vertex_index);
    EXPECT_TRUE(data->has_instance_index);
}

// A vertex stage without either built-in is re-emitted unchanged, and the record still says so.
TEST(FirstIndexOffsetTest, VertexStageWithoutBuiltinsStillReports) {
    const char* kProgram = "@vertex fn main() -> @builtin(position) vec4f { return vec4f(); }\n";
    test::ParsedProgram in = test::ParseAndResolve(kProgram);
    DataMap inputs;
    DataMap outputs;
    auto out = FirstIndexOffset().Apply(in.program, inputs, outputs);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(test::Print(*out), test::Normalize(kProgram));
    const auto* data = outputs.Get<FirstIndexOffset::Data>();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->has_vertex_index);
    EXPECT_FALSE(data->has_instance_index);
}

TEST(FirstIndexOffsetTest, NothingToDoWithoutVertexStage) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
@fragment fn frag() -> @location(0) vec4f { return vec4f(); }
@compute @workgroup_size(1) fn comp() {}
)");
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(FirstIndexOffset().Apply(in.program, inputs, outputs).has_value());
    EXPECT_EQ(outputs.Get<FirstIndexOffset::Data>(), nullptr);
}

}  // namespace
}  // namespace lumo::ast::transform
