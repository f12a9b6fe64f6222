// The binding array type.
#include "lumo/lang/core/type/binding_array.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/math/hash.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::BindingArray);

namespace lumo::core::type {

// The hash covers the count but not the element, so binding arrays of equal count and different
// elements share a hash and Equals separates them. With no flags set, the type is not
// constructible, host-shareable or of fixed footprint.
BindingArray::BindingArray(const type::Type* element, const ArrayCount* count)
    : Base(Hash(TypeInfo::HashCodeOf<BindingArray>(), count), FlagSet{0}),
      element_(element),
      count_(count) {
    LUMO_ASSERT(element_);
}

BindingArray::~BindingArray() = default;

bool BindingArray::Equals(const UniqueNode& other) const {
    if (auto* a = other.As<BindingArray>()) {
        return a->element_ == element_ && a->count_ == count_;
    }
    return false;
}

std::string BindingArray::FriendlyName() const {
    return "binding_array<" + element_->FriendlyName() + ", " + count_->FriendlyName() + ">";
}

const BindingArray* BindingArray::Clone(CloneContext& ctx) const {
    // Both parts must come from the destination manager, since Equals compares them by pointer.
    const type::Type* element = element_->Clone(ctx);
    const ArrayCount* count = count_->Clone(ctx);
    return ctx.dst.ty->Get<BindingArray>(element, count);
}

// The fallback type is ignored because the element type is known whatever the count.
ElementsResult BindingArray::Elements(const type::Type*, uint32_t count_if_invalid) const {
    if (auto* count = count_->As<ConstantArrayCount>()) {
        return {element_, count->value};
    }
    return {element_, count_if_invalid};
}

const type::Type* BindingArray::Element(uint32_t index) const {
    if (auto* count = count_->As<ConstantArrayCount>()) {
        // With a count of 4, index 3 gives the element type and index 4 gives null.
        return index < count->value ? element_ : nullptr;
    }
    return element_;
}

}  // namespace lumo::core::type
