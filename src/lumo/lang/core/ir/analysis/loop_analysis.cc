// The loop analysis: the counted-loop pattern and the reachability of its exit.
#include "lumo/lang/core/ir/analysis/loop_analysis.h"

#include <cstdint>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/block.h"
#include "lumo/lang/core/ir/call.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/exits.h"
#include "lumo/lang/core/ir/function.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/if.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/let.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/loop.h"
#include "lumo/lang/core/ir/multi_in_block.h"
#include "lumo/lang/core/ir/store.h"
#include "lumo/lang/core/ir/traverse.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/utils/containers/hashmap.h"

namespace lumo::core::ir::analysis {

namespace {

/// @returns the instruction that produced @p value, or null.
Instruction* Producer(Value* value) {
    auto* result = value != nullptr ? value->As<InstructionResult>() : nullptr;
    return result != nullptr ? result->Instruction() : nullptr;
}

/// @returns the instruction of class T that produced @p value, or null.
template <typename T>
T* ProducedBy(Value* value) {
    Instruction* inst = Producer(value);
    return inst != nullptr ? inst->As<T>() : nullptr;
}

/// @returns @p value with any chain of bitcasts taken off.
Value* ThroughBitcasts(Value* value) {
    while (auto* bitcast = ProducedBy<Bitcast>(value)) {
        value = bitcast->Args()[0];
    }
    return value;
}

}  // namespace

class LoopAnalysisImpl {
  public:
    explicit LoopAnalysisImpl(Function& function) {
        Traverse(function.Block(), [&](Loop* loop) { summaries_.Add(loop, Analyse(loop)); });
    }

    const LoopSummary* SummaryOf(const Loop* loop) const {
        auto* entry = summaries_.Get(const_cast<Loop*>(loop));
        return entry;
    }

  private:
    LoopSummary Analyse(Loop* loop) {
        Block* init = loop->Initializer();
        if (init == nullptr) {
            return {};
        }
        for (Instruction* inst = init->Front(); inst != nullptr; inst = inst->next()) {
            auto* var = inst->As<Var>();
            if (var == nullptr) {
                continue;
            }
            if (!var->Result()->Type()->UnwrapPtr()->IsIntegerScalar()) {
                return {};
            }
            if (IsCountedLoopIndex(loop, var)) {
                return {var};
            }
        }
        return {};
    }

    /// True for a Load of @p var (after looking through bitcasts).
    static bool IsLoadOf(Value* value, Var* var) {
        auto* load = ProducedBy<Load>(ThroughBitcasts(value));
        return load != nullptr && load->From() == var->Result();
    }

    static bool IsConstantOne(Value* value) {
        auto* c = ThroughBitcasts(value)->As<Constant>();
        if (c == nullptr) {
            return false;
        }
        const core::type::Type* type = c->Type();
        return (type->Is<core::type::I32>() || type->Is<core::type::U32>()) &&
               c->Value()->ValueAs<int64_t>() == 1;
    }

    static bool IsInvariant(Value* value, Loop* loop) {
        value = ThroughBitcasts(value);
        if (value->Is<Constant>() || value->Is<FunctionParam>()) {
            return true;
        }
        auto* let = ProducedBy<Let>(value);
        return let != nullptr && let->Block() != loop->Body();
    }

    bool IsCountedLoopIndex(Loop* loop, Var* var) {
        // 1. Only loads and one store, directly in the continuing block.
        Store* store = nullptr;
        if (!var->Result()->IsUsed()) {
            return false;
        }
        for (const core::ir::Usage& use : var->Result()->Usages()) {
            Instruction* user = use.instruction;
            if (user->Is<Load>()) {
                continue;
            }
            auto* s = user->As<Store>();
            if (s == nullptr || store != nullptr) {
                return false;
            }
            store = s;
        }
        if (store == nullptr || store->Block() != loop->Continuing() ||
            store->To() != var->Result()) {
            return false;
        }

        // 2. The step: index + 1, 1 + index or index - 1.
        auto* step = ProducedBy<Binary>(ThroughBitcasts(store->From()));
        if (step == nullptr) {
            return false;
        }
        if (step->Op() == BinaryOp::kAdd) {
            const bool lhs_index = IsLoadOf(step->LHS(), var) && IsConstantOne(step->RHS());
            const bool rhs_index = IsLoadOf(step->RHS(), var) && IsConstantOne(step->LHS());
            if (!lhs_index && !rhs_index) {
                return false;
            }
        } else if (step->Op() == BinaryOp::kSubtract) {
            if (!IsLoadOf(step->LHS(), var) || !IsConstantOne(step->RHS())) {
                return false;
            }
        } else {
            return false;
        }

        // 3. The head of the body: loads, bitcasts and binary operators, then an if.
        If* head = nullptr;
        for (Instruction* inst = loop->Body()->Front(); inst != nullptr; inst = inst->next()) {
            if (inst->Is<Load>() || inst->Is<Bitcast>() || inst->Is<Binary>()) {
                continue;
            }
            head = inst->As<If>();
            break;
        }
        if (head == nullptr) {
            return false;
        }

        // 4. The condition: index < bound or index > bound, on either side.
        auto* cmp = ProducedBy<Binary>(head->Condition());
        if (cmp == nullptr ||
            (cmp->Op() != BinaryOp::kLessThan && cmp->Op() != BinaryOp::kGreaterThan)) {
            return false;
        }
        // Normalised to `index op bound`.
        bool index_less = cmp->Op() == BinaryOp::kLessThan;
        Value* bound = nullptr;
        if (IsLoadOf(cmp->LHS(), var) && IsInvariant(cmp->RHS(), loop)) {
            bound = cmp->RHS();
        } else if (IsLoadOf(cmp->RHS(), var) && IsInvariant(cmp->LHS(), loop)) {
            bound = cmp->LHS();
            index_less = !index_less;
        } else {
            return false;
        }

        // 5. One branch starts with an exit of the loop.
        auto starts_with_exit = [&](Block* block) {
            auto* exit = block->IsEmpty() ? nullptr : block->Front()->As<ExitLoop>();
            return exit != nullptr && exit->Loop() == loop;
        };
        bool exits_on_true = false;
        if (starts_with_exit(head->True())) {
            exits_on_true = true;
        } else if (!starts_with_exit(head->False())) {
            return false;
        }

        // The index visits every value of its type (the arithmetic wraps), so the exit is reached
        // exactly when its condition holds for some value. Leaving on the false branch means
        // leaving at `index >= bound` or `index <= bound`, which the type's extremes satisfy.
        if (!exits_on_true) {
            return true;
        }
        // `index < bound` holds for some index unless the bound is the type's lowest value,
        // `index > bound` unless it is the highest. Only a constant bound can be shown not to be.
        auto* c = bound->As<Constant>();
        if (c == nullptr) {
            return false;
        }
        const core::type::Type* type = cmp->LHS()->Type();
        const int64_t value = c->Value()->ValueAs<int64_t>();
        int64_t lowest = 0;
        int64_t highest = 0xffffffff;
        if (type->Is<core::type::I32>()) {
            lowest = INT32_MIN;
            highest = INT32_MAX;
        } else if (!type->Is<core::type::U32>()) {
            // 8- and 64-bit indices: no bound is proven reachable.
            return false;
        }
        return index_less ? value > lowest : value < highest;
    }

    Hashmap<Loop*, LoopSummary, 8> summaries_;
};

LoopAnalysis::LoopAnalysis(Function& function)
    : impl_(std::make_unique<LoopAnalysisImpl>(function)) {}

LoopAnalysis::~LoopAnalysis() = default;

const LoopSummary* LoopAnalysis::SummaryOf(const Loop* loop) const {
    return impl_->SummaryOf(loop);
}

}  // namespace lumo::core::ir::analysis
