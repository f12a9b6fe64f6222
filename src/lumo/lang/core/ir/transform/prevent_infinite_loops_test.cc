// Tests of core.PreventInfiniteLoops: module in, dump out.
#include "lumo/lang/core/ir/transform/prevent_infinite_loops.h"

#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/analysis/loop_test_helper.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/ir_dump_test_util.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/store.h"
#include "lumo/lang/core/ir/traverse.h"

namespace lumo::core::ir::transform {
namespace {

using analysis::LoopBuilder;
using analysis::LoopShape;

// Checks which loops get a guard and what that guard looks like. A test builds IR with the
// fixture's builder or with LoopBuilder, runs the pass over mod, and compares the dump or single
// instructions. In a dump the # number tells when an instruction was made and its line tells where
// it ended up, so guard instructions have higher numbers than the loop they were put into. The
// tests of backend hooks call the pass directly, because Run uses the default configuration, and
// their hooks record calls through pointers at namespace scope.
class PreventInfiniteLoopsTest : public IRTest {
  protected:
    // ExpectUsesExact runs here after the pass, so the tests that go through Run need no such call
    // of their own; a test that passes a configuration bypasses it.
    Result<SuccessType> Run() {
        auto result = PreventInfiniteLoops(mod);
        ExpectUsesExact(mod);
        return result;
    }

    /// Adds a function with `for (var i = 0u; ; i++) { if (i < 0u) { break; } }`: the exit never
    /// happens.
    void AddLoopNeverProvenToEnd() {
        LoopShape never;
        // The exit sits in the true arm of the loop's if. As i is unsigned, i < 0u is false for
        // each value it can take, also after it wraps from 4294967295 to 0.
        never.exit_on_true = true;
        never.bound = LoopShape::Bound::kConstant;
        never.bound_value = 0;
        LoopBuilder lb(*this);
        b.Append(lb.fn->Block(), [&] {
            lb.Build(never);
            b.Return(lb.fn);
        });
    }
};

TEST_F(PreventInfiniteLoopsTest, CountedLoopIsLeftAlone) {
    LoopBuilder lb(*this);
    b.Append(lb.fn->Block(), [&] {
        // The default shape is one the analysis proves to end. Comparing whole dumps shows that no
        // counter, exit or decrement was added and that no instruction was renumbered.
        lb.Build(LoopShape{});
        b.Return(lb.fn);
    });
    const std::string before = Str();
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), before);
}

// Instructions #0 to #13 are the loop as built, #14 to #27 the guard. The borrow is found by
// wrap-around. With halves (0, 5), the low half becomes 4294967295, the comparison is true, the
// carry converts to 1 and the high half becomes 4. With (1, 5), the low half becomes 0, the carry
// is 0 and the high half stays 5.
TEST_F(PreventInfiniteLoopsTest, LoopNotProvenToEndGetsTheCounter) {
    AddLoopNeverProvenToEnd();
    ASSERT_EQ(Run(), Success);
    // The exit test comes before the decrement of the same iteration, so the loop's own body runs
    // once for each nonzero counter value, at most 2^64 - 1 times. The guard's false arm stays
    // empty and control falls through to the body's first own instruction, #3.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%n:i32, %m:u32) -> void:
  #0 loop
    initializer:
      #14 var vec2<u32>(4294967295u, 4294967295u) -> %lumo_loop_idx:ptr<function, vec2<u32>, read_write>
      #1 var 0u -> %i:ptr<function, u32, read_write>
      #2 next_iteration
    body:
      #15 load %lumo_loop_idx -> %15:vec2<u32>
      #16 binary[==] %15, vec2<u32>(0u, 0u) -> %16:vec2<bool>
      #17 all %16 -> %17:bool
      #18 if %17
        true:
          #19 exit_loop
        false:
          <empty>
      #3 load %i -> %3:u32
      #4 binary[<] %3, 0u -> %4:bool
      #5 if %4
        true:
          #6 exit_loop
        false:
          #7 exit_if
      #8 continue
    continuing:
      #20 load_vector_element %lumo_loop_idx, 0u -> %20:u32
      #21 binary[-] %20, 1u -> %lumo_low_inc:u32
      #22 store_vector_element %lumo_loop_idx, 0u, %lumo_low_inc
      #23 binary[==] %lumo_low_inc, 4294967295u -> %23:bool
      #24 convert %23 -> %lumo_carry:u32
      #25 load_vector_element %lumo_loop_idx, 1u -> %25:u32
      #26 binary[-] %25, %lumo_carry -> %26:u32
      #27 store_vector_element %lumo_loop_idx, 1u, %26
      #9 load %i -> %9:u32
      #10 binary[+] %9, 1u -> %10:u32
      #11 store %i, %10
      #12 next_iteration
  #13 return @f
)");
}

// Whether the module has a loop at all comes from the instruction index while it is built (as
// in the SPIR-V pipeline): a loop not proven to end still gets its counter, and a module without
// loops stays as it is.
TEST_F(PreventInfiniteLoopsTest, ModuleWithTheClassIndexBuilt) {
    // The index is built while the module is still empty, so both functions below are made after
    // it exists. The pass then runs twice over the same module, first without a loop and then with
    // one.
    mod.BuildInstructionIndex();
    Function* no_loops = b.Function("no_loops", void_());
    b.Append(no_loops->Block(), [&] {
        b.Let("x", U(1));
        b.Return(no_loops);
    });
    const std::string without_loops = Str();
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), without_loops);

    AddLoopNeverProvenToEnd();
    ASSERT_EQ(Run(), Success);
    // Looks only for the counter's declaration: the guard's full form is pinned by the dump in
    // LoopNotProvenToEndGetsTheCounter, and this module also holds no_loops.
    EXPECT_NE(Str().find("-> %lumo_loop_idx:ptr<function, vec2<u32>, read_write>"),
              std::string::npos)
        << Str();
}

// The loop starts with an empty initializer and an empty continuing block. The guard needs both,
// so each gets a next_iteration to end it: #4 after the counter, and #10, which is made before the
// decrement #11 to #18 but stands after it.
TEST_F(PreventInfiniteLoopsTest, EmptyBlocksGainTheirNextIteration) {
    Function* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        Loop* loop = b.Loop();
        Vector<InstructionResult*, 2> results;
        results.Push(b.InstructionResult(i32()));
        results.Push(b.InstructionResult(u32()));
        // The two results are there for the guard's exit: an exit_loop carries one argument per
        // loop result, and the guard has no values to give, so the dump shows exit_loop null,
        // null.
        loop->SetResults(results);
        b.Append(loop->Body(), [&] { b.Continue(loop); });
        b.Return(fn);
    });
    ASSERT_EQ(Run(), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f() -> void:
  #0 loop -> %0.0:i32, %0.1:u32
    initializer:
      #3 var vec2<u32>(4294967295u, 4294967295u) -> %lumo_loop_idx:ptr<function, vec2<u32>, read_write>
      #4 next_iteration
    body:
      #5 load %lumo_loop_idx -> %5:vec2<u32>
      #6 binary[==] %5, vec2<u32>(0u, 0u) -> %6:vec2<bool>
      #7 all %6 -> %7:bool
      #8 if %7
        true:
          #9 exit_loop null, null
        false:
          <empty>
      #1 continue
    continuing:
      #11 load_vector_element %lumo_loop_idx, 0u -> %11:u32
      #12 binary[-] %11, 1u -> %lumo_low_inc:u32
      #13 store_vector_element %lumo_loop_idx, 0u, %lumo_low_inc
      #14 binary[==] %lumo_low_inc, 4294967295u -> %14:bool
      #15 convert %14 -> %lumo_carry:u32
      #16 load_vector_element %lumo_loop_idx, 1u -> %16:u32
      #17 binary[-] %16, %lumo_carry -> %17:u32
      #18 store_vector_element %lumo_loop_idx, 1u, %17
      #10 next_iteration
  #2 return @f
)");
}

TEST_F(PreventInfiniteLoopsTest, NestedLoopsOuterFirstWithFreshNames) {
    LoopShape infinite;
    // A step of two can jump over the bound. With m = 4294967295, i stays even, reaches
    // 4294967294, which is still below m, and then wraps to 0, so the loop cannot be proven to
    // end.
    infinite.step = LoopShape::Step::kAddTwo;
    LoopBuilder lb(*this);
    b.Append(lb.fn->Block(), [&] {
        // The callback builds the inner loop inside the outer one's body, with the same shape, so
        // both need a guard.
        lb.Build(infinite, nullptr, [&](Var*) { lb.Build(infinite); });
        b.Return(lb.fn);
    });
    ASSERT_EQ(Run(), Success);
    // The outer loop's guard is #27 to #40 and the inner one's #41 to #54, which shows the outer
    // loop is handled first. Both counters are called lumo_loop_idx, while the names of the low
    // half and the carry are made unique, so the inner loop gets lumo_low_inc_1 and lumo_carry_1.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%n:i32, %m:u32) -> void:
  #0 loop
    initializer:
      #27 var vec2<u32>(4294967295u, 4294967295u) -> %lumo_loop_idx:ptr<function, vec2<u32>, read_write>
      #1 var 0u -> %i:ptr<function, u32, read_write>
      #2 next_iteration
    body:
      #28 load %lumo_loop_idx -> %28:vec2<u32>
      #29 binary[==] %28, vec2<u32>(0u, 0u) -> %29:vec2<bool>
      #30 all %29 -> %30:bool
      #31 if %30
        true:
          #32 exit_loop
        false:
          <empty>
      #3 load %i -> %3:u32
      #4 binary[<] %3, %m -> %4:bool
      #5 if %4
        true:
          #6 exit_if
        false:
          #7 exit_loop
      #8 loop
        initializer:
          #41 var vec2<u32>(4294967295u, 4294967295u) -> %lumo_loop_idx:ptr<function, vec2<u32>, read_write>
          #9 var 0u -> %i:ptr<function, u32, read_write>
          #10 next_iteration
        body:
          #42 load %lumo_loop_idx -> %42:vec2<u32>
          #43 binary[==] %42, vec2<u32>(0u, 0u) -> %43:vec2<bool>
          #44 all %43 -> %44:bool
          #45 if %44
            true:
              #46 exit_loop
            false:
              <empty>
          #11 load %i -> %11:u32
          #12 binary[<] %11, %m -> %12:bool
          #13 if %12
            true:
              #14 exit_if
            false:
              #15 exit_loop
          #16 continue
        continuing:
          #47 load_vector_element %lumo_loop_idx, 0u -> %47:u32
          #48 binary[-] %47, 1u -> %lumo_low_inc_1:u32
          #49 store_vector_element %lumo_loop_idx, 0u, %lumo_low_inc_1
          #50 binary[==] %lumo_low_inc_1, 4294967295u -> %50:bool
          #51 convert %50 -> %lumo_carry_1:u32
          #52 load_vector_element %lumo_loop_idx, 1u -> %52:u32
          #53 binary[-] %52, %lumo_carry_1 -> %53:u32
          #54 store_vector_element %lumo_loop_idx, 1u, %53
          #17 load %i -> %17:u32
          #18 binary[+] %17, 2u -> %18:u32
          #19 store %i, %18
          #20 next_iteration
      #21 continue
    continuing:
      #33 load_vector_element %lumo_loop_idx, 0u -> %33:u32
      #34 binary[-] %33, 1u -> %lumo_low_inc:u32
      #35 store_vector_element %lumo_loop_idx, 0u, %lumo_low_inc
      #36 binary[==] %lumo_low_inc, 4294967295u -> %36:bool
      #37 convert %36 -> %lumo_carry:u32
      #38 load_vector_element %lumo_loop_idx, 1u -> %38:u32
      #39 binary[-] %38, %lumo_carry -> %39:u32
      #40 store_vector_element %lumo_loop_idx, 1u, %39
      #22 load %i -> %22:u32
      #23 binary[+] %22, 2u -> %23:u32
      #24 store %i, %23
      #25 next_iteration
  #26 return @f
)");
}

// A backend's test: the hook is called once per guard with the counter and the zero vector, and
// its bool result is what the guard's if tests; the load, comparison and all() are not made.
std::vector<std::pair<Value*, Value*>>* made_checks = nullptr;

// make_check is a plain function pointer and cannot capture anything, so calls are recorded
// through made_checks. That pointer must be set before the pass runs with this hook.
Instruction* RecordCheck(Module& ir, Value* counter, Value* end) {
    made_checks->emplace_back(counter, end);
    // Any instruction of one bool result stands in for the backend's own.
    Builder b(ir);
    // Made through the module and left outside any block, as the hook's contract asks; the pass
    // does the placing.
    return ir.CreateInstruction<Let>(b.InstructionResult(ir.Types().Get<type::Bool>()),
                                     b.Constant(true));
}

TEST_F(PreventInfiniteLoopsTest, BackendCheckTakesTheCoreChecksPlace) {
    AddLoopNeverProvenToEnd();
    std::vector<std::pair<Value*, Value*>> made;
    made_checks = &made;
    PreventInfiniteLoopsConfig config;
    // Only the check is replaced. make_decrement stays null, so the core decrement still appears
    // in the dump as #18 to #25.
    config.make_check = RecordCheck;
    ASSERT_EQ(PreventInfiniteLoops(mod, config), Success);
    // The vector is local to this test, so the pointer must not outlive it.
    made_checks = nullptr;
    ExpectUsesExact(mod);
    // One let, #15, stands where #15 to #17 stood with the core check, and the if tests its result
    // %15. The later guard instructions therefore have numbers two lower than in
    // LoopNotProvenToEndGetsTheCounter.
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f(%n:i32, %m:u32) -> void:
  #0 loop
    initializer:
      #14 var vec2<u32>(4294967295u, 4294967295u) -> %lumo_loop_idx:ptr<function, vec2<u32>, read_write>
      #1 var 0u -> %i:ptr<function, u32, read_write>
      #2 next_iteration
    body:
      #15 let true -> %15:bool
      #16 if %15
        true:
          #17 exit_loop
        false:
          <empty>
      #3 load %i -> %3:u32
      #4 binary[<] %3, 0u -> %4:bool
      #5 if %4
        true:
          #6 exit_loop
        false:
          #7 exit_if
      #8 continue
    continuing:
      #18 load_vector_element %lumo_loop_idx, 0u -> %18:u32
      #19 binary[-] %18, 1u -> %lumo_low_inc:u32
      #20 store_vector_element %lumo_loop_idx, 0u, %lumo_low_inc
      #21 binary[==] %lumo_low_inc, 4294967295u -> %21:bool
      #22 convert %21 -> %lumo_carry:u32
      #23 load_vector_element %lumo_loop_idx, 1u -> %23:u32
      #24 binary[-] %23, %lumo_carry -> %24:u32
      #25 store_vector_element %lumo_loop_idx, 1u, %24
      #9 load %i -> %9:u32
      #10 binary[+] %9, 1u -> %10:u32
      #11 store %i, %10
      #12 next_iteration
  #13 return @f
)");
    // Asserted rather than expected, because the lines below index the first element.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(NameOf(mod, made[0].first), "%lumo_loop_idx");
    EXPECT_EQ(NameOf(mod, made[0].second), "vec2<u32>(0u, 0u)");
}

// A backend's decrement: the hook is called once per guard, with the counter and the names the
// core decrement would have given, and its instruction goes where the eight core instructions go
// (before what the continuing block already held). Nested loops, outer first: the names count up.
struct MadeDecrement {
    // The pointer value itself, so that the test can compare it with the result of the variable
    // found in the loop.
    Value* counter = nullptr;
    std::string low_inc;
    std::string carry;
};
// Null except while a test that uses RecordDecrement is running the pass, for the same reason as
// made_checks.
std::vector<MadeDecrement>* made_decrements = nullptr;

Instruction* RecordDecrement(Module& ir, Value* counter, Symbol low_inc, Symbol carry) {
    // The symbols are stored as text, which lets the test compare them with plain strings.
    made_decrements->push_back({counter, low_inc.Name(), carry.Name()});
    // Any instruction of no result stands in for the backend's own.
    Builder b(ir);
    // A store is chosen because the core decrement begins with a load of a vector element, so the
    // first instruction of the continuing block tells the two apart. Its first operand is the
    // counter, which the test checks too.
    return ir.CreateInstruction<StoreVectorElement>(counter, b.Constant(u32(0)),
                                                    b.Constant(u32(7)));
}

TEST_F(PreventInfiniteLoopsTest, BackendDecrementTakesTheCoreDecrementsPlace) {
    LoopShape infinite;
    infinite.step = LoopShape::Step::kAddTwo;
    LoopBuilder lb(*this);
    b.Append(lb.fn->Block(), [&] {
        // Two nested loops give two hook calls, enough to see both the order of the calls and the
        // numbering of the names.
        lb.Build(infinite, nullptr, [&](Var*) { lb.Build(infinite); });
        b.Return(lb.fn);
    });
    std::vector<MadeDecrement> made;
    made_decrements = &made;
    PreventInfiniteLoopsConfig config;
    config.make_decrement = RecordDecrement;
    ASSERT_EQ(PreventInfiniteLoops(mod, config), Success);
    made_decrements = nullptr;

    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].low_inc, "lumo_low_inc");
    EXPECT_EQ(made[0].carry, "lumo_carry");
    EXPECT_EQ(made[1].low_inc, "lumo_low_inc_1");
    EXPECT_EQ(made[1].carry, "lumo_carry_1");
    Vector<Loop*, 2> loops;
    // The loops are gathered outer first, the order in which the hook was called, so loops[i] and
    // made[i] belong together.
    Traverse(lb.fn->Block(), [&](Loop* loop) { loops.Push(loop); });
    ASSERT_EQ(loops.Length(), 2u);
    for (size_t i = 0; i < 2; i++) {
        // The counter is the variable declared first in the loop's initializer, and the stand-in
        // is the first instruction of the continuing block, followed by the loop's own step.
        auto* counter = loops[i]->Initializer()->Front()->As<Var>();
        // As gives null when the first instruction is not a variable, so this stops the test
        // before the pointer is used.
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(mod.GetName(counter->Result()).Name(), "lumo_loop_idx");
        EXPECT_EQ(made[i].counter, counter->Result());
        Instruction* first = loops[i]->Continuing()->Front();
        EXPECT_TRUE(first->Is<StoreVectorElement>());
        EXPECT_EQ(first->Operands()[0], counter->Result());
        ASSERT_NE(first->next(), nullptr);
        EXPECT_FALSE(first->next()->Is<StoreVectorElement>());
    }
    // None of the core decrement's instructions was made.
    for (Instruction* inst : mod.Instructions()) {
        // These two kinds occur in the core decrement but not in the loops LoopBuilder makes here.
        // Binary instructions would prove nothing, since the loops' own conditions and steps use
        // them.
        EXPECT_FALSE(inst->Is<LoadVectorElement>());
        EXPECT_FALSE(inst->Is<Convert>());
    }
}

}  // namespace
}  // namespace lumo::core::ir::transform
