// lumo::spirv::writer::RecentIds: a small direct-mapped table of the last ids the printer found
// for objects of one kind, in front of the map that holds them all.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_RECENT_IDS_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_RECENT_IDS_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumo::spirv::writer {

/// The last id looked up for each slot of @p kSlots (a power of two), the slot taken from the
/// address of the object. Most lookups of a printer ask again for one of a few objects (the
/// function's scalar types and pointers, the constants 0 and 1), which a probe of one slot finds
/// without hashing. An object's SPIR-V id never changes, so an entry is never stale; a slot is
/// simply overwritten by the next object that maps to it. SPIR-V has no id 0, which marks a miss.
template <typename T, size_t kSlots>
class RecentIds {
    static_assert(kSlots != 0 && (kSlots & (kSlots - 1)) == 0, "a power of two");

  public:
    /// @returns the slot of @p key.
    static size_t SlotOf(const T* key) {
        // The lowest address bits of allocated objects hardly vary: the slot comes from those
        // above them.
        const auto bits = reinterpret_cast<uintptr_t>(key);
        return ((bits >> 4) ^ (bits >> 10)) & (kSlots - 1);
    }

    /// @returns the id kept for @p key (not null) in its slot @p slot, or 0.
    uint32_t Get(const T* key, size_t slot) const {
        const Entry& entry = entries_[slot];
        return entry.key == key ? entry.id : 0;
    }

    /// Keeps @p id (not 0) for @p key in its slot @p slot, replacing what was there.
    void Set(const T* key, size_t slot, uint32_t id) { entries_[slot] = Entry{key, id}; }

    /// @returns the id kept for @p key (not null), or else what @p missed(slot) returns: the id
    /// found behind the table, which the caller keeps in the slot with Set().
    template <typename MISSED>
    [[gnu::always_inline]] uint32_t GetOr(const T* key, MISSED&& missed) const {
        const size_t slot = SlotOf(key);
        if (const uint32_t id = Get(key, slot)) {
            return id;
        }
        return missed(slot);
    }

  private:
    struct Entry {
        const T* key = nullptr;
        uint32_t id = 0;
    };
    std::array<Entry, kSlots> entries_{};
};

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_RECENT_IDS_H_
