// Tests of the printer's loop guard instructions: spirv::ir::LoopGuardCheck and
// spirv::ir::LoopGuardDecrement print exactly the words of the core instructions
// core.PreventInfiniteLoops otherwise builds.
#include <memory>
#include <string>
#include <utility>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/clone_context.h"
#include "lumo/lang/core/ir/transform/prevent_infinite_loops.h"
#include "lumo/lang/spirv/ir/loop_guard_check.h"
#include "lumo/lang/spirv/ir/loop_guard_decrement.h"
#include "lumo/lang/spirv/writer/printer/printer_test_helper.h"

namespace lumo::spirv::writer {
namespace {

core::ir::Instruction* MakeCheck(core::ir::Module& ir,
                                 core::ir::Value* counter,
                                 core::ir::Value* end) {
    core::ir::Builder b(ir);
    return ir.CreateInstruction<spirv::ir::LoopGuardCheck>(
        b.InstructionResult(ir.Types().Get<core::type::Bool>()), counter, end);
}

core::ir::Instruction* MakeDecrement(core::ir::Module& ir,
                                     core::ir::Value* counter,
                                     Symbol low_inc,
                                     Symbol carry) {
    return ir.CreateInstruction<spirv::ir::LoopGuardDecrement>(counter, low_inc, carry);
}

/// One module of a printer test, the printer's options given.
struct GuardedModule : SpirvPrinterTestHelper {
    explicit GuardedModule(const Options& opts) { options = opts; }
};

struct LoopGuardCase {
    const char* name;
    /// Guarded loops in the entry point, one after another.
    int loops = 1;
    /// Each loop yields an i32 result, which the guard's exit leaves undefined.
    bool loop_result = false;
    /// The guards' continuing blocks already hold a store before the guard is added.
    bool continuing_code = false;
    /// A copy of the function (as core.DirectVariableAccess makes one) is printed too: its
    /// decrement's results have no names.
    bool copy_function = false;
    bool omit_debug_names = false;
    bool vulkan_memory_model = false;
    /// Which of the guard's parts are folded into the SPIR-V dialect's instructions.
    bool fold_check = true;
    bool fold_decrement = true;
};

class SpirvPrinterLoopGuardTest : public ::testing::TestWithParam<LoopGuardCase> {
  protected:
    /// Builds the case's function in @p m: loops whose only exit tests a storage value, which the
    /// loop analysis cannot bound, then adds the guards (with @p config) and prints.
    static void Build(GuardedModule& m,
                      const LoopGuardCase& c,
                      const core::ir::transform::PreventInfiniteLoopsConfig& config) {
        auto& b = m.b;
        auto* str = m.BlockStruct("S", {{"n", m.u32()}});
        auto* buffer = b.Var("buffer", m.ptr(core::AddressSpace::kStorage, str));
        buffer->SetBindingPoint(0, 0);
        m.mod.root_block->Append(buffer);
        auto* fn = m.Func("work", m.void_());
        b.Append(fn->Block(), [&] {
            auto* acc = b.Var("acc", m.ptr(core::AddressSpace::kFunction, m.i32()));
            for (int i = 0; i < c.loops; i++) {
                auto* loop = b.Loop();
                if (c.loop_result) {
                    Vector<core::ir::InstructionResult*, 1> results;
                    results.Push(b.InstructionResult(m.i32()));
                    loop->SetResults(std::move(results));
                }
                b.Append(loop->Body(), [&] {
                    auto* field =
                        b.Access(m.ptr(core::AddressSpace::kStorage, m.u32()), buffer, m.U(0));
                    auto* n = b.Load(field);
                    auto* done = b.Binary(core::BinaryOp::kEqual, m.bool_(), n, m.U(0));
                    auto* check = b.If(done);
                    b.Append(check->True(), [&] {
                        if (c.loop_result) {
                            b.ExitLoop(loop, m.I(7));
                        } else {
                            b.ExitLoop(loop);
                        }
                    });
                    b.Continue(loop);
                });
                if (c.continuing_code) {
                    b.Append(loop->Continuing(), [&] {
                        b.Store(acc, m.I(1));
                        b.NextIteration(loop);
                    });
                }
                if (c.loop_result) {
                    b.Store(acc, loop->Result());
                }
            }
            b.Return(fn);
        });
        auto* entry = m.ComputeEntry("main");
        b.Append(entry->Block(), [&] {
            b.Call(m.void_(), fn);
            b.Return(entry);
        });
        ASSERT_EQ(core::ir::transform::PreventInfiniteLoops(m.mod, config), Success);
        if (c.copy_function) {
            core::ir::CloneContext ctx(m.mod);
            auto* copy = ctx.Clone(fn);
            m.mod.functions.Push(copy);
            b.InsertBefore(entry->Block()->Front(), [&] { b.Call(m.void_(), copy); });
        }
    }
};

TEST_P(SpirvPrinterLoopGuardTest, GuardPrintsTheCoreInstructionsWords) {
    const LoopGuardCase& c = GetParam();
    Options options;
    options.omit_debug_names = c.omit_debug_names;
    options.use_vulkan_memory_model = c.vulkan_memory_model;

    GuardedModule core_form(options);
    Build(core_form, c, {});
    ASSERT_TRUE(core_form.Generate()) << core_form.error;

    GuardedModule folded(options);
    core::ir::transform::PreventInfiniteLoopsConfig config;
    if (c.fold_check) {
        config.make_check = MakeCheck;
    }
    if (c.fold_decrement) {
        config.make_decrement = MakeDecrement;
    }
    Build(folded, c, config);
    // The folded module holds one instruction a guard for the check where the core form holds
    // three, and one for the decrement where it holds eight.
    size_t checks = 0;
    size_t decrements = 0;
    for (core::ir::Instruction* inst : folded.mod.Instructions()) {
        checks += inst->Is<spirv::ir::LoopGuardCheck>();
        decrements += inst->Is<spirv::ir::LoopGuardDecrement>();
    }
    const size_t guards = static_cast<size_t>(c.loops * (c.copy_function ? 2 : 1));
    EXPECT_EQ(checks, c.fold_check ? guards : 0);
    EXPECT_EQ(decrements, c.fold_decrement ? guards : 0);
    ASSERT_TRUE(folded.Generate()) << folded.error;

    EXPECT_EQ(folded.words, core_form.words) << "core instructions:\n"
                                             << core_form.dis << "\nfolded:\n"
                                             << folded.dis;
    // The guard is there: its test's all(), the low half's name (unless names are omitted) and
    // the borrow.
    EXPECT_NE(folded.dis.find("= OpAll %bool"), std::string::npos) << folded.dis;
    if (!c.omit_debug_names) {
        EXPECT_NE(folded.dis.find("OpName %lumo_low_inc \"lumo_low_inc\""), std::string::npos)
            << folded.dis;
        EXPECT_NE(folded.dis.find("%lumo_carry = OpSelect %uint"), std::string::npos) << folded.dis;
    } else {
        EXPECT_EQ(folded.dis.find("OpName"), std::string::npos) << folded.dis;
    }
    if (c.loops > 1 && !c.omit_debug_names) {
        EXPECT_NE(folded.dis.find("\"lumo_low_inc_1\""), std::string::npos) << folded.dis;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ,
    SpirvPrinterLoopGuardTest,
    ::testing::Values(LoopGuardCase{"OneLoop"},
                      LoopGuardCase{"TwoLoops", 2},
                      LoopGuardCase{"LoopResult", 1, true},
                      LoopGuardCase{"ContinuingCode", 2, false, true},
                      LoopGuardCase{"CopiedFunction", 2, false, false, true},
                      LoopGuardCase{"OmitDebugNames", 2, false, false, false, true},
                      LoopGuardCase{"VulkanMemoryModel", 1, true, true, false, false, true},
                      LoopGuardCase{"CheckOnly", 2, true, false, true, false, false, true, false},
                      LoopGuardCase{"DecrementOnly", 2, true, false, true, false, false, false,
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::spirv::writer
