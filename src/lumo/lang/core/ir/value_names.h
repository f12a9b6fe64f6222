// lumo::core::ir::ValueNames: the names a module gives its values.
#ifndef SRC_LUMO_LANG_CORE_IR_VALUE_NAMES_H_
#define SRC_LUMO_LANG_CORE_IR_VALUE_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo::core::ir {

/// A table from value to name. A large function names tens of thousands of values (each variable
/// and let) with few distinct names (a counter `i` in every loop), so a slot holds only the value
/// and the place of its symbol in a list of symbols, 16 bytes, in one open-addressing array. The
/// list keeps a symbol once while it is in use often: a symbol is looked for only among the
/// recently used ones, by its id (a small table, no search), and is added again when not found
/// there. Get() answers the very symbol given, whatever table it comes from.
class ValueNames {
  public:
    ValueNames();
    ~ValueNames();
    ValueNames(ValueNames&& other);
    ValueNames& operator=(ValueNames&& other);
    ValueNames(const ValueNames&) = delete;
    ValueNames& operator=(const ValueNames&) = delete;

    /// Names @p value (not null) @p name (valid), replacing its earlier name.
    void Set(const Value* value, Symbol name);
    /// @returns the name of @p value, or an invalid symbol.
    Symbol Get(const Value* value) const {
        const Slot* slot = Find(value);
        return slot != nullptr ? symbols_[slot->symbol] : Symbol{};
    }
    /// Removes the name of @p value, if any.
    void Remove(const Value* value);

    /// The number of named values.
    size_t Count() const { return count_; }
    /// The slots of the table: a power of two that grows before more than three quarters of
    /// them are in use.
    size_t SlotCount() const { return mask_ + 1; }

  private:
    struct Slot {
        const Value* value;
        /// The place of the symbol in symbols_.
        uint32_t symbol;
    };
    /// Slots inside the table, enough for a small module's names without an allocation.
    static constexpr size_t kInlineSlots = 64;
    /// The place in symbols_ of the last symbol kept of each id modulo kRecentSymbols.
    static constexpr size_t kRecentSymbols = 64;
    static constexpr uint32_t kNone = ~0u;

    Slot* Slots() { return heap_slots_ != nullptr ? heap_slots_.get() : inline_slots_; }
    const Slot* Slots() const { return heap_slots_ != nullptr ? heap_slots_.get() : inline_slots_; }
    size_t Home(const Value* value) const {
        // Values are arena objects 8 bytes apart at least: the multiply spreads the address's
        // upper bits into the low ones the mask keeps.
        const uint64_t key = reinterpret_cast<uintptr_t>(value) >> 3;
        return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> 29) & mask_;
    }
    /// @returns the slot of @p value, or null.
    const Slot* Find(const Value* value) const {
        if (count_ == 0) {
            return nullptr;
        }
        const Slot* slots = Slots();
        for (size_t i = Home(value);; i = (i + 1) & mask_) {
            if (slots[i].value == value) {
                return &slots[i];
            }
            if (slots[i].value == nullptr) {
                return nullptr;
            }
        }
    }
    Slot* Find(const Value* value) {
        return const_cast<Slot*>(static_cast<const ValueNames*>(this)->Find(value));
    }
    /// Puts @p value, absent, with the symbol at @p symbol into the table, which has room.
    void Insert(const Value* value, uint32_t symbol);
    /// Empties the slot of @p value; @returns false when it had none.
    bool Erase(const Value* value);
    void Grow();
    /// @returns the place of @p name in symbols_, adding it unless it was used recently.
    uint32_t Keep(Symbol name);

    /// The slots past kInlineSlots, or null while the inline ones serve.
    std::unique_ptr<Slot[]> heap_slots_;
    size_t mask_ = kInlineSlots - 1;
    size_t count_ = 0;
    /// The symbols of the names, once each while they recur within kRecentSymbols ids.
    Vector<Symbol, 8> symbols_;
    uint32_t recent_[kRecentSymbols];
    Slot inline_slots_[kInlineSlots];
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_VALUE_NAMES_H_
