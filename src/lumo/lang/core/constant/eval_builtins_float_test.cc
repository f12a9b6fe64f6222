// Tests of the constant evaluator's exponential, rounding and other float builtins.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/eval_test_helper.h"
#include "lumo/lang/core/type/builtin_structs.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/utils/symbol/symbol_table.h"
#include "lumo/utils/text/string_stream.h"

namespace lumo::core::constant {
namespace {

using namespace test;  // NOLINT(build/namespaces)

// Parameterised suite behind the tables below. A row holds a name, a pointer to an Eval member,
// the arguments, the expected outcome and an optional trailing flag for lenient mode. Both TEST_P
// bodies run over the rows of each instantiated table, so adding a row adds a run of each body.
class EvalFloatBuiltinTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

// Folds the row in the mode that it asks for. Rows that expect Warns set the trailing flag to
// true, because an invalid input then gives a warning and a substitute value; rows that expect
// Fails leave it out and get an error with no value.
TEST_P(EvalFloatBuiltinTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// A fold that succeeds without any report gives the same value in lenient mode.
TEST_P(EvalFloatBuiltinTest, SameWhenLenient) {
    RunMemberCaseLenient(*this, GetParam());
}

// These strings are initialised at run time and read by the tables while those are being built.
// Initialisation within one source file follows the order of definition, so they must stay above
// the tables.
const std::string kLogMessage = "log must be called with a value > 0";
const std::string kSqrtMessage = "sqrt must be called with a value >= 0";
const std::string kInverseSqrtMessage = "inverseSqrt must be called with a value > 0";

// Rows probe both sides of a limit. The largest finite f16 is 65504, so 2^15 = 32768 folds while
// e^12, about 162755, fails. Negative zero compares equal to zero: log and inverseSqrt need a
// value > 0 and reject it, whereas sqrt needs >= 0 and returns it with its sign kept. In lenient
// mode a bad element becomes 0 and the walk goes on, so sqrt of (-1, 4) gives (0, 2) with one
// warning.
const std::vector<MemberCase> kExpLogCases = {
    // exp overflows f32 between 88 and 89, abstract-float between 709 and 710.
    {"ExpF32Fine", &Eval::exp, {F(88.0f)}, Ok(F(AtRunTime<float>(std::exp, 88.0f)))},
    {"ExpF32Overflow",
     &Eval::exp,
     {F(89.0f)},
     Fails(Error("e^" + FloatToString(89.0f) + " cannot be represented as 'f32'"))},
    {"ExpF32OverflowLenient",
     &Eval::exp,
     {F(89.0f)},
     Warns(F(0.0f), Warning("e^" + FloatToString(89.0f) + " cannot be represented as 'f32'")),
     true},
    {"ExpAFloatOverflow",
     &Eval::exp,
     {AF(710.0)},
     Fails(Error("e^" + DoubleToString(710.0) + " cannot be represented as 'abstract-float'"))},
    {"ExpF16Overflow",
     &Eval::exp,
     {H(12.0f)},
     Fails(Error("e^" + FloatToString(12.0f) + " cannot be represented as 'f16'"))},
    {"Exp2F32Overflow",
     &Eval::exp2,
     {F(128.0f)},
     Fails(Error("2^" + FloatToString(128.0f) + " cannot be represented as 'f32'"))},
    {"Exp2F32Fine", &Eval::exp2, {F(127.0f)}, Ok(F(std::ldexp(1.0f, 127)))},
    {"Exp2F16", &Eval::exp2, {H(15.0f)}, Ok(H(32768.0f))},
    // The element walk stops at the first failure: one error, for element 1.
    {"LogSecondElementFails",
     &Eval::log,
     {Vec({F(1.0f), F(0.0f), F(-1.0f)})},
     Fails(Error(kLogMessage))},
    {"LogNegativeZero", &Eval::log, {AF(-0.0)}, Fails(Error(kLogMessage))},
    {"LogLenient", &Eval::log, {F(0.0f)}, Warns(F(0.0f), Warning(kLogMessage)), true},
    {"Log2Negative", &Eval::log2, {F(-1.0f)}, Fails(Error("log2 must be called with a value > 0"))},
    {"Log2Exact", &Eval::log2, {AF(1024.0)}, Ok(AF(10.0))},
    {"SqrtNegative", &Eval::sqrt, {F(-1.0f)}, Fails(Error(kSqrtMessage))},
    {"SqrtNegativeLenient",
     &Eval::sqrt,
     {Vec({F(-1.0f), F(4.0f)})},
     Warns(Vec({F(0.0f), F(2.0f)}), Warning(kSqrtMessage)),
     true},
    {"SqrtNegativeZero", &Eval::sqrt, {F(-0.0f)}, Ok(F(-0.0f))},
    {"InverseSqrtZeroHasNoNote", &Eval::inverseSqrt, {F(0.0f)}, Fails(Error(kInverseSqrtMessage))},
    {"InverseSqrtNegativeZero", &Eval::inverseSqrt, {H(-0.0f)}, Fails(Error(kInverseSqrtMessage))},
    {"InverseSqrtLenient",
     &Eval::inverseSqrt,
     {AF(-4.0)},
     Warns(AF(0.0), Warning(kInverseSqrtMessage)),
     true},
    {"InverseSqrt", &Eval::inverseSqrt, {Vec({F(4.0f), F(0.25f)})}, Ok(Vec({F(0.5f), F(2.0f)}))},
};
// CaseName turns a row into the suffix of its test name. GoogleTest needs those suffixes to be
// unique within one instantiation and made of letters, digits and underscores, so keep row names
// to that form.
INSTANTIATE_TEST_SUITE_P(ExpLog, EvalFloatBuiltinTest, testing::ValuesIn(kExpLogCases), CaseName{});

// A zero base is accepted with exponent 2 but rejected with exponent 0 or below, so 0 ^ 0 is an
// error and not 1. Overflow shares the same message, which quotes both operands and the element
// type: 10 ^ 39 is beyond the f32 maximum of about 3.4e38, and lenient mode puts 0 in its place.
const std::vector<MemberCase> kPowCases = {
    {"Square", &Eval::pow, {F(3.0f), F(2.0f)}, Ok(F(9.0f))},
    {"ZeroBasePositiveExponent", &Eval::pow, {AF(0.0), AF(2.0)}, Ok(AF(0.0))},
    // A negative base is rejected even with an integral exponent.
    {"NegativeBase",
     &Eval::pow,
     {F(-2.0f), F(2.0f)},
     Fails(Error("'" + FloatToString(-2.0f) + " ^ " + FloatToString(2.0f) +
                 "' cannot be represented as 'f32'"))},
    {"ZeroToZero",
     &Eval::pow,
     {AF(0.0), AF(0.0)},
     Fails(Error("'" + DoubleToString(0.0) + " ^ " + DoubleToString(0.0) +
                 "' cannot be represented as 'abstract-float'"))},
    {"ZeroToNegative",
     &Eval::pow,
     {H(0.0f), H(-1.0f)},
     Fails(Error("'" + FloatToString(0.0f) + " ^ " + FloatToString(-1.0f) +
                 "' cannot be represented as 'f16'"))},
    {"OverflowLenient",
     &Eval::pow,
     {F(10.0f), F(39.0f)},
     Warns(F(0.0f),
           Warning("'" + FloatToString(10.0f) + " ^ " + FloatToString(39.0f) +
                   "' cannot be represented as 'f32'")),
     true},
};
// The prefix keeps these tests apart from the other instantiations of the same suite, so a row
// name may be used again in another table.
INSTANTIATE_TEST_SUITE_P(Pow, EvalFloatBuiltinTest, testing::ValuesIn(kPowCases), CaseName{});

// The f16 rows show the order of rounding. 180 / 3.140625 is about 57.3134, which rounds to
// 57.3125 in f16, while rounding the exact factor 57.29578 directly would give 57.28125. Computing
// in a wider type and narrowing at the end would therefore break these rows. In the overflow rows
// 3e38 times the factor is about 1.7e40; the error is followed by a note naming the builtin, but
// the lenient warning is not.
const std::vector<MemberCase> kAngleCases = {
    // The factor is rounded to the element's type first: pi is 3.140625 in f16.
    {"DegreesF16", &Eval::degrees, {H(1.0f)}, Ok(H(57.3125f))},
    {"DegreesF32", &Eval::degrees, {F(1.0f)}, Ok(F(57.2957763671875f))},
    {"DegreesAFloat", &Eval::degrees, {AF(1.0)}, Ok(AF(57.29577951308232))},
    {"RadiansF16", &Eval::radians, {H(1.0f)}, Ok(H(0.0174407958984375f))},
    {"RadiansF32", &Eval::radians, {F(1.0f)}, Ok(F(0.01745329238474369f))},
    {"RadiansAFloat", &Eval::radians, {AF(1.0)}, Ok(AF(0.017453292519943295))},
    {"DegreesOverflow",
     &Eval::degrees,
     {F(3e38f)},
     Fails(Error("'" + FloatToString(3e38f) + " * " + FloatToString(57.2957763671875f) +
                 "' cannot be represented as 'f32'") +
           "\n" + Note("when calculating degrees"))},
    {"DegreesOverflowLenientHasNoNote",
     &Eval::degrees,
     {F(3e38f)},
     Warns(F(0.0f),
           Warning("'" + FloatToString(3e38f) + " * " + FloatToString(57.2957763671875f) +
                   "' cannot be represented as 'f32'")),
     true},
};
INSTANTIATE_TEST_SUITE_P(Angles, EvalFloatBuiltinTest, testing::ValuesIn(kAngleCases), CaseName{});

// Smoothstep takes low, high and then x. With low 1, high 0 and x 0.5, t = (0.5 - 1) / (0 - 1) =
// 0.5 and t * t * (3 - 2 * t) = 0.5, so reversed bounds are legal and only equal ones are
// rejected. A failure in an inner step is reported as that operation plus a note naming the
// builtin, as with 3e38 - -3e38. In lenient fma the failed product counts as 0, which leaves 0 +
// -1e300.
const std::vector<MemberCase> kFmaSmoothstepCases = {
    {"Fma", &Eval::fma, {F(2.0f), F(3.0f), F(4.0f)}, Ok(F(10.0f))},
    // Not fused: the product 1 + 2^-22 + 2^-46 is rounded to 1 + 2^-22, losing the 2^-46 that a
    // fused operation would keep.
    {"FmaIsNotFused",
     &Eval::fma,
     {F(1.0f + 0x1p-23f), F(1.0f + 0x1p-23f), F(-1.0f)},
     Ok(F(0x1p-22f))},
    // The product overflows even though adding e3 would bring the sum back into range.
    {"FmaProductOverflows",
     &Eval::fma,
     {AF(1e300), AF(1e10), AF(-1e300)},
     Fails(Error("'" + DoubleToString(1e300) + " * " + DoubleToString(1e10) +
                 "' cannot be represented as 'abstract-float'") +
           "\n" + Note("when calculating fma"))},
    {"FmaProductOverflowsLenient",
     &Eval::fma,
     {AF(1e300), AF(1e10), AF(-1e300)},
     Warns(AF(-1e300),
           Warning("'" + DoubleToString(1e300) + " * " + DoubleToString(1e10) +
                   "' cannot be represented as 'abstract-float'")),
     true},
    {"SmoothstepMiddle", &Eval::smoothstep, {F(0.0f), F(1.0f), F(0.5f)}, Ok(F(0.5f))},
    {"SmoothstepReversedBounds", &Eval::smoothstep, {F(1.0f), F(0.0f), F(0.5f)}, Ok(F(0.5f))},
    {"SmoothstepBelow", &Eval::smoothstep, {AF(1.0), AF(2.0), AF(0.0)}, Ok(AF(0.0))},
    {"SmoothstepEqualBoundsHasNoNote",
     &Eval::smoothstep,
     {F(2.0f), F(2.0f), F(1.0f)},
     Fails(Error("smoothstep called with 'low' (" + FloatToString(2.0f) + ") equal to 'high' (" +
                 FloatToString(2.0f) + ")"))},
    // Lenient mode carries on into the zero division, which yields its left operand (-1), so
    // the clamp gives 0.
    {"SmoothstepEqualBoundsLenient",
     &Eval::smoothstep,
     {F(2.0f), F(2.0f), F(1.0f)},
     Warns(F(0.0f),
           Warning("smoothstep called with 'low' (" + FloatToString(2.0f) + ") equal to 'high' (" +
                   FloatToString(2.0f) + ")") +
               "\n" +
               Warning("'" + FloatToString(-1.0f) + " / " + FloatToString(0.0f) +
                       "' cannot be represented as 'f32'")),
     true},
    {"SmoothstepSubtractionOverflows",
     &Eval::smoothstep,
     {F(-3e38f), F(3e38f), F(0.0f)},
     Fails(Error("'" + FloatToString(3e38f) + " - " + FloatToString(-3e38f) +
                 "' cannot be represented as 'f32'") +
           "\n" + Note("when calculating smoothstep"))},
};
INSTANTIATE_TEST_SUITE_P(FmaSmoothstep,
                         EvalFloatBuiltinTest,
                         testing::ValuesIn(kFmaSmoothstepCases),
                         CaseName{});

// The rows fix the behaviour for negative values and signed zeros. Fract subtracts the floor, so
// -1.25 gives -1.25 + 2 = 0.75 and not -0.25. Round(-0.5) and saturate(-0.0) expect negative zero,
// while sign(-0.0) expects positive zero. Step takes the edge first and yields 1 when the value
// equals it. Sign is also folded for integer types.
const std::vector<MemberCase> kRoundingCases = {
    // Halves go to the even neighbour; other values to the nearest integer.
    {"RoundHalfDown", &Eval::round, {F(2.5f)}, Ok(F(2.0f))},
    {"RoundHalfUp", &Eval::round, {F(3.5f)}, Ok(F(4.0f))},
    {"RoundNegativeHalf", &Eval::round, {F(-2.5f)}, Ok(F(-2.0f))},
    {"RoundNegativeHalfAway", &Eval::round, {AF(-3.5)}, Ok(AF(-4.0))},
    {"RoundMinusHalfIsNegativeZero", &Eval::round, {F(-0.5f)}, Ok(F(-0.0f))},
    {"RoundHalfToZero", &Eval::round, {AF(0.5)}, Ok(AF(0.0))},
    {"RoundOneAndHalf", &Eval::round, {H(1.5f)}, Ok(H(2.0f))},
    {"RoundBelowHalf", &Eval::round, {F(2.4f)}, Ok(F(2.0f))},
    {"RoundAboveHalf", &Eval::round, {AF(-2.6)}, Ok(AF(-3.0))},
    {"RoundVector",
     &Eval::round,
     {Vec({F(0.5f), F(1.5f), F(2.5f), F(-1.5f)})},
     Ok(Vec({F(0.0f), F(2.0f), F(2.0f), F(-2.0f)}))},
    {"CeilNegative", &Eval::ceil, {F(-1.5f)}, Ok(F(-1.0f))},
    {"FloorNegative", &Eval::floor, {AF(-1.5)}, Ok(AF(-2.0))},
    {"TruncNegative", &Eval::trunc, {H(-1.5f)}, Ok(H(-1.0f))},
    {"FractNegative", &Eval::fract, {F(-1.25f)}, Ok(F(0.75f))},
    {"StepEqualIsOne", &Eval::step, {F(1.0f), F(1.0f)}, Ok(F(1.0f))},
    {"StepBelowIsZero", &Eval::step, {AF(1.0), AF(0.5)}, Ok(AF(0.0))},
    {"SaturateNegativeZero", &Eval::saturate, {F(-0.0f)}, Ok(F(-0.0f))},
    {"SaturateAbove", &Eval::saturate, {H(2.0f)}, Ok(H(1.0f))},
    {"SaturateBelow", &Eval::saturate, {AF(-3.0)}, Ok(AF(0.0))},
    {"SignNegativeZero", &Eval::sign, {F(-0.0f)}, Ok(F(0.0f))},
    {"SignAInt", &Eval::sign, {AI(-5)}, Ok(AI(-1))},
    {"SignI32", &Eval::sign, {I(7)}, Ok(I(1))},
    {"SignF16Vector",
     &Eval::sign,
     {Vec({H(-2.0f), H(0.0f), H(3.0f)})},
     Ok(Vec({H(-1.0f), H(0.0f), H(1.0f)}))},
};
INSTANTIATE_TEST_SUITE_P(Rounding,
                         EvalFloatBuiltinTest,
                         testing::ValuesIn(kRoundingCases),
                         CaseName{});

// The exponent has an upper limit per element type: 1024 for abstract-float, 128 for f32 and 16
// for f16. Passing it is not enough, as the result must also be finite: 0.5 * 2^128 = 2^127 fits
// in f32, but 1 * 2^128 does not and gets a different error. There is no lower limit, so very
// negative exponents give a zero with the sign of the argument. 1.5 * 2^-20 is 24 * 2^-24, which
// is an exact f16 subnormal. A scalar exponent applies to each element of a vector.
const std::vector<MemberCase> kLdexpCases = {
    {"Scalar", &Eval::ldexp, {F(0.5f), I(128)}, Ok(F(0x1p127f))},
    {"AFloatLimit",
     &Eval::ldexp,
     {AF(1.0), AI(1025)},
     Fails(Error("e2 must be less than or equal to 1024"))},
    {"F32Limit",
     &Eval::ldexp,
     {F(1.0f), I(129)},
     Fails(Error("e2 must be less than or equal to 128"))},
    {"F16Limit",
     &Eval::ldexp,
     {H(1.0f), I(17)},
     Fails(Error("e2 must be less than or equal to 16"))},
    {"F16LimitLenient",
     &Eval::ldexp,
     {H(1.0f), I(17)},
     Warns(H(0.0f), Warning("e2 must be less than or equal to 16")),
     true},
    // Passes the limit but 2^128 is no finite f32.
    {"F32Overflow",
     &Eval::ldexp,
     {F(1.0f), I(128)},
     Fails(Error("value " + FloatToString(std::numeric_limits<float>::infinity()) +
                 " cannot be represented as 'f32'"))},
    {"F16Quantized", &Eval::ldexp, {H(1.5f), I(-20)}, Ok(H(1.5f * 0x1p-20f))},
    {"Underflow", &Eval::ldexp, {AF(1.0), AI(-2000)}, Ok(AF(0.0))},
    // An exponent below the int range must not be narrowed: it would wrap to 0 and give 1.0.
    {"ExponentBelowIntRange", &Eval::ldexp, {AF(1.0), AI(-4294967296)}, Ok(AF(0.0))},
    {"ExponentBelowIntRangeKeepsSign",
     &Eval::ldexp,
     {AF(-3.0), AI(std::numeric_limits<int64_t>::min())},
     Ok(AF(-0.0))},
    {"VectorExponents",
     &Eval::ldexp,
     {Vec({F(1.0f), F(3.0f)}), Vec({I(2), I(-1)})},
     Ok(Vec({F(4.0f), F(1.5f)}))},
    {"VectorScalarExponent",
     &Eval::ldexp,
     {Vec({AF(1.0), AF(-0.5)}), AI(3)},
     Ok(Vec({AF(8.0), AF(-4.0)}))},
    {"VectorStopsAtFirstFailure",
     &Eval::ldexp,
     {Vec({F(1.0f), F(2.0f)}), Vec({I(1), I(200)})},
     Fails(Error("e2 must be less than or equal to 128"))},
};
INSTANTIATE_TEST_SUITE_P(Ldexp, EvalFloatBuiltinTest, testing::ValuesIn(kLdexpCases), CaseName{});

/// frexp and modf return builtin structures, which table rows cannot describe.
class EvalStructBuiltinTest : public testing::Test, public EvalFixture {
  protected:
    // The structure depends on the argument's type, since a vector argument needs vector members,
    // so it is built anew from each argument and passed to Run as the result type.
    const ty::Type* FrexpType(const Val& arg) {
        return ty::CreateFrexpResult(mgr.types, symbols, TypeOf(arg));
    }
    const ty::Type* ModfType(const Val& arg) {
        return ty::CreateModfResult(mgr.types, symbols, TypeOf(arg));
    }
    /// Checks that @p result is the structure with members @p first and @p second.
    void ExpectMembers(const Eval::Result& result, const Val& first, const Val& second) {
        // A failed ASSERT leaves this helper but not the calling test, so the caller's loop still
        // goes on to its next case. Both checks must come before the members are read through
        // Get().
        ASSERT_EQ(result, Success) << Diagnostics();
        ASSERT_NE(result.Get(), nullptr);
        // Member 0 is the fract for both builtins; member 1 is the exponent for frexp and the
        // whole part for modf.
        EXPECT_EQ(result.Get()->Index(0), Make(first)) << Str(result);
        EXPECT_EQ(result.Get()->Index(1), Make(second)) << Str(result);
        // Checked in both modes, so a lenient run that gives the right members but also a warning
        // still fails.
        EXPECT_EQ(Diagnostics(), "");
    }

    // Supplies the symbols for the structures built above. GoogleTest creates a new fixture object
    // for each test, so the table is shared by the cases of one test but not between tests.
    SymbolTable symbols{GenerationID::New()};
};

TEST_F(EvalStructBuiltinTest, FrexpSplitsIntoFractAndExponent) {
    struct Case {
        Val arg;
        Val fract;
        Val exp;
    };
    // The fract's magnitude lies in [0.5, 1) and arg = fract * 2^exp: 8 = 0.5 * 2^4, -3 = -0.75 *
    // 2^2 and 0.25 = 0.5 * 2^-1. Zero cannot be scaled into that range, so it gives itself with
    // exponent 0. Vectors are split element by element, and the results are gathered into one
    // vector per member.
    const std::vector<Case> cases = {
        {F(8.0f), F(0.5f), I(4)},
        {F(-3.0f), F(-0.75f), I(2)},
        {F(0.0f), F(0.0f), I(0)},
        {H(-0.0f), H(-0.0f), I(0)},
        {H(1.5f), H(0.75f), I(1)},
        // The exponent of an abstract-float argument is an abstract-int.
        {AF(1e300), AF(1e300 / std::ldexp(1.0, 997)), AI(997)},
        {Vec({F(1.0f), F(8.0f)}), Vec({F(0.5f), F(0.5f)}), Vec({I(1), I(4)})},
        {Vec({AF(0.25), AF(-6.0), AF(0.0)}), Vec({AF(0.5), AF(-0.75), AF(0.0)}),
         Vec({AI(-1), AI(3), AI(0)})},
    };
    for (const Case& c : cases) {
        // Failures are raised inside ExpectMembers, whose line is the same for all cases, so the
        // trace adds the argument to tell them apart.
        SCOPED_TRACE(Str(Make(c.arg)));
        // These inputs are all valid, so strict and lenient mode must agree on both members.
        for (bool lenient : {false, true}) {
            ExpectMembers(EvalFixture::Run(&Eval::frexp, FrexpType(c.arg), {c.arg}, lenient),
                          c.fract, c.exp);
        }
    }
}

// Looks at the type of the exponent member itself, separately from the comparison of values in the
// table above.
TEST_F(EvalStructBuiltinTest, FrexpResultTypeOfAbstractIsAbstractInt) {
    Eval::Result r = EvalFixture::Run(&Eval::frexp, FrexpType(AF(8.0)), {AF(8.0)}, false);
    ASSERT_EQ(r, Success);
    EXPECT_EQ(r.Get()->Index(1)->Type()->FriendlyName(), "abstract-int");
}

TEST_F(EvalStructBuiltinTest, ModfSplitsIntoFractAndWhole) {
    struct Case {
        Val arg;
        Val fract;
        Val whole;
    };
    // The whole part is cut towards zero, so both parts keep the argument's sign and add up to it:
    // -2.75 = -0.75 + -2. This differs from the fract builtin, which uses the floor. Unlike the
    // exponent of frexp, the whole part has the argument's own type.
    const std::vector<Case> cases = {
        {F(-1.5f), F(-0.5f), F(-1.0f)},
        {AF(2.0), AF(0.0), AF(2.0)},
        {H(3.25f), H(0.25f), H(3.0f)},
        {Vec({F(1.25f), F(-2.75f)}), Vec({F(0.25f), F(-0.75f)}), Vec({F(1.0f), F(-2.0f)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Str(Make(c.arg)));
        for (bool lenient : {false, true}) {
            ExpectMembers(EvalFixture::Run(&Eval::modf, ModfType(c.arg), {c.arg}, lenient), c.fract,
                          c.whole);
        }
    }
}

}  // namespace
}  // namespace lumo::core::constant
