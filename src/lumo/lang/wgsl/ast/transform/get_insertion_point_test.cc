// Tests of GetInsertionPoint.

#include "lumo/lang/wgsl/ast/transform/get_insertion_point.h"

#include "gtest/gtest.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/sem/block_statement.h"

namespace lumo::ast::transform {
namespace {

// Looks up the insertion point of several statements of one resolved WGSL program and checks both
// halves of each result by node identity: a statement in a block, a for-loop's initializer, its
// continuing statement and a statement of its body. The rewrite state is built only for its clone
// context, through which the lookup reaches the source semantics; nothing is cloned. A separate
// death test covers a statement that has no parent.
TEST(GetInsertionPointTest, BlockStatementForLoopInitializerAndContinuing) {
    test::ParsedProgram in = test::ParseAndResolve(R"(
fn f() {
  var i = 0;
  {
    for (var j = 0; j < 2; j++) { i++; }
  }
}
)");
    ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
    const ast::BlockStatement* body = in.program.AST().Functions()[0]->body;
    // Index 0 is `var i`, so index 1 is the nested block, whose one statement is the for-loop.
    auto* inner = body->statements[1]->As<ast::BlockStatement>();
    auto* loop = inner->statements[0]->As<ast::ForLoopStatement>();
    ProgramRewriteState state(in.program);

    // A statement of a block: right before it.
    InsertionPoint decl = GetInsertionPoint(state.ctx, body->statements[0]);
    // This must be a fatal check, since the next line dereferences the block.
    ASSERT_NE(decl.block, nullptr);
    EXPECT_EQ(decl.block->Declaration(), body);
    EXPECT_EQ(decl.before, body->statements[0]);

    // A for-loop's initializer: before the loop, in the loop's block.
    InsertionPoint init = GetInsertionPoint(state.ctx, loop->initializer);
    ASSERT_NE(init.block, nullptr);
    EXPECT_EQ(init.block->Declaration(), inner);
    EXPECT_EQ(init.before, loop);

    // A for-loop's continuing statement: no place.
    InsertionPoint cont = GetInsertionPoint(state.ctx, loop->continuing);
    EXPECT_EQ(cont.block, nullptr);
    EXPECT_EQ(cont.before, nullptr);

    // A statement of the loop's body.
    InsertionPoint in_body = GetInsertionPoint(state.ctx, loop->body->statements[0]);
    ASSERT_NE(in_body.block, nullptr);
    EXPECT_EQ(in_body.block->Declaration(), loop->body);
}

TEST(GetInsertionPointDeathTest, FunctionBodyHasNoParent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body block has a semantic statement but no parent, so null reaches the Switch instead of
    // the early empty result.
    EXPECT_DEATH(
        {
            test::ParsedProgram in = test::ParseAndResolve("fn f() {}");
            ProgramRewriteState state(in.program);
            GetInsertionPoint(state.ctx, in.program.AST().Functions()[0]->body);
        },
        "Switch\\(\\) passed nullptr");
}

}  // namespace
}  // namespace lumo::ast::transform
