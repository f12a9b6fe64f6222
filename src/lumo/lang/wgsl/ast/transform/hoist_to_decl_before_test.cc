// Tests of HoistToDeclBefore: declarations and statements placed before statements of blocks,
// before loop conditions and for-loop header statements (the loop rewritten as `loop`), and before
// else-if conditions (the else-if rewritten as an else block), compared as printed WGSL.

#include "lumo/lang/wgsl/ast/transform/hoist_to_decl_before.h"

#include <functional>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/value_expression.h"

namespace lumo::ast::transform {
namespace {

using Kind = HoistToDeclBefore::VariableKind;

/// The @p nth call of the function @p name in @p program (in creation order).
const ast::CallExpression* CallOf(const Program& program, std::string_view name, int nth = 0) {
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        if (auto* call = node->As<ast::CallExpression>()) {
            // The count goes down only when the name matches, because `&&` stops before `nth--`
            // otherwise; with nth = 1 the first matching call is skipped and the second returned.
            if (call->target->identifier->symbol.NameView() == name && nth-- == 0) {
                return call;
            }
        }
    }
    // This marks the test as failed but does not end it, so the caller goes on with null.
    ADD_FAILURE() << "no call of " << name;
    return nullptr;
}

/// The @p nth binary expression of @p program.
const ast::BinaryExpression* BinaryOf(const Program& program, int nth = 0) {
    for (const ast::Node* node : program.ASTNodes().Objects()) {
        // Operands are created before the expression that holds them, so in `a + (2 + 3) + g()`
        // number 0 is `2 + 3`, number 1 is `a + (2 + 3)` and number 2 is the whole sum.
        if (auto* bin = node->As<ast::BinaryExpression>(); bin && nth-- == 0) {
            return bin;
        }
    }
    ADD_FAILURE() << "no binary expression";
    return nullptr;
}

const sem::ValueExpression* SemOf(const Program& program, const ast::Expression* expr) {
    auto* sem = program.Sem().Get<sem::ValueExpression>(expr);
    // A missing semantic node is reported without stopping, and null is still returned.
    EXPECT_NE(sem, nullptr);
    return sem;
}

using HoistEdit = std::function<void(HoistToDeclBefore&, ProgramRewriteState&)>;

/// Parses @p wgsl (with `fn g() -> i32` and `fn h() -> i32` added), runs @p edit over it with a
/// HoistToDeclBefore, clones, resolves and checks the output. @returns the printed output.
std::string Hoist(std::string_view wgsl, const HoistEdit& edit) {
    // The helpers come first, so they are functions 0 and 1 of the program and the function under
    // test is number 2.
    std::string text = "fn g() -> i32 { return 1; }\nfn h() -> i32 { return 2; }\n";
    text += wgsl;
    test::ParsedProgram in = test::ParseAndResolve(text);
    EXPECT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    // The check above does not leave the function, so an invalid input has to be turned away here
    // before it is rewritten.
    if (!in.program.IsValid()) {
        return "";
    }
    ProgramRewriteState state(in.program);
    {
        // The hoister must still exist when Clone() runs, since the registered handlers and
        // builders use its state; the scope ends right after that.
        HoistToDeclBefore hoist(state.ctx);
        edit(hoist, state);
        state.ctx.Clone();
    }
    Program out = ResolveTransformed(state.b);
    EXPECT_EQ(test::CheckOutput(out), "");
    return test::Print(out);
}

/// @p wgsl with the two helper functions, printed.
std::string Expect(std::string_view wgsl) {
    // This prefix has to equal the one in Hoist, because the whole printed programs are compared.
    std::string text = "fn g() -> i32 { return 1; }\nfn h() -> i32 { return 2; }\n";
    text += wgsl;
    return test::Normalize(text);
}

// Only the call moves: the declaration lands between `a` and `b`, directly before the statement
// that used it.
TEST(HoistToDeclBeforeTest, ExpressionInABlockStatement) {
    auto out = Hoist("fn f() { var a = 1; let b = a + g(); a = 3; }", [](auto& hoist, auto& s) {
        auto* call = CallOf(s.src, "g");
        EXPECT_TRUE(hoist.Add(SemOf(s.src, call), call, Kind::kLet, "x"));
    });
    EXPECT_EQ(out, Expect("fn f() { var a = 1; let x : i32 = g(); let b = a + x; a = 3; }"));
}

TEST(HoistToDeclBeforeTest, EachVariableKind) {
    auto out = Hoist("fn f() { var a = 1; let b = a + (2 + 3) + g(); }", [](auto& hoist, auto& s) {
        auto* load = BinaryOf(s.src, 1)->lhs;  // `a`, a reference loaded as i32
        // All three hoists share the anchor statement `let b`, and their declarations come out in
        // the order of the Add calls.
        EXPECT_TRUE(hoist.Add(SemOf(s.src, load), load, Kind::kVar, "v"));
        auto* constant = BinaryOf(s.src, 0);  // `2 + 3`
        EXPECT_TRUE(hoist.Add(SemOf(s.src, constant), constant, Kind::kConst, "c"));
        auto* call = CallOf(s.src, "g");
        // With an empty hint the symbol table picks the name itself, which shows as `lumo_symbol`
        // in the result.
        EXPECT_TRUE(hoist.Add(SemOf(s.src, call), call, Kind::kLet, ""));
    });
    EXPECT_EQ(out, Expect(R"(fn f() {
  var a = 1;
  var v : i32 = a;
  const c = 2 + 3;
  let lumo_symbol : i32 = g();
  let b = v + c + lumo_symbol;
})"));
}

TEST(HoistToDeclBeforeTest, TwoAddsWithOneHintGetDistinctNames) {
    auto out = Hoist("fn f() { let b = g() + h(); }", [](auto& hoist, auto& s) {
        auto* g = CallOf(s.src, "g");
        auto* h = CallOf(s.src, "h");
        hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
        // The hint is taken by now, so this declaration is named `x_1`.
        hoist.Add(SemOf(s.src, h), h, Kind::kLet, "x");
    });
    EXPECT_EQ(out, Expect("fn f() { let x : i32 = g(); let x_1 : i32 = h(); let b = x + x_1; }"));
}

// A name of the source is never taken by a fresh one, even when the name is declared after
// the place the hoisted declaration goes.
TEST(HoistToDeclBeforeTest, FreshNamesAvoidEveryNameOfTheSource) {
    auto out = Hoist("fn f() { let b = g(); let x = 1; }", [](auto& hoist, auto& s) {
        auto* g = CallOf(s.src, "g");
        hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
    });
    EXPECT_EQ(out, Expect("fn f() { let x_1 : i32 = g(); let b = x_1; let x = 1; }"));
}

TEST(HoistToDeclBeforeTest, WhileConditionBecomesALoop) {
    auto out = Hoist("fn f() { var a = 0; while (g() < h()) { a++; } }", [](auto& hoist, auto& s) {
        auto* g = CallOf(s.src, "g");
        // Both calls have the while-loop as their statement, so both declarations end up in the
        // loop body ahead of the break and are evaluated anew in each iteration.
        auto* h = CallOf(s.src, "h");
        hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
        hoist.Add(SemOf(s.src, h), h, Kind::kVar, "y");
    });
    EXPECT_EQ(out, Expect(R"(fn f() {
  var a = 0;
  loop {
    let x : i32 = g();
    var y : i32 = h();
    if !(x < y) { break; }
    { a++; }
  }
})"));
}

TEST(HoistToDeclBeforeTest, ForConditionWithInitializerAndContinuing) {
    auto out =
        Hoist("fn f() { for (var i = 0; i < g(); i++) { let a = i; } }", [](auto& hoist, auto& s) {
            auto* g = CallOf(s.src, "g");
            // The declaration of `x` has to be inside the loop, as the condition calls `g()`
            // before each iteration; the initializer moves to a block around the loop, which keeps
            // `i` local.
            hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
        });
    EXPECT_EQ(out, Expect(R"(fn f() {
  {
    var i = 0;
    loop {
      let x : i32 = g();
      if !(i < x) { break; }
      { let a = i; }
      continuing { i++; }
    }
  }
})"));
}

// With no initializer and nothing to place before one, no surrounding block is made and the loop
// stands directly in the function body.
TEST(HoistToDeclBeforeTest, ForConditionWithoutInitializerGivesABareLoop) {
    auto out = Hoist("fn f() { var i = 0; for (; i < g(); i++) { } }", [](auto& hoist, auto& s) {
        auto* g = CallOf(s.src, "g");
        hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
    });
    EXPECT_EQ(out, Expect(R"(fn f() {
  var i = 0;
  loop {
    let x : i32 = g();
    if !(i < x) { break; }
    { }
    continuing { i++; }
  }
})"));
}

TEST(HoistToDeclBeforeTest, ForInitializerWithoutConditionOrContinuing) {
    auto out = Hoist("fn f() { for (var i = g(); ; ) { break; } }", [](auto& hoist, auto& s) {
        auto* g = CallOf(s.src, "g");
        // The call belongs to the initializer, so its declaration goes outside the loop and `g()`
        // still runs just once.
        hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
    });
    // No condition: no conditional break; no continuing statement: no continuing block.
    EXPECT_EQ(out, Expect(R"(fn f() {
  {
    let x : i32 = g();
    var i = x;
    loop { { break; } }
  }
})"));
}

TEST(HoistToDeclBeforeTest, ForContinuingStatement) {
    auto out = Hoist("fn f() { for (var i = 0; i < 4; i += g()) { } }", [](auto& hoist, auto& s) {
        auto* g = CallOf(s.src, "g");
        // The declaration lands in the continuing block beside the statement that uses it, so
        // `g()` is called again each time `i` is advanced.
        hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
    });
    EXPECT_EQ(out, Expect(R"(fn f() {
  {
    var i = 0;
    loop {
      if !(i < 4) { break; }
      { }
      continuing { let x : i32 = g(); i += x; }
    }
  }
})"));
}

TEST(HoistToDeclBeforeTest, PrepareAloneRewritesTheForLoop) {
    auto out = Hoist("fn f() { for (var i = 0; i < 4; i++) { } }", [](auto& hoist, auto& s) {
        // The binary expression is the condition `i < 4`. Its record stays empty, yet having a
        // record is enough for the loop to be rewritten.
        EXPECT_TRUE(hoist.Prepare(SemOf(s.src, BinaryOf(s.src))));
    });
    EXPECT_EQ(out, Expect(R"(fn f() {
  {
    var i = 0;
    loop {
      if !(i < 4) { break; }
      { }
      continuing { i++; }
    }
  }
})"));
}

// InsertBefore with no statement prepares the place only: a while-loop anchor is rewritten.
TEST(HoistToDeclBeforeTest, InsertBeforeWithoutStatementPreparesTheWhileLoop) {
    auto out = Hoist("fn f() { var a = 0; while (a < 2) { a++; } }", [](auto& hoist, auto& s) {
        // The statement of a condition is the while-loop itself, not a statement inside it.
        const sem::Statement* loop = SemOf(s.src, BinaryOf(s.src))->Stmt();
        // The cast spells out the overload that takes a statement, which is the one that treats
        // null as a request to prepare only.
        EXPECT_TRUE(hoist.InsertBefore(loop, static_cast<const ast::Statement*>(nullptr)));
    });
    EXPECT_EQ(out, Expect("fn f() { var a = 0; loop { if !(a < 2) { break; } { a++; } } }"));
}

TEST(HoistToDeclBeforeTest, PrepareInABlockChangesNothing) {
    const char* kSource = "fn f() { var a = 1; let b = a + 2; }";
    auto out = Hoist(kSource, [](auto& hoist, auto& s) {
        // A block can already take a statement before `let b`, so no rewrite is registered and the
        // output equals the input.
        EXPECT_TRUE(hoist.Prepare(SemOf(s.src, BinaryOf(s.src))));
    });
    EXPECT_EQ(out, Expect(kSource));
}

TEST(HoistToDeclBeforeTest, ElseIfConditionBecomesAnElseBlock) {
    auto out = Hoist(R"(fn f() {
  var a = 0;
  if (a == 1) { a = 2; } else if (a < g()) { a = 3; } else { a = 4; }
})",
                     [](auto& hoist, auto& s) {
                         auto* g = CallOf(s.src, "g");
                         // The else block keeps `g()` from running when `a == 1` holds; a
                         // declaration ahead of the whole if would call it in every case.
                         hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
                     });
    EXPECT_EQ(out, Expect(R"(fn f() {
  var a = 0;
  if (a == 1) { a = 2; } else {
    let x : i32 = g();
    if (a < x) { a = 3; } else { a = 4; }
  }
})"));
}

// The inner if must come out without an else branch when the source chain ends at the else-if.
TEST(HoistToDeclBeforeTest, ElseIfWithoutElse) {
    auto out = Hoist("fn f() { var a = 0; if (a == 1) { } else if (a < g()) { a = 3; } }",
                     [](auto& hoist, auto& s) {
                         auto* g = CallOf(s.src, "g");
                         hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
                     });
    EXPECT_EQ(out, Expect("fn f() { var a = 0; if (a == 1) { } else { let x : i32 = g(); "
                          "if (a < x) { a = 3; } } }"));
}

// The declaration is made while the program is cloned, so a replacement registered for a node
// inside the hoisted expression, even after the hoist, shows in the declaration.
TEST(HoistToDeclBeforeTest, ReplacementsInsideTheHoistedExpressionApply) {
    auto out = Hoist("fn f() { let b = 1 + (g() + 2); }", [](auto& hoist, auto& s) {
        // The inner sum is created before `1 + (...)`, which makes it number 0.
        auto* inner = BinaryOf(s.src, 0);  // `g() + 2`
        hoist.Add(SemOf(s.src, inner), inner, Kind::kLet, "x");
        auto* g = CallOf(s.src, "g");
        s.ctx.ctx.Replace(g, s.b.Call("h"));
    });
    EXPECT_EQ(out, Expect("fn f() { let x : i32 = h() + 2; let b = 1 + x; }"));
}

TEST(HoistToDeclBeforeTest, InsertBeforeAndReplaceStatements) {
    auto out =
        Hoist("fn f() { var a = 0; while (a < 2) { a++; } a = 5; }", [](auto& hoist, auto& s) {
            auto* cond = BinaryOf(s.src);
            const sem::Statement* loop = SemOf(s.src, cond)->Stmt();
            // The builder form runs during cloning.
            EXPECT_TRUE(hoist.InsertBefore(loop, [&s] { return s.b.CallStmt(s.b.Call("g")); }));
            // Function 2 is `f`, after the two helpers, and its statement 2 is `a = 5`, after the
            // variable and the while-loop.
            auto* assign = s.src.AST().Functions()[2]->body->statements[2];
            // The type of `s` depends on the lambda's auto parameter, so `template` is needed for
            // the `<` to be read as the start of template arguments.
            auto* sem_assign = s.src.Sem().template Get<sem::Statement>(assign);
            EXPECT_TRUE(hoist.InsertBefore(sem_assign, s.b.CallStmt(s.b.Call("h"))));
            // The insertion above is tied to the source statement, so it survives the replacement:
            // `h()` comes first, then `g()` in place of `a = 5`.
            EXPECT_TRUE(hoist.Replace(sem_assign, s.b.CallStmt(s.b.Call("g"))));
        });
    // The while-loop is the anchor: the call goes before its condition, inside the loop.
    EXPECT_EQ(out, Expect(R"(fn f() {
  var a = 0;
  loop {
    g();
    if !(a < 2) { break; }
    { a++; }
  }
  h();
  g();
})"));
}

// Each rewrite is registered once on the clone context, however many loops and else-ifs it
// serves (a second registration would be refused by the clone context).
TEST(HoistToDeclBeforeTest, SeveralLoopsAndElseIfsShareOneRewriteEach) {
    auto out = Hoist(R"(fn f() {
  var a = 0;
  for (; a < g(); a++) { }
  for (; a < h(); a++) { }
  while (a < g()) { a++; }
  while (a < h()) { a++; }
  if (a == 1) { } else if (a == g()) { } else if (a == h()) { }
})",
                     [](auto& hoist, auto& s) {
                         // For i = 0, 1 and 2 the call of `g` is in the first for-loop, the first
                         // while-loop and the first else-if, and the call of `h` in the second of
                         // each, so each handler serves two records.
                         for (int i = 0; i < 3; i++) {
                             auto* g = CallOf(s.src, "g", i);
                             auto* h = CallOf(s.src, "h", i);
                             hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
                             hoist.Add(SemOf(s.src, h), h, Kind::kLet, "y");
                         }
                     });
    EXPECT_EQ(out, Expect(R"(fn f() {
  var a = 0;
  loop { let x : i32 = g(); if !(a < x) { break; } { } continuing { a++; } }
  loop { let y : i32 = h(); if !(a < y) { break; } { } continuing { a++; } }
  loop { let x_1 : i32 = g(); if !(a < x_1) { break; } { a++; } }
  loop { let y_1 : i32 = h(); if !(a < y_1) { break; } { a++; } }
  if (a == 1) { } else {
    let x_2 : i32 = g();
    if (a == x_2) { } else {
      let y_2 : i32 = h();
      if (a == y_2) { }
    }
  }
})"));
}

TEST(HoistToDeclBeforeDeathTest, AbstractVarOrLet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Hoist("fn f() { const c = 1 + 2; }",
                       [](auto& hoist, auto& s) {
                           auto* bin = BinaryOf(s.src);
                           // `1 + 2` has an abstract integer type, which a const may keep but a
                           // let may not, so Add stops before it registers any edit.
                           hoist.Add(SemOf(s.src, bin), bin, Kind::kLet, "x");
                       }),
                 "LUMO_ASSERT\\(!ty->IsAbstract\\(\\)\\)");
}

// A transform that handles if statements itself cannot also use the else-if rewrite.
TEST(HoistToDeclBeforeDeathTest, ElseIfRewriteConflictsWithTheTransformsOwnHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        Hoist("fn f() { var a = 0; if (a == 1) { } else if (a == g()) { } }",
              [](auto& hoist, auto& s) {
                  // This handler would change nothing, as it returns null for each if statement,
                  // but it occupies the node type. The conflict arises when Add registers the
                  // else-if rewrite, before any cloning starts.
                  s.ctx.ctx.ReplaceAll(
                      [](const ast::IfStatement*) -> const ast::Statement* { return nullptr; });
                  auto* g = CallOf(s.src, "g");
                  hoist.Add(SemOf(s.src, g), g, Kind::kLet, "x");
              }),
        "ReplaceAll\\(\\) called with a handler for type lumo::ast::IfStatement that is "
        "already handled by a handler for type lumo::ast::IfStatement");
}

}  // namespace
}  // namespace lumo::ast::transform
