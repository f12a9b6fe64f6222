// Tests of spirv::ir::LoopGuardCheck and spirv::ir::LoopGuardDecrement: their operands, result,
// names, memory effects and copies.
#include "lumo/lang/spirv/ir/loop_guard_decrement.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/spirv/ir/loop_guard_check.h"

namespace lumo::spirv::ir {
namespace {

using core::ir::Accesses;
using core::ir::IRTest;

using SpirvLoopGuardTest = IRTest;

// Checks what the two loop guard instructions promise the code that handles them: operands at
// their offsets, declared memory effects, order sensitivity and the shape of a copy. Each test
// builds function variables of vec2<u32> in the fixture's module and creates the instruction
// directly, without placing it in a block. The copy tests replace the first counter with a second
// one in the clone context, so a copy that kept the old operand would fail.
TEST_F(SpirvLoopGuardTest, HoldsItsCounterAndNames) {
    auto* counter = b.Var("lumo_loop_idx", ptr(core::AddressSpace::kFunction, Ty().vec2(u32())));
    const Symbol low_inc = mod.symbols.New("lumo_low_inc");
    const Symbol carry = mod.symbols.New("lumo_carry");
    auto* dec = mod.CreateInstruction<LoopGuardDecrement>(counter->Result(), low_inc, carry);
    EXPECT_EQ(dec->Counter(), counter->Result());
    EXPECT_EQ(dec->LowIncName(), low_inc);
    EXPECT_EQ(dec->CarryName(), carry);
    EXPECT_EQ(dec->Results().Length(), 0u);
    EXPECT_EQ(dec->KindName(), "spirv.loop_guard_decrement");
    // It reads and writes the counter, so no pass may move or drop it as a pure value.
    EXPECT_EQ(dec->MemoryAccesses(), Accesses(Accesses::kLoad | Accesses::kStore));
    EXPECT_TRUE(dec->IsOrderSensitive());
    // The counter's uses include the decrement.
    EXPECT_TRUE(
        counter->Result()->Usages().Contains({dec, LoopGuardDecrement::kCounterOperandOffset}));
}

// Two distinct variables are needed here: with one alone, a remapped operand could not be told
// from one copied unchanged.
TEST_F(SpirvLoopGuardTest, CopyTakesTheRemappedCounterAndNoNames) {
    auto* counter = b.Var("lumo_loop_idx", ptr(core::AddressSpace::kFunction, Ty().vec2(u32())));
    auto* other = b.Var("lumo_loop_idx", ptr(core::AddressSpace::kFunction, Ty().vec2(u32())));
    auto* dec = mod.CreateInstruction<LoopGuardDecrement>(
        counter->Result(), mod.symbols.New("lumo_low_inc"), mod.symbols.New("lumo_carry"));
    core::ir::CloneContext ctx(mod);
    // The replacement must be registered before Clone runs, because Clone looks the counter up in
    // the context at that moment.
    ctx.Replace(counter->Result(), other->Result());
    auto* copy = dec->Clone(ctx);
    ASSERT_NE(copy, dec);
    EXPECT_NE(copy->Id(), dec->Id());
    EXPECT_EQ(copy->Counter(), other->Result());
    // As a copied core result has no name, neither has the copy's low half nor its borrow.
    EXPECT_FALSE(copy->LowIncName().IsValid());
    EXPECT_FALSE(copy->CarryName().IsValid());
    EXPECT_EQ(copy->Block(), nullptr);
}

// Covers what sets the check apart from the decrement: a second operand, a result of type bool and
// a load without a store.
TEST_F(SpirvLoopGuardTest, CheckReadsTheCounterAndCopiesWithItsResult) {
    auto* counter = b.Var("lumo_loop_idx", ptr(core::AddressSpace::kFunction, Ty().vec2(u32())));
    auto* other = b.Var("lumo_loop_idx", ptr(core::AddressSpace::kFunction, Ty().vec2(u32())));
    core::ir::Constant* end = b.Zero(Ty().vec2(u32()));
    auto* check =
        mod.CreateInstruction<LoopGuardCheck>(b.InstructionResult(bool_()), counter->Result(), end);
    EXPECT_EQ(check->Counter(), counter->Result());
    EXPECT_EQ(check->End(), end);
    ASSERT_EQ(check->Results().Length(), 1u);
    EXPECT_EQ(check->Result()->Type(), bool_());
    // Creating the check must also link the result back to it, so that a user of the bool can find
    // the instruction behind it.
    EXPECT_EQ(check->Result()->Instruction(), check);
    EXPECT_EQ(check->KindName(), "spirv.loop_guard_check");
    EXPECT_EQ(check->MemoryAccesses(), Accesses(Accesses::kLoad));
    EXPECT_TRUE(check->IsOrderSensitive());

    core::ir::CloneContext ctx(mod);
    ctx.Replace(counter->Result(), other->Result());
    auto* copy = check->Clone(ctx);
    EXPECT_NE(copy->Id(), check->Id());
    EXPECT_EQ(copy->Counter(), other->Result());
    // No replacement was registered for the zero vector, so original and copy share the same
    // constant.
    EXPECT_EQ(copy->End(), end);
    // A result belongs to one instruction; sharing it would leave the copy and the original
    // defining the same value.
    ASSERT_NE(copy->Result(), check->Result());
    EXPECT_EQ(copy->Result()->Type(), bool_());
    EXPECT_EQ(copy->Result()->Instruction(), copy);
}

}  // namespace
}  // namespace lumo::spirv::ir
