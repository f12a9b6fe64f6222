// Tests of core.RemoveContinueInSwitch: module in, dump out.
#include "lumo/lang/core/ir/transform/remove_continue_in_switch.h"

#include <functional>
#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir::transform {
namespace {

// Compares dumps of a loop before or after the pass moves continues out of its switches. Build
// makes the function and the loop, SwitchWith fills in a switch, and Run applies the pass and
// checks the module. The callbacks nest, so a test reads from the outside in, like the IR it
// makes. Missing # numbers in a dump belong to continues that were destroyed.
class RemoveContinueInSwitchTest : public IRTest {
  protected:
    /// A function with an i32 parameter "x" holding one loop whose body @p body builds (before
    /// the body's own continue) and whose continuing block only iterates.
    void Build(const std::function<void(Loop*, Value*)>& body) {
        Function* fn = b.Function("f", void_());
        FunctionParam* x = b.FunctionParam("x", i32());
        fn->SetParams({x});
        b.Append(fn->Block(), [&] {
            Loop* loop = b.Loop();
            b.Append(loop->Body(), [&] {
                body(loop, x);
                // This continue stands directly in the loop body, so the pass must leave it alone
                // in each test. The body callback must not end the block itself.
                b.Continue(loop);
            });
            b.Append(loop->Continuing(), [&] { b.NextIteration(loop); });
            b.Return(fn);
        });
    }

    /// A switch on @p cond with a case 1 built by @p case1 and a default case that exits.
    Switch* SwitchWith(Value* cond, const std::function<void(Switch*)>& case1) {
        Switch* s = b.Switch(cond);
        // The helper adds no terminator to case 1, so the callback has to end it, with an exit or
        // a continue.
        b.Append(b.Case(s, Vector<Constant*, 1>{I(1)}), [&] { case1(s); });
        b.Append(b.DefaultCase(s), [&] { b.ExitSwitch(s); });
        return s;
    }

    Result<SuccessType> Run() {
        auto result = RemoveContinueInSwitch(mod);
        ExpectUsesExact(mod);
        return result;
    }
};

// The continue is found through the if around it. It was #3, and #14 and #15 take its place, while
// #10 to #13 have lower numbers because the flag and the test after the switch are made first. The
// if's false arm and the case's own exit stay as they were.
TEST_F(RemoveContinueInSwitchTest, ContinueInAnIfInACase) {
    Build([&](Loop* loop, Value* x) {
        SwitchWith(x, [&](Switch* s) {
            If* i = b.If(true);
            b.Append(i->True(), [&] { b.Continue(loop); });
            b.Append(i->False(), [&] { b.ExitIf(i); });
            b.ExitSwitch(s);
        });
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%x:i32) -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #10 var null -> %lumo_continue:ptr<function, bool, read_write>
      #1 switch %x
        case 1i:
          #2 if true
            true:
              #14 store %lumo_continue, true
              #15 exit_switch
            false:
              #4 exit_if
          #5 exit_switch
        case default:
          #6 exit_switch
      #11 load %lumo_continue -> %11:bool
      #12 if %11
        true:
          #13 continue
        false:
          <empty>
      #7 continue
    continuing:
      #8 next_iteration
  #9 return @f
)");
}

// The first continue makes the flag, the load and the test, #7 to #10, then its own store and
// exit. The second finds the flag there and adds only #13 and #14, so one variable and one test
// serve both cases.
TEST_F(RemoveContinueInSwitchTest, ContinuesOfOneSwitchShareOneFlag) {
    Build([&](Loop* loop, Value* x) {
        Switch* s = b.Switch(x);
        b.Append(b.Case(s, Vector<Constant*, 1>{I(1)}), [&] { b.Continue(loop); });
        b.Append(b.DefaultCase(s), [&] { b.Continue(loop); });
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%x:i32) -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #7 var null -> %lumo_continue:ptr<function, bool, read_write>
      #1 switch %x
        case 1i:
          #11 store %lumo_continue, true
          #12 exit_switch
        case default:
          #13 store %lumo_continue, true
          #14 exit_switch
      #8 load %lumo_continue -> %8:bool
      #9 if %8
        true:
          #10 continue
        false:
          <empty>
      #4 continue
    continuing:
      #5 next_iteration
  #6 return @f
)");
}

// The inner continue, #3, sets the inner flag #10, and the test after the inner switch gets a new
// continue, #13. That one still stands in a case of the outer switch, so it is replaced in turn by
// #20 and #21, using the outer flag #16. Only #19, after the outer switch, goes on to the loop's
// continuing block.
TEST_F(RemoveContinueInSwitchTest, NestedSwitchesChainOutward) {
    Build([&](Loop* loop, Value* x) {
        SwitchWith(x, [&](Switch* outer) {
            SwitchWith(x, [&](Switch*) { b.Continue(loop); });
            b.ExitSwitch(outer);
        });
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%x:i32) -> void:
  #0 loop
    initializer:
      <empty>
    body:
      #16 var null -> %lumo_continue:ptr<function, bool, read_write>
      #1 switch %x
        case 1i:
          #10 var null -> %lumo_continue:ptr<function, bool, read_write>
          #2 switch %x
            case 1i:
              #14 store %lumo_continue, true
              #15 exit_switch
            case default:
              #4 exit_switch
          #11 load %lumo_continue -> %11:bool
          #12 if %11
            true:
              #20 store %lumo_continue, true
              #21 exit_switch
            false:
              <empty>
          #5 exit_switch
        case default:
          #6 exit_switch
      #17 load %lumo_continue -> %17:bool
      #18 if %17
        true:
          #19 continue
        false:
          <empty>
      #7 continue
    continuing:
      #8 next_iteration
  #9 return @f
)");
}

// The climb from the inner continue meets the inner loop before the switch, so no flag is needed:
// continuing that loop never leaves the case.
TEST_F(RemoveContinueInSwitchTest, ContinueOfALoopInsideACaseIsUntouched) {
    Build([&](Loop*, Value* x) {
        SwitchWith(x, [&](Switch* s) {
            Loop* inner = b.Loop();
            b.Append(inner->Body(), [&] { b.Continue(inner); });
            b.Append(inner->Continuing(), [&] { b.BreakIf(inner, true); });
            b.ExitSwitch(s);
        });
    });
    // Taken after the build and before the pass, so an equal dump also shows that nothing was made
    // and renumbered.
    const std::string before = Str();
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), before);
}

}  // namespace
}  // namespace lumo::core::ir::transform
