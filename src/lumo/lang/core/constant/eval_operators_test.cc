// Tests of the constant evaluator's operators and of the checked arithmetic beneath them.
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

// The upper end of the abstract-int range. Adding 1 to it must be reported, while reaching it
// exactly, as (kAIntMax - 1) + 1 does, must pass.
constexpr int64_t kAIntMax = std::numeric_limits<int64_t>::max();
// The lower end has no positive counterpart, so multiplying or dividing it by -1 is a reported
// overflow, while unary minus gives it back unchanged.
constexpr int64_t kAIntMin = std::numeric_limits<int64_t>::min();
// For i32 the same edge behaves differently by operator: 2147483647 + 1 wraps to this value
// silently, while dividing it by -1 is reported.
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();

// Operands whose text is long are rendered by the text stream itself.
const std::string k3e38 = FloatToString(3e38f);
// Ten times this value is beyond the largest double, about 1.8e308, so it drives the
// abstract-float overflow cases. It must be defined above the case tables, because objects at
// namespace scope in one source file are initialized in order of definition and the tables build
// their messages from it.
const std::string k1e308 = DoubleToString(1e308);

// The full diagnostic line expected in normal mode, where a problem makes the fold fail. It is
// used together with Fails.
std::string Error(const std::string& message) {
    return "error: " + message;
}
// The counterpart for lenient mode, where the same text is a warning and the fold still gives a
// value. It is used with Warns, which takes that value as well.
std::string Warning(const std::string& message) {
    return "warning: " + message;
}
constexpr const char* kSignChange = "shift left operation results in sign change";

// One parameterized suite serves the whole file. Each parameter is a MemberCase, and EvalFixture
// is the second base so that the test object itself can be handed to the case runner.
class EvalOperatorTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

// The single test body for all the tables below. A new operator case needs a new row in a table,
// not a new test.
TEST_P(EvalOperatorTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// A row holds a name, the Eval member, its operands and the expected outcome; a trailing true
// selects lenient mode. Lenient substitutes differ by operator: an overflowing sum or product
// gives 0, a failed division the left operand, a failed remainder 0. In the f16 quantizing case
// 64992 + 16 = 65008 lies midway between the neighbours 64992 and 65024, and the expected 64992
// shows that the result is cut toward zero. 65504 + 1 is reported although it is so close to the
// maximum, because anything beyond 65504 counts as infinite.
const std::vector<MemberCase> kArithmeticCases = {
    // Wrapping 32-bit integer arithmetic never reports.
    {"PlusI32Wraps", &Eval::Plus, {I(2147483647), I(1)}, Ok(I(kI32Min))},
    {"MinusU32Wraps", &Eval::Minus, {U(0), U(1)}, Ok(U(4294967295u))},
    {"MultiplyI32Wraps", &Eval::Multiply, {I(65536), I(65536)}, Ok(I(0))},
    {"MultiplyU32Wraps", &Eval::Multiply, {U(4294967295u), U(2)}, Ok(U(4294967294u))},
    {"MinusI32MinMinusOneWraps", &Eval::Minus, {I(kI32Min), I(1)}, Ok(I(2147483647))},

    // Abstract-int arithmetic is checked against the 64-bit range.
    {"PlusAIntOverflow",
     &Eval::Plus,
     {AI(kAIntMax), AI(1)},
     Fails(Error("'9223372036854775807 + 1' cannot be represented as 'abstract-int'"))},
    {"PlusAIntOverflowLenient",
     &Eval::Plus,
     {AI(kAIntMax), AI(1)},
     Warns(AI(0), Warning("'9223372036854775807 + 1' cannot be represented as 'abstract-int'")),
     true},
    {"PlusAIntNegativeOverflow",
     &Eval::Plus,
     {AI(kAIntMin), AI(-1)},
     Fails(Error("'-9223372036854775808 + -1' cannot be represented as 'abstract-int'"))},
    {"PlusAIntToMax", &Eval::Plus, {AI(kAIntMax - 1), AI(1)}, Ok(AI(kAIntMax))},
    {"MinusAIntOverflow",
     &Eval::Minus,
     {AI(kAIntMin), AI(1)},
     Fails(Error("'-9223372036854775808 - 1' cannot be represented as 'abstract-int'"))},
    {"MinusAIntOverflowUp",
     &Eval::Minus,
     {AI(0), AI(kAIntMin)},
     Fails(Error("'0 - -9223372036854775808' cannot be represented as 'abstract-int'"))},
    {"MinusAIntToMin", &Eval::Minus, {AI(-1), AI(kAIntMax)}, Ok(AI(kAIntMin))},
    {"MultiplyAIntMinByMinusOne",
     &Eval::Multiply,
     {AI(kAIntMin), AI(-1)},
     Fails(Error("'-9223372036854775808 * -1' cannot be represented as 'abstract-int'"))},
    {"MultiplyAIntZeroByMin", &Eval::Multiply, {AI(0), AI(kAIntMin)}, Ok(AI(0))},
    {"MultiplyAIntLarge",
     &Eval::Multiply,
     {AI(4294967296), AI(4294967296)},
     Fails(Error("'4294967296 * 4294967296' cannot be represented as 'abstract-int'"))},
    {"MultiplyAIntToMin", &Eval::Multiply, {AI(-4611686018427387904), AI(2)}, Ok(AI(kAIntMin))},

    // Division and remainder.
    {"DivideI32ByZero",
     &Eval::Divide,
     {I(1), I(0)},
     Fails(Error("'1 / 0' cannot be represented as 'i32'"))},
    {"DivideI32ByZeroLenient",
     &Eval::Divide,
     {I(1), I(0)},
     Warns(I(1), Warning("'1 / 0' cannot be represented as 'i32'")),
     true},
    {"DivideI32MinByMinusOne",
     &Eval::Divide,
     {I(kI32Min), I(-1)},
     Fails(Error("'-2147483648 / -1' cannot be represented as 'i32'"))},
    {"DivideI32MinByMinusOneLenient",
     &Eval::Divide,
     {I(kI32Min), I(-1)},
     Warns(I(kI32Min), Warning("'-2147483648 / -1' cannot be represented as 'i32'")),
     true},
    {"DivideI32Truncates", &Eval::Divide, {I(-7), I(2)}, Ok(I(-3))},
    {"DivideAIntMinByMinusOne",
     &Eval::Divide,
     {AI(kAIntMin), AI(-1)},
     Fails(Error("'-9223372036854775808 / -1' cannot be represented as 'abstract-int'"))},
    {"DivideAIntByZero",
     &Eval::Divide,
     {AI(5), AI(0)},
     Fails(Error("'5 / 0' cannot be represented as 'abstract-int'"))},
    {"DivideU32ByZeroLenient",
     &Eval::Divide,
     {U(1), U(0)},
     Warns(U(1), Warning("'1 / 0' cannot be represented as 'u32'")),
     true},
    {"DivideU32", &Eval::Divide, {U(4294967295u), U(2)}, Ok(U(2147483647u))},
    {"ModuloI32ByZero",
     &Eval::Modulo,
     {I(7), I(0)},
     Fails(Error("'7 % 0' cannot be represented as 'i32'"))},
    {"ModuloI32ByZeroLenient",
     &Eval::Modulo,
     {I(7), I(0)},
     Warns(I(0), Warning("'7 % 0' cannot be represented as 'i32'")),
     true},
    {"ModuloI32MinByMinusOne",
     &Eval::Modulo,
     {I(kI32Min), I(-1)},
     Fails(Error("'-2147483648 % -1' cannot be represented as 'i32'"))},
    {"ModuloAIntMinByMinusOneLenient",
     &Eval::Modulo,
     {AI(kAIntMin), AI(-1)},
     Warns(AI(0), Warning("'-9223372036854775808 % -1' cannot be represented as 'abstract-int'")),
     true},
    {"ModuloU32ByZeroLenient",
     &Eval::Modulo,
     {U(1), U(0)},
     Warns(U(0), Warning("'1 % 0' cannot be represented as 'u32'")),
     true},
    {"ModuloI32SignOfDividendA", &Eval::Modulo, {I(7), I(-2)}, Ok(I(1))},
    {"ModuloI32SignOfDividendB", &Eval::Modulo, {I(-7), I(2)}, Ok(I(-1))},
    {"ModuloI32SignOfDividendC", &Eval::Modulo, {I(-7), I(3)}, Ok(I(-1))},
    {"ModuloI32SignOfDividendD", &Eval::Modulo, {I(7), I(-3)}, Ok(I(1))},
    {"ModuloAFloat", &Eval::Modulo, {AF(5.5), AF(2.0)}, Ok(AF(1.5))},
    {"ModuloAFloatNegative", &Eval::Modulo, {AF(-5.5), AF(2.0)}, Ok(AF(-1.5))},
    {"ModuloF32", &Eval::Modulo, {F(5.5f), F(2.0f)}, Ok(F(1.5f))},
    {"ModuloF32Negative", &Eval::Modulo, {F(-5.5f), F(2.0f)}, Ok(F(-1.5f))},
    {"ModuloF16", &Eval::Modulo, {H(7.5f), H(2.0f)}, Ok(H(1.5f))},
    {"ModuloF32ByZero",
     &Eval::Modulo,
     {F(1.0f), F(0.0f)},
     Fails(Error("'1.0 % 0.0' cannot be represented as 'f32'"))},
    {"ModuloF32ByZeroLenient",
     &Eval::Modulo,
     {F(1.0f), F(0.0f)},
     Warns(F(0.0f), Warning("'1.0 % 0.0' cannot be represented as 'f32'")),
     true},

    // Floating-point results must be finite; no infinity is ever produced.
    {"MultiplyF32Overflow",
     &Eval::Multiply,
     {F(3e38f), F(10.0f)},
     Fails(Error("'" + k3e38 + " * 10.0' cannot be represented as 'f32'"))},
    {"PlusF32Overflow",
     &Eval::Plus,
     {F(3e38f), F(3e38f)},
     Fails(Error("'" + k3e38 + " + " + k3e38 + "' cannot be represented as 'f32'"))},
    {"MinusF32Overflow",
     &Eval::Minus,
     {F(-3e38f), F(3e38f)},
     Fails(Error("'-" + k3e38 + " - " + k3e38 + "' cannot be represented as 'f32'"))},
    {"DivideF32ByZero",
     &Eval::Divide,
     {F(1.0f), F(0.0f)},
     Fails(Error("'1.0 / 0.0' cannot be represented as 'f32'"))},
    {"DivideF32ZeroByZero",
     &Eval::Divide,
     {F(0.0f), F(0.0f)},
     Fails(Error("'0.0 / 0.0' cannot be represented as 'f32'"))},
    {"DivideF32ByNegativeZero",
     &Eval::Divide,
     {F(-1.0f), F(-0.0f)},
     Fails(Error("'-1.0 / -0.0' cannot be represented as 'f32'"))},
    {"DivideF32ByZeroLenient",
     &Eval::Divide,
     {F(2.5f), F(0.0f)},
     Warns(F(2.5f), Warning("'2.5 / 0.0' cannot be represented as 'f32'")),
     true},
    {"DivideF32QuotientOverflow",
     &Eval::Divide,
     {F(3e38f), F(0.5f)},
     Fails(Error("'" + k3e38 + " / 0.5' cannot be represented as 'f32'"))},
    {"DivideAFloatByZero",
     &Eval::Divide,
     {AF(1.0), AF(0.0)},
     Fails(Error("'1.0 / 0.0' cannot be represented as 'abstract-float'"))},
    {"MultiplyAFloatOverflow",
     &Eval::Multiply,
     {AF(1e308), AF(10.0)},
     Fails(Error("'" + k1e308 + " * 10.0' cannot be represented as 'abstract-float'"))},
    {"MultiplyAFloatOverflowLenient",
     &Eval::Multiply,
     {AF(1e308), AF(10.0)},
     Warns(AF(0.0), Warning("'" + k1e308 + " * 10.0' cannot be represented as 'abstract-float'")),
     true},
    {"PlusF32InRange", &Eval::Plus, {F(0.5f), F(0.25f)}, Ok(F(0.75f))},
    {"PlusAFloatInRange", &Eval::Plus, {AF(0.1), AF(0.2)}, Ok(AF(0.1 + 0.2))},

    // f16 is computed in single precision and quantized: beyond 65504 is infinite.
    {"PlusF16Overflow",
     &Eval::Plus,
     {H(60000.0f), H(10000.0f)},
     Fails(Error("'60000.0 + 10000.0' cannot be represented as 'f16'"))},
    {"PlusF16JustOverMax",
     &Eval::Plus,
     {H(65504.0f), H(1.0f)},
     Fails(Error("'65504.0 + 1.0' cannot be represented as 'f16'"))},
    {"PlusF16QuantizesTowardZero", &Eval::Plus, {H(64992.0f), H(16.0f)}, Ok(H(64992.0f))},
    {"MultiplyF16OverflowLenient",
     &Eval::Multiply,
     {H(300.0f), H(300.0f)},
     Warns(H(0.0f), Warning("'300.0 * 300.0' cannot be represented as 'f16'")),
     true},
    {"DivideF16ByZero",
     &Eval::Divide,
     {H(1.0f), H(0.0f)},
     Fails(Error("'1.0 / 0.0' cannot be represented as 'f16'"))},
    {"DivideF16QuotientOverflow",
     &Eval::Divide,
     {H(60000.0f), H(0.5f)},
     Fails(Error("'60000.0 / 0.5' cannot be represented as 'f16'"))},
    {"DivideF16Quantized", &Eval::Divide, {H(1.0f), H(3.0f)}, Ok(H(1.0f / 3.0f))},

    // Shapes: a scalar meets every element; matrices go column by column.
    {"PlusScalarAndVec4",
     &Eval::Plus,
     {AI(1), Vec({AI(1), AI(2), AI(3), AI(4)})},
     Ok(Vec({AI(2), AI(3), AI(4), AI(5)}))},
    {"MultiplyVecByScalar",
     &Eval::Multiply,
     {Vec({F(1.0f), F(2.0f)}), F(3.0f)},
     Ok(Vec({F(3.0f), F(6.0f)}))},
    {"MinusScalarMinusVec",
     &Eval::Minus,
     {I(10), Vec({I(1), I(2), I(3)})},
     Ok(Vec({I(9), I(8), I(7)}))},
    {"MultiplyScalarByMatrix",
     &Eval::Multiply,
     {F(2.0f), Mat({Vec({F(1.0f), F(2.0f)}), Vec({F(3.0f), F(4.0f)})})},
     Ok(Mat({Vec({F(2.0f), F(4.0f)}), Vec({F(6.0f), F(8.0f)})}))},
    {"PlusMatrixMatrix",
     &Eval::Plus,
     {Mat({Vec({AF(1.0), AF(2.0)}), Vec({AF(3.0), AF(4.0)})}),
      Mat({Vec({AF(4.0), AF(3.0)}), Vec({AF(2.0), AF(1.0)})})},
     Ok(Mat({Vec({AF(5.0), AF(5.0)}), Vec({AF(5.0), AF(5.0)})}))},
    {"ModuloVecByScalar",
     &Eval::Modulo,
     {Vec({U(7), U(8), U(9)}), U(4)},
     Ok(Vec({U(3), U(0), U(1)}))},
    // The walk stops at the first failing element: one diagnostic for element 1.
    {"DivideVecStopsAtFirstFailure",
     &Eval::Divide,
     {Vec({I(1), I(2), I(3)}), Vec({I(1), I(0), I(0)})},
     Fails(Error("'2 / 0' cannot be represented as 'i32'"))},
    {"DivideVecLenientEvaluatesAll",
     &Eval::Divide,
     {Vec({I(1), I(2), I(3)}), Vec({I(1), I(0), I(0)})},
     Warns(Vec({I(1), I(2), I(3)}),
           Warning("'2 / 0' cannot be represented as 'i32'") + "\n" +
               Warning("'3 / 0' cannot be represented as 'i32'")),
     true},
};
// The prefix keeps this table's tests apart from those of the other instantiations of the same
// suite. CaseName supplies the last part of each test name, and GoogleTest requires those names to
// be unique within one instantiation.
INSTANTIATE_TEST_SUITE_P(Arithmetic,
                         EvalOperatorTest,
                         testing::ValuesIn(kArithmeticCases),
                         CaseName{});

// Each Vec is a column, so the rows are (1, 3) and (2, 4). The matrix is not symmetric, so mixing
// up rows and columns shows: times (5, 6) it gives (23, 34), while (5, 6) times it gives (17, 39).
// The unary cases use it too.
const Val kMat2x2 = Mat({Vec({F(1.0f), F(2.0f)}), Vec({F(3.0f), F(4.0f)})});
// Three columns of two rows. With unequal dimensions, swapping the row and column counts would
// give a result of the wrong length, which a square matrix would hide.
const Val kMat3x2 =
    Mat({Vec({AF(1.0), AF(2.0)}), Vec({AF(3.0), AF(4.0)}), Vec({AF(5.0), AF(6.0)})});

// The vectors of 1, 10 and 100 make each factor visible in the digits: 1*1 + 3*10 + 5*100 = 531
// and 2*1 + 4*10 + 6*100 = 642. In the three-product failure the third product would overflow as
// well, but with a negative operand in its message, so the single expected line proves that it was
// not computed. In the lenient case element 0 is 0 + 1*1 = 1, the overflowing product counting as
// 0, and element 1 is 1*10 + 1*1 = 11.
const std::vector<MemberCase> kMatrixCases = {
    {"MatVec",
     &Eval::MultiplyMatVec,
     {kMat2x2, Vec({F(5.0f), F(6.0f)})},
     Ok(Vec({F(23.0f), F(34.0f)}))},
    {"VecMat",
     &Eval::MultiplyVecMat,
     {Vec({F(5.0f), F(6.0f)}), kMat2x2},
     Ok(Vec({F(17.0f), F(39.0f)}))},
    {"MatMat",
     &Eval::MultiplyMatMat,
     {kMat2x2, Mat({Vec({F(5.0f), F(6.0f)}), Vec({F(7.0f), F(8.0f)})})},
     Ok(Mat({Vec({F(23.0f), F(34.0f)}), Vec({F(31.0f), F(46.0f)})}))},
    // mat3x2 (3 columns of 2 rows) times vec3, and vec2 times mat3x2.
    {"Mat3x2Vec3",
     &Eval::MultiplyMatVec,
     {kMat3x2, Vec({AF(1.0), AF(10.0), AF(100.0)})},
     Ok(Vec({AF(531.0), AF(642.0)}))},
    {"Vec2Mat3x2",
     &Eval::MultiplyVecMat,
     {Vec({AF(1.0), AF(10.0)}), kMat3x2},
     Ok(Vec({AF(21.0), AF(43.0), AF(65.0)}))},
    // mat3x2 times mat2x3 is a mat2x2... of 2 columns: A (2 rows, 3 columns), B (3 rows, 2
    // columns).
    {"Mat3x2Mat2x3",
     &Eval::MultiplyMatMat,
     {kMat3x2, Mat({Vec({AF(1.0), AF(0.0), AF(1.0)}), Vec({AF(0.0), AF(1.0), AF(0.0)})})},
     Ok(Mat({Vec({AF(6.0), AF(8.0)}), Vec({AF(3.0), AF(4.0)})}))},
    {"MatVecF16",
     &Eval::MultiplyMatVec,
     {Mat({Vec({H(1.0f), H(2.0f)}), Vec({H(3.0f), H(4.0f)})}), Vec({H(5.0f), H(6.0f)})},
     Ok(Vec({H(23.0f), H(34.0f)}))},
    // The first dot product fails on its first product; nothing after it is computed.
    {"MatVecOverflow",
     &Eval::MultiplyMatVec,
     {Mat({Vec({F(3e38f), F(1.0f)}), Vec({F(1.0f), F(3e38f)})}), Vec({F(10.0f), F(10.0f)})},
     Fails(Error("'" + k3e38 + " * 10.0' cannot be represented as 'f32'"))},
    // In a dot product of three, the second product fails and the third is never computed.
    {"Dot3SecondProductFails",
     &Eval::MultiplyMatVec,
     {Mat({Vec({F(1.0f), F(1.0f)}), Vec({F(3e38f), F(1.0f)}), Vec({F(-3e38f), F(1.0f)})}),
      Vec({F(1.0f), F(10.0f), F(10.0f)})},
     Fails(Error("'" + k3e38 + " * 10.0' cannot be represented as 'f32'"))},
    // Products are all computed before the sum, so an overflowing sum is reported as "+".
    {"MatVecSumOverflow",
     &Eval::MultiplyMatVec,
     {Mat({Vec({F(3e38f), F(1.0f)}), Vec({F(3e38f), F(1.0f)})}), Vec({F(1.0f), F(1.0f)})},
     Fails(Error("'" + k3e38 + " + " + k3e38 + "' cannot be represented as 'f32'"))},
    // In lenient mode the failing product is 0 and the walk continues.
    {"MatVecOverflowLenient",
     &Eval::MultiplyMatVec,
     {Mat({Vec({F(3e38f), F(1.0f)}), Vec({F(1.0f), F(1.0f)})}), Vec({F(10.0f), F(1.0f)})},
     Warns(Vec({F(1.0f), F(11.0f)}),
           Warning("'" + k3e38 + " * 10.0' cannot be represented as 'f32'")),
     true},
};
// These cases reach DotProducts through the three matrix members and run in the same test body as
// the arithmetic ones.
INSTANTIATE_TEST_SUITE_P(Matrix, EvalOperatorTest, testing::ValuesIn(kMatrixCases), CaseName{});

// No row expects a problem, because negation and complement have a defined result for each operand
// here, the most negative integers included: they map to themselves. Complement of abstract-int 5
// is -6, since ~x equals -x - 1 in two's complement. The matrix row goes through two levels of
// MapElements, first over the columns and then over the elements of each column, and must come
// back with the same shape.
const std::vector<MemberCase> kUnaryCases = {
    {"NegateI32Min", &Eval::UnaryMinus, {I(kI32Min)}, Ok(I(kI32Min))},
    {"NegateAIntMin", &Eval::UnaryMinus, {AI(kAIntMin)}, Ok(AI(kAIntMin))},
    {"NegateI32", &Eval::UnaryMinus, {I(5)}, Ok(I(-5))},
    {"NegateAFloat", &Eval::UnaryMinus, {AF(2.5)}, Ok(AF(-2.5))},
    {"NegateF16", &Eval::UnaryMinus, {H(1.5f)}, Ok(H(-1.5f))},
    {"NegateVec", &Eval::UnaryMinus, {Vec({F(1.0f), F(-2.0f)})}, Ok(Vec({F(-1.0f), F(2.0f)}))},
    {"NegateMatrix",
     &Eval::UnaryMinus,
     {kMat2x2},
     Ok(Mat({Vec({F(-1.0f), F(-2.0f)}), Vec({F(-3.0f), F(-4.0f)})}))},
    {"ComplementI32", &Eval::Complement, {I(0)}, Ok(I(-1))},
    {"ComplementU32", &Eval::Complement, {U(0)}, Ok(U(4294967295u))},
    {"ComplementAInt", &Eval::Complement, {AI(5)}, Ok(AI(-6))},
    {"ComplementVec",
     &Eval::Complement,
     {Vec({U(1), U(0xffff0000u)})},
     Ok(Vec({U(0xfffffffeu), U(0x0000ffffu)}))},
    {"NotTrue", &Eval::Not, {B(true)}, Ok(B(false))},
    {"NotVec", &Eval::Not, {Vec({B(true), B(false)})}, Ok(Vec({B(false), B(true)}))},
};
// A prefix of its own lets the unary cases be run alone with a test filter.
INSTANTIATE_TEST_SUITE_P(Unary, EvalOperatorTest, testing::ValuesIn(kUnaryCases), CaseName{});

// In binary 12 is 1100 and 10 is 1010, so the and is 1000 = 8 and the or is 1110 = 14.
// Abstract-int -1 has all bits set, and the xor with 0x0f clears the low four, which leaves -16.
// LogicalAnd rows have a true left operand and LogicalOr rows a false one, because the members
// assert exactly that; a row with the opposite left value would trip the assertion. Xor has no
// bool row since its number list does not contain bool.
const std::vector<MemberCase> kBitwiseAndLogicalCases = {
    {"AndI32", &Eval::And, {I(12), I(10)}, Ok(I(8))},
    {"OrU32", &Eval::Or, {U(12), U(10)}, Ok(U(14))},
    {"XorAInt", &Eval::Xor, {AI(-1), AI(0x0f)}, Ok(AI(-16))},
    {"AndBool", &Eval::And, {B(true), B(false)}, Ok(B(false))},
    {"OrBool", &Eval::Or, {B(false), B(true)}, Ok(B(true))},
    {"AndBoolVec",
     &Eval::And,
     {Vec({B(true), B(true)}), Vec({B(true), B(false)})},
     Ok(Vec({B(true), B(false)}))},
    {"XorVec", &Eval::Xor, {Vec({I(1), I(3)}), Vec({I(3), I(3)})}, Ok(Vec({I(2), I(0)}))},
    {"LogicalAndTrueFalse", &Eval::LogicalAnd, {B(true), B(false)}, Ok(B(false))},
    {"LogicalAndTrueTrue", &Eval::LogicalAnd, {B(true), B(true)}, Ok(B(true))},
    {"LogicalOrFalseTrue", &Eval::LogicalOr, {B(false), B(true)}, Ok(B(true))},
    {"LogicalOrFalseFalse", &Eval::LogicalOr, {B(false), B(false)}, Ok(B(false))},
};
// Bitwise and logical operators share a table, though the first walk elements and the second take
// scalars only.
INSTANTIATE_TEST_SUITE_P(BitwiseAndLogical,
                         EvalOperatorTest,
                         testing::ValuesIn(kBitwiseAndLogicalCases),
                         CaseName{});

// The results are bool whatever the operands are, so a vec3 of i32 compares to a vec3 of bool.
// 4294967295 > 0 holds only if the operands are read as unsigned; as i32 the same bits would be
// -1. For f16, 1.0009765625 is 1 + 2^-10, the next value above 1, so the row shows that quantizing
// keeps neighbouring values apart. Negative zero equals zero, as IEEE 754 requires, although the
// bits differ.
const std::vector<MemberCase> kComparisonCases = {
    {"EqualVec3",
     &Eval::Equal,
     {Vec({I(1), I(2), I(3)}), Vec({I(1), I(5), I(3)})},
     Ok(Vec({B(true), B(false), B(true)}))},
    {"NotEqualVec3",
     &Eval::NotEqual,
     {Vec({I(1), I(2), I(3)}), Vec({I(1), I(5), I(3)})},
     Ok(Vec({B(false), B(true), B(false)}))},
    {"GreaterThanU32IsUnsigned", &Eval::GreaterThan, {U(4294967295u), U(0)}, Ok(B(true))},
    {"LessThanI32IsSigned", &Eval::LessThan, {I(-1), I(0)}, Ok(B(true))},
    {"LessThanAInt", &Eval::LessThan, {AI(kAIntMin), AI(kAIntMax)}, Ok(B(true))},
    {"LessThanEqualEqual", &Eval::LessThanEqual, {F(2.0f), F(2.0f)}, Ok(B(true))},
    {"GreaterThanEqualLess", &Eval::GreaterThanEqual, {AF(1.0), AF(2.0)}, Ok(B(false))},
    {"EqualNegativeZero", &Eval::Equal, {F(-0.0f), F(0.0f)}, Ok(B(true))},
    {"LessThanF16", &Eval::LessThan, {H(1.0f), H(1.0009765625f)}, Ok(B(true))},
    {"EqualBool", &Eval::Equal, {B(false), B(false)}, Ok(B(true))},
    {"NotEqualBoolVec",
     &Eval::NotEqual,
     {Vec({B(false), B(true)}), Vec({B(true), B(true)})},
     Ok(Vec({B(true), B(false)}))},
};
// Both operands of each row have the same shape, as the comparison members pair elements without
// broadcasting.
INSTANTIATE_TEST_SUITE_P(Comparison,
                         EvalOperatorTest,
                         testing::ValuesIn(kComparisonCases),
                         CaseName{});

// Expected in lenient mode only, and for 32-bit left operands only. An abstract-int shifted by 64
// or more has the "cannot be represented" text instead.
const std::string kShlWidth =
    "shift left value must be less than the bit width of the lhs, which is 32";
// The same text with the other direction. Right shifts of abstract-int have no such message: a
// large count there just leaves 0 or -1.
const std::string kShrWidth =
    "shift right value must be less than the bit width of the lhs, which is 32";

// Rows sit on both sides of each limit. 1 << 30 = 1073741824 passes and 1 << 31 changes the sign,
// yet -1 << 31 passes because the bits examined are all ones. A count of 4294967295 is 31 modulo
// 32, so u32 1 becomes 2147483648. The vector rows show that normal mode stops at the first
// failing element with one error, while lenient mode warns once for each of two. -9 >> 1 is -5,
// not the -4 of a division by 2, since an arithmetic shift rounds toward negative infinity.
const std::vector<MemberCase> kShiftCases = {
    {"ShlI32SignChange", &Eval::ShiftLeft, {I(1), U(31)}, Fails(Error(kSignChange))},
    {"ShlI32SignChangeLenient",
     &Eval::ShiftLeft,
     {I(1), U(31)},
     Warns(I(kI32Min), Warning(kSignChange)),
     true},
    {"ShlI32MinusOneBy31", &Eval::ShiftLeft, {I(-1), U(31)}, Ok(I(kI32Min))},
    {"ShlI32OneBy30", &Eval::ShiftLeft, {I(1), U(30)}, Ok(I(1073741824))},
    {"ShlI32SecondBitToSign", &Eval::ShiftLeft, {I(0x40000000), U(1)}, Fails(Error(kSignChange))},
    {"ShlI32NegativeStaysNegative", &Eval::ShiftLeft, {I(-3), U(2)}, Ok(I(-12))},
    {"ShlI32ByZero", &Eval::ShiftLeft, {I(kI32Min), U(0)}, Ok(I(kI32Min))},
    {"ShlU32OneBy31", &Eval::ShiftLeft, {U(1), U(31)}, Ok(U(2147483648u))},
    {"ShlU32Overflow",
     &Eval::ShiftLeft,
     {U(2147483648u), U(1)},
     Fails(Error("'2147483648 << 1' cannot be represented as 'u32'"))},
    {"ShlU32OverflowLenient",
     &Eval::ShiftLeft,
     {U(2147483648u), U(1)},
     Warns(U(0), Warning("'2147483648 << 1' cannot be represented as 'u32'")),
     true},
    {"ShlU32ByZero", &Eval::ShiftLeft, {U(4294967295u), U(0)}, Ok(U(4294967295u))},
    {"ShlAIntOneBy62", &Eval::ShiftLeft, {AI(1), U(62)}, Ok(AI(4611686018427387904))},
    {"ShlAIntOneBy63", &Eval::ShiftLeft, {AI(1), U(63)}, Fails(Error(kSignChange))},
    {"ShlAIntOneBy63Lenient",
     &Eval::ShiftLeft,
     {AI(1), U(63)},
     Warns(AI(kAIntMin), Warning(kSignChange)),
     true},
    {"ShlAIntOneBy64",
     &Eval::ShiftLeft,
     {AI(1), U(64)},
     Fails(Error("'1 << 64' cannot be represented as 'abstract-int'"))},
    {"ShlAIntOneBy64Lenient",
     &Eval::ShiftLeft,
     {AI(1), U(64)},
     Warns(AI(1), Warning("'1 << 64' cannot be represented as 'abstract-int'")),
     true},
    {"ShlAIntZeroBy100", &Eval::ShiftLeft, {AI(0), U(100)}, Ok(AI(0))},
    {"ShlAIntMinusOneBy63", &Eval::ShiftLeft, {AI(-1), U(63)}, Ok(AI(kAIntMin))},
    {"ShlVec", &Eval::ShiftLeft, {Vec({I(1), I(2)}), Vec({U(1), U(2)})}, Ok(Vec({I(2), I(8)}))},
    {"ShlVecFailsOnce",
     &Eval::ShiftLeft,
     {Vec({I(1), I(0x40000000), I(0x40000000)}), Vec({U(1), U(1), U(1)})},
     Fails(Error(kSignChange))},
    {"ShlVecLenientWarnsPerElement",
     &Eval::ShiftLeft,
     {Vec({I(1), I(0x40000000), I(0x40000000)}), Vec({U(1), U(1), U(1)})},
     Warns(Vec({I(2), I(kI32Min), I(kI32Min)}), Warning(kSignChange) + "\n" + Warning(kSignChange)),
     true},

    // Counts of 32 or more: lenient mode warns and takes the count modulo 32; normal mode takes
    // it modulo 32 silently, so callers without the resolver's check still get a defined value.
    {"ShlI32By33Lenient", &Eval::ShiftLeft, {I(1), U(33)}, Warns(I(2), Warning(kShlWidth)), true},
    {"ShlU32By32Lenient", &Eval::ShiftLeft, {U(1), U(32)}, Warns(U(1), Warning(kShlWidth)), true},
    {"ShlI32By33", &Eval::ShiftLeft, {I(1), U(33)}, Ok(I(2))},
    {"ShlU32By32", &Eval::ShiftLeft, {U(5), U(32)}, Ok(U(5))},
    {"ShlU32By4294967295", &Eval::ShiftLeft, {U(1), U(4294967295u)}, Ok(U(2147483648u))},
    {"ShrI32By33", &Eval::ShiftRight, {I(-8), U(33)}, Ok(I(-4))},
    {"ShrU32By32", &Eval::ShiftRight, {U(8), U(32)}, Ok(U(8))},
    {"ShrI32By33Lenient", &Eval::ShiftRight, {I(8), U(33)}, Warns(I(4), Warning(kShrWidth)), true},

    {"ShrI32Arithmetic", &Eval::ShiftRight, {I(-8), U(1)}, Ok(I(-4))},
    {"ShrU32Logical", &Eval::ShiftRight, {U(2147483648u), U(31)}, Ok(U(1))},
    {"ShrAIntMinusOneBy100", &Eval::ShiftRight, {AI(-1), U(100)}, Ok(AI(-1))},
    {"ShrAIntFiveBy64", &Eval::ShiftRight, {AI(5), U(64)}, Ok(AI(0))},
    {"ShrAIntMinBy63", &Eval::ShiftRight, {AI(kAIntMin), U(63)}, Ok(AI(-1))},
    {"ShrAInt", &Eval::ShiftRight, {AI(-9), U(1)}, Ok(AI(-5))},
};
// Normal and lenient rows run side by side here; the flag in each row decides the mode, not the
// instantiation.
INSTANTIATE_TEST_SUITE_P(Shift, EvalOperatorTest, testing::ValuesIn(kShiftCases), CaseName{});

}  // namespace
}  // namespace lumo::core::constant
