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
/// its class (in its header); the rest of it is poisoned for AddressSanitizer while kept, so a use
/// of a released array is still reported. Each class keeps a bounded number of arrays (kMaxKept,
/// so at most 64 KiB a thread, held until the thread ends); the heap takes the others.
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

}  // namespace

/// The bytes of a heap array of @p capacity usages, its header included.
static size_t UsageArrayBytes(size_t header, uint32_t capacity) {
    return header + size_t{capacity} * sizeof(uint64_t);
}

/// Hash of a packed usage: where its slot in a position map starts. A multiplicative hash, far
/// cheaper than Usage::HashCode: slots only speed up the search, and the set's order is its
/// array's, so where a usage's slot lies never shows.
static uint32_t UsageWordHome(uint64_t word, uint32_t mask) {
    const uint64_t key = word ^ (word >> 29);
    return static_cast<uint32_t>(key * 0x9E3779B97F4A7C15ull >> 32) & mask;
}

/// The position index of a large use set: a table of a power-of-two number of slots, at most half
/// of them full, each 0 (empty) or one more than a position in the set's array, probed linearly
/// from the usage's hash. A removal shifts the entries that follow back, so no slot is ever a
/// tombstone. The table holds no usages: it compares through the array it is given.
class UsageSet::Positions {
  public:
    /// Indexes the first @p count usages of @p data.
    Positions(const uint64_t* data, uint32_t count) { Rebuild(data, count, count); }

    /// @returns the slot holding @p word, or kAbsent.
    uint32_t FindSlot(const uint64_t* data, uint64_t word) const {
        for (uint32_t slot = UsageWordHome(word, mask_);; slot = (slot + 1) & mask_) {
            const uint32_t entry = slots_[slot];
            if (entry == 0) {
                return kAbsent;
            }
            if (data[entry - 1] == word) {
                return slot;
            }
        }
    }
    /// @returns the position of @p word in @p data, or kAbsent.
    uint32_t Find(const uint64_t* data, uint64_t word) const {
        const uint32_t slot = FindSlot(data, word);
        return slot == kAbsent ? kAbsent : slots_[slot] - 1;
    }

    /// Indexes @p data[@p position], the last of @p count usages.
    void Add(const uint64_t* data, uint32_t position, uint32_t count) {
        if (count * 2 > mask_ + 1) {
            Rebuild(data, count, count * 2);
            return;
        }
        Place(data[position], position);
    }

    /// Drops the slot of @p word (present; its array place still holds it).
    void Remove(const uint64_t* data, uint64_t word) {
        uint32_t hole = FindSlot(data, word);
        for (uint32_t next = (hole + 1) & mask_; slots_[next] != 0; next = (next + 1) & mask_) {
            // An entry may fill the hole when its home slot does not lie cyclically in
            // (hole, next]: probing from its home then passes the hole first.
            const uint32_t home = UsageWordHome(data[slots_[next] - 1], mask_);
            const bool home_after_hole = ((home - hole - 1) & mask_) < ((next - hole) & mask_);
            if (!home_after_hole) {
                slots_[hole] = slots_[next];
                hole = next;
            }
        }
        slots_[hole] = 0;
    }

    /// Records that @p word (present) moved from position @p from to @p to; @p data holds it at
    /// both.
    void Move(const uint64_t* data, uint64_t word, uint32_t from, uint32_t to) {
        (void)from;
        const uint32_t slot = FindSlot(data, word);
        LUMO_ASSERT(slot != kAbsent && slots_[slot] == from + 1);
        slots_[slot] = to + 1;
    }

    // Out of line: few sets are indexed, and the index's code in the common paths of Append and
    // Remove would make every call save and restore the registers it needs.

    /// Indexes the last usage of the heap set @p set, which has its index.
    [[gnu::noinline]] static void IndexLast(UsageSet& set) {
        const uint32_t count = set.HeapHeader()->count;
        set.HeapHeader()->positions->Add(set.HeapWords(), count - 1, count);
    }

    /// Makes the index of the heap set @p set, which has none, over all its usages.
    [[gnu::noinline]] static Positions* Index(const UsageSet& set) {
        Header* header = set.HeapHeader();
        header->positions = new Positions(set.HeapWords(), header->count);
        return header->positions;
    }

    /// UsageSet::Remove for a set with its index.
    [[gnu::noinline]] static bool RemoveIndexed(UsageSet& set, uint64_t word) {
        uint64_t* data = set.HeapWords();
        Header* header = set.HeapHeader();
        Positions* positions = header->positions;
        const uint32_t at = positions->Find(data, word);
        if (at == kAbsent) {
            return false;
        }
        const uint32_t last = header->count - 1;
        positions->Remove(data, word);
        if (at != last) {
            data[at] = data[last];
            positions->Move(data, data[at], last, at);
        }
        header->count = last;
        return true;
    }

  private:
    void Place(uint64_t word, uint32_t position) {
        uint32_t slot = UsageWordHome(word, mask_);
        while (slots_[slot] != 0) {
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = position + 1;
    }
    /// Makes room for at least 2 * @p room entries and indexes the first @p count of @p data.
    void Rebuild(const uint64_t* data, uint32_t count, uint32_t room) {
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

namespace {

/// The header of a heap array, as the set sees it; the pool's link takes its first word while
/// the array is kept.
struct ArrayHeader {
    uint32_t count;
    uint32_t capacity;
    void* positions;
};
static_assert(sizeof(UsageArrayPool::Kept) <= sizeof(ArrayHeader));

/// @returns a new array of @p capacity usages: its header (count 0, the capacity, no position
/// map), its usages unspecified.
ArrayHeader* AllocateUsages(uint32_t capacity) {
    const uint32_t c = PoolClassOf(capacity);
    const size_t bytes = UsageArrayBytes(sizeof(ArrayHeader), capacity);
    ArrayHeader* header = nullptr;
    if (c < UsageArrayPool::kClasses) {
        UsageArrayPool& pool = tls_usage_arrays;
        if (UsageArrayPool::Kept* kept = pool.first[c]) {
            pool.first[c] = kept->next;
            pool.count[c]--;
            lumo::UnpoisonMemory(kept, bytes);
            header = reinterpret_cast<ArrayHeader*>(kept);
        }
    }
    if (header == nullptr) {
        header = static_cast<ArrayHeader*>(std::malloc(bytes));
        if (header == nullptr) {
            LUMO_ICE() << "out of memory";
        }
    }
    return new (header) ArrayHeader{0, capacity, nullptr};
}

/// Releases @p header, an array from AllocateUsages (its position map already freed).
void FreeUsages(ArrayHeader* header) {
    const uint32_t capacity = header->capacity;
    const uint32_t c = PoolClassOf(capacity);
    if (c < UsageArrayPool::kClasses) {
        UsageArrayPool& pool = tls_usage_arrays;
        if (!pool.closed && pool.count[c] < UsageArrayPool::kMaxKept) {
            // Touching the closer makes sure it exists, to empty the pool at the thread's exit.
            (void)&tls_usage_array_closer;
            auto* kept = reinterpret_cast<UsageArrayPool::Kept*>(header);
            kept->next = pool.first[c];
            pool.first[c] = kept;
            pool.count[c]++;
            lumo::PoisonMemory(kept + 1, UsageArrayBytes(sizeof(ArrayHeader), capacity) -
                                             sizeof(UsageArrayPool::Kept));
            return;
        }
    }
    std::free(header);
}

}  // namespace

static_assert(sizeof(ArrayHeader) == 16 && alignof(ArrayHeader) == alignof(void*));

void UsageSet::UnpackableUsage(const Usage& usage) {
    if (usage.operand_index >= kMaxOperandIndex) {
        LUMO_ICE() << "operand index " << usage.operand_index << " of a usage is not below "
                   << kMaxOperandIndex;
    } else {
        LUMO_ICE() << "instruction address " << static_cast<const void*>(usage.instruction)
                   << " of a usage is not below 2^48";
    }
    std::abort();
}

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
        auto* header = reinterpret_cast<Header*>(AllocateUsages(count));
        std::memcpy(header + 1, other.Data(), count * sizeof(uint64_t));
        header->count = count;
        word_ = reinterpret_cast<uintptr_t>(header) | kHeapBit;
    } else if (count == 1) {
        word_ = other.Data()[0];
    }
    return *this;
}

UsageSet::~UsageSet() {
    // Most sets are in place: nothing to release.
    if (IsHeap()) {
        Release();
    }
}

void UsageSet::Release() {
    if (IsHeap()) {
        Header* header = HeapHeader();
        delete header->positions;
        header->positions = nullptr;
        FreeUsages(reinterpret_cast<ArrayHeader*>(header));
    }
    word_ = 0;
}

UsageSet::Positions* UsageSet::IndexedPositions() const {
    if (!IsHeap()) {
        return nullptr;
    }
    Header* header = HeapHeader();
    Positions* positions = header->positions;
    if (positions == nullptr && header->count > kIndexedFrom) {
        positions = Positions::Index(*this);
    }
    return positions;
}

uint32_t UsageSet::Find(uint64_t word) const {
    if (Positions* positions = IndexedPositions()) {
        return positions->Find(HeapWords(), word);
    }
    return Search(word);
}

uint32_t UsageSet::Search(uint64_t word) const {
    if (Positions* positions = PositionsOrNull()) {
        return positions->Find(HeapWords(), word);
    }
    const uint64_t* data = Data();
    const auto count = static_cast<uint32_t>(Count());
    for (uint32_t i = 0; i < count; i++) {
        if (data[i] == word) {
            return i;
        }
    }
    return kAbsent;
}

void UsageSet::Grow() {
    if (!IsHeap()) {
        // A value of more than one user usually gets a few: the first heap array skips the size
        // of two.
        auto* header = reinterpret_cast<Header*>(AllocateUsages(4));
        reinterpret_cast<uint64_t*>(header + 1)[0] = word_;
        header->count = 1;
        word_ = reinterpret_cast<uintptr_t>(header) | kHeapBit;
        return;
    }
    Header* old = HeapHeader();
    const uint32_t count = old->count;
    const uint32_t old_capacity = old->capacity;
    if (old_capacity > 0x3fffffffu) {
        LUMO_ICE() << "too many uses of one value";
    }
    auto* header = reinterpret_cast<Header*>(AllocateUsages(old_capacity * 2));
    std::memcpy(header + 1, old + 1, count * sizeof(uint64_t));
    header->count = count;
    // The map keeps positions, not addresses: it moves to the new array's header as it is.
    header->positions = old->positions;
    FreeUsages(reinterpret_cast<ArrayHeader*>(old));
    word_ = reinterpret_cast<uintptr_t>(header) | kHeapBit;
}

bool UsageSet::Add(const Usage& usage) {
    const uint64_t word = Pack(usage);
    // Most values have one user: the set in place is filled or compared without a search.
    if (!IsHeap()) {
        if (word_ == 0) {
            word_ = word;
            return true;
        }
        if (word_ == word) {
            return false;
        }
    } else if (Find(word) != kAbsent) {
        return false;
    }
    Append(word);
    return true;
}

void UsageSet::AddAbsent(const Usage& usage) {
    const uint64_t word = Pack(usage);
    // Debug builds only: skipping the search is what this path is for. The search makes the index
    // of a large set, as a search in Add does: a scan of the array at each addition would make
    // filling a set quadratic.
    LUMO_DASSERT(Find(usage) == kAbsent);
    if (word_ == 0) {
        word_ = word;
        return;
    }
    Append(word);
}

void UsageSet::Append(uint64_t word) {
    // A set in place here holds one usage: it is full.
    if (!IsHeap() || HeapHeader()->count == HeapHeader()->capacity) {
        Grow();
    }
    Header* header = HeapHeader();
    HeapWords()[header->count] = word;
    header->count++;
    // Only a set searched since it outgrew kIndexedFrom has its map (see Find); it keeps it after
    // removals bring it down to kIndexedFrom or fewer.
    if (header->positions != nullptr) {
        Positions::IndexLast(*this);
    }
}

bool UsageSet::Remove(const Usage& usage) {
    const uint64_t word = Pack(usage);
    if (!IsHeap()) {
        if (word_ == 0 || word_ != word) {
            return false;
        }
        word_ = 0;
        return true;
    }
    Header* header = HeapHeader();
    if (header->positions != nullptr || header->count > kIndexedFrom) {
        if (header->positions == nullptr) {
            Positions::Index(*this);
        }
        return Positions::RemoveIndexed(*this, word);
    }
    uint64_t* data = HeapWords();
    const uint32_t count = header->count;
    for (uint32_t i = 0; i < count; i++) {
        if (data[i] == word) {
            data[i] = data[count - 1];
            header->count = count - 1;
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
