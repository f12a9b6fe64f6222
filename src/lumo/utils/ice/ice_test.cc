/*
 * Pins down the exact text a failed internal check writes before the process aborts, and which
 * checks fail at all. One test compares the banner with a copy built by hand; the death tests then
 * take InternalCompilerError::Banner() as given and match the whole report through Report() and
 * Escape(). Raising cases run inside EXPECT_DEATH, whose child process takes the abort, while
 * passing cases run directly in the test process. The last tests apply the same expectations to
 * the generation id checks.
 */
#include "lumo/utils/ice/ice.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/utils/symbol/generation_id.h"

namespace lumo {
namespace {

// Escapes @p text for a POSIX extended regular expression.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The closing "$" is added after escaping, so it stays an anchor: nothing may follow the banner.
// The start is left open, so other output may come before the report.
std::string Report(int line, const std::string& message) {
    return Escape(std::string(__FILE__) + ":" + std::to_string(line) +
                  " internal compiler error: " + message + InternalCompilerError::Banner()) +
           "$";
}

TEST(InternalCompilerErrorTest, BannerIsBoxedAndNamesTheBugTracker) {
    const std::string stars(68, '*');
    std::string address_line = "*  " + std::string(LUMO_BUG_TRACKER_URL_FOR_TEST) +
                               " with the source program that triggered the bug.";
    // The closing asterisk belongs in column 68, so shorter text is padded to 67. The fixed words
    // take 51 characters: a 10-character address gets 6 blanks, one of 16 or more gets none and
    // may push the asterisk outwards.
    if (address_line.size() < 67) {
        address_line.append(67 - address_line.size(), ' ');
    }
    address_line += "*";
    EXPECT_EQ(InternalCompilerError::Banner(),
              "\n\n" + stars + "\n" +
                  "*  The lumo shader compiler has encountered an unexpected error.   *\n" + "*" +
                  std::string(66, ' ') + "*\n" +
                  "*  Please help us fix this issue by submitting a bug report at     *\n" +
                  address_line + "\n" + stars + "\n");
}

// The check and Report's __LINE__ must share one source line, or the expected line number would
// differ from the reported one; hence the formatter is held off.
TEST(InternalCompilerErrorDeathTest, FailedAssertPrintsConditionAndBannerThenAborts) {
    // clang-format off
    EXPECT_DEATH({ LUMO_ASSERT(1 + 1 == 3); }, Report(__LINE__, "LUMO_ASSERT(1 + 1 == 3)"));
    // clang-format on
}

TEST(InternalCompilerErrorDeathTest, PassingAssertDoesNothing) {
    LUMO_ASSERT(1 + 1 == 2);
}

// The debug-only check raises in builds that keep it and evaluates nothing in the others.
TEST(InternalCompilerErrorDeathTest, DebugAssertRaisesOnlyWithoutNDEBUG) {
    int evaluations = 0;
    // Would fail if evaluated, since the first call compares 1 with 0. Where the check is kept,
    // the increment happens in the death test's child process, so the count here remains 0.
    auto fails = [&] { return ++evaluations == 0; };
#if defined(NDEBUG)
    LUMO_DASSERT(fails());
    EXPECT_EQ(evaluations, 0);
#else
    // clang-format off
    EXPECT_DEATH({ LUMO_DASSERT(fails()); }, Report(__LINE__, "LUMO_DASSERT(fails())"));
    // clang-format on
    LUMO_DASSERT(evaluations == 0);
#endif
}

TEST(InternalCompilerErrorDeathTest, EmptyMessageStillPrintsLocationAndBanner) {
    EXPECT_DEATH({ LUMO_ICE(); }, Report(__LINE__, ""));
}

// The character and the unsigned value stream as ':' and '7', giving "count42:7".
TEST(InternalCompilerErrorDeathTest, MessagePartsAreJoinedWithoutSeparators) {
    EXPECT_DEATH({ LUMO_ICE() << "count" << 42 << ':' << 7u; }, Report(__LINE__, "count42:7"));
}

TEST(InternalCompilerErrorDeathTest, UnreachableAndUnimplementedCarryTheirMarkers) {
    // clang-format off
    EXPECT_DEATH({ LUMO_UNREACHABLE() << "unhandled access"; }, Report(__LINE__, "LUMO_UNREACHABLE unhandled access"));
    // The marker's trailing blank is part of the message even when nothing is streamed after it.
    EXPECT_DEATH({ LUMO_UNIMPLEMENTED(); }, Report(__LINE__, "LUMO_UNIMPLEMENTED "));
    // clang-format on
}

// Uses Escape() directly because the location is made up, not this file's. The two newlines are
// the banner's start; the rest of it is not compared.
TEST(InternalCompilerErrorDeathTest, ReportLineJoinsFileLineAndMessage) {
    EXPECT_DEATH(
        {
            InternalCompilerError ice("some/file.h", 237);
            ice << "LUMO_ASSERT(i < Length())";
        },
        Escape("some/file.h:237 internal compiler error: LUMO_ASSERT(i < Length())\n\n"));
}

// a and b: 0 is the invalid id; equal non-zero values are one valid id, different ones two.
struct GenerationCase {
    const char* name;
    uint32_t a;
    uint32_t b;
    bool if_valid;
    bool raises;
};

class AssertGenerationIDsEqualTest : public ::testing::TestWithParam<GenerationCase> {};

TEST_P(AssertGenerationIDsEqualTest, RaisesOnlyWhenTheRuleFails) {
    const GenerationCase& c = GetParam();
    GenerationID base = GenerationID::New();
    GenerationID a = c.a == 0 ? GenerationID() : base;
    // Only equality of the case numbers matters: 1 and 1 share one id, while 1 and 2 get two
    // separately made ones.
    GenerationID b = c.b == 0 ? GenerationID() : (c.b == c.a ? base : GenerationID::New());
    if (c.raises) {
        EXPECT_DEATH(detail::AssertGenerationIDsEqual(a, b, c.if_valid, "the check", "f.cc", 9),
                     "f.cc:9 internal compiler error: the check");
    } else {
        // Runs in the test process itself, so an unexpected raise would abort the whole test
        // program.
        detail::AssertGenerationIDsEqual(a, b, c.if_valid, "the check", "f.cc", 9);
    }
}

// Each case's name becomes its test's suffix, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases,
                         AssertGenerationIDsEqualTest,
                         ::testing::ValuesIn(std::vector<GenerationCase>{
                             {"SameValid", 1, 1, false, false},
                             {"BothInvalid", 0, 0, false, false},
                             {"OneInvalidIfValid", 1, 0, true, false},
                             {"OneInvalidStrict", 1, 0, false, true},
                             {"DifferentValidIfValid", 1, 2, true, true},
                             {"DifferentValidStrict", 1, 2, false, true},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssertGenerationIDsEqualMacroTest, MessageIsTheCheckAsWritten) {
    GenerationID lhs = GenerationID::New();
    GenerationID rhs = GenerationID::New();
    EXPECT_DEATH(LUMO_ASSERT_GENERATION_IDS_EQUAL(lhs, rhs),
                 Escape("internal compiler error: LUMO_ASSERT_GENERATION_IDS_EQUAL(lhs, rhs)\n"));
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(lhs, GenerationID());
}

}  // namespace
}  // namespace lumo
