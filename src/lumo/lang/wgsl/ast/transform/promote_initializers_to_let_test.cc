// Tests of PromoteInitializersToLet.

#include "lumo/lang/wgsl/ast/transform/promote_initializers_to_let.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

// Runs PromoteInitializersToLet on small modules and checks both outcomes, an empty result when
// nothing qualifies and the exact text after hoisting. Here G and p belong to no statement, and
// `a` and `s` are initialized by a whole constructor. `array(1, 2)[1]` is constant as a whole, so
// its outermost expression is a plain i32.
TEST(PromoteInitializersToLetTest, WholeInitializersAndModuleScopeStay) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
struct S { a : i32, b : i32 }
const G = array(1, 2);
var<private> p = S(1, 2);
fn f(x : i32, y : i32) {
  var a = array<i32, 2>(x, y);
  let s = S(x, y);
  let y2 = array(1, 2)[1];
}
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(PromoteInitializersToLet().Apply(in.program, inputs, outputs).has_value());
}

// The declared types are written by the type builder (array counts with a `u` suffix).
TEST(PromoteInitializersToLetTest, HoistsInCreationOrder) {
    auto out = test::Run<PromoteInitializersToLet>(R"(
struct S { m : i32 }
const C = array(1, 2, 3);
fn g(a : array<i32, 2>) {}
fn h(a : array<S, 2>) {}
fn f(x : i32, y : i32, i : i32) -> i32 {
  g(array<i32, 2>(x, y));
  let v = S(x).m;
  h(array<S, 2>(S(x), S(y)));
  let w = array(1, 2)[i];
  return C[i];
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    // The operands S(x) and S(y) get numbers 2 and 3, before the array that holds them gets 4.
    // Since `i` is a runtime value, `C` is the outermost constant in `C[i]` and is copied by name.
    EXPECT_EQ(out.text, test::Normalize(R"(
struct S { m : i32 }
const C = array(1, 2, 3);
fn g(a : array<i32, 2>) {}
fn h(a : array<S, 2>) {}
fn f(x : i32, y : i32, i : i32) -> i32 {
  let lumo_symbol : array<i32, 2u> = array<i32, 2>(x, y);
  g(lumo_symbol);
  let lumo_symbol_1 : S = S(x);
  let v = lumo_symbol_1.m;
  let lumo_symbol_2 : S = S(x);
  let lumo_symbol_3 : S = S(y);
  let lumo_symbol_4 : array<S, 2u> = array<S, 2>(lumo_symbol_2, lumo_symbol_3);
  h(lumo_symbol_4);
  let lumo_symbol_5 : array<i32, 2u> = array(1, 2);
  let w = lumo_symbol_5[i];
  let lumo_symbol_6 : array<i32, 3u> = C;
  return lumo_symbol_6[i];
}
)"));
}

}  // namespace
}  // namespace lumo::ast::transform
