// Tests of spirv.RemoveUnreachableInLoopContinuing: module in, dump after the pass out.
#include "lumo/lang/spirv/writer/raise/remove_unreachable_in_loop_continuing.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::spirv::writer::raise {
namespace {

using core::ir::Function;

class RemoveUnreachableInLoopContinuingTest : public core::ir::IRTest {
  protected:
    /// A function "f" whose body holds a loop whose continuing block runs @p continuing.
    void LoopWithContinuing(const std::function<void(core::ir::Loop*)>& continuing) {
        // The loop is #0 and its continue #1, so whatever the callback builds is numbered from #2.
        // The function's return is made last, and exits created by the pass get the numbers after
        // it.
        Function* fn = b.Function("f", void_());
        b.Append(fn->Block(), [&] {
            auto* loop = b.Loop();
            b.Append(loop->Body(), [&] { b.Continue(loop); });
            b.Append(loop->Continuing(), [&] { continuing(loop); });
            b.Return(fn);
        });
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Besides the
    // dump, it checks the module's use records, which a replacement that left stale operands
    // behind would upset.
    std::string Run() {
        EXPECT_EQ(RemoveUnreachableInLoopContinuing(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

TEST_F(RemoveUnreachableInLoopContinuingTest, InIfBecomesExitIfWithUndefinedValues) {
    LoopWithContinuing([&](core::ir::Loop* loop) {
        auto* i = b.If(true);
        // The if yields one i32, so each exit from it must carry one value. The replacement has no
        // real value to give and passes a null, printed as "exit_if null", while the false block's
        // exit keeps its 1i.
        i->SetResults(Vector<core::ir::InstructionResult*, 1>{b.InstructionResult(i32())});
        b.Append(i->True(), [&] { b.Unreachable(); });
        b.Append(i->False(), [&] { b.ExitIf(i, I(1)); });
        b.BreakIf(loop, true);
    });
    // Number #3 is absent because it was the unreachable. Its replacement was created after the
    // return #6 and is therefore #7.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f() -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #1 continue
    continuing:
      #2 if true -> %2:i32
        true:
          #7 exit_if null
        false:
          #4 exit_if 1i
      #5 break_if[next_iter: 0] true
  #6 return @f
)");
}

// With nothing nested in between, the parent of the continuing block is the loop itself, so the
// exit is an exit_loop. It also stands where a break_if would otherwise end the block.
TEST_F(RemoveUnreachableInLoopContinuingTest, DirectlyInContinuingBecomesExitLoop) {
    LoopWithContinuing([&](core::ir::Loop*) { b.Unreachable(); });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f() -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #1 continue
    continuing:
      #4 exit_loop
  #3 return @f
)");
}

// The case block belongs to the switch, so the exit leaves the switch only and control goes on to
// the break_if #4 of the loop.
TEST_F(RemoveUnreachableInLoopContinuingTest, InSwitchCaseBecomesExitSwitch) {
    LoopWithContinuing([&](core::ir::Loop* loop) {
        auto* s = b.Switch(I(1));
        b.Append(b.DefaultCase(s), [&] { b.Unreachable(); });
        b.BreakIf(loop, true);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f() -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #1 continue
    continuing:
      #2 switch 1i
        case default:
          #6 exit_switch
      #4 break_if[next_iter: 0] true
  #5 return @f
)");
}

// The unreachable sits in the body of the inner loop, which alone would not qualify. It is
// replaced because the outer loop's continuing block encloses that inner loop, and the new
// exit_loop leaves the inner loop, not the outer one.
TEST_F(RemoveUnreachableInLoopContinuingTest, InInnerLoopBodyInsideContinuingBecomesExitLoop) {
    LoopWithContinuing([&](core::ir::Loop* loop) {
        auto* inner = b.Loop();
        b.Append(inner->Body(), [&] { b.Unreachable(); });
        b.BreakIf(loop, true);
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f() -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #1 continue
    continuing:
      #2 loop
        initializer:
          <empty>
        body:
          #6 exit_loop
        continuing:
          <empty>
      #4 break_if[next_iter: 0] true
  #5 return @f
)");
}

TEST_F(RemoveUnreachableInLoopContinuingTest, SeveralAreReplacedInTheOrderTheyWereMade) {
    // The false block's unreachable is made first, after an instruction of its block; the true
    // block, made first, gets its unreachable last. Each exit is made in the order of the
    // unreachables it replaces (#4 then #5), whatever the order of their blocks.
    LoopWithContinuing([&](core::ir::Loop* loop) {
        auto* i = b.If(true);
        b.Append(i->False(), [&] {
            // The let takes #3, so this block's unreachable is #4 and is not the first instruction
            // of its block.
            b.Let("x", I(1));
            b.Unreachable();
        });
        b.Append(i->True(), [&] { b.Unreachable(); });
        b.BreakIf(loop, true);
    });
    // The dump prints the true block first, so #9 comes before #8. Had the pass followed the order
    // in which the blocks were made, the two numbers would be swapped.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f() -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #1 continue
    continuing:
      #2 if true
        true:
          #9 exit_if
        false:
          #3 let 1i -> %x:i32
          #8 exit_if
      #6 break_if[next_iter: 0] true
  #7 return @f
)");
}

// Covers four places the pass must leave alone: a loop's initializer, an if nested in a loop body,
// the end of that body, and the end of the function's own block, which no control instruction
// holds.
TEST_F(RemoveUnreachableInLoopContinuingTest, OutsideContinuingStays) {
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        auto* loop = b.Loop();
        b.Append(loop->Initializer(), [&] { b.Unreachable(); });
        b.Append(loop->Body(), [&] {
            auto* i = b.If(true);
            b.Append(i->True(), [&] { b.Unreachable(); });
            b.Unreachable();
        });
        b.Unreachable();
    });
    // The dump includes instruction ids, so equality also rules out that an instruction was
    // replaced by an identical new one.
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

}  // namespace
}  // namespace lumo::spirv::writer::raise
