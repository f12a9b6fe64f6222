// Tests of the constant evaluator's abs, min, max, clamp, select, all, any and mix.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/eval_test_helper.h"
#include "lumo/utils/text/string_stream.h"

namespace lumo::core::constant {
namespace {

using namespace test;  // NOLINT(build/namespaces)

// Builds the expected text from operands already printed, because the integer and float rows
// format their numbers differently. The caller must pass low first.
std::string ClampMessage(const std::string& low, const std::string& high) {
    return "clamp called with 'low' (" + low + ") greater than 'high' (" + high + ")";
}

// Combines the table row with the evaluation fixture, so the tests below can hand themselves to
// the runner. The four tables in this file share it.
class EvalSelectBuiltinTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalSelectBuiltinTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// A fold that succeeds without any report gives the same value in lenient mode.
TEST_P(EvalSelectBuiltinTest, SameWhenLenient) {
    RunMemberCaseLenient(*this, GetParam());
}

// The rows cover signed, unsigned, abstract and half-precision numbers, since the folds choose
// their arithmetic by element type. AbsAInt uses 9000000000, which does not fit in 32 bits and so
// would expose a narrowing to i32. The zero rows depend on operand order, and MaxU32Unsigned would
// give 1 if the operands were compared as signed.
const std::vector<MemberCase> kAbsMinMaxCases = {
    // The most negative integers have no magnitude of their type and give themselves back.
    {"AbsI32Min", &Eval::abs, {I(kI32Min)}, Ok(I(kI32Min))},
    {"AbsAIntMin", &Eval::abs, {AI(kAIntMin)}, Ok(AI(kAIntMin))},
    {"AbsI32", &Eval::abs, {I(-7)}, Ok(I(7))},
    {"AbsAInt", &Eval::abs, {AI(-9000000000)}, Ok(AI(9000000000))},
    {"AbsNegativeZero", &Eval::abs, {F(-0.0f)}, Ok(F(0.0f))},
    {"AbsU32", &Eval::abs, {U(kU32Max)}, Ok(U(kU32Max))},
    {"AbsVector",
     &Eval::abs,
     {Vec({H(-1.5f), H(2.0f), H(-0.0f)})},
     Ok(Vec({H(1.5f), H(2.0f), H(0.0f)}))},
    {"AbsAFloat", &Eval::abs, {AF(-2.5)}, Ok(AF(2.5))},

    // Equal values, 0.0 against -0.0 included, give the first operand.
    {"MinNegativeZeroFirst", &Eval::min, {F(-0.0f), F(0.0f)}, Ok(F(-0.0f))},
    {"MinPositiveZeroFirst", &Eval::min, {F(0.0f), F(-0.0f)}, Ok(F(0.0f))},
    {"MaxNegativeZeroFirst", &Eval::max, {AF(-0.0), AF(0.0)}, Ok(AF(-0.0))},
    {"MaxPositiveZeroFirst", &Eval::max, {H(0.0f), H(-0.0f)}, Ok(H(0.0f))},
    {"MaxU32Unsigned", &Eval::max, {U(1), U(kU32Max)}, Ok(U(kU32Max))},
    {"MinU32Unsigned", &Eval::min, {U(kU32Max), U(1)}, Ok(U(1))},
    {"MinI32Signed", &Eval::min, {I(-1), I(1)}, Ok(I(-1))},
    {"MaxAInt", &Eval::max, {AI(kAIntMin), AI(-1)}, Ok(AI(-1))},
    {"MinVector",
     &Eval::min,
     {Vec({F(1.0f), F(5.0f)}), Vec({F(2.0f), F(3.0f)})},
     Ok(Vec({F(1.0f), F(3.0f)}))},
};
// Runs both tests of the suite on each row of the table. Row names need to be unique only within
// one instantiation, because the prefix becomes part of the test name.
INSTANTIATE_TEST_SUITE_P(AbsMinMax,
                         EvalSelectBuiltinTest,
                         testing::ValuesIn(kAbsMinMaxCases),
                         CaseName{});

// In LowAboveHighLenient, 2 is raised to the low bound 3 and then cut to the high bound 1.
// U32LowAboveHigh would pass as a valid range if its low bound were read as the signed value -1.
// VectorFailsOnce has bad bounds in both elements but expects only the first to be reported.
// VectorLenientWarnsEach warns for elements 0 and 2 and stays silent for element 1, whose bounds
// are equal.
const std::vector<MemberCase> kClampCases = {
    {"Above", &Eval::clamp, {I(5), I(1), I(3)}, Ok(I(3))},
    {"Below", &Eval::clamp, {I(0), I(1), I(3)}, Ok(I(1))},
    {"EqualBounds", &Eval::clamp, {I(2), I(2), I(2)}, Ok(I(2))},
    {"LowAboveHigh", &Eval::clamp, {I(2), I(3), I(1)}, Fails("error: " + ClampMessage("3", "1"))},
    // Lenient mode carries on: the result is high.
    {"LowAboveHighLenient",
     &Eval::clamp,
     {I(2), I(3), I(1)},
     Warns(I(1), "warning: " + ClampMessage("3", "1")),
     true},
    // u32 compares unsigned, i32 signed.
    {"U32LowAboveHigh",
     &Eval::clamp,
     {U(5), U(kU32Max), U(1)},
     Fails("error: " + ClampMessage("4294967295", "1"))},
    {"I32NegativeLow", &Eval::clamp, {I(5), I(-1), I(1)}, Ok(I(1))},
    {"AFloatLowAboveHigh",
     &Eval::clamp,
     {AF(0.0), AF(1.0), AF(-1.0)},
     Fails("error: " + ClampMessage(DoubleToString(1.0), DoubleToString(-1.0)))},
    {"F16", &Eval::clamp, {H(70.0f), H(-1.0f), H(2.5f)}, Ok(H(2.5f))},
    {"AInt", &Eval::clamp, {AI(kAIntMin), AI(-5), AI(5)}, Ok(AI(-5))},
    {"VectorFailsOnce",
     &Eval::clamp,
     {Vec({I(0), I(0)}), Vec({I(1), I(2)}), Vec({I(0), I(0)})},
     Fails("error: " + ClampMessage("1", "0"))},
    {"VectorLenientWarnsEach",
     &Eval::clamp,
     {Vec({I(0), I(0), I(0)}), Vec({I(1), I(0), I(2)}), Vec({I(0), I(0), I(1)})},
     Warns(Vec({I(0), I(0), I(1)}),
           "warning: " + ClampMessage("1", "0") + "\nwarning: " + ClampMessage("2", "1")),
     true},
};
// The warnings in the lenient vector row are compared as one text, so their order follows the
// order of the elements.
INSTANTIATE_TEST_SUITE_P(Clamp, EvalSelectBuiltinTest, testing::ValuesIn(kClampCases), CaseName{});

// The false value comes first and the true value second, so a true condition picks the second
// argument. The select_bool rows pair scalars and vectors with one condition; the select_boolvec
// rows give each component its own. The all and any rows use mixed vectors, where the two builtins
// differ, along with uniform vectors and single bools.
const std::vector<MemberCase> kSelectCases = {
    {"ScalarTrue", &Eval::select_bool, {I(1), I(2), B(true)}, Ok(I(2))},
    {"ScalarFalse", &Eval::select_bool, {I(1), I(2), B(false)}, Ok(I(1))},
    {"VectorScalarCondition",
     &Eval::select_bool,
     {Vec({F(1.0f), F(2.0f)}), Vec({F(3.0f), F(4.0f)}), B(true)},
     Ok(Vec({F(3.0f), F(4.0f)}))},
    {"Bools", &Eval::select_bool, {B(false), B(true), B(true)}, Ok(B(true))},
    {"VectorCondition",
     &Eval::select_boolvec,
     {Vec({I(1), I(2), I(3)}), Vec({I(4), I(5), I(6)}), Vec({B(true), B(false), B(true)})},
     Ok(Vec({I(4), I(2), I(6)}))},
    {"VectorConditionBools",
     &Eval::select_boolvec,
     {Vec({B(false), B(false)}), Vec({B(true), B(true)}), Vec({B(false), B(true)})},
     Ok(Vec({B(false), B(true)}))},
    {"AllScalar", &Eval::all, {B(false)}, Ok(B(false))},
    {"AllMixed", &Eval::all, {Vec({B(true), B(false)})}, Ok(B(false))},
    {"AllTrue", &Eval::all, {Vec({B(true), B(true), B(true)})}, Ok(B(true))},
    {"AnyScalar", &Eval::any, {B(true)}, Ok(B(true))},
    {"AnyMixed", &Eval::any, {Vec({B(true), B(false)})}, Ok(B(true))},
    {"AnyFalse", &Eval::any, {Vec({B(false), B(false)})}, Ok(B(false))},
};
INSTANTIATE_TEST_SUITE_P(Select,
                         EvalSelectBuiltinTest,
                         testing::ValuesIn(kSelectCases),
                         CaseName{});

// In ScalarFactorOverVector, 0 * 0.5 + 8 * 0.5 is 4 and 4 * 0.5 + 8 * 0.5 is 6.
// OverflowLenientHasNoNote goes on with 0 for the product that overflowed; the second product is 0
// * -1 = -0.0, and adding it to 0.0 gives 0.0. In VectorStopsAtFirstFailure element 0 folds
// without trouble, element 1 overflows and element 2, which would overflow too, is not reached.
const std::vector<MemberCase> kMixCases = {
    {"Scalar", &Eval::mix, {F(0.0f), F(10.0f), F(0.25f)}, Ok(F(2.5f))},
    {"ScalarFactorOverVector",
     &Eval::mix,
     {Vec({AF(0.0), AF(4.0)}), Vec({AF(8.0), AF(8.0)}), AF(0.5)},
     Ok(Vec({AF(4.0), AF(6.0)}))},
    {"VectorFactor",
     &Eval::mix,
     {Vec({H(0.0f), H(0.0f), H(0.0f)}), Vec({H(4.0f), H(4.0f), H(4.0f)}),
      Vec({H(0.0f), H(0.5f), H(1.0f)})},
     Ok(Vec({H(0.0f), H(2.0f), H(4.0f)}))},
    // 1 - (-1) is 2, and 3e38 * 2 overflows f32.
    {"Overflow",
     &Eval::mix,
     {F(3e38f), F(0.0f), F(-1.0f)},
     Fails("error: '" + FloatToString(3e38f) + " * " + FloatToString(2.0f) +
           "' cannot be represented as 'f32'\nnote: when calculating mix")},
    {"OverflowLenientHasNoNote",
     &Eval::mix,
     {F(3e38f), F(0.0f), F(-1.0f)},
     Warns(F(0.0f),
           "warning: '" + FloatToString(3e38f) + " * " + FloatToString(2.0f) +
               "' cannot be represented as 'f32'"),
     true},
    // The walk stops at the first failing element: one error and one note.
    {"VectorStopsAtFirstFailure",
     &Eval::mix,
     {Vec({F(0.0f), F(3e38f), F(3e38f)}), Vec({F(0.0f), F(0.0f), F(0.0f)}), F(-1.0f)},
     Fails("error: '" + FloatToString(3e38f) + " * " + FloatToString(2.0f) +
           "' cannot be represented as 'f32'\nnote: when calculating mix")},
};
// The expected texts include the closing note, so these rows also check that mix adds it after the
// error and only when the fold fails.
INSTANTIATE_TEST_SUITE_P(Mix, EvalSelectBuiltinTest, testing::ValuesIn(kMixCases), CaseName{});

}  // namespace
}  // namespace lumo::core::constant
