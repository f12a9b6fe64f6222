// The use tracking shared by every IR value.
#include "lumo/lang/core/ir/value.h"

#include <cstdlib>
#include <cstring>

#include "lumo/lang/core/ir/instruction.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::Value);

namespace lumo::core::ir {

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
    // A copy is mostly only walked: it takes the usages without the position map, which its next
    // addition makes again (until then a probe searches the array).
    Release();
    if (other.count_ > kInline) {
        heap_.usages = static_cast<Usage*>(std::malloc(other.count_ * sizeof(Usage)));
        if (heap_.usages == nullptr) {
            LUMO_ICE() << "out of memory";
        }
        heap_.positions = nullptr;
        capacity_ = other.count_;
    }
    std::memcpy(Data(), other.Data(), other.count_ * sizeof(Usage));
    count_ = other.count_;
    return *this;
}

UsageSet::~UsageSet() {
    Release();
}

void UsageSet::Release() {
    if (!IsInline()) {
        delete heap_.positions;
        std::free(heap_.usages);
        capacity_ = kInline;
    }
    count_ = 0;
}

uint32_t UsageSet::Find(const Usage& usage) const {
    if (!IsInline() && heap_.positions != nullptr) {
        const uint32_t* at = heap_.positions->Get(usage);
        return at != nullptr ? *at : kAbsent;
    }
    const Usage* data = Data();
    for (uint32_t i = 0; i < count_; i++) {
        if (data[i] == usage) {
            return i;
        }
    }
    return kAbsent;
}

void UsageSet::Grow() {
    const uint32_t capacity = capacity_ * 2;
    Usage* usages = static_cast<Usage*>(std::malloc(capacity * sizeof(Usage)));
    if (usages == nullptr) {
        LUMO_ICE() << "out of memory";
    }
    std::memcpy(usages, Data(), count_ * sizeof(Usage));
    if (IsInline()) {
        heap_.positions = nullptr;
    } else {
        std::free(heap_.usages);
    }
    heap_.usages = usages;
    capacity_ = capacity;
}

bool UsageSet::Add(const Usage& usage) {
    if (Find(usage) != kAbsent) {
        return false;
    }
    if (count_ == capacity_) {
        Grow();
    }
    Data()[count_] = usage;
    if (!IsInline()) {
        if (heap_.positions != nullptr) {
            heap_.positions->Add(usage, count_);
        } else if (count_ + 1 > kIndexedFrom) {
            heap_.positions = new Positions();
            for (uint32_t i = 0; i <= count_; i++) {
                heap_.positions->Add(heap_.usages[i], i);
            }
        }
    }
    count_++;
    return true;
}

bool UsageSet::Remove(const Usage& usage) {
    const uint32_t at = Find(usage);
    if (at == kAbsent) {
        return false;
    }
    Usage* data = Data();
    const uint32_t last = count_ - 1;
    Positions* positions = IsInline() ? nullptr : heap_.positions;
    if (positions != nullptr) {
        positions->Remove(usage);
    }
    if (at != last) {
        data[at] = data[last];
        if (positions != nullptr) {
            *positions->Get(data[at]) = at;
        }
    }
    count_ = last;
    return true;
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
