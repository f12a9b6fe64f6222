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
struct NoResults {};

/// The R of an instruction whose results are few when it has any: the control instructions, most
/// of which have none (every loop and most ifs of a large function). Its list has the room of one
/// result, which is also the room of a heap array's pointer.
inline constexpr size_t kHeapResults = ~size_t{0};

/// An instruction with N operands and R results kept inline (R == kHeapResults: one), in
/// InlineLists, which hold no pointer to inline elements: Operands() and Results() hand out views
/// made on each call. The lists' states are fields of the instruction's flags (ListsWord()), so
/// that the lists are only their rooms. Every operand store records the usage {this, index} in the
/// new operand's use set and removes it from the old one's. An instruction of no results (R == 0:
/// stores, terminators) keeps no result list at all: it is one of the most numerous kinds in a
/// large function, and giving it a result is an internal compiler error.

template <size_t N, size_t R>
class OperandInstruction : public Castable<OperandInstruction<N, R>, Instruction> {
    using OperandList = InlineList<ir::Value*, N, Instruction::kListsShift>;
    using ResultList = InlineList<InstructionResult*,
                                  R == kHeapResults ? 1 : R,
                                  Instruction::kListsShift + OperandList::kBits>;
    static_assert(R == 0 || Instruction::kListsShift + OperandList::kBits + ResultList::kBits <=
                                Instruction::kListsEnd,
                  "the list states must fit in the flags' bits for them");

  public:
    ~OperandInstruction() override {
        operands_.Release(this->ListsWord());
        if constexpr (R != 0) {
            results_.Release(this->ListsWord());
        }
    }

    void SetOperand(size_t index, ir::Value* value) override {
        LUMO_ASSERT(index < OperandCount());
        ir::Value*& slot = operands_.At(this->ListsWord(), index);
        if (ir::Value* old = slot) {
            old->RemoveUsage({this, index});
        }
        slot = value;
        if (value != nullptr) {
            value->AddAbsentUsage({this, index});
        }
    }

    Slice<ir::Value*> Operands() override { return OperandSlice(); }
    Slice<ir::Value*> Operands() const override { return OperandSlice(); }

    void SetOperands(VectorRef<ir::Value*> operands) override {
        // The list may be this instruction's own operand list: clearing the usages leaves the
        // elements in place, and Assign takes a view of its own elements.
        const Slice<ir::Value*> from = operands.Offset(0);
        ClearOperandUsages();
        operands_.Assign(this->ListsWord(), from);
        const Slice<ir::Value*> stored = OperandSlice();
        for (size_t i = 0; i < stored.Length(); i++) {
            if (ir::Value* value = stored[i]) {
                value->AddAbsentUsage({this, i});
            }
        }
    }

    void SetResult(InstructionResult* result) override {
        if constexpr (R == 0) {
            LUMO_ICE() << this->KindName() << " has no results";
        } else {
            DropResults();
            results_.Push(this->ListsWord(), result);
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
            results_.Assign(this->ListsWord(), from);
            for (InstructionResult* result : ResultSlice()) {
                if (result != nullptr) {
                    result->SetInstruction(this);
                }
            }
        }
    }

    Slice<InstructionResult*> Results() override { return ResultSlice(); }
    Slice<InstructionResult*> Results() const override { return ResultSlice(); }

    void Destroy() override {
        ClearOperandUsages();
        Instruction::Destroy();
    }

    /// Appends @p value as operand @p idx, which must be the current operand count.
    void AddOperand(size_t idx, ir::Value* value) {
        LUMO_ASSERT(idx == OperandCount());
        operands_.Push(this->ListsWord(), value);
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
            results_.Push(this->ListsWord(), result);
            if (result != nullptr) {
                result->SetInstruction(this);
            }
        }
    }

    /// Removes every usage this instruction records, then empties the operand list.
    void ClearOperandUsages() {
        const Slice<ir::Value*> operands = OperandSlice();
        for (size_t i = 0; i < operands.Length(); i++) {
            if (ir::Value* value = operands[i]) {
                value->RemoveUsage({this, i});
            }
        }
        operands_.Clear(this->ListsWord());
    }

    /// @returns the single result ("LUMO_ASSERT(ResultCount() == 1u)" otherwise). Final: a
    /// caller that knows the instruction's class reads the list inline.
    InstructionResult* Result() const final {
        if constexpr (R == 0) {
            LUMO_ASSERT(ResultCount() == 1u);
            return nullptr;
        } else {
            if (ResultList::IsOneInline(this->ListsWord())) [[likely]] {
                return results_.InlineFront();
            }
            return OnlyResultOnHeap();
        }
    }

    /// The number of operands, without a view made.
    size_t OperandCount() const { return operands_.Length(this->ListsWord()); }
    /// The number of results, without a view made.
    size_t ResultCount() const {
        if constexpr (R == 0) {
            return 0;
        } else {
            return results_.Length(this->ListsWord());
        }
    }

  protected:
    /// The flags' bit above this class's list fields: a derived class's own list starts there.
    static constexpr uint32_t kListsFieldsEnd =
        Instruction::kListsShift + OperandList::kBits + (R == 0 ? 0 : ResultList::kBits);

    explicit OperandInstruction(ir::Id id) : Castable<OperandInstruction<N, R>, Instruction>(id) {}

    /// @returns operand @p index ("LUMO_ASSERT(i < Length(word))" past the last).
    ir::Value* Operand(size_t index) const { return operands_.At(this->ListsWord(), index); }
    /// The operands and the results as views, without the virtual call of Operands() and
    /// Results().
    Slice<ir::Value*> OperandSlice() const { return operands_.Slice(this->ListsWord()); }
    Slice<InstructionResult*> ResultSlice() const {
        if constexpr (R == 0) {
            return {};
        } else {
            return results_.Slice(this->ListsWord());
        }
    }

    /// Result() for a list not one result inline: one on the heap, else an internal compiler
    /// error.
    [[gnu::noinline]] InstructionResult* OnlyResultOnHeap() const {
        LUMO_ASSERT(ResultCount() == 1u);
        return results_.Front(this->ListsWord());
    }

    /// Detaches the results this instruction owns and empties the list.
    void DropResults() {
        if constexpr (R != 0) {
            for (InstructionResult* result : ResultSlice()) {
                if (result != nullptr && result->Instruction() == this) {
                    result->SetInstruction(nullptr);
                }
            }
            results_.Clear(this->ListsWord());
        }
    }

  private:
    OperandList operands_;
    [[no_unique_address]] std::conditional_t<R == 0, NoResults, ResultList> results_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_OPERAND_INSTRUCTION_H_
