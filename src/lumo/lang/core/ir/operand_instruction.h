// lumo::core::ir::OperandInstruction: operand and result storage that keeps use sets exact.
#ifndef SRC_LUMO_LANG_CORE_IR_OPERAND_INSTRUCTION_H_
#define SRC_LUMO_LANG_CORE_IR_OPERAND_INSTRUCTION_H_

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "lumo/lang/core/ir/inline_list.h"
#include "lumo/lang/core/ir/instruction.h"
#include "lumo/lang/core/ir/instruction_result.h"
#include "lumo/lang/core/ir/value.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {

/// The result list of an instruction that has none: takes no room.
struct NoResults {
    static constexpr size_t Length() { return 0; }
};

/// The R of an instruction whose results, when it has any, are kept on the heap: the control
/// instructions, most of which have none (every loop and most ifs of a large function).
inline constexpr size_t kHeapResults = ~size_t{0};

/// An instruction with N operands and R results kept inline (R == kHeapResults: none inline), in
/// InlineLists, which hold no pointer to inline elements: Operands() and Results() hand out views
/// made on each call. Every operand store records the usage {this, index} in the new operand's use
/// set and removes it from the old one's. An instruction of no results (R == 0: stores,
/// terminators) keeps no result list at all: it is one of the most numerous kinds in a large
/// function, and giving it a result is an internal compiler error.

template <size_t N, size_t R>
class OperandInstruction : public Castable<OperandInstruction<N, R>, Instruction> {
    using ResultList = InlineList<InstructionResult*, R == kHeapResults ? 0 : R>;

  public:
    ~OperandInstruction() override = default;

    void SetOperand(size_t index, ir::Value* value) override {
        LUMO_ASSERT(index < operands_.Length());
        if (ir::Value* old = operands_[index]) {
            old->RemoveUsage({this, index});
        }
        operands_[index] = value;
        if (value != nullptr) {
            value->AddAbsentUsage({this, index});
        }
    }

    Slice<ir::Value*> Operands() override { return operands_.Slice(); }
    Slice<ir::Value*> Operands() const override { return operands_.Slice(); }

    void SetOperands(VectorRef<ir::Value*> operands) override {
        // The list may be this instruction's own operand list: clearing the usages leaves the
        // elements in place, and Assign takes a view of its own elements.
        const Slice<ir::Value*> from = operands.Offset(0);
        ClearOperandUsages();
        operands_.Assign(from);
        for (size_t i = 0; i < operands_.Length(); i++) {
            if (ir::Value* value = operands_[i]) {
                value->AddAbsentUsage({this, i});
            }
        }
    }

    void SetResult(InstructionResult* result) override {
        if constexpr (R == 0) {
            LUMO_ICE() << this->KindName() << " has no results";
        } else {
            DropResults();
            results_.Push(result);
            if (result != nullptr) {
                result->SetInstruction(this);
            }
        }
    }

    void SetResults(VectorRef<InstructionResult*> results) override {
        if constexpr (R == 0) {
            if (!results.IsEmpty()) {
                LUMO_ICE() << this->KindName() << " has no results";
            }
        } else {
            // As in SetOperands: the list may be this instruction's own result list.
            const Slice<InstructionResult*> from = results.Offset(0);
            DropResults();
            results_.Assign(from);
            for (InstructionResult* result : results_) {
                if (result != nullptr) {
                    result->SetInstruction(this);
                }
            }
        }
    }

    Slice<InstructionResult*> Results() override {
        if constexpr (R == 0) {
            return {};
        } else {
            return results_.Slice();
        }
    }
    Slice<InstructionResult*> Results() const override {
        if constexpr (R == 0) {
            return {};
        } else {
            return results_.Slice();
        }
    }

    void Destroy() override {
        ClearOperandUsages();
        Instruction::Destroy();
    }

    /// Appends @p value as operand @p idx, which must be the current operand count.
    void AddOperand(size_t idx, ir::Value* value) {
        LUMO_ASSERT(idx == operands_.Length());
        operands_.Push(value);
        if (value != nullptr) {
            value->AddAbsentUsage({this, idx});
        }
    }

    /// AddOperand for each element of @p values, from @p idx upwards.
    void AddOperands(size_t idx, VectorRef<ir::Value*> values) {
        for (ir::Value* value : values) {
            AddOperand(idx++, value);
        }
    }

    /// Appends @p result and makes this instruction its owner.
    void AddResult(InstructionResult* result) {
        if constexpr (R == 0) {
            LUMO_ICE() << this->KindName() << " has no results";
        } else {
            results_.Push(result);
            if (result != nullptr) {
                result->SetInstruction(this);
            }
        }
    }

    /// Removes every usage this instruction records, then empties the operand list.
    void ClearOperandUsages() {
        for (size_t i = 0; i < operands_.Length(); i++) {
            if (ir::Value* value = operands_[i]) {
                value->RemoveUsage({this, i});
            }
        }
        operands_.Clear();
    }

    /// @returns the single result ("LUMO_ASSERT(results_.Length() == 1u)" otherwise). Final: a
    /// caller that knows the instruction's class reads the list inline.
    InstructionResult* Result() const final {
        LUMO_ASSERT(results_.Length() == 1u);
        if constexpr (R == 0) {
            return nullptr;
        } else {
            return results_[0];
        }
    }

  protected:
    explicit OperandInstruction(ir::Id id) : Castable<OperandInstruction<N, R>, Instruction>(id) {}

    /// Detaches the results this instruction owns and empties the list.
    void DropResults() {
        if constexpr (R != 0) {
            for (InstructionResult* result : results_) {
                if (result != nullptr && result->Instruction() == this) {
                    result->SetInstruction(nullptr);
                }
            }
            results_.Clear();
        }
    }

    InlineList<ir::Value*, N> operands_;
    [[no_unique_address]] std::conditional_t<R == 0, NoResults, ResultList> results_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_OPERAND_INSTRUCTION_H_
