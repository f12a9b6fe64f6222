// Tests of Robustness: clamping, predication, the ignored bindings and the builtin-call rules, by
// the expected output text.

#include "lumo/lang/wgsl/ast/transform/robustness.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

using RobustAction = Robustness::Action;

// Runs the transform over one WGSL source with `cfg` filed in the inputs under its type, which is
// how the transform finds it. To test the defaults applied when no Config is present, call
// `test::Run` without inputs instead, as the last test does.
test::RunOutcome RunRobustness(const std::string& wgsl, const Robustness::Config& cfg) {
    DataMap inputs;
    inputs.Add<Robustness::Config>(cfg);
    return test::Run<Robustness>(wgsl, inputs);
}

// Sets each of the eight action fields and leaves `ignored_bindings` empty and
// `disable_runtime_array_clamping` false. An action field added to Config has to be added here
// too: left out, it would stay at kClamp, and the predication tests would run with a mix of
// actions.
Robustness::Config AllActions(RobustAction action) {
    Robustness::Config cfg;
    cfg.value_action = action;
    cfg.texture_action = action;
    cfg.function_action = action;
    cfg.private_action = action;
    cfg.push_constant_action = action;
    cfg.storage_action = action;
    cfg.uniform_action = action;
    cfg.workgroup_action = action;
    return cfg;
}

// One clamping example. The members are plain pointers, so they must point at string literals or
// other storage that lasts until the tests run, since gtest keeps the parameters from registration
// on.
struct RobustnessCase {
    const char* name;
    const char* input;
    const char* expected;
};

// gtest finds this operator by argument-dependent lookup and uses it to print the parameter, so a
// failure shows the case name instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const RobustnessCase& c) { return os << c.name; }

class RobustnessClampTest : public testing::TestWithParam<RobustnessCase> {};

// The default configuration (every action kClamp).
TEST_P(RobustnessClampTest, Clamps) {
    auto out = RunRobustness(GetParam().input, Robustness::Config{});
    // Stops before the text comparison when the output is invalid, because `text` then carries
    // diagnostics (see OverrideSizedArrayIsAnError) and a diff against WGSL would hide the real
    // error.
    ASSERT_TRUE(out.valid) << out.text;
    // Only the expected side goes through Normalize. The expected sources can therefore be laid
    // out freely and leave out parentheses that the printed output has, such as those around
    // `textureNumLevels(t) - 1`.
    EXPECT_EQ(out.text, test::Normalize(GetParam().expected));
}

// An index is converted to u32 before `min`, so one comparison covers both ends: for `array<f32,
// 4>`, i = -1 becomes 4294967295 and lands on element 3, not 0. Signed texture coordinates and
// array layers use `clamp` from 0 instead, so -1 becomes 0 there. The constant 2 is known to fit
// four elements and stays, while the constant 5 into a runtime-sized array still needs
// `arrayLength`. For `textureLoad` the level is clamped first into `level_idx`, because the size
// that limits the coordinates is queried at that level.
INSTANTIATE_TEST_SUITE_P(
    Robustness,
    RobustnessClampTest,
    testing::Values(
        RobustnessCase{"SignedUnsignedAndConstantIndex", R"(
@group(0) @binding(0) var<storage, read_write> a : array<f32, 4>;
fn f(i : i32, u : u32) {
  let x = a[i];
  let y = a[u];
  let z = a[2];
}
)",
                       R"(
@group(0) @binding(0) var<storage, read_write> a : array<f32, 4>;
fn f(i : i32, u : u32) {
  let x = a[min(u32(i), 3u)];
  let y = a[min(u, 3u)];
  let z = a[2];
}
)"},
        RobustnessCase{"RuntimeArrayConstantIndex", R"(
struct S { x : u32, arr : array<f32> }
@group(0) @binding(0) var<storage, read_write> buf : S;
fn f() { let x = buf.arr[5]; }
)",
                       R"(
struct S { x : u32, arr : array<f32> }
@group(0) @binding(0) var<storage, read_write> buf : S;
fn f() { let x = buf.arr[min(u32(5), arrayLength(&buf.arr) - 1u)]; }
)"},
        RobustnessCase{"NestedIndex", R"(
var<private> a : array<f32, 8>;
var<private> b : array<i32, 4>;
fn f(i : i32) { let x = a[b[i]]; }
)",
                       R"(
var<private> a : array<f32, 8>;
var<private> b : array<i32, 4>;
fn f(i : i32) { let x = a[min(u32(b[min(u32(i), 3u)]), 7u)]; }
)"},
        RobustnessCase{"MatrixVectorAndSwizzleIndex", R"(
fn f(i : i32, w : vec2<u32>) -> f32 {
  var m : mat3x4<f32>;
  var v : vec4<f32>;
  var wv = w;
  let c = m[i];
  let x = v[w.x];
  let y = v[wv.x];
  return x + y + c.x;
}
)",
                       R"(
fn f(i : i32, w : vec2<u32>) -> f32 {
  var m : mat3x4<f32>;
  var v : vec4<f32>;
  var wv = w;
  let c = m[min(u32(i), 2u)];
  let x = v[w.x];
  let y = v[min(wv.x, 3u)];
  return x + y + c.x;
}
)"},
        RobustnessCase{"ValueIndex", R"(
fn f(i : i32, arr : array<i32, 5>) -> i32 { return arr[i]; }
)",
                       R"(
fn f(i : i32, arr : array<i32, 5>) -> i32 { return arr[min(u32(i), 4u)]; }
)"},
        // A pointer-valued runtime array is given to arrayLength as it is.
        RobustnessCase{"PointerToRuntimeArray", R"(
@group(0) @binding(0) var<storage, read_write> arr : array<u32>;
fn f(i : u32) -> u32 {
  let p = &arr;
  return p[i];
}
)",
                       R"(
@group(0) @binding(0) var<storage, read_write> arr : array<u32>;
fn f(i : u32) -> u32 {
  let p = &arr;
  return p[min(i, arrayLength(p) - 1u)];
}
)"},
        RobustnessCase{"TextureLoadSignedCoordsAndLevel", R"(
@group(0) @binding(0) var t : texture_2d<f32>;
fn f(c : vec2<i32>, l : i32) -> vec4<f32> { return textureLoad(t, c, l); }
)",
                       R"(
@group(0) @binding(0) var t : texture_2d<f32>;
fn f(c : vec2<i32>, l : i32) -> vec4<f32> {
  let level_idx = min(u32(l), textureNumLevels(t) - 1);
  return textureLoad(t, clamp(c, vec2(0), vec2<i32>(textureDimensions(t, level_idx) - vec2(1))), level_idx);
}
)"},
        RobustnessCase{"TextureLoadArrayAndUnsignedCoords", R"(
@group(0) @binding(0) var t : texture_2d_array<f32>;
fn f(c : vec2<u32>, a : i32, l : u32) -> vec4<f32> { return textureLoad(t, c, a, l); }
)",
                       R"(
@group(0) @binding(0) var t : texture_2d_array<f32>;
fn f(c : vec2<u32>, a : i32, l : u32) -> vec4<f32> {
  let level_idx = min(u32(l), textureNumLevels(t) - 1);
  return textureLoad(t, min(c, textureDimensions(t, level_idx) - vec2(1)), clamp(a, 0, i32(textureNumLayers(t) - 1)), level_idx);
}
)"},
        // textureStore, textureDimensions without level and textureSample are left alone.
        RobustnessCase{"OtherTextureBuiltinsUntouched", R"(
@group(0) @binding(0) var s : texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(1) var t : texture_2d<f32>;
@group(0) @binding(2) var smp : sampler;
fn f(c : vec2<i32>) -> vec4<f32> {
  textureStore(s, c, vec4<f32>());
  let d = textureDimensions(t);
  return textureSample(t, smp, vec2<f32>());
}
)",
                       R"(
@group(0) @binding(0) var s : texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(1) var t : texture_2d<f32>;
@group(0) @binding(2) var smp : sampler;
fn f(c : vec2<i32>) -> vec4<f32> {
  textureStore(s, c, vec4<f32>());
  let d = textureDimensions(t);
  return textureSample(t, smp, vec2<f32>());
}
)"}));

TEST(RobustnessTest, DisableRuntimeArrayClampingWins) {
    Robustness::Config cfg;
    // kIgnore alone would leave `arr[i]` as written. The `u32(i)` in the expected text shows that
    // the flag is honoured before the action is looked at; `arr[u]` is u32 already and gains no
    // conversion.
    cfg.storage_action = RobustAction::kIgnore;
    cfg.disable_runtime_array_clamping = true;
    auto out = RunRobustness(R"(
@group(0) @binding(0) var<storage, read_write> arr : array<f32>;
fn f(i : i32, u : u32) { let x = arr[i] + arr[u]; }
)",
                             cfg);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@group(0) @binding(0) var<storage, read_write> arr : array<f32>;
fn f(i : i32, u : u32) { let x = arr[u32(i)] + arr[u]; }
)"));
}

// The binding is exempt where it is named, not through a pointer parameter.
TEST(RobustnessTest, IgnoredBindingsDoNotCoverPointerParameters) {
    Robustness::Config cfg;
    // Exempts `a` at group 0, binding 0; `b` at binding 1 is the control and is still clamped to
    // 3. Inside `g`, `p[i]` is clamped although the sole caller passes `&a`, since the index there
    // is rooted in the parameter and not in the variable.
    cfg.ignored_bindings.insert(BindingPoint{0, 0});
    auto out = RunRobustness(R"(
@group(0) @binding(0) var<storage, read_write> a : array<f32, 4>;
@group(0) @binding(1) var<storage, read_write> b : array<f32, 4>;
fn g(p : ptr<storage, array<f32, 4>, read_write>, i : i32) -> f32 { return p[i]; }
fn f(i : i32) -> f32 { return a[i] + b[i] + g(&a, i); }
)",
                             cfg);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@group(0) @binding(0) var<storage, read_write> a : array<f32, 4>;
@group(0) @binding(1) var<storage, read_write> b : array<f32, 4>;
fn g(p : ptr<storage, array<f32, 4>, read_write>, i : i32) -> f32 { return p[min(u32(i), 3u)]; }
fn f(i : i32) -> f32 { return a[i] + b[min(u32(i), 3u)] + g(&a, i); }
)"));
}

// value_action governs values; the address space's action governs references.
TEST(RobustnessTest, ValueActionOnlyForValues) {
    Robustness::Config cfg;
    // The parameter `arr` is a value, so `arr[i]` follows this action and stays. `p` is a
    // `var<private>`, so `p[i]` is a reference governed by `private_action`, still at kClamp, and
    // its limit is 3 - 1 = 2.
    cfg.value_action = RobustAction::kIgnore;
    auto out = RunRobustness(R"(
var<private> p : array<i32, 3>;
fn f(i : i32, arr : array<i32, 3>) -> i32 { return arr[i] + p[i]; }
)",
                             cfg);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
var<private> p : array<i32, 3>;
fn f(i : i32, arr : array<i32, 3>) -> i32 { return arr[i] + p[min(u32(i), 2u)]; }
)"));
}

// The index is stored in a `let` so that it is evaluated once and the check and the access see the
// same value. The comparison is made in u32: with four elements, 3 passes, while 4 and -1
// (4294967295) fail. A load goes through a `var`, which WGSL zero-initializes, so a skipped load
// gives 0; a store needs just the `if`. Each access gets its own index and predicate, even when
// both use `i`.
TEST(RobustnessTest, PredicatedLoadAndStore) {
    auto out = RunRobustness(R"(
struct S { arr : array<f32> }
@group(0) @binding(0) var<storage, read_write> buf : S;
fn f(i : i32, v : f32) {
  let x = buf.arr[i];
  buf.arr[i] = v;
}
)",
                             AllActions(RobustAction::kPredicate));
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
struct S { arr : array<f32> }
@group(0) @binding(0) var<storage, read_write> buf : S;
fn f(i : i32, v : f32) {
  let index = i;
  let predicate = u32(index) <= arrayLength(&buf.arr) - 1u;
  var predicated_expr : f32;
  if (predicate) { predicated_expr = buf.arr[index]; }
  let x = predicated_expr;
  let index_1 = i;
  let predicate_1 = u32(index_1) <= arrayLength(&buf.arr) - 1u;
  if (predicate_1) { buf.arr[index_1] = v; }
}
)"));
}

// The inner value is consumed, so the outer predicate does not include it.
TEST(RobustnessTest, PredicatedNestedAccess) {
    auto out = RunRobustness(R"(
var<private> a : array<f32, 8>;
var<private> b : array<i32, 4>;
fn f(i : i32) -> f32 { return a[b[i]]; }
)",
                             AllActions(RobustAction::kPredicate));
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
var<private> a : array<f32, 8>;
var<private> b : array<i32, 4>;
fn f(i : i32) -> f32 {
  let index = i;
  let predicate = u32(index) <= 3u;
  var predicated_expr : i32;
  if (predicate) { predicated_expr = b[index]; }
  let index_1 = predicated_expr;
  let predicate_1 = u32(index_1) <= 7u;
  var predicated_expr_1 : f32;
  if (predicate_1) { predicated_expr_1 = a[index_1]; }
  return predicated_expr_1;
}
)"));
}

// A pointer cannot carry the outcome of its bounds check, so `g` gains a bool parameter and each
// call passes the caller's predicate alongside the pointer. `&buf.x` involves no index and passes
// `true`. The call itself is not guarded: with an out-of-range `i`, `g` still runs and skips only
// the access through `p`. Signature and call sites must change together or the output would not
// resolve.
TEST(RobustnessTest, PredicatedPointerParameter) {
    auto out = RunRobustness(R"(
struct S { x : i32, arr : array<i32> }
@group(0) @binding(0) var<storage, read_write> buf : S;
fn g(p : ptr<storage, i32, read_write>) { *p = 1; }
fn f(i : i32) {
  g(&buf.x);
  g(&buf.arr[i]);
}
)",
                             AllActions(RobustAction::kPredicate));
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
struct S { x : i32, arr : array<i32> }
@group(0) @binding(0) var<storage, read_write> buf : S;
fn g(p : ptr<storage, i32, read_write>, p_predicate : bool) { if (p_predicate) { *p = 1; } }
fn f(i : i32) {
  g(&buf.x, true);
  let index = i;
  let predicate = u32(index) <= arrayLength(&buf.arr) - 1u;
  g(&buf.arr[index], predicate);
}
)"));
}

// A call whose result is unused is simply wrapped in the `if`; one whose result is used also needs
// a zero-initialized variable, declared outside the `if` so that the later `let` can read it.
// `workgroupUniformLoad` also acts as a barrier, so its skipped branch calls `workgroupBarrier()`;
// otherwise an out-of-range index would drop the synchronization along with the load.
TEST(RobustnessTest, PredicatedAtomicsAndWorkgroupUniformLoad) {
    auto out = RunRobustness(R"(
struct S { counters : array<atomic<u32>> }
@group(0) @binding(0) var<storage, read_write> buf : S;
var<workgroup> w : array<u32, 4>;
@compute @workgroup_size(1)
fn f(@builtin(local_invocation_index) i : u32, @builtin(workgroup_id) wid : vec3<u32>) {
  atomicAdd(&buf.counters[i], 1u);
  let old = atomicAdd(&buf.counters[i], 2u);
  let v = workgroupUniformLoad(&w[wid.x]);
}
)",
                             AllActions(RobustAction::kPredicate));
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
struct S { counters : array<atomic<u32>> }
@group(0) @binding(0) var<storage, read_write> buf : S;
var<workgroup> w : array<u32, 4>;
@compute @workgroup_size(1)
fn f(@builtin(local_invocation_index) i : u32, @builtin(workgroup_id) wid : vec3<u32>) {
  let index = i;
  let predicate = u32(index) <= arrayLength(&buf.counters) - 1u;
  if (predicate) { atomicAdd(&buf.counters[index], 1u); }
  let index_1 = i;
  let predicate_1 = u32(index_1) <= arrayLength(&buf.counters) - 1u;
  var predicated_value : u32;
  if (predicate_1) { predicated_value = atomicAdd(&buf.counters[index_1], 2u); }
  let old = predicated_value;
  let index_2 = wid.x;
  let predicate_2 = u32(index_2) <= 3u;
  var predicated_value_1 : u32;
  if (predicate_2) { predicated_value_1 = workgroupUniformLoad(&w[index_2]); } else { workgroupBarrier(); }
  let v = predicated_value_1;
}
)"));
}

// `&` does not short-circuit, so `textureDimensions` is evaluated even when the level check fails,
// and its level is therefore limited with `min`. With 3 levels and level 5, the size is queried at
// level 2 and 5 < 3 makes the condition false. Converting the coordinates to u32 turns -1 into
// 4294967295, so `<` alone rejects both negative and too large values. A skipped load yields a
// zero vector.
TEST(RobustnessTest, PredicatedTextureLoad) {
    auto out = RunRobustness(R"(
@group(0) @binding(0) var t : texture_2d<f32>;
fn f(c : vec2<i32>, l : i32) -> vec4<f32> {
  let v = textureLoad(t, c, l);
  return v;
}
)",
                             AllActions(RobustAction::kPredicate));
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
@group(0) @binding(0) var t : texture_2d<f32>;
fn f(c : vec2<i32>, l : i32) -> vec4<f32> {
  let level_idx = u32(l);
  let num_levels = textureNumLevels(t);
  let coords = vec2<u32>(c);
  var predicated_value : vec4<f32>;
  if ((level_idx < num_levels) & all(coords < textureDimensions(t, min(level_idx, num_levels - 1)))) {
    predicated_value = textureLoad(t, coords, level_idx);
  }
  let v = predicated_value;
  return v;
}
)"));
}

// A module-scope override-expression initializer has no statement to guard: its index is
// clamped, also under predication.
TEST(RobustnessTest, ModuleScopeOverrideIndexIsClampedUnderPredication) {
    // The limit 3 comes from the four components of the vector. With o = 100, `o / 20` is 5, the
    // index becomes 3 and `v` is 4. The index is u32 already, so no conversion is added.
    auto out = RunRobustness(R"(
override o : u32;
var<private> v = vec4u(1, 2, 3, 4)[o / 20];
)",
                             AllActions(RobustAction::kPredicate));
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
override o : u32;
var<private> v = vec4u(1, 2, 3, 4)[min((o / 20), 3u)];
)"));
}

// A negative abstract constant is spelled with its materialized type before the conversion to
// u32: u32(-1) of the abstract -1 would not resolve.
TEST(RobustnessTest, NegativeAbstractLevelAndCoordinates) {
    auto clamped = RunRobustness(R"(
@group(0) @binding(0) var t : texture_2d<f32>;
fn f() -> vec4<f32> { return textureLoad(t, vec2(1, 1), -1); }
)",
                                 Robustness::Config{});
    ASSERT_TRUE(clamped.valid) << clamped.text;
    // Searches the raw output, so the string must match the printer's own parentheses, unlike the
    // normalized comparisons elsewhere. `i32(-1)` converts to 4294967295 in u32, and `min` then
    // picks the last level.
    EXPECT_NE(clamped.text.find("let level_idx = min(u32(i32((-1))), (textureNumLevels(t) - 1));"),
              std::string::npos)
        << clamped.text;
    // A 1D texture takes a scalar coordinate, so the conversion is plain `u32` and not
    // `vec2<u32>`.
    auto predicated = RunRobustness(R"(
@group(0) @binding(0) var t : texture_1d<f32>;
fn f() -> vec4<f32> { return textureLoad(t, -1, 0); }
)",
                                    AllActions(RobustAction::kPredicate));
    ASSERT_TRUE(predicated.valid) << predicated.text;
    EXPECT_NE(predicated.text.find("let coords = u32(i32((-1)));"), std::string::npos)
        << predicated.text;
}

// The clamp limit is built from the element count, and `n` has no value until overrides are
// substituted. The transform then reports an error through an invalid program instead of leaving
// the index unguarded.
TEST(RobustnessTest, OverrideSizedArrayIsAnError) {
    auto out = RunRobustness(R"(
override n : u32;
var<workgroup> a : array<u32, n>;
@compute @workgroup_size(1)
fn f(@builtin(local_invocation_index) i : u32) { a[i] = 1u; }
)",
                             Robustness::Config{});
    EXPECT_FALSE(out.valid);
    // Matches just the message, so the test does not depend on whatever else the diagnostic text
    // contains.
    EXPECT_NE(out.text.find("array size is an override-expression, when expected a "
                            "constant-expression.\nWas the SubstituteOverride transform run?"),
              std::string::npos)
        << out.text;
}

// Without a Config the defaults apply, and a program without accesses still comes back.
TEST(RobustnessTest, NoConfigClampsAndAlwaysReturnsAProgram) {
    test::ParsedProgram in = test::ParseAndResolve("fn f() {}");
    DataMap inputs;
    DataMap outputs;
    // Calls Apply directly instead of through `test::Run`, so that the optional result itself can
    // be checked: it must hold a program even though `fn f() {}` gives the transform nothing to
    // rewrite.
    auto result = Robustness().Apply(in.program, inputs, outputs);
    // Must be an ASSERT, since the next line dereferences `result`.
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->IsValid());
    // No inputs are passed, so no Config is found and `private_action` falls back to kClamp; the
    // two-element array gives the limit 1. The index on the left of an assignment is clamped in
    // place, just like one in a load.
    auto out = test::Run<Robustness>("var<private> a : array<i32, 2>;\nfn f(i : i32) { a[i] = 1; }");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(
                            "var<private> a : array<i32, 2>;\nfn f(i : i32) { a[min(u32(i), 1u)] = 1; }"));
}

}  // namespace
}  // namespace lumo::ast::transform
