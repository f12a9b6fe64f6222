// lumo::core::ir::Instruction: the base of every IR instruction.
#ifndef SRC_LUMO_LANG_CORE_IR_INSTRUCTION_H_
#define SRC_LUMO_LANG_CORE_IR_INSTRUCTION_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::ir {

/// The memory an instruction touches: a set of {load, store}.
class Accesses {
  public:
    enum Bit : uint8_t { kLoad = 1, kStore = 2 };

    constexpr Accesses() = default;
    constexpr Accesses(uint8_t bits) : bits_(bits) {}  // NOLINT(runtime/explicit)

    bool Contains(Bit bit) const { return (bits_ & bit) != 0; }
    bool IsEmpty() const { return bits_ == 0; }
    uint8_t Bits() const { return bits_; }
    bool operator==(const Accesses& other) const = default;

  private:
    uint8_t bits_ = 0;
};

/// An instruction: linked into at most one block, identified by an id unique in its module, with
/// operands and results provided by OperandInstruction. Instructions live in the module's
/// instruction arena and are never freed on their own: Destroy() unlinks one and marks it dead.
class Instruction : public Castable<Instruction> {
  public:
    ~Instruction() override;

    /// Stores @p value as operand @p index, moving the usage from the old operand to the new.
    virtual void SetOperand(size_t index, ir::Value* value) = 0;
    /// @returns the operand list (an operand may be null), as a view valid until the next change
    /// of the operand count.
    virtual Slice<ir::Value*> Operands() = 0;
    virtual Slice<ir::Value*> Operands() const = 0;
    /// Replaces every operand, keeping the use sets exact.
    virtual void SetOperands(VectorRef<ir::Value*> operands) = 0;
    /// Makes @p result the only result (the previous results are detached).
    virtual void SetResult(InstructionResult* result) = 0;
    /// Replaces the results (the previous results are detached).
    virtual void SetResults(VectorRef<InstructionResult*> results) = 0;
    /// @returns the results, as a view valid until the next change of the result count.
    virtual Slice<InstructionResult*> Results() = 0;
    virtual Slice<InstructionResult*> Results() const = 0;

    /// Unlinks the instruction, destroys its results, drops its usages and marks it dead.
    virtual void Destroy();

    /// @returns the printable kind of the instruction ("var", "load", "if", ...).
    virtual std::string KindName() const = 0;

    /// @returns an unplaced copy of this instruction in @p ctx's module.
    virtual Instruction* Clone(CloneContext& ctx) = 0;

    /// @returns the memory this instruction reads and writes.
    virtual Accesses MemoryAccesses() const;

    bool Alive() const { return (flags_ & kDead) == 0; }
    /// True for instructions whose place relative to others matters (memory, calls, control).
    bool IsOrderSensitive() const { return (flags_ & kOrderSensitive) != 0; }
    /// @returns the containing block, or null while unplaced.
    ir::Block* Block() const { return block_; }
    ir::Id Id() const { return id_; }
    Instruction* next() const { return next_; }
    Instruction* prev() const { return prev_; }

    /// @returns the single result ("LUMO_ASSERT(ResultCount() == 1u)" otherwise). Virtual so
    /// that a caller holding an Instruction reads the result list directly, without a view made.
    virtual InstructionResult* Result() const = 0;

    /// Removes the single result from this instruction and returns it, detached and alive.
    InstructionResult* DetachResult();

    /// Places this unplaced instruction right before @p before, which must be placed.
    void InsertBefore(Instruction* before);
    /// Places this unplaced instruction right after @p after, which must be placed.
    void InsertAfter(Instruction* after);
    /// Puts the unplaced @p replacement where this instruction is; this one becomes unplaced.
    void ReplaceWith(Instruction* replacement);
    /// Unlinks this placed instruction; it stays alive with its operands.
    void Remove();

  protected:
    static constexpr uint32_t kDead = 1;
    static constexpr uint32_t kOrderSensitive = 2;
    static constexpr uint32_t kSmallFieldShift = 24;
    /// The flags' bits from kListsShift below kListsEnd hold the states of the instruction's
    /// operand and result lists (OperandInstruction); the arena's size field starts at kListsEnd.
    static constexpr uint32_t kListsShift = 2;
    static constexpr uint32_t kListsEnd = 8;

    explicit Instruction(ir::Id id);

    void SetOrderSensitive() { flags_ |= kOrderSensitive; }

    /// The word of the list states (see kListsShift): the lists change only their own fields.
    uint32_t& ListsWord() { return flags_; }
    uint32_t ListsWord() const { return flags_; }

    /// A byte of the instruction's own, in the top byte of the flags' word: an operator kept
    /// there (Binary, Unary) takes no field of its own, which with its padding would be a word
    /// in each of a large function's thousands of operators.
    uint8_t SmallField() const { return static_cast<uint8_t>(flags_ >> kSmallFieldShift); }
    void SetSmallField(uint8_t value) {
        flags_ = (flags_ & ~(uint32_t{0xff} << kSmallFieldShift)) |
                 (uint32_t{value} << kSmallFieldShift);
    }

  private:
    friend class ir::Block;
    friend struct ArenaObjectBytes;

    Instruction* next_ = nullptr;
    Instruction* prev_ = nullptr;
    ir::Block* block_ = nullptr;
    // The id and the flags share one word. The flags' upper bits hold the instruction's size for
    // the module's arena (ArenaObjectBytes), its middle bits the states of its lists.
    ir::Id id_ = 0;
    uint32_t flags_ = 0;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_INSTRUCTION_H_
