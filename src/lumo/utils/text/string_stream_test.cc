/*
 * Checks the exact text StringStream writes for floating-point values, integers and manipulators,
 * and that a copied stream can be written to further. Cases that go through Print get a fresh
 * stream each, so no formatting state carries over between them.
 */
#include "lumo/utils/text/string_stream.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace lumo {
namespace {

struct FloatVector {
    uint32_t bits;
    const char* expected;
};
struct DoubleVector {
    uint64_t bits;
    const char* expected;
};

#include "lumo/utils/text/float_vectors.inc"

template <typename T>
std::string Print(T value) {
    StringStream s;
    s << value;
    return s.str();
}

TEST(StringStreamTest, FloatsPrintByTheRoundTripRule) {
    EXPECT_EQ(Print(2.5f), "2.5");
    EXPECT_EQ(Print(100.0f), "100.0");
    EXPECT_EQ(Print(1.0f), "1.0");
    EXPECT_EQ(Print(0.1f), "0.10000000149011611938");
    EXPECT_EQ(Print(-0.0f), "-0.0");
    EXPECT_EQ(Print(1e-30f), "1e-30");
    EXPECT_EQ(Print(1.0000001e-30f), "1.0000001e-30");
    EXPECT_EQ(Print(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(Print(0.1), "0.10000000000000000555");
    EXPECT_EQ(Print(-0.0), "-0.0");
    EXPECT_EQ(Print(1e-310), "9.9999999999999694e-311");
    EXPECT_EQ(FloatToString(0.5f), "0.5");
}

TEST(StringStreamTest, FloatsMatchPythonFormatting) {
    for (const FloatVector& v : kFloatVectors) {
        float f;
        // Copies the representation: 0x3f800000 becomes 1.0f, where a conversion would give
        // 1065353216.0f.
        std::memcpy(&f, &v.bits, sizeof(f));
        EXPECT_EQ(Print(f), v.expected) << "bits 0x" << std::hex << v.bits;
    }
}

TEST(StringStreamTest, DoublesMatchPythonFormatting) {
    for (const DoubleVector& v : kDoubleVectors) {
        double d;
        std::memcpy(&d, &v.bits, sizeof(d));
        EXPECT_EQ(Print(d), v.expected) << "bits 0x" << std::hex << v.bits;
    }
}

TEST(StringStreamTest, IntegersAndTextPrintPlainly) {
    StringStream s;
    s << "n=" << 1234567 << ' ' << -5 << ' ' << uint64_t{18446744073709551615ull};
    EXPECT_EQ(s.str(), "n=1234567 -5 18446744073709551615");
    s << std::hex << 255;
    EXPECT_EQ(s.str(), "n=1234567 -5 18446744073709551615ff");
}

TEST(StringStreamTest, CopyKeepsTextAndSettings) {
    StringStream a;
    a << "x" << 1.5f;
    StringStream b(a);
    // The copy constructor moves the write position to the end; otherwise this would overwrite the
    // start of "x1.5".
    b << 2.0;
    EXPECT_EQ(b.str(), "x1.52.0");
    StringStream c;
    c << "old";
    c = a;
    c << "!";
    EXPECT_EQ(c.str(), "x1.5!");
}

}  // namespace
}  // namespace lumo
