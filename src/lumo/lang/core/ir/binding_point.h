// lumo::core::ir::BindingPoint: the group and binding of a resource.
#ifndef SRC_LUMO_LANG_CORE_IR_BINDING_POINT_H_
#define SRC_LUMO_LANG_CORE_IR_BINDING_POINT_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumo::core::ir {

/// A resource binding: @group, then @binding.
struct BindingPoint {
    uint32_t group = 0;
    uint32_t binding = 0;

    bool operator==(const BindingPoint& other) const = default;
};

}  // namespace lumo::core::ir

/// As a key of a standard unordered map: (group << 16) | binding.
template <>
struct std::hash<lumo::core::ir::BindingPoint> {
    size_t operator()(const lumo::core::ir::BindingPoint& bp) const {
        return std::hash<uint64_t>()((static_cast<uint64_t>(bp.group) << 16) | bp.binding);
    }
};

#endif  // SRC_LUMO_LANG_CORE_IR_BINDING_POINT_H_
