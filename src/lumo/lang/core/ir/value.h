// lumo::core::ir::Value: anything an instruction can take as an operand, with its set of uses.
#ifndef SRC_LUMO_LANG_CORE_IR_VALUE_H_
#define SRC_LUMO_LANG_CORE_IR_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/assert.h"
#include "lumo/utils/math/hash.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::type {
class Type;
}

namespace lumo::core::ir {

/// One use of a value: operand `operand_index` of `instruction`.
struct Usage {
    Instruction* instruction = nullptr;
    uint64_t operand_index = 0;

    bool operator==(const Usage& other) const {
        return instruction == other.instruction && operand_index == other.operand_index;
    }
    /// The order of SortedUses(): non-null instructions first, then by instruction id (creation
    /// order), then by operand index.
    bool operator<(const Usage& other) const;

    lumo::HashCode HashCode() const {
        return lumo::Hash(instruction, static_cast<uint32_t>(operand_index));
    }
};

/// The use set of a value: each usage at most once, in a flat array. Most values have one use,
/// which lives inside the set; more move to a heap array that doubles as it fills. A set of
/// many uses (a variable read in thousands of places, a constant shared by a whole program) also
/// gets an index from usage to array position, so that adding and removing stay constant-time:
/// an open-addressing table of positions (4 bytes a slot) whose keys are the array's usages. The
/// index is made at the set's first search (Add, Contains, Remove) once it holds more than
/// kIndexedFrom usages: a set that only grows through AddAbsent, as every set does while a
/// program is lowered, has none (a lowered function's shared constants and variables would carry
/// one as large as their arrays until the end of the lowering).
/// Iteration walks the array: usages in the order they were added, except that a removal moves the
/// last usage into the freed place. That order depends only on the sequence of additions and
/// removals, never on addresses; users that need instruction order take Value::SortedUses().
///
/// Every value of a large function carries a set, and its variables and constants hold arrays of
/// thousands of usages: each usage is kept packed in one word (Pack), the instruction's address in
/// the low 48 bits (the instruction is 8-byte aligned, its address below 2^48 on every supported
/// target) and one more than the operand index in the top 16 (so that no usage is the word 0). An
/// operand index of kMaxOperandIndex or more is an internal error: an instruction takes fewer
/// operands than that (a WGSL array constructor at most 32,767, a SPIR-V instruction fewer than
/// 65,535 words). The set itself is one word: 0 when empty, a usage, or, with its low bit set,
/// the address of a heap array, whose header holds the count, the capacity and the position index.
class UsageSet {
  public:
    /// An operand index of a usage is below this.
    static constexpr uint64_t kMaxOperandIndex = 0xffff;

    /// Walks the usages of a set, each unpacked (the set stores none as a Usage).
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Usage;
        using difference_type = std::ptrdiff_t;
        using pointer = const Usage*;
        using reference = Usage;

        Iterator() = default;
        Usage operator*() const { return Unpack(*at_); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

      private:
        friend class UsageSet;
        explicit Iterator(const uint64_t* at) : at_(at) {}
        const uint64_t* at_ = nullptr;
    };

    UsageSet() {}
    UsageSet(const UsageSet& other);
    UsageSet& operator=(const UsageSet& other);
    ~UsageSet();

    size_t Count() const {
        return IsHeap() ? HeapHeader()->count : static_cast<size_t>(word_ != 0);
    }
    bool IsEmpty() const { return Count() == 0; }
    /// True when @p usage is in the set.
    bool Contains(const Usage& usage) const { return Find(Pack(usage)) != kAbsent; }
    /// Adds @p usage; @returns false (and changes nothing) when it was present.
    bool Add(const Usage& usage);
    /// Adds @p usage, which the caller knows is absent: the same as Add without the search for
    /// it. Builds with assertions check that it is absent.
    void AddAbsent(const Usage& usage);
    /// Removes @p usage; @returns false when it was absent.
    bool Remove(const Usage& usage);

    Iterator begin() const { return Iterator(Data()); }
    Iterator end() const { return Iterator(Data() + Count()); }
    Usage operator[](size_t i) const { return Unpack(Data()[i]); }

  private:
    /// Sets of more usages than this keep the position map once searched.
    static constexpr uint32_t kIndexedFrom = 16;
    static constexpr uint64_t kHeapBit = 1;
    static constexpr unsigned kIndexShift = 48;
    static constexpr uint64_t kAddressMask = (uint64_t{1} << kIndexShift) - 1;
    static constexpr uint32_t kAbsent = ~0u;
    class Positions;

    /// The header before the first usage of a heap array.
    struct Header {
        uint32_t count;
        uint32_t capacity;
        /// The position map, or null (see IndexedPositions).
        Positions* positions;
    };

    /// @returns @p usage as one word (see the class comment); an internal error for an operand
    /// index of kMaxOperandIndex or more, or an instruction address of 2^48 or more.
    static uint64_t Pack(const Usage& usage) {
        const auto address = uint64_t{reinterpret_cast<uintptr_t>(usage.instruction)};
        if (((address >> kIndexShift) | uint64_t{usage.operand_index >= kMaxOperandIndex}) != 0)
            [[unlikely]] {
            UnpackableUsage(usage);
        }
        LUMO_ASSERT((address & kHeapBit) == 0);
        return address | ((usage.operand_index + 1) << kIndexShift);
    }
    static Usage Unpack(uint64_t word) {
        return Usage{reinterpret_cast<Instruction*>(static_cast<uintptr_t>(word & kAddressMask)),
                     (word >> kIndexShift) - 1};
    }
    /// The internal error of a usage Pack cannot hold.
    [[noreturn]] static void UnpackableUsage(const Usage& usage);

    bool IsHeap() const { return (word_ & kHeapBit) != 0; }
    Header* HeapHeader() const {
        return reinterpret_cast<Header*>(static_cast<uintptr_t>(word_ & ~kHeapBit));
    }
    uint64_t* HeapWords() const { return reinterpret_cast<uint64_t*>(HeapHeader() + 1); }
    const uint64_t* Data() const { return IsHeap() ? HeapWords() : &word_; }
    /// The position map of a heap set, or null.
    Positions* PositionsOrNull() const { return IsHeap() ? HeapHeader()->positions : nullptr; }
    /// The position map of a heap set, made first when the set holds more than kIndexedFrom
    /// usages and has none; null for a smaller set without one.
    Positions* IndexedPositions() const;
    /// @returns the array position of the packed usage @p word, or kAbsent (through the map: see
    /// IndexedPositions).
    uint32_t Find(uint64_t word) const;
    uint32_t Find(const Usage& usage) const { return Find(Pack(usage)); }
    /// As Find, through the map only when the set has one (never makes it).
    uint32_t Search(uint64_t word) const;
    void Grow();
    void Release();
    /// Appends the packed usage @p word, absent, at the end of the array and indexes it.
    void Append(uint64_t word);

    uint64_t word_ = 0;
};

class Value : public Castable<Value> {
  public:
    ~Value() override;

    /// @returns the type of the value; null for the base class.
    virtual const core::type::Type* Type() const;

    /// Marks the value dead ("LUMO_ASSERT(Alive())" when it already is).
    virtual void Destroy();

    /// @returns the value that stands for this one in @p ctx's module.
    virtual Value* Clone(CloneContext& ctx) = 0;

    /// True until Destroy().
    bool Alive() const { return (flags_ & kDead) == 0; }

    /// Adds @p usage to the use set (no effect when present).
    void AddUsage(Usage usage) { uses_.Add(usage); }
    /// Adds @p usage, which the caller knows is absent from the use set. An operand store knows
    /// it: usage {inst, i} is in the set of exactly the value operand i of inst holds, and is
    /// removed from it before the operand changes.
    void AddAbsentUsage(Usage usage) { uses_.AddAbsent(usage); }
    /// Removes @p usage from the use set (no effect when absent).
    void RemoveUsage(Usage usage) { uses_.Remove(usage); }

    /// The use set, in its own order (see UsageSet).
    const UsageSet& Usages() const { return uses_; }
    /// True when some operand holds this value.
    bool IsUsed() const { return !uses_.IsEmpty(); }

    /// Makes every operand that holds this value hold @p replacement (which may be null).
    /// Replacing a value by itself does nothing.
    void ReplaceAllUsesWith(Value* replacement);
    /// As above, with the replacement chosen per use by @p replacer, asked once per use right
    /// before the operand is stored. The replacer must not answer this value.
    void ReplaceAllUsesWith(const std::function<Value*(Usage use)>& replacer);

    /// Calls @p fn for every use present when the call began (in the set's order); @p fn may change
    /// the uses of this value.
    void ForEachUse(const std::function<void(Usage use)>& fn) const;
    /// As ForEachUse, in SortedUses() order.
    void ForEachUseInOrder(const std::function<void(Usage use)>& fn) const;
    /// @returns the uses sorted by the Usage order.
    Vector<Usage, 4> SortedUses() const;

  protected:
    Value();

  private:
    friend class Module;
    friend struct ArenaObjectBytes;

    static constexpr uint32_t kDead = 1;
    /// Set by Module::SetName and never cleared: a value without it has no name in any module, so
    /// Module::GetName answers it without a probe of the module's name map (most values, the
    /// results of a function's arithmetic and loads, are never named).
    static constexpr uint32_t kMaybeNamed = 2;

    UsageSet uses_;
    // The flags and the module's source record share one word. Mutable for kMaybeNamed, which
    // the module sets through a const value, as it does the source record. The flags' upper bits
    // hold the value's size for the module's arena (ArenaObjectBytes).
    mutable uint32_t flags_ = 0;
    /// One more than the place of this value's source in its module's source list; 0 for none.
    /// Kept by Module::SetSource (through a const value, as names are).
    mutable uint32_t source_index_ = 0;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_VALUE_H_
