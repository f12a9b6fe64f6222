// lumo::core::ir::InstructionIndex and the walks over it.
#include "lumo/lang/core/ir/instruction_index.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir {

// Keeps instructions and their class numbers in two parallel arrays and finds the stretch of them
// that can hold given classes. Adding an instruction numbers a new class through NewKind(), and
// masks of those numbers go to FirstOf() and EndOf(), which bound a walk. The iterator builds its
// mask from the classes asked for and extends it as new ones appear; without an index it walks the
// module's arena and tests each class.
InstructionIndex::InstructionIndex() = default;

InstructionIndex::~InstructionIndex() = default;

void InstructionIndex::Reserve(size_t count) {
    if (count <= capacity_) {
        return;
    }
    // Both arrays are allocated before either member changes, so a throwing allocation leaves the
    // index intact. Entries from length_ on stay uninitialized.
    auto instructions = std::make_unique_for_overwrite<Instruction*[]>(count);
    auto kinds = std::make_unique_for_overwrite<uint8_t[]>(count);
    std::copy_n(instructions_.get(), length_, instructions.get());
    std::copy_n(kinds_.get(), length_, kinds.get());
    instructions_ = std::move(instructions);
    kinds_ = std::move(kinds);
    capacity_ = count;
}

void InstructionIndex::Grow() {
    Reserve(std::max<size_t>(64, capacity_ * 2));
}

uint8_t InstructionIndex::NewKind(size_t slot, const TypeInfo* type) {
    // Every instruction class of the IR fits in the table many times over.
    slots_used_++;
    // Keeps at least one slot empty, which ends the probing for an unknown class.
    LUMO_ASSERT(slots_used_ < kSlots);
    uint8_t kind = kOverflowKind;
    // The first 63 classes get numbers 0 to 62; later ones share 63 and get no kind_types_ entry.
    if (kind_count_ < kOverflowKind) {
        kind = static_cast<uint8_t>(kind_count_++);
        kind_types_[kind] = type;
    }
    slot_types_[slot] = type;
    slot_kinds_[slot] = kind;
    // The caller adds the instruction of this class at length_ (the first of its number unless
    // the number is kOverflowKind, which several classes share).
    if (ends_[kind] == 0) {
        firsts_[kind] = static_cast<uint32_t>(length_);
    }
    return kind;
}

size_t InstructionIndex::FirstOf(uint64_t kinds) const {
    size_t first = length_;
    // Each round clears the lowest set bit: 0b1010 visits 1, then 3.
    for (; kinds != 0; kinds &= kinds - 1) {
        const int kind = std::countr_zero(kinds);
        if (ends_[kind] != 0) {
            first = std::min<size_t>(first, firsts_[kind]);
        }
    }
    return first;
}

size_t InstructionIndex::EndOf(uint64_t kinds) const {
    size_t end = 0;
    for (; kinds != 0; kinds &= kinds - 1) {
        end = std::max<size_t>(end, ends_[std::countr_zero(kinds)]);
    }
    return end;
}

uint64_t InstructionIndex::KindsDerivedFrom(const TypeInfo* type) const {
    Derived* derived = nullptr;
    for (Derived& d : derived_) {
        if (d.type == type) {
            derived = &d;
            break;
        }
    }
    if (derived == nullptr) {
        derived_.Push(Derived{type, 0, 0});
        derived = &derived_.Back();
    }
    // Numbers never change, so only classes added since the last request are tested: with seen 3
    // and five classes, 3 and 4.
    for (; derived->seen < kind_count_; derived->seen++) {
        if (kind_types_[derived->seen]->Is(type)) {
            derived->kinds |= uint64_t{1} << derived->seen;
        }
    }
    return derived->kinds;
}

InstructionsOfView::Iterator::Iterator(const InstructionsOfView* view) : view_(view) {
    if (view_ == nullptr) {
        return;
    }
    if (view_->index_ == nullptr) {
        walk_ = view_->module_.Instructions().begin();
        // The first instruction is tested here because AdvanceWalked() steps before it tests.
        if (!walk_->AtEnd() && Wanted(&(**walk_)->TypeInfo())) {
            current_ = **walk_;
        } else if (!walk_->AtEnd()) {
            AdvanceWalked();
        }
        return;
    }
    index_ = view_->index_;
    TakeNewKinds();
    // stop_ is still 0, so the first advance fetches its bound before scanning.
    next_ = index_->FirstOf(wanted_);
    AdvanceIndexed();
}

bool InstructionsOfView::Iterator::Wanted(const TypeInfo* type) const {
    for (const Kind& kind : view_->kinds_) {
        if (type->Is(kind.type)) {
            return true;
        }
    }
    return false;
}

void InstructionsOfView::Iterator::TakeNewKinds() {
    const InstructionIndex& index = *view_->index_;
    for (const Kind& kind : view_->kinds_) {
        // A final class has no bit until its first instruction is added, hence the repeat when
        // KindCount() grows.
        wanted_ |= kind.is_final ? index.KindBitOf(kind.type) : index.KindsDerivedFrom(kind.type);
    }
    kinds_seen_ = index.KindCount();
}

void InstructionsOfView::Iterator::AdvanceWalked() {
    do {
        ++*walk_;
    } while (!walk_->AtEnd() && !Wanted(&(**walk_)->TypeInfo()));
    // Null is what the comparison with end() looks for.
    current_ = walk_->AtEnd() ? nullptr : **walk_;
}

}  // namespace lumo::core::ir
