// Tests of spirv::ir::LoopGuardDecrement: its operand, names, memory effects and copy.
#include "lumo/lang/spirv/ir/loop_guard_decrement.h"

#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/var.h"

namespace lumo::spirv::ir {
namespace {

using core::ir::Accesses;
using core::ir::IRTest;

using SpirvLoopGuardDecrementTest = IRTest;

TEST_F(SpirvLoopGuardDecrementTest, HoldsItsCounterAndNames) {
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

TEST_F(SpirvLoopGuardDecrementTest, CopyTakesTheRemappedCounterAndNoNames) {
    auto* counter = b.Var("lumo_loop_idx", ptr(core::AddressSpace::kFunction, Ty().vec2(u32())));
    auto* other = b.Var("lumo_loop_idx", ptr(core::AddressSpace::kFunction, Ty().vec2(u32())));
    auto* dec = mod.CreateInstruction<LoopGuardDecrement>(
        counter->Result(), mod.symbols.New("lumo_low_inc"), mod.symbols.New("lumo_carry"));
    core::ir::CloneContext ctx(mod);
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

}  // namespace
}  // namespace lumo::spirv::ir
