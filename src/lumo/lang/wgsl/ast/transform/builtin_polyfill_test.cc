// Tests of BuiltinPolyfill by expected text: the generated helpers for scalar and vector types,
// their names and reuse, what is left alone (constant and override expressions, switches off,
// other types), shift masks, float versus integer modulo, placement, and the bgra8unorm rewrite.
// The helpers' values are checked on a device in builtin_polyfill_vulkan_test.cc.

#include "lumo/lang/wgsl/ast/transform/builtin_polyfill.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

using Builtins = BuiltinPolyfill::Builtins;
using Level = BuiltinPolyfill::Level;

// Wraps the switches in a Config, the only way BuiltinPolyfill receives them, and runs the
// transform on `wgsl`. The outcome carries `valid` and the printed `text`; the tests assert
// `valid` first and print the text on failure, since comparing the text of an invalid program
// would say little.
test::RunOutcome RunPolyfill(const char* wgsl, const Builtins& builtins) {
    DataMap inputs;
    inputs.Add<BuiltinPolyfill::Config>(builtins);
    return test::Run<BuiltinPolyfill>(wgsl, inputs);
}

/// Every switch on, every level kFull, as the HLSL sanitizer asks (with bgra8unorm too).
Builtins Everything() {
    Builtins b;
    b.acosh = Level::kFull;
    b.asinh = true;
    b.atanh = Level::kFull;
    b.bgra8unorm = true;
    b.shift_amount_mask = true;
    b.integer_clamp = true;
    b.count_leading_zeros = true;
    b.count_trailing_zeros = true;
    b.float_to_int_conversion = true;
    b.extract_bits = Level::kFull;
    b.first_leading_bit = true;
    b.first_trailing_bit = true;
    b.fwidth_fine = true;
    b.insert_bits = Level::kFull;
    b.integer_div_mod = true;
    b.float_modulo = true;
    b.reflect_vec2_f32 = true;
    b.saturate = true;
    b.integer_sign = true;
    b.sample_clamp_to_edge = true;
    b.workgroup_uniform_load = true;
    b.packed_dot4 = true;
    b.pack_unpack_4x8 = true;
    b.pack_4xu8_clamp = true;
    return b;
}

/// A program that calls every builtin the transform knows, on run-time values.
constexpr const char* kEveryBuiltin = R"(
@group(0) @binding(0) var t : texture_2d<f32>;
@group(0) @binding(1) var smp : sampler;
@group(0) @binding(2) var st : texture_storage_2d<bgra8unorm, write>;
var<workgroup> w : u32;
@compute @workgroup_size(1) fn main() {
  var f = 0.5;
  var i = 3;
  var u = 3u;
  var v2 = vec2f(1.0, 2.0);
  _ = acosh(f + 1.0);
  _ = asinh(f);
  _ = atanh(f);
  _ = clamp(i, 1, 2);
  _ = countLeadingZeros(u);
  _ = countTrailingZeros(u);
  _ = dot4I8Packed(u, u);
  _ = dot4U8Packed(u, u);
  _ = extractBits(i, u, u);
  _ = firstLeadingBit(i);
  _ = firstTrailingBit(u);
  _ = insertBits(i, i, u, u);
  _ = pack4xI8(vec4i(i));
  _ = pack4xU8(vec4u(u));
  _ = pack4xI8Clamp(vec4i(i));
  _ = pack4xU8Clamp(vec4u(u));
  _ = reflect(v2, v2);
  _ = saturate(f);
  _ = sign(i);
  _ = unpack4xI8(u);
  _ = unpack4xU8(u);
  _ = workgroupUniformLoad(&w);
  _ = textureSampleBaseClampToEdge(t, smp, v2);
  textureStore(st, vec2i(i), vec4f(f));
  _ = i / i;
  _ = i % i;
  _ = f % f;
  _ = i << u;
  _ = i32(f);
}
)";

// Runs one parsed program through three configurations. The last one, with everything on, shows
// that the program does hold work for the transform, so the two empty results before it come from
// the configuration and not from the input.
TEST(BuiltinPolyfillTest, NoConfigOrEverythingOffGivesNothing) {
    test::ParsedProgram in = test::ParseAndResolve(kEveryBuiltin);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap outputs;
    {
        DataMap inputs;
        // With no Config in the map at all, Apply returns an empty result instead of failing.
        EXPECT_FALSE(BuiltinPolyfill{}.Apply(in.program, inputs, outputs).has_value());
    }
    {
        DataMap inputs;
        // A default Builtins has every bool false and every Level at kNone, so the Config is found
        // but asks for nothing.
        inputs.Add<BuiltinPolyfill::Config>(Builtins{});
        EXPECT_FALSE(BuiltinPolyfill{}.Apply(in.program, inputs, outputs).has_value());
    }
    {
        DataMap inputs;
        inputs.Add<BuiltinPolyfill::Config>(Everything());
        auto out = BuiltinPolyfill{}.Apply(in.program, inputs, outputs);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(test::CheckOutput(*out), "");
        const std::string text = test::Print(*out);
        // The list looks for one trace of each rewrite: helper names, the changed texture format,
        // the swizzled store value and the mask that `i << u` receives. `lumo_sinh` is the helper
        // for asinh. No fwidthFine helper is listed, because derivatives are allowed only in
        // fragment shaders and this program has a compute entry point; NumericHelpers covers it.
        for (const char* name : {"lumo_acosh",
                                 "lumo_sinh",
                                 "lumo_atanh",
                                 "lumo_clamp",
                                 "lumo_count_leading_zeros",
                                 "lumo_count_trailing_zeros",
                                 "lumo_dot4_i8_packed",
                                 "lumo_dot4_u8_packed",
                                 "lumo_extract_bits",
                                 "lumo_first_leading_bit",
                                 "lumo_first_trailing_bit",
                                 "lumo_insert_bits",
                                 "lumo_pack_4xi8",
                                 "lumo_pack_4xu8",
                                 "lumo_pack_4xi8_clamp",
                                 "lumo_pack_4xu8_clamp",
                                 "lumo_reflect",
                                 "lumo_saturate",
                                 "lumo_sign",
                                 "lumo_unpack_4xi8",
                                 "lumo_unpack_4xu8",
                                 "lumo_workgroupUniformLoad",
                                 "lumo_textureSampleBaseClampToEdge",
                                 "lumo_div",
                                 "lumo_mod",
                                 "lumo_float_mod",
                                 "lumo_ftoi",
                                 "texture_storage_2d<rgba8unorm, write>",
                                 "vec4f(f).bgra",
                                 "(u & 31)"}) {
            EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
        }
        // The old format must be gone from the declaration too, not just joined by the new one: a
        // store swizzled for rgba8unorm into a texture still declared bgra8unorm would swap red
        // and blue.
        EXPECT_EQ(text.find("bgra8unorm"), std::string::npos) << text;
    }
}

// The integer division widens a scalar right operand; the signed modulo takes the subtraction
// branch when either operand is negative; the unsigned helpers have no minimum-value test.
TEST(BuiltinPolyfillTest, IntegerDivisionAndModulo) {
    // The signed helpers replace the divisor by 1 in two cases: when it is 0, and when the minimum
    // value is divided by -1, whose quotient 2147483648 does not fit an i32. Thus 7 / 0 gives 7,
    // and -2147483648 / -1 gives -2147483648. Unsigned operands can only meet the first case, so
    // 7u % 0u becomes 7u % 1u, which is 0.
    Builtins b;
    b.integer_div_mod = true;
    auto out = RunPolyfill(R"(
@compute @workgroup_size(1) fn main() {
  var a = vec3<i32>(1, 2, 3);
  var s = 2;
  var u = 7u;
  let q = a / s;
  let r = s % s;
  let m = u % u;
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // In `lumo_mod` the sign bit of `lhs | rhs_or_one` is set when either operand is negative.
    // Then the remainder is built by subtraction: for -7 % 3 the quotient is -2, the product -6
    // and the result -1. The u32 modulo has other operand types and needs its own function, hence
    // the `_1` suffix.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_div(lhs : vec3<i32>, rhs : i32) -> vec3<i32> {
  let r = vec3<i32>(rhs);
  return (lhs / select(r, vec3(1), ((r == vec3(0)) | ((lhs == vec3(-2147483648)) & (r == vec3(-1))))));
}
fn lumo_mod(lhs : i32, rhs : i32) -> i32 {
  let rhs_or_one = select(rhs, 1, ((rhs == 0) | ((lhs == -2147483648) & (rhs == -1))));
  if (any(((u32((lhs | rhs_or_one)) & 2147483648u) != 0))) {
    return (lhs - ((lhs / rhs_or_one) * rhs_or_one));
  } else {
    return (lhs % rhs_or_one);
  }
}
fn lumo_mod_1(lhs : u32, rhs : u32) -> u32 {
  return (lhs % select(rhs, 1, (rhs == 0)));
}
@compute @workgroup_size(1) fn main() {
  var a = vec3<i32>(1, 2, 3);
  var s = 2;
  var u = 7u;
  let q = lumo_div(a, s);
  let r = lumo_mod(s, s);
  let m = lumo_mod_1(u, u);
}
)"));
}

// A scalar left operand over a vector right one widens the left one; `%` of floats takes only the
// float rule, `%` of integers only the integer rule, both switches on.
TEST(BuiltinPolyfillTest, FloatModuloAndScalarLeftOperand) {
    // With f = 5.5 and v = (2.0, 3.0) the helper divides to (2.75, 1.83), truncates to (2, 1),
    // multiplies back to (4, 3) and returns (1.5, 2.5). The scalar is widened inside the helper,
    // so the call site still passes `f` as it was written.
    Builtins b;
    b.integer_div_mod = true;
    b.float_modulo = true;
    auto out = RunPolyfill(R"(
@compute @workgroup_size(1) fn main() {
  var f = 5.5;
  var v = vec2<f32>(2.0, 3.0);
  let r = f % v;
  var i = 7u;
  let j = i % i;
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_float_mod(lhs : f32, rhs : vec2<f32>) -> vec2<f32> {
  let l = vec2<f32>(lhs);
  return (l - (trunc((l / rhs)) * rhs));
}
fn lumo_mod(lhs : u32, rhs : u32) -> u32 {
  return (lhs % select(rhs, 1, (rhs == 0)));
}
@compute @workgroup_size(1) fn main() {
  var f = 5.5;
  var v = vec2<f32>(2.0, 3.0);
  let r = lumo_float_mod(f, v);
  var i = 7u;
  let j = lumo_mod(i, i);
}
)"));
}

// The float bounds keep their exact values; above them the result is the largest f32 that the
// target holds, as WGSL's conversion rule and the constant evaluator give.
TEST(BuiltinPolyfillTest, FloatToIntConversions) {
    // `a` and `d` convert from f32 to i32 and share one helper, although their arguments differ.
    // `c` has another target type and gets its own. `e` stays because its target is not an
    // integer, and `g` stays because 2.5 is a constant.
    Builtins b;
    b.float_to_int_conversion = true;
    auto out = RunPolyfill(R"(
@compute @workgroup_size(1) fn main() {
  var f = 1.5;
  var v = vec2<f32>(1.0, 2.0);
  let a = i32(f);
  let c = vec2<u32>(v);
  let d = i32(f + 1.0);
  let e = f32(f);
  let g = i32(2.5);
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // The outer select tests the upper bound and the inner one the lower bound. For i32, 1.5
    // passes both and gives 1, 3000000000.0 gives 2147483520, and -3000000000.0 gives -2147483648.
    // For u32, -5.0 gives 0. The upper limits lie 128 below 2^31 and 256 below 2^32, the nearest
    // f32 values under those powers.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_ftoi(v : f32) -> i32 {
  return select(2147483520, select(i32(v), -2147483648, (v < -2147483648.0)), (v <= 2147483520.0));
}
fn lumo_ftou(v : vec2<f32>) -> vec2<u32> {
  return select(vec2(4294967040), select(vec2<u32>(v), vec2(0), (v < vec2(0.0))), (v <= vec2(4294967040.0)));
}
@compute @workgroup_size(1) fn main() {
  var f = 1.5;
  var v = vec2<f32>(1.0, 2.0);
  let a = lumo_ftoi(f);
  let c = lumo_ftou(v);
  let d = lumo_ftoi((f + 1.0));
  let e = f32(f);
  let g = i32(2.5);
}
)"));
}

// Shift amounts are masked to the left operand's width minus one; only run-time shifts, divisions
// and calls are touched, not constant or override expressions.
TEST(BuiltinPolyfillTest, ShiftMasksAndOnlyRuntimeExpressions) {
    // Three switches are on so that the constant and override expressions in the program each have
    // a rule that would catch them at run time: `1u << 3u` the mask, `countLeadingZeros(4u)` the
    // helper, and `8 / 2`, `o / 2` and `c / 2` the division. All of them must come out unchanged.
    Builtins b;
    b.shift_amount_mask = true;
    b.integer_div_mod = true;
    b.count_leading_zeros = true;
    auto out = RunPolyfill(R"(
override o : i32 = 4;
const c = 8 / 2;
@compute @workgroup_size(1) fn main() {
  var a = vec3<i32>(1);
  var s = vec3<u32>(2u);
  var n = 3u;
  var i = -5;
  let x = a << s;
  let y = i >> n;
  let z = 1u << 3u;
  let k = countLeadingZeros(4u);
  let p = o / 2;
  let q = c / 2;
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // Masking happens in place, without a helper function. An amount of 33 becomes 33 & 31 = 1,
    // while amounts from 0 to 31 keep their value. For the vector shift the mask is widened to
    // `vec3<u32>(31)` to match the amount's type.
    EXPECT_EQ(out.text, test::Normalize(R"(
override o : i32 = 4;
const c = 8 / 2;
@compute @workgroup_size(1) fn main() {
  var a = vec3<i32>(1);
  var s = vec3<u32>(2u);
  var n = 3u;
  var i = -5;
  let x = a << (s & vec3<u32>(31));
  let y = i >> (n & 31);
  let z = 1u << 3u;
  let k = countLeadingZeros(4u);
  let p = o / 2;
  let q = c / 2;
}
)"));
}

// Helpers are made once per builtin overload, a taken name gets a counter, builtin helpers come
// first and division helpers right before their first user.
TEST(BuiltinPolyfillTest, NamesMemoisationAndPlacement) {
    // The input already declares `lumo_div`, so the generated division helpers must become
    // `lumo_div_1` and `lumo_div_2`. `second` and `fourth` divide i32 by i32 and share the first
    // of them, while `third` divides vec3<u32> and needs the other. Its left operand is itself a
    // replaced call, so nested rewrites are covered as well.
    Builtins b;
    b.integer_div_mod = true;
    b.count_leading_zeros = true;
    auto out = RunPolyfill(R"(
fn lumo_div() {}
fn first(a : u32) -> u32 { return countLeadingZeros(a) + countLeadingZeros(a + 1u); }
fn second(a : i32) -> i32 { return a / a; }
fn third(v : vec3<u32>) -> vec3<u32> { return countLeadingZeros(v) / v; }
fn fourth(a : i32) -> i32 { return a / (a + 1); }
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // Each step tests whether the upper part of x is empty and, if so, shifts x up and records the
    // width. For x = 1 the steps give 16, 8, 4, 2 and 1, so the result is 31. For x = 0 they give
    // the same 31, and `is_zero` adds 1 to reach 32. WGSL lets module-scope declarations come in
    // any order, so where a helper stands does not affect its validity.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_count_leading_zeros(v : u32) -> u32 {
  var x = u32(v);
  let b16 = select(0u, 16u, (x <= 65535u));
  x = (x << b16);
  let b8 = select(0u, 8u, (x <= 16777215u));
  x = (x << b8);
  let b4 = select(0u, 4u, (x <= 268435455u));
  x = (x << b4);
  let b2 = select(0u, 2u, (x <= 1073741823u));
  x = (x << b2);
  let b1 = select(0u, 1u, (x <= 2147483647u));
  let is_zero = select(0u, 1u, (x == 0u));
  return u32((((((b16 | b8) | b4) | b2) | b1) + is_zero));
}
fn lumo_count_leading_zeros_1(v : vec3<u32>) -> vec3<u32> {
  var x = vec3<u32>(v);
  let b16 = select(vec3<u32>(0u), vec3<u32>(16u), (x <= vec3<u32>(65535u)));
  x = (x << b16);
  let b8 = select(vec3<u32>(0u), vec3<u32>(8u), (x <= vec3<u32>(16777215u)));
  x = (x << b8);
  let b4 = select(vec3<u32>(0u), vec3<u32>(4u), (x <= vec3<u32>(268435455u)));
  x = (x << b4);
  let b2 = select(vec3<u32>(0u), vec3<u32>(2u), (x <= vec3<u32>(1073741823u)));
  x = (x << b2);
  let b1 = select(vec3<u32>(0u), vec3<u32>(1u), (x <= vec3<u32>(2147483647u)));
  let is_zero = select(vec3<u32>(0u), vec3<u32>(1u), (x == vec3<u32>(0u)));
  return vec3<u32>((((((b16 | b8) | b4) | b2) | b1) + is_zero));
}
fn lumo_div() {}
fn first(a : u32) -> u32 { return (lumo_count_leading_zeros(a) + lumo_count_leading_zeros((a + 1u))); }
fn lumo_div_1(lhs : i32, rhs : i32) -> i32 {
  return (lhs / select(rhs, 1, ((rhs == 0) | ((lhs == -2147483648) & (rhs == -1)))));
}
fn second(a : i32) -> i32 { return lumo_div_1(a, a); }
fn lumo_div_2(lhs : vec3<u32>, rhs : vec3<u32>) -> vec3<u32> {
  return (lhs / select(rhs, vec3(1), (rhs == vec3(0))));
}
fn third(v : vec3<u32>) -> vec3<u32> { return lumo_div_2(lumo_count_leading_zeros_1(v), v); }
fn fourth(a : i32) -> i32 { return lumo_div_1(a, (a + 1)); }
)"));
}

// The bit tests of a vec3<i32> helper go through vec3<bool>(...), the conversions through
// vec3<u32>(...) and back; the signed firstLeadingBit complements negative values first.
TEST(BuiltinPolyfillTest, BitSearchesOnSignedVectors) {
    // One vector and one scalar call cover both shapes of the generated code: the vector helper
    // wraps its constants in `vec3<u32>(...)`, the scalar one uses plain literals. Both work on
    // u32 internally, so right shifts bring in zeros even for negative input.
    Builtins b;
    b.count_trailing_zeros = true;
    b.first_leading_bit = true;
    auto out = RunPolyfill(R"(
@compute @workgroup_size(1) fn main() {
  var v = vec3<i32>(1, 2, 3);
  var s = 4;
  let a = countTrailingZeros(v);
  let c = firstLeadingBit(s);
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // Trailing zeros of 8: the tests with 65535, 255 and 15 find a set bit and add nothing, the
    // test with 3 adds 2 and shifts x to 2, and the last adds 1, giving 3. Zero collects 31 plus
    // 1, which is 32. In firstLeadingBit, 4 gives 2, and -5 also gives 2 because its complement is
    // 4. For 0 and -1 x is 0, and OR-ing in all ones gives -1.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_count_trailing_zeros(v : vec3<i32>) -> vec3<i32> {
  var x = vec3<u32>(v);
  let b16 = select(vec3<u32>(16u), vec3<u32>(0u), vec3<bool>((x & vec3<u32>(65535u))));
  x = (x >> b16);
  let b8 = select(vec3<u32>(8u), vec3<u32>(0u), vec3<bool>((x & vec3<u32>(255u))));
  x = (x >> b8);
  let b4 = select(vec3<u32>(4u), vec3<u32>(0u), vec3<bool>((x & vec3<u32>(15u))));
  x = (x >> b4);
  let b2 = select(vec3<u32>(2u), vec3<u32>(0u), vec3<bool>((x & vec3<u32>(3u))));
  x = (x >> b2);
  let b1 = select(vec3<u32>(1u), vec3<u32>(0u), vec3<bool>((x & vec3<u32>(1u))));
  let is_zero = select(vec3<u32>(0u), vec3<u32>(1u), (x == vec3<u32>(0u)));
  return vec3<i32>((((((b16 | b8) | b4) | b2) | b1) + is_zero));
}
fn lumo_first_leading_bit(v : i32) -> i32 {
  var x = select(u32(v), u32(~(v)), (v < 0i));
  let b16 = select(0u, 16u, bool((x & 4294901760u)));
  x = (x >> b16);
  let b8 = select(0u, 8u, bool((x & 65280u)));
  x = (x >> b8);
  let b4 = select(0u, 4u, bool((x & 240u)));
  x = (x >> b4);
  let b2 = select(0u, 2u, bool((x & 12u)));
  x = (x >> b2);
  let b1 = select(0u, 1u, bool((x & 2u)));
  let is_zero = select(0u, 4294967295u, (x == 0u));
  return i32((((((b16 | b8) | b4) | b2) | b1) | is_zero));
}
@compute @workgroup_size(1) fn main() {
  var v = vec3<i32>(1, 2, 3);
  var s = 4;
  let a = lumo_count_trailing_zeros(v);
  let c = lumo_first_leading_bit(s);
}
)"));
}

// Both levels of extractBits and insertBits clamp the field first without a 32-bit wrap of
// offset + count; the full extract gives 0 for an empty field.
TEST(BuiltinPolyfillTest, ExtractAndInsertBitsAtBothLevels) {
    // The same program runs at both levels, so the two expected texts differ only in the helper
    // bodies. It pairs a signed vector extract with an unsigned scalar insert.
    const char* program = R"(
@compute @workgroup_size(1) fn main() {
  var v = vec2<i32>(1, 2);
  var u = 3u;
  let a = extractBits(v, u, u);
  let c = insertBits(u, u, u, u);
}
)";
    Builtins full;
    full.extract_bits = Level::kFull;
    full.insert_bits = Level::kFull;
    auto out = RunPolyfill(program, full);
    ASSERT_TRUE(out.valid) << out.text;
    // For offset 3 and count 3, s = 3 and e = 6, so extract shifts left by 26 and right by 29; on
    // i32 the right shift also extends the sign, and 40 gives -3. An empty field has shr = 32, and
    // since a shift by 32 is not defined the select returns zero instead. For insert the mask is 7
    // ^ 63 = 56, so inserting 3 into 3 gives 24 | 3 = 27.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_extract_bits(v : vec2<i32>, offset : u32, count : u32) -> vec2<i32> {
  let s = min(offset, 32u);
  let e = (s + min(count, (32u - s)));
  let shl = (32u - e);
  let shr = (shl + s);
  let shl_result = select(vec2<i32>(), (v << vec2<u32>(shl)), (shl < 32u));
  return select(vec2<i32>(), (shl_result >> vec2<u32>(shr)), (shr < 32u));
}
fn lumo_insert_bits(v : u32, n : u32, offset : u32, count : u32) -> u32 {
  let s = min(offset, 32u);
  let e = (s + min(count, (32u - s)));
  let mask = ((select(0u, (1u << s), (s < 32u)) - 1u) ^ (select(0u, (1u << e), (e < 32u)) - 1u));
  return ((select(u32(), (n << s), (s < 32u)) & mask) | (v & ~(mask)));
}
@compute @workgroup_size(1) fn main() {
  var v = vec2<i32>(1, 2);
  var u = 3u;
  let a = lumo_extract_bits(v, u, u);
  let c = lumo_insert_bits(u, u, u, u);
}
)"));

    // At this level the builtin remains and only receives a field that fits in 32 bits. Offset 30
    // with count 10 gives s = 30 and e = 30 + min(10, 2) = 32, so the builtin is called with
    // offset 30 and count 2. An offset of 40 becomes 32 with count 0.
    Builtins clamp;
    clamp.extract_bits = Level::kClampParameters;
    clamp.insert_bits = Level::kClampParameters;
    out = RunPolyfill(program, clamp);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_extract_bits(v : vec2<i32>, offset : u32, count : u32) -> vec2<i32> {
  let s = min(offset, 32u);
  let e = (s + min(count, (32u - s)));
  return extractBits(v, s, (e - s));
}
fn lumo_insert_bits(v : u32, n : u32, offset : u32, count : u32) -> u32 {
  let s = min(offset, 32u);
  let e = (s + min(count, (32u - s)));
  return insertBits(v, n, s, (e - s));
}
@compute @workgroup_size(1) fn main() {
  var v = vec2<i32>(1, 2);
  var u = 3u;
  let a = lumo_extract_bits(v, u, u);
  let c = lumo_insert_bits(u, u, u, u);
}
)"));
}

// insertBits on vec2<i32> adapts the u32 mask with vec2<i32>(i32(...)).
TEST(BuiltinPolyfillTest, InsertBitsSignedVectorMask) {
    // The mask is computed once as a scalar u32, but `&` needs both sides of the same type. For
    // vec2<i32> it is therefore converted to i32 and then widened, and the complement is taken
    // before that conversion.
    Builtins b;
    b.insert_bits = Level::kFull;
    auto out = RunPolyfill(R"(
@compute @workgroup_size(1) fn main() {
  var v = vec2<i32>(1, 2);
  var u = 3u;
  let c = insertBits(v, v, u, u);
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // Only the return statement depends on the element type and width of the value, so the test
    // searches for that one line instead of comparing the whole program.
    EXPECT_NE(out.text.find("return ((select(vec2<i32>(), (n << vec2<u32>(s)), (s < 32u)) & "
                            "vec2<i32>(i32(mask))) | (v & vec2<i32>(i32((~mask)))));"),
              std::string::npos)
        << out.text;
}

// The numeric helpers: the asinh helper's name, both levels of acosh and atanh, integer clamp
// only, integer sign only, reflect only on vec2<f32>.
TEST(BuiltinPolyfillTest, NumericHelpers) {
    // The switches are mixed with calls that look alike but fall outside a rule: clamp and sign on
    // f32, and reflect on vec3<f32>. Those must keep the builtin even though their switch is on.
    Builtins b;
    b.acosh = Level::kRangeCheck;
    b.asinh = true;
    b.atanh = Level::kFull;
    b.integer_clamp = true;
    b.integer_sign = true;
    b.reflect_vec2_f32 = true;
    b.fwidth_fine = true;
    // The entry point is a fragment shader because fwidthFine is not allowed in other stages. The
    // user function `lumo_sinh` takes the name that the asinh helper would get, which forces
    // `lumo_sinh_1`.
    auto out = RunPolyfill(R"(
fn lumo_sinh() {}
@fragment fn main(@location(0) f : f32, @location(1) v : vec3<f32>, @location(2) w : vec2<f32>) {
  let a = acosh(v);
  let c = asinh(f);
  let d = atanh(f);
  let e = clamp(f, 0.0, 1.0);
  let g = clamp(vec3<u32>(v), vec3<u32>(1u), vec3<u32>(2u));
  let h = sign(f);
  let i = sign(vec2<i32>(w));
  let j = reflect(v, v);
  let k = reflect(w, w);
  let l = fwidthFine(f);
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // The range check returns 0 for acosh(0.5), as 0.5 is below 1. The full atanh gives log(1.5 /
    // 0.5) * 0.5, about 0.549, for 0.5. The clamp applies the upper bound last, so with low 5 and
    // high 3 the result is 3. The sign of -4 fails both `> 0` and `== 0` and is -1. Reflecting (1,
    // -1) about (0, 1) has factor 2 and gives (1, 1).
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_acosh(x : vec3<f32>) -> vec3<f32> {
  return select(acosh(x), vec3<f32>(0.0), (x < vec3<f32>(1.0)));
}
fn lumo_sinh_1(x : f32) -> f32 {
  return log((x + sqrt(((x * x) + 1))));
}
fn lumo_atanh(x : f32) -> f32 {
  return (log(((1 + x) / (1 - x))) * 0.5);
}
fn lumo_clamp(e : vec3<u32>, low : vec3<u32>, high : vec3<u32>) -> vec3<u32> {
  return min(max(e, low), high);
}
fn lumo_sign(v : vec2<i32>) -> vec2<i32> {
  return select(select(vec2((-1)), vec2(1), (v > vec2(0))), vec2(0), (v == vec2(0)));
}
fn lumo_reflect(e1 : vec2<f32>, e2 : vec2<f32>) -> vec2<f32> {
  let factor = ((-2.0) * dot(e1, e2));
  return (e1 + (factor * e2));
}
fn lumo_fwidth_fine(v : f32) -> f32 {
  return (abs(dpdxFine(v)) + abs(dpdyFine(v)));
}
fn lumo_sinh() {}
@fragment fn main(@location(0) f : f32, @location(1) v : vec3<f32>, @location(2) w : vec2<f32>) {
  let a = lumo_acosh(v);
  let c = lumo_sinh_1(f);
  let d = lumo_atanh(f);
  let e = clamp(f, 0.0, 1.0);
  let g = lumo_clamp(vec3<u32>(v), vec3<u32>(1u), vec3<u32>(2u));
  let h = sign(f);
  let i = lumo_sign(vec2<i32>(w));
  let j = reflect(v, v);
  let k = lumo_reflect(w, w);
  let l = lumo_fwidth_fine(f);
}
)"));
}

// Directives stay ahead of the helpers; the range-checked acosh of vec4<f16> compares with
// vec4<f16>(...) constants; a modulo of f16 values takes the float rule.
TEST(BuiltinPolyfillTest, DirectivesLeadAndHalfPrecision) {
    // WGSL requires directives before all declarations, so helpers put at the very top would make
    // the program invalid. The f16 helpers also depend on `enable f16` already being in effect.
    Builtins b;
    b.acosh = Level::kRangeCheck;
    b.float_modulo = true;
    auto out = RunPolyfill(R"(
enable f16;
diagnostic(off, derivative_uniformity);
@compute @workgroup_size(1) fn main() {
  var h = vec4<f16>(2.0h);
  let a = acosh(h);
  let m = h.x % h.y;
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
enable f16;
diagnostic(off, derivative_uniformity);
fn lumo_acosh(x : vec4<f16>) -> vec4<f16> {
  return select(acosh(x), vec4<f16>(0.0), (x < vec4<f16>(1.0)));
}
fn lumo_float_mod(lhs : f16, rhs : f16) -> f16 {
  return (lhs - (trunc((lhs / rhs)) * rhs));
}
@compute @workgroup_size(1) fn main() {
  var h = vec4<f16>(2.0h);
  let a = lumo_acosh(h);
  let m = lumo_float_mod(h.x, h.y);
}
)"));
}

// The packed helpers; pack4xU8Clamp has its own switch.
TEST(BuiltinPolyfillTest, Packed4x8Helpers) {
    // `pack_4xu8_clamp` stays off here, so `pack4xU8Clamp` must survive although its signed
    // counterpart is replaced. The two unpack calls take different arguments but share one
    // overload, so only one helper appears.
    Builtins b;
    b.pack_unpack_4x8 = true;
    b.packed_dot4 = true;
    auto out = RunPolyfill(R"(
@compute @workgroup_size(1) fn main() {
  var u = 5u;
  let a = dot4I8Packed(u, u);
  let c = pack4xI8Clamp(vec4<i32>(i32(u)));
  let d = pack4xU8Clamp(vec4<u32>(u));
  let e = unpack4xI8(u);
  let f = unpack4xI8(u + 1u);
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // Unpacking shifts each byte to the top of its own lane and back down by 24; the signed shift
    // extends the sign, so a byte of 255 becomes -1. Packing clamps, keeps the low 8 bits and
    // moves each lane to its byte: -200 is clamped to -128 and stored as 128. The lanes then share
    // no bits, so the dot product with ones joins them by addition without carries: four lanes of
    // 5 give 0x05050505.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_dot4_i8_packed(a : u32, b : u32) -> i32 {
  const n = vec4<u32>(24, 16, 8, 0);
  let a_i8 = (bitcast<vec4<i32>>((vec4<u32>(a) << n)) >> vec4<u32>(24));
  let b_i8 = (bitcast<vec4<i32>>((vec4<u32>(b) << n)) >> vec4<u32>(24));
  return dot(a_i8, b_i8);
}
fn lumo_pack_4xi8_clamp(a : vec4<i32>) -> u32 {
  const n = vec4<u32>(0, 8, 16, 24);
  let a_clamp = clamp(a, vec4<i32>((-128)), vec4<i32>(127));
  let a_u32 = bitcast<vec4<u32>>(a_clamp);
  let a_u8 = ((a_u32 & vec4<u32>(255)) << n);
  return dot(a_u8, vec4<u32>(1));
}
fn lumo_unpack_4xi8(a : u32) -> vec4<i32> {
  const n = vec4<u32>(24, 16, 8, 0);
  let a_vec4u = vec4<u32>(a);
  let a_vec4i = bitcast<vec4<i32>>((a_vec4u << n));
  return (a_vec4i >> vec4<u32>(24));
}
@compute @workgroup_size(1) fn main() {
  var u = 5u;
  let a = lumo_dot4_i8_packed(u, u);
  let c = lumo_pack_4xi8_clamp(vec4<i32>(i32(u)));
  let d = pack4xU8Clamp(vec4<u32>(u));
  let e = lumo_unpack_4xi8(u);
  let f = lumo_unpack_4xi8((u + 1u));
}
)"));
}

// workgroupUniformLoad: one helper per store type, an atomic one through atomicLoad.
TEST(BuiltinPolyfillTest, WorkgroupUniformLoad) {
    // The array and the atomic have different pointer types, so each needs its own helper. An
    // atomic cannot be read through a plain dereference, which is why its helper calls atomicLoad
    // and returns i32 instead of the atomic type.
    Builtins b;
    b.workgroup_uniform_load = true;
    auto out = RunPolyfill(R"(
var<workgroup> v : array<u32, 4>;
var<workgroup> a : atomic<i32>;
@compute @workgroup_size(1) fn main() {
  let x = workgroupUniformLoad(&v);
  let y = workgroupUniformLoad(&a);
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // Both barriers matter. The first makes earlier workgroup writes visible before the load, and
    // the second keeps any invocation from going on to overwrite the variable while others are
    // still loading, so that all of them see the same value.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_workgroupUniformLoad(p : ptr<workgroup, array<u32, 4u>>) -> array<u32, 4u> {
  workgroupBarrier();
  let result = *(p);
  workgroupBarrier();
  return result;
}
fn lumo_workgroupUniformLoad_1(p : ptr<workgroup, atomic<i32>>) -> i32 {
  workgroupBarrier();
  let result = atomicLoad(p);
  workgroupBarrier();
  return result;
}
var<workgroup> v : array<u32, 4>;
var<workgroup> a : atomic<i32>;
@compute @workgroup_size(1) fn main() {
  let x = lumo_workgroupUniformLoad(&(v));
  let y = lumo_workgroupUniformLoad_1(&(a));
}
)"));
}

// textureSampleBaseClampToEdge on texture_2d<f32> gets one helper for two textures; the same
// builtin on texture_external is left alone.
TEST(BuiltinPolyfillTest, SampleBaseClampToEdge) {
    // `t0` and `t1` are different variables of the same type. The helper takes the texture as a
    // parameter, so one function serves both calls.
    Builtins b;
    b.sample_clamp_to_edge = true;
    auto out = RunPolyfill(R"(
@group(0) @binding(0) var t0 : texture_2d<f32>;
@group(0) @binding(1) var t1 : texture_2d<f32>;
@group(0) @binding(2) var e : texture_external;
@group(0) @binding(3) var s : sampler;
@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {
  return textureSampleBaseClampToEdge(t0, s, uv) + textureSampleBaseClampToEdge(t1, s, uv) +
         textureSampleBaseClampToEdge(e, s, uv);
}
)",
                           b);
    ASSERT_TRUE(out.valid) << out.text;
    // Coordinates are kept half a texel away from the border, so that linear filtering cannot
    // blend in texels from the opposite edge when the sampler repeats. For a width of 4 the margin
    // is 0.5 / 4 = 0.125: a coordinate of 0 moves to 0.125 and one of 1 moves to 0.875.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_textureSampleBaseClampToEdge(t : texture_2d<f32>, s : sampler, coord : vec2<f32>) -> vec4<f32> {
  let dims = vec2<f32>(textureDimensions(t, 0));
  let half_texel = (vec2<f32>(0.5) / dims);
  let clamped = clamp(coord, half_texel, (1 - half_texel));
  return textureSampleLevel(t, s, clamped, 0);
}
@group(0) @binding(0) var t0 : texture_2d<f32>;
@group(0) @binding(1) var t1 : texture_2d<f32>;
@group(0) @binding(2) var e : texture_external;
@group(0) @binding(3) var s : sampler;
@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {
  return ((lumo_textureSampleBaseClampToEdge(t0, s, uv) + lumo_textureSampleBaseClampToEdge(t1, s, uv)) +
         textureSampleBaseClampToEdge(e, s, uv));
}
)"));
}

// bgra8unorm storage textures become rgba8unorm wherever their type is named; loads and stores
// swizzle, other formats and sampled textures stay; with the switch off nothing changes.
TEST(BuiltinPolyfillTest, Bgra8UnormStorageTextures) {
    // The format appears directly, behind an alias and as a parameter type, because each place
    // that names it has to change together: a variable and the parameter it is passed to must keep
    // the same type. Texture `o` has rgba8unorm from the start and must keep its store unswizzled.
    const char* program = R"(
alias T = texture_storage_2d<bgra8unorm, read_write>;
@group(0) @binding(0) var w : texture_storage_2d<bgra8unorm, write>;
@group(0) @binding(1) var r : T;
@group(0) @binding(2) var a : texture_storage_2d_array<bgra8unorm, write>;
@group(0) @binding(3) var o : texture_storage_2d<rgba8unorm, write>;
fn load(t : T, c : vec2<i32>) -> vec4<f32> { return textureLoad(t, c); }
@compute @workgroup_size(1) fn main() {
  textureStore(w, vec2<i32>(0), load(r, vec2<i32>(1)));
  textureStore(a, vec2<i32>(0), 2, textureLoad(r, vec2<i32>(1)) * 2.0);
  textureStore(o, vec2<i32>(0), vec4<f32>(1.0));
}
)";
    Builtins b;
    b.bgra8unorm = true;
    auto out = RunPolyfill(program, b);
    ASSERT_TRUE(out.valid) << out.text;
    // The swizzle turns (r, g, b, a) into (b, g, r, a) and undoes itself when applied twice, so
    // the same `.bgra` serves loads and stores. The load inside `load` is swizzled where it
    // happens, so its callers already get ordinary RGBA, and the `.bgra` after the call to `load`
    // belongs to the store. `r` and the parameter `t` print the resolved type instead of `T`.
    EXPECT_EQ(out.text, test::Normalize(R"(
alias T = texture_storage_2d<rgba8unorm, read_write>;
@group(0) @binding(0) var w : texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(1) var r : texture_storage_2d<rgba8unorm, read_write>;
@group(0) @binding(2) var a : texture_storage_2d_array<rgba8unorm, write>;
@group(0) @binding(3) var o : texture_storage_2d<rgba8unorm, write>;
fn load(t : texture_storage_2d<rgba8unorm, read_write>, c : vec2<i32>) -> vec4<f32> { return textureLoad(t, c).bgra; }
@compute @workgroup_size(1) fn main() {
  textureStore(w, vec2<i32>(0), load(r, vec2<i32>(1)).bgra);
  textureStore(a, vec2<i32>(0), 2, (textureLoad(r, vec2<i32>(1)).bgra * 2.0).bgra);
  textureStore(o, vec2<i32>(0), vec4<f32>(1.0));
}
)"));

    test::ParsedProgram in = test::ParseAndResolve(program);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    // Nearly everything else stays on, so the empty result shows that no other rule reacts to
    // storage textures, or to the floating-point multiplication in this program.
    Builtins off = Everything();
    off.bgra8unorm = false;
    off.shift_amount_mask = false;
    DataMap inputs;
    inputs.Add<BuiltinPolyfill::Config>(off);
    DataMap outputs;
    EXPECT_FALSE(BuiltinPolyfill{}.Apply(in.program, inputs, outputs).has_value());
}

// A level a generator does not handle is an internal compiler error.
TEST(BuiltinPolyfillDeathTest, UnhandledLevel) {
    // Parsing and resolving happen outside EXPECT_DEATH, so the only step that can satisfy the
    // death check is Apply itself.
    test::ParsedProgram in = test::ParseAndResolve(R"(
@compute @workgroup_size(1) fn main() {
  var u = 3u;
  let a = extractBits(u, u, u);
}
)");
    ASSERT_TRUE(in.program.IsValid());
    Builtins b;
    // kRangeCheck is meant for acosh and atanh; for extractBits the transform knows
    // kClampParameters and kFull. The expected message ends with the numeric value of the level,
    // which is 2 because kRangeCheck is the third enumerator, so reordering Level means updating
    // that text.
    b.extract_bits = Level::kRangeCheck;
    DataMap inputs;
    inputs.Add<BuiltinPolyfill::Config>(b);
    DataMap outputs;
    EXPECT_DEATH(BuiltinPolyfill{}.Apply(in.program, inputs, outputs),
                 "unhandled polyfill level: 2");
}

}  // namespace
}  // namespace lumo::ast::transform
