// Tests of the command-line parser: argument forms, option kinds, failures
// and the help listing.
#include "velt/utils/CommandLineParser.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velt::utils {
namespace {

// Undefined has no name in the parser below, so no argument can select it; it stands for an option
// that was not given.
enum class Backend { Undefined, D3D11, D3D12, Null, Vulkan };

// Which options the parser under test defines.
enum class OptionSetKind {
    // help/h, enable-toggles/e, disable-toggles/d, backend/b.
    Standard,
    // The standard set plus a second option named "help".
    DuplicateName,
    // The standard set plus an option whose short name is "help".
    ShortNameIsAName,
    // The standard set plus a second option with short name "b".
    DuplicateShortName,
};

// Sorted by name, not in the order of adding: "backend" comes first although it is added fourth.
// Flags have no "<...>" part, and "verbose" has neither a description nor an alias line.
constexpr const char* kStandardHelp =
    "--backend <d3d11|d3d12|null|vulkan>  The backend\n"
    "-b  alias for --backend\n"
    "--disable-toggles <comma separated list>  Toggles to disable\n"
    "-d  alias for --disable-toggles\n"
    "--enable-toggles <comma separated list>  Toggles to enable\n"
    "-e  alias for --enable-toggles\n"
    "--help  Shows the help\n"
    "-h  alias for --help\n"
    "--verbose\n";

// One row of the table: the arguments, the parser they go to and the state expected afterwards.
// Designated initialisers must follow the order of declaration, so moving a field means reordering
// the rows that name it. The defaults let a row name only what differs.
struct Case {
    const char* name;
    std::vector<std::string> args;
    // Empty when the parse succeeds.
    std::string error;
    // The values after parsing, also checked after a failure: options
    // parsed before it keep their values.
    bool help = false;
    // Kept apart from `help`, since "--help=false" sets the option but leaves its value false.
    bool helpSet = false;
    // Also decides whether the list counts as given, so an occurrence with an empty value is
    // written as {""} and not {}.
    std::vector<std::string> enabled = {};
    Backend backend = Backend::Undefined;
    // The opposite of the default in ParseSettings, so a row must ask for unknown arguments to be
    // skipped.
    bool rejectUnknown = true;
    OptionSetKind optionSet = OptionSetKind::Standard;
    // Checked when not empty.
    std::string helpText = {};
};

// Two rows repay tracing. "StopsAtFirstFailure" fails at "--nope" and keeps {"a"}; the "b" after
// it is never read. In "UnknownSkippedWhenAllowed", "foo" has no dash, "--nope=1" and "--x" name
// no option, and "-" and "--" leave an empty name, so all of these are skipped. "-b" still takes
// "vulkan", and the last "-h" is still read, because "--" does not end the options.
const std::vector<Case> kCases = {
    {.name = "NoArguments", .args = {}},
    // Every spelling of an option and its value.
    {.name = "LongNextValue", .args = {"--backend", "vulkan"}, .backend = Backend::Vulkan},
    {.name = "LongEquals", .args = {"--backend=vulkan"}, .backend = Backend::Vulkan},
    {.name = "SingleDashLong", .args = {"-backend", "vulkan"}, .backend = Backend::Vulkan},
    {.name = "ShortNextValue", .args = {"-b", "vulkan"}, .backend = Backend::Vulkan},
    {.name = "DoubleDashShortEquals", .args = {"--b=vulkan"}, .backend = Backend::Vulkan},
    {.name = "SingleDashShortEquals", .args = {"-b=d3d12"}, .backend = Backend::D3D12},
    {.name = "ThreeDashesKeepOne",
     .args = {"---backend", "vulkan"},
     .error = "Unknown option \"-backend\""},
    // Enum options.
    {.name = "EnumMissingValue",
     .args = {"--backend"},
     .error = "Failure while parsing \"backend\": expected a value"},
    {.name = "EnumTwice",
     .args = {"--backend", "vulkan", "--backend", "d3d12"},
     .error = "Failure while parsing \"backend\": cannot be set multiple times",
     .backend = Backend::Vulkan},
    {.name = "EnumTwiceBeforeMissingValue",
     .args = {"-b", "null", "-b"},
     .error = "Failure while parsing \"backend\": cannot be set multiple times",
     .backend = Backend::Null},
    {.name = "EnumPrefixDoesNotMatch",
     .args = {"--backend", "d3d1"},
     .error = "Failure while parsing \"backend\": unknown value \"d3d1\". Expected one of d3d11, "
              "d3d12, null, vulkan."},
    {.name = "EnumLongerDoesNotMatch",
     .args = {"--backend=vulkan2"},
     .error = "Failure while parsing \"backend\": unknown value \"vulkan2\". Expected one of "
              "d3d11, d3d12, null, vulkan."},
    {.name = "EnumIsCaseSensitive",
     .args = {"-b", "Vulkan"},
     .error = "Failure while parsing \"backend\": unknown value \"Vulkan\". Expected one of d3d11, "
              "d3d12, null, vulkan."},
    {.name = "EnumEmptyValue",
     .args = {"--backend="},
     .error = "Failure while parsing \"backend\": unknown value \"\". Expected one of d3d11, "
              "d3d12, null, vulkan."},
    // Bool options.
    {.name = "BoolBare", .args = {"-h"}, .help = true, .helpSet = true},
    {.name = "BoolRepeated", .args = {"--help", "--help"}, .help = true, .helpSet = true},
    {.name = "BoolFalseThenBare",
     .args = {"--help", "false", "--help"},
     .error = "Failure while parsing \"help\": cannot be set to both true and false",
     .helpSet = true},
    {.name = "BoolSecondWordIsAnArgument",
     .args = {"--help", "true", "false"},
     .error = "Unknown option \"false\"",
     .help = true,
     .helpSet = true},
    {.name = "BoolExplicitTwice",
     .args = {"--help=true", "--help=false"},
     .error = "Failure while parsing \"help\": cannot set multiple times with explicit true/false "
              "arguments",
     .help = true,
     .helpSet = true},
    {.name = "BoolBareThenExplicit",
     .args = {"--help", "--help", "true"},
     .error = "Failure while parsing \"help\": cannot set multiple times with explicit true/false "
              "arguments",
     .help = true,
     .helpSet = true},
    {.name = "BoolEqualsFalse", .args = {"--help=false"}, .helpSet = true},
    {.name = "BoolEqualsOtherWord",
     .args = {"--help=yes"},
     .error = "Argument \"yes\" was not valid for option \"help\"",
     .help = true,
     .helpSet = true},
    {.name = "BoolLeavesOptionForNext",
     .args = {"-h", "-b", "null"},
     .help = true,
     .helpSet = true,
     .backend = Backend::Null},
    // String lists.
    {.name = "ListEquals", .args = {"--enable-toggles=a,b"}, .enabled = {"a", "b"}},
    {.name = "ListRepeated", .args = {"-e", "a", "-e", "b"}, .enabled = {"a", "b"}},
    {.name = "ListKeepsEmptyPieces", .args = {"-e", "a,,b,"}, .enabled = {"a", "", "b", ""}},
    {.name = "ListEmptyArgument", .args = {"-e", ""}, .enabled = {""}},
    {.name = "ListEmptyAfterEquals", .args = {"-e="}, .enabled = {""}},
    {.name = "ListTakesNextArgumentAsIs", .args = {"-e", "--help"}, .enabled = {"--help"}},
    {.name = "ListMissingValue",
     .args = {"-e", "x", "--enable-toggles"},
     .error = "Failure while parsing \"enable-toggles\": expected a value",
     .enabled = {"x"}},
    // Unknown arguments.
    {.name = "PlainWord", .args = {"foo"}, .error = "Unknown option \"foo\""},
    {.name = "PlainWordWithEquals", .args = {"foo=bar"}, .error = "Unknown option \"foo=bar\""},
    {.name = "UnknownLong", .args = {"--nope"}, .error = "Unknown option \"nope\""},
    {.name = "UnknownLongEquals", .args = {"--nope=1"}, .error = "Unknown option \"nope\""},
    {.name = "LoneDash", .args = {"-"}, .error = "Unknown option \"\""},
    {.name = "DoubleDashAlone", .args = {"--"}, .error = "Unknown option \"\""},
    {.name = "EmptyNameEquals", .args = {"--=x"}, .error = "Unknown option \"\""},
    {.name = "StopsAtFirstFailure",
     .args = {"-e", "a", "--nope", "-e", "b"},
     .error = "Unknown option \"nope\"",
     .enabled = {"a"}},
    {.name = "UnknownSkippedWhenAllowed",
     .args = {"foo", "--nope=1", "-", "--x", "-b", "vulkan", "--", "-h"},
     .help = true,
     .helpSet = true,
     .backend = Backend::Vulkan,
     .rejectUnknown = false},
    // Name clashes, found before any argument is read.
    {.name = "DuplicateName",
     .args = {},
     .error = "Duplicate options with name \"help\"",
     .optionSet = OptionSetKind::DuplicateName},
    {.name = "ShortNameIsAName",
     .args = {"-b", "vulkan"},
     .error = "Duplicate options with name \"help\"",
     .optionSet = OptionSetKind::ShortNameIsAName},
    {.name = "DuplicateShortName",
     .args = {},
     .error = "Duplicate options with name \"b\"",
     .optionSet = OptionSetKind::DuplicateShortName},
    // Help listing: sorted by name; bool options show no parameter, options
    // without a description or short name show only their name line.
    {.name = "HelpText", .args = {"-h"}, .help = true, .helpSet = true, .helpText = kStandardHelp},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// makes a failure show the row's name instead of a dump of the bytes.
void PrintTo(const Case& c, std::ostream* stream) {
    *stream << c.name;
}

class CommandLineParserTest : public ::testing::TestWithParam<Case> {};

// Builds a new parser for each row, because options keep their state, then compares the values
// even after an expected failure.
TEST_P(CommandLineParserTest, Parse) {
    const Case& c = GetParam();

    CommandLineParser parser;
    // Added out of name order so that the help listing has to sort them.
    auto& help = parser.AddHelpOption();
    // Must be a reference: a copy would not see what the parse stores.
    auto& enabled = parser.AddStringList("enable-toggles", "Toggles to enable")
                        .SetShortName("e")
                        .SetParameterText("comma separated list");
    parser.AddStringList("disable-toggles", "Toggles to disable")
        .SetShortName("d")
        .SetParameterText("comma separated list");
    // The type is spelled out because E cannot be deduced from the nested braces. The names are
    // string literals, so they outlive the parser as AddEnum requires. SetParsedValue does not
    // mark the option as set.
    auto& backend = parser
                        .AddEnum<Backend>({{"d3d11", Backend::D3D11},
                                           {"d3d12", Backend::D3D12},
                                           {"null", Backend::Null},
                                           {"vulkan", Backend::Vulkan}},
                                          "backend", "The backend")
                        .SetShortName("b")
                        .SetParsedValue(Backend::Undefined);
    parser.AddBool("verbose");
    // The clashing option is added last, so the error names the string that this last option
    // repeats, whatever the arguments are.
    switch (c.optionSet) {
        case OptionSetKind::Standard:
            break;
        case OptionSetKind::DuplicateName:
            parser.AddBool("help");
            break;
        case OptionSetKind::ShortNameIsAName:
            // "assist" itself is free; the clash arises when its short name "help" meets the name
            // already in the table.
            parser.AddBool("assist").SetShortName("help");
            break;
        case OptionSetKind::DuplicateShortName:
            // Here "brief" goes in and "b" is refused, because it is already the short name of
            // "backend".
            parser.AddBool("brief").SetShortName("b");
            break;
    }

    // Through the argc/argv form, which must skip the program path.
    std::vector<const char*> argv = {"program"};
    // The loop variable must be a reference: c_str() of a copy would dangle after each round,
    // while the strings in the row live through the parse.
    for (const std::string& arg : c.args) {
        argv.push_back(arg.c_str());
    }
    // The size counts the program path, so a row without arguments passes an argc of 1.
    ParseOutcome outcome = parser.Parse(static_cast<int>(argv.size()), argv.data(),
                                        ParseSettings{.rejectUnknown = c.rejectUnknown});

    EXPECT_EQ(outcome.success, c.error.empty());
    EXPECT_EQ(outcome.errorMessage, c.error);
    EXPECT_EQ(help.GetParsedValue(), c.help);
    EXPECT_EQ(help.WasSet(), c.helpSet);
    EXPECT_EQ(enabled.GetParsedValue(), c.enabled);
    // Works because a list option that succeeded holds at least one piece: "-e=" gives {""}, which
    // is not empty.
    EXPECT_EQ(enabled.WasSet(), !c.enabled.empty());
    EXPECT_EQ(backend.GetParsedValue(), c.backend);
    // Works because none of the accepted names maps to Undefined.
    EXPECT_EQ(backend.WasSet(), c.backend != Backend::Undefined);
    if (!c.helpText.empty()) {
        std::ostringstream stream;
        parser.PrintHelp(stream);
        EXPECT_EQ(stream.str(), c.helpText);
    }
}

// The first argument, the prefix, is empty, so the tests get names like
// "CommandLineParserTest.Parse/NoArguments".
INSTANTIATE_TEST_SUITE_P(,
                         CommandLineParserTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits or underscores, so the name of a new row must follow that.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velt::utils
