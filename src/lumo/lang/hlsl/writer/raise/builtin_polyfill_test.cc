// Tests of hlsl.BuiltinPolyfill's dispatch, its bitcasts and its numeric rewrites: module in, dump
// after the pass out.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"

#include <set>
#include <string>

#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::FunctionParam;

TEST_F(BuiltinPolyfillTest, BitcastBetweenEqualTypesIsReplacedByItsOperand) {
    Fn({{"x", vec(u32(), 2)}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Bitcast(vec(u32(), 2), p[0]));
        b.Let("b", b.Bitcast(vec(i32(), 2), p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:vec2<u32>) -> void:
  #1 let %x -> %a:vec2<u32>
  #5 hlsl.asint %x -> %5:vec2<i32>
  #3 let %5 -> %b:vec2<i32>
  #4 return @f
)");
}

TEST_F(BuiltinPolyfillTest, BitcastsBecomeReinterpretingIntrinsics) {
    // The result's element type picks the intrinsic. Only a splat constant of integers is built
    // in full first; a composite constant, a float splat and a value are passed as they are.
    Fn({{"v", vec(i32(), 3)}, {"f", f32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("splat", b.Bitcast(vec(f32(), 3), b.Splat(vec(u32(), 3), core::u32(1))));
        b.Let("value", b.Bitcast(vec(f32(), 3), p[0]));
        b.Let("composite",
              b.Bitcast(vec(f32(), 2), Composite(vec(u32(), 2), core::u32(1), core::u32(2))));
        b.Let("float_splat", b.Bitcast(vec(i32(), 2), b.Splat(vec(f32(), 2), core::f32(1.0f))));
        b.Let("scalar", b.Bitcast(u32(), p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%v:vec3<i32>, %f:f32) -> void:
  #11 construct vec3<u32>(1u, 1u, 1u) -> %11:vec3<u32>
  #12 hlsl.asfloat %11 -> %12:vec3<f32>
  #1 let %12 -> %splat:vec3<f32>
  #13 hlsl.asfloat %v -> %13:vec3<f32>
  #3 let %13 -> %value:vec3<f32>
  #14 hlsl.asfloat vec2<u32>(1u, 2u) -> %14:vec2<f32>
  #5 let %14 -> %composite:vec2<f32>
  #15 hlsl.asint vec2<f32>(1.0f, 1.0f) -> %15:vec2<i32>
  #7 let %15 -> %float_splat:vec2<i32>
  #16 hlsl.asuint %f -> %16:u32
  #9 let %16 -> %scalar:u32
  #10 return @f
)");
}

TEST_F(BuiltinPolyfillTest, AllBitcastsAreRewrittenBeforeAnyCall) {
    // The sign call comes first in the module, yet the bitcast after it is rewritten first: its
    // new instruction has the lower id. Each rewrite sits right before what it replaced.
    Fn({{"x", f32()}, {"y", i32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("s", b.Call(f32(), core::BuiltinFn::kSign, p[0]));
        b.Let("c", b.Bitcast(f32(), p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:f32, %y:i32) -> void:
  #6 hlsl.sign %x -> %6:i32
  #7 convert %6 -> %7:f32
  #1 let %7 -> %s:f32
  #5 hlsl.asfloat %y -> %5:f32
  #3 let %5 -> %c:f32
  #4 return @f
)");
}

TEST_F(BuiltinPolyfillTest, BuiltinsWithoutARewriteAreLeftAlone) {
    // abs and pack4xU8Clamp have no rewrite here; bitcast-free, rewrite-free modules come out as
    // they went in.
    Fn({{"x", i32()}, {"v", Ty().vec4(u32())}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(i32(), core::BuiltinFn::kAbs, p[0]));
        b.Let("c", b.Call(u32(), core::BuiltinFn::kPack4xU8Clamp, p[1]));
    });
    std::string before = Str();
    EXPECT_EQ(RunPass(), before);
}

TEST_F(BuiltinPolyfillTest, SignedIntegerWrapCountsOnUnsignedBits) {
    // Signed arguments go through asuint and back through asint; the inner call is a core call
    // typed u32 and is not rewritten again. Unsigned calls stay where they are, with their ids.
    Fn({{"i", i32()}, {"u", u32()}, {"u2", vec(u32(), 2)}, {"i2", vec(i32(), 2)}},
       [&](VectorRef<FunctionParam*> p) {
           b.Let("a", b.Call(u32(), core::BuiltinFn::kCountOneBits, p[1]));
           b.Let("c", b.Call(vec(u32(), 2), core::BuiltinFn::kCountOneBits, p[2]));
           b.Let("d", b.Call(i32(), core::BuiltinFn::kCountOneBits, p[0]));
           b.Let("e", b.Call(vec(i32(), 2), core::BuiltinFn::kSubgroupAnd, p[3]));
           b.Let("g", b.Call(u32(), core::BuiltinFn::kSubgroupXor, p[1]));
       });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%i:i32, %u:u32, %u2:vec2<u32>, %i2:vec2<i32>) -> void:
  #0 countOneBits %u -> %0:u32
  #1 let %0 -> %a:u32
  #2 countOneBits %u2 -> %2:vec2<u32>
  #3 let %2 -> %c:vec2<u32>
  #11 hlsl.asuint %i -> %11:u32
  #12 countOneBits %11 -> %12:u32
  #13 hlsl.asint %12 -> %13:i32
  #5 let %13 -> %d:i32
  #14 hlsl.asuint %i2 -> %14:vec2<u32>
  #15 subgroupAnd %14 -> %15:vec2<u32>
  #16 hlsl.asint %15 -> %16:vec2<i32>
  #7 let %16 -> %e:vec2<i32>
  #8 subgroupXor %u -> %8:u32
  #9 let %8 -> %g:u32
  #10 return @f
)");
}

TEST_F(BuiltinPolyfillTest, SignedIntegerWrapBindsAConstantVectorToALet) {
    // reverseBits of a constant vec4<i32> lets "arg" hold it first; a constant scalar needs none.
    Fn({}, [&](VectorRef<FunctionParam*>) {
        b.Let("v", b.Call(Ty().vec4(i32()), core::BuiltinFn::kReverseBits,
                          Composite(Ty().vec4(i32()), core::i32(1), core::i32(-2), core::i32(3),
                                    core::i32(-4))));
        b.Let("s", b.Call(i32(), core::BuiltinFn::kSubgroupOr, I(-1)));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f() -> void:
  #5 let vec4<i32>(1i, -2i, 3i, -4i) -> %arg:vec4<i32>
  #6 hlsl.asuint %arg -> %6:vec4<u32>
  #7 reverseBits %6 -> %7:vec4<u32>
  #8 hlsl.asint %7 -> %8:vec4<i32>
  #1 let %8 -> %v:vec4<i32>
  #9 hlsl.asuint -1i -> %9:u32
  #10 subgroupOr %9 -> %10:u32
  #11 hlsl.asint %10 -> %11:i32
  #3 let %11 -> %s:i32
  #4 return @f
)");
}

TEST_F(BuiltinPolyfillTest, QuantizeToF16PassesThroughUnsignedHalves) {
    Fn({{"x", vec(f32(), 3)}, {"s", f32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("q", b.Call(vec(f32(), 3), core::BuiltinFn::kQuantizeToF16, p[0]));
        b.Let("r", b.Call(f32(), core::BuiltinFn::kQuantizeToF16, p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:vec3<f32>, %s:f32) -> void:
  #5 hlsl.f32tof16 %x -> %5:vec3<u32>
  #6 hlsl.f16tof32 %5 -> %6:vec3<f32>
  #1 let %6 -> %q:vec3<f32>
  #7 hlsl.f32tof16 %s -> %7:u32
  #8 hlsl.f16tof32 %7 -> %8:f32
  #3 let %8 -> %r:f32
  #4 return @f
)");
}

TEST_F(BuiltinPolyfillTest, SignConvertsTheIntegerResultBackToFloats) {
    Fn({{"i", i32()}, {"f", f32()}, {"v", vec(f32(), 2)}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(i32(), core::BuiltinFn::kSign, p[0]));
        b.Let("c", b.Call(f32(), core::BuiltinFn::kSign, p[1]));
        b.Let("d", b.Call(vec(f32(), 2), core::BuiltinFn::kSign, p[2]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%i:i32, %f:f32, %v:vec2<f32>) -> void:
  #7 hlsl.sign %i -> %7:i32
  #1 let %7 -> %a:i32
  #8 hlsl.sign %f -> %8:i32
  #9 convert %8 -> %9:f32
  #3 let %9 -> %c:f32
  #10 hlsl.sign %v -> %10:vec2<i32>
  #11 convert %10 -> %11:vec2<f32>
  #5 let %11 -> %d:vec2<f32>
  #6 return @f
)");
}

TEST_F(BuiltinPolyfillTest, TruncAndSelectBecomeTernaries) {
    // trunc picks the ceiling of negative values, else the floor; select keeps its operand
    // order (false value, true value, condition).
    Fn({{"x", f32()}, {"v", vec(f32(), 2)}, {"c", vec(bool_(), 2)}},
       [&](VectorRef<FunctionParam*> p) {
           b.Let("t", b.Call(f32(), core::BuiltinFn::kTrunc, p[0]));
           b.Let("tv", b.Call(vec(f32(), 2), core::BuiltinFn::kTrunc, p[1]));
           b.Let("s", b.Call(vec(f32(), 2), core::BuiltinFn::kSelect, p[1], b.Zero(vec(f32(), 2)),
                             p[2]));
       });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:f32, %v:vec2<f32>, %c:vec2<bool>) -> void:
  #7 floor %x -> %7:f32
  #8 ceil %x -> %8:f32
  #9 binary[<] %x, 0.0f -> %9:bool
  #10 hlsl.ternary %7, %8, %9 -> %10:f32
  #1 let %10 -> %t:f32
  #11 floor %v -> %11:vec2<f32>
  #12 ceil %v -> %12:vec2<f32>
  #13 binary[<] %v, vec2<f32>(0.0f, 0.0f) -> %13:vec2<bool>
  #14 hlsl.ternary %11, %12, %13 -> %14:vec2<f32>
  #3 let %14 -> %tv:vec2<f32>
  #15 hlsl.ternary %v, vec2<f32>(0.0f, 0.0f), %c -> %15:vec2<f32>
  #5 let %15 -> %s:vec2<f32>
  #6 return @f
)");
}

TEST(BuiltinPolyfillDispatchTest, TheCollectedSetIsTheSixtyOneRewrittenBuiltins) {
    // Every builtin with a rewrite, by name; any other (pack4xU8Clamp, subgroupShuffle, the
    // exclusive scans...) must stay with the printer.
    // clang-format off
    std::set<std::string> expected{
        "acosh", "asinh", "atanh", "countOneBits", "dot4I8Packed", "dot4U8Packed", "frexp", "modf",
        "pack2x16float", "pack2x16snorm", "pack2x16unorm", "pack4x8snorm", "pack4x8unorm",
        "pack4xI8", "pack4xU8", "pack4xI8Clamp", "quantizeToF16", "reverseBits", "select", "sign",
        "trunc", "unpack2x16float", "unpack2x16snorm", "unpack2x16unorm", "unpack4x8snorm",
        "unpack4x8unorm", "unpack4xI8", "unpack4xU8", "textureDimensions", "textureGather",
        "textureGatherCompare", "textureNumLayers", "textureNumLevels", "textureNumSamples",
        "textureSample", "textureSampleBias", "textureSampleCompare", "textureSampleCompareLevel",
        "textureSampleGrad", "textureSampleLevel", "textureStore", "textureLoad", "atomicLoad",
        "atomicStore", "atomicAdd", "atomicSub", "atomicMax", "atomicMin", "atomicAnd",
        "atomicOr", "atomicXor", "atomicExchange", "atomicCompareExchangeWeak",
        "subgroupShuffleXor", "subgroupShuffleUp", "subgroupShuffleDown", "subgroupInclusiveAdd",
        "subgroupInclusiveMul", "subgroupAnd", "subgroupOr", "subgroupXor"};
    // clang-format on
    ASSERT_EQ(expected.size(), 61u);
    std::set<std::string> collected;
    for (uint32_t i = 0; i < static_cast<uint32_t>(core::BuiltinFn::kNone); i++) {
        auto fn = static_cast<core::BuiltinFn>(i);
        if (builtin_polyfill::State::RewriteFor(fn) != nullptr) {
            collected.insert(core::ToString(fn));
        }
    }
    EXPECT_EQ(collected, expected);
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
