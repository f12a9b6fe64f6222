#include "lumo/utils/text/parse_number.h"

#include <string>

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

TEST(ParseDoubleTest, FailuresAreValues) {
    struct Case {
        const char* text;
        ParseNumberError error;
    };
    for (const Case& c : std::vector<Case>{
             {"1e400", ParseNumberError::OutOfRange},
             {"-1e400", ParseNumberError::OutOfRange},
             {"1e-400", ParseNumberError::OutOfRange},
             {"1.5x", ParseNumberError::Unparsable},
             {"", ParseNumberError::Unparsable},
             {"abc", ParseNumberError::Unparsable},
             {" 1", ParseNumberError::Unparsable},
             {"1e400x", ParseNumberError::Unparsable},
         }) {
        auto result = ParseDouble(c.text);
        ASSERT_NE(result, Success) << c.text;
        EXPECT_EQ(result.Failure(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace lumo
