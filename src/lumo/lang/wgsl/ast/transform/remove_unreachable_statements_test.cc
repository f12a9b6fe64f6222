// Tests of RemoveUnreachableStatements.

#include "lumo/lang/wgsl/ast/transform/remove_unreachable_statements.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Runs WGSL text through the transform and compares the printed result with the normalised
// expected text. Validity is asserted before the text, so that a broken output program prints what
// it holds. The last case calls Apply itself to see the empty result.
TEST(RemoveUnreachableStatementsTest, EveryStatementAfterAReturnGoes) {
    auto out = test::Run<RemoveUnreachableStatements>(R"(
fn f() -> i32 {
  return 1;
  let x = 2;
  var y = x;
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize("fn f() -> i32 { return 1; }"));
}

// The block goes whole; its own statements are reachable within it.
TEST(RemoveUnreachableStatementsTest, UnreachableBlockGoesWhole) {
    auto out = test::Run<RemoveUnreachableStatements>(R"(
var<private> a : i32;
var<private> b : i32;
fn f() {
  return;
  { a = 1; b = 2; }
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
var<private> a : i32;
var<private> b : i32;
fn f() { return; }
)"));
}

TEST(RemoveUnreachableStatementsTest, NestedListsAfterBreakContinueAndDiscard) {
    auto out = test::Run<RemoveUnreachableStatements>(R"(
var<private> a : i32;
@fragment fn f() {
  loop {
    if (a > 2) { break; a = 3; }
    a += 1;
    continue;
    a = 4;
  }
  if (a == 9) { discard; a = 9; }
  switch (a) { default { return; a = 5; } }
  a = 6;
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    // The assignment after discard stays, as discard does not end the list the way break, continue
    // and return do. The final a = 6 goes because the switch's only clause returns, so control
    // cannot get past it.
    EXPECT_EQ(out.text, test::Normalize(R"(
var<private> a : i32;
@fragment fn f() {
  loop {
    if (a > 2) { break; }
    a += 1;
    continue;
  }
  if (a == 9) { discard; a = 9; }
  switch (a) { default { return; } }
}
)"));
}

TEST(RemoveUnreachableStatementsTest, AllReachableMeansNothingToDo) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
fn f(x : i32) -> i32 {
  if (x > 0) { return 1; } else { return 2; }
}
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    // Both branches return but no statement follows them, so Apply hands back no program.
    EXPECT_FALSE(RemoveUnreachableStatements().Apply(in.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::ast::transform
