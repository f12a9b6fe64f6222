// Tests of RemovePhonies.

#include "lumo/lang/wgsl/ast/transform/remove_phonies.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {
namespace {

TEST(RemovePhoniesTest, SideEffectFreeRightHandSidesGo) {
    auto out = test::Run<RemovePhonies>(R"(
fn f(a : i32, b : i32, x : f32, y : f32) {
  _ = a + b;
  _ = vec2<f32>(x, y);
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize("fn f(a : i32, b : i32, x : f32, y : f32) {}"));
}

// One call stays a call, or a `let` when it must be used; an inner call stays an argument.
TEST(RemovePhoniesTest, SingleCallsAndMustUse) {
    auto out = test::Run<RemovePhonies>(R"(
fn g() -> i32 { return 1; }
@must_use fn m(x : i32) -> i32 { return x; }
fn f() {
  _ = g();
  _ = m(g());
  _ = m(2) + 1;
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
fn g() -> i32 { return 1; }
@must_use fn m(x : i32) -> i32 { return x; }
fn f() {
  g();
  let lumo_phony = m(g());
  let lumo_phony_1 = m(2);
}
)"));
}

// Sinks are shared by signature and told apart by the order of the types.
TEST(RemovePhoniesTest, SinksByTypeOrder) {
    auto out = test::Run<RemovePhonies>(R"(
fn g(x : i32) -> i32 { return x; }
fn h(y : f32) -> f32 { return y; }
fn f() {
  _ = f32(g(1)) + h(2.0);
  _ = f32(g(3)) * h(4.0);
  _ = h(5.0) + f32(g(6));
}
)");
    ASSERT_TRUE(out.valid) << out.text;
    EXPECT_EQ(out.text, test::Normalize(R"(
fn g(x : i32) -> i32 { return x; }
fn h(y : f32) -> f32 { return y; }
fn phony_sink(p0 : i32, p1 : f32) {}
fn phony_sink_1(p0 : f32, p1 : i32) {}
fn f() {
  phony_sink(g(1), h(2.0));
  phony_sink(g(3), h(4.0));
  phony_sink_1(h(5.0), g(6));
}
)"));
}

TEST(RemovePhoniesTest, NothingToDo) {
    test::ParsedProgram in = test::ParseAndResolve("fn f() { let x = 1; }");
    DataMap inputs;
    DataMap outputs;
    EXPECT_FALSE(RemovePhonies().Apply(in.program, inputs, outputs).has_value());
}

}  // namespace
}  // namespace lumo::ast::transform
