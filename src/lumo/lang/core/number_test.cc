/*
 * Checks the f16 type bit for bit: decoding of every 16-bit encoding against a reference table
 * read from a file, quantisation of binary32 values, and encoding back to bits. The table-driven
 * checks compare floats through Bits(), because float equality would treat the two zeros as equal
 * and a NaN as unequal to itself. Two parameterised suites draw named rows from tables, and the
 * last test covers conversions between the number wrappers.
 */
#include "lumo/lang/core/number.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::core {
namespace {

// Sign clear, exponent all ones and only the top mantissa bit set; the binary16 counterpart is
// 0x7e00.
constexpr uint32_t kQuietNaNBits = 0x7fc00000u;
constexpr float kInf = std::numeric_limits<float>::infinity();

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// The decoding of every binary16 encoding by an independent decoder, written at build time.
std::vector<uint32_t> LoadReference() {
    // A file that does not open gives an empty vector, not an error here; the size assertion in
    // the caller then ends the test before ref is indexed.
    std::ifstream in(LUMO_F16_REFERENCE_PATH);
    std::vector<uint32_t> ref;
    std::string header;
    std::getline(in, header);
    std::string line;
    while (std::getline(in, line)) {
        // Four hex digits of encoding, one separator character, then the binary32 bits in hex:
        // "3c00 3f800000" would be the row for 1.0.
        const uint32_t bits = static_cast<uint32_t>(std::stoul(line.substr(0, 4), nullptr, 16));
        // Rows must ascend from 0 without gaps, since the caller uses the encoding as the index
        // into ref.
        EXPECT_EQ(bits, ref.size());
        ref.push_back(static_cast<uint32_t>(std::stoul(line.substr(5), nullptr, 16)));
    }
    return ref;
}

TEST(F16Test, FromBitsMatchesReferenceDecoderForEveryEncoding) {
    const std::vector<uint32_t> ref = LoadReference();
    ASSERT_EQ(ref.size(), 0x10000u);
    // The counter is wider than 16 bits because a uint16_t would wrap from 0xffff to 0 and the
    // loop would not end.
    for (uint32_t b = 0; b < 0x10000; b++) {
        const f16 decoded = f16::FromBits(static_cast<uint16_t>(b));
        const float expected = std::bit_cast<float>(ref[b]);
        if (std::isnan(expected)) {
            // Every NaN collapses to the positive quiet NaN, whatever its sign and payload.
            EXPECT_EQ(Bits(decoded.value), kQuietNaNBits) << std::hex << b;
            EXPECT_EQ(decoded.BitsRepresentation(), 0x7e00) << std::hex << b;
        } else {
            // Compare bit patterns so that -0.0 and +0.0 are told apart.
            EXPECT_EQ(Bits(decoded.value), ref[b]) << std::hex << b;
            EXPECT_EQ(decoded.BitsRepresentation(), b) << std::hex << b;
        }
    }
}

struct QuantizeCase {
    const char* name;
    float in;
    float out;
};

class F16QuantizeTest : public testing::TestWithParam<QuantizeCase> {};

TEST_P(F16QuantizeTest, TruncatesTowardZero) {
    const QuantizeCase& c = GetParam();
    EXPECT_EQ(Bits(f16::Quantize(c.in)), Bits(c.out)) << c.in;
    // The constructor goes through the same rounding.
    EXPECT_EQ(Bits(f16(c.in).value), Bits(c.out));
}

// Just above 1.0 binary16 steps by 2^-10 = 0.0009765625, so 1.0009 falls short of the first step
// and drops to 1.0. Below 2^-14 the step is 2^-24: 1.5 steps become one, half a step becomes a
// zero that keeps its sign. Finite values beyond 65504 become infinity, even 65519, which
// round-to-nearest would bring back to 65504.
INSTANTIATE_TEST_SUITE_P(Table,
                         F16QuantizeTest,
                         testing::ValuesIn(std::vector<QuantizeCase>{
                             {"Max", 65504.0f, 65504.0f},
                             {"AboveMaxByHalf", 65504.5f, kInf},
                             {"AboveMaxByFraction", 65504.9f, kInf},
                             {"BelowNextHalf", 65519.0f, kInf},
                             {"NegativeBeyondMax", -65505.0f, -kInf},
                             {"OneAndUlp", 1.0009765625f, 1.0009765625f},
                             // Round-to-nearest would give 1.0009765625 here; truncation keeps 1.0.
                             {"TruncatesNotRounds", 1.0009f, 1.0f},
                             {"SmallFraction", 1.0004f, 1.0f},
                             {"NegativeTruncatesTowardZero", -1.0009f, -1.0f},
                             {"MinNormal", 0x1p-14f, 0x1p-14f},
                             {"MinSubnormal", 0x1p-24f, 0x1p-24f},
                             {"SubnormalTruncated", 1.5f * 0x1p-24f, 0x1p-24f},
                             {"LargestSubnormalRange", 0x1.ffcp-15f, 0x1.ff8p-15f},
                             {"BelowMinSubnormal", 0x1p-25f, 0.0f},
                             {"NegativeBelowMinSubnormal", -0x1p-25f, -0.0f},
                             {"ThreeEMinus8", 3e-8f, 0.0f},
                             {"Binary32Subnormal", 0x1p-140f, 0.0f},
                             {"NegativeBinary32Subnormal", -0x1p-140f, -0.0f},
                             {"PositiveZero", 0.0f, 0.0f},
                             {"NegativeZero", -0.0f, -0.0f},
                             {"Infinity", kInf, kInf},
                             {"NegativeInfinity", -kInf, -kInf},
                         }),
                         [](const testing::TestParamInfo<QuantizeCase>& info) {
                             // Becomes part of the test's name, so it must be unique within the
                             // table and hold no spaces or punctuation.
                             return info.param.name;
                         });

// Asserts only that the result is a NaN, not which bit pattern it has.
TEST(F16Test, QuantizeKeepsNaN) {
    EXPECT_TRUE(std::isnan(f16::Quantize(std::numeric_limits<float>::quiet_NaN())));
}

struct BitsCase {
    const char* name;
    float value;
    uint16_t bits;
};

class F16BitsTest : public testing::TestWithParam<BitsCase> {};

TEST_P(F16BitsTest, EncodesAndDecodes) {
    const BitsCase& c = GetParam();
    EXPECT_EQ(f16(c.value).BitsRepresentation(), c.bits);
    // A NaN takes part in the encoding check only; its decoding is covered by the NaN test below.
    if (!std::isnan(c.value)) {
        EXPECT_EQ(Bits(f16::FromBits(c.bits).value), Bits(c.value));
    }
}

// The exponent is biased by 15 and sits above ten mantissa bits: 1.0 gives 15 << 10 = 0x3c00, and
// -2.0 gives 0x8000 + (16 << 10) = 0xc000. Subnormals count units of 2^-24, so 1023 units are
// 0x03ff and the next value, 0x0400, is the smallest normal.
INSTANTIATE_TEST_SUITE_P(Table,
                         F16BitsTest,
                         testing::ValuesIn(std::vector<BitsCase>{
                             {"One", 1.0f, 0x3c00},
                             {"MinusTwo", -2.0f, 0xc000},
                             {"Max", 65504.0f, 0x7bff},
                             {"MinNormal", 0x1p-14f, 0x0400},
                             {"MinSubnormal", 0x1p-24f, 0x0001},
                             {"MaxSubnormal", 1023 * 0x1p-24f, 0x03ff},
                             {"NegativeZero", -0.0f, 0x8000},
                             {"PositiveZero", 0.0f, 0x0000},
                             {"Infinity", kInf, 0x7c00},
                             {"NegativeInfinity", -kInf, 0xfc00},
                             {"NaN", std::numeric_limits<float>::quiet_NaN(), 0x7e00},
                         }),
                         [](const testing::TestParamInfo<BitsCase>& info) {
                             return info.param.name;
                         });

// The samples mix both signs, quiet and signalling forms and several payloads; 0x7c01 differs from
// infinity, 0x7c00, by its lowest bit alone.
TEST(F16Test, NaNEncodingsDecodeToPositiveQuietNaN) {
    for (uint16_t b : {0x7e00, 0xfe01, 0x7c01, 0xffff}) {
        EXPECT_EQ(Bits(f16::FromBits(b).value), kQuietNaNBits) << std::hex << b;
    }
}

TEST(NumberTest, ConversionsAreExplicitAndPlain) {
    EXPECT_EQ(i32(-1).value, -1);
    EXPECT_EQ(u32(i32(-1)).value, 0xffffffffu);
    // The abstract integer keeps the unsigned value; going through a signed 32-bit type would turn
    // it into -1.
    EXPECT_EQ(AInt(u32(0xffffffffu)).value, 4294967295);
    EXPECT_EQ(f32(AFloat(0.5)).value, 0.5f);
    // An f16 made from another number type is quantised.
    EXPECT_EQ(f16(f32(1.0009f)).value, 1.0f);
}

}  // namespace
}  // namespace lumo::core
