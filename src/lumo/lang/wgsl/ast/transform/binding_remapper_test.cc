// Tests of BindingRemapper: moved binding points, access modes looked up by the source point,
// the collision marker, and the error messages.

#include "lumo/lang/wgsl/ast/transform/binding_remapper.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Runs BindingRemapper over one small WGSL program and checks the printed result, the absent
// result and the errors. RunRemapper packs its arguments into a Remappings record and goes through
// the shared test runner, which gives validity and text. Tests that need the returned optional, or
// that print the program themselves, parse the source and call Apply directly.
test::RunOutcome RunRemapper(const char* wgsl,
                             BindingRemapper::BindingPoints points,
                             BindingRemapper::AccessModes access,
                             bool permit_collisions) {
    DataMap inputs;
    inputs.Add<BindingRemapper::Remappings>(std::move(points), std::move(access),
                                            permit_collisions);
    return test::Run<BindingRemapper>(wgsl, inputs);
}

// Two buffers, a texture and a sampler at four distinct points, plus a private variable with no
// binding point that must come through untouched. buf starts as read_write, so a change to read
// shows in the output.
constexpr const char* kRemapperProgram = R"(
@group(0) @binding(1) var<storage, read_write> buf : array<f32>;
@group(0) @binding(2) var<uniform> u : vec4f;
@group(1) @binding(0) var tex : texture_2d<f32>;
@group(1) @binding(1) var smp : sampler;
var<private> p : f32;
@compute @workgroup_size(1) fn main() {
  p = buf[0] + u.x + textureSampleLevel(tex, smp, vec2f(), 0.0).x;
}
)";

// The access entry is looked up by the point declared in the source, also for a moved variable;
// textures and samplers move like buffers; a point no variable uses changes nothing.
TEST(BindingRemapperTest, MovesPointsAndSetsAccess) {
    // buf moves from (0, 1) to (2, 3) and there is an access entry under each: the output must
    // show read, listed at the source point, and not the read_write listed at the new one. The
    // entry for (7, 7) matches no variable.
    auto out = RunRemapper(kRemapperProgram,
                           {{{0, 1}, {2, 3}}, {{1, 0}, {4, 5}}, {{1, 1}, {4, 6}}, {{7, 7}, {8, 8}}},
                           {{{0, 1}, core::Access::kRead}, {{2, 3}, core::Access::kReadWrite}},
                           /*permit_collisions=*/false);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@group(2) @binding(3) var<storage, read> buf : array<f32>;
@group(0) @binding(2) var<uniform> u : vec4f;
@group(4) @binding(5) var tex : texture_2d<f32>;
@group(4) @binding(6) var smp : sampler;
var<private> p : f32;
@compute @workgroup_size(1) fn main() {
  p = buf[0] + u.x + textureSampleLevel(tex, smp, vec2f(), 0.0).x;
}
)"));
}

// With collisions permitted every resource variable gets the marker as its first attribute, and
// two variables may then share a point.
TEST(BindingRemapperTest, PermitCollisionsMarksEveryResource) {
    test::ParsedProgram in = test::ParseAndResolve(kRemapperProgram);
    ASSERT_TRUE(in.program.IsValid());
    DataMap inputs;
    // Moves u onto (0, 1), where buf stays, so that the two really collide.
    inputs.Add<BindingRemapper::Remappings>(BindingRemapper::BindingPoints{{{0, 2}, {0, 1}}},
                                            BindingRemapper::AccessModes{},
                                            /*permit_collisions=*/true);
    DataMap outputs;
    auto out = BindingRemapper().Apply(in.program, inputs, outputs);
    ASSERT_TRUE(out.has_value());
    // main uses both buf and u, now at one point, so the result is valid only if the markers take
    // effect when it is resolved.
    ASSERT_TRUE(out->IsValid()) << out->Diagnostics().Str();
    const std::string text = test::Print(*out);
    EXPECT_NE(text.find("@internal(disable_validation__binding_point_collision) @group(0) "
                        "@binding(1) var<storage, read_write> buf"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("@internal(disable_validation__binding_point_collision) @group(0) "
                        "@binding(1) var<uniform> u"),
              std::string::npos)
        << text;
    // smp is in neither map and keeps its point, yet it is marked too.
    EXPECT_NE(text.find("@internal(disable_validation__binding_point_collision) @group(1) "
                        "@binding(1) var smp"),
              std::string::npos)
        << text;
    // p has no binding point, so it gets no marker.
    EXPECT_EQ(text.find("collision) var<private>"), std::string::npos) << text;
}

TEST(BindingRemapperTest, NothingToDoWithEmptyRemappings) {
    test::ParsedProgram in = test::ParseAndResolve(kRemapperProgram);
    DataMap inputs;
    inputs.Add<BindingRemapper::Remappings>(BindingRemapper::BindingPoints{},
                                            BindingRemapper::AccessModes{},
                                            /*permit_collisions=*/false);
    DataMap outputs;
    // Looks at the optional itself: no value is how Apply reports that there was nothing to do.
    EXPECT_FALSE(BindingRemapper().Apply(in.program, inputs, outputs).has_value());
}

TEST(BindingRemapperTest, Errors) {
    auto missing = test::Run<BindingRemapper>(kRemapperProgram);
    EXPECT_FALSE(missing.valid);
    EXPECT_EQ(missing.text,
              "error: missing transform data for lumo::ast::transform::BindingRemapper");

    // (0, 2) is u, a uniform buffer, for which no access mode can be set.
    auto uniform = RunRemapper(kRemapperProgram, {}, {{{0, 2}, core::Access::kRead}},
                               /*permit_collisions=*/false);
    EXPECT_FALSE(uniform.valid);
    EXPECT_EQ(uniform.text,
              "error: cannot apply access control to variable with address space uniform");

    // buf is a storage buffer, so the address space would be accepted and the mode alone causes
    // the error.
    auto undefined = RunRemapper(kRemapperProgram, {}, {{{0, 1}, core::Access::kUndefined}},
                                 /*permit_collisions=*/false);
    EXPECT_FALSE(undefined.valid);
    EXPECT_EQ(undefined.text, "error: invalid access mode (0)");
}

}  // namespace
}  // namespace lumo::ast::transform
