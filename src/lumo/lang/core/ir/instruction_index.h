// lumo::core::ir::InstructionIndex: a module's live instructions in creation order with their
// classes, for the walks that look for a few classes only.
#ifndef SRC_LUMO_LANG_CORE_IR_INSTRUCTION_INDEX_H_
#define SRC_LUMO_LANG_CORE_IR_INSTRUCTION_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include "lumo/lang/core/ir/instruction.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::ir {

/// The instructions of a module in creation order, each with the number of its class (in the
/// order the classes were first seen), so that a walk tests a bit of a mask instead of matching
/// a class and skips the dead instructions of the arena without stepping over them. The module
/// appends each instruction it creates while the index exists; an instruction that dies stays
/// listed (walks skip it). Each class number also keeps the positions of its first and last
/// instruction, so that a walk starts at the first instruction of its classes and stops after
/// their last instead of stepping over the whole list (most passes look for a class that a
/// module holds a few times, or never).
class InstructionIndex {
  public:
    /// The classes told apart: more than a module uses. Every class seen after the first
    /// kOverflowKind shares the number kOverflowKind, whose instructions a walk matches one by one.
    static constexpr size_t kMaxKinds = 64;
    static constexpr uint8_t kOverflowKind = kMaxKinds - 1;

    InstructionIndex();
    ~InstructionIndex();
    InstructionIndex(const InstructionIndex&) = delete;
    InstructionIndex& operator=(const InstructionIndex&) = delete;

    /// Makes room for @p count instructions.
    void Reserve(size_t count);

    /// Appends @p inst, which must be newer than every instruction appended before.
    [[gnu::always_inline]] void Add(Instruction* inst) {
        if (length_ == capacity_) [[unlikely]] {
            Grow();
        }
        const size_t position = length_;
        const uint8_t kind = KindOf(&inst->TypeInfo());
        // Every pointer loaded before the first store: a store through the byte array may alias
        // any member, which would reload each of them after it.
        Instruction** instructions = instructions_.get();
        uint8_t* kinds = kinds_.get();
        instructions[position] = inst;
        ends_[kind] = static_cast<uint32_t>(position + 1);
        kinds[position] = kind;
        length_ = position + 1;
    }

    size_t Length() const { return length_; }
    Instruction* const* Instructions() const { return instructions_.get(); }
    const uint8_t* Kinds() const { return kinds_.get(); }
    /// The number of classes numbered so far (at most kOverflowKind), which only grows.
    size_t KindCount() const { return kind_count_; }
    /// @returns the class numbered @p kind (below KindCount() and kOverflowKind).
    const TypeInfo* KindType(size_t kind) const { return kind_types_[kind]; }

    /// @returns the numbers of the classes that are @p type or derive from it, one bit each
    /// (kOverflowKind's bit is never set). The passes of a run ask for the same few classes.
    uint64_t KindsDerivedFrom(const TypeInfo* type) const;
    /// @returns the position of the first instruction of the classes of the bits of @p kinds,
    /// or Length() when there is none.
    size_t FirstOf(uint64_t kinds) const;
    /// @returns the position past the last instruction of the classes of the bits of @p kinds,
    /// or 0 when there is none.
    size_t EndOf(uint64_t kinds) const;
    /// @returns the bit of the number of the class @p type, or 0 before the first instruction
    /// of it or when it shares kOverflowKind.
    uint64_t KindBitOf(const TypeInfo* type) const {
        for (size_t i = SlotOf(type);; i = (i + 1) & (kSlots - 1)) {
            if (slot_types_[i] == type) {
                return slot_kinds_[i] == kOverflowKind ? 0 : uint64_t{1} << slot_kinds_[i];
            }
            if (slot_types_[i] == nullptr) {
                return 0;
            }
        }
    }

  private:
    /// An open-addressed table from a class to its number: the lookup runs for every instruction
    /// added.
    static constexpr size_t kSlots = 2 * kMaxKinds;
    static size_t SlotOf(const TypeInfo* type) {
        return (reinterpret_cast<uintptr_t>(type) >> 4) & (kSlots - 1);
    }
    uint8_t KindOf(const TypeInfo* type) {
        for (size_t i = SlotOf(type);; i = (i + 1) & (kSlots - 1)) {
            if (slot_types_[i] == type) [[likely]] {
                return slot_kinds_[i];
            }
            if (slot_types_[i] == nullptr) {
                return NewKind(i, type);
            }
        }
    }
    uint8_t NewKind(size_t slot, const TypeInfo* type);
    void Grow();

    /// KindsDerivedFrom()'s answers, each valid for the first `seen` classes.
    struct Derived {
        const TypeInfo* type;
        uint64_t kinds;
        size_t seen;
    };
    mutable Vector<Derived, 16> derived_;

    std::unique_ptr<Instruction*[]> instructions_;
    std::unique_ptr<uint8_t[]> kinds_;
    size_t length_ = 0;
    size_t capacity_ = 0;
    size_t kind_count_ = 0;
    size_t slots_used_ = 0;
    /// By class number: the position of its first instruction, and the position past its last
    /// one (0 before the first).
    uint32_t firsts_[kMaxKinds];
    uint32_t ends_[kMaxKinds] = {};
    // Left unset until used: only the first kind_count_ entries are read, and a first
    // position only once its end is set. The index is made once per run of passes, and these
    // would add a third to the bytes of its zeroed tables.
    const TypeInfo* kind_types_[kMaxKinds];
    const TypeInfo* slot_types_[kSlots] = {};
    uint8_t slot_kinds_[kSlots] = {};
};

/// A walk over the live instructions of the classes asked for (and of the classes derived from
/// them) in creation order; instructions created during the walk are visited when it reaches
/// them, as in Module::Instructions(). With an index it steps over the index's list; without one
/// it walks the arena and matches each instruction's class.
class InstructionsOfView {
  public:
    class Iterator {
      public:
        Instruction* operator*() const { return current_; }
        Iterator& operator++() {
            if (index_ != nullptr) [[likely]] {
                AdvanceIndexed();
            } else {
                AdvanceWalked();
            }
            return *this;
        }
        /// Only the comparison with end() is meaningful.
        bool operator!=(const Iterator&) const { return current_ != nullptr; }
        bool operator==(const Iterator&) const { return current_ == nullptr; }

      private:
        friend class InstructionsOfView;
        explicit Iterator(const InstructionsOfView* view);

        /// One test of a class number per instruction, inlined in each walk.
        void AdvanceIndexed() {
            const InstructionIndex& index = *index_;
            // Read afresh at each step: the walk's user appends instructions between steps.
            const uint8_t* kinds = index.Kinds();
            Instruction* const* instructions = index.Instructions();
            size_t next = next_;
            for (;;) {
                for (const size_t stop = stop_; next < stop; next++) {
                    // The instruction before the bound is of a wanted class (the bound is the
                    // end of the last one, class numbers never change and the wanted ones only
                    // grow): the scan stops there at the latest without testing the bound.
                    while (((wanted_ >> kinds[next]) & 1) == 0) {
                        next++;
                    }
                    Instruction* inst = instructions[next];
                    if (inst->Alive() && (kinds[next] != InstructionIndex::kOverflowKind ||
                                          Wanted(&inst->TypeInfo()))) {
                        next_ = next + 1;
                        current_ = inst;
                        return;
                    }
                }
                // The bound may be older than instructions the user appended since: renewed,
                // it covers every instruction of the wanted classes, as nothing is appended
                // during this step. The classes numbered since the last renewal are taken
                // here only: their instructions all lie past the bound it gave.
                if (index.KindCount() != kinds_seen_) [[unlikely]] {
                    TakeNewKinds();
                }
                stop_ = index.EndOf(wanted_);
                if (stop_ <= next) {
                    break;
                }
            }
            next_ = next;
            current_ = nullptr;
        }
        void AdvanceWalked();
        /// Sets the bits of the classes numbered since the last call.
        void TakeNewKinds();
        bool Wanted(const TypeInfo* type) const;

        const InstructionsOfView* view_ = nullptr;
        /// The view's index, kept here to spare a load per step; null for the arena walk.
        const InstructionIndex* index_ = nullptr;
        Instruction* current_ = nullptr;
        /// With an index: the next position in it, the classes numbered so far and those wanted,
        /// one bit each.
        /// stop_ is past the last instruction of the wanted classes when last renewed.
        size_t next_ = 0;
        size_t stop_ = 0;
        size_t kinds_seen_ = 0;
        uint64_t wanted_ = uint64_t{1} << InstructionIndex::kOverflowKind;
        /// Without one: the arena walk.
        std::optional<Module::InstructionsView::Iterator> walk_;
    };

    Iterator begin() const { return Iterator(this); }
    Iterator end() const { return Iterator(nullptr); }

  private:
    friend class Module;
    /// A class asked for; a final class is matched by its number alone.
    struct Kind {
        const TypeInfo* type;
        bool is_final;
    };
    /// @p kinds outlives the view: a constant table of InstructionsOf().
    InstructionsOfView(Module& module, const InstructionIndex* index, std::span<const Kind> kinds)
        : module_(module), index_(index), kinds_(kinds) {}
    Module& module_;
    const InstructionIndex* index_;
    std::span<const Kind> kinds_;
};

template <typename... KINDS>
InstructionsOfView Module::InstructionsOf() {
    static_assert(sizeof...(KINDS) > 0);
    // A constant table per list of classes: the records' addresses are known at link time
    // (TypeInfo::Of() returns these records).
    static constexpr InstructionsOfView::Kind kKinds[] = {InstructionsOfView::Kind{
        &lumo::detail::TypeInfoOf<std::remove_cv_t<KINDS>>::info, std::is_final_v<KINDS>}...};
    return InstructionsOfView(*this, instruction_index_.get(), kKinds);
}

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_INSTRUCTION_INDEX_H_
