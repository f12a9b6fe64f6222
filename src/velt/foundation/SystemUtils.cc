#include "velt/foundation/SystemUtils.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>

namespace velt {

OptionalString GetEnvironmentVar(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return {};
    }
    return {value, true};
}

ScopedEnvironmentVar::ScopedEnvironmentVar() = default;

ScopedEnvironmentVar::ScopedEnvironmentVar(const char* name, const char* value) {
    Set(name, value);
}

ScopedEnvironmentVar::~ScopedEnvironmentVar() {
    if (!mIsSet) {
        return;
    }
    if (mPreviousPresent) {
        setenv(mName.c_str(), mPreviousValue.c_str(), /*overwrite=*/1);
    } else {
        unsetenv(mName.c_str());
    }
}

bool ScopedEnvironmentVar::Set(const char* name, const char* value) {
    if (mIsSet) {
        return false;
    }
    OptionalString previous = GetEnvironmentVar(name);
    if (setenv(name, value, /*overwrite=*/1) != 0) {
        return false;
    }
    mName = name;
    mPreviousValue = std::move(previous.value);
    mPreviousPresent = previous.isPresent;
    mIsSet = true;
    return true;
}

namespace {

// The path up to and including its last "/", absent when it has none.
OptionalString DirectoryOf(const std::string& path) {
    size_t lastSlash = path.rfind('/');
    if (lastSlash == std::string::npos) {
        return {};
    }
    return {path.substr(0, lastSlash + 1), true};
}

// Any object of this library, to find the module that holds it.
constexpr int kModuleMarker = 0;

}  // namespace

OptionalString GetExecutableDirectory() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    // A result that fills the whole buffer may have been cut short.
    if (length <= 0 || size_t(length) >= sizeof(path)) {
        return {};
    }
    return DirectoryOf(std::string(path, size_t(length)));
}

OptionalString GetModuleDirectory() {
    Dl_info info;
    link_map* module = nullptr;
    if (dladdr1(&kModuleMarker, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
        module == nullptr) {
        return {};
    }
    // The main program's link map has an empty name (dladdr would report the
    // unreliable argv[0] instead).
    if (module->l_name == nullptr || module->l_name[0] == '\0') {
        return GetExecutableDirectory();
    }
    return DirectoryOf(module->l_name);
}

void BreakPoint() {
    std::raise(SIGTRAP);
}

}  // namespace velt
