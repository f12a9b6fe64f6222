// Array counts given by IR values.
#include "lumo/lang/core/ir/type/value_array_count.h"

#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::ir::type::ValueArrayCount);

namespace lumo::core::ir::type {

// The value is left out of the hash: Equals compares the value pointers.
ValueArrayCount::ValueArrayCount(Value* val)
    : Base(static_cast<uint64_t>(TypeInfo::Of<ValueArrayCount>().hashcode)), value(val) {}

ValueArrayCount::~ValueArrayCount() = default;

bool ValueArrayCount::Equals(const core::type::UniqueNode& other) const {
    if (auto* count = other.As<ValueArrayCount>()) {
        return count->value == value;
    }
    return false;
}

std::string ValueArrayCount::FriendlyName() const {
    return "<value>";
}

const ValueArrayCount* ValueArrayCount::Clone(core::type::CloneContext&) const {
    LUMO_UNREACHABLE() << "Value array count clone not available";
    return nullptr;
}

}  // namespace lumo::core::ir::type
