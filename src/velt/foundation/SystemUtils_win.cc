// Operating-system services on Windows. Text crosses the Windows API as UTF-16
// and is UTF-8 on this side.
#include "velt/foundation/SystemUtils.h"

#include <windows.h>

#include <string>

#include "velt/foundation/WindowsUtils.h"

namespace velt {

namespace {

// Whether the environment has `name`, and its value. GetEnvironmentVariableW
// returns 0 both for an empty value and for a missing variable; only the
// latter sets ERROR_ENVVAR_NOT_FOUND.
OptionalString ReadEnvironmentVar(const std::wstring& name) {
    std::wstring value(64, L'\0');
    while (true) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return {};
            }
            return {"", true};
        }
        // A value that does not fit returns the size it needs, its NUL included.
        if (length >= value.size()) {
            value.resize(length);
            continue;
        }
        value.resize(length);
        return {WideToUTF8(value.c_str()), true};
    }
}

// Refused like POSIX setenv refuses them: empty names and names with "=" (on
// Windows a leading "=" names the hidden per-drive current directories).
bool IsValidEnvironmentName(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos;
}

// The path of `module` (null: the executable) up to and including its last
// separator, absent when the system does not give it.
OptionalString ModuleDirectory(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A path that fills the whole buffer was cut short.
        if (length >= path.size()) {
            if (path.size() >= 32768) {
                return {};
            }
            path.resize(path.size() * 2);
            continue;
        }
        path.resize(length);
        break;
    }
    const size_t lastSeparator = path.find_last_of(L"\\/");
    if (lastSeparator == std::wstring::npos) {
        return {};
    }
    return {WideToUTF8(path.substr(0, lastSeparator + 1).c_str()), true};
}

// Any object of this library, to find the module that holds it.
constexpr int kWindowsModuleMarker = 0;

}  // namespace

OptionalString GetEnvironmentVar(const char* name) {
    if (!IsValidEnvironmentName(name)) {
        return {};
    }
    return ReadEnvironmentVar(UTF8ToWide(name));
}

ScopedEnvironmentVar::ScopedEnvironmentVar() = default;

ScopedEnvironmentVar::ScopedEnvironmentVar(const char* name, const char* value) {
    Set(name, value);
}

ScopedEnvironmentVar::~ScopedEnvironmentVar() {
    if (!mIsSet) {
        return;
    }
    const std::wstring name = UTF8ToWide(mName.c_str());
    if (mPreviousPresent) {
        SetEnvironmentVariableW(name.c_str(), UTF8ToWide(mPreviousValue.c_str()).c_str());
    } else {
        SetEnvironmentVariableW(name.c_str(), nullptr);
    }
}

bool ScopedEnvironmentVar::Set(const char* name, const char* value) {
    if (mIsSet || !IsValidEnvironmentName(name)) {
        return false;
    }
    const std::wstring wideName = UTF8ToWide(name);
    OptionalString previous = ReadEnvironmentVar(wideName);
    if (!SetEnvironmentVariableW(wideName.c_str(), UTF8ToWide(value).c_str())) {
        return false;
    }
    mName = name;
    mPreviousValue = std::move(previous.value);
    mPreviousPresent = previous.isPresent;
    mIsSet = true;
    return true;
}

OptionalString GetExecutableDirectory() {
    return ModuleDirectory(nullptr);
}

OptionalString GetModuleDirectory() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&kWindowsModuleMarker), &module)) {
        return {};
    }
    return ModuleDirectory(module);
}

void BreakPoint() {
    DebugBreak();
}

}  // namespace velt
