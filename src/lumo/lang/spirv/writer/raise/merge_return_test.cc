// Tests of spirv.MergeReturn: module in, dump after the pass out.
#include "lumo/lang/spirv/writer/raise/merge_return.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::spirv::writer::raise {
namespace {

using core::BinaryOp;
using core::ir::Function;
using Stage = core::ir::Function::PipelineStage;

// Builds small functions with the IR builder, runs MergeReturn over them and compares the complete
// text dump. Each test calls Fn first, because it creates the parameters that IfReturn and the
// bodies use, then fills the body and ends with Run, which rewrites the module in place.
// Instructions are numbered in creation order, so in an expected dump the numbers above the test's
// own belong to what the pass added, and a gap marks an instruction that was removed.
class MergeReturnTest : public core::ir::IRTest {
  protected:
    // EXPECT_EQ does not stop the test, so after a failed pass the use check and the dump still
    // run and the caller's comparison reports as well.
    std::string Run() {
        EXPECT_EQ(MergeReturn(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    /// A function with a bool parameter "c" (and an i32 parameter "a" when @p with_value).
    Function* Fn(const core::type::Type* ret, Stage stage = Stage::kUndefined) {
        Function* fn = b.Function("f", ret, stage);
        c = b.FunctionParam("c", bool_());
        a = b.FunctionParam("a", i32());
        // Both parameters are set on every function, void ones included, so each expected header
        // reads `(%c:bool, %a:i32)`.
        fn->SetParams({c, a});
        return fn;
    }

    /// `if (c) { return [value]; }` with an empty false block that exits.
    core::ir::If* IfReturn(Function* fn, core::ir::Value* value = nullptr) {
        // The `if` lands at the builder's current insertion point, so this is called from inside a
        // b.Append callback. A null value gives the plain return of a void function; a non-void
        // function has to pass one.
        auto* i = b.If(c);
        b.Append(i->True(), [&] { b.Return(fn, value); });
        b.Append(i->False(), [&] { b.ExitIf(i); });
        return i;
    }

    // Null until Fn has run, and replaced by each further call of Fn, so a test with two functions
    // would have to save the first pair.
    core::ir::FunctionParam* c = nullptr;
    core::ir::FunctionParam* a = nullptr;
};

// The body has the same shape as in VoidCodeAfterTheIfMovesIntoAGuard, where the pass does add a
// flag and a guard; only the fragment stage differs, so the unchanged dump is due to the entry
// point rule alone.
TEST_F(MergeReturnTest, EntryPointStays) {
    Function* fn = Fn(void_(), Stage::kFragment);
    b.Append(fn->Block(), [&] {
        IfReturn(fn);
        b.Let("x", I(1));
        b.Return(fn);
    });
    // Taken before Run, which changes the module in place; afterwards there would be nothing left
    // to compare with.
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// An `if` by itself is no reason to rewrite. Neither branch returns, so no variables appear and
// the final return keeps %a as its direct operand instead of a load.
TEST_F(MergeReturnTest, OnlyTheFinalReturnStays) {
    Function* fn = Fn(i32());
    b.Append(fn->Block(), [&] {
        auto* i = b.If(c);
        b.Append(i->True(), [&] { b.ExitIf(i); });
        b.Return(fn, a);
    });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// The nested return turns into exit_if #6, and since nothing stands between the `if` and the final
// return, no guard loads the flag. The missing numbers #4 and #5 are the flag variable and its
// store, made first and then taken out again because nothing reads them; #1 is the replaced
// return.
TEST_F(MergeReturnTest, VoidReturnRightBeforeTheFinalReturnNeedsNoFlag) {
    Function* fn = Fn(void_());
    b.Append(fn->Block(), [&] {
        IfReturn(fn);
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> void:
  #0 if %c
    true:
      #6 exit_if
    false:
      #2 exit_if
  #3 return @f
)");
}

// With c true the flag becomes false, guard #9 is skipped and the let does not run; with c false
// the flag is still true and it does. The let keeps its number #3, so it was moved and not copied.
// The guard's false block needs no terminator and prints as <empty>.
TEST_F(MergeReturnTest, VoidCodeAfterTheIfMovesIntoAGuard) {
    Function* fn = Fn(void_());
    b.Append(fn->Block(), [&] {
        IfReturn(fn);
        b.Let("x", I(1));
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> void:
  #5 var true -> %continue_execution:ptr<function, bool, read_write>
  #0 if %c
    true:
      #6 store %continue_execution, false
      #7 exit_if
    false:
      #2 exit_if
  #8 load %continue_execution -> %8:bool
  #9 if %8
    true:
      #3 let 1i -> %x:i32
      #10 exit_if
    false:
      <empty>
  #4 return @f
)");
}

// The final return's value is itself code after the `if`, so its store goes under the guard;
// outside it, 2 would overwrite the value already returned. With a = 7, c true stores 7, clears
// the flag and skips #10, so the load gives 7; with c false the load gives 2.
TEST_F(MergeReturnTest, ValueReturnStoresTheValue) {
    Function* fn = Fn(i32());
    b.Append(fn->Block(), [&] {
        IfReturn(fn, a);
        b.Return(fn, I(2));
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> i32:
  #5 var null -> %return_value:ptr<function, i32, read_write>
  #4 var true -> %continue_execution:ptr<function, bool, read_write>
  #0 if %c
    true:
      #6 store %continue_execution, false
      #7 store %return_value, %a
      #8 exit_if
    false:
      #2 exit_if
  #9 load %continue_execution -> %9:bool
  #10 if %9
    true:
      #11 store %return_value, 2i
      #12 exit_if
    false:
      <empty>
  #13 load %return_value -> %13:i32
  #3 return @f, %13
)");
}

// One return needs two guards here. Inside the body, the let and the `continue` move into guard
// #13, and exit_loop #14 behind it is reached only when the flag is false, which is how the return
// leaves the loop. After the loop, guard #16 skips the second let on that path but runs it when
// break_if ended the loop.
TEST_F(MergeReturnTest, ReturnInLoopBodyGuardsTheRestOfTheBodyAndAfterTheLoop) {
    Function* fn = Fn(void_());
    b.Append(fn->Block(), [&] {
        auto* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            IfReturn(fn);
            b.Let("x", I(1));
            b.Continue(loop);
        });
        // The continuing block can end the loop without a return, so the code after the loop is
        // reached with the flag still true as well as false.
        b.Append(loop->Continuing(), [&] { b.BreakIf(loop, c); });
        b.Let("y", I(2));
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> void:
  #9 var true -> %continue_execution:ptr<function, bool, read_write>
  #0 loop
    initializer:
      <empty>
    body:
      #1 if %c
        true:
          #10 store %continue_execution, false
          #11 exit_if
        false:
          #3 exit_if
      #12 load %continue_execution -> %12:bool
      #13 if %12
        true:
          #4 let 1i -> %x:i32
          #5 continue
        false:
          <empty>
      #14 exit_loop
    continuing:
      #6 break_if[next_iter: 0] %c
  #15 load %continue_execution -> %15:bool
  #16 if %15
    true:
      #7 let 2i -> %y:i32
      #17 exit_if
    false:
      <empty>
  #8 return @f
)");
}

// After the inner `if` comes only exit_if #4, which the returning path has to take too, so no load
// or guard is put between them. The outer `if` is followed by a let, so the guard goes there, and
// its load keeps the flag from being removed.
TEST_F(MergeReturnTest, ControlFollowedByAnExitGetsNoGuard) {
    Function* fn = Fn(void_());
    b.Append(fn->Block(), [&] {
        auto* outer = b.If(c);
        b.Append(outer->True(), [&] {
            IfReturn(fn);
            b.ExitIf(outer);
        });
        b.Append(outer->False(), [&] { b.ExitIf(outer); });
        b.Let("x", I(1));
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> void:
  #8 var true -> %continue_execution:ptr<function, bool, read_write>
  #0 if %c
    true:
      #1 if %c
        true:
          #9 store %continue_execution, false
          #10 exit_if
        false:
          #3 exit_if
      #4 exit_if
    false:
      #5 exit_if
  #11 load %continue_execution -> %11:bool
  #12 if %11
    true:
      #6 let 1i -> %x:i32
      #13 exit_if
    false:
      <empty>
  #7 return @f
)");
}

// The loop has no exit of its own, so the end of the body could not be reached before the pass.
// Now the return leaves through exit_loop #13, and the unreachable gives way to a load and a
// return. No guard follows the loop: the only way out has already stored %a in return_value.
TEST_F(MergeReturnTest, RootBlockEndingInUnreachableGetsAFinalReturn) {
    Function* fn = Fn(i32());
    b.Append(fn->Block(), [&] {
        auto* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            IfReturn(fn, a);
            b.Continue(loop);
        });
        b.Unreachable();
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> i32:
  #7 var null -> %return_value:ptr<function, i32, read_write>
  #6 var true -> %continue_execution:ptr<function, bool, read_write>
  #0 loop
    initializer:
      <empty>
    body:
      #1 if %c
        true:
          #8 store %continue_execution, false
          #9 store %return_value, %a
          #10 exit_if
        false:
          #3 exit_if
      #11 load %continue_execution -> %11:bool
      #12 if %11
        true:
          #4 continue
        false:
          <empty>
      #13 exit_loop
    continuing:
      <empty>
  #14 load %return_value -> %14:i32
  #15 return @f, %14
)");
}

// An if with a result whose true block holds two loops that each return from inside a nested
// loop: the block gets two guard ifs, and the value its exit carried must reach the outer if
// through both of them.
TEST_F(MergeReturnTest, ExitValuesTravelThroughEveryGuardOfTheBlock) {
    Function* fn = Fn(i32());
    b.Append(fn->Block(), [&] {
        auto* outer = b.If(c);
        auto* r = b.InstructionResult(i32());
        // The result r is what the final return hands back, so the value leaving the true block
        // has to end up in %0 whichever guards it is moved into.
        outer->SetResults(Vector<core::ir::InstructionResult*, 1>{r});
        b.Append(outer->True(), [&] {
            // The two rounds return 10 and 11, which tells their stores apart in the dump.
            for (int n = 0; n < 2; n++) {
                auto* loop = b.Loop();
                b.Append(loop->Body(), [&] {
                    auto* inner = b.Loop();
                    b.Append(inner->Body(), [&] {
                        IfReturn(fn, I(10 + n));
                        // Each loop level is followed at once by an exit, here and in the outer
                        // loop, so no guard appears inside the loops; the first one comes after
                        // the whole outer loop.
                        b.ExitLoop(inner);
                    });
                    b.ExitLoop(loop);
                });
            }
            // The sum follows both loops and so ends up in the second guard, itself nested in the
            // first. Its value leaves as %15 through exit_if #16, becomes %30, then %25 through
            // #31, and reaches the outer result %0 through #32. If a loop returned, the skipped
            // guard gives no value of its own, but then the flag is false and #34 does not store
            // %0.
            auto* sum = b.Binary(BinaryOp::kAdd, i32(), a, I(1));
            b.ExitIf(outer, sum);
        });
        b.Append(outer->False(), [&] { b.ExitIf(outer, I(0)); });
        b.Return(fn, r);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> i32:
  #20 var null -> %return_value:ptr<function, i32, read_write>
  #19 var true -> %continue_execution:ptr<function, bool, read_write>
  #0 if %c -> %0:i32
    true:
      #1 loop
        initializer:
          <empty>
        body:
          #2 loop
            initializer:
              <empty>
            body:
              #3 if %c
                true:
                  #21 store %continue_execution, false
                  #22 store %return_value, 10i
                  #23 exit_if
                false:
                  #5 exit_if
              #6 exit_loop
            continuing:
              <empty>
          #7 exit_loop
        continuing:
          <empty>
      #24 load %continue_execution -> %24:bool
      #25 if %24 -> %25:i32
        true:
          #8 loop
            initializer:
              <empty>
            body:
              #9 loop
                initializer:
                  <empty>
                body:
                  #10 if %c
                    true:
                      #26 store %continue_execution, false
                      #27 store %return_value, 11i
                      #28 exit_if
                    false:
                      #12 exit_if
                  #13 exit_loop
                continuing:
                  <empty>
              #14 exit_loop
            continuing:
              <empty>
          #29 load %continue_execution -> %29:bool
          #30 if %29 -> %30:i32
            true:
              #15 binary[+] %a, 1i -> %15:i32
              #16 exit_if %15
            false:
              <empty>
          #31 exit_if %30
        false:
          <empty>
      #32 exit_if %25
    false:
      #17 exit_if 0i
  #33 load %continue_execution -> %33:bool
  #34 if %33
    true:
      #35 store %return_value, %0
      #36 exit_if
    false:
      <empty>
  #37 load %return_value -> %37:i32
  #18 return @f, %37
)");
}

// Covers both forms of a nested unreachable. The first false block holds a let, so it stays and
// gets exit_if #11 in place of the unreachable; the second holds nothing else and ends up empty.
// The second `if` is code after the first and moves whole into guard #13, where its own return is
// rewritten too.
TEST_F(MergeReturnTest, UnreachableInANestedBlockBecomesAnExit) {
    Function* fn = Fn(void_());
    b.Append(fn->Block(), [&] {
        auto* first = b.If(c);
        b.Append(first->True(), [&] { b.Return(fn); });
        b.Append(first->False(), [&] {
            b.Let("x", I(1));
            b.Unreachable();
        });
        auto* second = b.If(c);
        b.Append(second->True(), [&] { b.Return(fn); });
        b.Append(second->False(), [&] { b.Unreachable(); });
        b.Return(fn);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> void:
  #8 var true -> %continue_execution:ptr<function, bool, read_write>
  #0 if %c
    true:
      #9 store %continue_execution, false
      #10 exit_if
    false:
      #2 let 1i -> %x:i32
      #11 exit_if
  #12 load %continue_execution -> %12:bool
  #13 if %12
    true:
      #4 if %c
        true:
          #14 store %continue_execution, false
          #15 exit_if
        false:
          <empty>
      #16 exit_if
    false:
      <empty>
  #7 return @f
)");
}

// The case has a return in an `if` and another at its own end. The second moves into guard #13
// together with the let and there becomes two stores and exit_if #16; exit_switch #17 then leaves
// the case on both paths. With c true the function gives 1, with c false 3.
TEST_F(MergeReturnTest, ReturnsInASwitchCaseAfterAGuard) {
    Function* fn = Fn(i32());
    b.Append(fn->Block(), [&] {
        auto* s = b.Switch(a);
        b.Append(b.DefaultCase(s), [&] {
            IfReturn(fn, I(1));
            b.Let("y", I(2));
            b.Return(fn, I(3));
        });
        // Stored only under guard #19. The default case clears the flag on both of its paths, so 4
        // never replaces the 1 or 3 stored before it.
        b.Return(fn, I(4));
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%c:bool, %a:i32) -> i32:
  #8 var null -> %return_value:ptr<function, i32, read_write>
  #7 var true -> %continue_execution:ptr<function, bool, read_write>
  #0 switch %a
    case default:
      #1 if %c
        true:
          #9 store %continue_execution, false
          #10 store %return_value, 1i
          #11 exit_if
        false:
          #3 exit_if
      #12 load %continue_execution -> %12:bool
      #13 if %12
        true:
          #4 let 2i -> %y:i32
          #14 store %continue_execution, false
          #15 store %return_value, 3i
          #16 exit_if
        false:
          <empty>
      #17 exit_switch
  #18 load %continue_execution -> %18:bool
  #19 if %18
    true:
      #20 store %return_value, 4i
      #21 exit_if
    false:
      <empty>
  #22 load %return_value -> %22:i32
  #6 return @f, %22
)");
}

}  // namespace
}  // namespace lumo::spirv::writer::raise
