// Tests of DemoteToHelper.

#include "lumo/lang/wgsl/ast/transform/demote_to_helper.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

TEST(DemoteToHelperTest, NoDiscardMeansNothingToDo) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
@group(0) @binding(0) var<storage, read_write> buf : array<u32, 4>;
@fragment fn main() { buf[0] = 1u; }
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(DemoteToHelper().Apply(in.program, inputs, outputs).has_value());
}

// A discard in a callee processes the entry point and the callee; returns of the entry point
// discard for real, returns of the callee do not; storage writes and atomic read-modify-writes
// are masked, private and function writes, phony assignments and atomicLoad are not.
TEST(DemoteToHelperTest, DiscardInCalleeMasksWrites) {
    auto out = test::Run<DemoteToHelper>(R"(
struct S { x : i32, counter : atomic<u32> }
@group(0) @binding(0) var<storage, read_write> buf : S;
var<private> p : i32;
fn g() -> i32 { buf.x = 7; return 3; }
fn f(v : f32) {
  if (v > 0.5) { discard; }
  if (v > 0.7) { return; }
  buf.x = 1;
}
@fragment fn main(@location(0) v : f32) {
  var l : i32;
  f(v);
  l = 2;
  p = 3;
  _ = buf.x;
  buf.x = g();
  atomicAdd(&buf.counter, 1u);
  let old = atomicAdd(&buf.counter, 1u);
  let now = atomicLoad(&buf.counter);
  if (v > 0.9) { return; }
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
var<private> lumo_discarded = false;
struct S { x : i32, counter : atomic<u32> }
@group(0) @binding(0) var<storage, read_write> buf : S;
var<private> p : i32;
fn g() -> i32 { if (!lumo_discarded) { buf.x = 7; } return 3; }
fn f(v : f32) {
  if (v > 0.5) { lumo_discarded = true; }
  if (v > 0.7) { return; }
  if (!lumo_discarded) { buf.x = 1; }
}
@fragment fn main(@location(0) v : f32) {
  var l : i32;
  f(v);
  l = 2;
  p = 3;
  _ = buf.x;
  let lumo_symbol : i32 = g();
  if (!lumo_discarded) { buf.x = lumo_symbol; }
  if (!lumo_discarded) { atomicAdd(&buf.counter, 1u); }
  var lumo_symbol_1 : u32;
  if (!lumo_discarded) { lumo_symbol_1 = atomicAdd(&buf.counter, 1u); }
  let old = lumo_symbol_1;
  let now = atomicLoad(&buf.counter);
  if (v > 0.9) {
    if (lumo_discarded) { discard; }
    return;
  }
  if (lumo_discarded) { discard; }
}
)"));
}

// Functions reached only from an entry point that never discards stay as they are; the flag's
// name avoids one already taken; a body that always returns gets no trailing check.
TEST(DemoteToHelperTest, OnlyDiscardingEntryPointsAndTakenName) {
    auto out = test::Run<DemoteToHelper>(R"(
@group(0) @binding(0) var<storage, read_write> buf : array<u32, 4>;
@group(0) @binding(1) var t : texture_storage_2d<rgba8unorm, write>;
var<private> lumo_discarded : i32;
fn h() { buf[1] = 1u; }
@compute @workgroup_size(1) fn c() { h(); }
@fragment fn main(@location(0) v : f32) -> @location(0) vec4<f32> {
  if (v > 0.5) { discard; }
  textureStore(t, vec2<i32>(), vec4<f32>());
  return vec4<f32>();
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
var<private> lumo_discarded_1 = false;
@group(0) @binding(0) var<storage, read_write> buf : array<u32, 4>;
@group(0) @binding(1) var t : texture_storage_2d<rgba8unorm, write>;
var<private> lumo_discarded : i32;
fn h() { buf[1] = 1u; }
@compute @workgroup_size(1) fn c() { h(); }
@fragment fn main(@location(0) v : f32) -> @location(0) vec4<f32> {
  if (v > 0.5) { lumo_discarded_1 = true; }
  if (!lumo_discarded_1) { textureStore(t, vec2<i32>(), vec4<f32>()); }
  if (lumo_discarded_1) { discard; }
  return vec4<f32>();
}
)"));
}

}  // namespace
}  // namespace lumo::ast::transform
