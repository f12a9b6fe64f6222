// lumo::core::ir::Value: anything an instruction can take as an operand, with its set of uses.
#ifndef SRC_LUMO_LANG_CORE_IR_VALUE_H_
#define SRC_LUMO_LANG_CORE_IR_VALUE_H_

#include <cstdint>
#include <functional>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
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
/// The set is the size of one usage, and every value of a large function carries one: in place,
/// it is the usage itself, or no usage when the operand index is kNoUsage; on the heap, the
/// instruction word holds the array and the operand-index word the count, the capacity and the
/// heap bit (its top bit, which no operand index in place has). A usage's operand index must be
/// below kNoUsage (an operand list holds at most 2^32 operands).
class UsageSet {
  public:
    UsageSet() {}
    UsageSet(const UsageSet& other);
    UsageSet& operator=(const UsageSet& other);
    ~UsageSet();

    size_t Count() const {
        return IsHeap() ? static_cast<uint32_t>(slot_.operand_index)
                        : static_cast<size_t>(slot_.operand_index != kNoUsage);
    }
    bool IsEmpty() const { return Count() == 0; }
    /// True when @p usage is in the set.
    bool Contains(const Usage& usage) const { return Find(usage) != kAbsent; }
    /// Adds @p usage; @returns false (and changes nothing) when it was present.
    bool Add(const Usage& usage);
    /// Adds @p usage, which the caller knows is absent: the same as Add without the search for
    /// it. Builds with assertions check that it is absent.
    void AddAbsent(const Usage& usage);
    /// Removes @p usage; @returns false when it was absent.
    bool Remove(const Usage& usage);

    const Usage* begin() const { return Data(); }
    const Usage* end() const { return Data() + Count(); }
    const Usage& operator[](size_t i) const { return Data()[i]; }

  private:
    /// Sets of more usages than this keep the position map once searched; only arrays of a
    /// larger capacity have room for its pointer (a header before their first usage).
    static constexpr uint32_t kIndexedFrom = 16;
    static constexpr uint64_t kHeapBit = uint64_t{1} << 63;
    /// The operand index of the usage in place that marks an empty set.
    static constexpr uint64_t kNoUsage = kHeapBit - 1;
    static constexpr uint32_t kAbsent = ~0u;
    class Positions;

    bool IsHeap() const { return (slot_.operand_index & kHeapBit) != 0; }
    Usage* HeapUsages() const { return reinterpret_cast<Usage*>(slot_.instruction); }
    uint32_t HeapCapacity() const {
        return static_cast<uint32_t>(slot_.operand_index >> 32) & 0x7fffffffu;
    }
    void SetHeap(Usage* usages, uint32_t count, uint32_t capacity) {
        slot_.instruction = reinterpret_cast<Instruction*>(usages);
        slot_.operand_index = kHeapBit | (uint64_t{capacity} << 32) | count;
    }
    void SetHeapCount(uint32_t count) {
        slot_.operand_index = (slot_.operand_index & ~uint64_t{0xffffffffu}) | count;
    }
    /// The position map's pointer of a heap set whose capacity exceeds kIndexedFrom.
    Positions*& PositionsOf() const;
    /// The position map of a heap set, or null.
    Positions* PositionsOrNull() const;
    Usage* Data() { return IsHeap() ? HeapUsages() : &slot_; }
    const Usage* Data() const { return IsHeap() ? HeapUsages() : &slot_; }
    /// The position map of a heap set, made first when the set holds more than kIndexedFrom
    /// usages and has none; null for a smaller set without one.
    Positions* IndexedPositions() const;
    /// @returns the array position of @p usage, or kAbsent (through the map: see
    /// IndexedPositions).
    uint32_t Find(const Usage& usage) const;
    /// As Find, through the map only when the set has one (never makes it).
    uint32_t Search(const Usage& usage) const;
    void Grow();
    void Release();
    /// Appends @p usage, absent, at the end of the array and indexes it.
    void Append(const Usage& usage);
    /// Puts @p usage in place in the empty set in place.
    void PlaceFirst(const Usage& usage);

    Usage slot_{nullptr, kNoUsage};
};

/// The root of the value classes. A value lives in its module's value arena and is never freed
/// on its own: Destroy() marks it dead. Its use set names every instruction operand that holds it;
/// only the operand-storing operations of instructions change it.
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
