// Tests of the namer: sanitizing, derivation, binding, member names, the names taken at
// construction, and ASTParser::RegisterNames over assembled modules.

#include "lumo/lang/spirv/reader/ast_parser/namer.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// GoogleTest builds a fresh fixture for each TEST_F, so names taken by one test never reach the
// next, and the counters behind derived names start over as well.
class NamerTest : public ::testing::Test {
  protected:
    // Starts true and is expected to turn false once the namer reports a failure. Tests of
    // refusals that are not failures check that it is still true.
    bool success_ = true;
    StringStream errors_;
    // Declared after success_ and errors_ because its fail stream holds their addresses: members
    // are initialized in declaration order and destroyed in reverse, so both outlive the namer.
    Namer namer_{FailStream(&success_, &errors_)};
};

struct IdentifierCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* text;
    const char* expected;
};

// Bytes are handled one by one, not as characters. The two bytes of "\xc3\xa9" become two
// underscores, and as the first lies outside the identifier set an "x" goes in front, giving
// "x__". The same kind of pair inside a word only turns into "__". A leading digit is kept behind
// the "x", so "1abc" gives "x1abc".
const IdentifierCase kIdentifierCases[] = {
    {"Plain", "main", "main"},
    {"Empty", "", "empty"},
    {"LeadingDigit", "1abc", "x1abc"},
    {"LeadingUnderscore", "_foo", "x_foo"},
    {"DoubleUnderscore", "__bar", "x__bar"},
    {"Punctuation", "a.b[0]", "a_b_0_"},
    {"TwoByteCharacter", "\xc3\xa9", "x__"},
    {"NonAsciiInside", "na\xc3\xafve", "na__ve"},
    {"InnerDoubleUnderscore", "a__b", "a__b"},
};

class NamerToIdentifierTest : public ::testing::TestWithParam<IdentifierCase> {};

// ToIdentifier() is static and takes no names, so the cases need no namer and cannot influence
// each other.
TEST_P(NamerToIdentifierTest, Sanitizes) {
    EXPECT_EQ(Namer::ToIdentifier(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Namer,
                         NamerToIdentifierTest,
                         ::testing::ValuesIn(kIdentifierCases),
                         [](const ::testing::TestParamInfo<IdentifierCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(NamerTest, ConstructionTakesReservedWordsAndBuiltinNames) {
    const auto& words = Namer::ReservedWords();
    // An assertion that ends the test, because front() and back() below are undefined on an empty
    // list. The exact count also makes a word added or dropped show up here.
    ASSERT_EQ(words.size(), 143u);
    EXPECT_EQ(words.front(), "array");
    EXPECT_EQ(words.back(), "workgroup");
    const auto& builtins = Namer::BuiltinFunctionNames();
    // Must hold before the fixed positions below are read: index 119 needs at least 120 entries.
    ASSERT_EQ(builtins.size(), 149u);
    EXPECT_EQ(builtins.front(), "abs");
    // The literal names at fixed positions pin the enumeration order itself. The loop below could
    // not notice a reordering, since the list and core::ToString() would move together.
    EXPECT_EQ(builtins[106], "textureStore");
    EXPECT_EQ(builtins[109], "atomicLoad");
    EXPECT_EQ(builtins[119], "atomicCompareExchangeWeak");
    EXPECT_EQ(builtins.back(), "subgroupMatrixMultiplyAccumulate");
    // Casting the index to the enumeration checks that the list is dense and starts at value 0,
    // with no builtin skipped or repeated.
    for (size_t i = 0; i < builtins.size(); ++i) {
        EXPECT_EQ(builtins[i], core::ToString(static_cast<core::BuiltinFn>(i)));
    }
    for (std::string_view word : words) {
        EXPECT_TRUE(namer_.IsNameTaken(word)) << word;
    }
    for (std::string_view name : builtins) {
        EXPECT_TRUE(namer_.IsNameTaken(name)) << name;
    }
    // Other keywords stay free.
    for (const char* free :
         {"alias", "const_assert", "continuing", "diagnostic", "enable", "requires"}) {
        EXPECT_FALSE(namer_.IsNameTaken(free)) << free;
    }
}

TEST_F(NamerTest, SuggestedNamesMoveAwayFromTakenOnes) {
    // "vertex" is already taken at construction, so even the first request is derived. It gets
    // suffix 1, and the counter moves on, so the second request goes straight to "vertex_2".
    EXPECT_TRUE(namer_.SuggestName(1, "vertex"));
    EXPECT_TRUE(namer_.SuggestName(2, "vertex"));
    EXPECT_EQ(namer_.GetName(1), "vertex_1");
    EXPECT_EQ(namer_.GetName(2), "vertex_2");
    // The first name of an id wins.
    EXPECT_FALSE(namer_.SuggestName(1, "other"));
    EXPECT_EQ(namer_.GetName(1), "vertex_1");
    // The suggestion is sanitized before it is derived; as "na__ve" is free, it gets no suffix.
    EXPECT_TRUE(namer_.SuggestName(3, "na\xc3\xafve"));
    EXPECT_EQ(namer_.GetName(3), "na__ve");
    EXPECT_TRUE(success_);
}

TEST_F(NamerTest, UnnamedIdsGetXPrefixDerivedWhenTaken) {
    // Id 9 takes the text that would be id 5's default name. Id 5 must then derive from its own
    // default, "x_5", and ends up as "x_5_1".
    EXPECT_TRUE(namer_.SuggestName(9, "x_5"));
    EXPECT_EQ(namer_.GetName(9), "x_5");
    EXPECT_EQ(namer_.GetName(5), "x_5_1");
    EXPECT_EQ(namer_.GetName(7), "x_7");
    EXPECT_EQ(namer_.LookupName(7), "x_7");
    // LookupName() only reads: unlike GetName() it gives id 8 no name, so the result is empty.
    EXPECT_EQ(namer_.LookupName(8), "");
}

// The id table (ReserveIds) changes where names are kept, never which names are taken: the same
// steps give the same names with no table, a table from the start, one made midway, and one that
// grows past ids already named.
enum class NamerStepKind { kGet, kSuggest, kReserve, kBind, kIsTaken };

// Steps that use no id carry 0 and steps that use no text carry "". Id 0 is still a real id for
// kGet, which names it "x_0".
struct NamerStep {
    NamerStepKind kind;
    uint32_t id;
    const char* text;
    /// The name for kGet, else "true" or "false".
    const char* expected;
};

// The steps run in order on one namer, so each expectation depends on those before it.
// NamerTableCase refers to steps by index, so inserting one moves the points where tables are
// made. Ids 19 and 20 lie on either side of the bound 20. 4294967296 is one more than a uint32_t
// can hold: if it wrapped to 0, binding "x_4294967296" would collide with the "x_0" taken earlier.
const NamerStep kDefaultNameSteps[] = {
    {NamerStepKind::kSuggest, 9, "x_5", "true"},
    {NamerStepKind::kGet, 9, "", "x_5"},
    {NamerStepKind::kGet, 5, "", "x_5_1"},
    {NamerStepKind::kReserve, 0, "x_12", "true"},
    {NamerStepKind::kIsTaken, 0, "x_12", "true"},
    {NamerStepKind::kGet, 12, "", "x_12_1"},
    {NamerStepKind::kGet, 25, "", "x_25"},
    {NamerStepKind::kSuggest, 3, "x_25", "true"},
    {NamerStepKind::kGet, 3, "", "x_25_1"},
    // Not the way a number is written: other names.
    {NamerStepKind::kIsTaken, 0, "x_05", "false"},
    {NamerStepKind::kBind, 6, "x_05", "true"},
    {NamerStepKind::kIsTaken, 0, "x_5", "true"},
    {NamerStepKind::kIsTaken, 0, "x_7", "false"},
    {NamerStepKind::kGet, 7, "", "x_7"},
    {NamerStepKind::kIsTaken, 0, "x_7", "true"},
    {NamerStepKind::kGet, 0, "", "x_0"},
    {NamerStepKind::kIsTaken, 0, "x_0", "true"},
    {NamerStepKind::kIsTaken, 0, "x_00", "false"},
    {NamerStepKind::kBind, 8, "x_", "true"},
    {NamerStepKind::kIsTaken, 0, "x_", "true"},
    {NamerStepKind::kBind, 10, "x_4294967296", "true"},
    {NamerStepKind::kIsTaken, 0, "x_4294967296", "true"},
    {NamerStepKind::kIsTaken, 0, "x_4294967295", "false"},
    {NamerStepKind::kGet, 19, "", "x_19"},
    {NamerStepKind::kGet, 20, "", "x_20"},
    {NamerStepKind::kSuggest, 11, "x_20", "true"},
    {NamerStepKind::kGet, 11, "", "x_20_1"},
    {NamerStepKind::kSuggest, 25, "other", "false"},
    {NamerStepKind::kGet, 25, "", "x_25"},
};

// Reservations must be listed by ascending step index, because the test walks them with one
// iterator that waits for the entry at its front.
struct NamerTableCase {
    const char* name;
    /// (step index, id bound) of each ReserveIds() call, made before that step.
    std::vector<std::pair<size_t, uint32_t>> reservations;
};

class NamerIdTableTest : public ::testing::TestWithParam<NamerTableCase> {};

TEST_P(NamerIdTableTest, GivesTheSameNames) {
    // This suite does not derive from NamerTest, so it sets up its own flag, stream and namer, in
    // the order that keeps the first two alive longer.
    bool success = true;
    StringStream errors;
    Namer namer{FailStream(&success, &errors)};
    auto reservation = GetParam().reservations.begin();
    for (size_t i = 0; i < std::size(kDefaultNameSteps); ++i) {
        // A loop, so that several reservations can precede the same step. With "TableGrows", bound
        // 20 is set before step 0 and bound 30 before step 9, when id 25 already has its name from
        // step 6.
        while (reservation != GetParam().reservations.end() && reservation->first == i) {
            namer.ReserveIds(reservation->second);
            ++reservation;
        }
        const NamerStep& step = kDefaultNameSteps[i];
        // Boolean results are turned into text so that all kinds of step share one comparison.
        std::string got;
        switch (step.kind) {
            case NamerStepKind::kGet:
                got = namer.GetName(step.id);
                break;
            case NamerStepKind::kSuggest:
                got = namer.SuggestName(step.id, step.text) ? "true" : "false";
                break;
            case NamerStepKind::kReserve:
                got = namer.ReserveName(step.text) ? "true" : "false";
                break;
            case NamerStepKind::kBind:
                got = namer.BindName(step.id, step.text) ? "true" : "false";
                break;
            case NamerStepKind::kIsTaken:
                got = namer.IsNameTaken(step.text) ? "true" : "false";
                break;
        }
        EXPECT_EQ(got, step.expected) << "step " << i;
    }
    // A suggestion for an id that already has a name returns false without being a failure, so the
    // flag must survive the whole list.
    EXPECT_TRUE(success) << errors.str();
}

// "TableMidway" makes the table before step 5, after "x_12" was reserved without one; id 12 must
// still find that name taken and become "x_12_1".
INSTANTIATE_TEST_SUITE_P(Namer,
                         NamerIdTableTest,
                         ::testing::Values(NamerTableCase{"NoTable", {}},
                                           NamerTableCase{"TableFirst", {{0, 20}}},
                                           NamerTableCase{"TableMidway", {{5, 20}}},
                                           NamerTableCase{"TableGrows", {{0, 20}, {9, 30}}}),
                         [](const ::testing::TestParamInfo<NamerTableCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(NamerTest, DefaultNameTakenInTheTableStillFailsToBindAgain) {
    // With bound 10, "x_4" is recorded in default_names_taken_ rather than name_to_id_, so the two
    // refusals below show that reserving and binding both consult that table.
    namer_.ReserveIds(10);
    EXPECT_EQ(namer_.GetName(4), "x_4");
    EXPECT_FALSE(namer_.ReserveName("x_4"));
    // Id 5 has no name yet, so the refusal can come only from the name, and the message repeats
    // the one from ReserveName().
    EXPECT_FALSE(namer_.BindName(5, "x_4"));
    EXPECT_FALSE(success_);
    EXPECT_EQ(errors_.str(),
              "internal error: name already registered: x_4"
              "internal error: name already registered: x_4");
}

TEST_F(NamerTest, DerivedNamesContinueFromTheLastSuffix) {
    // Finding a name leaves the counter on the free candidate, so asking again gives the same
    // answer. Only taking it moves the search on to "foo_1" and then "foo_2".
    EXPECT_EQ(namer_.FindUnusedDerivedName("foo"), "foo");
    EXPECT_EQ(namer_.FindUnusedDerivedName("foo"), "foo");  // Takes nothing.
    EXPECT_EQ(namer_.TakeDerivedName("foo"), "foo");
    EXPECT_EQ(namer_.TakeDerivedName("foo"), "foo_1");
    EXPECT_EQ(namer_.TakeDerivedName("foo"), "foo_2");
    EXPECT_TRUE(namer_.IsNameTaken("foo_2"));
}

TEST_F(NamerTest, BindAndReserveFailuresJoinWithoutSeparator) {
    EXPECT_TRUE(namer_.BindName(4, "a"));
    // "b" is free, so it is the id that causes the refusal; the message quotes the name the id
    // already holds, not the one requested.
    EXPECT_FALSE(namer_.BindName(4, "b"));
    EXPECT_FALSE(namer_.ReserveName("a"));
    EXPECT_FALSE(success_);
    EXPECT_EQ(errors_.str(),
              "internal error: ID 4 already has registered name: a"
              "internal error: name already registered: a");
}

TEST_F(NamerTest, MemberNamesGivenWinOverGenerated) {
    // Member 1 is given the text that would be generated for member 0. Given names are settled
    // first, so member 0 has to move to "field0_1" although its index is lower.
    EXPECT_TRUE(namer_.SuggestMemberName(10, 1, "field0"));
    EXPECT_FALSE(namer_.SuggestMemberName(10, 1, "again"));
    namer_.CompleteMemberNames(10, 2);
    EXPECT_EQ(namer_.NameOfMember(10, 0), "field0_1");
    EXPECT_EQ(namer_.NameOfMember(10, 1), "field0");

    // Struct 11 had no suggestions: completing it creates its entry and generates all three names.
    // Index 3 is just past the end and reads as empty, as does struct 12, which was never
    // completed.
    namer_.CompleteMemberNames(11, 3);
    EXPECT_EQ(namer_.NameOfMember(11, 0), "field0");
    EXPECT_EQ(namer_.NameOfMember(11, 2), "field2");
    EXPECT_EQ(namer_.NameOfMember(11, 3), "");
    EXPECT_EQ(namer_.NameOfMember(12, 0), "");

    EXPECT_TRUE(namer_.SuggestMemberName(13, 0, "a"));
    // Duplicates are accepted when suggested and separated only on completion, where the lower
    // index keeps the bare name.
    EXPECT_TRUE(namer_.SuggestMemberName(13, 1, "a"));
    // Index 7 can be recorded because the member count is not known yet; completing with 3 members
    // discards it.
    EXPECT_TRUE(namer_.SuggestMemberName(13, 7, "dropped"));
    namer_.CompleteMemberNames(13, 3);
    EXPECT_EQ(namer_.NameOfMember(13, 0), "a");
    EXPECT_EQ(namer_.NameOfMember(13, 1), "a_1");
    EXPECT_EQ(namer_.NameOfMember(13, 2), "field2");
    EXPECT_EQ(namer_.NameOfMember(13, 7), "");
    // Member names are a space of their own.
    EXPECT_FALSE(namer_.IsNameTaken("a"));
}

// RegisterNames over modules: each row is the module's debug section and entry points, and the
// names asked for afterwards.
struct RegisterNamesCase {
    const char* name;
    /// Entry points and execution modes.
    const char* entry_points;
    /// OpName and OpMemberName instructions.
    const char* names;
    /// "id=name" pairs, or "id.member=name" for members.
    std::vector<std::string> expected;
    /// False for modules the validator refuses (one function as the entry point of two stages
    /// gets execution modes only one of them allows; a member name past the last member).
    bool validated = true;
};

// Four void functions %10 to %13, a struct %20 of three members, a variable %21. A module
// without an entry point of its own gets %13 as "ep".
const char kNamesBody[] = R"(
%void = OpTypeVoid
%fn = OpTypeFunction %void
%u32 = OpTypeInt 32 0
%20 = OpTypeStruct %u32 %u32 %u32
%ptr = OpTypePointer Private %20
%21 = OpVariable %ptr Private
%10 = OpFunction %void None %fn
%30 = OpLabel
OpReturn
OpFunctionEnd
%11 = OpFunction %void None %fn
%31 = OpLabel
OpReturn
OpFunctionEnd
%12 = OpFunction %void None %fn
%32 = OpLabel
OpReturn
OpFunctionEnd
%13 = OpFunction %void None %fn
%33 = OpLabel
OpReturn
OpFunctionEnd
)";

// Entry point names are settled before OpName, so an OpName on an entry point's function has no
// effect, and with two entry points on one function the first wins. "EmptyOpNameSkipped" expects
// "x_10" because an empty text passed on as a suggestion would have become "empty".
const RegisterNamesCase kRegisterNamesCases[] = {
    {"EntryPointNamesFunction", "OpEntryPoint GLCompute %10 \"main\"\n", "", {"10=main"}},
    {"OpNameOnEntryPointIgnored",
     "OpEntryPoint GLCompute %10 \"main\"\n",
     "OpName %10 \"other\"\n",
     {"10=main"}},
    {"UnderscoreEntryPoint",
     "OpEntryPoint GLCompute %10 \"_main\"\n",
     "OpName %11 \"_main\"\n",
     {"10=x_main", "11=x_main_1"}},
    {"TwoEntryPointsOneFunction",
     "OpEntryPoint GLCompute %10 \"comp\"\nOpEntryPoint Fragment %10 \"frag\"\n",
     "",
     {"10=comp", "11=x_11"},
     false},
    {"SameNameTwoStagesOneFunction",
     "OpEntryPoint GLCompute %10 \"main\"\nOpEntryPoint Fragment %10 \"main\"\n",
     "",
     {"10=main"},
     false},
    {"MainTwice",
     "OpEntryPoint GLCompute %10 \"main\"\nOpEntryPoint Fragment %11 \"main\"\n",
     "",
     {"10=main", "11=main_1"}},
    {"ReservedOpName",
     "",
     "OpName %10 \"vertex\"\nOpName %11 \"vertex\"\n",
     {"10=vertex_1", "11=vertex_2"}},
    {"EmptyOpNameSkipped", "", "OpName %10 \"\"\n", {"10=x_10"}},
    {"FirstOpNameWins", "", "OpName %10 \"a\"\nOpName %10 \"b\"\n", {"10=a"}},
    {"OpNameTakesDefaultOfOther", "", "OpName %12 \"x_11\"\n", {"12=x_11", "11=x_11_1"}},
    {"NonAscii", "", "OpName %10 \"na\xc3\xafve\"\n", {"10=na__ve"}},
    {"MemberNames",
     "",
     "OpMemberName %20 1 \"field0\"\nOpMemberName %20 2 \"b\"\nOpMemberName %20 7 \"gone\"\n",
     {"20.0=field0_1", "20.1=field0", "20.2=b", "20.7="},
     false},
    {"MembersUnnamed", "", "", {"20.0=field0", "20.1=field1", "20.2=field2"}},
};

class RegisterNamesTest : public ::testing::TestWithParam<RegisterNamesCase> {};

// Builds a module from the row, parses it, then asks the parser's namer for the expected names.
// The keys are the numbers written in the assembly text, so those must survive assembling.
TEST_P(RegisterNamesTest, NamesIds) {
    const RegisterNamesCase& c = GetParam();
    // Collected apart from the entry points because SPIR-V's module layout wants every
    // OpEntryPoint before the first OpExecutionMode, and both before the debug names.
    std::string entry_modes;
    // Each entry point needs its execution mode lines for the validator.
    std::string entry_points = c.entry_points;
    if (entry_points.empty()) {
        entry_points = "OpEntryPoint GLCompute %13 \"ep\"\n";
    }
    // "GLCompute " is 10 characters long, so at + 10 is the '%' and three characters give an id
    // such as "%10". This works only for ids of two digits.
    for (size_t at = entry_points.find("GLCompute %"); at != std::string::npos;
         at = entry_points.find("GLCompute %", at + 1)) {
        entry_modes += "OpExecutionMode " + entry_points.substr(at + 10, 3) + " LocalSize 1 1 1\n";
    }
    // Same scheme with "Fragment ", 9 characters long. A function that is the entry point of both
    // stages gets both modes, which is what makes those rows fail validation.
    for (size_t at = entry_points.find("Fragment %"); at != std::string::npos;
         at = entry_points.find("Fragment %", at + 1)) {
        entry_modes += "OpExecutionMode " + entry_points.substr(at + 9, 3) + " OriginUpperLeft\n";
    }
    const std::string text =
        std::string(test::kPreamble) + entry_points + entry_modes + c.names + kNamesBody;
    std::string error;
    const std::vector<uint32_t> words = test::Assemble(text, &error);
    ASSERT_FALSE(words.empty()) << error;
    // Checked in both directions: a row marked as not validated must really be refused, so the
    // flag cannot go stale unnoticed.
    ASSERT_EQ(test::Validate(words).empty(), c.validated) << test::Validate(words);
    ASTParser parser(
        words, c.validated ? ValidationKind::kValidate : ValidationKind::kSkipValidationForTesting);
    ASSERT_TRUE(parser.ParseModule()) << parser.error();
    for (const std::string& expected : c.expected) {
        // Splits at the first '='. "20.0=field0_1" gives the key "20.0" and the name "field0_1",
        // while "20.7=" gives an empty name, meaning the member must have none.
        const size_t eq = expected.find('=');
        const std::string key = expected.substr(0, eq);
        const std::string name = expected.substr(eq + 1);
        // A dot marks a member: the number before it is the struct's id, the one after it the
        // member index.
        if (const size_t dot = key.find('.'); dot != std::string::npos) {
            EXPECT_EQ(parser.namer().NameOfMember(std::stoul(key.substr(0, dot)),
                                                  std::stoul(key.substr(dot + 1))),
                      name)
                << expected;
        } else {
            // GetName() names an id that has no name yet, so rows can expect defaults such as
            // "x_11". Such a query changes the namer, so the order of pairs in a row can matter.
            EXPECT_EQ(parser.namer().GetName(std::stoul(key)), name) << expected;
        }
    }
    // Checked after the queries, since GetName() may itself take names and a failure there would
    // show only now.
    EXPECT_TRUE(parser.success()) << parser.error();
}

INSTANTIATE_TEST_SUITE_P(Namer,
                         RegisterNamesTest,
                         ::testing::ValuesIn(kRegisterNamesCases),
                         [](const ::testing::TestParamInfo<RegisterNamesCase>& info) {
                             return std::string(info.param.name);
                         });

// Unlike "_main", which is accepted and becomes "x_main", an entry point name starting with a
// digit stops the parse instead of being sanitized.
TEST(RegisterNamesFailureTest, EntryPointNameMustBeWgslIdentifier) {
    const std::string text = std::string(test::kPreamble) +
                             "OpEntryPoint GLCompute %10 \"1main\"\n"
                             "OpExecutionMode %10 LocalSize 1 1 1\n" +
                             kNamesBody;
    std::string error;
    const std::vector<uint32_t> words = test::Assemble(text, &error);
    ASSERT_FALSE(words.empty()) << error;
    // The module is valid SPIR-V, which accepts any string as an entry point name, so the refusal
    // below is the reader's own.
    ASSERT_EQ(test::Validate(words), "");
    ASTParser parser(words);
    EXPECT_FALSE(parser.ParseModule());
    // Compares the whole error text, so a second message joined to the first would fail the test
    // too.
    EXPECT_EQ(parser.error(), "entry point name is not a valid WGSL identifier: 1main");
}

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser
