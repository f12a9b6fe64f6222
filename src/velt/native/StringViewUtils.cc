// String-view conversions.
#include "velt/native/StringViewUtils.h"

#include <cstring>

namespace velt::native {

// Turns API string views into standard ones by two rules that differ only when a NUL lies within
// an explicit length: the bounded rule cuts there, the unbounded one keeps all the bytes, and
// StringFromApi and TraceLabelString build on the latter.
std::string_view StringViewFromApi(StringView view) {
    if (view.data == nullptr) {
        return {};
    }
    if (view.length == kStrlen) {
        return std::string_view(view.data);
    }
    // For {"ab\0cd", 5} the NUL is found at offset 2, so the view is "ab".
    const void* nul = std::memchr(view.data, '\0', view.length);
    const size_t length = nul == nullptr
                              ? view.length
                              : static_cast<size_t>(static_cast<const char*>(nul) - view.data);
    return std::string_view(view.data, length);
}

std::string_view StringViewFromApiUnbounded(StringView view) {
    if (view.data == nullptr) {
        return {};
    }
    if (view.length == kStrlen) {
        return std::string_view(view.data);
    }
    return std::string_view(view.data, view.length);
}

std::string StringFromApi(StringView view) {
    return std::string(StringViewFromApiUnbounded(view));
}

std::string TraceLabelString(StringView view) {
    if (view.data == nullptr) {
        return "None";
    }
    // An empty but non-null label stays empty here, whereas TraceLabelOf turns an empty label into
    // "None".
    return StringFromApi(view);
}

std::string TraceLabelOf(const std::string& label) {
    return label.empty() ? "None" : label;
}

}  // namespace velt::native
