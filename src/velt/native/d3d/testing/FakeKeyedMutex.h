// A stand-in IDXGIKeyedMutex for tests: answers AcquireSync with a chosen
// result and records the calls.
#ifndef VELT_NATIVE_D3D_TESTING_FAKEKEYEDMUTEX_H_
#define VELT_NATIVE_D3D_TESTING_FAKEKEYEDMUTEX_H_

#include <dxgi1_2.h>
#include <windows.h>

#include <vector>

namespace velt::native::d3d {

// Plays a keyed mutex without any waiting or locking. The result given to the constructor is what
// each AcquireSync returns, so a test can choose success, a timeout or a failure, and then read
// the keys and timeouts passed, in call order. ReleaseSync succeeds for any key, acquired or not;
// matching the two lists is left to the test. The object never deletes itself, so it must outlive
// the references to it, and a count back at zero shows they were all given up.
class FakeKeyedMutex final : public IDXGIKeyedMutex {
  public:
    explicit FakeKeyedMutex(HRESULT acquireResult) : mAcquireResult(acquireResult) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IDXGIKeyedMutex)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override { return --mCount; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AcquireSync(UINT64 key, DWORD milliseconds) override {
        // Recorded before the result is returned, so failed attempts are listed too.
        acquires.push_back({key, milliseconds});
        return mAcquireResult;
    }
    HRESULT STDMETHODCALLTYPE ReleaseSync(UINT64 key) override {
        releasedKeys.push_back(key);
        return S_OK;
    }

    ULONG GetCount() const { return mCount; }

    struct Acquire {
        UINT64 key;
        DWORD milliseconds;
    };
    std::vector<Acquire> acquires;
    std::vector<UINT64> releasedKeys;

  private:
    HRESULT mAcquireResult;
    // Lives on the test's stack: the count only shows the references held.
    ULONG mCount = 0;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_TESTING_FAKEKEYEDMUTEX_H_
