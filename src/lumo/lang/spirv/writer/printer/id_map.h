// lumo::spirv::writer::IdMap: the SPIR-V ids the printer made for objects it found by address
// (types, constants, blocks), in one flat table.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_ID_MAP_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_ID_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::writer {

/// A map from the address of a T to a SPIR-V id, with open addressing: one array of
/// slots of a power-of-two length, an address's slot taken from the upper bits of its product
/// with a large odd constant, and a probe of the slots after it until the address or an empty
/// slot. A lookup hashes once and compares keys in place, without the linked entries and the
/// entry pools of a general hash map, and a small map lives in the object itself. Entries are
/// never removed. The map holds up to three quarters of 2^@p kInlineSlotsLog2 entries in itself.
template <typename T, size_t kInlineSlotsLog2 = 4>
class IdMap {
  public:
    IdMap() = default;
    IdMap(const IdMap&) = delete;
    IdMap& operator=(const IdMap&) = delete;

    /// @returns the id of @p key (not null), or null when it has none. The pointer is valid until
    /// the next Add().
    const uint32_t* Get(const T* key) const {
        for (size_t i = SlotOf(key);; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.key == key) {
                return &slot.id;
            }
            if (slot.key == nullptr) {
                return nullptr;
            }
        }
    }

    /// Binds @p key (not null, without an id) to @p id.
    void Add(const T* key, uint32_t id) {
        LUMO_ASSERT(key != nullptr);
        if (4 * (count_ + 1) > 3 * (mask_ + 1)) {
            // A map that outgrows its inline slots is a large one: its first table has room for
            // a typical module's types or constants, not a few more entries.
            Rehash(std::max(2 * (mask_ + 1), kFirstTableSlots));
        }
        size_t i = SlotOf(key);
        while (slots_[i].key != nullptr) {
            LUMO_ASSERT(slots_[i].key != key);
            i = (i + 1) & mask_;
        }
        slots_[i] = Slot{key, id};
        count_++;
    }

    /// @returns the id of @p key (not null), bound first to what @p make returns when it has
    /// none. @p make must not add to this map.
    template <typename MAKE>
    uint32_t GetOrAdd(const T* key, MAKE&& make) {
        if (const uint32_t* id = Get(key)) {
            return *id;
        }
        const uint32_t id = make();
        Add(key, id);
        return id;
    }

    /// Makes room for @p count entries in all, so that adding that many never rehashes.
    void Reserve(size_t count) {
        size_t slots = mask_ + 1;
        while (4 * count > 3 * slots) {
            slots *= 2;
        }
        if (slots != mask_ + 1) {
            Rehash(slots);
        }
    }

    /// @returns the number of entries.
    size_t Count() const { return count_; }

    /// Frees the table of a map that outgrew its inline slots: the map is empty again.
    void Clear() {
        heap_.reset();
        slots_ = inline_slots_;
        mask_ = kInlineSlots - 1;
        shift_ = 64 - kInlineSlotsLog2;
        count_ = 0;
        std::memset(static_cast<void*>(inline_slots_), 0, sizeof(inline_slots_));
    }

  private:
    /// Trivial, so that a new table is zeroed in one go: a null key marks an empty slot.
    struct Slot {
        const T* key;
        uint32_t id;
    };

    static constexpr size_t kInlineSlots = size_t{1} << kInlineSlotsLog2;
    static constexpr size_t kFirstTableSlots = 64;

    /// @returns the slot where the probe for @p key starts. The multiplication mixes every bit of
    /// the address into the upper ones, which are kept: the low bits of an aligned address are
    /// always the same, and objects made together lie close.
    size_t SlotOf(const T* key) const {
        constexpr uint64_t kGoldenRatio = 0x9e3779b97f4a7c15ull;
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * kGoldenRatio) >> shift_);
    }

    /// Moves every entry to a new table of @p slots slots (a power of two).
    void Rehash(size_t slots) {
        std::unique_ptr<Slot[]> table(new Slot[slots]());
        Slot* old = slots_;
        const size_t old_slots = mask_ + 1;
        slots_ = table.get();
        mask_ = slots - 1;
        shift_ = 64;
        for (size_t s = slots; s > 1; s /= 2) {
            shift_--;
        }
        for (size_t i = 0; i < old_slots; i++) {
            if (old[i].key != nullptr) {
                size_t j = SlotOf(old[i].key);
                while (slots_[j].key != nullptr) {
                    j = (j + 1) & mask_;
                }
                slots_[j] = old[i];
            }
        }
        // The old table is freed here if it was on the heap.
        heap_ = std::move(table);
    }

    Slot* slots_ = inline_slots_;
    size_t mask_ = kInlineSlots - 1;
    /// 64 minus the log2 of the slot count: the shift that keeps the upper bits of a hash.
    size_t shift_ = 64 - kInlineSlotsLog2;
    size_t count_ = 0;
    std::unique_ptr<Slot[]> heap_;
    Slot inline_slots_[kInlineSlots] = {};
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_ID_MAP_H_
