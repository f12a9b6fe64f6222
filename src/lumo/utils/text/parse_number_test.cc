/*
 * Checks ParseDouble through its returned Result alone, so no case can tell whether the short
 * exact path or Abseil's parser produced a value. Expected doubles come from literals in tables
 * and, for a generated grid, from strtod; they are compared with exact equality, so an error of
 * one unit in the last place fails. Success or failure is asserted before Get or Failure is
 * called, and a failed assertion ends that test, leaving its later texts unchecked.
 */
#include "lumo/utils/text/parse_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumo {
namespace {

TEST(ParseDoubleTest, WholeNumbersParse) {
    for (auto [text, value] : std::vector<std::pair<const char*, double>>{
             {"1.5", 1.5}, {"-2", -2.0}, {"1e3", 1000.0}, {".25", 0.25}, {"6.02E23", 6.02e23}}) {
        auto result = ParseDouble(text);
        ASSERT_EQ(result, Success) << text;
        EXPECT_EQ(result.Get(), value) << text;
    }
}

// Every decimal text parses to the nearest double, whether or not its digits and exponent let the
// parse take the short exact path (significant digits below 2^53, exponent within 22 either way):
// the cases sit on both sides of each of those limits. The expected values are the correctly
// rounded conversions, written in hexadecimal.
TEST(ParseDoubleTest, DecimalTextsRoundToNearest) {
    struct Case {
        const char* text;
        double value;
    };
    // "123.456e-5" becomes mantissa 123456 with exponent -3 - 5 = -8, hence 123456 / 1e8.
    // 9007199254740992 is 2^53 and still passes the limit, while 9007199254740993 goes to Abseil
    // and, lying halfway between two doubles, rounds to the even one, 2^53. "0e9999" stays on the
    // short path because a zero mantissa skips the exponent check and the power table.
    for (const Case& c : std::vector<Case>{
             {"0.1", 0x1.999999999999ap-4},
             {"0.3", 0x1.3333333333333p-2},
             {"4.35", 0x1.1666666666666p+2},
             {"123.456e-5", 0x1.43a1eb4cbfa14p-10},
             {"2.5e-3", 0x1.47ae147ae147bp-9},
             {"0.000001", 0x1.0c6f7a0b5ed8dp-20},
             {"3.14159265358979", 0x1.921fb54442d11p+1},
             {"1e22", 0x1.0f0cf064dd592p+73},
             {"1e23", 0x1.52d02c7e14af6p+76},
             {"1e-22", 0x1.e392010175ee6p-74},
             {"7e-23", 0x1.527fcd8105c07p-74},
             {"9007199254740992", 0x1p+53},
             {"9007199254740993", 0x1p+53},
             {"9999999999999999", 0x1.1c37937e08000p+53},
             {"1234567890123456789", 0x1.12210f47de981p+60},
             {"0.1e1", 1.0},
             {"1.", 1.0},
             {".5", 0.5},
             {"000.0500", 0.05},
             {"0e9999", 0.0},
         }) {
        auto result = ParseDouble(c.text);
        ASSERT_EQ(result, Success) << c.text;
        EXPECT_EQ(result.Get(), c.value) << c.text;
    }
    // -0.0 equals 0.0 under ==, so only signbit shows that the sign was kept.
    for (const char* text : {"-0", "-0.0", "-0e5"}) {
        auto result = ParseDouble(text);
        ASSERT_EQ(result, Success) << text;
        EXPECT_EQ(result.Get(), 0.0) << text;
        EXPECT_TRUE(std::signbit(result.Get())) << text;
    }
}

// A grid of texts around the short path's limits (digit counts, exponents, signs and forms), each
// compared with the C library's correctly rounded conversion.
TEST(ParseDoubleTest, AgreesWithCorrectlyRoundedConversion) {
    const char* mantissas[] = {"1",
                               "7",
                               "25",
                               "0.3",
                               "12.375",
                               "0.0009",
                               "4503599627370497",
                               "9007199254740991",
                               "9007199254740993",
                               "123456789.123456789",
                               "18446744073709551615"};
    for (const char* mantissa : mantissas) {
        // Digits after the point shift the switch between paths: "0.0009" is 9 with exponent -4,
        // so it stays on the short path from e-18 to e26, whereas "1" does so from e-22 to e22.
        for (int exponent = -26; exponent <= 26; exponent++) {
            for (const char* sign : {"", "-"}) {
                // The longest text, a sign, 20 digits and "e-26", takes 26 bytes with its
                // terminator.
                char text[96];
                std::snprintf(text, sizeof(text), "%s%se%d", sign, mantissa, exponent);
                auto result = ParseDouble(text);
                ASSERT_EQ(result, Success) << text;
                EXPECT_EQ(result.Get(), std::strtod(text, nullptr)) << text;
            }
        }
    }
}

TEST(ParseDoubleTest, FailuresAreValues) {
    struct Case {
        const char* text;
        ParseNumberError error;
    };
    // "1e400x" is Unparsable because ParseDouble tests for leftover text before it tests the
    // range. "1e" fails too: the number ends at "1", so the parse stops short of the end.
    for (const Case& c : std::vector<Case>{
             {"1e400", ParseNumberError::OutOfRange},
             {"-1e400", ParseNumberError::OutOfRange},
             {"1e-400", ParseNumberError::OutOfRange},
             {"1.5x", ParseNumberError::Unparsable},
             {"", ParseNumberError::Unparsable},
             {"abc", ParseNumberError::Unparsable},
             {" 1", ParseNumberError::Unparsable},
             {"1e400x", ParseNumberError::Unparsable},
             {".", ParseNumberError::Unparsable},
             {"-", ParseNumberError::Unparsable},
             {"1e", ParseNumberError::Unparsable},
             {"1e+", ParseNumberError::Unparsable},
             {"1.5e3x", ParseNumberError::Unparsable},
             {"1..5", ParseNumberError::Unparsable},
         }) {
        auto result = ParseDouble(c.text);
        ASSERT_NE(result, Success) << c.text;
        EXPECT_EQ(result.Failure(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace lumo
