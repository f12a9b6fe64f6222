// Tests of PassWorkgroupIdAsArgument: the private copy of the workgroup id replaced by parameters
// up the call graph, by expected text.

#include "lumo/lang/spirv/reader/ast_lower/pass_workgroup_id_as_argument.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"

namespace lumo::spirv::reader {
namespace {

// Runs the transform on small WGSL programs and compares the printed result with expected text.
// Each table row becomes one parameterized test: its input goes through RunTransform, which must
// report no error, and its expected output is normalized first, so layout differences do not
// matter. A row expecting "<unchanged>" checks that the transform returned no program.
struct WorkgroupIdCase {
    const char* name;
    const char* in;
    const char* out;
};

// The rows cover an entry point without the id, a chain of three functions that each gain a
// parameter, a copy through bitcast where the added parameter takes the variable's vec3i type, and
// a copy that is removed although nothing reads it.
const WorkgroupIdCase kWorkgroupIdCases[] = {
    {"NoWorkgroupIdIsNoChange",
     "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i : u32) { }",
     "<unchanged>"},
    {"ReaderAndCaller",
     "var<private> x : vec3u;\nfn f() -> u32 { return x.y; }\n"
     "fn g() -> u32 { return f() + x.x; }\n"
     "fn main_1() { _ = g(); }\n"
     "@compute @workgroup_size(1) fn main(@builtin(workgroup_id) w : vec3u) { x = w; main_1(); "
     "}",
     "fn f(lumo_wgid : vec3u) -> u32 { return lumo_wgid.y; }\n"
     "fn g(lumo_wgid_1 : vec3u) -> u32 { return f(lumo_wgid_1) + lumo_wgid_1.x; }\n"
     "fn main_1(lumo_wgid_2 : vec3u) { _ = g(lumo_wgid_2); }\n"
     "@compute @workgroup_size(1) fn main(@builtin(workgroup_id) w : vec3u) { main_1(w); }"},
    {"Bitcast",
     "var<private> x : vec3i;\nfn f() -> i32 { return x.x; }\n"
     "@compute @workgroup_size(1) fn main(@builtin(workgroup_id) w : vec3u) { "
     "x = bitcast<vec3i>(w); _ = f(); }",
     "fn f(lumo_wgid : vec3i) -> i32 { return lumo_wgid.x; }\n"
     "@compute @workgroup_size(1) fn main(@builtin(workgroup_id) w : vec3u) { "
     "let lumo_wgid_bitcast = bitcast<vec3i>(w); _ = f(lumo_wgid_bitcast); }"},
    {"UnreadCopyGoes",
     "var<private> x : vec3u;\n"
     "@compute @workgroup_size(1) fn main(@builtin(workgroup_id) w : vec3u) { x = w; }",
     "@compute @workgroup_size(1) fn main(@builtin(workgroup_id) w : vec3u) { }"},
};

class PassWorkgroupIdAsArgumentTest : public ::testing::TestWithParam<WorkgroupIdCase> {};

TEST_P(PassWorkgroupIdAsArgumentTest, ExpectedText) {
    const WorkgroupIdCase& c = GetParam();
    PassWorkgroupIdAsArgument transform;
    const test::LowerOutcome outcome = test::RunTransform(transform, c.in);
    EXPECT_EQ(outcome.error, "");
    // The marker is not WGSL, so it is compared as it stands; other texts are parsed and printed
    // like the output.
    const std::string expected =
        std::string(c.out) == "<unchanged>" ? c.out : test::Normalize(c.out);
    EXPECT_EQ(outcome.text, expected);
}

INSTANTIATE_TEST_SUITE_P(Lower,
                         PassWorkgroupIdAsArgumentTest,
                         ::testing::ValuesIn(kWorkgroupIdCases),
                         [](const ::testing::TestParamInfo<WorkgroupIdCase>& info) {
                             // GoogleTest puts this string in the test's name, so row names must
                             // be unique and made of letters and digits.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader
