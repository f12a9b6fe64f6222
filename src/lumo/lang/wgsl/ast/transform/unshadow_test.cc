// Tests of Unshadow: which declarations get new names, in what order names are drawn, and that
// uses follow their declaration.

#include "lumo/lang/wgsl/ast/transform/unshadow.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

struct UnshadowCase {
    const char* name;
    const char* in;
    const char* out;
};

const UnshadowCase kUnshadowCases[] = {
    {"ParameterShadowsModuleVar",
     R"(var<private> x : i32;
fn f(x : i32) -> i32 { return x + 1; }
fn g() -> i32 { return x; })",
     R"(var<private> x : i32;
fn f(x_1 : i32) -> i32 { return x_1 + 1; }
fn g() -> i32 { return x; })"},
    {"InnerLetShadowsOuterLet", "fn f() { var b : i32; let a = 1; { let a = 2; b = a; } b = a; }",
     "fn f() { var b : i32; let a = 1; { let a_1 = 2; b = a_1; } b = a; }"},
    // Names are drawn in module order, and a name of the source (`x_1`) is skipped.
    {"NamesInModuleOrderSkippingSourceNames",
     R"(var<private> x : i32;
var<private> x_1 : i32;
fn f() { var x = 1; x = x + x_1; }
fn g() { let x = 2.0; _ = x; })",
     R"(var<private> x : i32;
var<private> x_1 : i32;
fn f() { var x_2 = 1; x_2 = x_2 + x_1; }
fn g() { let x_3 = 2.0; _ = x_3; })"},
    {"ConstShadowsModuleName",
     R"(const c = 3;
fn f() -> i32 { const c = 4; return c; })",
     R"(const c = 3;
fn f() -> i32 { const c_1 = 4; return c_1; })"},
    // A local or parameter that shadows a structure, alias or function name gets a new name; the
    // type, the function and structure members keep theirs.
    {"ShadowingTypeAndFunctionNames",
     R"(struct S { m : i32, }
fn h() -> i32 { return 1; }
alias A = i32;
fn f(A : A) -> i32 { let S = S(2); let h = h(); let m = S.m; return h + m + A; })",
     R"(struct S { m : i32, }
fn h() -> i32 { return 1; }
alias A = i32;
fn f(A_1 : A) -> i32 { let S_1 = S(2); let h_1 = h(); let m = S_1.m; return h_1 + m + A_1; })"},
    // The declaration's initializer still names the outer variable.
    {"InitializerNamesOuter", "fn f() { var a = 1; { var a = a + 1; a = 2; } }",
     "fn f() { var a = 1; { var a_1 = a + 1; a_1 = 2; } }"},
    {"ParametersBeforeBody",
     R"(var<private> p : i32;
var<private> q : i32;
fn f(q : i32) -> i32 { let p = q; return p; })",
     R"(var<private> p : i32;
var<private> q : i32;
fn f(q_1 : i32) -> i32 { let p_1 = q_1; return p_1; })"},
};

class UnshadowTest : public ::testing::TestWithParam<UnshadowCase> {};

TEST_P(UnshadowTest, Renames) {
    auto out = test::Run<Unshadow>(GetParam().in);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(,
                         UnshadowTest,
                         ::testing::ValuesIn(kUnshadowCases),
                         [](const ::testing::TestParamInfo<UnshadowCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(UnshadowNothingToDoTest, NoShadowing) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
var<private> x : i32;
fn f(y : i32) -> i32 { let z = y; { let w = z; return w + x; } }
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(Unshadow().Apply(in.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::ast::transform
