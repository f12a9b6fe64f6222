// The use tracking shared by every IR value.
#include "lumo/lang/core/ir/value.h"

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
    while (!uses_.IsEmpty()) {
        Usage use = uses_.begin()->key;
        use.instruction->SetOperand(use.operand_index, replacement);
    }
}

void Value::ReplaceAllUsesWith(const std::function<Value*(Usage use)>& replacer) {
    while (!uses_.IsEmpty()) {
        Usage use = uses_.begin()->key;
        Value* replacement = replacer(use);
        LUMO_ASSERT(replacement != this);
        use.instruction->SetOperand(use.operand_index, replacement);
    }
}

void Value::ForEachUse(const std::function<void(Usage use)>& fn) const {
    UsageSet copy = uses_;
    for (const auto& entry : copy) {
        fn(entry.key);
    }
}

Vector<Usage, 4> Value::SortedUses() const {
    Vector<Usage, 4> out;
    for (const auto& entry : uses_) {
        out.Push(entry.key);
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
