// The array counts given by overrides.

#include "lumo/lang/wgsl/sem/array.h"

#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Implements the array counts whose value is not known until overrides are set: one identified by
// the override variable, the other by the expression node. Both compare by pointer, so equality
// means the same node and not the same value or text.
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::NamedOverrideArrayCount);
LUMO_INSTANTIATE_TYPEINFO(lumo::sem::UnnamedOverrideArrayCount);

namespace lumo::sem {

// Every count of one class hashes alike; interning tells them apart with Equals().
NamedOverrideArrayCount::NamedOverrideArrayCount(const GlobalVariable* variable)
    : Base(TypeInfo::Of<NamedOverrideArrayCount>().full_hashcode), variable_(variable) {}

NamedOverrideArrayCount::~NamedOverrideArrayCount() = default;

bool NamedOverrideArrayCount::Equals(const core::type::UniqueNode& other) const {
    if (auto* count = other.As<NamedOverrideArrayCount>()) {
        // Two overrides with equal values still give different counts, and so keep their array
        // types apart.
        return count->variable_ == variable_;
    }
    return false;
}

// Follows the variable to its declaration without checks, so a count must be built with a non-null
// variable.
std::string NamedOverrideArrayCount::FriendlyName() const {
    return variable_->Declaration()->name->symbol.Name();
}

const core::type::ArrayCount* NamedOverrideArrayCount::Clone(core::type::CloneContext&) const {
    LUMO_UNREACHABLE() << "Named override array count clone not available";
}

UnnamedOverrideArrayCount::UnnamedOverrideArrayCount(const ValueExpression* expression)
    : Base(TypeInfo::Of<UnnamedOverrideArrayCount>().full_hashcode), expression_(expression) {}

UnnamedOverrideArrayCount::~UnnamedOverrideArrayCount() = default;

bool UnnamedOverrideArrayCount::Equals(const core::type::UniqueNode& other) const {
    if (auto* count = other.As<UnnamedOverrideArrayCount>()) {
        // Two separate `N * 2` expressions are distinct nodes, so their counts are unequal even
        // though they read the same.
        return count->expression_ == expression_;
    }
    return false;
}

std::string UnnamedOverrideArrayCount::FriendlyName() const {
    return "[unnamed override-expression]";
}

const core::type::ArrayCount* UnnamedOverrideArrayCount::Clone(core::type::CloneContext&) const {
    // There is no return after this, so control must not continue past it.
    LUMO_UNREACHABLE() << "Unnamed override array count clone not available";
}

}  // namespace lumo::sem
