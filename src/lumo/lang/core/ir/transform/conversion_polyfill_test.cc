// Tests of core.ConversionPolyfill: module in, dump out, and the generated helpers run on
// constants.
#include "lumo/lang/core/ir/transform/conversion_polyfill.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/evaluator.h"
#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir::transform {
namespace {

// The dump tests build a module with the inherited builder, run the pass through Run() and then
// look at Str() or at the number of functions. The value tests further down use a separate fixture
// and call the pass directly, because they need a ConvCase parameter and inspect the rewritten
// call themselves.
class ConversionPolyfillTest : public IRTest {
  protected:
    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
    Result<SuccessType> Run(bool ftoi) {
        ConversionPolyfillConfig config;
        config.ftoi = ftoi;
        auto result = ConversionPolyfill(mod, config);
        // The pass swaps instructions and rewires values, so the recorded uses are checked after
        // the run and before a test compares anything.
        ExpectUsesExact(mod);
        return result;
    }
};

// Four conversions must produce three helpers: the two scalar f32 to i32 conversions share
// lumo_f32_to_i32, while the vec2 and the vec4 pair get one each. The component count is part of
// the pair, so the scalar helper is not reused for vectors.
TEST_F(ConversionPolyfillTest, OneHelperPerTypePair) {
    Function* fn = b.Function("f", void_());
    auto* x = b.FunctionParam("x", f32());
    auto* v = b.FunctionParam("v", Ty().vec2(f32()));
    auto* h = b.FunctionParam("h", Ty().vec4(f16()));
    fn->SetParams({x, v, h});
    b.Append(fn->Block(), [&] {
        b.Let("a", b.Convert(i32(), x));
        // A constant operand gets the same treatment as a run-time one: the dump shows a call with
        // 1.5f as its argument, not a folded 1i.
        b.Let("b", b.Convert(i32(), F(1.5f)));
        b.Let("c", b.Convert(Ty().vec2(i32()), v));
        b.Let("d", b.Convert(Ty().vec4(u32()), h));
        b.Return(fn);
    });
    ASSERT_EQ(Run(/*ftoi=*/true), Success);
    // In the dump select takes the value for false first, then the value for true, then the
    // condition. For %value = 3.0e9 the first comparison holds and keeps the converted value, the
    // second fails and the result is 2147483520i. For -3.0e9 the first comparison fails and gives
    // -2147483648i, which the second select passes on.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%x:f32, %v:vec2<f32>, %h:vec4<f16>) -> void:
  #15 call @lumo_f32_to_i32, %x -> %15:i32
  #1 let %15 -> %a:i32
  #16 call @lumo_f32_to_i32, 1.5f -> %16:i32
  #3 let %16 -> %b:i32
  #23 call @lumo_v2f32_to_v2i32, %v -> %23:vec2<i32>
  #5 let %23 -> %c:vec2<i32>
  #30 call @lumo_v4f16_to_v4u32, %h -> %30:vec4<u32>
  #7 let %30 -> %d:vec4<u32>
  #8 return @f
function @lumo_f32_to_i32(%value:f32) -> i32:
  #9 convert %value -> %9:i32
  #10 binary[>=] %value, -2147483648.0f -> %10:bool
  #11 select -2147483648i, %9, %10 -> %11:i32
  #12 binary[<=] %value, 2147483520.0f -> %12:bool
  #13 select 2147483520i, %11, %12 -> %13:i32
  #14 return @lumo_f32_to_i32, %13
function @lumo_v2f32_to_v2i32(%value:vec2<f32>) -> vec2<i32>:
  #17 convert %value -> %17:vec2<i32>
  #18 binary[>=] %value, vec2<f32>(-2147483648.0f, -2147483648.0f) -> %18:vec2<bool>
  #19 select vec2<i32>(-2147483648i, -2147483648i), %17, %18 -> %19:vec2<i32>
  #20 binary[<=] %value, vec2<f32>(2147483520.0f, 2147483520.0f) -> %20:vec2<bool>
  #21 select vec2<i32>(2147483520i, 2147483520i), %19, %20 -> %21:vec2<i32>
  #22 return @lumo_v2f32_to_v2i32, %21
function @lumo_v4f16_to_v4u32(%value:vec4<f16>) -> vec4<u32>:
  #24 convert %value -> %24:vec4<u32>
  #25 binary[>=] %value, vec4<f16>(0.0h, 0.0h, 0.0h, 0.0h) -> %25:vec4<bool>
  #26 select vec4<u32>(0u, 0u, 0u, 0u), %24, %25 -> %26:vec4<u32>
  #27 binary[<=] %value, vec4<f16>(65504.0h, 65504.0h, 65504.0h, 65504.0h) -> %27:vec4<bool>
  #28 select vec4<u32>(65504u, 65504u, 65504u, 65504u), %26, %27 -> %28:vec4<u32>
  #29 return @lumo_v4f16_to_v4u32, %28
)");
}

// Conversions from an integer, between float widths and to bool stay as they are whatever the
// option says; the f32 to i32 conversion is there to show that the option matters.
TEST_F(ConversionPolyfillTest, OtherConversionsAreLeftAlone) {
    Function* fn = b.Function("f", void_());
    auto* x = b.FunctionParam("x", f32());
    auto* i = b.FunctionParam("i", i32());
    fn->SetParams({x, i});
    b.Append(fn->Block(), [&] {
        b.Let("a", b.Convert(f32(), i));
        b.Let("b", b.Convert(u32(), i));
        b.Let("c", b.Convert(f16(), x));
        b.Let("d", b.Convert(bool_(), x));
        b.Let("e", b.Convert(i32(), x));
        b.Return(fn);
    });
    // With ftoi off the dump must be identical, including the conversion that the second run
    // rewrites. The same module can then be used for both runs.
    const std::string before = Str();
    ASSERT_EQ(Run(/*ftoi=*/false), Success);
    EXPECT_EQ(Str(), before);
    ASSERT_EQ(Run(/*ftoi=*/true), Success);
    // One function is f itself and the other is the helper for the f32 to i32 conversion. A third
    // would mean that one of the other four conversions had been rewritten as well.
    EXPECT_EQ(mod.functions.Length(), 2u);
}

// One row of the value test: converting value from src to dst must print as expected. The expected
// text carries the suffix that NameOf gives a constant, such as "-3i" or "0u".
struct ConvCase {
    const char* name;
    const char* src;  // "f32" or "f16"
    const char* dst;  // "i32" or "u32"
    double value;
    const char* expected;
};

class ConversionPolyfillValueTest : public IRTestWithParam<ConvCase> {};

// Checks two routes to the same number: the constant evaluator folding a Convert, and the body of
// the generated helper folded with the same input.
TEST_P(ConversionPolyfillValueTest, HelperClampsLikeTheConstantEvaluator) {
    const ConvCase& c = GetParam();
    const bool from_f16 = std::string(c.src) == "f16";
    const core::type::Type* src = from_f16 ? Ty().Get<core::type::F16>() : f32();
    const core::type::Type* dst = std::string(c.dst) == "i32" ? i32() : u32();
    // The double is narrowed to float first, also for f16. The values beyond the integer ranges,
    // 3.0e9 and 5.0e9, are exact in f32, so no rounding blurs what is tested.
    Constant* value = from_f16 ? b.Constant(core::f16(static_cast<float>(c.value)))
                               : b.Constant(core::f32(static_cast<float>(c.value)));
    Function* fn = b.Function("f", void_());
    auto* x = b.FunctionParam("x", src);
    fn->SetParams({x});
    Let* let = nullptr;
    Convert* direct = nullptr;
    b.Append(fn->Block(), [&] {
        // The let keeps a handle on the conversion of the parameter: after the pass its value is
        // the result of the helper call, which leads to the helper.
        let = b.Let("r", b.Convert(dst, x));
        direct = b.Convert(dst, value);
        b.Return(fn);
    });
    // The constant evaluator folds the same conversion to the same value. (NaN and infinities
    // are no constant values, so they have no rows; both comparisons fail for NaN, which then
    // gives the upper bound.)
    {
        // This has to happen before the pass runs, since the pass replaces this conversion by a
        // call too.
        auto folded = Evaluate(b, direct->Result());
        ASSERT_EQ(folded, Success);
        ASSERT_NE(folded.Get(), nullptr);
        EXPECT_EQ(NameOf(mod, folded.Get()), c.expected) << "constant evaluator";
    }
    ConversionPolyfillConfig config;
    config.ftoi = true;
    ASSERT_EQ(ConversionPolyfill(mod, config), Success);
    auto* call = let->Value()->As<InstructionResult>()->Instruction()->As<UserCall>();
    ASSERT_NE(call, nullptr);
    Function* helper = call->Target();
    // With the parameter replaced by the constant, everything the helper's return value depends on
    // is constant, so the convert, compare and select steps can be folded without running a
    // shader.
    helper->Params()[0]->ReplaceAllUsesWith(value);
    auto* ret = helper->Block()->Terminator()->As<Return>();
    ASSERT_NE(ret, nullptr);
    // The helper body is evaluated under the run-time rules, whereas the direct conversion above
    // used the default rules of Evaluate.
    auto folded = Evaluate(b, ret->Value(), EvaluationRules::kRuntime);
    ASSERT_EQ(folded, Success);
    ASSERT_NE(folded.Get(), nullptr);
    EXPECT_EQ(NameOf(mod, folded.Get()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(,
                         ConversionPolyfillValueTest,
                         ::testing::ValuesIn(std::vector<ConvCase>{
                             {"TruncatesUp", "f32", "i32", -3.9, "-3i"},
                             {"TruncatesDown", "f32", "i32", 3.9, "3i"},
                             {"I32High", "f32", "i32", 3.0e9, "2147483520i"},
                             {"I32Low", "f32", "i32", -3.0e9, "-2147483648i"},
                             {"I32Largest", "f32", "i32", 2147483520.0, "2147483520i"},
                             {"U32Negative", "f32", "u32", -1.0, "0u"},
                             {"U32High", "f32", "u32", 5.0e9, "4294967040u"},
                             {"F16ToI32", "f16", "i32", 65504.0, "65504i"},
                             {"F16ToU32Negative", "f16", "u32", -65504.0, "0u"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::core::ir::transform
