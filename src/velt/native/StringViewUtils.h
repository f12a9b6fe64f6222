// Turning the API's string views ({data, length}, with SIZE_MAX meaning
// "up to the first NUL") into the library's strings.
#ifndef VELT_NATIVE_STRINGVIEWUTILS_H_
#define VELT_NATIVE_STRINGVIEWUTILS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webgpu/webgpu.h"

namespace velt::native {

// The API's string view.
using StringView = WGPUStringView;

inline constexpr size_t kStrlen = WGPU_STRLEN;
// The null string {null, SIZE_MAX}.
inline constexpr StringView kNullStringView = {nullptr, kStrlen};

// The bounded rule (labels set through the API, debug markers and groups,
// injected errors): {null, SIZE_MAX} is empty; otherwise the text stops at the
// first NUL within the given length. A null pointer with any other length is
// not a valid API string and gives the empty view rather than a read through
// null.
std::string_view StringViewFromApi(StringView view);

// The unbounded rule (labels given at creation): a length of SIZE_MAX is the
// length of the NUL-terminated text (0 for a null pointer); any other length
// stays, embedded NULs included. A null pointer with a length other than 0
// and SIZE_MAX gives the empty view.
std::string_view StringViewFromApiUnbounded(StringView view);

// An owned copy by the unbounded rule.
std::string StringFromApi(StringView view);

// A view {data, length} of `text` (embedded NULs included), for message arguments of callbacks.
// `text` must outlive the view.
inline StringView MakeStringViewOf(const std::string& text) {
    return {text.data(), text.size()};
}

// What trace events show for a descriptor label: "None" for a null pointer,
// the text up to its NUL for SIZE_MAX, else the given bytes.
std::string TraceLabelString(StringView view);
// "None" for an empty label, else the label.
std::string TraceLabelOf(const std::string& label);

}  // namespace velt::native

#endif  // VELT_NATIVE_STRINGVIEWUTILS_H_
