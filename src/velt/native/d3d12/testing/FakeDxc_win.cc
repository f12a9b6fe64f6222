// A stand-in for dxcompiler.dll and dxil.dll in the Direct3D 12 backend's
// tests: DxcCreateInstance hands out objects that answer only
// IDxcVersionInfo, with the version VELT_FAKE_DXC_VERSION gives
// ("<major>.<minor>", 1.5 when unset).
#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// {B04F5B50-2059-4F12-A8FF-A1E0CDE1CC7E}
constexpr IID kIIDVersionInfo = {0xb04f5b50,
                                 0x2059,
                                 0x4f12,
                                 {0xa8, 0xff, 0xa1, 0xe0, 0xcd, 0xe1, 0xcc, 0x7e}};

struct VersionInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetVersion(UINT32* major, UINT32* minor) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFlags(UINT32* flags) = 0;
};

class FakeDxcObject final : public VersionInfo {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Every DXC interface the backend asks for at creation, and the
        // version.
        AddRef();
        *object = static_cast<VersionInfo*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = --mCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    HRESULT STDMETHODCALLTYPE GetVersion(UINT32* major, UINT32* minor) override {
        unsigned parsedMajor = 1;
        unsigned parsedMinor = 5;
        char text[32] = {};
        if (GetEnvironmentVariableA("VELT_FAKE_DXC_VERSION", text, sizeof(text)) > 0) {
            std::sscanf(text, "%u.%u", &parsedMajor, &parsedMinor);
        }
        *major = parsedMajor;
        *minor = parsedMinor;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFlags(UINT32* flags) override {
        *flags = 0;
        return S_OK;
    }

  private:
    std::atomic<ULONG> mCount{1};
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI
    DxcCreateInstance(REFCLSID clsid, REFIID iid, LPVOID* object) {
    *object = static_cast<VersionInfo*>(new FakeDxcObject());
    return S_OK;
}
