// Tests of the constant evaluator's geometric vector builtins.
#include <cmath>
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

// Builds only the quoted core of a report. The caller puts the severity in front and adds any note
// line, so failing cases and their lenient twins share it. The operands go in the order the kernel
// sees them, with a on the left: F32Overflow(3e38f, "-", -3e38f) describes 3e38 minus -3e38, and
// swapping them would expect a different message.
std::string F32Overflow(float a, const char* op, float b) {
    return "'" + FloatToString(a) + " " + op + " " + FloatToString(b) +
           "' cannot be represented as 'f32'";
}

// EvalFixture is a base class so that a test body can hand *this to the runner together with its
// case. Both bodies below draw on the same two tables, so a row added to either table is run by
// Fold and by SameWhenLenient.
class EvalGeometricBuiltinTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalGeometricBuiltinTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// A fold that succeeds without any report gives the same value in lenient mode.
TEST_P(EvalGeometricBuiltinTest, SameWhenLenient) {
    RunMemberCaseLenient(*this, GetParam());
}

// Overflow differs by element type: for i32, 2147483647 * 1 + 1 * 1 wraps to kI32Min without a
// report, while the matching sum in abstract-int is an error. LengthOverflow fails although the
// length itself, 3e38, fits in f32, because the vector path squares the elements first; a scalar
// takes the absolute value instead, so -3 gives 3 with no product. DistanceVector subtracts to
// (-3, -4), whose squares sum to 25, hence 5. DistanceSubtractionOverflow stops at the difference
// 6e38, before any product, so its report shows a minus.
const std::vector<MemberCase> kDotLengthCases = {
    {"DotI32Wraps",
     &Eval::dot,
     {Vec({I(2147483647), I(1), I(0)}), Vec({I(1), I(1), I(0)})},
     Ok(I(kI32Min))},
    {"DotAIntOverflow",
     &Eval::dot,
     {Vec({AI(kAIntMax), AI(1)}), Vec({AI(1), AI(1)})},
     Fails("error: '9223372036854775807 + 1' cannot be represented as 'abstract-int'\n"
           "note: when calculating dot"),
     false,
     AI(0)},
    {"DotAIntOverflowLenient",
     &Eval::dot,
     {Vec({AI(kAIntMax), AI(1)}), Vec({AI(1), AI(1)})},
     Warns(AI(0), "warning: '9223372036854775807 + 1' cannot be represented as 'abstract-int'"),
     true},
    // Products are x[i] * y[i]: the first argument's element is on the left.
    {"DotF32ProductOverflow",
     &Eval::dot,
     {Vec({F(3e38f), F(1.0f), F(1.0f), F(1.0f)}), Vec({F(10.0f), F(1.0f), F(1.0f), F(1.0f)})},
     Fails("error: " + F32Overflow(3e38f, "*", 10.0f) + "\nnote: when calculating dot"),
     false,
     F(0)},
    {"DotU32", &Eval::dot, {Vec({U(2), U(3)}), Vec({U(4), U(5)})}, Ok(U(23))},
    {"DotF16", &Eval::dot, {Vec({H(0.5f), H(2.0f)}), Vec({H(4.0f), H(0.25f)})}, Ok(H(2.5f))},
    {"LengthScalar", &Eval::length, {F(-3.0f)}, Ok(F(3.0f))},
    {"LengthVector", &Eval::length, {Vec({AF(3.0), AF(4.0)})}, Ok(AF(5.0))},
    {"LengthF16", &Eval::length, {Vec({H(6.0f), H(8.0f)})}, Ok(H(10.0f))},
    {"LengthOverflow",
     &Eval::length,
     {Vec({F(3e38f), F(0.0f)})},
     Fails("error: " + F32Overflow(3e38f, "*", 3e38f) + "\nnote: when calculating length"),
     false,
     F(0)},
    {"DistanceVector",
     &Eval::distance,
     {Vec({F(1.0f), F(1.0f)}), Vec({F(4.0f), F(5.0f)})},
     Ok(F(5.0f))},
    {"DistanceScalar", &Eval::distance, {AF(1.0), AF(-2.0)}, Ok(AF(3.0))},
    {"DistanceSubtractionOverflow",
     &Eval::distance,
     {Vec({F(3e38f), F(0.0f)}), Vec({F(-3e38f), F(0.0f)})},
     Fails("error: " + F32Overflow(3e38f, "-", -3e38f) + "\nnote: when calculating distance"),
     false,
     F(0)},
};
// googletest needs the suffixes that CaseName{} supplies to be unique within one instantiation;
// the DotLength prefix keeps them apart from those of the other table.
INSTANTIATE_TEST_SUITE_P(DotLength,
                         EvalGeometricBuiltinTest,
                         testing::ValuesIn(kDotLengthCases),
                         CaseName{});

// Reflect: the dot product is -1, doubled -2, so (1, -1) - (0, -2) gives (1, 1).
// ReflectDoubledDotOverflows has a dot product of 2e38, which fits in f32; only its double, 4e38,
// does not. RefractAFloat has dot -0.8 and k = 1 - 0.25 * 0.36 = 0.91; its expected value is
// spelled out in the evaluator's order of operations so that the rounding agrees. In
// RefractEtaOverflowLenient, 3e38 * -1 + 1 rounds back to -3e38, since f32 cannot hold the added 1
// at that size, so the vectors cancel exactly.
const std::vector<MemberCase> kDirectionCases = {
    {"DistanceSubtractionOverflowLenient",
     &Eval::distance,
     {Vec({F(3e38f), F(0.0f)}), Vec({F(-3e38f), F(0.0f)})},
     Warns(F(0), "warning: " + F32Overflow(3e38f, "-", -3e38f)),
     true},
    {"Normalize", &Eval::normalize, {Vec({F(3.0f), F(4.0f)})}, Ok(Vec({F(0.6f), F(0.8f)}))},
    {"NormalizeAFloat",
     &Eval::normalize,
     {Vec({AF(0.0), AF(-2.0), AF(0.0)})},
     Ok(Vec({AF(0.0), AF(-1.0), AF(0.0)}))},
    // No note for a zero vector.
    {"NormalizeZero",
     &Eval::normalize,
     {Vec({F(0.0f), F(0.0f), F(0.0f)})},
     Fails("error: zero length vector can not be normalized")},
    {"NormalizeZeroLenient",
     &Eval::normalize,
     {Vec({F(0.0f), F(0.0f), F(0.0f)})},
     Warns(Vec({F(0.0f), F(0.0f), F(0.0f)}), "warning: zero length vector can not be normalized"),
     true},
    {"NormalizeOverflow",
     &Eval::normalize,
     {Vec({F(3e38f), F(1.0f)})},
     Fails("error: " + F32Overflow(3e38f, "*", 3e38f) + "\nnote: when calculating normalize")},

    // e1 is kept when dot(e2, e3) < 0, negated otherwise (a zero dot included).
    {"FaceForwardKeeps",
     &Eval::faceForward,
     {Vec({F(1.0f), F(-2.0f)}), Vec({F(1.0f), F(0.0f)}), Vec({F(-1.0f), F(0.0f)})},
     Ok(Vec({F(1.0f), F(-2.0f)}))},
    {"FaceForwardNegatesOnZeroDot",
     &Eval::faceForward,
     {Vec({F(1.0f), F(-2.0f)}), Vec({F(1.0f), F(0.0f)}), Vec({F(0.0f), F(1.0f)})},
     Ok(Vec({F(-1.0f), F(2.0f)}))},
    {"FaceForwardNegates",
     &Eval::faceForward,
     {Vec({H(1.0f), H(0.0f)}), Vec({H(1.0f), H(1.0f)}), Vec({H(1.0f), H(1.0f)})},
     Ok(Vec({H(-1.0f), H(-0.0f)}))},
    {"FaceForwardDotOverflow",
     &Eval::faceForward,
     {Vec({F(1.0f), F(1.0f)}), Vec({F(3e38f), F(0.0f)}), Vec({F(10.0f), F(0.0f)})},
     Fails("error: " + F32Overflow(3e38f, "*", 10.0f) + "\nnote: when calculating faceForward")},

    {"Reflect",
     &Eval::reflect,
     {Vec({F(1.0f), F(-1.0f)}), Vec({F(0.0f), F(1.0f)})},
     Ok(Vec({F(1.0f), F(1.0f)}))},
    {"ReflectAFloat",
     &Eval::reflect,
     {Vec({AF(1.0), AF(-1.0), AF(2.0)}), Vec({AF(0.0), AF(0.0), AF(1.0)})},
     Ok(Vec({AF(1.0), AF(-1.0), AF(-2.0)}))},
    // The doubled dot product is infinite in f32: reported by scalar creation.
    {"ReflectDoubledDotOverflows",
     &Eval::reflect,
     {Vec({F(2e38f), F(0.0f)}), Vec({F(1.0f), F(0.0f)})},
     Fails("error: value " + FloatToString(std::numeric_limits<float>::infinity()) +
           " cannot be represented as 'f32'\nnote: when calculating reflect")},

    // Straight through: eta 1 along the normal.
    // Lenient: the doubled dot product becomes 0, so e1 comes back.
    {"ReflectDoubledDotOverflowsLenient",
     &Eval::reflect,
     {Vec({F(2e38f), F(0.0f)}), Vec({F(1.0f), F(0.0f)})},
     Warns(Vec({F(2e38f), F(0.0f)}),
           "warning: value " + FloatToString(std::numeric_limits<float>::infinity()) +
               " cannot be represented as 'f32'"),
     true},
    {"RefractStraight",
     &Eval::refract,
     {Vec({F(0.0f), F(-1.0f)}), Vec({F(0.0f), F(1.0f)}), F(1.0f)},
     Ok(Vec({F(0.0f), F(-1.0f)}))},
    {"RefractAFloat",
     &Eval::refract,
     {Vec({AF(0.6), AF(-0.8)}), Vec({AF(0.0), AF(1.0)}), AF(0.5)},
     Ok(Vec({AF(0.5 * 0.6),
             AF(0.5 * -0.8 - (0.5 * -0.8 + std::sqrt(1.0 - 0.25 * (1.0 - -0.8 * -0.8))) * 1.0)}))},
    // k = 1 - 4 * (1 - 0.36) < 0: total internal reflection gives the zero vector, no report.
    {"RefractTotalInternalReflection",
     &Eval::refract,
     {Vec({F(0.8f), F(-0.6f)}), Vec({F(0.0f), F(1.0f)}), F(2.0f)},
     Ok(Vec({F(0.0f), F(0.0f)}))},
    {"RefractEtaOverflow",
     &Eval::refract,
     {Vec({F(0.0f), F(-1.0f)}), Vec({F(0.0f), F(1.0f)}), F(3e38f)},
     Fails("error: " + F32Overflow(3e38f, "*", 3e38f) + "\nnote: when calculating refract")},
    // Lenient: eta^2 becomes 0, so k is 1 and the two scaled vectors cancel.
    {"RefractEtaOverflowLenient",
     &Eval::refract,
     {Vec({F(0.0f), F(-1.0f)}), Vec({F(0.0f), F(1.0f)}), F(3e38f)},
     Warns(Vec({F(0.0f), F(0.0f)}), "warning: " + F32Overflow(3e38f, "*", 3e38f)),
     true},
};
// Rows that expect an error pin the first step that goes wrong: NormalizeOverflow stops at the
// square of 3e38, before any division, and RefractEtaOverflow at eta * eta, after the dot product
// but before k is formed. Reordering the steps of those members can therefore change the operands
// expected here.
INSTANTIATE_TEST_SUITE_P(Direction,
                         EvalGeometricBuiltinTest,
                         testing::ValuesIn(kDirectionCases),
                         CaseName{});

}  // namespace
}  // namespace lumo::core::constant
