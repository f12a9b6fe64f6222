// Tests of core.RemoveTerminatorArgs: module in, dump out.
#include "lumo/lang/core/ir/transform/remove_terminator_args.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir::transform {
namespace {

// Builds small modules by hand, runs the pass over them and compares the printed module with an
// exact dump. Each test sets up its control flow through the builder, asserts that Run() succeeds
// and only then prints, so a failed pass stops the test before the comparison. The numbers in the
// dumps are part of the expectation: instructions the test built have the low ones, and the
// variables, stores and loads added by the pass continue from there, which lets a reader tell the
// two apart.
class RemoveTerminatorArgsTest : public IRTest {
  protected:
    // The use check runs on the module after the pass and before the caller sees the result, so
    // each test here covers the operand and use bookkeeping as well as the printed text.
    Result<SuccessType> Run() {
        auto result = RemoveTerminatorArgs(mod);
        ExpectUsesExact(mod);
        return result;
    }
};

// Result 0 travels through %5 and result 1 through %9. The loads appear in reverse order, %9
// before %5, because each one is placed directly after the If and so pushes the earlier one down;
// the sum still reads them as %8, %12.
TEST_F(RemoveTerminatorArgsTest, IfResultsBecomeVariablesStoredOnEachExit) {
    Function* fn = b.Function("f", i32());
    FunctionParam* cond = b.FunctionParam("cond", bool_());
    FunctionParam* a = b.FunctionParam("a", i32());
    FunctionParam* bb = b.FunctionParam("b", i32());
    FunctionParam* c = b.FunctionParam("c", i32());
    FunctionParam* d = b.FunctionParam("d", i32());
    fn->SetParams({cond, a, bb, c, d});
    b.Append(fn->Block(), [&] {
        If* i = b.If(cond);
        i->SetResults(
            Vector<InstructionResult*, 2>{b.InstructionResult(i32()), b.InstructionResult(i32())});
        // Exit values match results by position: a goes to the first variable (%5) and bb to the
        // second (%9), and the false branch fills the same two with c and d.
        b.Append(i->True(), [&] { b.ExitIf(i, a, bb); });
        b.Append(i->False(), [&] { b.ExitIf(i, c, d); });
        auto* sum = b.Binary(BinaryOp::kAdd, i32(), i->Results()[0], i->Results()[1]);
        b.Return(fn, sum);
    });
    ASSERT_EQ(Run(), Success);
    // The loads adopt the If's results: the sum's operands are the same values, which the dump
    // now names after the loads.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%cond:bool, %a:i32, %b:i32, %c:i32, %d:i32) -> i32:
  #5 var null -> %5:ptr<function, i32, read_write>
  #9 var null -> %9:ptr<function, i32, read_write>
  #0 if %cond
    true:
      #6 store %5, %a
      #10 store %9, %b
      #1 exit_if
    false:
      #7 store %5, %c
      #11 store %9, %d
      #2 exit_if
  #12 load %9 -> %12:i32
  #8 load %5 -> %8:i32
  #3 binary[+] %8, %12 -> %3:i32
  #4 return @f, %3
)");
}

// One body parameter is fed from two places, x on entry and y on repetition. The variable sits in
// the initializer, whose scope encloses the body and the continuing block, so both stores and the
// load at the front of the body reach it.
TEST_F(RemoveTerminatorArgsTest, LoopBodyParameterFromNextIterationAndBreakIf) {
    Function* fn = b.Function("f", void_());
    FunctionParam* x = b.FunctionParam("x", i32());
    FunctionParam* y = b.FunctionParam("y", i32());
    fn->SetParams({x, y});
    b.Append(fn->Block(), [&] {
        Loop* loop = b.Loop();
        BlockParam* p = b.BlockParam("p", i32());
        loop->Body()->SetParams({p});
        b.Append(loop->Initializer(), [&] { b.NextIteration(loop, x); });
        b.Append(loop->Body(), [&] {
            b.Binary(BinaryOp::kAdd, i32(), p, I(1));
            b.Continue(loop);
        });
        // The third argument lists the values for the next iteration and the fourth the exit
        // values. Here y is stored into %6 ahead of the branch, and the dump's "next_iter: 0"
        // shows that no argument stays on it.
        b.Append(loop->Continuing(),
                 [&] { b.BreakIf(loop, true, Vector<Value*, 1>{y}, VectorRef<Value*>{}); });
        b.Return(fn);
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%x:i32, %y:i32) -> void:
  #0 loop
    initializer:
      #6 var null -> %6:ptr<function, i32, read_write>
      #7 store %6, %x
      #1 next_iteration
    body:
      #9 load %6 -> %9:i32
      #2 binary[+] %9, 1i -> %2:i32
      #3 continue
    continuing:
      #8 store %6, %y
      #4 break_if[next_iter: 0] true
  #5 return @f
)");
}

// The body's variables go before the initializer's first instruction; those of the continuing
// block before the body's first instruction once the body's loads are in, so they are declared in
// the body, which encloses the continuing block. The loop's result is carried by the exit values
// of the break-if and by the exit_loop.
TEST_F(RemoveTerminatorArgsTest, LoopResultsAndBothBlocksParameters) {
    Function* fn = b.Function("f", u32());
    b.Append(fn->Block(), [&] {
        Loop* loop = b.Loop();
        loop->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(u32())});
        BlockParam* i = b.BlockParam("i", u32());
        BlockParam* j = b.BlockParam("j", u32());
        BlockParam* k = b.BlockParam("k", u32());
        loop->Body()->SetParams({i, j});
        loop->Continuing()->SetParams({k});
        // The two values fill i and j in order, so 0u goes to %14 and 10u to %18.
        b.Append(loop->Initializer(), [&] { b.NextIteration(loop, U(0), U(10)); });
        b.Append(loop->Body(), [&] {
            If* done = b.If(b.Binary(BinaryOp::kGreaterThanEqual, bool_(), i, j));
            // This exit leaves the loop from inside a nested If, so its store must land in the
            // If's true block, while the variable it writes, %10, is declared outside the loop.
            b.Append(done->True(), [&] { b.ExitLoop(loop, i); });
            b.Append(done->False(), [&] { b.ExitIf(done); });
            b.Continue(loop, b.Binary(BinaryOp::kAdd, u32(), i, U(1)));
        });
        b.Append(loop->Continuing(), [&] {
            // k is both a next-iteration value and the exit value, so %24 is stored twice: into
            // %10 for the loop's result and into %14 for i. The stored values were loaded
            // beforehand, so no store can alter what a later one writes. Traced from i = 0, j =
            // 10: the body passes 1 as k, the next round starts with i = 1, and at i = 10 the
            // exit_loop stores 10, which the function returns.
            b.BreakIf(loop, false, Vector<Value*, 2>{k, j}, Vector<Value*, 1>{k});
        });
        b.Return(fn, loop->Results()[0]);
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f() -> u32:
  #10 var null -> %10:ptr<function, u32, read_write>
  #0 loop
    initializer:
      #14 var null -> %14:ptr<function, u32, read_write>
      #15 store %14, 0u
      #18 var null -> %18:ptr<function, u32, read_write>
      #19 store %18, 10u
      #1 next_iteration
    body:
      #22 var null -> %22:ptr<function, u32, read_write>
      #21 load %18 -> %21:u32
      #17 load %14 -> %17:u32
      #2 binary[>=] %17, %21 -> %2:bool
      #3 if %2
        true:
          #11 store %10, %17
          #4 exit_loop
        false:
          #5 exit_if
      #6 binary[+] %17, 1u -> %6:u32
      #23 store %22, %6
      #7 continue
    continuing:
      #24 load %22 -> %24:u32
      #12 store %10, %24
      #16 store %14, %24
      #20 store %18, %21
      #8 break_if[next_iter: 0] false
  #13 load %10 -> %13:u32
  #9 return @f, %13
)");
}

TEST_F(RemoveTerminatorArgsTest, EmptyExitSlotStoresNothing) {
    Function* fn = b.Function("f", i32());
    FunctionParam* x = b.FunctionParam("x", i32());
    fn->SetParams({x});
    b.Append(fn->Block(), [&] {
        Switch* s = b.Switch(x);
        s->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(i32())});
        b.Append(b.Case(s, Vector<Constant*, 1>{I(1)}), [&] { b.ExitSwitch(s, I(7)); });
        // The null holds the place of the one result, since supplying fewer values than results is
        // an internal compiler error. No store is made for it, while case 1 stores 7i into %4.
        b.Append(b.DefaultCase(s), [&] { b.ExitSwitch(s, nullptr); });
        b.Return(fn, s->Results()[0]);
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%x:i32) -> i32:
  #4 var null -> %4:ptr<function, i32, read_write>
  #0 switch %x
    case 1i:
      #5 store %4, 7i
      #1 exit_switch
    case default:
      #2 exit_switch
  #6 load %4 -> %6:i32
  #3 return @f, %6
)");
}

// Arguments that no result or parameter receives are dropped all the same; a Return keeps its
// value.
TEST_F(RemoveTerminatorArgsTest, ArgumentsGoWithoutResultsOrParametersAndReturnKeepsItsValue) {
    Function* fn = b.Function("f", i32());
    FunctionParam* x = b.FunctionParam("x", i32());
    fn->SetParams({x});
    b.Append(fn->Block(), [&] {
        // No results are set on this If, nor parameters on the loop's blocks below, so there is
        // nothing to make a variable for and the dump contains no var, store or load.
        If* i = b.If(true);
        b.Append(i->True(), [&] { b.ExitIf(i, x); });
        b.Append(i->False(), [&] { b.ExitIf(i, I(2)); });
        Loop* loop = b.Loop();
        b.Append(loop->Initializer(), [&] { b.NextIteration(loop, x); });
        b.Append(loop->Body(), [&] { b.Continue(loop, x); });
        // Both value lists are dropped and only the condition remains on the branch.
        b.Append(loop->Continuing(),
                 [&] { b.BreakIf(loop, true, Vector<Value*, 1>{x}, Vector<Value*, 1>{x}); });
        b.Return(fn, x);
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%x:i32) -> i32:
  #0 if true
    true:
      #1 exit_if
    false:
      #2 exit_if
  #3 loop
    initializer:
      #4 next_iteration
    body:
      #5 continue
    continuing:
      #6 break_if[next_iter: 0] true
  #7 return @f, %x
)");
}

// A rewrite before this pass replaced the continuing block's branch into the body; the destroyed
// one is still listed among the body's inbound branches and must not be stored before.
TEST_F(RemoveTerminatorArgsTest, DestroyedBranchIntoTheBodyIsSkipped) {
    Function* fn = b.Function("f", void_());
    FunctionParam* x = b.FunctionParam("x", i32());
    fn->SetParams({x});
    Loop* loop = nullptr;
    BreakIf* old_branch = nullptr;
    b.Append(fn->Block(), [&] {
        loop = b.Loop();
        BlockParam* p = b.BlockParam("p", i32());
        loop->Body()->SetParams({p});
        b.Append(loop->Initializer(), [&] { b.NextIteration(loop, I(0)); });
        b.Append(loop->Body(), [&] { b.Continue(loop); });
        b.Append(loop->Continuing(), [&] {
            old_branch = b.BreakIf(loop, false, Vector<Value*, 1>{p}, VectorRef<Value*>{});
        });
        b.Return(fn);
    });
    // The replacement goes in before the old branch is destroyed, because the old branch marks the
    // insertion point. It passes x where the old one passed p.
    b.InsertBefore(old_branch, [&] { b.NextIteration(loop, x); });
    old_branch->Destroy();
    // The three are the initializer's next_iteration, the destroyed break_if and the inserted
    // next_iteration. This guards the setup: if destroying a branch took it off the list, the test
    // would no longer exercise the skip.
    ASSERT_EQ(loop->Body()->InboundBranches().Length(), 3u);

    // Two of the three listed branches get a store, 0i in the initializer and %x in the continuing
    // block. Number #3, which belonged to the destroyed branch, does not occur in the dump.
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%x:i32) -> void:
  #0 loop
    initializer:
      #6 var null -> %6:ptr<function, i32, read_write>
      #7 store %6, 0i
      #1 next_iteration
    body:
      #9 load %6 -> %9:i32
      #2 continue
    continuing:
      #8 store %6, %x
      #5 next_iteration
  #4 return @f
)");
}

}  // namespace
}  // namespace lumo::core::ir::transform
