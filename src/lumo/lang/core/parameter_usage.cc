// Names of intrinsic parameter roles.
#include "lumo/lang/core/parameter_usage.h"

#include "lumo/lang/core/enum_names.h"

namespace lumo::core {
namespace {

// Indexed by the enum's numeric value, so the entries must follow ParameterUsage one for one:
// kArrayIndex, 0, reads "array_index" and kNone reads the final "none". A role added to the enum
// needs its name at the same position here, or the names after it shift.
constexpr std::string_view kParameterUsageNames[] = {
    "array_index",
    "base",
    "bias",
    "bits",
    "compare_value",
    "component",
    "coords",
    "count",
    "ddx",
    "ddy",
    "delta",
    "depth",
    "depth_ref",
    "dref",
    "e",
    "elements",
    "exp",
    "height",
    "i",
    "id",
    "image_operands",
    "input_attachment",
    "insert",
    "level",
    "location",
    "mask",
    "num_levels",
    "offset",
    "original_value",
    "refz",
    "result",
    "sample_index",
    "sampler",
    "samples",
    "sourceLaneIndex",
    "texture",
    "value",
    "w",
    "width",
    "x",
    "xy",
    "xyz",
    "y",
    "yz",
    "z",
    "zw",
    "zyw",
    "none",
};

}  // namespace

std::string_view ToString(ParameterUsage value) {
    return detail::NameOf(value, kParameterUsageNames);
}

}  // namespace lumo::core
