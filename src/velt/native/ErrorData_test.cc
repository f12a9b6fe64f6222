// Tests of error creation, full messages, context formatting, error
// consumption and the break-on-error switch.
#include "velt/native/ErrorData.h"

#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/foundation/SystemUtils.h"
#include "velt/native/Error.h"
#include "velt/native/ErrorSink.h"

namespace velt::native {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// FormatFullMessage

struct FullMessageCase {
    // Becomes the last part of the test's name through the generator passed at instantiation, so
    // it must be unique in the table and hold only letters, digits and underscores.
    const char* name;
    InternalErrorType type;
    std::vector<std::string> contexts;
    std::vector<std::string> debugGroups;
    std::vector<std::string> backendMessages;
    // The whole text, final newline included. The comparison is exact, so a change of one blank or
    // line break in the formatter fails a case.
    const char* expected;
};

class FormatFullMessageTest : public ::testing::TestWithParam<FullMessageCase> {};

TEST_P(FormatFullMessageTest, MatchesGolden) {
    const FullMessageCase& c = GetParam();
    // Message and site are the same for all cases, so two expected texts differ only through the
    // error type and the three lists. This site prints as "at ValidateMap
    // (src/velt/native/Buffer.cc:42)".
    std::unique_ptr<ErrorData> error =
        ErrorData::Create(c.type, "Bad thing.", "src/velt/native/Buffer.cc", "ValidateMap", 42);
    // A std::string argument picks the overload that stores the text as it is, without formatting.
    // The " - While " in front of each line is added by FormatFullMessage and is not part of the
    // stored context.
    for (const std::string& context : c.contexts) {
        error->AppendContext(context);
    }
    for (const std::string& group : c.debugGroups) {
        error->AppendDebugGroup(group);
    }
    for (const std::string& message : c.backendMessages) {
        error->AppendBackendMessage(message);
    }
    EXPECT_EQ(error->FormatFullMessage(), c.expected);
}

// The first two rows show when the site is left out: a validation error loses its "at" line once
// it has a context and keeps it otherwise. Internal and DeviceLost keep it even with contexts.
// Lists print in the order they were appended, and a section with no entries prints no heading:
// the last row goes from the site straight to the backend messages.
const FullMessageCase kFullMessageCases[] = {
    {"ValidationWithContextHasNoBacktrace",
     InternalErrorType::Validation,
     {"validating [Buffer]."},
     {},
     {},
     "Bad thing.\n - While validating [Buffer].\n"},
    {"ValidationWithoutContextKeepsBacktrace",
     InternalErrorType::Validation,
     {},
     {},
     {},
     "Bad thing.\n    at ValidateMap (src/velt/native/Buffer.cc:42)\n"},
    {"InternalWithContextsKeepsBacktrace",
     InternalErrorType::Internal,
     {"inner.", "outer."},
     {},
     {},
     "Bad thing.\n - While inner.\n - While outer.\n"
     "    at ValidateMap (src/velt/native/Buffer.cc:42)\n"},
    {"DeviceLostWithContextKeepsBacktrace",
     InternalErrorType::DeviceLost,
     {"ticking."},
     {},
     {},
     "Bad thing.\n - While ticking.\n    at ValidateMap (src/velt/native/Buffer.cc:42)\n"},
    {"DebugGroupsAndBackendMessages",
     InternalErrorType::Validation,
     {"encoding."},
     {"inner", "outer"},
     {"driver said no", "layer said no"},
     "Bad thing.\n - While encoding.\n"
     "\nDebug group stack:\n > \"inner\"\n > \"outer\"\n"
     "\nBackend messages:\n * driver said no\n * layer said no\n"},
    {"BackendMessagesAlone",
     InternalErrorType::OutOfMemory,
     {},
     {},
     {"heap full"},
     "Bad thing.\n    at ValidateMap (src/velt/native/Buffer.cc:42)\n"
     "\nBackend messages:\n * heap full\n"},
};

// With the empty prefix and the name generator, a case runs as
// "FormatFullMessageTest.MatchesGolden/BackendMessagesAlone" instead of under an index.
INSTANTIATE_TEST_SUITE_P(,
                         FormatFullMessageTest,
                         ::testing::ValuesIn(kFullMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// InternalErrorType formatting

TEST(InternalErrorTypeFormatTest, NamesAndNumbers) {
    // Raw numbers let a row hold sets and bits that have no enumerator. 9 is 1 | 8 and prints two
    // names in parentheses; 17 is 16 | 1, and since 16 has no name, the single name left prints
    // without parentheses.
    struct Case {
        uint32_t value;
        const char* asString;
    };
    const Case kCases[] = {
        {0, "None"},
        {1, "Validation"},
        {2, "DeviceLost"},
        {4, "Internal"},
        {8, "OutOfMemory"},
        {9, "(Validation|OutOfMemory)"},
        {15, "(Validation|DeviceLost|Internal|OutOfMemory)"},
        {16, ""},
        {17, "Validation"},
    };
    for (const Case& c : kCases) {
        const auto type = static_cast<InternalErrorType>(c.value);
        // "%s" gives the names while "%u" and "%d" give the number, so an unknown bit stays
        // visible only in the numeric forms: 16 prints as "" here but as "16" below.
        EXPECT_EQ(absl::StrFormat("%s", type), c.asString) << c.value;
        EXPECT_EQ(absl::StrFormat("%u", type), std::to_string(c.value)) << c.value;
        EXPECT_EQ(absl::StrFormat("%d", type), std::to_string(c.value)) << c.value;
    }
}

TEST(ApiErrorTypeTest, BothDirections) {
    // Both tables share this layout, but the roles swap: `internal` is the input of the first loop
    // and the expected result of the second.
    struct Case {
        uint32_t internal;
        uint32_t api;
    };
    // Validation 2, OutOfMemory 3, Internal 4, Unknown 5.
    const Case kToApi[] = {{1, 2}, {8, 3}, {4, 4}, {2, 5}, {0, 5}, {9, 5}};
    for (const Case& c : kToApi) {
        EXPECT_EQ(static_cast<uint32_t>(ToApiErrorType(static_cast<InternalErrorType>(c.internal))),
                  c.api)
            << c.internal;
    }
    // The two mappings are not inverses. DeviceLost (2) becomes Unknown (5) in the first table,
    // and 5 comes back as Internal (4) here.
    const Case kToInternal[] = {{1, 2}, {8, 3}, {4, 4}, {4, 1}, {4, 5}, {4, 0}};
    for (const Case& c : kToInternal) {
        EXPECT_EQ(static_cast<uint32_t>(ToInternalErrorType(static_cast<wgpu::ErrorType>(c.api))),
                  c.internal)
            << c.api;
    }
}

// Contexts and the error macros

TEST(AppendContextTest, FormatsArguments) {
    auto error = ErrorData::Create(InternalErrorType::Validation, "m", "f", "g", 1);
    error->AppendContext("validating %s (%u).", "[Buffer \"a\"]", 7u);
    EXPECT_THAT(error->GetContexts(), ElementsAre("validating [Buffer \"a\"] (7)."));
}

TEST(AppendContextTest, BadFormatFallsBackToFormatText) {
    auto error = ErrorData::Create(InternalErrorType::Validation, "m", "f", "g", 1);
    // The first call passes text for "%d", the second one argument too few. Neither throws away
    // the line: each leaves its own fallback entry, in call order.
    error->AppendContext("size %d of %s.", "not a number", 3);
    error->AppendContext("missing %s %s.", "one");
    EXPECT_THAT(error->GetContexts(), ElementsAre("[Failed to format error: \"size %d of %s.\"]",
                                                  "[Failed to format error: \"missing %s %s.\"]"));
}

// The macro returns from this function when its condition holds, so the last line is reached only
// for 0 and above and means success.
MaybeError FailWhenNegative(int value) {
    VELT_INVALID_IF(value < 0, "Value (%d) is negative.", value);
    return {};
}

// Forwards the error of the inner call with one formatted context added; a success passes through
// and no context is kept.
MaybeError Outer(int value) {
    VELT_TRY_CONTEXT(FailWhenNegative(value), "checking %s.", "the value");
    return {};
}

// Covers a value result and a valueless one in the same function. For 4, `checked` becomes 4 and 8
// is returned; for -4 the assignment still succeeds, and the error comes from FailWhenNegative,
// carried over into a ResultOrError<int>.
ResultOrError<int> Doubled(int value) {
    int checked = 0;
    VELT_TRY_ASSIGN(checked, ResultOrError<int>(value));
    VELT_TRY(FailWhenNegative(checked));
    return checked * 2;
}

TEST(ErrorMacrosTest, InvalidIfRecordsSiteAndMessage) {
    MaybeError result = FailWhenNegative(-3);
    ASSERT_TRUE(result.IsError());
    // Moves ownership out of `result`, so the error is taken once and kept in a local for the
    // checks below.
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_EQ(error->GetMessage(), "Value (-3) is negative.");
    // An ASSERT, because indexing an empty backtrace in the next lines would be undefined.
    ASSERT_EQ(error->GetBacktrace().size(), 1u);
    EXPECT_STREQ(error->GetBacktrace()[0].function, "FailWhenNegative");
    EXPECT_THAT(error->GetBacktrace()[0].file, ::testing::EndsWith("ErrorData_test.cc"));
}

// The site names its file relative to the source tree, whatever folder the build ran in (the
// build maps its source and build folders away), so the text a user sees is
// "at Function (src/velt/native/Buffer.cc:42)" and no library holds the build machine's paths.
TEST(ErrorMacrosTest, SiteNamesItsFileRelativeToTheSourceTree) {
    // The error must be created on the line directly after this one. Anything put between them,
    // even a comment or a blank line, makes the expected line number wrong.
    const int line = __LINE__ + 1;
    std::unique_ptr<ErrorData> error = VELT_INTERNAL_ERROR("Broken.");
    ASSERT_EQ(error->GetBacktrace().size(), 1u);
    EXPECT_STREQ(error->GetBacktrace()[0].file, "src/velt/native/ErrorData_test.cc");
    // The function name is read from the record because the TEST macro, not this source, names the
    // enclosing function.
    EXPECT_EQ(error->FormatFullMessage(),
              "Broken.\n    at " + std::string(error->GetBacktrace()[0].function) +
                  " (src/velt/native/ErrorData_test.cc:" + std::to_string(line) + ")\n");
}

TEST(ErrorMacrosTest, TryPropagatesTheSameErrorWithOneContext) {
    EXPECT_TRUE(Outer(1).IsSuccess());
    MaybeError result = Outer(-1);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetMessage(), "Value (-1) is negative.");
    EXPECT_THAT(error->GetContexts(), ElementsAre("checking the value."));
    // Still one record: passing through Outer adds a context but no second site.
    EXPECT_EQ(error->GetBacktrace().size(), 1u);

    ResultOrError<int> doubled = Doubled(4);
    ASSERT_TRUE(doubled.IsSuccess());
    EXPECT_EQ(doubled.AcquireSuccess(), 8);
    ResultOrError<int> failed = Doubled(-4);
    ASSERT_TRUE(failed.IsError());
    // A plain VELT_TRY adds no context, unlike VELT_TRY_CONTEXT in Outer.
    EXPECT_THAT(failed.AcquireError()->GetContexts(), IsEmpty());
}

TEST(ErrorMacrosTest, LambdaSiteIsNamedOperatorWithBlank) {
    // The return type has to be written out, since `return {}` gives the compiler nothing to
    // deduce it from.
    auto check = []() -> MaybeError {
        VELT_INVALID_IF(true, "Always.");
        return {};
    };
    MaybeError result = check();
    ASSERT_TRUE(result.IsError());
    EXPECT_STREQ(result.AcquireError()->GetBacktrace()[0].function, "operator ()");
}

TEST(ErrorMacrosTest, BadMessageFormatKeepsTheError) {
    // Only the message text is replaced by the fallback; the error keeps its type, so a wrong
    // format cannot turn a failure into a success.
    auto error = VELT_INTERNAL_ERROR("Count %d.", "text");
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), "[Failed to format error: \"Count %d.\"]");
}

// ErrorSink

class RecordingSink : public ErrorSink {
  public:
    // Keeps ownership of the error so that a test can inspect it after the call. Both vectors grow
    // together, so entry i of one belongs to entry i of the other.
    void ConsumeError(std::unique_ptr<ErrorData> error, InternalErrorType allowed) override {
        consumed.push_back(std::move(error));
        allowedTypes.push_back(allowed);
    }
    std::vector<std::unique_ptr<ErrorData>> consumed;
    std::vector<InternalErrorType> allowedTypes;
};

TEST(ErrorSinkTest, ReportIfError) {
    RecordingSink sink;
    // A success must not reach ConsumeError; the size check below would count 2 if it did.
    EXPECT_FALSE(sink.ReportIfError({}));
    EXPECT_TRUE(sink.ReportIfError(VELT_VALIDATION_ERROR("No."), InternalErrorType::Internal));
    ASSERT_EQ(sink.consumed.size(), 1u);
    EXPECT_EQ(sink.allowedTypes[0], InternalErrorType::Internal);
    EXPECT_THAT(sink.consumed[0]->GetContexts(), IsEmpty());
}

TEST(ErrorSinkTest, ConsumedErrorAddsContextOnlyForAllowedTypes) {
    struct Case {
        InternalErrorType type;
        InternalErrorType allowed;
        bool expectContext;
    };
    // Validation gets the context even with nothing else allowed; other types need their own bit.
    // OutOfMemory (8) with Internal (4) allowed shares no bit with 4 | 1, so it gets none.
    const Case kCases[] = {
        {InternalErrorType::Validation, InternalErrorType::None, true},
        {InternalErrorType::Internal, InternalErrorType::None, false},
        {InternalErrorType::Internal, InternalErrorType::Internal, true},
        {InternalErrorType::OutOfMemory, InternalErrorType::Internal, false},
        {InternalErrorType::OutOfMemory, InternalErrorType::OutOfMemory, true},
        {InternalErrorType::DeviceLost, InternalErrorType::None, false},
    };
    for (const Case& c : kCases) {
        // A new sink for each row, so that consumed[0] is this row's error.
        RecordingSink sink;
        MaybeError result = ErrorData::Create(c.type, "m", "f", "g", 1);
        EXPECT_TRUE(sink.ConsumedError(std::move(result), c.allowed, "calling %s.CreateThing(%s).",
                                       "[Device]", "[null]"));
        ASSERT_EQ(sink.consumed.size(), 1u);
        if (c.expectContext) {
            EXPECT_THAT(sink.consumed[0]->GetContexts(),
                        ElementsAre("calling [Device].CreateThing([null])."));
        } else {
            // The error is still consumed; only the context line is missing.
            EXPECT_THAT(sink.consumed[0]->GetContexts(), IsEmpty());
        }
    }
}

TEST(ErrorSinkTest, ConsumedErrorWithBadFormatUsesFallback) {
    RecordingSink sink;
    // The explicit MaybeError is needed because T is deduced from a Result argument, and deduction
    // does not look through a conversion from the bare error pointer.
    EXPECT_TRUE(sink.ConsumedError(MaybeError(VELT_VALIDATION_ERROR("No.")),
                                   InternalErrorType::None, "calling %d.", "[Device]"));
    EXPECT_THAT(sink.consumed[0]->GetContexts(),
                ElementsAre("[Failed to format error: \"calling %d.\"]"));
}

TEST(ErrorSinkTest, ConsumedErrorMovesValueOut) {
    RecordingSink sink;
    // Starts at a value other than 5, so the first check proves the move and the second proves
    // that a failure leaves it alone.
    int out = 1;
    EXPECT_FALSE(sink.ConsumedError(ResultOrError<int>(5), &out, InternalErrorType::None, "x"));
    EXPECT_EQ(out, 5);
    EXPECT_TRUE(sink.ConsumedError(ResultOrError<int>(VELT_VALIDATION_ERROR("No.")), &out,
                                   InternalErrorType::None, "x"));
    EXPECT_EQ(out, 5);
    EXPECT_TRUE(sink.consumed.size() == 1u);
}

// VELT_DEBUG_BREAK_ON_ERROR

TEST(BreakOnErrorTest, OffValuesCreateSilently) {
    for (const char* value : {"", "0"}) {
        // Has to be in place before the error is made, because the variable is read during
        // creation.
        ScopedEnvironmentVar env("VELT_DEBUG_BREAK_ON_ERROR", value);
        ::testing::internal::CaptureStderr();
        auto error = VELT_VALIDATION_ERROR("quiet");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "value \"" << value << "\"";
    }
}

TEST(BreakOnErrorDeathTest, SetValueLogsThenTraps) {
    // In this style the child process runs the test binary anew instead of continuing from a fork,
    // so it passes through this loop and sets the variable itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* value : {"1", "yes"}) {
        ScopedEnvironmentVar env("VELT_DEBUG_BREAK_ON_ERROR", value);
        // The statement runs in a child process, which the trap kills while the parent goes on.
        // The text is matched against the child's stderr, so it also proves that logging comes
        // before the trap.
        EXPECT_EXIT({ auto error = VELT_VALIDATION_ERROR("Buffer %s is bad.", "b"); },
                    ::testing::KilledBySignal(SIGTRAP), "Error: Buffer b is bad.\n")
            << "value \"" << value << "\"";
    }
}

}  // namespace
}  // namespace velt::native
