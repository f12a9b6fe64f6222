// Tests of hlsl.BuiltinPolyfill's bitcasts from and to f16 data: each becomes a call of a helper
// function made once per (source, result) type pair.
#include <string>

#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::FunctionParam;

using BuiltinPolyfillF16Test = BuiltinPolyfillTest;

// The helper converts to f32 first because f32tof16 takes floats of that width, then joins the two
// results with the first component in the low half. For h = (1.0, -2.0) the halves are 0x3c00 and
// 0xc000, so the word is 0xc0003c00. Each half is masked with 65535 before the join, so nothing
// above bit 15 of the first can reach the second. Only the i32 helper ends in asint, as the u32
// word already has the result type.
TEST_F(BuiltinPolyfillF16Test, FromVec2F16PacksHalvesIntoOneWord) {
    // Two functions bitcasting vec2<f16> to u32 share one helper; vec2<f16> to i32 is a second
    // pair and gets a suffixed name.
    Fn({{"h", vec(f16(), 2)}},
       [&](VectorRef<FunctionParam*> p) { b.Let("a", b.Bitcast(u32(), p[0])); });
    // The trailing "g" names the second function; without a name the builder's function is printed
    // as @f. A second function is needed to show that the helper is shared across the whole module
    // and not just within one body.
    Fn(
        {{"h", vec(f16(), 2)}},
        [&](VectorRef<FunctionParam*> p) {
            // Same pair as in @f, so the dump must show a call of the existing helper.
            b.Let("a", b.Bitcast(u32(), p[0]));
            // Same source type but another result type, so the first helper cannot serve.
            b.Let("c", b.Bitcast(i32(), p[0]));
        },
        "g");
    // The instruction numbers show the order of creation. The first helper takes 8 to 17 and its
    // call in @f 18; the call in @g is 19, with no body built in between. The i32 helper then
    // takes 20 to 30 and its call 31. Replaced bitcasts leave gaps, while the lets keep their old
    // numbers.
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%h:vec2<f16>) -> void:
  #18 call @lumo_bitcast_from_f16, %h -> %18:u32
  #1 let %18 -> %a:u32
  #2 return @f
function @g(%h:vec2<f16>) -> void:
  #19 call @lumo_bitcast_from_f16, %h -> %19:u32
  #4 let %19 -> %a:u32
  #31 call @lumo_bitcast_from_f16_1, %h -> %31:i32
  #6 let %31 -> %c:i32
  #7 return @g
function @lumo_bitcast_from_f16(%src:vec2<f16>) -> u32:
  #8 convert %src -> %8:vec2<f32>
  #9 hlsl.f32tof16 %8 -> %9:vec2<u32>
  #10 let %9 -> %r:vec2<u32>
  #11 swizzle[0] %r -> %11:u32
  #12 binary[&] %11, 65535u -> %12:u32
  #13 swizzle[1] %r -> %13:u32
  #14 binary[&] %13, 65535u -> %14:u32
  #15 binary[<<] %14, 16u -> %15:u32
  #16 binary[|] %12, %15 -> %16:u32
  #17 return @lumo_bitcast_from_f16, %16
function @lumo_bitcast_from_f16_1(%src:vec2<f16>) -> i32:
  #20 convert %src -> %20:vec2<f32>
  #21 hlsl.f32tof16 %20 -> %21:vec2<u32>
  #22 let %21 -> %r:vec2<u32>
  #23 swizzle[0] %r -> %23:u32
  #24 binary[&] %23, 65535u -> %24:u32
  #25 swizzle[1] %r -> %25:u32
  #26 binary[&] %25, 65535u -> %26:u32
  #27 binary[<<] %26, 16u -> %27:u32
  #28 binary[|] %24, %27 -> %28:u32
  #29 hlsl.asint %28 -> %29:i32
  #30 return @lumo_bitcast_from_f16_1, %29
)");
}

// Components 0 and 1 fill the first word, 2 and 3 the second. For h = (1.0, -2.0, 0.5, 0.0) the
// words are 0xc0003c00 and 0x00003800. They are joined to a vec2<u32> before the single asfloat,
// which reinterprets both at once.
TEST_F(BuiltinPolyfillF16Test, FromVec4F16PacksTwoWordsAndReinterpretsThem) {
    Fn({{"h", vec(f16(), 4)}},
       [&](VectorRef<FunctionParam*> p) { b.Let("a", b.Bitcast(vec(f32(), 2), p[0])); });
    // The whole text is compared, so a change in instruction order, numbering or value names fails
    // the test even if the computed result stays the same.
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%h:vec4<f16>) -> void:
  #21 call @lumo_bitcast_from_f16, %h -> %21:vec2<f32>
  #1 let %21 -> %a:vec2<f32>
  #2 return @f
function @lumo_bitcast_from_f16(%src:vec4<f16>) -> vec2<f32>:
  #3 convert %src -> %3:vec4<f32>
  #4 hlsl.f32tof16 %3 -> %4:vec4<u32>
  #5 let %4 -> %r:vec4<u32>
  #6 swizzle[0] %r -> %6:u32
  #7 binary[&] %6, 65535u -> %7:u32
  #8 swizzle[1] %r -> %8:u32
  #9 binary[&] %8, 65535u -> %9:u32
  #10 binary[<<] %9, 16u -> %10:u32
  #11 binary[|] %7, %10 -> %11:u32
  #12 swizzle[2] %r -> %12:u32
  #13 binary[&] %12, 65535u -> %13:u32
  #14 swizzle[3] %r -> %14:u32
  #15 binary[&] %14, 65535u -> %15:u32
  #16 binary[<<] %15, 16u -> %16:u32
  #17 binary[|] %13, %16 -> %17:u32
  #18 construct %11, %17 -> %18:vec2<u32>
  #19 hlsl.asfloat %18 -> %19:vec2<f32>
  #20 return @lumo_bitcast_from_f16, %19
)");
}

// The bits are split as u32, each half is widened by f16tof32 and then converted to f16. For x =
// 1.0, bits 0x3f800000, the low half 0x0000 gives 0.0 and the high half 0x3f80 gives 1.875, so the
// result is (0.0, 1.875).
TEST_F(BuiltinPolyfillF16Test, ToVec2F16FromAScalarUsesPlainConstants) {
    // No "mask" or "shift" let for a scalar source; low half first.
    Fn({{"x", f32()}},
       [&](VectorRef<FunctionParam*> p) { b.Let("a", b.Bitcast(vec(f16(), 2), p[0])); });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:f32) -> void:
  #16 call @lumo_bitcast_to_f16, %x -> %16:vec2<f16>
  #1 let %16 -> %a:vec2<f16>
  #2 return @f
function @lumo_bitcast_to_f16(%src:f32) -> vec2<f16>:
  #3 hlsl.asuint %src -> %3:u32
  #4 let %3 -> %v:u32
  #5 binary[&] %v, 65535u -> %5:u32
  #6 hlsl.f16tof32 %5 -> %6:f32
  #7 let %6 -> %t_low:f32
  #8 binary[>>] %v, 16u -> %8:u32
  #9 binary[&] %8, 65535u -> %9:u32
  #10 hlsl.f16tof32 %9 -> %10:f32
  #11 let %10 -> %t_high:f32
  #12 convert %t_low -> %12:f16
  #13 convert %t_high -> %13:f16
  #14 construct %12, %13 -> %14:vec2<f16>
  #15 return @lumo_bitcast_to_f16, %14
)");
}

// Both words are split in one vector operation, which leaves all low halves in t_low and all high
// halves in t_high, so the construct has to interleave them. For the words 0x40003c00 and
// 0xc0003800, t_low is (1.0, 0.5) and t_high is (2.0, -2.0); the result must be (1.0, 2.0, 0.5,
// -2.0).
TEST_F(BuiltinPolyfillF16Test, ToVec4F16FromAVectorOrdersLowXHighXLowYHighY) {
    // An i32 source goes through asuint; vector sources bind the mask and the shift to lets.
    // A u32 source is let as it is.
    Fn({{"v", vec(i32(), 2)}, {"u", vec(u32(), 2)}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Bitcast(vec(f16(), 4), p[0]));
        // The result type matches the previous bitcast but the source type does not, which is
        // enough to need a second helper with the suffix _1.
        b.Let("c", b.Bitcast(vec(f16(), 4), p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%v:vec2<i32>, %u:vec2<u32>) -> void:
  #26 call @lumo_bitcast_to_f16, %v -> %26:vec4<f16>
  #1 let %26 -> %a:vec4<f16>
  #47 call @lumo_bitcast_to_f16_1, %u -> %47:vec4<f16>
  #3 let %47 -> %c:vec4<f16>
  #4 return @f
function @lumo_bitcast_to_f16(%src:vec2<i32>) -> vec4<f16>:
  #5 hlsl.asuint %src -> %5:vec2<u32>
  #6 let %5 -> %v:vec2<u32>
  #7 let vec2<u32>(65535u, 65535u) -> %mask:vec2<u32>
  #8 let vec2<u32>(16u, 16u) -> %shift:vec2<u32>
  #9 binary[&] %v, %mask -> %9:vec2<u32>
  #10 hlsl.f16tof32 %9 -> %10:vec2<f32>
  #11 let %10 -> %t_low:vec2<f32>
  #12 binary[>>] %v, %shift -> %12:vec2<u32>
  #13 binary[&] %12, %mask -> %13:vec2<u32>
  #14 hlsl.f16tof32 %13 -> %14:vec2<f32>
  #15 let %14 -> %t_high:vec2<f32>
  #16 swizzle[0] %t_low -> %16:f32
  #17 convert %16 -> %17:f16
  #18 swizzle[0] %t_high -> %18:f32
  #19 convert %18 -> %19:f16
  #20 swizzle[1] %t_low -> %20:f32
  #21 convert %20 -> %21:f16
  #22 swizzle[1] %t_high -> %22:f32
  #23 convert %22 -> %23:f16
  #24 construct %17, %19, %21, %23 -> %24:vec4<f16>
  #25 return @lumo_bitcast_to_f16, %24
function @lumo_bitcast_to_f16_1(%src:vec2<u32>) -> vec4<f16>:
  #27 let %src -> %v:vec2<u32>
  #28 let vec2<u32>(65535u, 65535u) -> %mask:vec2<u32>
  #29 let vec2<u32>(16u, 16u) -> %shift:vec2<u32>
  #30 binary[&] %v, %mask -> %30:vec2<u32>
  #31 hlsl.f16tof32 %30 -> %31:vec2<f32>
  #32 let %31 -> %t_low:vec2<f32>
  #33 binary[>>] %v, %shift -> %33:vec2<u32>
  #34 binary[&] %33, %mask -> %34:vec2<u32>
  #35 hlsl.f16tof32 %34 -> %35:vec2<f32>
  #36 let %35 -> %t_high:vec2<f32>
  #37 swizzle[0] %t_low -> %37:f32
  #38 convert %37 -> %38:f16
  #39 swizzle[0] %t_high -> %39:f32
  #40 convert %39 -> %40:f16
  #41 swizzle[1] %t_low -> %41:f32
  #42 convert %41 -> %42:f16
  #43 swizzle[1] %t_high -> %43:f32
  #44 convert %43 -> %44:f16
  #45 construct %38, %40, %42, %44 -> %45:vec4<f16>
  #46 return @lumo_bitcast_to_f16_1, %45
)");
}

// A bitcast between equal types is dropped and its operand used directly, so the let reads %h and
// no function is added to the module.
TEST_F(BuiltinPolyfillF16Test, EqualF16TypesNeedNoHelper) {
    Fn({{"h", vec(f16(), 2)}},
       [&](VectorRef<FunctionParam*> p) { b.Let("a", b.Bitcast(vec(f16(), 2), p[0])); });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%h:vec2<f16>) -> void:
  #1 let %h -> %a:vec2<f16>
  #2 return @f
)");
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
