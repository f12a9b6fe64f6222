// The use tracking shared by every IR value.
#include "lumo/lang/core/ir/value.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lumo/lang/core/ir/instruction.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/memory/address_sanitizer.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Value);

namespace lumo::core::ir {

namespace {

/// The usage arrays of the two smallest heap capacities (4 and 8) that this thread released,
/// kept for its next sets that grow: a set of more than one user takes such an array, and a
/// module's teardown releases thousands at once, which the heap took about a hundred instructions
/// each to give and as many to take back. A kept array starts with the link to the next one of
/// its class; the rest of it is poisoned for AddressSanitizer while kept, so a use of a
/// released array is still reported. Each class keeps a bounded number of arrays (kMaxKept, so at
/// most 96 KiB a thread, held until the thread ends); the heap takes the others.
struct UsageArrayPool {
    struct Kept {
        Kept* next;
    };
    static constexpr uint32_t kClasses = 2;
    static constexpr uint32_t kSmallestCapacity = 4;
    static constexpr uint32_t kMaxKept = 512;

    Kept* first[kClasses];
    uint32_t count[kClasses];
    /// Set once the thread's pool is emptied at its exit: later releases go to the heap.
    bool closed;
};
static_assert(sizeof(UsageArrayPool::Kept) <= UsageArrayPool::kSmallestCapacity * sizeof(Usage));

/// Trivially destructible, so it stays usable during the thread's exit; the closer below empties
/// it then.
thread_local UsageArrayPool tls_usage_arrays = {};

/// Empties this thread's pool when the thread exits.
struct UsageArrayPoolCloser {
    ~UsageArrayPoolCloser() {
        UsageArrayPool& pool = tls_usage_arrays;
        pool.closed = true;
        for (uint32_t c = 0; c < UsageArrayPool::kClasses; c++) {
            while (UsageArrayPool::Kept* kept = pool.first[c]) {
                pool.first[c] = kept->next;
                std::free(kept);
            }
            pool.count[c] = 0;
        }
    }
};
thread_local UsageArrayPoolCloser tls_usage_array_closer;

/// @returns the pool class of an array of @p capacity usages, or kClasses for none.
uint32_t PoolClassOf(uint32_t capacity) {
    return capacity == UsageArrayPool::kSmallestCapacity       ? 0
           : capacity == 2 * UsageArrayPool::kSmallestCapacity ? 1
                                                               : UsageArrayPool::kClasses;
}

/// Arrays of more usages than this start with a header, one usage wide, that holds the pointer
/// to the set's position map (UsageSet::kIndexedFrom).
constexpr uint32_t kHeaderFrom = 16;

/// The header before the first usage of an array of more than kHeaderFrom usages.
struct UsageArrayHeader {
    void* positions;
    uint64_t unused;
};
static_assert(sizeof(UsageArrayHeader) == sizeof(Usage));

/// @returns the usage slots taken before the first usage of an array of @p capacity.
uint32_t HeaderSlots(uint32_t capacity) {
    return capacity > kHeaderFrom ? 1 : 0;
}
// The pooled arrays have no header: the pool's link takes their first usage.
static_assert(2 * UsageArrayPool::kSmallestCapacity <= kHeaderFrom);

/// @returns a new array of @p capacity usages, its contents unspecified but for a null position
/// map pointer in its header when it has one.
Usage* AllocateUsages(uint32_t capacity) {
    const uint32_t c = PoolClassOf(capacity);
    if (c < UsageArrayPool::kClasses) {
        UsageArrayPool& pool = tls_usage_arrays;
        if (UsageArrayPool::Kept* kept = pool.first[c]) {
            pool.first[c] = kept->next;
            pool.count[c]--;
            lumo::UnpoisonMemory(kept, capacity * sizeof(Usage));
            return reinterpret_cast<Usage*>(kept);
        }
    }
    const uint32_t header = HeaderSlots(capacity);
    auto* usages =
        static_cast<Usage*>(std::malloc((size_t{capacity} + header) * sizeof(Usage)));
    if (usages == nullptr) {
        LUMO_ICE() << "out of memory";
    }
    if (header != 0) {
        new (usages) UsageArrayHeader{nullptr, 0};
    }
    return usages + header;
}

/// Releases @p usages, an array of @p capacity from AllocateUsages.
void FreeUsages(Usage* usages, uint32_t capacity) {
    const uint32_t c = PoolClassOf(capacity);
    if (c < UsageArrayPool::kClasses) {
        UsageArrayPool& pool = tls_usage_arrays;
        if (!pool.closed && pool.count[c] < UsageArrayPool::kMaxKept) {
            // Touching the closer makes sure it exists, to empty the pool at the thread's exit.
            (void)&tls_usage_array_closer;
            auto* kept = reinterpret_cast<UsageArrayPool::Kept*>(usages);
            kept->next = pool.first[c];
            pool.first[c] = kept;
            pool.count[c]++;
            lumo::PoisonMemory(kept + 1, capacity * sizeof(Usage) - sizeof(UsageArrayPool::Kept));
            return;
        }
    }
    std::free(usages - HeaderSlots(capacity));
}

}  // namespace

bool Usage::operator<(const Usage& other) const {
    if ((instruction == nullptr) != (other.instruction == nullptr)) {
        return instruction != nullptr;
    }
    // Instructions are ordered by their ids, given in creation order, never by address: the
    // order of uses decides the order of what passes make, so it must not depend on where the
    // allocator happened to place the instructions.
    if (instruction != nullptr && other.instruction != nullptr &&
        instruction->Id() != other.instruction->Id()) {
        return instruction->Id() < other.instruction->Id();
    }
    return operand_index < other.operand_index;
}

/// The position index of a large use set: a table of a power-of-two number of slots, at most half
/// of them full, each 0 (empty) or one more than a position in the set's array, probed linearly
/// from the usage's hash. A removal shifts the entries that follow back, so no slot is ever a
/// tombstone. The table holds no usages: it compares through the array it is given.
class UsageSet::Positions {
  public:
    /// Indexes the first @p count usages of @p data.
    Positions(const Usage* data, uint32_t count) { Rebuild(data, count, count); }

    /// @returns the slot holding @p usage, or kAbsent.
    uint32_t FindSlot(const Usage* data, const Usage& usage) const {
        for (uint32_t slot = Home(usage);; slot = (slot + 1) & mask_) {
            const uint32_t entry = slots_[slot];
            if (entry == 0) {
                return kAbsent;
            }
            if (data[entry - 1] == usage) {
                return slot;
            }
        }
    }
    /// @returns the position of @p usage in @p data, or kAbsent.
    uint32_t Find(const Usage* data, const Usage& usage) const {
        const uint32_t slot = FindSlot(data, usage);
        return slot == kAbsent ? kAbsent : slots_[slot] - 1;
    }

    /// Indexes @p data[@p position], the last of @p count usages.
    void Add(const Usage* data, uint32_t position, uint32_t count) {
        if (count * 2 > mask_ + 1) {
            Rebuild(data, count, count * 2);
            return;
        }
        Place(data[position], position);
    }

    /// Drops the slot of @p usage (present; its array place still holds it).
    void Remove(const Usage* data, const Usage& usage) {
        uint32_t hole = FindSlot(data, usage);
        for (uint32_t next = (hole + 1) & mask_; slots_[next] != 0; next = (next + 1) & mask_) {
            // An entry may fill the hole when its home slot does not lie cyclically in
            // (hole, next]: probing from its home then passes the hole first.
            const uint32_t home = Home(data[slots_[next] - 1]);
            const bool home_after_hole = ((home - hole - 1) & mask_) < ((next - hole) & mask_);
            if (!home_after_hole) {
                slots_[hole] = slots_[next];
                hole = next;
            }
        }
        slots_[hole] = 0;
    }

    /// Records that @p usage (present) moved from position @p from to @p to; @p data holds it at
    /// both.
    void Move(const Usage* data, const Usage& usage, uint32_t from, uint32_t to) {
        (void)from;
        const uint32_t slot = FindSlot(data, usage);
        LUMO_ASSERT(slot != kAbsent && slots_[slot] == from + 1);
        slots_[slot] = to + 1;
    }

    // Out of line: few sets are indexed, and the index's code in the common paths of Append and
    // Remove would make every call save and restore the registers it needs.

    /// Indexes the last usage of the heap set @p set, which has its index.
    [[gnu::noinline]] static void IndexLast(UsageSet& set) {
        const auto count = static_cast<uint32_t>(set.Count());
        set.PositionsOf()->Add(set.HeapUsages(), count - 1, count);
    }

    /// Makes the index of the heap set @p set, which has none, over all its usages.
    [[gnu::noinline]] static Positions* Index(const UsageSet& set) {
        Positions*& positions = set.PositionsOf();
        positions = new Positions(set.HeapUsages(), static_cast<uint32_t>(set.Count()));
        return positions;
    }

    /// UsageSet::Remove for a set with its index.
    [[gnu::noinline]] static bool RemoveIndexed(UsageSet& set, const Usage& usage) {
        Usage* data = set.HeapUsages();
        Positions* positions = set.PositionsOf();
        const uint32_t at = positions->Find(data, usage);
        if (at == kAbsent) {
            return false;
        }
        const auto last = static_cast<uint32_t>(set.Count() - 1);
        positions->Remove(data, usage);
        if (at != last) {
            data[at] = data[last];
            positions->Move(data, data[at], last, at);
        }
        set.SetHeapCount(last);
        return true;
    }

  private:
    /// The slot a probe for @p usage starts from. A multiplicative hash of the instruction's
    /// address and the operand index, far cheaper than Usage::HashCode: slots only speed up the
    /// search, and the set's order is its array's, so where a usage's slot lies never shows.
    uint32_t Home(const Usage& usage) const {
        const uint64_t key = reinterpret_cast<uintptr_t>(usage.instruction) ^
                             (usage.operand_index * 0xC2B2AE3D27D4EB4Full);
        return static_cast<uint32_t>(key * 0x9E3779B97F4A7C15ull >> 32) & mask_;
    }
    void Place(const Usage& usage, uint32_t position) {
        uint32_t slot = Home(usage);
        while (slots_[slot] != 0) {
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = position + 1;
    }
    /// Makes room for at least 2 * @p room entries and indexes the first @p count of @p data.
    void Rebuild(const Usage* data, uint32_t count, uint32_t room) {
        uint32_t size = 64;
        while (size < room * 2) {
            size *= 2;
        }
        slots_ = std::make_unique<uint32_t[]>(size);
        mask_ = size - 1;
        for (uint32_t i = 0; i < count; i++) {
            Place(data[i], i);
        }
    }

    std::unique_ptr<uint32_t[]> slots_;
    uint32_t mask_ = 0;
};

UsageSet::UsageSet(const UsageSet& other) {
    *this = other;
}

UsageSet& UsageSet::operator=(const UsageSet& other) {
    if (&other == this) {
        return *this;
    }
    // A copy is mostly only walked: it takes the usages without the position map, which its first
    // search makes again (see IndexedPositions).
    Release();
    const auto count = static_cast<uint32_t>(other.Count());
    if (count > 1) {
        Usage* usages = AllocateUsages(count);
        std::memcpy(static_cast<void*>(usages), other.Data(), count * sizeof(Usage));
        SetHeap(usages, count, count);
    } else if (count == 1) {
        PlaceFirst(other.Data()[0]);
    }
    return *this;
}

UsageSet::~UsageSet() {
    // Most sets are in place: nothing to release.
    if (IsHeap()) {
        Release();
    }
}

UsageSet::Positions*& UsageSet::PositionsOf() const {
    static_assert(kIndexedFrom == kHeaderFrom, "indexed sets keep their map in the header");
    LUMO_ASSERT(IsHeap() && HeapCapacity() > kIndexedFrom);
    auto* header = reinterpret_cast<UsageArrayHeader*>(HeapUsages() - 1);
    return *reinterpret_cast<Positions**>(&header->positions);
}

UsageSet::Positions* UsageSet::PositionsOrNull() const {
    return IsHeap() && HeapCapacity() > kIndexedFrom ? PositionsOf() : nullptr;
}

void UsageSet::Release() {
    if (IsHeap()) {
        delete PositionsOrNull();
        FreeUsages(HeapUsages(), HeapCapacity());
    }
    slot_ = Usage{nullptr, kNoUsage};
}

UsageSet::Positions* UsageSet::IndexedPositions() const {
    if (!IsHeap() || HeapCapacity() <= kIndexedFrom) {
        return nullptr;
    }
    Positions* positions = PositionsOf();
    if (positions == nullptr && Count() > kIndexedFrom) {
        positions = Positions::Index(*this);
    }
    return positions;
}

uint32_t UsageSet::Find(const Usage& usage) const {
    if (Positions* positions = IndexedPositions()) {
        return positions->Find(HeapUsages(), usage);
    }
    return Search(usage);
}

uint32_t UsageSet::Search(const Usage& usage) const {
    if (Positions* positions = PositionsOrNull()) {
        return positions->Find(HeapUsages(), usage);
    }
    const Usage* data = Data();
    const auto count = static_cast<uint32_t>(Count());
    for (uint32_t i = 0; i < count; i++) {
        if (data[i] == usage) {
            return i;
        }
    }
    return kAbsent;
}

void UsageSet::Grow() {
    if (!IsHeap()) {
        // A value of more than one user usually gets a few: the first heap array skips the size
        // of two.
        Usage* usages = AllocateUsages(4);
        usages[0] = slot_;
        SetHeap(usages, 1, 4);
        return;
    }
    const auto count = static_cast<uint32_t>(Count());
    const uint32_t old_capacity = HeapCapacity();
    if (old_capacity > 0x3fffffffu) {
        LUMO_ICE() << "too many uses of one value";
    }
    const uint32_t capacity = old_capacity * 2;
    Usage* usages = AllocateUsages(capacity);
    std::memcpy(static_cast<void*>(usages), HeapUsages(), count * sizeof(Usage));
    // The map keeps positions, not addresses: it moves to the new array's header as it is.
    Positions* positions = PositionsOrNull();
    FreeUsages(HeapUsages(), old_capacity);
    SetHeap(usages, count, capacity);
    if (positions != nullptr) {
        PositionsOf() = positions;
    }
}

void UsageSet::PlaceFirst(const Usage& usage) {
    // In place, an operand index of kNoUsage or more would read as no usage or as a heap array.
    LUMO_ASSERT(usage.operand_index < kNoUsage);
    slot_ = usage;
}

bool UsageSet::Add(const Usage& usage) {
    // Most values have one user: the set in place is filled or compared without a search.
    if (!IsHeap()) {
        if (slot_.operand_index == kNoUsage) {
            PlaceFirst(usage);
            return true;
        }
        if (slot_ == usage) {
            return false;
        }
    } else if (Find(usage) != kAbsent) {
        return false;
    }
    Append(usage);
    return true;
}

void UsageSet::AddAbsent(const Usage& usage) {
#ifndef NDEBUG
    // The search makes the index of a large set, as a search in Add does: a scan of the array
    // at each addition would make filling a set quadratic.
    LUMO_ASSERT(Find(usage) == kAbsent);
#endif
    if (slot_.operand_index == kNoUsage) {
        PlaceFirst(usage);
        return;
    }
    Append(usage);
}

void UsageSet::Append(const Usage& usage) {
    // Checked here too: a copy of a set of one usage puts it in place.
    LUMO_ASSERT(usage.operand_index < kNoUsage);
    uint64_t meta = slot_.operand_index;
    // A set in place here holds one usage: it is full.
    if ((meta & kHeapBit) == 0 || static_cast<uint32_t>(meta) == HeapCapacity()) {
        Grow();
        meta = slot_.operand_index;
    }
    const auto at = static_cast<uint32_t>(meta);
    HeapUsages()[at] = usage;
    // The count is below the capacity: adding one leaves the bits above it alone.
    slot_.operand_index = meta + 1;
    // Only a set searched since it outgrew kIndexedFrom has its map (see Find); it keeps it after
    // removals bring it down to kIndexedFrom or fewer.
    if (HeapCapacity() > kIndexedFrom && PositionsOf() != nullptr) {
        Positions::IndexLast(*this);
    }
}

bool UsageSet::Remove(const Usage& usage) {
    if (!IsHeap()) {
        if (slot_.operand_index == kNoUsage || !(slot_ == usage)) {
            return false;
        }
        slot_ = Usage{nullptr, kNoUsage};
        return true;
    }
    const uint64_t meta = slot_.operand_index;
    if (HeapCapacity() > kIndexedFrom &&
        (PositionsOf() != nullptr || static_cast<uint32_t>(meta) > kIndexedFrom)) {
        if (PositionsOf() == nullptr) {
            Positions::Index(*this);
        }
        return Positions::RemoveIndexed(*this, usage);
    }
    Usage* data = HeapUsages();
    const auto count = static_cast<uint32_t>(meta);
    for (uint32_t i = 0; i < count; i++) {
        if (data[i] == usage) {
            data[i] = data[count - 1];
            // The count is above zero: taking one leaves the bits above it alone.
            slot_.operand_index = meta - 1;
            return true;
        }
    }
    return false;
}

Value::Value() = default;

Value::~Value() = default;

const core::type::Type* Value::Type() const {
    return nullptr;
}

void Value::Destroy() {
    LUMO_ASSERT(Alive());
    flags_ |= kDead;
}

void Value::ReplaceAllUsesWith(Value* replacement) {
    // Storing the value itself would put the same usage back, so the loop below would never end.
    if (replacement == this) {
        return;
    }
    // From the last usage down: each store removes the usage at the end, so nothing moves.
    while (!uses_.IsEmpty()) {
        Usage use = uses_[uses_.Count() - 1];
        use.instruction->SetOperand(use.operand_index, replacement);
    }
}

void Value::ReplaceAllUsesWith(const std::function<Value*(Usage use)>& replacer) {
    while (!uses_.IsEmpty()) {
        Usage use = uses_[uses_.Count() - 1];
        Value* replacement = replacer(use);
        LUMO_ASSERT(replacement != this);
        use.instruction->SetOperand(use.operand_index, replacement);
    }
}

void Value::ForEachUse(const std::function<void(Usage use)>& fn) const {
    UsageSet copy = uses_;
    for (const Usage& use : copy) {
        fn(use);
    }
}

Vector<Usage, 4> Value::SortedUses() const {
    Vector<Usage, 4> out;
    out.Reserve(uses_.Count());
    for (const Usage& use : uses_) {
        out.Push(use);
    }
    out.Sort();
    return out;
}

void Value::ForEachUseInOrder(const std::function<void(Usage use)>& fn) const {
    for (const Usage& use : SortedUses()) {
        fn(use);
    }
}

}  // namespace lumo::core::ir
