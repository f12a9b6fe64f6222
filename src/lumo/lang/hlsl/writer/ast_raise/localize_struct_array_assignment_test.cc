// Tests of LocalizeStructArrayAssignment as printed WGSL.
#include "lumo/lang/hlsl/writer/ast_raise/localize_struct_array_assignment.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/promote_side_effects_to_decl.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

// Runs LocalizeStructArrayAssignment on WGSL snippets and compares the printed result with the
// wanted text. The table feeds one parameterized test, and two further tests cover an empty result
// from Apply and the chain with PromoteSideEffectsToDecl. Generated names are part of the
// comparison, so a change in the order in which the transform creates symbols alters the expected
// texts even where the meaning stays the same.
struct LocalizeCase {
    const char* name;
    const char* wgsl;
    const char* expected;
};

// Input and expected output of one table case, and input of the test for an empty result, so no
// assignment here may qualify. The indices 1 and k have constant values; w and sb pass the index
// check but live in the workgroup and storage address spaces; arr[i] indexes a variable and not a
// structure member; the dynamic indices of the last assignment stand on its right-hand side, which
// is not searched.
const char kLocalizeUntouched[] = R"(
struct S { a : array<i32, 4>, b : i32 }
var<workgroup> w : S;
@group(0) @binding(0) var<storage, read_write> sb : S;
var<private> p : S;
fn f(i : i32) {
  const k = 2;
  var s : S;
  var arr : array<i32, 4>;
  s.a[1] = i;
  s.a[k] = i;
  w.a[i] = 1;
  sb.a[i] = 2;
  arr[i] = 3;
  s.b = s.a[i] + p.a[i];
}
)";

// Each case: the input and the output. The cases show the block of four statements; nested
// arrays (outer pointer and copy first, write-backs innermost first); what is left alone
// (constant indices, workgroup and storage structures, plain arrays, right-hand sides); an index
// of the left-hand side and the right-hand side cloned unchanged; a right-hand side with side
// effects evaluated first.
const LocalizeCase kLocalizeCases[] = {
    {"FunctionStructure",
     R"(
struct S { a : array<i32, 4>, b : i32 }
fn f(i : i32) {
  var s : S;
  s.a[i] = 5;
}
)",
     R"(
struct S { a : array<i32, 4>, b : i32 }
fn f(i : i32) {
  var s : S;
  {
    let lumo_symbol = &(s.a);
    var lumo_symbol_1 = *(lumo_symbol);
    lumo_symbol_1[i] = 5;
    *(lumo_symbol) = lumo_symbol_1;
  }
}
)"},
    {"NestedPrivateStructure",
     R"(
struct Inner { b : array<u32, 3> }
struct S { a : array<Inner, 2> }
var<private> s : S;
fn f(i : i32, j : u32) {
  s.a[i].b[j] = 1u;
}
)",
     R"(
struct Inner { b : array<u32, 3> }
struct S { a : array<Inner, 2> }
var<private> s : S;
fn f(i : i32, j : u32) {
  {
    let lumo_symbol = &(s.a);
    var lumo_symbol_1 = *(lumo_symbol);
    let lumo_symbol_2 = &(lumo_symbol_1[i].b);
    var lumo_symbol_3 = *(lumo_symbol_2);
    lumo_symbol_3[j] = 1u;
    *(lumo_symbol_2) = lumo_symbol_3;
    *(lumo_symbol) = lumo_symbol_1;
  }
}
)"},
    {"Untouched", kLocalizeUntouched, kLocalizeUntouched},
    {"IndexAndRightHandSideUnchanged",
     R"(
struct S { a : array<i32, 4>, c : array<i32, 4> }
fn f(i : i32, j : i32) {
  var s : S;
  s.a[s.c[i]] = s.c[j];
}
)",
     R"(
struct S { a : array<i32, 4>, c : array<i32, 4> }
fn f(i : i32, j : i32) {
  var s : S;
  {
    let lumo_symbol = &(s.a);
    var lumo_symbol_1 = *(lumo_symbol);
    lumo_symbol_1[s.c[i]] = s.c[j];
    *(lumo_symbol) = lumo_symbol_1;
  }
}
)"},
    // g() may write the array: the copy is made after it ran.
    {"SideEffectsEvaluatedFirst",
     R"(
struct S { a : array<i32, 4> }
var<private> s : S;
fn g() -> i32 { s.a[0] = 5; return 7; }
fn f(i : i32) {
  s.a[i] = g();
}
)",
     R"(
struct S { a : array<i32, 4> }
var<private> s : S;
fn g() -> i32 { s.a[0] = 5; return 7; }
fn f(i : i32) {
  {
    let lumo_symbol_2 = g();
    let lumo_symbol = &(s.a);
    var lumo_symbol_1 = *(lumo_symbol);
    lumo_symbol_1[i] = lumo_symbol_2;
    *(lumo_symbol) = lumo_symbol_1;
  }
}
)"},
};

class LocalizeStructArrayAssignmentTest : public ::testing::TestWithParam<LocalizeCase> {};

TEST_P(LocalizeStructArrayAssignmentTest, Transforms) {
    const LocalizeCase& row = GetParam();
    auto out = ast::transform::test::Run<LocalizeStructArrayAssignment>(row.wgsl);
    ASSERT_TRUE(out.valid) << out.text;
    // Names count up in creation order, not in printed order. In SideEffectsEvaluatedFirst the
    // left-hand side is cloned first and takes lumo_symbol and lumo_symbol_1, so the `let` for g()
    // becomes lumo_symbol_2 although it opens the block.
    EXPECT_EQ(out.text, ast::transform::test::Normalize(row.expected));
}

INSTANTIATE_TEST_SUITE_P(,
                         LocalizeStructArrayAssignmentTest,
                         ::testing::ValuesIn(kLocalizeCases),
                         [](const ::testing::TestParamInfo<LocalizeCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique within the table.
                             return std::string(info.param.name);
                         });

// Calls Apply directly, because equal text cannot tell an absent program from an unchanged clone.
TEST(LocalizeStructArrayAssignmentApplyTest, NothingToDoGivesNoProgram) {
    auto parsed = ast::transform::test::ParseAndResolve(kLocalizeUntouched);
    // A snippet that failed to resolve would make an empty result meaningless, so the test stops
    // here.
    ASSERT_TRUE(parsed.program.IsValid()) << parsed.program.Diagnostics().Str();
    ast::transform::DataMap inputs;
    ast::transform::DataMap outputs;
    EXPECT_FALSE(
        LocalizeStructArrayAssignment().Apply(parsed.program, inputs, outputs).has_value());
}

// After PromoteSideEffectsToDecl, which saved the index that g() changes before g() runs.
TEST(LocalizeStructArrayAssignmentApplyTest, AfterPromoteSideEffectsToDecl) {
    // The private i starts at 0 and g() sets it to 3. The store must still go to s.a[0], which
    // holds because the index is read into lumo_symbol ahead of the block.
    auto out = ast::transform::test::Run<ast::transform::PromoteSideEffectsToDecl,
                                         LocalizeStructArrayAssignment>(R"(
struct S { a : array<i32, 4> }
var<private> s : S;
var<private> i : i32;
fn g() -> i32 { i = 3; return 7; }
fn f() {
  s.a[i] = g();
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    // The first transform takes lumo_symbol for the saved index, so the pointer, the copy and the
    // value of g() follow as 1, 2 and 3.
    EXPECT_EQ(out.text, ast::transform::test::Normalize(R"(
struct S { a : array<i32, 4> }
var<private> s : S;
var<private> i : i32;
fn g() -> i32 { i = 3; return 7; }
fn f() {
  let lumo_symbol : i32 = i;
  {
    let lumo_symbol_3 = g();
    let lumo_symbol_1 = &(s.a);
    var lumo_symbol_2 = *(lumo_symbol_1);
    lumo_symbol_2[lumo_symbol] = lumo_symbol_3;
    *(lumo_symbol_1) = lumo_symbol_2;
  }
}
)"));
}

}  // namespace
}  // namespace lumo::hlsl::writer
