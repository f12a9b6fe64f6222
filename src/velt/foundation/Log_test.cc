/*
 * Checks which text reaches standard output and standard error, using GoogleTest's capture
 * functions. A capture starts before the stream exists and is read after it is destroyed, because
 * the line is written by the destructor.
 */
#include "velt/foundation/Log.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace velt {
namespace {

struct LogCase {
    const char* name;
    // Points to one of the factory functions, so a row also checks that the factory sets the right
    // severity.
    LogStream (*factory)();
    std::vector<std::string> parts;
    std::string expectedStdout;
    std::string expectedStderr;
};

class LogTest : public testing::TestWithParam<LogCase> {};

TEST_P(LogTest, WritesOneLineToTheSeverityStream) {
    const LogCase& c = GetParam();
    testing::internal::CaptureStdout();
    // Both outputs are captured, so a line sent to the wrong one fails the test.
    testing::internal::CaptureStderr();
    {
        LogStream stream = c.factory();
        for (const std::string& part : c.parts) {
            stream << part;
        }
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.expectedStdout);
    EXPECT_EQ(err, c.expectedStderr);
}

// Rows with no parts or only empty parts expect no output, not even a prefix. The message
// "one\ntwo\n" keeps its own line end and gets another, hence the two at the end.
const LogCase kLogCases[] = {
    {"Debug", LogDebug, {"hello"}, "Debug: hello\n", ""},
    {"Info", LogInfo, {"a", "b"}, "Info: ab\n", ""},
    {"Warning", LogWarning, {"careful"}, "", "Warning: careful\n"},
    {"Error", LogError, {"broken"}, "", "Error: broken\n"},
    {"EmptyWarning", LogWarning, {}, "", ""},
    {"OnlyEmptyText", LogError, {"", ""}, "", ""},
    {"LineEndKept", LogInfo, {"one\ntwo\n"}, "Info: one\ntwo\n\n", ""},
    // A "%s" in the message must not be taken as a format directive.
    {"PercentIsText", LogError, {"100%s"}, "", "Error: 100%s\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines,
                         LogTest,
                         testing::ValuesIn(kLogCases),
                         [](const testing::TestParamInfo<LogCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(LogStreamTest, MixedValuesAndNullCString) {
    testing::internal::CaptureStdout();
    const char* nothing = nullptr;
    char* alsoNothing = nullptr;
    // The temporary dies at the semicolon, before the capture is read. The char* needs its own
    // overload, since the template would otherwise be the better match for it.
    LogInfo() << "a" << 1 << nothing << alsoNothing << 2.5;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Info: a12.5\n");
}

TEST(LogStreamTest, MovedFromStreamWritesNothing) {
    testing::internal::CaptureStdout();
    {
        LogStream first = LogInfo();
        first << "once";
        // At the closing brace `second` is destroyed first and writes the line; `first` then finds
        // its text empty.
        LogStream second(std::move(first));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Info: once\n");
}

}  // namespace
}  // namespace velt
