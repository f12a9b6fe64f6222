// lumo::HashmapBase: the chained hash table with pooled, never-moving entries behind Hashmap and
// Hashset.
#ifndef LUMO_UTILS_CONTAINERS_HASHMAP_BASE_H_
#define LUMO_UTILS_CONTAINERS_HASHMAP_BASE_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"
#include "lumo/utils/memory/huge_pages.h"

namespace lumo {

namespace detail {

/// The part of an entry that the table's bookkeeping reads and writes: the chain link and the
/// stored hash. Every entry starts with one, so that adding pools and rehashing, which touch
/// nothing else, are compiled once (hashmap_base.cc) rather than for every key and value type in
/// every file that grows a map.
struct HashmapLink {
    HashmapLink* next;
    // Set when the entry is linked; a free entry's `next` is set when it joins the free list.
    HashCode hash;
};

/// One entry of a Hashmap: link, key, value. The key and value are constructed only while the
/// entry is in use (they live in unions so that free entries hold nothing).
template <typename KEY, typename VALUE>
struct HashmapEntry : HashmapLink {
    HashmapEntry() {}
    ~HashmapEntry() {}
    HashmapEntry(const HashmapEntry&) = delete;
    HashmapEntry& operator=(const HashmapEntry&) = delete;

    union {
        KEY key;
    };
    union {
        VALUE value;
    };

    /// The next entry of this entry's chain (or list), or null.
    HashmapEntry* Next() const { return static_cast<HashmapEntry*>(next); }

    template <typename K, typename V>
    void Construct(K&& k, V&& v) {
        new (&key) KEY(std::forward<K>(k));
        new (&value) VALUE(std::forward<V>(v));
    }
    void CopyContentFrom(const HashmapEntry& other) { Construct(other.key, other.value); }
    void MoveContentFrom(HashmapEntry& other) {
        Construct(std::move(other.key), std::move(other.value));
    }
    void Destroy() {
        key.~KEY();
        value.~VALUE();
    }
};

/// One entry of a Hashset: link, key.
template <typename KEY>
struct HashmapEntry<KEY, void> : HashmapLink {
    HashmapEntry() {}
    ~HashmapEntry() {}
    HashmapEntry(const HashmapEntry&) = delete;
    HashmapEntry& operator=(const HashmapEntry&) = delete;

    union {
        KEY key;
    };

    /// The next entry of this entry's chain (or list), or null.
    HashmapEntry* Next() const { return static_cast<HashmapEntry*>(next); }

    template <typename K>
    void Construct(K&& k) {
        new (&key) KEY(std::forward<K>(k));
    }
    void CopyContentFrom(const HashmapEntry& other) { Construct(other.key); }
    void MoveContentFrom(HashmapEntry& other) { Construct(std::move(other.key)); }
    void Destroy() { key.~KEY(); }
};

/// The header of a heap pool of hash-container entries; the entries follow it.
struct HashmapPool {
    HashmapPool* next;
    /// The size of a huge-page mapping; 0 for memory from the C allocator.
    size_t mapped_bytes;
};

/// Allocates a pool of @p bytes (its header included) and pushes it on @p pools. A pool of a huge
/// page or more (a map of hundreds of thousands of keys) is a huge-page mapping, which its first
/// touch, the construction of every entry, faults in far fewer pages; a smaller one comes from the
/// C allocator. Out of memory is an internal compiler error.
void* HashmapNewPool(HashmapPool*& pools, size_t bytes);

/// Releases every pool of @p pools, which then is null.
void HashmapFreePools(HashmapPool*& pools);

/// Adds a pool (HashmapNewPool) of @p count entries of @p entry_size bytes each, after a header of
/// @p header_bytes, and pushes the entries on the free list @p free in address order, so that the
/// last one is taken first. @returns the new head of the free list.
HashmapLink* HashmapAddPool(HashmapPool*& pools,
                            HashmapLink* free,
                            size_t count,
                            size_t entry_size,
                            size_t header_bytes);

/// Empties the @p count slots at @p slots and @returns their entries as one list, in the order
/// iteration visits them (slots in index order, each chain from its head).
HashmapLink* HashmapUnlinkAll(HashmapLink** slots, size_t count);

/// Links each entry of the list @p entries, in list order, at the head of its slot among the
/// @p count (empty) slots at @p slots, by its stored hash.
void HashmapRelinkAll(HashmapLink* entries, HashmapLink** slots, size_t count);

}  // namespace detail

/// The table shared by Hashmap and Hashset (VALUE = void). The container starts with a capacity
/// of N entries; more come from heap pools, each as large as the capacity before it, so the
/// capacity doubles. Entries never move: references to keys and values stay valid until
/// destruction. The first probe after the last free entry was taken adds a pool and rehashes,
/// even if it finds its key.
/// INLINE of the first N entries live inside the container, the other N - INLINE come from one
/// pool made when the entry after the INLINE-th is first needed, without a rehash. INLINE changes
/// only where entries live: capacity, growth points, slot counts and so iteration order are those
/// of N, so a container that usually holds one or two keys (every IR value's use set) can be
/// small without changing any order its users see.
/// The inline entries are handed out in order and written only then, so that making a container
/// touches none of their memory.
template <typename KEY,
          typename VALUE,
          size_t N,
          typename HASH = Hasher<KEY>,
          typename EQUAL = EqualTo<KEY>,
          size_t INLINE = N>
class HashmapBase {
    static_assert(N * 3 / 4 >= 1, "a hash container needs at least two inline entries");
    static_assert(INLINE >= 1 && INLINE <= N, "the inline entries are part of the first N");

  public:
    using Entry = detail::HashmapEntry<KEY, VALUE>;
    static constexpr size_t kInlineSlots = N * 3 / 4;

    /// The result of Edit(): where the key is, or where it would go.
    struct EditIndex {
        HashmapBase* container;
        /// The head of the key's slot chain.
        detail::HashmapLink** slot;
        HashCode hash;
        /// The entry holding an equal key, or null.
        Entry* entry;
    };

    /// The result of an insertion.
    struct AddResult {
        Entry* entry;
        bool added;
        explicit operator bool() const { return added; }
    };

    HashmapBase() { Init(); }
    HashmapBase(const HashmapBase& other) {
        Init();
        Copy(other);
    }
    HashmapBase(HashmapBase&& other) {
        Init();
        Take(other);
    }
    ~HashmapBase() { Destroy(); }

    HashmapBase& operator=(const HashmapBase& other) {
        if (&other != this) {
            Clear();
            Copy(other);
        }
        return *this;
    }
    HashmapBase& operator=(HashmapBase&& other) {
        if (&other != this) {
            Destroy();
            Init();
            Take(other);
        }
        return *this;
    }

    size_t Count() const { return static_cast<size_t>(count_); }
    bool IsEmpty() const { return count_ == 0; }
    /// Entries owned, inline and pooled.
    size_t Capacity() const { return static_cast<size_t>(capacity_); }
    /// Number of slots (chain heads).
    size_t SlotCount() const { return slots_.Length(); }

    /// True when an entry with an equal key exists.
    template <typename K>
    bool Contains(const K& key) const {
        return Find(key) != nullptr;
    }

    /// @returns the entry with an equal key, or null. Never adds a pool.
    template <typename K>
    Entry* Find(const K& key) const {
        HashCode hash = HASH{}(key);
        for (Entry* e = Head(hash); e != nullptr; e = e->Next()) {
            if (e->hash == hash && EQUAL{}(e->key, key)) {
                return e;
            }
        }
        return nullptr;
    }

    /// Find() for a key whose hash the caller already holds: @p hash must be HASH{}(key).
    template <typename K>
    Entry* FindHashed(const K& key, HashCode hash) const {
        for (Entry* e = Head(hash); e != nullptr; e = e->Next()) {
            if (e->hash == hash && EQUAL{}(e->key, key)) {
                return e;
            }
        }
        return nullptr;
    }

    /// Removes the entry with an equal key; @returns whether there was one. Pools are kept.
    template <typename K>
    bool Remove(const K& key) {
        HashCode hash = HASH{}(key);
        for (detail::HashmapLink** link = &slots_[hash % slots_.Length()]; *link != nullptr;
             link = &(*link)->next) {
            Entry* e = static_cast<Entry*>(*link);
            if (e->hash == hash && EQUAL{}(e->key, key)) {
                *link = e->next;
                e->Destroy();
                e->next = free_;
                free_ = e;
                count_--;
                return true;
            }
        }
        return false;
    }

    /// The probe behind every insertion. When no entry matched, the caller links a free entry with
    /// Link().
    template <typename K>
    EditIndex Edit(const K& key) {
        if (free_ == nullptr && unused_inline_ == N) {
            Grow();
        }
        HashCode hash = HASH{}(key);
        detail::HashmapLink** slot = &slots_[hash % slots_.Length()];
        for (Entry* e = static_cast<Entry*>(*slot); e != nullptr; e = e->Next()) {
            if (e->hash == hash && EQUAL{}(e->key, key)) {
                return EditIndex{this, slot, hash, e};
            }
        }
        return EditIndex{this, slot, hash, nullptr};
    }

    /// Edit() for a key whose hash the caller already holds: @p hash must be HASH{}(key) (an
    /// entry of another container of the same hasher keeps it).
    template <typename K>
    EditIndex EditHashed(const K& key, HashCode hash) {
        if (free_ == nullptr && unused_inline_ == N) {
            Grow();
        }
        detail::HashmapLink** slot = &slots_[hash % slots_.Length()];
        for (Entry* e = static_cast<Entry*>(*slot); e != nullptr; e = e->Next()) {
            if (e->hash == hash && EQUAL{}(e->key, key)) {
                return EditIndex{this, slot, hash, e};
            }
        }
        return EditIndex{this, slot, hash, nullptr};
    }

    /// Takes the head of the free list and links it at the head of @p index's slot; the caller
    /// constructs its key (and value).
    Entry* Link(const EditIndex& index) {
        Entry* e = TakeFree();
        e->next = *index.slot;
        *index.slot = e;
        e->hash = index.hash;
        count_++;
        return e;
    }

    /// Makes room for @p count entries at once: the capacity doubles (as growth would) until it
    /// holds @p count, with one pool for all that is added and one rehash, so the next
    /// @p count - Count() insertions allocate nothing. Entries stay where they are; the slot
    /// count, and so the iteration order, is that of the capacity reached. Does nothing when the
    /// capacity already holds @p count.
    void Reserve(size_t count) {
        if (count <= capacity_) {
            return;
        }
        uint64_t capacity = capacity_;
        while (capacity < count) {
            capacity *= 2;
        }
        if (unused_inline_ < N) {
            // The first N entries not handed out yet join the free list now (the inline ones
            // and the deferred pool), so that the deferred pool is never made on top of this one.
            for (size_t i = unused_inline_; i < INLINE; i++) {
                inline_entries_[i].next = free_;
                free_ = &inline_entries_[i];
            }
            if (INLINE < N) {
                AddPool(N - INLINE);
            }
            unused_inline_ = N;
        }
        AddPool(static_cast<size_t>(capacity - capacity_));
        capacity_ = capacity;
        Rehash();
    }

    /// Returns every entry to the free list (destroying its key and value); pools and capacity
    /// are kept.
    void Clear() {
        for (detail::HashmapLink*& head : slots_) {
            while (head != nullptr) {
                Entry* e = static_cast<Entry*>(head);
                head = e->next;
                e->Destroy();
                e->next = free_;
                free_ = e;
            }
        }
        count_ = 0;
    }

    /// Iteration visits the slots in index order and each chain from its head.
    template <bool CONST>
    class IteratorT {
      public:
        using EntryRef = std::conditional_t<CONST, const Entry&, Entry&>;
        EntryRef operator*() const { return *entry_; }
        std::conditional_t<CONST, const Entry*, Entry*> operator->() const { return entry_; }
        IteratorT& operator++() {
            entry_ = entry_->Next();
            SkipEmpty();
            return *this;
        }
        bool operator==(const IteratorT& other) const {
            return entry_ == other.entry_ && slot_ == other.slot_;
        }
        bool operator!=(const IteratorT& other) const { return !(*this == other); }

      private:
        friend class HashmapBase;
        IteratorT(detail::HashmapLink* const* slot, detail::HashmapLink* const* end)
            : slot_(slot), end_(end), entry_(slot == end ? nullptr : static_cast<Entry*>(*slot)) {
            SkipEmpty();
        }
        void SkipEmpty() {
            while (entry_ == nullptr && slot_ != end_) {
                ++slot_;
                entry_ = slot_ == end_ ? nullptr : static_cast<Entry*>(*slot_);
            }
        }
        detail::HashmapLink* const* slot_;
        detail::HashmapLink* const* end_;
        Entry* entry_;
    };
    using Iterator = IteratorT<false>;
    using ConstIterator = IteratorT<true>;

    Iterator begin() { return Iterator(slots_.begin(), slots_.end()); }
    Iterator end() { return Iterator(slots_.end(), slots_.end()); }
    ConstIterator begin() const { return ConstIterator(slots_.begin(), slots_.end()); }
    ConstIterator end() const { return ConstIterator(slots_.end(), slots_.end()); }

  protected:
    /// Copies every entry of @p other into this (empty) container: one pool for the missing
    /// capacity, the other's slot count, and each chain re-linked at the head of the same slot.
    void Copy(const HashmapBase& other) {
        if (other.capacity_ > capacity_) {
            AddPool(static_cast<size_t>(other.capacity_ - capacity_));
            capacity_ = other.capacity_;
        }
        slots_.Clear();
        slots_.Resize(other.slots_.Length());
        for (size_t i = 0; i < other.slots_.Length(); i++) {
            for (const Entry* o = static_cast<const Entry*>(other.slots_[i]); o != nullptr;
                 o = o->Next()) {
                Entry* e = TakeFree();
                e->CopyContentFrom(*o);
                e->hash = o->hash;
                e->next = slots_[i];
                slots_[i] = e;
            }
        }
        count_ = other.count_;
    }

    /// As Copy(), but each chain keeps its order, so this container iterates as @p other does,
    /// and each entry's key and value are constructed by @p make(entry, other_entry) (with the
    /// key equal to the other entry's, which keeps its hash).
    template <typename MAKE>
    void CopyInOrder(const HashmapBase& other, MAKE&& make) {
        if (other.capacity_ > capacity_) {
            AddPool(static_cast<size_t>(other.capacity_ - capacity_));
            capacity_ = other.capacity_;
        }
        slots_.Clear();
        slots_.Resize(other.slots_.Length());
        for (size_t i = 0; i < other.slots_.Length(); i++) {
            detail::HashmapLink** tail = &slots_[i];
            for (const Entry* o = static_cast<const Entry*>(other.slots_[i]); o != nullptr;
                 o = o->Next()) {
                Entry* e = TakeFree();
                make(*e, *o);
                e->hash = o->hash;
                e->next = nullptr;
                *tail = e;
                tail = &e->next;
            }
        }
        count_ = other.count_;
    }

    /// Takes every entry and pool of @p other into this empty container that owns no pool, and
    /// leaves @p other empty with its first capacity. Pooled entries stay where they are; only
    /// the inline ones are moved, into this container's inline entries of the same index. Each
    /// chain is then reversed, so a moved container iterates as a copy of it would (a copy links
    /// each entry at the head of its slot): what users of a moved map see does not depend on
    /// whether it was copied or moved.
    void Take(HashmapBase& other) {
        slots_ = std::move(other.slots_);
        const auto inline_begin = reinterpret_cast<uintptr_t>(other.inline_entries_);
        auto relocate = [&](Entry* e) {
            const auto offset = reinterpret_cast<uintptr_t>(e) - inline_begin;
            return offset < sizeof(other.inline_entries_) ? &inline_entries_[offset / sizeof(Entry)]
                                                          : e;
        };
        for (detail::HashmapLink*& head : slots_) {
            Entry* reversed = nullptr;
            for (Entry* e = static_cast<Entry*>(head); e != nullptr;) {
                Entry* next = e->Next();
                Entry* to = relocate(e);
                if (to != e) {
                    to->MoveContentFrom(*e);
                    to->hash = e->hash;
                    e->Destroy();
                }
                to->next = reversed;
                reversed = to;
                e = next;
            }
            head = reversed;
        }
        detail::HashmapLink** link = &free_;
        for (Entry* e = static_cast<Entry*>(other.free_); e != nullptr; e = e->Next()) {
            *link = relocate(e);
            link = &(*link)->next;
        }
        *link = nullptr;
        unused_inline_ = other.unused_inline_;
        pools_ = other.pools_;
        capacity_ = other.capacity_;
        count_ = other.count_;

        other.free_ = nullptr;
        other.unused_inline_ = 0;
        other.pools_ = nullptr;
        other.slots_.Clear();
        other.Init();
    }

  private:
    using Pool = detail::HashmapPool;
    static constexpr size_t kPoolHeader =
        (sizeof(Pool) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);

    /// The first entry of the chain of the slot of @p hash, or null.
    Entry* Head(HashCode hash) const { return static_cast<Entry*>(slots_[hash % slots_.Length()]); }

    void Init() {
        slots_.Resize(kInlineSlots);
        capacity_ = N;
        count_ = 0;
    }

    /// A free entry: a released or pooled one first, else the next inline entry never used, else
    /// (once) the pool of the first N entries that are not inline. The caller knows one is left
    /// (count below capacity).
    Entry* TakeFree() {
        if (free_ == nullptr) {
            if (unused_inline_ < INLINE) {
                return &inline_entries_[unused_inline_++];
            }
            LUMO_ASSERT(unused_inline_ < N);
            AddPool(N - unused_inline_);
            unused_inline_ = N;
        }
        Entry* e = static_cast<Entry*>(free_);
        free_ = e->next;
        return e;
    }

    /// Adds one pool of @p count entries and pushes them on the free list.
    void AddPool(size_t count) {
        free_ = detail::HashmapAddPool(pools_, free_, count, sizeof(Entry), kPoolHeader);
    }

    /// The growth of a probe that found no free entry: a pool as large as the capacity, which so
    /// doubles, and a rehash.
    void Grow() {
        AddPool(static_cast<size_t>(capacity_));
        capacity_ *= 2;
        Rehash();
    }

    /// Re-links every entry into a slot vector sized for the new capacity, in the order iteration
    /// visited them, each at the head of its new slot. Stored hashes are reused, never recomputed.
    void Rehash() {
        size_t count = std::max<size_t>(static_cast<size_t>(capacity_), N) * 75 / 100;
        detail::HashmapLink* entries = detail::HashmapUnlinkAll(slots_.begin(), slots_.Length());
        slots_.Clear();
        slots_.Resize(count);
        detail::HashmapRelinkAll(entries, slots_.begin(), count);
    }

    void Destroy() {
        if constexpr (!std::is_trivially_destructible_v<KEY> ||
                      !(std::is_void_v<VALUE> || std::is_trivially_destructible_v<VALUE>)) {
            for (detail::HashmapLink* head : slots_) {
                for (Entry* e = static_cast<Entry*>(head); e != nullptr; e = e->Next()) {
                    e->Destroy();
                }
            }
        }
        // Entries are trivially destructible apart from their key and value, so pool memory is
        // released without running ~Entry.
        detail::HashmapFreePools(pools_);
        slots_.Clear();
        free_ = nullptr;
        unused_inline_ = 0;
    }

    Entry inline_entries_[INLINE];
    Vector<detail::HashmapLink*, kInlineSlots> slots_;
    detail::HashmapLink* free_ = nullptr;
    /// Of the first N entries, those from this index on have never been handed out (and are on no
    /// list): below INLINE, the next inline entry; N once all are in use or pooled.
    size_t unused_inline_ = 0;
    Pool* pools_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t count_ = 0;
};

}  // namespace lumo

#endif  // LUMO_UTILS_CONTAINERS_HASHMAP_BASE_H_
