// Conversions between the UTF-16 text of the Windows API and UTF-8.
#ifndef VELT_FOUNDATION_WINDOWSUTILS_H_
#define VELT_FOUNDATION_WINDOWSUTILS_H_

#include <string>

namespace velt {

// `text` (NUL-terminated UTF-16) as UTF-8 (WideCharToMultiByte with CP_UTF8).
// A null or empty text, or one the system cannot convert, gives "" (unpaired
// surrogates become U+FFFD).
std::string WideToUTF8(const wchar_t* text);

// `text` (NUL-terminated UTF-8) as UTF-16 (MultiByteToWideChar with CP_UTF8).
// A null or empty text gives L""; invalid bytes become U+FFFD.
std::wstring UTF8ToWide(const char* text);

}  // namespace velt

#endif  // VELT_FOUNDATION_WINDOWSUTILS_H_
