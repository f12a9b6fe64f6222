// Tests of the constant evaluator's integer bit builtins.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/eval_test_helper.h"

namespace lumo::core::constant {
namespace {

using namespace test;  // NOLINT(build/namespaces)

// Strict-mode reports carry the "error:" prefix and lenient ones "warning:", with the same text
// after it. A change to the wording in CheckBitField has to be repeated in both strings.
const std::string kFieldError =
    "error: 'offset' + 'count' must be less than or equal to the bit width of 'e'";
const std::string kFieldWarning =
    "warning: 'offset' + 'count' must be less than or equal to the bit width of 'e'";

// Both tests below take their rows from this one fixture, so a row added to a table is run by Fold
// and by SameWhenLenient.
class EvalBitsBuiltinTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalBitsBuiltinTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// A fold that succeeds without any report gives the same value in lenient mode.
TEST_P(EvalBitsBuiltinTest, SameWhenLenient) {
    RunMemberCaseLenient(*this, GetParam());
}

// Results have the type of the operand, hence I(0) for an i32 and U(32) for a u32. Zero has no set
// bit and counts 32 from either end. ReversePattern reverses the order of the hex digits and the
// bits within each: the last digit 8 (1000) becomes the first digit 1 (0001), 7 becomes e, and so
// on.
const std::vector<MemberCase> kCountCases = {
    {"ClzZero", &Eval::countLeadingZeros, {U(0)}, Ok(U(32))},
    {"ClzMinusOne", &Eval::countLeadingZeros, {I(-1)}, Ok(I(0))},
    {"ClzOne", &Eval::countLeadingZeros, {I(1)}, Ok(I(31))},
    {"CtzZero", &Eval::countTrailingZeros, {I(0)}, Ok(I(32))},
    {"CtzBit31", &Eval::countTrailingZeros, {U(2147483648u)}, Ok(U(31))},
    {"PopcountMinusOne", &Eval::countOneBits, {I(-1)}, Ok(I(32))},
    {"PopcountVector",
     &Eval::countOneBits,
     {Vec({U(0), U(0xf0f0u), U(kU32Max)})},
     Ok(Vec({U(0), U(8), U(32)}))},
    {"ReverseOneI32", &Eval::reverseBits, {I(1)}, Ok(I(kI32Min))},
    {"ReverseOneU32", &Eval::reverseBits, {U(1)}, Ok(U(2147483648u))},
    {"ReversePattern", &Eval::reverseBits, {U(0x12345678u)}, Ok(U(0x1e6a2c48u))},
};
INSTANTIATE_TEST_SUITE_P(Count, EvalBitsBuiltinTest, testing::ValuesIn(kCountCases), CaseName{});

// Negative numbers are inverted before the search: -256 is 0xffffff00, its inverse is 0xff, and
// the highest set bit of that is 7. The same step turns -2 into 1, giving 0, and the lowest i32
// into 0x7fffffff, giving 30. For 0 and -1 nothing is left, so the answer is all bits set.
const std::vector<MemberCase> kFirstBitCases = {
    // Signed: the most significant bit that differs from the sign bit.
    {"LeadingI32Zero", &Eval::firstLeadingBit, {I(0)}, Ok(I(-1))},
    {"LeadingI32MinusOne", &Eval::firstLeadingBit, {I(-1)}, Ok(I(-1))},
    {"LeadingI32One", &Eval::firstLeadingBit, {I(1)}, Ok(I(0))},
    {"LeadingI32MinusTwo", &Eval::firstLeadingBit, {I(-2)}, Ok(I(0))},
    {"LeadingI32Max", &Eval::firstLeadingBit, {I(kI32Max)}, Ok(I(30))},
    {"LeadingI32Min", &Eval::firstLeadingBit, {I(kI32Min)}, Ok(I(30))},
    {"LeadingI32Negative", &Eval::firstLeadingBit, {I(-256)}, Ok(I(7))},
    {"LeadingU32Zero", &Eval::firstLeadingBit, {U(0)}, Ok(U(kU32Max))},
    {"LeadingU32Bit31", &Eval::firstLeadingBit, {U(2147483648u)}, Ok(U(31))},
    {"TrailingI32Zero", &Eval::firstTrailingBit, {I(0)}, Ok(I(-1))},
    {"TrailingU32Zero", &Eval::firstTrailingBit, {U(0)}, Ok(U(kU32Max))},
    {"TrailingI32Min", &Eval::firstTrailingBit, {I(kI32Min)}, Ok(I(31))},
    {"TrailingVector", &Eval::firstTrailingBit, {Vec({U(12), U(1)})}, Ok(Vec({U(2), U(0)}))},
};
INSTANTIATE_TEST_SUITE_P(FirstBit,
                         EvalBitsBuiltinTest,
                         testing::ValuesIn(kFirstBitCases),
                         CaseName{});

// The trailing true marks rows that run in lenient mode. With offset 30 and count 5 the count is
// cut to 2; 0x80000000 >> 30 is binary 10, whose top bit is set, so the i32 result is -2. An
// offset of 40 becomes 32 and leaves a count of 0. In ExtractSumWouldWrap, 4294967295 + 2 would be
// 1 in 32 bits and look valid. The vector rows pin down the number of reports: one in strict mode,
// where folding ends at the first bad element, and one per element in lenient mode.
const std::vector<MemberCase> kExtractInsertCases = {
    // An i32 field is sign-extended from its top bit; a u32 field is not.
    {"ExtractI32SignExtends", &Eval::extractBits, {I(240), U(4), U(4)}, Ok(I(-1))},
    {"ExtractU32", &Eval::extractBits, {U(240), U(4), U(4)}, Ok(U(15))},
    {"ExtractI32Positive", &Eval::extractBits, {I(0x70), U(4), U(4)}, Ok(I(7))},
    {"ExtractWhole", &Eval::extractBits, {I(-12345), U(0), U(32)}, Ok(I(-12345))},
    {"ExtractNothingAtEnd", &Eval::extractBits, {U(kU32Max), U(32), U(0)}, Ok(U(0))},
    {"ExtractOffsetTooBig", &Eval::extractBits, {I(1), U(33), U(0)}, Fails(kFieldError)},
    {"ExtractSumTooBig", &Eval::extractBits, {U(1), U(20), U(13)}, Fails(kFieldError)},
    // Huge values must not wrap their sum into range.
    {"ExtractSumWouldWrap", &Eval::extractBits, {U(1), U(kU32Max), U(2)}, Fails(kFieldError)},
    // Lenient: offset is clamped to 32, then count to 32 - offset.
    {"ExtractLenientClampsCount",
     &Eval::extractBits,
     {I(kI32Min), U(30), U(5)},
     Warns(I(-2), kFieldWarning),
     true},
    {"ExtractLenientOffsetBeyond",
     &Eval::extractBits,
     {U(kU32Max), U(40), U(5)},
     Warns(U(0), kFieldWarning),
     true},
    {"ExtractVectorFailsOnce",
     &Eval::extractBits,
     {Vec({U(1), U(2)}), U(16), U(17)},
     Fails(kFieldError)},
    {"ExtractVectorLenientWarnsEach",
     &Eval::extractBits,
     {Vec({U(0x80000000u), U(0x40000000u)}), U(30), U(3)},
     Warns(Vec({U(2), U(1)}), kFieldWarning + "\n" + kFieldWarning),
     true},

    {"InsertWhole", &Eval::insertBits, {U(7), U(0xabcdu), U(0), U(32)}, Ok(U(0xabcdu))},
    {"InsertNothingAtEnd", &Eval::insertBits, {I(7), I(-1), U(32), U(0)}, Ok(I(7))},
    {"InsertField", &Eval::insertBits, {U(0), U(kU32Max), U(4), U(4)}, Ok(U(240))},
    {"InsertKeepsOtherBits",
     &Eval::insertBits,
     {I(-1), I(0), U(8), U(8)},
     Ok(I(static_cast<int32_t>(0xffff00ffu)))},
    {"InsertSumTooBig", &Eval::insertBits, {I(0), I(0), U(16), U(17)}, Fails(kFieldError)},
    {"InsertVectorFailsOnce",
     &Eval::insertBits,
     {Vec({U(0), U(0)}), Vec({U(1), U(1)}), U(30), U(3)},
     Fails(kFieldError)},
    {"InsertVectorLenientWarnsEach",
     &Eval::insertBits,
     {Vec({U(0), U(0)}), Vec({U(1), U(3)}), U(30), U(3)},
     Warns(Vec({U(0x40000000u), U(0xc0000000u)}), kFieldWarning + "\n" + kFieldWarning),
     true},
};
INSTANTIATE_TEST_SUITE_P(ExtractInsert,
                         EvalBitsBuiltinTest,
                         testing::ValuesIn(kExtractInsertCases),
                         CaseName{});

}  // namespace
}  // namespace lumo::core::constant
