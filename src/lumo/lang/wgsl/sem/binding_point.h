// lumo::BindingPoint and lumo::OverrideId: the resource and override identities that the semantic
// model records and the inspector reports.

#ifndef LUMO_LANG_WGSL_SEM_BINDING_POINT_H_
#define LUMO_LANG_WGSL_SEM_BINDING_POINT_H_

#include <cstdint>

namespace lumo {

/// A resource's `@group` and `@binding`.
struct BindingPoint {
    uint32_t group = 0;
    uint32_t binding = 0;

    bool operator==(const BindingPoint& other) const {
        return group == other.group && binding == other.binding;
    }
    bool operator!=(const BindingPoint& other) const { return !(*this == other); }
    uint64_t HashCode() const { return (uint64_t{group} << 16) | binding; }
};

/// The numeric id of a pipeline-overridable constant.
struct OverrideId {
    uint16_t value = 0;

    bool operator==(const OverrideId& other) const { return value == other.value; }
    bool operator!=(const OverrideId& other) const { return value != other.value; }
    uint64_t HashCode() const { return value; }
};

}  // namespace lumo

#endif  // LUMO_LANG_WGSL_SEM_BINDING_POINT_H_
