// Names of the predeclared WGSL types.
#include "lumo/lang/core/builtin_type.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "lumo/lang/core/enum_names.h"

namespace lumo::core {
namespace {

constexpr std::string_view kBuiltinTypeNames[] = {
    "undefined",
    "__atomic_compare_exchange_result_i32",
    "__atomic_compare_exchange_result_u32",
    "__frexp_result_abstract",
    "__frexp_result_f16",
    "__frexp_result_f32",
    "__frexp_result_vec2_abstract",
    "__frexp_result_vec2_f16",
    "__frexp_result_vec2_f32",
    "__frexp_result_vec3_abstract",
    "__frexp_result_vec3_f16",
    "__frexp_result_vec3_f32",
    "__frexp_result_vec4_abstract",
    "__frexp_result_vec4_f16",
    "__frexp_result_vec4_f32",
    "__modf_result_abstract",
    "__modf_result_f16",
    "__modf_result_f32",
    "__modf_result_vec2_abstract",
    "__modf_result_vec2_f16",
    "__modf_result_vec2_f32",
    "__modf_result_vec3_abstract",
    "__modf_result_vec3_f16",
    "__modf_result_vec3_f32",
    "__modf_result_vec4_abstract",
    "__modf_result_vec4_f16",
    "__modf_result_vec4_f32",
    "array",
    "atomic",
    "binding_array",
    "bool",
    "f16",
    "f32",
    "i32",
    "input_attachment",
    "mat2x2",
    "mat2x2f",
    "mat2x2h",
    "mat2x3",
    "mat2x3f",
    "mat2x3h",
    "mat2x4",
    "mat2x4f",
    "mat2x4h",
    "mat3x2",
    "mat3x2f",
    "mat3x2h",
    "mat3x3",
    "mat3x3f",
    "mat3x3h",
    "mat3x4",
    "mat3x4f",
    "mat3x4h",
    "mat4x2",
    "mat4x2f",
    "mat4x2h",
    "mat4x3",
    "mat4x3f",
    "mat4x3h",
    "mat4x4",
    "mat4x4f",
    "mat4x4h",
    "ptr",
    "sampler",
    "sampler_comparison",
    "subgroup_matrix_left",
    "subgroup_matrix_result",
    "subgroup_matrix_right",
    "texture_1d",
    "texture_2d",
    "texture_2d_array",
    "texture_3d",
    "texture_cube",
    "texture_cube_array",
    "texture_depth_2d",
    "texture_depth_2d_array",
    "texture_depth_cube",
    "texture_depth_cube_array",
    "texture_depth_multisampled_2d",
    "texture_external",
    "texture_multisampled_2d",
    "texture_storage_1d",
    "texture_storage_2d",
    "texture_storage_2d_array",
    "texture_storage_3d",
    "u32",
    "vec2",
    "vec2f",
    "vec2h",
    "vec2i",
    "vec2u",
    "vec3",
    "vec3f",
    "vec3h",
    "vec3i",
    "vec3u",
    "vec4",
    "vec4f",
    "vec4h",
    "vec4i",
    "vec4u",
};

}  // namespace

BuiltinType ParseBuiltinType(std::string_view str) {
    // The names in byte order, each with its value, sorted when this is compiled: the resolver
    // asks for every name that is neither declared nor a builtin function, and a walk of the
    // hundred names cost it about 700 instructions a name. "undefined" is not a type name: the
    // names start at value 1.
    struct Spelling {
        std::string_view name;
        BuiltinType type;
    };
    static constexpr auto kSorted = [] {
        std::array<Spelling, std::size(kBuiltinTypeNames) - 1> out{};
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = {kBuiltinTypeNames[i + 1], static_cast<BuiltinType>(i + 1)};
        }
        std::sort(out.begin(), out.end(),
                  [](const Spelling& a, const Spelling& b) { return a.name < b.name; });
        return out;
    }();
    static_assert(std::adjacent_find(kSorted.begin(), kSorted.end(),
                                     [](const Spelling& a, const Spelling& b) {
                                         return a.name == b.name;
                                     }) == kSorted.end(),
                  "each type name is given once");
    auto it = std::lower_bound(kSorted.begin(), kSorted.end(), str,
                               [](const Spelling& s, std::string_view n) { return s.name < n; });
    return it != kSorted.end() && it->name == str ? it->type : BuiltinType::kUndefined;
}

std::string_view ToString(BuiltinType value) {
    return detail::NameOf(value, kBuiltinTypeNames);
}

}  // namespace lumo::core
