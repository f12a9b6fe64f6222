// lumo::NameTable: a constant map from spellings to values, built when the program is compiled
// and looked up by a hash of the spelling.
#ifndef LUMO_UTILS_TEXT_NAME_TABLE_H_
#define LUMO_UTILS_TEXT_NAME_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumo {

/// One spelling and the value it names.
template <typename VALUE>
struct NameTableEntry {
    std::string_view name;
    VALUE value;
};

/// A map from the N spellings of a fixed list to their values, for lists that a front end asks
/// about for every name it meets (builtin functions, predeclared types). A lookup hashes the name
/// once and compares it with the one or two entries of its hash (the table is at most half
/// full), where a binary search over the sorted list compares it with about log2(N) spellings.
/// Build it as a `constexpr` value: the table is then constant data, made by the compiler.
template <typename VALUE, size_t N>
class NameTable {
  public:
    using Entry = NameTableEntry<VALUE>;

    /// Builds the table of @p entries. A spelling given more than once names the value of its
    /// first entry.
    constexpr explicit NameTable(const std::array<Entry, N>& entries) : entries_(entries) {
        for (size_t i = 0; i < N; ++i) {
            size_t slot = HashOf(entries_[i].name) & kMask;
            bool seen = false;
            while (slots_[slot] != 0) {
                if (entries_[slots_[slot] - 1].name == entries_[i].name) {
                    seen = true;
                    break;
                }
                slot = (slot + 1) & kMask;
            }
            if (!seen) {
                slots_[slot] = static_cast<uint16_t>(i + 1);
            }
        }
    }

    /// @returns the value spelled @p name, or @p missing when no entry spells it.
    constexpr VALUE Find(std::string_view name, VALUE missing) const {
        size_t slot = HashOf(name) & kMask;
        // The table is at most half full, so an empty slot ends every probe sequence.
        while (slots_[slot] != 0) {
            const Entry& entry = entries_[slots_[slot] - 1];
            if (entry.name == name) {
                return entry.value;
            }
            slot = (slot + 1) & kMask;
        }
        return missing;
    }

  private:
    static_assert(N < 0xffff, "slots hold 16-bit entry indices");

    /// A power of two at least twice N.
    static constexpr size_t Capacity() {
        size_t capacity = 8;
        while (capacity < 2 * N) {
            capacity *= 2;
        }
        return capacity;
    }
    static constexpr size_t kMask = Capacity() - 1;

    /// FNV-1a over the bytes of @p name; the low bits pick the first slot.
    static constexpr uint64_t HashOf(std::string_view name) {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (char c : name) {
            hash ^= static_cast<uint8_t>(c);
            hash *= 0x100000001b3ull;
        }
        // Fold the high bits, which the multiplications mix best, into the low ones.
        return hash ^ (hash >> 32);
    }

    std::array<Entry, N> entries_;
    /// 1 + the index of an entry, or 0 for an empty slot.
    std::array<uint16_t, Capacity()> slots_{};
};

}  // namespace lumo

#endif  // LUMO_UTILS_TEXT_NAME_TABLE_H_
