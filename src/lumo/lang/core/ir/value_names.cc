// Value names: an open-addressing table of values and the places of their symbols.
#include "lumo/lang/core/ir/value_names.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {

ValueNames::ValueNames() {
    std::fill(std::begin(recent_), std::end(recent_), kNone);
    std::memset(static_cast<void*>(inline_slots_), 0, sizeof(inline_slots_));
}

ValueNames::~ValueNames() = default;

ValueNames::ValueNames(ValueNames&& other) : ValueNames() {
    *this = std::move(other);
}

ValueNames& ValueNames::operator=(ValueNames&& other) {
    if (&other != this) {
        heap_slots_ = std::move(other.heap_slots_);
        mask_ = std::exchange(other.mask_, kInlineSlots - 1);
        count_ = std::exchange(other.count_, 0);
        std::memcpy(static_cast<void*>(inline_slots_), other.inline_slots_, sizeof(inline_slots_));
        std::memset(static_cast<void*>(other.inline_slots_), 0, sizeof(other.inline_slots_));
        symbols_ = std::move(other.symbols_);
        other.symbols_.Clear();
        std::copy(std::begin(other.recent_), std::end(other.recent_), std::begin(recent_));
    }
    return *this;
}

void ValueNames::Insert(const Value* value, uint32_t symbol) {
    Slot* slots = Slots();
    size_t i = Home(value);
    while (slots[i].value != nullptr) {
        i = (i + 1) & mask_;
    }
    slots[i] = Slot{value, symbol};
    count_++;
}

void ValueNames::Grow() {
    const size_t old_count = mask_ + 1;
    std::unique_ptr<Slot[]> old_heap = std::move(heap_slots_);
    const Slot* old = old_heap != nullptr ? old_heap.get() : inline_slots_;
    // Value-initialised: every slot empty.
    heap_slots_ = std::make_unique<Slot[]>(old_count * 2);
    mask_ = old_count * 2 - 1;
    Slot* slots = heap_slots_.get();
    for (size_t i = 0; i < old_count; i++) {
        if (old[i].value == nullptr) {
            continue;
        }
        size_t j = Home(old[i].value);
        while (slots[j].value != nullptr) {
            j = (j + 1) & mask_;
        }
        slots[j] = old[i];
    }
}

bool ValueNames::Erase(const Value* value) {
    Slot* found = Find(value);
    if (found == nullptr) {
        return false;
    }
    // Linear probing without tombstones: each later slot of the run moves into the hole when
    // its home is not between the hole and itself, or a probe for it would stop at the hole.
    Slot* slots = Slots();
    size_t hole = static_cast<size_t>(found - slots);
    for (size_t j = (hole + 1) & mask_; slots[j].value != nullptr; j = (j + 1) & mask_) {
        const size_t home = Home(slots[j].value);
        const bool home_in_run =
            hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!home_in_run) {
            slots[hole] = slots[j];
            hole = j;
        }
    }
    slots[hole] = Slot{nullptr, 0};
    count_--;
    return true;
}

uint32_t ValueNames::Keep(Symbol name) {
    uint32_t& recent = recent_[name.Value() % kRecentSymbols];
    if (recent < symbols_.Length()) {
        const Symbol& kept = symbols_[recent];
        // Two tables may both have the id, with other names: the whole symbol must match.
        if (kept.Value() == name.Value() && kept.GenerationId() == name.GenerationId() &&
            kept.NameView().data() == name.NameView().data() &&
            kept.NameView().size() == name.NameView().size()) {
            return recent;
        }
    }
    recent = static_cast<uint32_t>(symbols_.Length());
    symbols_.Push(name);
    return recent;
}

void ValueNames::Set(const Value* value, Symbol name) {
    LUMO_ASSERT(value != nullptr);
    LUMO_ASSERT(name.IsValid());
    const uint32_t place = Keep(name);
    // One probe finds the value's slot or the empty slot it would take.
    Slot* slots = Slots();
    size_t i = Home(value);
    while (slots[i].value != nullptr) {
        if (slots[i].value == value) {
            slots[i].symbol = place;
            return;
        }
        i = (i + 1) & mask_;
    }
    // At most three quarters in use, so that a probe ends soon at an empty slot.
    if ((count_ + 1) * 4 > (mask_ + 1) * 3) [[unlikely]] {
        Grow();
        Insert(value, place);
        return;
    }
    slots[i] = Slot{value, place};
    count_++;
}

void ValueNames::Remove(const Value* value) {
    Erase(value);
}

}  // namespace lumo::core::ir
