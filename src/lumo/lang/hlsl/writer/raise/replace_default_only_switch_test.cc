// Tests of hlsl.ReplaceDefaultOnlySwitch: IR built, the pass run, the IR dump compared.
#include "lumo/lang/hlsl/writer/raise/replace_default_only_switch.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/hlsl/writer/raise/raise_compile_test_helper.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::Value;

// Builds small IR modules by hand, runs the pass over them and compares the text dump, instruction
// ids included, with the expected one. Fn() makes the shell of two functions and Loop() a loop
// inside it; Run() then rewrites the shared module in place and returns its dump, so a test that
// needs the earlier text must take it beforehand. Ids follow the order of creation, which lets a
// dump show which instructions are old and which the pass made. The last test starts from WGSL
// instead, executes the printed shader and compares its output buffer.
class HlslReplaceDefaultOnlySwitchTest : public core::ir::IRTest {
  protected:
    // Null until Fn() sets it. A body calls it, and the place of that call in the dump shows
    // whether order was kept.
    core::ir::Function* callee = nullptr;

    /// A function "g" to call, and a function "f" with an i32 parameter "x" whose body
    /// @p body builds.
    void Fn(const std::function<void(Value*)>& body) {
        // g is built first, so its return takes id #0 and whatever the body builds is numbered
        // from #1.
        callee = b.Function("g", void_());
        b.Append(callee->Block(), [&] { b.Return(callee); });
        auto* fn = b.Function("f", void_());
        auto* x = b.FunctionParam("x", i32());
        fn->SetParams({x});
        // The body runs with the insertion point inside f and the return is added after it, so a
        // body must not end the block with a terminator of its own.
        b.Append(fn->Block(), [&] {
            body(x);
            b.Return(fn);
        });
    }

    /// A loop whose body @p body builds before its final continue; the continuing block only
    /// iterates.
    core::ir::Loop* Loop(const std::function<void(core::ir::Loop*)>& body) {
        // Needs an insertion point already set, as inside Fn()'s body, because the new loop is
        // added there.
        auto* loop = b.Loop();
        b.Append(loop->Body(), [&] {
            body(loop);
            b.Continue(loop);
        });
        b.Append(loop->Continuing(), [&] { b.NextIteration(loop); });
        return loop;
    }

    std::string Run() {
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed pass is
        // recorded here and the dump is still compared.
        EXPECT_EQ(ReplaceDefaultOnlySwitch(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

// The switch #1 and its exit #3 vanish, replaced by loop #5 and exit #6, while the call keeps id
// #2 because it is moved, not rebuilt.
TEST_F(HlslReplaceDefaultOnlySwitchTest, DefaultOnlySwitchBecomesOnePassLoop) {
    Fn([&](Value* x) {
        auto* s = b.Switch(x);
        b.Append(b.DefaultCase(s), [&] {
            b.Call(void_(), callee);
            b.ExitSwitch(s);
        });
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @g() -> void:
  #0 return @g
function @f(%x:i32) -> void:
  #5 loop
    initializer:
      <empty>
    body:
      #2 call @g -> %2:void
      #6 exit_loop
    continuing:
      <empty>
  #4 return @f
)");
    // The dump does not tell whether the printed HLSL is accepted, so that is checked separately
    // on the rewritten module.
    ExpectPrintedHlslCompiles(mod);
}

// The exits #3, in the if, and #5, at the end of the case, are replaced in id order by #8 and #9.
// The first stays nested in the if, so taking that branch still skips the call.
TEST_F(HlslReplaceDefaultOnlySwitchTest, ExitInsideAnIfBecomesALoopExitInPlace) {
    Fn([&](Value* x) {
        auto* s = b.Switch(x);
        b.Append(b.DefaultCase(s), [&] {
            auto* cond = b.If(true);
            b.Append(cond->True(), [&] { b.ExitSwitch(s); });
            b.Call(void_(), callee);
            b.ExitSwitch(s);
        });
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @g() -> void:
  #0 return @g
function @f(%x:i32) -> void:
  #7 loop
    initializer:
      <empty>
    body:
      #2 if true
        true:
          #8 exit_loop
        false:
          <empty>
      #4 call @g -> %4:void
      #9 exit_loop
    continuing:
      <empty>
  #6 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

TEST_F(HlslReplaceDefaultOnlySwitchTest, SwitchesWithValueSelectorsStay) {
    Fn([&](Value* x) {
        auto* s1 = b.Switch(x);
        // The null selector stands for default. This is a single case, but with two selectors it
        // does not count as default-only.
        Vector<core::ir::Switch::CaseSelector, 2> both{{I(1)}, {nullptr}};
        b.Append(b.Case(s1, both), [&] { b.ExitSwitch(s1); });
        // Here the default selector does stand alone, but the switch has two cases, which is
        // enough to rule it out.
        auto* s2 = b.Switch(x);
        b.Append(b.Case(s2, Vector<core::ir::Constant*, 1>{I(1)}), [&] { b.ExitSwitch(s2); });
        b.Append(b.DefaultCase(s2), [&] { b.ExitSwitch(s2); });
    });
    // Ids are part of the text, so the comparison would also fail if a switch were rebuilt in the
    // same shape.
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// The walk meets the outer switch first, so it becomes loop #6 with exit #7. The inner switch has
// by then moved into that loop's body and is replaced there, as #8 and #9.
TEST_F(HlslReplaceDefaultOnlySwitchTest, NestedDefaultOnlySwitchesEachGetALoop) {
    Fn([&](Value* x) {
        auto* outer = b.Switch(x);
        b.Append(b.DefaultCase(outer), [&] {
            auto* inner = b.Switch(x);
            b.Append(b.DefaultCase(inner), [&] { b.ExitSwitch(inner); });
            b.ExitSwitch(outer);
        });
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @g() -> void:
  #0 return @g
function @f(%x:i32) -> void:
  #6 loop
    initializer:
      <empty>
    body:
      #8 loop
        initializer:
          <empty>
        body:
          #9 exit_loop
        continuing:
          <empty>
      #7 exit_loop
    continuing:
      <empty>
  #5 return @f
)");
    ExpectPrintedHlslCompiles(mod);
}

// The continue #4 becomes store #14 and switch exit #15, which turns into #18 when the switch
// becomes a loop. The case's final exit #6 has the lower id and so becomes #17, though it stands
// later in the dump.
TEST_F(HlslReplaceDefaultOnlySwitchTest, ContinueOfTheEnclosingLoopIsMovedPastTheNewLoop) {
    // In HLSL a continue inside the one-pass loop would restart it, not the enclosing loop.
    Fn([&](Value* x) {
        Loop([&](core::ir::Loop* loop) {
            auto* s = b.Switch(x);
            b.Append(b.DefaultCase(s), [&] {
                auto* cond = b.If(true);
                b.Append(cond->True(), [&] { b.Continue(loop); });
                b.Call(void_(), callee);
                b.ExitSwitch(s);
            });
        });
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @g() -> void:
  #0 return @g
function @f(%x:i32) -> void:
  #1 loop
    initializer:
      <empty>
    body:
      #10 var null -> %lumo_continue:ptr<function, bool, read_write>
      #16 loop
        initializer:
          <empty>
        body:
          #3 if true
            true:
              #14 store %lumo_continue, true
              #18 exit_loop
            false:
              <empty>
          #5 call @g -> %5:void
          #17 exit_loop
        continuing:
          <empty>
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
    ExpectPrintedHlslCompiles(mod);
}

// The continue is moved twice. It first leaves the inner switch through flag #10, whose test holds
// a new continue #13, still inside the outer case. The walk reaches #13 and moves it again through
// flag #16, whose test holds the final continue #19. The two flags share a name but are separate
// variables. The inner switch has a value selector, so it remains and #15 stays an exit_switch.
TEST_F(HlslReplaceDefaultOnlySwitchTest, ContinueInASwitchInsideTheCaseLeavesBothSwitches) {
    Fn([&](Value* x) {
        Loop([&](core::ir::Loop* loop) {
            auto* s = b.Switch(x);
            b.Append(b.DefaultCase(s), [&] {
                auto* inner = b.Switch(x);
                b.Append(b.Case(inner, Vector<core::ir::Constant*, 1>{I(2)}),
                         [&] { b.Continue(loop); });
                b.Append(b.DefaultCase(inner), [&] { b.ExitSwitch(inner); });
                b.ExitSwitch(s);
            });
        });
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @g() -> void:
  #0 return @g
function @f(%x:i32) -> void:
  #1 loop
    initializer:
      <empty>
    body:
      #16 var null -> %lumo_continue:ptr<function, bool, read_write>
      #22 loop
        initializer:
          <empty>
        body:
          #10 var null -> %lumo_continue:ptr<function, bool, read_write>
          #3 switch %x
            case 2i:
              #14 store %lumo_continue, true
              #15 exit_switch
            case default:
              #5 exit_switch
          #11 load %lumo_continue -> %11:bool
          #12 if %11
            true:
              #20 store %lumo_continue, true
              #24 exit_loop
            false:
              <empty>
          #23 exit_loop
        continuing:
          <empty>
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
    ExpectPrintedHlslCompiles(mod);
}

// The search for enclosing switches stops at the continue's own loop, so the switch around that
// loop is not counted and no flag is made. Only the switch's exit #7 is replaced, by #10.
TEST_F(HlslReplaceDefaultOnlySwitchTest, ContinueOfALoopInsideTheCaseStays) {
    Fn([&](Value* x) {
        auto* s = b.Switch(x);
        b.Append(b.DefaultCase(s), [&] {
            Loop([&](core::ir::Loop* loop) {
                auto* cond = b.If(true);
                b.Append(cond->True(), [&] { b.ExitLoop(loop); });
            });
            b.ExitSwitch(s);
        });
    });
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @g() -> void:
  #0 return @g
function @f(%x:i32) -> void:
  #9 loop
    initializer:
      <empty>
    body:
      #2 loop
        initializer:
          <empty>
        body:
          #3 if true
            true:
              #4 exit_loop
            false:
              <empty>
          #5 continue
        continuing:
          #6 next_iteration
      #10 exit_loop
    continuing:
      <empty>
  #8 return @f
)");
}

// With neither a switch nor a continue there is nothing to collect, so no instruction is created.
TEST_F(HlslReplaceDefaultOnlySwitchTest, ModuleWithoutSwitchesIsUnchanged) {
    Fn([&](Value*) { b.Call(void_(), callee); });
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

TEST(HlslReplaceDefaultOnlySwitchRunTest, ContinueInTheCaseContinuesTheEnclosingLoop) {
    // Were the continue left inside the one-pass loop, HLSL would restart that loop: the guard
    // would climb to 50 and out[1] would be written.
    auto mod = LowerWgsl(R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 4>;
@compute @workgroup_size(1) fn main() {
  var guard = 0u;
  for (var i = 0u; i < 4u; i++) {
    out[i] = 100u;
    switch (i) {
      default: {
        guard++;
        if (i == 1u) {
          if (guard < 50u) {
            continue;
          }
        }
        out[i] = i + guard;
      }
    }
  }
}
)");
    ASSERT_TRUE(mod);
    ASSERT_EQ(ReplaceDefaultOnlySwitch(*mod), Success);
    // The buffer starts as zeros, so the 100 expected in out[1] can only have been written by the
    // shader.
    std::vector<std::vector<uint32_t>> buffers = {{0, 0, 0, 0}};
    std::string skip;
    std::string error = RunPrintedCompute(*mod, buffers, &skip);
    // Tested before the error and the buffers, so that a skipped run is not reported as a failure.
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    ASSERT_EQ(error, "");
    // The guard is 1, 2, 3, 4 for i from 0 to 3. So out[0] is 0 + 1, out[1] keeps its 100 because
    // the continue passes over the second write, out[2] is 2 + 3 and out[3] is 3 + 4.
    EXPECT_EQ(buffers[0], (std::vector<uint32_t>{1, 100, 5, 7}));
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise
