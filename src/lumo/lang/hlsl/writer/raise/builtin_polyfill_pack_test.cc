// Tests of hlsl.BuiltinPolyfill's data packing and unpacking and its packed 4x8 integers: module
// in, dump after the pass out.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"

#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::FunctionParam;

TEST_F(BuiltinPolyfillTest, Pack2x16FloatShiftsTheHighHalfWithoutMasking) {
    // f32tof16 leaves each half in 16 bits; the uses of the call move to the `|`.
    Fn({{"v", vec(f32(), 2)}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("r", b.Call(u32(), core::BuiltinFn::kPack2x16float, p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%v:vec2<f32>) -> void:
  #3 hlsl.f32tof16 %v -> %3:vec2<u32>
  #4 swizzle[0] %3 -> %4:u32
  #5 swizzle[1] %3 -> %5:u32
  #6 binary[<<] %5, 16u -> %6:u32
  #7 binary[|] %4, %6 -> %7:u32
  #1 let %7 -> %r:u32
  #2 return @f
)");
}

TEST_F(BuiltinPolyfillTest, Pack2x16NormsClampScaleRoundAndMaskOnlySnorm) {
    // snorm: clamp to [-1, 1], scale by 32767, round, to i32, mask each half to 16 bits, shift,
    // or, then asuint takes over the result. unorm: clamp to [0, 1], scale by 65535, round, to
    // u32, no mask; the `|` replaces the uses.
    Fn({{"v", vec(f32(), 2)}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("s", b.Call(u32(), core::BuiltinFn::kPack2x16snorm, p[0]));
        b.Let("u", b.Call(u32(), core::BuiltinFn::kPack2x16unorm, p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%v:vec2<f32>) -> void:
  #5 clamp %v, vec2<f32>(-1.0f, -1.0f), vec2<f32>(1.0f, 1.0f) -> %5:vec2<f32>
  #6 binary[*] %5, 32767.0f -> %6:vec2<f32>
  #7 round %6 -> %7:vec2<f32>
  #8 convert %7 -> %8:vec2<i32>
  #9 binary[&] %8, vec2<i32>(65535i, 65535i) -> %9:vec2<i32>
  #10 swizzle[0] %9 -> %10:i32
  #11 swizzle[1] %9 -> %11:i32
  #12 binary[<<] %11, 16u -> %12:i32
  #13 binary[|] %10, %12 -> %13:i32
  #14 hlsl.asuint %13 -> %14:u32
  #1 let %14 -> %s:u32
  #15 clamp %v, vec2<f32>(0.0f, 0.0f), vec2<f32>(1.0f, 1.0f) -> %15:vec2<f32>
  #16 binary[*] %15, 65535.0f -> %16:vec2<f32>
  #17 round %16 -> %17:vec2<f32>
  #18 convert %17 -> %18:vec2<u32>
  #19 swizzle[0] %18 -> %19:u32
  #20 swizzle[1] %18 -> %20:u32
  #21 binary[<<] %20, 16u -> %21:u32
  #22 binary[|] %19, %21 -> %22:u32
  #3 let %22 -> %u:u32
  #4 return @f
)");
}

TEST_F(BuiltinPolyfillTest, Pack4x8NormsNestTheOrChainToTheRight) {
    // b0 | (b1 << 8 | (b2 << 16 | b3 << 24)); snorm masks each byte to 8 bits before shifting.
    Fn({{"v", Ty().vec4(f32())}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("s", b.Call(u32(), core::BuiltinFn::kPack4x8snorm, p[0]));
        b.Let("u", b.Call(u32(), core::BuiltinFn::kPack4x8unorm, p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%v:vec4<f32>) -> void:
  #5 clamp %v, vec4<f32>(-1.0f, -1.0f, -1.0f, -1.0f), vec4<f32>(1.0f, 1.0f, 1.0f, 1.0f) -> %5:vec4<f32>
  #6 binary[*] %5, 127.0f -> %6:vec4<f32>
  #7 round %6 -> %7:vec4<f32>
  #8 convert %7 -> %8:vec4<i32>
  #9 binary[&] %8, vec4<i32>(255i, 255i, 255i, 255i) -> %9:vec4<i32>
  #10 swizzle[0] %9 -> %10:i32
  #11 swizzle[1] %9 -> %11:i32
  #12 binary[<<] %11, 8u -> %12:i32
  #13 swizzle[2] %9 -> %13:i32
  #14 binary[<<] %13, 16u -> %14:i32
  #15 swizzle[3] %9 -> %15:i32
  #16 binary[<<] %15, 24u -> %16:i32
  #17 binary[|] %14, %16 -> %17:i32
  #18 binary[|] %12, %17 -> %18:i32
  #19 binary[|] %10, %18 -> %19:i32
  #20 hlsl.asuint %19 -> %20:u32
  #1 let %20 -> %s:u32
  #21 clamp %v, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f), vec4<f32>(1.0f, 1.0f, 1.0f, 1.0f) -> %21:vec4<f32>
  #22 binary[*] %21, 255.0f -> %22:vec4<f32>
  #23 round %22 -> %23:vec4<f32>
  #24 convert %23 -> %24:vec4<u32>
  #25 swizzle[0] %24 -> %25:u32
  #26 swizzle[1] %24 -> %26:u32
  #27 binary[<<] %26, 8u -> %27:u32
  #28 swizzle[2] %24 -> %28:u32
  #29 binary[<<] %28, 16u -> %29:u32
  #30 swizzle[3] %24 -> %30:u32
  #31 binary[<<] %30, 24u -> %31:u32
  #32 binary[|] %29, %31 -> %32:u32
  #33 binary[|] %27, %32 -> %33:u32
  #34 binary[|] %25, %33 -> %34:u32
  #3 let %34 -> %u:u32
  #4 return @f
)");
}

TEST_F(BuiltinPolyfillTest, Unpack2x16FloatAndUnormSplitTheHalves) {
    // float: the halves as one vec2<u32> (low half first) to f16tof32, which takes over. unorm:
    // the same halves converted and divided by 65535; the division replaces the uses.
    Fn({{"x", u32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("f", b.Call(vec(f32(), 2), core::BuiltinFn::kUnpack2x16float, p[0]));
        b.Let("u", b.Call(vec(f32(), 2), core::BuiltinFn::kUnpack2x16unorm, p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:u32) -> void:
  #5 binary[&] %x, 65535u -> %5:u32
  #6 binary[>>] %x, 16u -> %6:u32
  #7 construct %5, %6 -> %7:vec2<u32>
  #8 hlsl.f16tof32 %7 -> %8:vec2<f32>
  #1 let %8 -> %f:vec2<f32>
  #9 binary[&] %x, 65535u -> %9:u32
  #10 binary[>>] %x, 16u -> %10:u32
  #11 construct %9, %10 -> %11:vec2<u32>
  #12 convert %11 -> %12:vec2<f32>
  #13 binary[/] %12, 65535.0f -> %13:vec2<f32>
  #3 let %13 -> %u:vec2<f32>
  #4 return @f
)");
}

TEST_F(BuiltinPolyfillTest, Unpack4x8UnormLeavesTheTopByteUnmasked) {
    Fn({{"x", u32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("u", b.Call(Ty().vec4(f32()), core::BuiltinFn::kUnpack4x8unorm, p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:u32) -> void:
  #3 binary[&] %x, 255u -> %3:u32
  #4 binary[>>] %x, 8u -> %4:u32
  #5 binary[&] %4, 255u -> %5:u32
  #6 binary[>>] %x, 16u -> %6:u32
  #7 binary[&] %6, 255u -> %7:u32
  #8 binary[>>] %x, 24u -> %8:u32
  #9 construct %3, %5, %7, %8 -> %9:vec4<u32>
  #10 convert %9 -> %10:vec4<f32>
  #11 binary[/] %10, 255.0f -> %11:vec4<f32>
  #1 let %11 -> %u:vec4<f32>
  #2 return @f
)");
}

TEST_F(BuiltinPolyfillTest, UnpackSnormsSignExtendThroughShiftsThenClamp) {
    // Each field is shifted to the top of an i32, then arithmetically back, converted, divided
    // and clamped; the clamp takes over the call's result.
    Fn({{"x", u32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("s2", b.Call(vec(f32(), 2), core::BuiltinFn::kUnpack2x16snorm, p[0]));
        b.Let("s4", b.Call(Ty().vec4(f32()), core::BuiltinFn::kUnpack4x8snorm, p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:u32) -> void:
  #5 convert %x -> %5:i32
  #6 binary[<<] %5, 16u -> %6:i32
  #7 construct %6, %5 -> %7:vec2<i32>
  #8 binary[>>] %7, vec2<u32>(16u, 16u) -> %8:vec2<i32>
  #9 convert %8 -> %9:vec2<f32>
  #10 binary[/] %9, 32767.0f -> %10:vec2<f32>
  #11 clamp %10, vec2<f32>(-1.0f, -1.0f), vec2<f32>(1.0f, 1.0f) -> %11:vec2<f32>
  #1 let %11 -> %s2:vec2<f32>
  #12 convert %x -> %12:i32
  #13 binary[<<] %12, 24u -> %13:i32
  #14 binary[<<] %12, 16u -> %14:i32
  #15 binary[<<] %12, 8u -> %15:i32
  #16 construct %13, %14, %15, %12 -> %16:vec4<i32>
  #17 binary[>>] %16, vec4<u32>(24u, 24u, 24u, 24u) -> %17:vec4<i32>
  #18 convert %17 -> %18:vec4<f32>
  #19 binary[/] %18, 127.0f -> %19:vec4<f32>
  #20 clamp %19, vec4<f32>(-1.0f, -1.0f, -1.0f, -1.0f), vec4<f32>(1.0f, 1.0f, 1.0f, 1.0f) -> %20:vec4<f32>
  #3 let %20 -> %s4:vec4<f32>
  #4 return @f
)");
}

TEST_F(BuiltinPolyfillTest, Dot4PackedCallsEachGetTheirOwnAccumulator) {
    // Two calls in one function make two variables of the same name, zero-initialised, of the
    // result's type; the dot4add call takes over the result.
    Fn({{"a", u32()}, {"c", u32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("i", b.Call(i32(), core::BuiltinFn::kDot4I8Packed, p[0], p[1]));
        b.Let("u", b.Call(u32(), core::BuiltinFn::kDot4U8Packed, p[1], p[0]));
        b.Let("j", b.Call(i32(), core::BuiltinFn::kDot4I8Packed, p[1], p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%a:u32, %c:u32) -> void:
  #7 var 0i -> %accumulator:ptr<function, i32, read_write>
  #8 hlsl.dot4add_i8packed %a, %c, %accumulator -> %8:i32
  #1 let %8 -> %i:i32
  #9 var 0u -> %accumulator:ptr<function, u32, read_write>
  #10 hlsl.dot4add_u8packed %c, %a, %accumulator -> %10:u32
  #3 let %10 -> %u:u32
  #11 var 0i -> %accumulator:ptr<function, i32, read_write>
  #12 hlsl.dot4add_i8packed %c, %c, %accumulator -> %12:i32
  #5 let %12 -> %j:i32
  #6 return @f
)");
}

TEST_F(BuiltinPolyfillTest, Pack4x8IntegersConvertThePackedTypeToU32) {
    // pack_s8, pack_u8 and pack_clamp_s8 make the packed type; convert (without a template
    // type) makes the u32 that replaces the uses. pack4xU8Clamp stays a core call.
    Fn({{"i", Ty().vec4(i32())}, {"u", Ty().vec4(u32())}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(u32(), core::BuiltinFn::kPack4xI8, p[0]));
        b.Let("c", b.Call(u32(), core::BuiltinFn::kPack4xU8, p[1]));
        b.Let("d", b.Call(u32(), core::BuiltinFn::kPack4xI8Clamp, p[0]));
        b.Let("e", b.Call(u32(), core::BuiltinFn::kPack4xU8Clamp, p[1]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%i:vec4<i32>, %u:vec4<u32>) -> void:
  #9 hlsl.pack_s8 %i -> %9:hlsl.int8_t4_packed
  #10 hlsl.convert %9 -> %10:u32
  #1 let %10 -> %a:u32
  #11 hlsl.pack_u8 %u -> %11:hlsl.uint8_t4_packed
  #12 hlsl.convert %11 -> %12:u32
  #3 let %12 -> %c:u32
  #13 hlsl.pack_clamp_s8 %i -> %13:hlsl.int8_t4_packed
  #14 hlsl.convert %13 -> %14:u32
  #5 let %14 -> %d:u32
  #6 pack4xU8Clamp %u -> %6:u32
  #7 let %6 -> %e:u32
  #8 return @f
)");
}

TEST_F(BuiltinPolyfillTest, Unpack4x8IntegersConvertWithThePackedTemplateType) {
    Fn({{"x", u32()}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("i", b.Call(Ty().vec4(i32()), core::BuiltinFn::kUnpack4xI8, p[0]));
        b.Let("u", b.Call(Ty().vec4(u32()), core::BuiltinFn::kUnpack4xU8, p[0]));
    });
    EXPECT_EQ(RunPass(), R"(root:
  <empty>
function @f(%x:u32) -> void:
  #5 hlsl.convert %x -> %5:hlsl.int8_t4_packed
  #6 hlsl.unpack_s8s32 %5 -> %6:vec4<i32>
  #1 let %6 -> %i:vec4<i32>
  #7 hlsl.convert %x -> %7:hlsl.uint8_t4_packed
  #8 hlsl.unpack_u8u32 %7 -> %8:vec4<u32>
  #3 let %8 -> %u:vec4<u32>
  #4 return @f
)");
    // The dump does not show template types: only the unpack side's converts carry one.
    for (core::ir::Instruction* inst : mod.Instructions()) {
        auto* call = inst->As<hlsl::ir::BuiltinCall>();
        if (call == nullptr || call->Func() != hlsl::BuiltinFn::kConvert) {
            continue;
        }
        ASSERT_EQ(call->ExplicitTemplateParams().Length(), 1u);
        EXPECT_EQ(call->ExplicitTemplateParams()[0], call->Result()->Type());
    }
}

TEST_F(BuiltinPolyfillTest, PackConvertsCarryNoTemplateType) {
    Fn({{"i", Ty().vec4(i32())}}, [&](VectorRef<FunctionParam*> p) {
        b.Let("a", b.Call(u32(), core::BuiltinFn::kPack4xI8, p[0]));
    });
    RunPass();
    int converts = 0;
    for (core::ir::Instruction* inst : mod.Instructions()) {
        auto* call = inst->As<hlsl::ir::BuiltinCall>();
        if (call != nullptr && call->Func() == hlsl::BuiltinFn::kConvert) {
            EXPECT_TRUE(call->ExplicitTemplateParams().IsEmpty());
            converts++;
        }
    }
    EXPECT_EQ(converts, 1);
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
