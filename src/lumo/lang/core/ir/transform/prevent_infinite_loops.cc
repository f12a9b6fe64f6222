// core.PreventInfiniteLoops.
#include "lumo/lang/core/ir/transform/prevent_infinite_loops.h"

#include "lumo/lang/core/ir/analysis/loop_analysis.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/traverse.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

class PreventInfiniteLoopsState {
  public:
    PreventInfiniteLoopsState(Module& module, const PreventInfiniteLoopsConfig& config)
        : ir(module), b(module), ty(module.Types()), config_(config) {}

    void Run() {
        // Most modules have no loop at all: the class index answers that without a walk.
        const InstructionsOfView all_loops = ir.InstructionsOf<Loop>();
        if (all_loops.begin() == all_loops.end()) {
            return;
        }
        Vector<Loop*, 8> loops;
        for (Function* func : ir.functions) {
            // Most functions have no loop: find them before paying for the analysis, which walks
            // the function again. The rewrite adds no loop, so the list is the one a walk
            // rewriting as it goes would meet.
            loops.Clear();
            Traverse(func->Block(), [&](Loop* loop) { loops.Push(loop); });
            if (loops.IsEmpty()) {
                continue;
            }
            analysis::LoopAnalysis analysis(*func);
            for (Loop* loop : loops) {
                const analysis::LoopSummary* summary = analysis.SummaryOf(loop);
                LUMO_ASSERT(summary);
                if (summary->induction_var == nullptr) {
                    ProcessLoop(loop);
                }
            }
        }
    }

  private:
    void ProcessLoop(Loop* loop) {
        const core::type::Type* u32 = Cached(u32_, [&] { return ty.Get<core::type::U32>(); });
        const core::type::Type* vec2u = Cached(vec2u_, [&] { return ty.vec2(u32); });

        // The counter, y:x as one 64-bit number, starting at its largest value.
        Var* counter =
            b.Var("lumo_loop_idx", Cached(counter_ptr_, [&] {
                      return ty.ptr(core::AddressSpace::kFunction, vec2u, core::Access::kReadWrite);
                  }));
        counter->SetInitializer(
            Cached(counter_start_, [&] { return b.Splat(vec2u, core::u32(0xffffffff)); }));
        Block* init = loop->Initializer();
        if (init->IsEmpty()) {
            b.Append(init, [&] { b.NextIteration(loop); });
        }
        init->Prepend(counter);

        // if (all(counter == vec2(0))) { exit the loop }
        Block* body = loop->Body();
        LUMO_ASSERT(!body->IsEmpty());
        b.InsertBefore(body->Front(), [&] {
            const core::type::Type* boolean =
                Cached(bool_, [&] { return ty.Get<core::type::Bool>(); });
            Value* done = nullptr;
            if (config_.make_check != nullptr) {
                // The same types and constant as the core test's, made in the same order.
                Cached(vec2b_, [&] { return ty.vec2(boolean); });
                Value* end = Cached(counter_end_, [&] { return b.Zero(vec2u); });
                done = b.Append(config_.make_check(ir, counter->Result(), end))->Result();
            } else {
                auto* load = b.Load(counter);
                auto* eq =
                    b.Binary(BinaryOp::kEqual, Cached(vec2b_, [&] { return ty.vec2(boolean); }),
                             load, Cached(counter_end_, [&] { return b.Zero(vec2u); }));
                done = b.Call(boolean, core::BuiltinFn::kAll, eq)->Result();
            }
            If* check = b.If(done);
            Vector<Value*, 4> slots;
            for (size_t i = 0; i < loop->Results().Length(); i++) {
                slots.Push(nullptr);
            }
            b.Append(check->True(), [&] { b.ExitLoop(loop, slots); });
        });

        // The decrement, low half first, borrowing from the high half when the low one wraps.
        Block* continuing = loop->Continuing();
        if (continuing->IsEmpty()) {
            b.Append(continuing, [&] { b.NextIteration(loop); });
        }
        if (config_.make_decrement != nullptr) {
            // The names in the order the core instructions' make them.
            const Symbol low_inc_name = ir.symbols.New("lumo_low_inc");
            const Symbol carry_name = ir.symbols.New("lumo_carry");
            Instruction* decrement =
                config_.make_decrement(ir, counter->Result(), low_inc_name, carry_name);
            decrement->InsertBefore(continuing->Front());
            return;
        }
        b.InsertBefore(continuing->Front(), [&] {
            auto* low = b.LoadVectorElement(counter, U32(zero_, 0));
            auto* low_inc = b.Binary(BinaryOp::kSubtract, u32, low, U32(one_, 1));
            ir.SetName(low_inc->Result(), ir.symbols.New("lumo_low_inc"));
            b.StoreVectorElement(counter, U32(zero_, 0), low_inc);
            auto* wrapped = b.Binary(BinaryOp::kEqual,
                                     Cached(bool_, [&] { return ty.Get<core::type::Bool>(); }),
                                     low_inc, U32(all_ones_, 0xffffffff));
            auto* carry = b.Convert(u32, wrapped);
            ir.SetName(carry->Result(), ir.symbols.New("lumo_carry"));
            auto* high = b.LoadVectorElement(counter, U32(one_, 1));
            auto* high_inc = b.Binary(BinaryOp::kSubtract, u32, high, carry);
            b.StoreVectorElement(counter, U32(one_, 1), high_inc);
        });
    }

    // Every guard uses the same types and constants: each is made where the first guard first
    // needs it (so that the module gains them in the order one guard alone would add them) and
    // kept for the others, which a function of thousands of guarded loops would otherwise look up
    // again in the type and constant managers for each.
    template <typename T, typename MAKE>
    T* Cached(T*& slot, MAKE&& make) {
        if (slot == nullptr) {
            slot = make();
        }
        return slot;
    }
    ir::Constant* U32(ir::Constant*& slot, uint32_t value) {
        return Cached(slot, [&] { return b.Constant(core::u32(value)); });
    }

    Module& ir;
    Builder b;
    core::type::Manager& ty;
    const PreventInfiniteLoopsConfig& config_;
    const core::type::Type* u32_ = nullptr;
    const core::type::Type* vec2u_ = nullptr;
    const core::type::Type* counter_ptr_ = nullptr;
    const core::type::Type* bool_ = nullptr;
    const core::type::Type* vec2b_ = nullptr;
    ir::Constant* counter_start_ = nullptr;
    ir::Constant* counter_end_ = nullptr;
    ir::Constant* zero_ = nullptr;
    ir::Constant* one_ = nullptr;
    ir::Constant* all_ones_ = nullptr;
};

}  // namespace

Result<SuccessType> PreventInfiniteLoops(Module& ir, const PreventInfiniteLoopsConfig& config) {
    auto valid = ValidateBeforePass(ir, "core.PreventInfiniteLoops", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    PreventInfiniteLoopsState(ir, config).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
