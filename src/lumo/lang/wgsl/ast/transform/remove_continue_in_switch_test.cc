// Tests of RemoveContinueInSwitch.

#include "lumo/lang/wgsl/ast/transform/remove_continue_in_switch.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Checks both outcomes of the rewrite: an empty result when no `continue` sits in a switch, and
// otherwise the exact text of the rewritten program, including flag names and the place of each
// check.
TEST(RemoveContinueInSwitchTest, ContinueOutsideSwitchIsNothingToDo) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
fn f(x : i32) {
  loop { if (x > 0) { continue; } break; }
}
)");
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(RemoveContinueInSwitch().Apply(in.program, inputs, outputs).has_value());
}

// One flag per loop, shared by its switches; nested switches break outward; a second loop gets
// its own flag.
TEST(RemoveContinueInSwitchTest, OneFlagPerLoop) {
    // The input mixes a direct `continue`, one under an `if`, one two switches deep, and one in a
    // `for` loop.
    auto out = test::Run<RemoveContinueInSwitch>(R"(
fn f(x : i32) {
  loop {
    switch (x) {
      case 0: { continue; }
      case 1: { if (x > 3) { continue; } }
      default: {}
    }
    switch (x) {
      case 2: {
        switch (x) { default: { continue; } }
      }
      default: {}
    }
    break;
  }
  for (var i = 0; i < 4; i++) {
    switch (i) { default: { continue; } }
  }
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    // The innermost switch of case 2 is followed by a `break` check, as another switch still
    // encloses it; the outer switches are followed by `continue` checks. The second flag becomes
    // lumo_continue_1 because the first name is taken.
    EXPECT_EQ(out.text, test::Normalize(R"(
fn f(x : i32) {
  var lumo_continue : bool;
  loop {
    lumo_continue = false;
    switch (x) {
      case 0: { lumo_continue = true; break; }
      case 1: { if (x > 3) { lumo_continue = true; break; } }
      default: {}
    }
    if (lumo_continue) { continue; }
    switch (x) {
      case 2: {
        switch (x) { default: { lumo_continue = true; break; } }
        if (lumo_continue) { break; }
      }
      default: {}
    }
    if (lumo_continue) { continue; }
    break;
  }
  var lumo_continue_1 : bool;
  for (var i = 0; i < 4; i++) {
    lumo_continue_1 = false;
    switch (i) { default: { lumo_continue_1 = true; break; } }
    if (lumo_continue_1) { continue; }
  }
}
)"));
}

}  // namespace
}  // namespace lumo::ast::transform
