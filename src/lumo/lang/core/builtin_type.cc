// Names of the predeclared WGSL types.
#include "lumo/lang/core/builtin_type.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "lumo/lang/core/enum_names.h"
#include "lumo/utils/text/name_table.h"

namespace lumo::core {
namespace {

// Maps the predeclared type names to BuiltinType values and back, and converts between BuiltinType
// and the narrower BuiltinStructure. The position of a name in this array is its enum value, so
// the array and the enum must change together and in the same order. Parsing searches a table
// built from the array at compile time, while printing uses the array itself. The structure
// conversions use no names at run time: they shift by a constant offset, which the static
// assertions below tie to the layout.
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
    // Hashed when this is compiled: the resolver asks for every name that is neither declared nor
    // a builtin function. "undefined" is not a type name: the names start at value 1.
    constexpr size_t kCount = std::size(kBuiltinTypeNames) - 1;
    // Being static and constexpr, the table is built once by the compiler, and the lambda in the
    // assertion below can use it without a capture.
    static constexpr auto kTable = [] {
        std::array<NameTableEntry<BuiltinType>, kCount> entries{};
        for (size_t i = 0; i < kCount; ++i) {
            // The shift by one skips "undefined": entry 0 pairs
            // "__atomic_compare_exchange_result_i32" with value 1.
            entries[i] = {kBuiltinTypeNames[i + 1], static_cast<BuiltinType>(i + 1)};
        }
        return NameTable<BuiltinType, kCount>(entries);
    }();
    // Looks every name up again. If a name stood in the array twice, one lookup could return only
    // one of its two values, so the other position would fail here.
    static_assert(
        [] {
            // Counts enum values rather than table entries, hence from 1 up to and including
            // kCount.
            for (size_t i = 1; i <= kCount; ++i) {
                if (kTable.Find(kBuiltinTypeNames[i], BuiltinType::kUndefined) !=
                    static_cast<BuiltinType>(i)) {
                    return false;
                }
            }
            return true;
        }(),
        "each type name is given once");
    // A miss gives kUndefined, and so does the text "undefined", which has no entry.
    return kTable.Find(str, BuiltinType::kUndefined);
}

std::string_view ToString(BuiltinType value) {
    return detail::NameOf(value, kBuiltinTypeNames);
}

namespace {

// The structures are the BuiltinType values right after kUndefined: their names, which start with
// "__", come before every other one in byte order.
constexpr auto kFirstStructure = static_cast<size_t>(BuiltinType::kAtomicCompareExchangeResultI32);
constexpr auto kLastStructure = static_cast<size_t>(BuiltinType::kModfResultVec4F32);
static_assert(kFirstStructure == static_cast<size_t>(BuiltinType::kUndefined) + 1);
// Both enums must span the same distance: the last structure is 26 as a BuiltinType and 25 as a
// BuiltinStructure, and 26 - 1 = 25.
static_assert(kLastStructure - kFirstStructure ==
              static_cast<size_t>(BuiltinStructure::kModfResultVec4F32));
// Checks the upper border by name: entry 26 still starts with "__" and entry 27, "array", does
// not. A structure added to the array alone would break this.
static_assert(kBuiltinTypeNames[kLastStructure].substr(0, 2) == "__" &&
              kBuiltinTypeNames[kLastStructure + 1].substr(0, 2) != "__");

}  // namespace

std::optional<BuiltinStructure> AsBuiltinStructure(BuiltinType type) {
    const auto i = static_cast<size_t>(type);
    // Rejects both sides of the range: kUndefined is 0, below the first structure, and kArray is
    // 27, above the last.
    if (i < kFirstStructure || i > kLastStructure) {
        return std::nullopt;
    }
    // For example, kFrexpResultF16 is 4 as a BuiltinType and becomes 4 - 1 = 3.
    return static_cast<BuiltinStructure>(i - kFirstStructure);
}

// The inverse shift, so 3 becomes 4 again. It needs no optional, as each structure has a
// BuiltinType.
BuiltinType ToBuiltinType(BuiltinStructure structure) {
    return static_cast<BuiltinType>(static_cast<size_t>(structure) + kFirstStructure);
}

}  // namespace lumo::core
