// Tests of the constant evaluator's trigonometric and hyperbolic builtins.
#include <cmath>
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

// Folds the trigonometric and hyperbolic builtins from tables of MemberCase rows, each holding a
// name, an Eval member, its arguments and the expected outcome. Three tables, for domain limits,
// overflow and plain values, feed one parameterized fixture, and each row goes through both test
// bodies below. The message constants here and the two Infinite helpers repeat the evaluator's
// wording, so rewording a diagnostic there means changing it here as well.
const std::string kAcos = "acos must be called with a value in the range [-1 .. 1] (inclusive)";
const std::string kAsin = "asin must be called with a value in the range [-1 .. 1] (inclusive)";
const std::string kAcosh = "acosh must be called with a value >= 1.0";
const std::string kAtanh = "atanh must be called with a value in the range (-1 .. 1) (exclusive)";

/// The message of a result that overflowed to infinity in type @p type.
std::string Infinite(const std::string& type) {
    // Covers positive infinity alone; the row that overflows to negative infinity builds its own
    // text.
    return "value " + FloatToString(std::numeric_limits<float>::infinity()) +
           " cannot be represented as '" + type + "'";
}
// Counterpart for abstract-float results, which are held as doubles and so overflow at a double
// infinity rather than a single one.
std::string InfiniteDouble(const std::string& type) {
    return "value " + DoubleToString(std::numeric_limits<double>::infinity()) +
           " cannot be represented as '" + type + "'";
}

// gtest constructs a new fixture object for each test, so diagnostics reported by one row cannot
// leak into the next.
class EvalTrigBuiltinTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalTrigBuiltinTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// A fold that succeeds without any report gives the same value in lenient mode.
TEST_P(EvalTrigBuiltinTest, SameWhenLenient) {
    RunMemberCaseLenient(*this, GetParam());
}

const std::vector<MemberCase> kDomainCases = {
    // The bounds of acos and asin are inside, those of atanh outside.
    {"AcosOne", &Eval::acos, {F(1.0f)}, Ok(F(0.0f))},
    {"AcosMinusOne", &Eval::acos, {AF(-1.0)}, Ok(AF(3.141592653589793))},
    {"AcosAbove", &Eval::acos, {AF(1.5)}, Fails(Error(kAcos))},
    {"AcosNextFloatAboveOne", &Eval::acos, {F(1.0000001f)}, Fails(Error(kAcos))},
    {"AcosAboveLenient", &Eval::acos, {H(1.5f)}, Warns(H(0.0f), Warning(kAcos)), true},
    {"AcosVectorReportsSecondElement", &Eval::acos, {Vec({F(0.5f), F(2.0f)})}, Fails(Error(kAcos))},
    {"AcosVectorLenientReportsEach",
     &Eval::acos,
     {Vec({F(2.0f), F(1.0f), F(-2.0f)})},
     Warns(Vec({F(0.0f), F(0.0f), F(0.0f)}), Warning(kAcos) + "\n" + Warning(kAcos)),
     true},
    {"AsinMinusOne", &Eval::asin, {AF(-1.0)}, Ok(AF(-1.5707963267948966))},
    {"AsinBelow", &Eval::asin, {AF(-1.01)}, Fails(Error(kAsin))},
    {"AcoshOne", &Eval::acosh, {F(1.0f)}, Ok(F(0.0f))},
    {"AcoshBelow", &Eval::acosh, {AF(0.5)}, Fails(Error(kAcosh))},
    {"AcoshBelowLenient", &Eval::acosh, {F(0.5f)}, Warns(F(0.0f), Warning(kAcosh)), true},
    {"Atanh", &Eval::atanh, {AF(0.5)}, Ok(AF(0.5493061443340548))},
    {"AtanhOne", &Eval::atanh, {AF(1.0)}, Fails(Error(kAtanh))},
    {"AtanhMinusOne", &Eval::atanh, {H(-1.0f)}, Fails(Error(kAtanh))},
};
// gtest needs the suffixes that CaseName supplies to be unique within one instantiation and made
// of letters, digits and underscores, which limits how rows may be named.
INSTANTIATE_TEST_SUITE_P(Domain, EvalTrigBuiltinTest, testing::ValuesIn(kDomainCases), CaseName{});

// The Fine and Overflow rows sit on both sides of each type's limit. For doubles, cosh(710) is
// about 1.1e308 and still fits, while cosh(711) is about 3.0e308 and does not. For f32, cosh(89)
// is about 2.2e38 and cosh(90) about 6.1e38, against a maximum near 3.4e38. For f16, cosh(11) is
// about 29937 and cosh(12) about 81377: the latter is finite as a float and becomes infinite only
// when quantized.
const std::vector<MemberCase> kOverflowCases = {
    {"CoshAFloatFine", &Eval::cosh, {AF(710.0)}, Ok(AF(AtRunTime<double>(std::cosh, 710.0)))},
    {"CoshAFloatOverflow",
     &Eval::cosh,
     {AF(711.0)},
     Fails(Error(InfiniteDouble("abstract-float")))},
    {"CoshF32Fine", &Eval::cosh, {F(89.0f)}, Ok(F(AtRunTime<float>(std::cosh, 89.0f)))},
    {"CoshF32Overflow", &Eval::cosh, {F(90.0f)}, Fails(Error(Infinite("f32")))},
    // f16 results above 65504 quantize to infinity.
    {"CoshF16Fine", &Eval::cosh, {H(11.0f)}, Ok(H(AtRunTime<float>(std::cosh, 11.0f)))},
    {"CoshF16Overflow", &Eval::cosh, {H(12.0f)}, Fails(Error(Infinite("f16")))},
    {"SinhF16Overflow", &Eval::sinh, {H(12.0f)}, Fails(Error(Infinite("f16")))},
    {"SinhF16OverflowLenient",
     &Eval::sinh,
     {H(-12.0f)},
     Warns(H(0.0f),
           Warning("value " + FloatToString(-std::numeric_limits<float>::infinity()) +
                   " cannot be represented as 'f16'")),
     true},
};
INSTANTIATE_TEST_SUITE_P(Overflow,
                         EvalTrigBuiltinTest,
                         testing::ValuesIn(kOverflowCases),
                         CaseName{});

// Rows with AtRunTime take the expected number from the same std function at the precision the
// evaluator uses, since the last digits can differ between math libraries. Swapped arguments would
// show in Atan2YFirst, because atan2(0, 1) is 0 and not pi/2. tanh(1000) differs from 1 by far
// less than a double can hold, so it is exactly 1.
const std::vector<MemberCase> kValueCases = {
    // The first argument of atan2 is y.
    {"Atan2YFirst", &Eval::atan2, {AF(1.0), AF(0.0)}, Ok(AF(1.5707963267948966))},
    {"Atan2Zeros", &Eval::atan2, {F(0.0f), F(0.0f)}, Ok(F(0.0f))},
    {"Atan2Vector",
     &Eval::atan2,
     {Vec({F(0.0f), F(-1.0f)}), Vec({F(-1.0f), F(0.0f)})},
     Ok(Vec({F(3.1415927410125732f), F(-1.5707963705062866f)}))},
    {"SinNegativeZero", &Eval::sin, {F(-0.0f)}, Ok(F(-0.0f))},
    {"TanhSaturates", &Eval::tanh, {AF(1000.0)}, Ok(AF(1.0))},
    {"CosEveryElement",
     &Eval::cos,
     {Vec({F(0.0f), F(0.0f), F(1000.0f)})},
     Ok(Vec({F(1.0f), F(1.0f), F(AtRunTime<float>(std::cos, 1000.0f))}))},
    // f16 computes in single precision between two quantizations.
    {"SinF16", &Eval::sin, {H(1.0f)}, Ok(H(AtRunTime<float>(std::sin, 1.0f)))},
    {"Asinh",
     &Eval::asinh,
     {Vec({AF(0.0), AF(1.0)})},
     Ok(Vec({AF(0.0), AF(AtRunTime<double>(std::asinh, 1.0))}))},
    {"Atan", &Eval::atan, {F(1.0f)}, Ok(F(AtRunTime<float>(std::atan, 1.0f)))},
    {"Tan", &Eval::tan, {H(0.5f)}, Ok(H(AtRunTime<float>(std::tan, 0.5f)))},
};
INSTANTIATE_TEST_SUITE_P(Values, EvalTrigBuiltinTest, testing::ValuesIn(kValueCases), CaseName{});

}  // namespace
}  // namespace lumo::core::constant
