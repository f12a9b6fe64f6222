#include "velt/foundation/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace velt {

namespace {

void SetError(std::string* error, const char* call) {
    if (error == nullptr) {
        return;
    }
    const char* message = dlerror();
    *error = std::string(call) + " failed: " + (message != nullptr ? message : "unknown error");
}

}  // namespace

SharedLibrary::SharedLibrary() = default;

SharedLibrary::~SharedLibrary() {
    Close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) {
    std::swap(mHandle, other.mHandle);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) {
    std::swap(mHandle, other.mHandle);
    return *this;
}

bool SharedLibrary::Open(const std::string& filename, std::string* error) {
    Close();
    mHandle = dlopen(filename.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
        SetError(error, "dlopen");
        return false;
    }
    return true;
}

void* SharedLibrary::GetProc(const std::string& name, std::string* error) const {
    // dlsym with a null handle would search the whole process instead of
    // failing.
    if (mHandle == nullptr) {
        if (error != nullptr) {
            *error = "dlsym failed: no library is loaded";
        }
        return nullptr;
    }
    // Clear a stale message so that a null result can be told apart from a
    // symbol whose value is null.
    dlerror();
    void* proc = dlsym(mHandle, name.c_str());
    if (proc == nullptr) {
        SetError(error, "dlsym");
    }
    return proc;
}

bool SharedLibrary::Valid() const {
    return mHandle != nullptr;
}

void SharedLibrary::Close() {
    if (mHandle != nullptr) {
        dlclose(mHandle);
        mHandle = nullptr;
    }
}

}  // namespace velt
