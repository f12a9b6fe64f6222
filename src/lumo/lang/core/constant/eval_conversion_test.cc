// Tests of the constant evaluator's conversions, bitcasts and f16 quantization.
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/eval_test_helper.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol_table.h"
#include "lumo/utils/text/string_stream.h"

namespace lumo::core::constant {
namespace {

using namespace test;  // NOLINT(build/namespaces)

// Builds the complete diagnostic text, so a change in its wording breaks the expectations made
// from it. The value arrives as text because its printed form depends on the source type: 65505 as
// an integer prints as "65505", but as a float it prints as "65505.0". For example,
// RangeError("65505", "f16") gives "error: value 65505 cannot be represented as 'f16'".
std::string CannotRepresent(const std::string& severity,
                            const std::string& value,
                            const std::string& type) {
    return severity + ": value " + value + " cannot be represented as '" + type + "'";
}
// Used with Fails, where the evaluation yields no value.
std::string RangeError(const std::string& value, const std::string& type) {
    return CannotRepresent("error", value, type);
}
// Used with Warns, where lenient mode still yields a substitute value next to the message.
std::string RangeWarning(const std::string& value, const std::string& type) {
    return CannotRepresent("warning", value, type);
}

/// Convert of `from` to the type of `to` (its value is not used).
struct ConvertCase {
    std::string name;
    Val from;
    // Has to have the full shape of the target, not just its element type: a two-element vector
    // target is written Vec({U(0), U(0)}).
    Val to;
    // Ok holds a value, Fails holds a message, and Warns holds both.
    Expect expect;
    // Stays last so that normal-mode cases can leave it out. The table uses positional
    // initializers, so a field inserted before it would take the trailing `true` of the lenient
    // cases.
    bool lenient = false;
};

// gtest prints the parameter of a failing test through this operator. Without it gtest falls back
// to a dump of the object's bytes, which does not identify the case.
std::ostream& operator<<(std::ostream& out, const ConvertCase& c) {
    return out << c.name;
}

// gtest builds a new test object for each case, and with it a new EvalFixture part.
class EvalConvertTest : public testing::TestWithParam<ConvertCase>, public EvalFixture {};

TEST_P(EvalConvertTest, Convert) {
    const ConvertCase& c = GetParam();
    // The lenient flag picks the evaluator, and the source value is built here from its
    // description.
    auto result = Evaluator(c.lenient).Convert(TypeOf(c.to), Make(c.from), source);
    Check(result, c.expect);
}

// The table is built before any fixture exists, so it holds descriptions, not constants. Integers
// round to nearest for f32 and abstract-float: 16777217 is 2^24 + 1, a tie that goes to the even
// 16777216. Conversion to f16 truncates instead: above 2048 its values are 2 apart, so 2049 gives
// 2048. The f32 clamp limits are the neighbours below the powers of two: 2^31 - 128 = 2147483520
// and 2^32 - 256 = 4294967040. Range checks look at the source value before rounding, so 65505
// fails for f16 although truncation would give 65504.
const std::vector<ConvertCase> kConvertCases = {
    // Abstract-int to the 32-bit integers is range checked; lenient mode clamps.
    {"AIntToI32Max", AI(2147483647), I(0), Ok(I(2147483647))},
    {"AIntToI32Above", AI(2147483648), I(0), Fails(RangeError("2147483648", "i32"))},
    {"AIntToI32AboveLenient", AI(2147483648), I(0),
     Warns(I(2147483647), RangeWarning("2147483648", "i32")), true},
    {"AIntToI32BelowLenient", AI(-2147483649), I(0),
     Warns(I(kI32Min), RangeWarning("-2147483649", "i32")), true},
    {"AIntToU32Negative", AI(-1), U(0), Fails(RangeError("-1", "u32"))},
    {"AIntToU32NegativeLenient", AI(-1), U(0), Warns(U(0), RangeWarning("-1", "u32")), true},
    {"AIntToU32AboveLenient", AI(4294967296), U(0),
     Warns(U(4294967295u), RangeWarning("4294967296", "u32")), true},
    {"AIntToU32Max", AI(4294967295), U(0), Ok(U(4294967295u))},
    {"AIntToAFloatTiesToEven", AI(9007199254740993), AF(0), Ok(AF(9007199254740992.0))},
    {"AIntToAFloatMax", AI(kAIntMax), AF(0), Ok(AF(9223372036854775808.0))},
    {"AIntToF32", AI(16777217), F(0), Ok(F(16777216.0f))},
    {"AIntToF16Max", AI(65504), H(0), Ok(H(65504.0f))},
    {"AIntToF16Above", AI(65505), H(0), Fails(RangeError("65505", "f16"))},
    {"AIntToF16BelowLenient", AI(-65520), H(0), Warns(H(-65504.0f), RangeWarning("-65520", "f16")),
     true},
    {"AIntToF16TruncatesTowardZero", AI(2049), H(0), Ok(H(2048.0f))},

    // 32-bit integers.
    {"I32ToU32SameBits", I(-1), U(0), Ok(U(4294967295u))},
    {"U32ToI32SameBits", U(4294967295u), I(0), Ok(I(-1))},
    {"I32ToAIntSignExtends", I(-5), AI(0), Ok(AI(-5))},
    {"U32ToAIntZeroExtends", U(4294967295u), AI(0), Ok(AI(4294967295))},
    {"I32ToF32Nearest", I(16777217), F(0), Ok(F(16777216.0f))},
    {"I32ToAFloatExact", I(kI32Min), AF(0), Ok(AF(-2147483648.0))},
    {"U32ToF16Above", U(65505), H(0), Fails(RangeError("65505", "f16"))},
    {"U32ToF16AboveLenient", U(100000), H(0), Warns(H(65504.0f), RangeWarning("100000", "f16")),
     true},
    {"I32ToF16BelowLenient", I(-65505), H(0), Warns(H(-65504.0f), RangeWarning("-65505", "f16")),
     true},
    {"I32ToF16", I(-3), H(0), Ok(H(-3.0f))},

    // Floats to integers truncate toward zero and clamp silently, in both modes, to the integer
    // closest to the value that the source float type can hold: 2147483647 and 4294967295 are
    // not f32 values, so f32 clamps to 2147483520 and 4294967040.
    {"F32ToI32Truncates", F(2.9f), I(0), Ok(I(2))},
    {"F32ToI32TruncatesNegative", F(-2.9f), I(0), Ok(I(-2))},
    {"F32ToU32Negative", F(-1.5f), U(0), Ok(U(0))},
    {"F16ToU32NegativeFraction", H(-0.5f), U(0), Ok(U(0))},
    {"F32ToI32Above", F(1e10f), I(0), Ok(I(2147483520))},
    {"F32ToI32AboveLenient", F(1e10f), I(0), Ok(I(2147483520)), true},
    {"F32ToI32LargestBelowTwoTo31", F(2147483520.0f), I(0), Ok(I(2147483520))},
    {"F32ToI32TwoTo31", F(2147483648.0f), I(0), Ok(I(2147483520))},
    {"F32ToI32Lowest", F(-2147483648.0f), I(0), Ok(I(kI32Min))},
    {"F32ToU32Above", F(4294967296.0f), U(0), Ok(U(4294967040u))},
    {"F32ToU32AboveLenient", F(4294967296.0f), U(0), Ok(U(4294967040u)), true},
    {"F32ToU32LargestBelowTwoTo32", F(4294967040.0f), U(0), Ok(U(4294967040u))},
    {"F32ToI32LargestF32", F(kF32Max), I(0), Ok(I(2147483520))},
    {"F32ToU32LargestF32", F(kF32Max), U(0), Ok(U(4294967040u))},
    {"F32ToU32LowestF32", F(-kF32Max), U(0), Ok(U(0))},
    // Every f16 value fits i32 (and every non-negative one u32).
    {"F16ToI32Max", H(65504.0f), I(0), Ok(I(65504))},
    {"F16ToI32Lowest", H(-65504.0f), I(0), Ok(I(-65504))},
    {"F16ToU32Max", H(65504.0f), U(0), Ok(U(65504)), true},
    // A double holds every i32 and u32: abstract floats clamp to the integer types' own bounds.
    {"AFloatToI32Below", AF(-1e10), I(0), Ok(I(kI32Min))},
    {"AFloatToI32JustBelowMax", AF(2147483647.9), I(0), Ok(I(2147483647))},
    {"AFloatToI32Above", AF(1e20), I(0), Ok(I(2147483647))},
    {"AFloatToU32JustBelowMax", AF(4294967295.5), U(0), Ok(U(4294967295u))},
    {"AFloatToU32AboveLenient", AF(1e20), U(0), Ok(U(4294967295u)), true},
    // The examples of WGSL's floating point conversion rules.
    {"WgslExampleF32ToU32Truncates", F(3.9f), U(0), Ok(U(3))},
    {"WgslExampleF32MinusOneToU32", F(-1.0f), U(0), Ok(U(0))},
    {"WgslExampleF32HugeToU32", F(1e20f), U(0), Ok(U(4294967040u))},
    {"WgslExampleF32ToI32Truncates", F(-3.9f), I(0), Ok(I(-3))},
    {"WgslExampleF32HugeToI32", F(1e20f), I(0), Ok(I(2147483520))},
    {"WgslExampleF32HugeNegativeToI32", F(-1e20f), I(0), Ok(I(kI32Min))},
    {"AFloatToAIntTwoTo63", AF(9223372036854775808.0), AI(0), Ok(AI(kAIntMax))},
    {"AFloatToAIntMinusTwoTo63", AF(-9223372036854775808.0), AI(0), Ok(AI(kAIntMin))},
    {"AFloatToAIntBelow", AF(-1e19), AI(0), Ok(AI(kAIntMin))},
    {"F32ToAInt", F(-123.75f), AI(0), Ok(AI(-123))},

    // Between float types the range checks are strict: only beyond the largest value fails.
    {"AFloatToF32Above", AF(1e39), F(0), Fails(RangeError(DoubleToString(1e39), "f32"))},
    {"AFloatToF32AboveLenient", AF(1e39), F(0),
     Warns(F(kF32Max), RangeWarning(DoubleToString(1e39), "f32")), true},
    {"AFloatToF32BelowLenient", AF(-1e39), F(0),
     Warns(F(-kF32Max), RangeWarning(DoubleToString(-1e39), "f32")), true},
    {"AFloatToF32Max", AF(3.4028234663852886e38), F(0), Ok(F(kF32Max))},
    // Round-to-nearest would give the largest f32, but the value is above it.
    {"AFloatToF32JustAboveMax", AF(3.4028235e38), F(0),
     Fails(RangeError(DoubleToString(3.4028235e38), "f32"))},
    {"AFloatToF32Nearest", AF(0.1), F(0), Ok(F(0.1f))},
    {"AFloatToF16Above", AF(65505.0), H(0), Fails(RangeError("65505.0", "f16"))},
    {"AFloatToF16AboveLenient", AF(-65505.0), H(0),
     Warns(H(-65504.0f), RangeWarning("-65505.0", "f16")), true},
    {"AFloatToF16Max", AF(65504.0), H(0), Ok(H(65504.0f))},
    {"F32ToF16Exact", F(1.0009765625f), H(0), Ok(H(1.0009765625f))},
    {"F32ToF16Truncates", F(1.0009f), H(0), Ok(H(1.0f))},
    {"F32ToF16Above", F(70000.0f), H(0), Fails(RangeError("70000.0", "f16"))},
    {"F32ToF16Subnormal", F(1e-6f), H(0), Ok(H(1e-6f))},
    {"F16ToF32", H(2.5f), F(0), Ok(F(2.5f))},
    {"F32ToAFloatExact", F(0.1f), AF(0), Ok(AF(static_cast<double>(0.1f)))},

    // bool.
    {"TrueToAInt", B(true), AI(0), Ok(AI(1))},
    {"TrueToAFloat", B(true), AF(0), Ok(AF(1.0))},
    {"TrueToI32", B(true), I(0), Ok(I(1))},
    {"TrueToU32", B(true), U(0), Ok(U(1))},
    {"TrueToF16", B(true), H(0), Ok(H(1.0f))},
    {"FalseToF32", B(false), F(0), Ok(F(0.0f))},
    {"ZeroI32ToBool", I(0), B(false), Ok(B(false))},
    {"NegativeZeroToBool", F(-0.0f), B(false), Ok(B(false))},
    {"HalfToBool", AF(0.5), B(false), Ok(B(true))},
    {"AIntToBool", AI(-3), B(false), Ok(B(true))},
    {"U32ZeroToBool", U(0), B(false), Ok(B(false))},
    {"F16ToBool", H(0.001f), B(false), Ok(B(true))},

    // Composites convert from the last element to the first: normal mode reports only the
    // failing element with the highest index, lenient mode every element in that order.
    {"VecReportsHighestIndex", Vec({AI(-1), AI(-2)}), Vec({U(0), U(0)}),
     Fails(RangeError("-2", "u32"))},
    {"VecLenientReportsLastFirst", Vec({AI(-1), AI(-2)}), Vec({U(0), U(0)}),
     Warns(Vec({U(0), U(0)}), RangeWarning("-2", "u32") + "\n" + RangeWarning("-1", "u32")), true},
    {"VecMixedFailure", Vec({AI(1), AI(-2), AI(3)}), Vec({U(0), U(0), U(0)}),
     Fails(RangeError("-2", "u32"))},
    {"SplatVec", Vec({AI(1), AI(1), AI(1), AI(1)}), Vec({F(0), F(0), F(0), F(0)}),
     Ok(Vec({F(1.0f), F(1.0f), F(1.0f), F(1.0f)}))},
    {"Matrix", Mat({Vec({AF(1.5), AF(2.5)}), Vec({AF(3.5), AF(1e39)})}),
     Mat({Vec({F(0), F(0)}), Vec({F(0), F(0)})}), Fails(RangeError(DoubleToString(1e39), "f32"))},
    {"MatrixToF16", Mat({Vec({AF(1.5), AF(2.5)}), Vec({AF(3.5), AF(-1.0)})}),
     Mat({Vec({H(0), H(0)}), Vec({H(0), H(0)})}),
     Ok(Mat({Vec({H(1.5f), H(2.5f)}), Vec({H(3.5f), H(-1.0f)})}))},
};
// A TEST_P body runs only for the parameters instantiated here. CaseName supplies the last part of
// the test name, and gtest requires these names to be unique within the suite and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Convert, EvalConvertTest, testing::ValuesIn(kConvertCases), CaseName{});

// Fixture for the tests that build their types and constants by hand instead of taking them from a
// table.
class EvalConversionTest : public testing::Test, public EvalFixture {
  protected:
    // The initializers use mgr from the EvalFixture base, which C++ constructs before these
    // members. The types belong to that manager, so they go with constants made by the same
    // fixture.
    const ty::Type* f32_ty = mgr.types.Get<ty::F32>();
    const ty::Type* u32_ty = mgr.types.Get<ty::U32>();
};

// Compares pointers rather than printed text, which is the stricter check: the result must be the
// argument object itself. Both entry points are covered.
TEST_F(EvalConversionTest, SameTypeIsTheSameObject) {
    const Value* v = Make(Vec({F(1.0f), F(2.0f)}));
    auto converted = eval.Convert(v->Type(), v, source);
    ASSERT_EQ(converted, Success);
    EXPECT_EQ(converted.Get(), v);
    // Conv has the call shape of the builtins, such as bitcast: result type, argument list,
    // source. Convert takes the single value directly.
    auto conv = eval.Conv(v->Type(), Vector<const Value*, 1>{v}, source);
    ASSERT_EQ(conv, Success);
    EXPECT_EQ(conv.Get(), v);
}

TEST_F(EvalConversionTest, ConvMember) {
    // The vector case converts i32 to f32, where -1 is in range, so it must leave no message
    // behind. The comparison of the diagnostics at the end of the test would show one.
    auto result = eval.Conv(mgr.types.vec2(f32_ty),
                            Vector<const Value*, 1>{Make(Vec({I(-1), I(7)}))}, source);
    EXPECT_EQ(Str(result), "vec2<f32>(f32(-1.0), f32(7.0))");
    // The same abstract -1 has no u32 value. This evaluator fails instead of clamping to 0, so it
    // works in normal mode.
    result = eval.Conv(u32_ty, Vector<const Value*, 1>{Make(AI(-1))}, source);
    EXPECT_EQ(Str(result), "<failure>");
    EXPECT_EQ(Diagnostics(), RangeError("-1", "u32"));
}

// Nested composites: an array of vectors, converted element by element without recursion.
TEST_F(EvalConversionTest, ArrayOfVectors) {
    const ty::Type* vec2_ai = mgr.types.vec2(mgr.types.Get<ty::AbstractInt>());
    // The elements differ on purpose: the second has two equal members, so it can be stored as a
    // splat, and the last holds a -1 that fits f32 but not u32. One array therefore serves both
    // the passing and the failing conversion.
    Vector<const Value*, 3> elements{Make(Vec({AI(1), AI(2)})), Make(Vec({AI(3), AI(3)})),
                                     Make(Vec({AI(-1), AI(5)}))};
    const Value* arr = mgr.Composite(mgr.types.array(vec2_ai, 3), elements);

    const ty::Type* target = mgr.types.array(mgr.types.vec2(f32_ty), 3);
    auto ok = eval.Convert(target, arr, source);
    EXPECT_EQ(Str(ok),
              "array<vec2<f32>, 3>(vec2<f32>(f32(1.0), f32(2.0)), vec2<f32>(f32(3.0), f32(3.0)), "
              "vec2<f32>(f32(-1.0), f32(5.0)))");
    ASSERT_EQ(ok, Success);
    // The text above looks the same for a splat and for a plain composite, so the form of the
    // element (3, 3) is checked separately. The ASSERT before it guards Get(), which needs a
    // successful result.
    EXPECT_TRUE(ok.Get()->Index(1)->Is<Splat>());

    // Conversion runs from the last element backwards. In the last vector 5 converts first, then
    // -1 fails and ends the evaluation, so exactly one message is expected.
    auto fails = eval.Convert(mgr.types.array(mgr.types.vec2(u32_ty), 3), arr, source);
    EXPECT_EQ(Str(fails), "<failure>");
    EXPECT_EQ(Diagnostics(), RangeError("-1", "u32"));
}

TEST_F(EvalConversionTest, Structures) {
    SymbolTable symbols{GenerationID::New()};
    // Both source members share one type, so equal members can be the same constant. That is what
    // allows the splat case below.
    const ty::Type* ai = mgr.types.Get<ty::AbstractInt>();
    Vector<ty::Manager::StructMemberDesc, 2> from_members;
    from_members.Push({symbols.Register("a"), ai, {}});
    from_members.Push({symbols.Register("b"), ai, {}});
    const ty::Struct* from = mgr.types.Struct(symbols.Register("From"), from_members, false);
    Vector<ty::Manager::StructMemberDesc, 2> to_members;
    to_members.Push({symbols.Register("a"), f32_ty, {}});
    to_members.Push({symbols.Register("b"), f32_ty, {}});
    const ty::Struct* to = mgr.types.Struct(symbols.Register("To"), to_members, false);
    // The member types differ, so a conversion that applied one member's type to the whole
    // structure would print the wrong text or miss the failure.
    Vector<ty::Manager::StructMemberDesc, 2> mixed_members;
    mixed_members.Push({symbols.Register("a"), u32_ty, {}});
    mixed_members.Push({symbols.Register("b"), f32_ty, {}});
    const ty::Struct* mixed = mgr.types.Struct(symbols.Register("Mixed"), mixed_members, false);

    // A structure whose members are one constant is a splat, converted once.
    const Value* splat = mgr.Composite(from, Vector<const Value*, 2>{Make(AI(4)), Make(AI(4))});
    // Precondition of this part of the test: if Composite gave a plain composite here, the
    // conversion below would no longer exercise the splat path.
    ASSERT_TRUE(splat->Is<Splat>());
    auto converted = eval.Convert(to, splat, source);
    ASSERT_EQ(converted, Success);
    EXPECT_TRUE(converted.Get()->Is<Splat>());
    EXPECT_EQ(Str(converted), "To(f32(4.0), f32(4.0))");

    // Each member of a composite converts to its own member type.
    const Value* composite =
        mgr.Composite(from, Vector<const Value*, 2>{Make(AI(-4)), Make(AI(5))});
    // With (-4, 5), member b converts to f32(5.0) first, then -4 fails as u32 for member a. The
    // target's type at each index decides the check, because -4 would be fine as f32.
    EXPECT_EQ(Str(eval.Convert(mixed, composite, source)), "<failure>");
    EXPECT_EQ(Diagnostics(), RangeError("-4", "u32"));
    // The error of the failed conversion stays in diags until it is cleared. Without this the
    // final IsEmpty check would fail although the second conversion succeeds.
    diags.Clear();
    const Value* positive = mgr.Composite(from, Vector<const Value*, 2>{Make(AI(4)), Make(AI(5))});
    EXPECT_EQ(Str(eval.Convert(mixed, positive, source)), "Mixed(u32(4), f32(5.0))");
    EXPECT_TRUE(diags.IsEmpty());
}

// Element 0 of a vector takes the low bits: in 0x40003c00 the low half 0x3c00 is 1.0 and the high
// half 0x4000 is 2.0. Failing cases end with a value of the result type, since their expectation
// has no value to take it from. An infinity or NaN in the result is an error, and in lenient mode
// infinity becomes 0, not the largest value as in Convert. Abstract -1 becomes the bits
// 0xffffffff, a NaN with its sign bit set, hence "-nan". Abstract 4294967296 is clamped to
// 4294967295 in lenient mode before its bits are used.
const std::vector<MemberCase> kBitcastCases = {
    {"U32ToF32", &Eval::bitcast, {U(0x3f800000u)}, Ok(F(1.0f))},
    {"U32ToVec2F16LowHalfFirst", &Eval::bitcast, {U(0x40003c00u)}, Ok(Vec({H(1.0f), H(2.0f)}))},
    {"Vec2F16ToU32LowHalfFirst", &Eval::bitcast, {Vec({H(1.0f), H(2.0f)})}, Ok(U(0x40003c00u))},
    {"F32ToU32", &Eval::bitcast, {F(-2.0f)}, Ok(U(0xc0000000u))},
    {"I32ToU32", &Eval::bitcast, {I(-1)}, Ok(U(4294967295u))},
    {"Vec2F32ToVec2U32",
     &Eval::bitcast,
     {Vec({F(1.0f), F(-2.0f)})},
     Ok(Vec({U(0x3f800000u), U(0xc0000000u)}))},
    {"Vec2U32ToVec4F16",
     &Eval::bitcast,
     {Vec({U(0x3c000000u), U(0xbc004000u)})},
     Ok(Vec({H(0.0f), H(1.0f), H(2.0f), H(-1.0f)}))},
    {"Vec4F16ToVec2I32",
     &Eval::bitcast,
     {Vec({H(0.0f), H(1.0f), H(2.0f), H(-1.0f)})},
     Ok(Vec({I(0x3c000000), I(static_cast<int32_t>(0xbc004000u))}))},
    {"U32InfinityToF32",
     &Eval::bitcast,
     {U(0x7f800000u)},
     Fails(RangeError("inf", "f32")),
     false,
     F(0)},
    {"U32InfinityToF32Lenient",
     &Eval::bitcast,
     {U(0x7f800000u)},
     Warns(F(0.0f), RangeWarning("inf", "f32")),
     true},
    {"U32NaNToF32", &Eval::bitcast, {U(0x7fc00000u)}, Fails(RangeError("nan", "f32")), false, F(0)},
    {"U32InfinityToVec2F16",
     &Eval::bitcast,
     {U(0x3c007c00u)},
     Fails(RangeError("inf", "f16")),
     false,
     Vec({H(0), H(0)})},
    {"U32F16NaNToVec2F16",
     &Eval::bitcast,
     {U(0x7e003c00u)},
     Fails(RangeError("nan", "f16")),
     false,
     Vec({H(0), H(0)})},
    // Abstract-ints go through i32 (negative) or u32 (otherwise), with their range checks.
    {"AIntMinusOneToF32IsNaN",
     &Eval::bitcast,
     {AI(-1)},
     Fails(RangeError("-nan", "f32")),
     false,
     F(0)},
    {"AIntToI32", &Eval::bitcast, {AI(4294967295)}, Ok(I(-1))},
    {"AIntTooLargeForU32",
     &Eval::bitcast,
     {AI(4294967296)},
     Fails(RangeError("4294967296", "u32")),
     false,
     U(0)},
    {"AIntTooLargeForU32Lenient",
     &Eval::bitcast,
     {AI(4294967296)},
     Warns(U(4294967295u), RangeWarning("4294967296", "u32")),
     true},
    {"AIntTooSmallForI32",
     &Eval::bitcast,
     {AI(-2147483649)},
     Fails(RangeError("-2147483649", "i32")),
     false,
     U(0)},
    {"AIntVecToVec2I32", &Eval::bitcast, {Vec({AI(-1), AI(1)})}, Ok(Vec({I(-1), I(1)}))},
    {"AIntToVec2F16", &Eval::bitcast, {AI(0x40003c00)}, Ok(Vec({H(1.0f), H(2.0f)}))},
};

// A class of its own gives the bitcast table its own suite name in gtest's output and filters.
class EvalBitcastTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalBitcastTest, Fold) {
    RunMemberCase(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Bitcast, EvalBitcastTest, testing::ValuesIn(kBitcastCases), CaseName{});

// Every binary16 encoding through bitcast<vec2<f16>> and back, against the independent decoder
// of Python's struct module written at build time.
TEST_F(EvalConversionTest, BitcastF16AgainstReferenceDecoder) {
    // The path is a macro that the build has to define. If the file cannot be opened, the reads
    // fail, the loop does not run, and the count check at the end reports 0 instead of letting the
    // test pass with nothing tested.
    std::ifstream in(LUMO_F16_REFERENCE_PATH);
    std::string line;
    std::getline(in, line);  // the header
    const ty::Type* vec2h = mgr.types.vec2(mgr.types.Get<ty::F16>());
    size_t count = 0;
    while (std::getline(in, line)) {
        // A row starts with four hex digits of the f16 encoding. One separator character follows
        // at index 4, and the f32 bits start at index 5.
        const uint32_t bits = static_cast<uint32_t>(std::stoul(line.substr(0, 4), nullptr, 16));
        // The expected value is stored as bits, not as a decimal number, so infinities, NaNs and
        // subnormals arrive without any parsing or rounding of a float.
        const float expected =
            std::bit_cast<float>(static_cast<uint32_t>(std::stoul(line.substr(5), nullptr, 16)));
        // The encoding under test goes into the low half, which is element 0. The fixed, finite
        // high half makes sure that a failure can come only from the tested bits, and it exposes
        // swapped halves.
        const uint32_t word = 0x3c000000u | bits;  // element 1 is 1.0
        auto cast = eval.bitcast(vec2h, Vector<const Value*, 1>{mgr.Get(u32(word))}, source);
        // Rows for infinity and NaN must be rejected with one error each. Clearing diags keeps the
        // count at one for the next such row, and `continue` leaves the row out of the finite
        // total.
        if (!std::isfinite(expected)) {
            ASSERT_NE(cast, Success) << std::hex << bits;
            ASSERT_EQ(diags.NumErrors(), 1u) << std::hex << bits;
            diags.Clear();
            continue;
        }
        ASSERT_EQ(cast, Success) << std::hex << bits;
        // This float comparison treats -0.0 and +0.0 as equal, so the sign of a zero is not
        // checked here.
        EXPECT_EQ(cast.Get()->Index(0)->ValueAs<f16>().value, expected) << std::hex << bits;
        EXPECT_EQ(cast.Get()->Index(1)->ValueAs<f16>().value, 1.0f) << std::hex << bits;
        // -0.0 is interned as the +0.0 made before it, so only non-zero values round-trip bits.
        if (expected != 0.0f) {
            auto back = eval.bitcast(u32_ty, Vector<const Value*, 1>{cast.Get()}, source);
            ASSERT_EQ(back, Success) << std::hex << bits;
            // Compares the whole word, so element 1 has to return to the high half as well.
            EXPECT_EQ(back.Get()->ValueAs<u32>().value, word) << std::hex << bits;
        }
        // Counts only finite rows: of the 65536 encodings, 2 * 1024 have the all-ones exponent of
        // infinity and NaN, which leaves 63488.
        count++;
    }
    // 2 * 31 exponents * 1024 fractions are finite.
    EXPECT_EQ(count, 63488u);
    EXPECT_TRUE(diags.IsEmpty());
}

TEST(EvalF16NaNTest, NaNEncodesAs0x7e00) {
    // The encoding the bitcast writes for an f16 NaN (an f16 NaN constant cannot be made).
    EXPECT_EQ(f16(std::numeric_limits<float>::quiet_NaN()).BitsRepresentation(), 0x7e00);
}

// The result keeps the type f32 and only its precision drops: 1.0009 lies below the next f16 value
// 1.0009765625, so it truncates to 1.0. Two rules differ from Convert to f16. Out of range in
// lenient mode gives 0, not -65504 or 65504. A failing vector reports its first element, 100000.0,
// not the one with the highest index. The range check comes before truncation, so 65505 fails.
// 1e-8 is below the smallest f16 subnormal, 2^-24 or about 6e-8, and becomes 0.
const std::vector<MemberCase> kQuantizeCases = {
    {"TruncatesFraction", &Eval::quantizeToF16, {F(1.0009f)}, Ok(F(1.0f))},
    {"Exact", &Eval::quantizeToF16, {F(1.0009765625f)}, Ok(F(1.0009765625f))},
    {"Max", &Eval::quantizeToF16, {F(65504.0f)}, Ok(F(65504.0f))},
    {"Above", &Eval::quantizeToF16, {F(65505.0f)}, Fails(RangeError("65505.0", "f16"))},
    {"AboveLenientGivesZero",
     &Eval::quantizeToF16,
     {F(-65520.0f)},
     Warns(F(0.0f), RangeWarning("-65520.0", "f16")),
     true},
    {"Tiny", &Eval::quantizeToF16, {F(1e-8f)}, Ok(F(0.0f))},
    {"Subnormal", &Eval::quantizeToF16, {F(1e-6f)}, Ok(F(f16::Quantize(1e-6f)))},
    {"Vec", &Eval::quantizeToF16, {Vec({F(1.0009f), F(2.0f)})}, Ok(Vec({F(1.0f), F(2.0f)}))},
    {"VecFailsOnce",
     &Eval::quantizeToF16,
     {Vec({F(1e5f), F(2e5f)})},
     Fails(RangeError("100000.0", "f16"))},
};

// Has the same form as the bitcast suite; only the table differs.
class EvalQuantizeTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalQuantizeTest, Fold) {
    RunMemberCase(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(QuantizeToF16,
                         EvalQuantizeTest,
                         testing::ValuesIn(kQuantizeCases),
                         CaseName{});

// -1e-8 quantizes to -0.0: in a manager without +0.0 the sign survives.
TEST(EvalQuantizeSignTest, NegativeTinyGivesNegativeZero) {
    // A local fixture gives this test a new manager. Constants are interned and the first zero
    // made is the one returned later, so creating a +0.0 before the call would change the result.
    EvalFixture fixture;
    auto result =
        fixture.Run(&Eval::quantizeToF16, fixture.TypeOf(F(0)), {F(-1e-8f)}, /* lenient */ false);
    // The check uses text because -0.0 == 0.0 holds for floats, so comparing values could not show
    // the sign.
    EXPECT_EQ(fixture.Str(result), "f32(-0.0)");
}

}  // namespace
}  // namespace lumo::core::constant
