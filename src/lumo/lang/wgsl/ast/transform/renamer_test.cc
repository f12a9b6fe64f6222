// Tests of Renamer: what each target renames and keeps, requested names, built-in names that are
// never renamed, the word lists, and fresh names that must not merge with kept names (checked by
// text and on lavapipe).

#include "lumo/lang/wgsl/ast/transform/renamer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/common/keywords.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Runs small WGSL programs through Renamer and compares the normalised output text, then checks
// the word lists and a table of single names. This helper puts target and requested names into a
// Config record; tests of the case without a record call test::Run directly. Expected texts depend
// on the numbering of fresh names, which follows the order in which the clone meets them. One test
// instead runs a program on Vulkan before and after renaming and compares the buffers.
test::RunOutcome RunRenamer(const std::string& wgsl,
                            Renamer::Target target,
                            std::unordered_map<std::string, std::string> requested = {}) {
    DataMap inputs;
    inputs.Add<Renamer::Config>(target, std::move(requested));
    return test::Run<Renamer>(wgsl, inputs);
}

// Holds several kinds of user name (struct, member, buffer, function, parameter, local, entry
// point) next to built-in ones that must stay: vec4f, abs and the swizzles .xyz, .y and .w.
constexpr const char* kRenamerProgram = R"(
struct S { member : f32, }
@group(0) @binding(0) var<storage, read_write> buf : array<vec4f>;
fn helper(s : S) -> f32 {
  var local : vec4f = vec4f(s.member);
  return local.xyz.y + abs(local.w);
}
@compute @workgroup_size(1) fn main() {
  buf[0] = vec4f(helper(S(1.0)));
}
)";

TEST(RenamerTest, AllRenamesEveryUserName) {
    // Numbers follow first occurrence: S is lumo_symbol, its member _1, then buf, helper, s, local
    // and main up to _6. Later occurrences, such as the parameter's type or the call S(1.0), reuse
    // the first name.
    const std::string expected = test::Normalize(R"(
struct lumo_symbol { lumo_symbol_1 : f32, }
@group(0) @binding(0) var<storage, read_write> lumo_symbol_2 : array<vec4f>;
fn lumo_symbol_3(lumo_symbol_4 : lumo_symbol) -> f32 {
  var lumo_symbol_5 : vec4f = vec4f(lumo_symbol_4.lumo_symbol_1);
  return lumo_symbol_5.xyz.y + abs(lumo_symbol_5.w);
}
@compute @workgroup_size(1) fn lumo_symbol_6() {
  lumo_symbol_2[0] = vec4f(lumo_symbol_3(lumo_symbol(1.0)));
}
)");
    auto all = RunRenamer(kRenamerProgram, Renamer::Target::kAll);
    ASSERT_TRUE(all.valid) << all.text;
    EXPECT_EQ(all.text, expected);
    // Without a Config every user-declared identifier is renamed as well.
    auto no_config = test::Run<Renamer>(kRenamerProgram);
    ASSERT_TRUE(no_config.valid) << no_config.text;
    EXPECT_EQ(no_config.text, expected);
    // So does a target value outside the enumeration.
    auto other = RunRenamer(kRenamerProgram, static_cast<Renamer::Target>(7));
    // 7 matches no case of the switch on the target, so the return after it decides.
    EXPECT_EQ(other.text, expected);
}

// The members of a built-in result structure, enumerants and diagnostic rule names keep their
// names even under kAll.
TEST(RenamerTest, AllKeepsBuiltinNames) {
    auto out = test::Run<Renamer>(R"(
diagnostic(off, derivative_uniformity);
@group(0) @binding(0) var<storage, read_write> buf : array<f32>;
@fragment fn frag(@builtin(position) pos : vec4f) -> @location(0) vec4f {
  let m = modf(pos.x);
  let f = frexp(pos.y);
  buf[0] = m.fract + m.whole + f.fract + f32(f.exp);
  @diagnostic(warning, derivative_uniformity) { _ = dpdx(1.0); }
  return vec4f();
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    // Only buf, frag, pos, m and f are declared by the program, hence five new names. The f32 in
    // f32(f.exp) stays as a conversion to a built-in type, while the variable f before .exp
    // changes.
    EXPECT_EQ(out.text, test::Normalize(R"(
diagnostic(off, derivative_uniformity);
@group(0) @binding(0) var<storage, read_write> lumo_symbol : array<f32>;
@fragment fn lumo_symbol_1(@builtin(position) lumo_symbol_2 : vec4f) -> @location(0) vec4f {
  let lumo_symbol_3 = modf(lumo_symbol_2.x);
  let lumo_symbol_4 = frexp(lumo_symbol_2.y);
  lumo_symbol[0] = lumo_symbol_3.fract + lumo_symbol_3.whole + lumo_symbol_4.fract + f32(lumo_symbol_4.exp);
  @diagnostic(warning, derivative_uniformity) { _ = dpdx(1.0); }
  return vec4f();
}
)"));
}

// sign and line are HLSL words; value and main are not, so the entry point keeps its name here,
// unlike under kGlsl.
TEST(RenamerTest, HlslRenamesOnlyReservedWords) {
    auto out = RunRenamer(R"(
fn sign(value : f32) -> f32 { let line = value; return line; }
@compute @workgroup_size(1) fn main() { _ = sign(1.0); }
)",
                          Renamer::Target::kHlsl);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_symbol(value : f32) -> f32 { let lumo_symbol_1 = value; return lumo_symbol_1; }
@compute @workgroup_size(1) fn main() { _ = lumo_symbol(1.0); }
)"));
}

TEST(RenamerTest, GlslRenamesPrefixAndDoubleUnderscore) {
    auto out = RunRenamer(R"(
fn gl_thing() -> i32 { let a__b = 1; let a_b = 2; let texture = 3; return a__b + a_b + texture; }
@compute @workgroup_size(1) fn main() { _ = gl_thing(); }
)",
                          Renamer::Target::kGlsl);
    ASSERT_TRUE(out.valid) << out.text;
    // gl_thing goes by its prefix, a__b by the double underscore, texture and main by the word
    // list. a_b matches none of these and stays.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_symbol() -> i32 { let lumo_symbol_1 = 1; let a_b = 2; let lumo_symbol_2 = 3; return lumo_symbol_1 + a_b + lumo_symbol_2; }
@compute @workgroup_size(1) fn lumo_symbol_3() { _ = lumo_symbol(); }
)"));
}

// The entry point gets the requested name though it is no reserved word, and exactly that name:
// an identifier that already bears it is renamed away, also when it is cloned first.
TEST(RenamerTest, RequestedNameIsExact) {
    auto out = RunRenamer(R"(
fn velt_entry_point() -> i32 { return 1; }
@compute @workgroup_size(1) fn main() { _ = velt_entry_point(); }
)",
                          Renamer::Target::kHlsl, {{"main", "velt_entry_point"}});
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
fn lumo_symbol() -> i32 { return 1; }
@compute @workgroup_size(1) fn velt_entry_point() { _ = lumo_symbol(); }
)"));
    // Under kAll main would get a fresh name, but requested names are reserved before fresh ones
    // are made, so the request wins.
    auto all = RunRenamer("@compute @workgroup_size(1) fn main() {}\n", Renamer::Target::kAll,
                          {{"main", "velt_entry_point"}});
    EXPECT_EQ(all.text, test::Normalize("@compute @workgroup_size(1) fn velt_entry_point() {}\n"));
}

// A fresh name must not be a kept name cloned later: `line` becoming "lumo_symbol" would make it
// the module-scope `lumo_symbol` declared after the function (f() would return 2, not 6). With
// "velt_entry_point" requested for `main`, the function already bearing that name moves away.
constexpr const char* kFreshNameProgram = R"(
@group(0) @binding(0) var<storage, read_write> result : array<i32, 1>;
fn velt_entry_point() -> i32 { return 10; }
fn f() -> i32 { let line = 1; return line + lumo_symbol; }
var<private> lumo_symbol : i32 = 5;
@compute @workgroup_size(1) fn main() { result[0] = f() + velt_entry_point(); }
)";

TEST(RenamerTest, FreshNamesNeverMergeWithKeptNames) {
    auto out =
        RunRenamer(kFreshNameProgram, Renamer::Target::kHlsl, {{"main", "velt_entry_point"}});
    ASSERT_TRUE(out.valid) << out.text;
    // The kept lumo_symbol is entered before the clone, so fresh names start at _1: first the
    // function that has to give up velt_entry_point, then line.
    EXPECT_EQ(out.text, test::Normalize(R"(
@group(0) @binding(0) var<storage, read_write> result : array<i32, 1>;
fn lumo_symbol_1() -> i32 { return 10; }
fn f() -> i32 { let lumo_symbol_2 = 1; return lumo_symbol_2 + lumo_symbol; }
var<private> lumo_symbol : i32 = 5;
@compute @workgroup_size(1) fn velt_entry_point() { result[0] = (f() + lumo_symbol_1()); }
)"));
}

// Complements the text comparison: a program with two names merged could still be valid, and
// running it shows the wrong value.
TEST(RenamerVulkanTest, RenamedProgramComputesTheSame) {
    test::ParsedProgram in = test::ParseAndResolve(kFreshNameProgram);
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    const std::vector<std::vector<uint32_t>> buffers = {{0}};
    test::VulkanOutcome before = test::RunOnVulkan(in.program, "main", buffers);
    if (!before.skipped.empty()) {
        GTEST_SKIP() << before.skipped;
    }
    ASSERT_EQ(before.failure, "");
    // f() gives 1 + 5 = 6 and velt_entry_point() gives 10, so 16. Were line to become the module
    // variable, f() would give 2 and the sum would be 12.
    EXPECT_EQ(before.buffers[0], std::vector<uint32_t>{16});

    Manager manager;
    manager.Add<Renamer>();
    DataMap inputs;
    inputs.Add<Renamer::Config>(
        Renamer::Target::kHlsl,
        std::unordered_map<std::string, std::string>{{"main", "velt_entry_point"}});
    DataMap outputs;
    Program renamed = manager.Run(in.program, inputs, outputs);
    ASSERT_TRUE(renamed.IsValid()) << renamed.Diagnostics().Str();
    // The entry point must be asked for under its requested name, as the renamed program has no
    // main.
    test::VulkanOutcome after = test::RunOnVulkan(renamed, "velt_entry_point", buffers);
    ASSERT_EQ(after.failure, "");
    EXPECT_EQ(after.buffers, before.buffers);
}

TEST(RenamerTest, WordListsAreSortedAndUnique) {
    auto check = [](std::span<const std::string_view> words, size_t count) {
        EXPECT_EQ(words.size(), count);
        // a >= b finds a pair out of order as well as a duplicate, so one search proves the
        // strictly ascending order that the binary search in Renamer needs.
        EXPECT_TRUE(std::adjacent_find(words.begin(), words.end(),
                                       [](std::string_view a, std::string_view b) {
                                           return a >= b;
                                       }) == words.end());
    };
    check(Renamer::GlslWords(), 358);
    check(Renamer::MslWords(), 270);
    // The 570 HLSL words with the real spellings of the three misspelt ones, f16tof32 and the
    // intrinsics the HLSL writers emit.
    check(hlsl::Keywords(), 587);
}

/// One name under one target, and whether it is renamed.
struct RenameCase {
    // Suffix of the generated test name. GoogleTest wants these unique and made of letters, digits
    // and underscores, which the identifier itself need not be.
    const char* name;
    Renamer::Target target;
    const char* identifier;
    bool renamed;
};

class RenamerMembershipTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenamerMembershipTest, RenamedOrKept) {
    const RenameCase& c = GetParam();
    const std::string ident = c.identifier;
    // The name is declared and then read, so a rename that missed one of the two would leave an
    // unresolved name and an invalid program.
    auto out = RunRenamer("fn f() { let " + ident + " = 1; _ = " + ident + "; }\n", c.target);
    ASSERT_TRUE(out.valid) << out.text;
    // The blank after the name makes the search match the whole identifier: "let line " does not
    // occur in "let lineage = 1". Not finding it means that the name was changed.
    EXPECT_EQ(out.text.find("let " + ident + " ") == std::string::npos, c.renamed) << out.text;
}

// Some names appear under two targets, or in two spellings, with opposite results: line is renamed
// for HLSL but kept for GLSL, gl_x is renamed for GLSL but kept for Metal, and Line is kept where
// line is not.
const std::vector<RenameCase> kRenameCases = {
    {"HlslLine", Renamer::Target::kHlsl, "line", true},
    {"HlslValue", Renamer::Target::kHlsl, "value", false},
    {"HlslFloat4", Renamer::Target::kHlsl, "float4", true},
    {"HlslDeviceMemoryBarrier", Renamer::Target::kHlsl, "DeviceMemoryBarrierWithGroupSync", true},
    {"HlslGroupMemoryBarrier", Renamer::Target::kHlsl, "GroupMemoryBarrierWithGroupSync", true},
    {"HlslHullShader", Renamer::Target::kHlsl, "HullShader", true},
    {"HlslF16ToF32", Renamer::Target::kHlsl, "f16tof32", true},
    {"HlslWaveGetLaneIndex", Renamer::Target::kHlsl, "WaveGetLaneIndex", true},
    {"HlslPackU8", Renamer::Target::kHlsl, "pack_u8", true},
    {"HlslCaseMatters", Renamer::Target::kHlsl, "Line", false},
    {"HlslNonAscii", Renamer::Target::kHlsl, "caf\xc3\xa9", true},
    {"GlslMix", Renamer::Target::kGlsl, "mix", true},
    {"GlslPrefix", Renamer::Target::kGlsl, "gl_x", true},
    {"GlslDoubleUnderscore", Renamer::Target::kGlsl, "a__b", true},
    {"GlslSingleUnderscore", Renamer::Target::kGlsl, "a_b", false},
    {"GlslLine", Renamer::Target::kGlsl, "line", false},
    {"MslKernel", Renamer::Target::kMsl, "kernel", true},
    {"MslGlPrefix", Renamer::Target::kMsl, "gl_x", false},
    {"MslValue", Renamer::Target::kMsl, "value", false},
    {"AllValue", Renamer::Target::kAll, "value", true},
};

// Makes one test per row, named after it, so a failure reads as HlslLine rather than as an index.
INSTANTIATE_TEST_SUITE_P(Names,
                         RenamerMembershipTest,
                         ::testing::ValuesIn(kRenameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::ast::transform
