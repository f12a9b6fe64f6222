// Structural tests of core.BuiltinPolyfill: module in, dump out.
#include "lumo/lang/core/ir/transform/builtin_polyfill.h"

#include <functional>
#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::core::ir::transform {
namespace {

using Params = Vector<FunctionParam*, 4>;

// Fixture for the tests below: Fn builds one function, Run applies the pass to the module in
// place, and Str gives the dump to compare. In the dumps #n numbers instructions in creation
// order, so the calls, lets and return of the body take the low numbers, rewrites take the numbers
// after the return, and a missing number is a call that was destroyed. An unnamed result prints as
// % and its instruction's number.
class BuiltinPolyfillTest : public IRTest {
  protected:
    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
    const core::type::Type* vec2f() { return Ty().vec2(f32()); }
    const core::type::Type* vec2i() { return Ty().vec2(i32()); }
    const core::type::Type* sampler() {
        return Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    }
    const core::type::Type* tex(core::type::TextureDimension dim) {
        return Ty().sampled_texture(dim, f32());
    }

    /// The splat of the i32 @p v over @p type.
    Constant* SplatI(const core::type::Type* type, int32_t v) {
        return b.Constant(mod.constant_values.Splat(type, mod.constant_values.Get(core::i32(v))));
    }

    /// A function "f" with one parameter per type of @p params, whose body @p body builds
    /// before the return.
    Function* Fn(std::initializer_list<const core::type::Type*> params,
                 const std::function<void(Params&)>& body) {
        Function* fn = b.Function("f", void_());
        Params ps;
        // Five names are available, so a test can pass at most five parameter types.
        const char* names[] = {"a", "b", "c", "d", "e"};
        size_t i = 0;
        for (const core::type::Type* t : params) {
            ps.Push(b.FunctionParam(names[i++], t));
        }
        fn->SetParams(ps);
        b.Append(fn->Block(), [&] {
            body(ps);
            b.Return(fn);
        });
        return fn;
    }

    // Without an argument the default config applies, which leaves the optional rewrites off.
    // Every run also hands the module to ExpectUsesExact, so a test covers that check besides its
    // own dump.
    Result<SuccessType> Run(const BuiltinPolyfillConfig& config = {}) {
        auto result = BuiltinPolyfill(mod, config);
        ExpectUsesExact(mod);
        return result;
    }
};

// clamp(a, 0, 7) turns into max with the low bound followed by min with the high one: 9 stays 9
// and then becomes 7, while -3 becomes 0 and stays 0.
TEST_F(BuiltinPolyfillTest, IntegerClampBecomesMaxThenMinThatTakesOverTheResult) {
    InstructionResult* result = nullptr;
    Let* let = nullptr;
    Fn({vec2i()}, [&](Params& p) {
        auto* call =
            b.Call(vec2i(), core::BuiltinFn::kClamp, p[0], SplatI(vec2i(), 0), SplatI(vec2i(), 7));
        // The result is saved before the run because the pass destroys the call it would otherwise
        // be read from.
        result = call->Result();
        let = b.Let("r", call);
    });
    BuiltinPolyfillConfig config;
    config.clamp_int = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:vec2<i32>) -> void:
  #3 max %a, vec2<i32>(0i, 0i) -> %3:vec2<i32>
  #4 min %3, vec2<i32>(7i, 7i) -> %4:vec2<i32>
  #1 let %4 -> %r:vec2<i32>
  #2 return @f
)");
    // The min adopted the call's result value, so the let still reads the same value.
    EXPECT_EQ(let->Value(), result);
    EXPECT_TRUE(result->Instruction()->Is<CoreBuiltinCall>());
}

// Each call misses its switch by one property: the clamp is on f32 rather than an integer, one
// reflect has three components, the other has f16 elements.
TEST_F(BuiltinPolyfillTest, FloatClampAndOtherReflectsAreLeftAlone) {
    Fn({f32(), Ty().vec3(f32()), Ty().vec2(f16())}, [&](Params& p) {
        b.Let("c", b.Call(f32(), core::BuiltinFn::kClamp, p[0], F(0.0f), F(1.0f)));
        b.Let("r3", b.Call(Ty().vec3(f32()), core::BuiltinFn::kReflect, p[1], p[1]));
        b.Let("rh", b.Call(Ty().vec2(f16()), core::BuiltinFn::kReflect, p[2], p[2]));
    });
    const std::string before = Str();
    BuiltinPolyfillConfig config;
    config.clamp_int = true;
    config.reflect_vec2_f32 = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), before);
}

// Run gets no config, so builtins from five different rewrites have to come through with an
// unchanged dump.
TEST_F(BuiltinPolyfillTest, SwitchedOffBuiltinsAreLeftAlone) {
    Fn({u32(), vec2f()}, [&](Params& p) {
        b.Let("clz", b.Call(u32(), core::BuiltinFn::kCountLeadingZeros, p[0]));
        b.Let("x", b.Call(u32(), core::BuiltinFn::kExtractBits, p[0], U(1), U(2)));
        b.Let("d", b.Call(vec2f(), core::BuiltinFn::kDegrees, p[1]));
        b.Let("s", b.Call(vec2f(), core::BuiltinFn::kSaturate, p[1]));
        b.Let("p", b.Call(u32(), core::BuiltinFn::kPack4xU8Clamp,
                          b.Splat(Ty().vec4(u32()), core::u32(3))));
    });
    const std::string before = Str();
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), before);
}

// The vec3 is multiplied by a plain scalar, not a splat. The f16 factors are cut toward zero to a
// representable value: 180 / pi * 32 is about 1833.5 and the dump holds 1833 / 32 = 57.28125; pi /
// 180 * 65536 is about 1143.8 and the dump holds 1143 / 65536.
TEST_F(BuiltinPolyfillTest, DegreesAndRadiansMultiplyByAScalarOfTheElementType) {
    Fn({Ty().vec3(f32()), f16()}, [&](Params& p) {
        b.Let("d", b.Call(Ty().vec3(f32()), core::BuiltinFn::kDegrees, p[0]));
        b.Let("dh", b.Call(f16(), core::BuiltinFn::kDegrees, p[1]));
        b.Let("r", b.Call(Ty().vec3(f32()), core::BuiltinFn::kRadians, p[0]));
        b.Let("rh", b.Call(f16(), core::BuiltinFn::kRadians, p[1]));
    });
    BuiltinPolyfillConfig config;
    config.degrees = true;
    config.radians = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:vec3<f32>, %b:f16) -> void:
  #9 binary[*] %a, 57.295780181884766f -> %9:vec3<f32>
  #1 let %9 -> %d:vec3<f32>
  #10 binary[*] %b, 57.28125h -> %10:f16
  #3 let %10 -> %dh:f16
  #11 binary[*] %a, 0.01745329238474369f -> %11:vec3<f32>
  #5 let %11 -> %r:vec3<f32>
  #12 binary[*] %b, 0.0174407958984375h -> %12:f16
  #7 let %12 -> %rh:f16
  #8 return @f
)");
}

// The bounds are splatted to the argument's width, since clamp takes three operands of one type.
TEST_F(BuiltinPolyfillTest, SaturateBecomesClampOfZeroAndOne) {
    Fn({vec2f()},
       [&](Params& p) { b.Let("s", b.Call(vec2f(), core::BuiltinFn::kSaturate, p[0])); });
    BuiltinPolyfillConfig config;
    config.saturate = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:vec2<f32>) -> void:
  #3 clamp %a, vec2<f32>(0.0f, 0.0f), vec2<f32>(1.0f, 1.0f) -> %3:vec2<f32>
  #1 let %3 -> %s:vec2<f32>
  #2 return @f
)");
}

// Neither rewrite depends on a switch. Smoothstep becomes t = clamp((x - low) / (high - low), 0,
// 1) and then t * (t * (3 - 2 * t)): with bounds 0 and 2, x = 1 gives t = 0.5 and the result 0.5 *
// (0.5 * 2) = 0.5.
TEST_F(BuiltinPolyfillTest, SmoothstepAndSampleBiasAreRewrittenWithEverySwitchOff) {
    Fn({f32(), tex(core::type::TextureDimension::k2d), sampler(), vec2f()}, [&](Params& p) {
        b.Let("s", b.Call(f32(), core::BuiltinFn::kSmoothstep, F(0.0f), F(2.0f), p[0]));
        // The constant bias 20 is not folded: a clamp to -16 and 15.99 is emitted, and the call
        // stays as #2 with only its last operand replaced.
        b.Let("t", b.Call(Ty().vec4(f32()), core::BuiltinFn::kTextureSampleBias, p[1], p[2], p[3],
                          F(20.0f)));
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:f32, %b:texture_2d<f32>, %c:sampler, %d:vec2<f32>) -> void:
  #5 binary[-] %a, 0.0f -> %5:f32
  #6 binary[-] 2.0f, 0.0f -> %6:f32
  #7 binary[/] %5, %6 -> %7:f32
  #8 clamp %7, 0.0f, 1.0f -> %8:f32
  #9 binary[*] 2.0f, %8 -> %9:f32
  #10 binary[-] 3.0f, %9 -> %10:f32
  #11 binary[*] %8, %10 -> %11:f32
  #12 binary[*] %8, %11 -> %12:f32
  #1 let %12 -> %s:f32
  #13 clamp 20.0f, -16.0f, 15.989999771118164f -> %13:f32
  #2 textureSampleBias %b, %c, %d, %13 -> %2:vec4<f32>
  #3 let %2 -> %t:vec4<f32>
  #4 return @f
)");
}

// On an array texture the array index sits at argument 3 and moves the bias to argument 4, so %d
// has to stay as it is while %e goes through the clamp.
TEST_F(BuiltinPolyfillTest, SampleBiasOnAnArrayTextureClampsTheFifthArgument) {
    Fn({tex(core::type::TextureDimension::k2dArray), sampler(), vec2f(), i32(), f32()},
       [&](Params& p) {
           b.Let("t", b.Call(Ty().vec4(f32()), core::BuiltinFn::kTextureSampleBias, p[0], p[1],
                             p[2], p[3], p[4]));
       });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:texture_2d_array<f32>, %b:sampler, %c:vec2<f32>, %d:i32, %e:f32) -> void:
  #3 clamp %e, -16.0f, 15.989999771118164f -> %3:f32
  #0 textureSampleBias %a, %b, %c, %d, %3 -> %0:vec4<f32>
  #1 let %0 -> %t:vec4<f32>
  #2 return @f
)");
}

// The expansion is a + (-2 * dot(a, b)) * b, with the factor splatted to a vec2 first. For a = (1,
// -1) and b = (0, 1) the dot is -1, the factor 2 and the result (1, -1) + (0, 2) = (1, 1).
TEST_F(BuiltinPolyfillTest, ReflectVec2F32) {
    Fn({vec2f(), vec2f()},
       [&](Params& p) { b.Let("r", b.Call(vec2f(), core::BuiltinFn::kReflect, p[0], p[1])); });
    BuiltinPolyfillConfig config;
    config.reflect_vec2_f32 = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:vec2<f32>, %b:vec2<f32>) -> void:
  #3 dot %a, %b -> %3:f32
  #4 binary[*] -2.0f, %3 -> %4:f32
  #5 construct %4 -> %5:vec2<f32>
  #6 binary[*] %5, %b -> %6:vec2<f32>
  #7 binary[+] %a, %6 -> %7:vec2<f32>
  #1 let %7 -> %r:vec2<f32>
  #2 return @f
)");
}

// The expansion is abs(dpdxFine(a)) + abs(dpdyFine(a)): derivatives of (3, -4) and (-1, 2) add up
// to (4, 6).
TEST_F(BuiltinPolyfillTest, FwidthFineReplacesTheUsesOfTheCall) {
    InstructionResult* result = nullptr;
    Let* let = nullptr;
    Fn({vec2f()}, [&](Params& p) {
        auto* call = b.Call(vec2f(), core::BuiltinFn::kFwidthFine, p[0]);
        result = call->Result();
        let = b.Let("w", call);
    });
    BuiltinPolyfillConfig config;
    config.fwidth_fine = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:vec2<f32>) -> void:
  #3 dpdxFine %a -> %3:vec2<f32>
  #4 dpdyFine %a -> %4:vec2<f32>
  #5 abs %3 -> %5:vec2<f32>
  #6 abs %4 -> %6:vec2<f32>
  #7 binary[+] %5, %6 -> %7:vec2<f32>
  #1 let %7 -> %w:vec2<f32>
  #2 return @f
)");
    // Unlike a rewrite that takes over, the let now reads a new value.
    EXPECT_NE(let->Value(), result);
    EXPECT_FALSE(result->IsUsed());
}

// The coordinate is clamped to half a texel from each edge before level 0 is sampled: for a width
// of 4 the range is 0.5 / 4 = 0.125 to 1 - 0.125 = 0.875, so filtering does not reach across the
// edge. The call on the external texture stays as #2 in spite of the switch.
TEST_F(BuiltinPolyfillTest, SampleBaseClampToEdgeOn2dF32Only) {
    Fn({tex(core::type::TextureDimension::k2d), sampler(), vec2f(),
        Ty().Get<core::type::ExternalTexture>()},
       [&](Params& p) {
           b.Let("t", b.Call(Ty().vec4(f32()), core::BuiltinFn::kTextureSampleBaseClampToEdge, p[0],
                             p[1], p[2]));
           b.Let("e", b.Call(Ty().vec4(f32()), core::BuiltinFn::kTextureSampleBaseClampToEdge, p[3],
                             p[1], p[2]));
       });
    BuiltinPolyfillConfig config;
    config.texture_sample_base_clamp_to_edge_2d_f32 = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:texture_2d<f32>, %b:sampler, %c:vec2<f32>, %d:texture_external) -> void:
  #5 textureDimensions %a -> %5:vec2<u32>
  #6 convert %5 -> %6:vec2<f32>
  #7 binary[/] vec2<f32>(0.5f, 0.5f), %6 -> %7:vec2<f32>
  #8 binary[-] vec2<f32>(1.0f, 1.0f), %7 -> %8:vec2<f32>
  #9 clamp %c, %7, %8 -> %9:vec2<f32>
  #10 textureSampleLevel %a, %b, %9, 0.0f -> %10:vec4<f32>
  #1 let %10 -> %t:vec4<f32>
  #2 textureSampleBaseClampToEdge %d, %b, %c -> %2:vec4<f32>
  #3 let %2 -> %e:vec4<f32>
  #4 return @f
)");
}

// At this level only the offset and count are limited, to offset = min(b, 32) and count = min(c,
// 32 - offset), so their sum cannot pass 32 and the subtraction cannot wrap. With b = 30 and c = 5
// the call sees 30 and 2; with b = 40 it sees 32 and 0.
TEST_F(BuiltinPolyfillTest, ClampParametersLevelKeepsTheCall) {
    CoreBuiltinCall* extract = nullptr;
    CoreBuiltinCall* insert = nullptr;
    InstructionResult* extract_result = nullptr;
    Fn({i32(), u32(), u32()}, [&](Params& p) {
        extract = b.Call(i32(), core::BuiltinFn::kExtractBits, p[0], p[1], p[2]);
        extract_result = extract->Result();
        b.Let("x", extract);
        // insertBits takes the new bits as its second argument, so its offset and count sit one
        // place later than in extractBits.
        insert = b.Call(i32(), core::BuiltinFn::kInsertBits, p[0], I(3), p[1], p[2]);
        b.Let("y", insert);
    });
    BuiltinPolyfillConfig config;
    config.extract_bits = BuiltinPolyfillLevel::kClampParameters;
    config.insert_bits = BuiltinPolyfillLevel::kClampParameters;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:i32, %b:u32, %c:u32) -> void:
  #5 min %b, 32u -> %5:u32
  #6 binary[-] 32u, %5 -> %6:u32
  #7 min %c, %6 -> %7:u32
  #0 extractBits %a, %5, %7 -> %0:i32
  #1 let %0 -> %x:i32
  #8 min %b, 32u -> %8:u32
  #9 binary[-] 32u, %8 -> %9:u32
  #10 min %c, %9 -> %10:u32
  #2 insertBits %a, 3i, %8, %10 -> %2:i32
  #3 let %2 -> %y:i32
  #4 return @f
)");
    // The calls are edited in place: same objects, and the same numbers #0 and #2 in the dump.
    EXPECT_TRUE(extract->Alive());
    EXPECT_TRUE(insert->Alive());
    EXPECT_EQ(extract->Result(), extract_result);
}

// A halving search: each step tests whether the top 16, 8, 4, 2 or 1 bits are clear, and if so
// counts them and shifts them out before the next step. The counts are distinct powers of two, so
// OR acts as a sum. An input of 1 passes every test and gives 16 + 8 + 4 + 2 + 1 = 31. An input of
// 0 also gives 31, and the 1 from #19 is added to reach 32.
TEST_F(BuiltinPolyfillTest, CountLeadingZerosOnI32) {
    Fn({i32()},
       [&](Params& p) { b.Let("r", b.Call(i32(), core::BuiltinFn::kCountLeadingZeros, p[0])); });
    BuiltinPolyfillConfig config;
    config.count_leading_zeros = true;
    ASSERT_EQ(Run(config), Success);
    // The bitcast to u32 comes first because the comparisons must be unsigned: a negative input
    // then has its top bit set, fails every test and counts 0.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:i32) -> void:
  #3 bitcast %a -> %3:u32
  #4 binary[<=] %3, 65535u -> %4:bool
  #5 select 0u, 16u, %4 -> %5:u32
  #6 binary[<<] %3, %5 -> %6:u32
  #7 binary[<=] %6, 16777215u -> %7:bool
  #8 select 0u, 8u, %7 -> %8:u32
  #9 binary[<<] %6, %8 -> %9:u32
  #10 binary[<=] %9, 268435455u -> %10:bool
  #11 select 0u, 4u, %10 -> %11:u32
  #12 binary[<<] %9, %11 -> %12:u32
  #13 binary[<=] %12, 1073741823u -> %13:bool
  #14 select 0u, 2u, %13 -> %14:u32
  #15 binary[<<] %12, %14 -> %15:u32
  #16 binary[<=] %15, 2147483647u -> %16:bool
  #17 select 0u, 1u, %16 -> %17:u32
  #18 binary[==] %15, 0u -> %18:bool
  #19 select 0u, 1u, %18 -> %19:u32
  #20 binary[|] %17, %19 -> %20:u32
  #21 binary[|] %14, %20 -> %21:u32
  #22 binary[|] %11, %21 -> %22:u32
  #23 binary[|] %8, %22 -> %23:u32
  #24 binary[|] %5, %23 -> %24:u32
  #25 binary[+] %24, %19 -> %25:u32
  #26 bitcast %25 -> %26:i32
  #1 let %26 -> %r:i32
  #2 return @f
)");
}

// Each argument gets its own unpacking, constants included, and a dot takes the place of the call.
// For a = 0x0201 and b = 0x0403 the vectors are (1, 2, 0, 0) and (3, 4, 0, 0), so the result is 3
// + 8 = 11.
TEST_F(BuiltinPolyfillTest, PackedDotUnpacksBothArgumentsWithoutCalls) {
    Fn({u32(), u32()},
       [&](Params& p) { b.Let("r", b.Call(u32(), core::BuiltinFn::kDot4U8Packed, p[0], p[1])); });
    BuiltinPolyfillConfig config;
    config.dot_4x8_packed = true;
    ASSERT_EQ(Run(config), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:u32, %b:u32) -> void:
  #3 construct 0u, 8u, 16u, 24u -> %3:vec4<u32>
  #4 construct %a -> %4:vec4<u32>
  #5 binary[>>] %4, %3 -> %5:vec4<u32>
  #6 construct 255u -> %6:vec4<u32>
  #7 binary[&] %5, %6 -> %7:vec4<u32>
  #8 construct 0u, 8u, 16u, 24u -> %8:vec4<u32>
  #9 construct %b -> %9:vec4<u32>
  #10 binary[>>] %9, %8 -> %10:vec4<u32>
  #11 construct 255u -> %11:vec4<u32>
  #12 binary[&] %10, %11 -> %12:vec4<u32>
  #13 dot %7, %12 -> %13:u32
  #1 let %13 -> %r:u32
  #2 return @f
)");
}

TEST_F(BuiltinPolyfillTest, InstructionsCreatedByRewritesAreNotCollected) {
    // pack4xI8Clamp expands into an integer clamp, which clamp_int would rewrite had it been
    // collected; two calls of one builtin get two expansions.
    Fn({Ty().vec4(i32()), Ty().vec4(i32())}, [&](Params& p) {
        b.Let("x", b.Call(u32(), core::BuiltinFn::kPack4xI8Clamp, p[0]));
        b.Let("y", b.Call(u32(), core::BuiltinFn::kPack4xI8Clamp, p[1]));
    });
    BuiltinPolyfillConfig config;
    config.clamp_int = true;
    config.pack_unpack_4x8 = true;
    ASSERT_EQ(Run(config), Success);
    // The clamps #8 and #18 still stand although clamp_int is on. Numbers 5 to 14 go to the first
    // call and 15 to 24 to the second, so one expansion is finished before the next begins.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%a:vec4<i32>, %b:vec4<i32>) -> void:
  #5 construct 0u, 8u, 16u, 24u -> %5:vec4<u32>
  #6 construct -128i -> %6:vec4<i32>
  #7 construct 127i -> %7:vec4<i32>
  #8 clamp %a, %6, %7 -> %8:vec4<i32>
  #9 bitcast %8 -> %9:vec4<u32>
  #10 construct 255u -> %10:vec4<u32>
  #11 binary[&] %9, %10 -> %11:vec4<u32>
  #12 binary[<<] %11, %5 -> %12:vec4<u32>
  #13 construct 1u -> %13:vec4<u32>
  #14 dot %12, %13 -> %14:u32
  #1 let %14 -> %x:u32
  #15 construct 0u, 8u, 16u, 24u -> %15:vec4<u32>
  #16 construct -128i -> %16:vec4<i32>
  #17 construct 127i -> %17:vec4<i32>
  #18 clamp %b, %16, %17 -> %18:vec4<i32>
  #19 bitcast %18 -> %19:vec4<u32>
  #20 construct 255u -> %20:vec4<u32>
  #21 binary[&] %19, %20 -> %21:vec4<u32>
  #22 binary[<<] %21, %15 -> %22:vec4<u32>
  #23 construct 1u -> %23:vec4<u32>
  #24 dot %22, %23 -> %24:u32
  #3 let %24 -> %y:u32
  #4 return @f
)");
}

}  // namespace
}  // namespace lumo::core::ir::transform
