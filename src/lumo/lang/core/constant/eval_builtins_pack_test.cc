// Tests of the constant evaluator's packing builtins. The packed words were cross-checked with
// Python's struct module: little-endian '<hh', '<HH', '<bbbb', '<BBBB' fields of the rounded
// components, and '<ee' for the half-precision forms (except where truncation toward zero and
// struct's round-to-nearest differ, which the rows say).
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

// Joins the table parameter to the evaluation fixture, so a test body can pass itself to the
// runner as the context of the fold. The tables below all feed this one suite.
class EvalPackBuiltinTest : public testing::TestWithParam<MemberCase>, public EvalFixture {};

TEST_P(EvalPackBuiltinTest, Fold) {
    RunMemberCase(*this, GetParam());
}

// A fold that succeeds without any report gives the same value in lenient mode.
TEST_P(EvalPackBuiltinTest, SameWhenLenient) {
    RunMemberCaseLenient(*this, GetParam());
}

// Builds a vector of f32 components, both as input for the pack members and as the expected value
// or type for the unpack members.
Val V2(float x, float y) {
    return Vec({F(x), F(y)});
}
Val V4(float x, float y, float z, float w) {
    return Vec({F(x), F(y), F(z), F(w)});
}

// End of the range message, after the printed value. It must be defined above kPackCases: objects
// in one file are initialized in order of definition, and the table reads this string while it is
// being built.
const std::string kF16Range = " cannot be represented as 'f16'";

// Rows give a name, the member, its arguments and the outcome; a closing true marks the lenient
// ones. In Unorm2x16, 0.5 * 65535 + 0.5 is 32768, hence 0x8000. FloatSubnormal uses 2^-24, the
// smallest positive half (0x0001), and -2^-14, the smallest normal magnitude with the sign set
// (0x8400).
const std::vector<MemberCase> kPackCases = {
    {"Snorm2x16", &Eval::pack2x16snorm, {V2(1.0f, -1.0f)}, Ok(U(0x80017fffu))},
    {"Snorm2x16Clamped", &Eval::pack2x16snorm, {V2(2.0f, -3.0f)}, Ok(U(0x80017fffu))},
    {"Snorm2x16Rounded", &Eval::pack2x16snorm, {V2(0.5f, -0.25f)}, Ok(U(0xe0004000u))},
    {"Unorm2x16", &Eval::pack2x16unorm, {V2(0.5f, 1.0f)}, Ok(U(0xffff8000u))},
    {"Unorm4x8", &Eval::pack4x8unorm, {V4(0.0f, 0.5f, 1.0f, 2.0f)}, Ok(U(0xffff8000u))},
    {"Snorm4x8", &Eval::pack4x8snorm, {V4(1.0f, -1.0f, 0.0f, 0.5f)}, Ok(U(0x4000817fu))},
    {"I8LowBytes", &Eval::pack4xI8, {Vec({I(-1), I(256), I(127), I(-128)})}, Ok(U(0x807f00ffu))},
    {"I8Clamp", &Eval::pack4xI8Clamp, {Vec({I(-1), I(256), I(127), I(-128)})}, Ok(U(0x807f7fffu))},
    {"U8LowBytes", &Eval::pack4xU8, {Vec({U(0x1ff), U(2), U(0x300), U(4)})}, Ok(U(0x040002ffu))},
    {"U8Clamp", &Eval::pack4xU8Clamp, {Vec({U(0), U(300), U(255), U(1)})}, Ok(U(0x01ffff00u))},
    {"Float", &Eval::pack2x16float, {V2(1.0f, 2.0f)}, Ok(U(0x40003c00u))},
    {"FloatLimits", &Eval::pack2x16float, {V2(-0.5f, 65504.0f)}, Ok(U(0x7bffb800u))},
    {"FloatSubnormal", &Eval::pack2x16float, {V2(0x1p-24f, -0x1p-14f)}, Ok(U(0x84000001u))},
    // Truncated toward zero: 0x3c00 where struct's rounding to nearest gives 0x3c01.
    {"FloatTruncates", &Eval::pack2x16float, {V2(1.0009f, 0.0f)}, Ok(U(0x00003c00u))},
    {"FloatTooBig",
     &Eval::pack2x16float,
     {V2(65505.0f, 0.0f)},
     Fails("error: value " + FloatToString(65505.0f) + kF16Range)},
    // Component 1 is not read once component 0 failed: one error only.
    {"FloatBothTooBig",
     &Eval::pack2x16float,
     {V2(-70000.0f, 70000.0f)},
     Fails("error: value " + FloatToString(-70000.0f) + kF16Range)},
    {"FloatTooBigLenient",
     &Eval::pack2x16float,
     {V2(65505.0f, 1.0f)},
     Warns(U(0x3c000000u), "warning: value " + FloatToString(65505.0f) + kF16Range),
     true},
};
// Instantiating the suite runs both parameterized tests over each row. The prefix keeps these
// names apart from those of the other tables, which reuse row names such as Snorm2x16.
INSTANTIATE_TEST_SUITE_P(Pack, EvalPackBuiltinTest, testing::ValuesIn(kPackCases), CaseName{});

// Like kF16Range, this string and kInfinity must come before the table that reads them.
const std::string kF32Range = " cannot be represented as 'f32'";
const std::string kInfinity = FloatToString(std::numeric_limits<float>::infinity());

// In FloatLimits, 0x83ff is the largest negative subnormal half, -1023 / 2^24, and 0x7bff is the
// largest finite one. Unorm4x8 expects 128 / 255 for byte 0x80. The strict failing rows also carry
// V2(0, 0), the shape of value that unpack2x16float builds.
const std::vector<MemberCase> kUnpackCases = {
    {"Snorm2x16", &Eval::unpack2x16snorm, {U(0x80007fffu)}, Ok(V2(1.0f, -1.0f))},
    {"Unorm2x16", &Eval::unpack2x16unorm, {U(0x8000ffffu)}, Ok(V2(1.0f, 0.5000076293945312f))},
    // -128 / 127 is below -1 and is raised to -1.
    {"Snorm4x8MostNegative",
     &Eval::unpack4x8snorm,
     {U(0x00000080u)},
     Ok(V4(-1.0f, 0.0f, 0.0f, 0.0f))},
    {"Unorm4x8",
     &Eval::unpack4x8unorm,
     {U(0xff000080u)},
     Ok(V4(0.501960813999176f, 0.0f, 0.0f, 1.0f))},
    {"I8", &Eval::unpack4xI8, {U(0x80ff7f01u)}, Ok(Vec({I(1), I(127), I(-1), I(-128)}))},
    {"U8", &Eval::unpack4xU8, {U(0x80ff7f01u)}, Ok(Vec({U(1), U(127), U(255), U(128)}))},
    {"Float", &Eval::unpack2x16float, {U(0x40003c00u)}, Ok(V2(1.0f, 2.0f))},
    {"FloatLimits",
     &Eval::unpack2x16float,
     {U(0x83ff7bffu)},
     Ok(V2(65504.0f, -6.097555160522461e-05f))},
    {"FloatInfinity",
     &Eval::unpack2x16float,
     {U(0x00007c00u)},
     Fails("error: value " + kInfinity + kF32Range),
     false,
     V2(0, 0)},
    {"FloatInfinityLenient",
     &Eval::unpack2x16float,
     {U(0x3c00fc00u)},
     Warns(V2(0.0f, 1.0f),
           "warning: value " + FloatToString(-std::numeric_limits<float>::infinity()) + kF32Range),
     true},
    // A NaN half passes the range test and is rejected when the scalar is made.
    {"FloatNaN",
     &Eval::unpack2x16float,
     {U(0x00007e00u)},
     Fails("error: value " + FloatToString(std::numeric_limits<float>::quiet_NaN()) + kF32Range),
     false,
     V2(0, 0)},
    {"FloatNaNLenient",
     &Eval::unpack2x16float,
     {U(0x00007e00u)},
     Warns(V2(0.0f, 0.0f),
           "warning: value " + FloatToString(std::numeric_limits<float>::quiet_NaN()) + kF32Range),
     true},
};
INSTANTIATE_TEST_SUITE_P(Unpack, EvalPackBuiltinTest, testing::ValuesIn(kUnpackCases), CaseName{});

// In I8 the bytes of 0xffffffff count as -1, so four products with 1 sum to -4. In U8 the same
// bytes count as 255, which gives the largest possible sum.
const std::vector<MemberCase> kPackedDotCases = {
    {"I8", &Eval::dot4I8Packed, {U(0xffffffffu), U(0x01010101u)}, Ok(I(-4))},
    {"I8Mixed", &Eval::dot4I8Packed, {U(0x80807f01u), U(0x80ff7f02u)}, Ok(I(32643))},
    {"U8", &Eval::dot4U8Packed, {U(0xffffffffu), U(0xffffffffu)}, Ok(U(260100))},
};
INSTANTIATE_TEST_SUITE_P(PackedDot,
                         EvalPackBuiltinTest,
                         testing::ValuesIn(kPackedDotCases),
                         CaseName{});

// Not parameterized, because the single test loops over its own pairs and words.
class EvalPackRoundTripTest : public testing::Test, public EvalFixture {};

/// Every member of the family round-trips the words its unpacking twin produced.
TEST_F(EvalPackRoundTripTest, UnpackThenPackRoundTrips) {
    struct Pair {
        Member pack;
        Member unpack;
        // Only the type of this value matters: the test passes it through TypeOf as the result
        // type of the unpack call, so zeros are enough.
        Val unpacked;
    };
    // The clamping pack members are not in this list.
    const std::vector<Pair> pairs = {
        {&Eval::pack2x16snorm, &Eval::unpack2x16snorm, V2(0, 0)},
        {&Eval::pack2x16unorm, &Eval::unpack2x16unorm, V2(0, 0)},
        {&Eval::pack4x8snorm, &Eval::unpack4x8snorm, V4(0, 0, 0, 0)},
        {&Eval::pack4x8unorm, &Eval::unpack4x8unorm, V4(0, 0, 0, 0)},
        {&Eval::pack4xI8, &Eval::unpack4xI8, Vec({I(0), I(0), I(0), I(0)})},
        {&Eval::pack4xU8, &Eval::unpack4xU8, Vec({U(0), U(0), U(0), U(0)})},
        {&Eval::pack2x16float, &Eval::unpack2x16float, V2(0, 0)},
    };
    // Words whose fields avoid the two snorm encodings of -1 and the non-finite halves.
    const std::vector<uint32_t> words = {0x00000000u, 0x12345678u, 0x7b017a02u, 0x3c00c000u};
    // The trip is exact for the normalized formats because dividing by the scale and multiplying
    // again leaves an error far below 0.5, which the floor(x + 0.5) rounding removes. For
    // pack2x16float it is exact because an f32 holds any finite half without loss.
    for (const Pair& pair : pairs) {
        for (uint32_t word : words) {
            // Adds the word to a failure message, which would otherwise not show which pass of the
            // loop failed.
            SCOPED_TRACE(word);
            Eval::Result unpacked =
                EvalFixture::Run(pair.unpack, TypeOf(pair.unpacked), {U(word)}, false);
            // An ASSERT leaves the test here, so Get() below is not called on a failed result.
            ASSERT_EQ(unpacked, Success) << Diagnostics();
            // The unpacked constant goes straight into the argument list, so the pack member is
            // called directly on the fixture's evaluator and sees the very value the first fold
            // made.
            Vector<const Value*, 1> args{unpacked.Get()};
            Eval::Result packed = (eval.*pair.pack)(TypeOf(U(0)), args, source);
            ASSERT_EQ(packed, Success) << Diagnostics();
            // Compares whole words, so a field put in the wrong position fails as well as a wrong
            // field value.
            EXPECT_EQ(packed.Get()->ValueAs<u32>().value, word);
        }
    }
}

}  // namespace
}  // namespace lumo::core::constant
