// Array count nodes.
#include "lumo/lang/core/type/array_count.h"

#include "lumo/lang/core/type/manager.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::ArrayCount);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::ConstantArrayCount);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::RuntimeArrayCount);

namespace lumo::core::type {

ArrayCount::ArrayCount(uint64_t hash) : Base(hash) {}
ArrayCount::~ArrayCount() = default;

// The value is deliberately left out of the hash: Equals tells constant counts apart.
ConstantArrayCount::ConstantArrayCount(uint32_t val)
    : Base(TypeInfo::Of<ConstantArrayCount>().hashcode), value(val) {}
ConstantArrayCount::~ConstantArrayCount() = default;

// A node of another kind fails the cast and is unequal, whatever its hash.
bool ConstantArrayCount::Equals(const UniqueNode& other) const {
    if (auto* count = other.As<ConstantArrayCount>()) {
        return count->value == value;
    }
    return false;
}

std::string ConstantArrayCount::FriendlyName() const {
    return std::to_string(value);
}

const ConstantArrayCount* ConstantArrayCount::Clone(CloneContext& ctx) const {
    // Asks the destination manager for the node, so arrays cloned into it can go on comparing
    // counts by pointer.
    return ctx.dst.ty->Get<ConstantArrayCount>(value);
}

RuntimeArrayCount::RuntimeArrayCount() : Base(TypeInfo::Of<RuntimeArrayCount>().hashcode) {}
RuntimeArrayCount::~RuntimeArrayCount() = default;

// The node carries no data, so two runtime counts are equal whenever their kinds match.
bool RuntimeArrayCount::Equals(const UniqueNode& other) const {
    return other.Is<RuntimeArrayCount>();
}

std::string RuntimeArrayCount::FriendlyName() const {
    // Array::FriendlyName tests for this empty text and then leaves out the separator, printing
    // array<f32> and not "array<f32, >".
    return "";
}

const RuntimeArrayCount* RuntimeArrayCount::Clone(CloneContext& ctx) const {
    return ctx.dst.ty->Get<RuntimeArrayCount>();
}

}  // namespace lumo::core::type
