// velt::SharedLibrary on Windows: modules loaded with LoadLibrary and looked up
// with GetProcAddress.
#include "velt/foundation/SharedLibrary.h"

#include <windows.h>

#include <utility>

namespace velt {

namespace {

// Must run right after the call that failed, since a later Windows call on the same thread may
// replace the code GetLastError returns.
void SetWindowsError(std::string* error) {
    if (error != nullptr) {
        *error = "Windows Error: " + std::to_string(GetLastError());
    }
}

}  // namespace

SharedLibrary::SharedLibrary() = default;

SharedLibrary::~SharedLibrary() {
    Close();
}

// mHandle starts out null, so the swap leaves `other` without a library.
SharedLibrary::SharedLibrary(SharedLibrary&& other) {
    std::swap(mHandle, other.mHandle);
}

// The library held here before is not unloaded at once: it passes to `other` and goes when that
// object closes it or is destroyed.
SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) {
    std::swap(mHandle, other.mHandle);
    return *this;
}

bool SharedLibrary::Open(const std::string& filename, std::string* error) {
    // The old library goes first, so after a failed load the object is empty and no longer holds
    // the previous one.
    Close();
    mHandle = LoadLibraryA(filename.c_str());
    if (mHandle == nullptr) {
        SetWindowsError(error);
        return false;
    }
    return true;
}

bool SharedLibrary::OpenSystem(const std::wstring& filename, std::string* error) {
    Close();
    mHandle = LoadLibraryExW(filename.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (mHandle == nullptr) {
        SetWindowsError(error);
        return false;
    }
    return true;
}

bool SharedLibrary::OpenApplicationOrSystem(const std::wstring& filename, std::string* error) {
    Close();
    mHandle = LoadLibraryExW(filename.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (mHandle == nullptr) {
        SetWindowsError(error);
        return false;
    }
    return true;
}

void* SharedLibrary::GetProc(const std::string& name, std::string* error) const {
    // No Windows call has failed at this point, so GetLastError could return an unrelated code.
    // The text is built from ERROR_INVALID_HANDLE and reads "Windows Error: 6".
    if (mHandle == nullptr) {
        if (error != nullptr) {
            *error = "Windows Error: " + std::to_string(ERROR_INVALID_HANDLE);
        }
        return nullptr;
    }
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(mHandle), name.c_str());
    if (proc == nullptr) {
        SetWindowsError(error);
        return nullptr;
    }
    return reinterpret_cast<void*>(proc);
}

bool SharedLibrary::Valid() const {
    return mHandle != nullptr;
}

void SharedLibrary::Close() {
    if (mHandle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(mHandle));
        // Clearing the handle makes a second Close, or the destructor after it, do nothing;
        // FreeLibrary must run once per successful load.
        mHandle = nullptr;
    }
}

}  // namespace velt
