// velt::SharedLibrary: a dynamically loaded library and the lookup of its
// functions by name.
#ifndef VELT_FOUNDATION_SHAREDLIBRARY_H_
#define VELT_FOUNDATION_SHAREDLIBRARY_H_

#include <string>

namespace velt {

// Owns at most one loaded library, closed on destruction. Movable, not
// copyable.
class SharedLibrary {
  public:
    SharedLibrary();
    ~SharedLibrary();

    SharedLibrary(SharedLibrary&& other);
    SharedLibrary& operator=(SharedLibrary&& other);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads `filename` (found the way the dynamic loader searches: on Windows
    // LoadLibraryA's normal search order, which starts with the executable's
    // directory), closing any library loaded before. On failure returns false
    // and, when `error` is given, sets it to "dlopen failed: " and the
    // loader's message (on Windows "Windows Error: " and the decimal
    // GetLastError code).
    bool Open(const std::string& filename, std::string* error = nullptr);

#if defined(_WIN32)
    // Loads `filename` from the system directory only (LoadLibraryExW with
    // LOAD_LIBRARY_SEARCH_SYSTEM32), so that a DLL of the same name beside
    // the executable or in the current directory is never picked up. Fails
    // like Open.
    bool OpenSystem(const std::wstring& filename, std::string* error = nullptr);

    // Loads `filename` from the executable's directory or else the system
    // directory (LoadLibraryExW with LOAD_LIBRARY_SEARCH_APPLICATION_DIR and
    // LOAD_LIBRARY_SEARCH_SYSTEM32): never from the current directory or
    // PATH, where a planted DLL could be picked up. Fails like Open.
    bool OpenApplicationOrSystem(const std::wstring& filename, std::string* error = nullptr);
#endif

    // The address of `name` in the loaded library, or nullptr with `error`
    // (when given) set to "dlsym failed: " and the reason (on Windows
    // "Windows Error: " and the GetLastError code); also fails when no
    // library is loaded.
    void* GetProc(const std::string& name, std::string* error = nullptr) const;

    template <typename T>
    bool GetProc(T** proc, const std::string& name, std::string* error = nullptr) const {
        *proc = reinterpret_cast<T*>(GetProc(name, error));
        return *proc != nullptr;
    }

    // True while a library is loaded.
    bool Valid() const;

    // Unloads the library, if any.
    void Close();

  private:
    void* mHandle = nullptr;
};

}  // namespace velt

#endif  // VELT_FOUNDATION_SHAREDLIBRARY_H_
