// Tests of FoldTrivialLets: which lets are substituted where, by expected text.

#include "lumo/lang/spirv/reader/ast_lower/fold_trivial_lets.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"

namespace lumo::spirv::reader {
namespace {

struct FoldCase {
    const char* name;
    const char* in;
    const char* out;
};

const FoldCase kFoldCases[] = {
    {"IntoTheNextAssignment",
     "var<private> a : i32; var<private> b : i32; var<private> x : i32;\n"
     "fn f() { let t = a + b; x = t; }",
     "var<private> a : i32; var<private> b : i32; var<private> x : i32;\n"
     "fn f() { x = a + b; }"},
    {"NeverIntoAReturn",
     "var<private> a : i32; var<private> b : i32;\nfn f() -> i32 { let t = a + b; return t; }",
     "var<private> a : i32; var<private> b : i32;\nfn f() -> i32 { let t = a + b; return t; }"},
    {"UsedTwiceStays",
     "var<private> a : i32; var<private> b : i32; var<private> x : i32;\n"
     "fn f() { let t = a + b; x = t; x = t; }",
     "var<private> a : i32; var<private> b : i32; var<private> x : i32;\n"
     "fn f() { let t = a + b; x = t; x = t; }"},
    // A copy of a name goes into every use the window reaches, and then away.
    {"CopyOfANameEverywhereInTheWindow",
     "var<private> x : i32;\n"
     "fn f(y : i32) { let c = y; let d = c + 1; let e = c + 2; x = c + d + e; }",
     "var<private> x : i32;\nfn f(y : i32) { x = y + (y + 1) + (y + 2); }"},
    {"CopyUsedPastTheWindowStays",
     "var<private> x : i32;\nfn f(y : i32) { let c = y; x = c; x = c; }",
     "var<private> x : i32;\nfn f(y : i32) { let c = y; x = y; x = c; }"},
    {"ChainFoldsWhole",
     "var<private> a : i32; var<private> x : i32;\n"
     "fn f() { let p = a * 2; let q = p + 1; let r = q - 3; x = r; }",
     "var<private> a : i32; var<private> x : i32;\nfn f() { x = a * 2 + 1 - 3; }"},
    {"SideEffectsAreNeverMoved",
     "var<private> x : i32;\nfn g() -> i32 { x = 1; return 2; }\n"
     "fn f() { let t = g(); x = t; }",
     "var<private> x : i32;\nfn g() -> i32 { x = 1; return 2; }\n"
     "fn f() { let t = g(); x = t; }"},
    {"OnlyTheIfCondition",
     "var<private> a : i32; var<private> x : i32;\n"
     "fn f() { let c = a > 1; let v = a + 5; if c { x = v; } }",
     "var<private> a : i32; var<private> x : i32;\n"
     "fn f() { let v = a + 5; if a > 1 { x = v; } }"},
};

class FoldTrivialLetsTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTrivialLetsTest, ExpectedText) {
    const FoldCase& c = GetParam();
    FoldTrivialLets transform;
    const test::LowerOutcome outcome = test::RunTransform(transform, c.in);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.text, test::Normalize(c.out));
}

INSTANTIATE_TEST_SUITE_P(Lower,
                         FoldTrivialLetsTest,
                         ::testing::ValuesIn(kFoldCases),
                         [](const ::testing::TestParamInfo<FoldCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader
