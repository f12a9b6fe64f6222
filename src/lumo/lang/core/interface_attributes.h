// The shader-interface attributes of a structure member.
#ifndef SRC_LUMO_LANG_CORE_INTERFACE_ATTRIBUTES_H_
#define SRC_LUMO_LANG_CORE_INTERFACE_ATTRIBUTES_H_

#include <cstdint>
#include <optional>

#include "lumo/lang/core/enums.h"

namespace lumo::core {

/// @interpolate(type, sampling).
struct Interpolation {
    InterpolationType type = InterpolationType::kUndefined;
    InterpolationSampling sampling = InterpolationSampling::kUndefined;

    bool operator==(const Interpolation& other) const = default;
};

/// The interface attributes of a structure member, filled by the resolver from its WGSL
/// attributes (@location, @blend_src, @color, @builtin, @interpolate, @invariant).
struct InterfaceAttributes {
    std::optional<uint32_t> location;
    std::optional<uint32_t> blend_src;
    std::optional<uint32_t> color;
    std::optional<BuiltinValue> builtin;
    std::optional<Interpolation> interpolation;
    bool invariant = false;

    bool operator==(const InterfaceAttributes& other) const = default;
};

}  // namespace lumo::core

#endif  // SRC_LUMO_LANG_CORE_INTERFACE_ATTRIBUTES_H_
