// Shared lookups behind the core enums' parse and print functions.
#ifndef SRC_LUMO_LANG_CORE_ENUM_NAMES_H_
#define SRC_LUMO_LANG_CORE_ENUM_NAMES_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace lumo::core::detail {

/// The value whose name in `names` equals `str` exactly; names[i] has the value first_value + i.
/// Returns the enum's value 0 when nothing matches.
template <typename E>
E ParseName(std::string_view str, std::span<const std::string_view> names, size_t first_value) {
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i] == str) {
            return static_cast<E>(first_value + i);
        }
    }
    return static_cast<E>(0);
}

/// The name of `value` in a table indexed by value, or "<unknown>" past its end.
template <typename E>
std::string_view NameOf(E value, std::span<const std::string_view> names) {
    // Negative values of the signed operator enums land above the table after the conversion.
    const auto index = static_cast<size_t>(value);
    return index < names.size() ? names[index] : std::string_view("<unknown>");
}

}  // namespace lumo::core::detail

#endif  // SRC_LUMO_LANG_CORE_ENUM_NAMES_H_
