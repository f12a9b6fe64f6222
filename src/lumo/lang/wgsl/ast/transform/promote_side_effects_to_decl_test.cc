// Tests of PromoteSideEffectsToDecl: which operands are hoisted before a side effect, the
// short-circuit rewrite, declarations hoisted out of loop and else-if conditions, and what is
// never hoisted.

#include "lumo/lang/wgsl/ast/transform/promote_side_effects_to_decl.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

/// Functions with side effects (each bumps a private counter) that the cases call.
constexpr const char* kSideEffectPrelude = R"(
var<private> n : i32;
fn f() -> i32 { n = n + 1; return n; }
fn a(v : i32) -> i32 { n = n + v; return n; }
fn g() -> bool { n = n + 1; return n > 2; }
fn h(x : i32, y : i32, z : i32) { n = x + y + z; }
fn h2(p : ptr<function, i32>, y : i32) { *p = y; }
)";

// Drives the transform through a table in which each entry pairs a WGSL source with the program
// expected after the rewrite. One parameterized test runs the entries, putting the prelude of
// side-effecting functions before both the input and the expected text, so the calls resolve and
// the prelude itself has to come through unchanged. A separate test calls Apply directly, because
// it checks whether a result exists at all and not only what it prints.
struct PromoteSideEffectsCase {
    const char* name;
    const char* in;
    const char* out;
};

// Generated names are part of each expectation: the first drawn is lumo_symbol, then
// lumo_symbol_1, and so on, so drawing them in another order fails a case even if the program
// would behave the same. Hoisted operands appear as `let` with an explicit type, short-circuit
// results as `var` without one. In OperandBeforeCall, f() only changes n and cannot touch the
// local b, yet b is still read into lumo_symbol first: the rewrite goes by evaluation order, not
// by what the call really modifies.
const PromoteSideEffectsCase kPromoteSideEffectsCases[] = {
    {"OperandBeforeCall", "fn t() { var x : i32; var b : i32; x = b + f(); }",
     R"(fn t() { var x : i32; var b : i32;
  let lumo_symbol : i32 = b; let lumo_symbol_1 : i32 = f(); x = lumo_symbol + lumo_symbol_1; })"},
    {"LogicalAnd", "fn t() { var b : bool; let r = b && g(); }",
     R"(fn t() { var b : bool;
  var lumo_symbol = b; if (lumo_symbol) { lumo_symbol = g(); } let r = lumo_symbol; })"},
    {"LogicalOr", "fn t() { var b : bool; let r = b || g(); }",
     R"(fn t() { var b : bool;
  var lumo_symbol = b; if (!lumo_symbol) { lumo_symbol = g(); } let r = lumo_symbol; })"},
    {"NestedLogical", "fn t() { var b : bool; var c : bool; let r = b && (c && g()); }",
     R"(fn t() { var b : bool; var c : bool;
  var lumo_symbol = b;
  if (lumo_symbol) {
    var lumo_symbol_1 = c;
    if (lumo_symbol_1) { lumo_symbol_1 = g(); }
    lumo_symbol = lumo_symbol_1;
  }
  let r = lumo_symbol; })"},
    // `d` comes after the last side effect: it stays in place.
    {"CallArguments", "fn t() { var c : i32; var d : i32; h(c, a(0), d); }",
     R"(fn t() { var c : i32; var d : i32;
  let lumo_symbol : i32 = c; let lumo_symbol_1 : i32 = a(0); h(lumo_symbol, lumo_symbol_1, d); })"},
    {"AddressOfStays", "fn t() { var b : i32; h2(&b, a(0)); }",
     "fn t() { var b : i32; let lumo_symbol : i32 = a(0); h2(&b, lumo_symbol); }"},
    // The left-hand side's index is evaluated before the right-hand side's call.
    {"IndexOfLeftHandSide", "fn t() { var arr : array<i32, 4>; var i : i32; arr[i] = f(); }",
     R"(fn t() { var arr : array<i32, 4>; var i : i32;
  let lumo_symbol : i32 = i; arr[lumo_symbol] = f(); })"},
    {"ConstantsReadOnlyAndLiteralsStay",
     R"(@group(0) @binding(0) var<storage, read> ro : array<i32, 4>;
const k = 3;
fn t() { var x : i32; x = ro[1] + k + 2 + f(); })",
     R"(@group(0) @binding(0) var<storage, read> ro : array<i32, 4>;
const k = 3;
fn t() { var x : i32; let lumo_symbol : i32 = f(); x = ro[1] + k + 2 + lumo_symbol; })"},
    // Textures and samplers cannot be held in a `let`: only the later call is hoisted.
    {"HandlesStay",
     R"(@group(0) @binding(0) var tex : texture_2d<f32>;
@group(0) @binding(1) var smp : sampler;
fn use_handles(tt : texture_2d<f32>, ss : sampler, v : i32) { n = v; }
fn t() { var c : i32; use_handles(tex, smp, c + f()); })",
     R"(@group(0) @binding(0) var tex : texture_2d<f32>;
@group(0) @binding(1) var smp : sampler;
fn use_handles(tt : texture_2d<f32>, ss : sampler, v : i32) { n = v; }
fn t() { var c : i32; let lumo_symbol : i32 = c; let lumo_symbol_1 : i32 = f(); use_handles(tex, smp, lumo_symbol + lumo_symbol_1); })"},
    {"WhileCondition", "fn t() { while (f() < 3) { } }",
     R"(fn t() { loop { let lumo_symbol : i32 = f(); if !(lumo_symbol < 3) { break; } { } } })"},
    {"ForCondition", "fn t() { for (var i = 0; i < f(); i = i + 1) { } }",
     R"(fn t() {
  {
    var i = 0;
    loop {
      let lumo_symbol : i32 = i;
      let lumo_symbol_1 : i32 = f();
      if !(lumo_symbol < lumo_symbol_1) { break; }
      { }
      continuing { i = i + 1; }
    }
  }
})"},
    {"ElseIfCondition",
     "fn t() { var x : i32; if (x == 0) { x = 1; } else if (f() == 1) { x = 2; } }",
     R"(fn t() { var x : i32;
  if (x == 0) { x = 1; } else { let lumo_symbol : i32 = f(); if (lumo_symbol == 1) { x = 2; } } })"},
    // A call alone is a candidate of its parent only: as a whole condition it stays.
    {"SwitchCondition",
     "fn t() { var b : i32; switch (b + f()) { default { } } switch (f()) { default { } } }",
     R"(fn t() { var b : i32;
  let lumo_symbol : i32 = b; let lumo_symbol_1 : i32 = f(); switch (lumo_symbol + lumo_symbol_1) { default { } }
  switch (f()) { default { } } })"},
    {"ReturnValue", "fn t() -> i32 { var b : i32; return b * f(); }",
     "fn t() -> i32 { var b : i32; let lumo_symbol : i32 = b; let lumo_symbol_1 : i32 = f(); "
     "return lumo_symbol * lumo_symbol_1; }"},
    // Names are drawn in clone order: the outer statement's before the nested block's.
    {"NamesInCloneOrder", "fn t() { var b : i32; if (b + f() > 0) { b = b + f(); } }",
     R"(fn t() { var b : i32;
  let lumo_symbol : i32 = b; let lumo_symbol_1 : i32 = f();
  if (lumo_symbol + lumo_symbol_1 > 0) {
    let lumo_symbol_2 : i32 = b; let lumo_symbol_3 : i32 = f(); b = lumo_symbol_2 + lumo_symbol_3;
  } })"},
    {"SourceNameSkipped", "fn t() { var lumo_symbol : i32; var x = lumo_symbol + f(); }",
     R"(fn t() { var lumo_symbol : i32;
  let lumo_symbol_1 : i32 = lumo_symbol; let lumo_symbol_2 : i32 = f(); var x = lumo_symbol_1 + lumo_symbol_2; })"},
    {"NoSideEffectsUnchanged",
     "fn t() { var b : i32; var x = b + abs(b); if (x > 1 && b < 2) { x = 0; } }",
     "fn t() { var b : i32; var x = b + abs(b); if (x > 1 && b < 2) { x = 0; } }"},
};

// Holds no state of its own; it only binds the case type to the parameterized test.
class PromoteSideEffectsToDeclTest : public ::testing::TestWithParam<PromoteSideEffectsCase> {};

TEST_P(PromoteSideEffectsToDeclTest, Promotes) {
    // The case's functions call f, a, g, h or h2, so the source only resolves with the prelude in
    // front. The prelude's bodies contain no calls, which is why nothing in them is hoisted.
    auto out = test::Run<PromoteSideEffectsToDecl>(std::string(kSideEffectPrelude) + GetParam().in);
    // ASSERT ends the test here, so the text comparison only runs on a valid program; the streamed
    // text shows what went wrong.
    ASSERT_TRUE(out.valid) << out.text;
    // Only the expected side is normalized here, which lets the table lay out its WGSL freely
    // across lines. The prelude has to be added before normalizing, as it is part of the output
    // too.
    EXPECT_EQ(out.text, test::Normalize(std::string(kSideEffectPrelude) + GetParam().out));
}

// The empty first argument leaves out the instantiation prefix, so a test is called
// PromoteSideEffectsToDeclTest.Promotes/WhileCondition, for example.
INSTANTIATE_TEST_SUITE_P(,
                         PromoteSideEffectsToDeclTest,
                         ::testing::ValuesIn(kPromoteSideEffectsCases),
                         [](const ::testing::TestParamInfo<PromoteSideEffectsCase>& info) {
                             // GoogleTest needs these names to be unique within the suite and made
                             // of letters, digits and underscores, so a new table entry must keep
                             // to that.
                             return std::string(info.param.name);
                         });

// Without side effects the transform still returns a program: the re-resolved input.
TEST(PromoteSideEffectsToDeclAlwaysRewritesTest, ProgramWithoutSideEffects) {
    test::ParsedProgram in = test::ParseAndResolve("fn t(b : i32) -> i32 { return b + 1; }");
    // Checked first so that a source that fails to parse or resolve is reported as such and not as
    // a failure of the transform.
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    DataMap inputs;
    DataMap outputs;
    // Both maps are empty: the transform is run here without any configuration.
    ApplyResult out = PromoteSideEffectsToDecl().Apply(in.program, inputs, outputs);
    // The result is an optional, and an empty one is how transforms such as RemovePhonies report
    // that nothing changed. This transform must fill it even with nothing to hoist; the check also
    // guards the dereference below.
    ASSERT_TRUE(out.has_value());
    // Compares printed text because the result is a separate program from the input. Printing both
    // sides the same way leaves no formatting difference to allow for.
    EXPECT_EQ(test::Print(*out), test::Print(in.program));
}

}  // namespace
}  // namespace lumo::ast::transform
