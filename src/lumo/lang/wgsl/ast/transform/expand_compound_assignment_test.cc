// Tests of ExpandCompoundAssignment: each form of left-hand side, increments and decrements, and
// declarations hoisted out of a for-loop's continuing statement.

#include "lumo/lang/wgsl/ast/transform/expand_compound_assignment.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

struct ExpandCompoundAssignmentCase {
    const char* name;
    const char* in;
    const char* out;
};

const ExpandCompoundAssignmentCase kExpandCompoundAssignmentCases[] = {
    {"Identifier", "fn f() { var x = 0; x += 1; }", "fn f() { var x = 0; x = x + 1; }"},
    {"MembersOfIdentifiers",
     "struct S { f : f32, }\nfn f() { var s : S; var v : vec2f; s.f *= 2.0; v.y -= 1.0; }",
     "struct S { f : f32, }\nfn f() { var s : S; var v : vec2f; s.f = s.f * 2.0; v.y = v.y - 1.0; "
     "}"},
    {"IncrementDecrement", "fn f() { var n = 0; var u = 0u; n++; n--; u++; u--; }",
     "fn f() { var n = 0; var u = 0u; n = n + 1; n = n - 1; u = u + 1; u = u - 1; }"},
    {"ArrayElementWithCall",
     R"(var<private> a : array<i32, 4>;
fn g() -> i32 { return 1; }
fn f() { a[g()] += 1; })",
     R"(var<private> a : array<i32, 4>;
fn g() -> i32 { return 1; }
fn f() { let lumo_symbol = &a[g()]; *lumo_symbol = *lumo_symbol + 1; })"},
    {"VectorElement", "fn f() { var v : vec4f; var i = 1; v[i] += 1.0; }",
     R"(fn f() { var v : vec4f; var i = 1;
  let lumo_symbol = &v; let lumo_symbol_1 = i;
  (*lumo_symbol)[lumo_symbol_1] = (*lumo_symbol)[lumo_symbol_1] + 1.0; })"},
    {"ComponentOfVectorElement", "fn f() { var a : array<vec2f, 4>; var i = 1; a[i].y += 1.0; }",
     R"(fn f() { var a : array<vec2f, 4>; var i = 1;
  let lumo_symbol = &a[i]; (*lumo_symbol).y = (*lumo_symbol).y + 1.0; })"},
    {"VectorElementThroughPointer", "fn f(p : ptr<function, vec4f>, i : i32) { p[i] += 1.0; }",
     R"(fn f(p : ptr<function, vec4f>, i : i32) {
  let lumo_symbol = p; let lumo_symbol_1 = i;
  (*lumo_symbol)[lumo_symbol_1] = (*lumo_symbol)[lumo_symbol_1] + 1.0; })"},
    {"Dereference", "fn f(p : ptr<function, i32>) { *p += 1; }",
     "fn f(p : ptr<function, i32>) { let lumo_symbol = &*p; *lumo_symbol = *lumo_symbol + 1; }"},
    {"ContinuingStatement",
     R"(var<private> a : array<i32, 4>;
fn g() -> i32 { return 1; }
fn f() { for (var i = 0; i < 4; a[g()] += 1) { i++; } })",
     R"(var<private> a : array<i32, 4>;
fn g() -> i32 { return 1; }
fn f() {
  {
    var i = 0;
    loop {
      if !(i < 4) { break; }
      { i = i + 1; }
      continuing {
        let lumo_symbol = &a[g()];
        *lumo_symbol = *lumo_symbol + 1;
      }
    }
  }
})"},
    {"IncrementInContinuingNeedsNoHoist", "fn f() { for (var i = 0; i < 4; i++) { } }",
     "fn f() { for (var i = 0; i < 4; i = i + 1) { } }"},
    {"SourceNameSkipped",
     R"(fn f() { var lumo_symbol = 0; var a : array<i32, 2>; a[lumo_symbol] *= 2; })",
     R"(fn f() { var lumo_symbol = 0; var a : array<i32, 2>;
  let lumo_symbol_1 = &a[lumo_symbol]; *lumo_symbol_1 = *lumo_symbol_1 * 2; })"},
};

class ExpandCompoundAssignmentTest : public ::testing::TestWithParam<ExpandCompoundAssignmentCase> {
};

TEST_P(ExpandCompoundAssignmentTest, Expands) {
    auto out = test::Run<ExpandCompoundAssignment>(GetParam().in);
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(,
                         ExpandCompoundAssignmentTest,
                         ::testing::ValuesIn(kExpandCompoundAssignmentCases),
                         [](const ::testing::TestParamInfo<ExpandCompoundAssignmentCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ExpandCompoundAssignmentNothingToDoTest, PlainAssignmentsOnly) {
    test::ParsedProgram in = test::ParseAndResolve("fn f() { var x = 0; x = x + 1; }");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(ExpandCompoundAssignment().Apply(in.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::ast::transform
