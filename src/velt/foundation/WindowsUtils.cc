/*
 * Converts NUL-terminated text between UTF-16 and UTF-8 by calling the Windows function twice,
 * first without a buffer to learn the length and then to fill a string of that length.
 */
#include "velt/foundation/WindowsUtils.h"

#include <windows.h>

namespace velt {

std::string WideToUTF8(const wchar_t* text) {
    if (text == nullptr || text[0] == L'\0') {
        return {};
    }
    // -1: the length includes the terminating NUL, which the string drops.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 means the call failed; size - 1 below would wrap around.
    if (size <= 1) {
        return {};
    }
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

std::wstring UTF8ToWide(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    // For "caf\xc3\xa9" size is 5, four units and the NUL; the result ends with length 4.
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), size);
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

}  // namespace velt
