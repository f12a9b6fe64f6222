// Stand-ins for the Windows Runtime objects surfaces are made from (a
// CoreWindow, the UWP and WinUI SwapChainPanels) and for the DXGI factory
// that makes swap chains for them, for tests under Wine, which has neither
// the Windows Runtime nor composition swap chains.
#ifndef VELT_NATIVE_D3D_TESTING_FAKEWINDOWSRUNTIMED3D_H_
#define VELT_NATIVE_D3D_TESTING_FAKEWINDOWSRUNTIMED3D_H_

#include <windows.h>

#include <dxgi1_2.h>
#include <wrl/client.h>

#include <string>
#include <utility>
#include <vector>

namespace velt::native::d3d {

// The interface identifiers, as the Windows SDK documents them.
// Windows.UI.Core.ICoreWindow.
inline constexpr GUID kFakeICoreWindowIID = {0x79B9D5F2,
                                             0x879E,
                                             0x4B89,
                                             {0xB7, 0x98, 0x79, 0xE4, 0x75, 0x98, 0x03, 0x0C}};
// Windows.UI.Xaml.Controls.ISwapChainPanel.
inline constexpr GUID kFakeISwapChainPanelIID = {0xC589644F,
                                                 0xEBA8,
                                                 0x427A,
                                                 {0xB7, 0x5A, 0x9F, 0x1F, 0x93, 0xA1, 0x1A, 0xE9}};
// ISwapChainPanelNative of windows.ui.xaml.media.dxinterop.h (UWP).
inline constexpr GUID kFakeUWPPanelNativeIID = {0xF92F19D2,
                                                0x3ADE,
                                                0x45A6,
                                                {0xA2, 0x0C, 0xF6, 0xF1, 0xEA, 0x90, 0x55, 0x4B}};
// ISwapChainPanelNative of microsoft.ui.xaml.media.dxinterop.h (WinUI).
inline constexpr GUID kFakeWinUIPanelNativeIID = {0x63AAD0B8,
                                                  0x7C24,
                                                  0x40FF,
                                                  {0x85, 0xA8, 0x64, 0x0D, 0x94, 0x4C, 0xC3, 0x25}};

// A COM object that answers QueryInterface for IUnknown and for the
// identifiers it is given, with itself. Its one method after IUnknown's is
// at the place of ISwapChainPanelNative::SetSwapChain and records what it is
// given. It lives on the test's stack: the count only shows the references
// others hold.
class FakeWindowsObject final : public IUnknown {
  public:
    explicit FakeWindowsObject(std::vector<GUID> answers) : mAnswers(std::move(answers)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        bool answered = id == __uuidof(IUnknown);
        for (const GUID& answer : mAnswers) {
            answered = answered || id == answer;
        }
        if (!answered) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override { return --mCount; }
    // ISwapChainPanelNative::SetSwapChain.
    virtual HRESULT STDMETHODCALLTYPE SetSwapChain(IDXGISwapChain* swapChain) {
        swapChainsSet.push_back(swapChain);
        return S_OK;
    }

    ULONG GetCount() const { return mCount; }
    std::vector<IDXGISwapChain*> swapChainsSet;

  private:
    std::vector<GUID> mAnswers;
    ULONG mCount = 0;
};

// An IDXGIFactory2 that records the swap-chain creation calls and makes each
// swap chain on `window` through the real factory's CreateSwapChainForHwnd
// (Wine makes neither CoreWindow nor composition swap chains), so that the
// swap chain's buffers, textures and presents are real. Every other call goes
// to the real factory. It lives on the test's stack.
class RecordingDXGIFactory final : public IDXGIFactory2 {
  public:
    struct Creation {
        // "Hwnd", "CoreWindow" or "Composition".
        std::string call;
        IUnknown* device;
        // The window of a CoreWindow swap chain, else null.
        IUnknown* coreWindow;
        HWND hwnd;
        DXGI_SWAP_CHAIN_DESC1 desc;
        IDXGISwapChain1* swapChain;
    };

    RecordingDXGIFactory(Microsoft::WRL::ComPtr<IDXGIFactory2> real, HWND window)
        : mReal(std::move(real)), mWindow(window) {}

    std::vector<Creation> creations;

    HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device,
                                                     HWND hwnd,
                                                     const DXGI_SWAP_CHAIN_DESC1* desc,
                                                     const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* full,
                                                     IDXGIOutput* output,
                                                     IDXGISwapChain1** swapChain) override {
        const HRESULT result =
            mReal->CreateSwapChainForHwnd(device, hwnd, desc, full, output, swapChain);
        creations.push_back(
            {"Hwnd", device, nullptr, hwnd, *desc, SUCCEEDED(result) ? *swapChain : nullptr});
        return result;
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown* device,
                                                           IUnknown* window,
                                                           const DXGI_SWAP_CHAIN_DESC1* desc,
                                                           IDXGIOutput* output,
                                                           IDXGISwapChain1** swapChain) override {
        const HRESULT result =
            mReal->CreateSwapChainForHwnd(device, mWindow, desc, nullptr, output, swapChain);
        creations.push_back({"CoreWindow", device, window, nullptr, *desc,
                             SUCCEEDED(result) ? *swapChain : nullptr});
        return result;
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown* device,
                                                            const DXGI_SWAP_CHAIN_DESC1* desc,
                                                            IDXGIOutput* output,
                                                            IDXGISwapChain1** swapChain) override {
        const HRESULT result =
            mReal->CreateSwapChainForHwnd(device, mWindow, desc, nullptr, output, swapChain);
        creations.push_back({"Composition", device, nullptr, nullptr, *desc,
                             SUCCEEDED(result) ? *swapChain : nullptr});
        return result;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IDXGIObject) ||
            id == __uuidof(IDXGIFactory) || id == __uuidof(IDXGIFactory1) ||
            id == __uuidof(IDXGIFactory2)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override { return --mCount; }

    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
        return mReal->SetPrivateData(guid, size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid,
                                                      const IUnknown* object) override {
        return mReal->SetPrivateDataInterface(guid, object);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
        return mReal->GetPrivateData(guid, size, data);
    }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID id, void** parent) override {
        return mReal->GetParent(id, parent);
    }
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
        return mReal->EnumAdapters(index, adapter);
    }
    HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT flags) override {
        return mReal->MakeWindowAssociation(window, flags);
    }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) override {
        return mReal->GetWindowAssociation(window);
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* device,
                                              DXGI_SWAP_CHAIN_DESC* desc,
                                              IDXGISwapChain** swapChain) override {
        return mReal->CreateSwapChain(device, desc, swapChain);
    }
    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE module,
                                                    IDXGIAdapter** adapter) override {
        return mReal->CreateSoftwareAdapter(module, adapter);
    }
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override {
        return mReal->EnumAdapters1(index, adapter);
    }
    WINBOOL STDMETHODCALLTYPE IsCurrent() override { return mReal->IsCurrent(); }
    WINBOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override {
        return mReal->IsWindowedStereoEnabled();
    }
    HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE resource, LUID* luid) override {
        return mReal->GetSharedResourceAdapterLuid(resource, luid);
    }
    HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND window,
                                                         UINT message,
                                                         DWORD* cookie) override {
        return mReal->RegisterStereoStatusWindow(window, message, cookie);
    }
    HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE event, DWORD* cookie) override {
        return mReal->RegisterStereoStatusEvent(event, cookie);
    }
    void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD cookie) override {
        mReal->UnregisterStereoStatus(cookie);
    }
    HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND window,
                                                            UINT message,
                                                            DWORD* cookie) override {
        return mReal->RegisterOcclusionStatusWindow(window, message, cookie);
    }
    HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE event, DWORD* cookie) override {
        return mReal->RegisterOcclusionStatusEvent(event, cookie);
    }
    void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD cookie) override {
        mReal->UnregisterOcclusionStatus(cookie);
    }

    ULONG GetCount() const { return mCount; }

  private:
    Microsoft::WRL::ComPtr<IDXGIFactory2> mReal;
    HWND mWindow;
    ULONG mCount = 0;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_TESTING_FAKEWINDOWSRUNTIMED3D_H_
