// Stand-ins for the Windows Runtime objects surfaces are made from (a
// CoreWindow, the UWP and WinUI SwapChainPanels) and for the DXGI factory
// that makes swap chains for them, for tests under Wine, which has neither
// the Windows Runtime nor composition swap chains.
#ifndef VELT_NATIVE_D3D_TESTING_FAKEWINDOWSRUNTIMED3D_H_
#define VELT_NATIVE_D3D_TESTING_FAKEWINDOWSRUNTIMED3D_H_

#include <windows.h>

#include <dxgi1_6.h>
#include <wrl/client.h>

#include <functional>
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

// Asked of a test's forwarding wrapper (a recording command queue, list or
// device context), QueryInterface answers with the real object it forwards
// to: what is handed to the runtime's own functions, which accept only their
// own objects.
inline constexpr GUID kWrappedObjectIID = {0x5E0B7C1A,
                                           0x3F2D,
                                           0x4A8E,
                                           {0x9C, 0x61, 0x0D, 0x24, 0xB7, 0x8E, 0x15, 0x3A}};

// A COM object that answers QueryInterface for IUnknown and for the
// identifiers it is given, with itself. Its one method after IUnknown's is
// at the place of ISwapChainPanelNative::SetSwapChain and records what it is
// given. It lives on the test's stack: the count only shows the references
// others hold.
class FakeWindowsObject final : public IUnknown {
  public:
    // The list decides what the object passes for: kFakeISwapChainPanelIID with
    // kFakeUWPPanelNativeIID makes a UWP panel, and with kFakeWinUIPanelNativeIID a WinUI one. An
    // empty list leaves IUnknown alone.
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
        // The caller receives a counted reference, as COM requires, even though the count does not
        // control the lifetime here. The same pointer serves every identifier, so a caller that
        // asked for a panel's native interface reaches SetSwapChain through the fourth vtable
        // slot. Another virtual method declared ahead of SetSwapChain would take that slot.
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    // Reaching zero frees nothing, so the object has to stay in scope until the code under test
    // has dropped its references.
    ULONG STDMETHODCALLTYPE Release() override { return --mCount; }
    // ISwapChainPanelNative::SetSwapChain.
    virtual HRESULT STDMETHODCALLTYPE SetSwapChain(IDXGISwapChain* swapChain) {
        // A null is recorded like any other value, so detaching a swap chain from the panel shows
        // up as an entry.
        swapChainsSet.push_back(swapChain);
        return S_OK;
    }

    ULONG GetCount() const { return mCount; }
    // In call order and without references of their own: a pointer may be compared after its swap
    // chain is gone, but not used.
    std::vector<IDXGISwapChain*> swapChainsSet;

  private:
    std::vector<GUID> mAnswers;
    ULONG mCount = 0;
};

// A swap chain that forwards every call to the real one and reports each
// Present (its sync interval and result) to `onPresent` of the factory that
// made it.
class RecordingDXGIFactory;
// Created on the heap by RecordingDXGIFactory::Record and deleted by its own last Release. Callers
// hold this object in place of the real swap chain, which is what lets Present be observed;
// buffers, sizes and statistics come from the real one. Only Present reports to the recorder.
class RecordingDXGISwapChain final : public IDXGISwapChain3 {
  public:
    using PresentRecorder = std::function<void(UINT syncInterval, HRESULT result)>;

    // Takes over the reference to the real swap chain but keeps a pointer to the recorder, not a
    // copy, so a recorder the test sets or replaces after creation still applies to this swap
    // chain.
    RecordingDXGISwapChain(Microsoft::WRL::ComPtr<IDXGISwapChain3> real,
                           const PresentRecorder* onPresent)
        : mReal(std::move(real)), mOnPresentPtr(onPresent) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        // Other identifiers, IDXGISwapChain4 among them, are refused rather than passed to the
        // real object. Passing them on would hand out the real swap chain, whose presents would go
        // unrecorded.
        if (id == __uuidof(IUnknown) || id == __uuidof(IDXGIObject) ||
            id == __uuidof(IDXGIDeviceSubObject) || id == __uuidof(IDXGISwapChain) ||
            id == __uuidof(IDXGISwapChain1) || id == __uuidof(IDXGISwapChain2) ||
            id == __uuidof(IDXGISwapChain3)) {
            AddRef();
            *object = static_cast<IDXGISwapChain3*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because mCount is gone once the object has deleted
        // itself. Deleting also releases mReal, and with it this wrapper's hold on the real swap
        // chain.
        const ULONG count = --mCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid,
                                             UINT data_size,
                                             const void* data) override {
        return mReal->SetPrivateData(guid, data_size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid,
                                                      const IUnknown* object) override {
        return mReal->SetPrivateDataInterface(guid, object);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* data_size, void* data) override {
        return mReal->GetPrivateData(guid, data_size, data);
    }
    // Answers with the parent of the real swap chain, which is the real factory and not the
    // recording one; swap chains made through that parent are not recorded.
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
        return mReal->GetParent(riid, parent);
    }
    // Gives the runtime's own device, even when the swap chain was requested with a forwarding
    // wrapper, because Record unwraps it before creation.
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
        return mReal->GetDevice(riid, device);
    }
    HRESULT STDMETHODCALLTYPE Present(UINT sync_interval, UINT flags) override {
        // The real present comes first so that the recorder is told its actual result, failures
        // included. The flags are not reported, so a present with DXGI_PRESENT_TEST looks like any
        // other to the recorder.
        const HRESULT result = mReal->Present(sync_interval, flags);
        // The recorder is optional: calling an empty std::function would throw, so a factory whose
        // onPresent was never set presents silently.
        if (*mOnPresentPtr) {
            (*mOnPresentPtr)(sync_interval, result);
        }
        return result;
    }
    // Hands out the real back buffers, so a test can render into them and read them back.
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT buffer_idx, REFIID riid, void** surface) override {
        return mReal->GetBuffer(buffer_idx, riid, surface);
    }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(WINBOOL fullscreen, IDXGIOutput* target) override {
        return mReal->SetFullscreenState(fullscreen, target);
    }
    HRESULT STDMETHODCALLTYPE GetFullscreenState(WINBOOL* fullscreen,
                                                 IDXGIOutput** target) override {
        return mReal->GetFullscreenState(fullscreen, target);
    }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override {
        return mReal->GetDesc(desc);
    }
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT buffer_count,
                                            UINT width,
                                            UINT height,
                                            DXGI_FORMAT format,
                                            UINT flags) override {
        // The rule of the real swap chain holds here too: references to its back buffers must be
        // released before the resize.
        return mReal->ResizeBuffers(buffer_count, width, height, format, flags);
    }
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* target_mode_desc) override {
        return mReal->ResizeTarget(target_mode_desc);
    }
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** output) override {
        return mReal->GetContainingOutput(output);
    }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) override {
        return mReal->GetFrameStatistics(stats);
    }
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* last_present_count) override {
        return mReal->GetLastPresentCount(last_present_count);
    }
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* pDesc) override {
        return mReal->GetDesc1(pDesc);
    }
    HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pDesc) override {
        return mReal->GetFullscreenDesc(pDesc);
    }
    // For CoreWindow and composition swap chains this is the factory's `window`, since the real
    // swap chain was made on it. What the caller originally asked for is found in the factory's
    // `creations`.
    HRESULT STDMETHODCALLTYPE GetHwnd(HWND* pHwnd) override { return mReal->GetHwnd(pHwnd); }
    HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID refiid, void** ppUnk) override {
        return mReal->GetCoreWindow(refiid, ppUnk);
    }
    HRESULT STDMETHODCALLTYPE Present1(UINT SyncInterval,
                                       UINT PresentFlags,
                                       const DXGI_PRESENT_PARAMETERS* pPresentParameters) override {
        // Forwarded without a report to the recorder, unlike Present.
        return mReal->Present1(SyncInterval, PresentFlags, pPresentParameters);
    }
    WINBOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() override {
        return mReal->IsTemporaryMonoSupported();
    }
    HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput** ppRestrictToOutput) override {
        return mReal->GetRestrictToOutput(ppRestrictToOutput);
    }
    HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA* pColor) override {
        return mReal->SetBackgroundColor(pColor);
    }
    HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA* pColor) override {
        return mReal->GetBackgroundColor(pColor);
    }
    HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION Rotation) override {
        return mReal->SetRotation(Rotation);
    }
    HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION* pRotation) override {
        return mReal->GetRotation(pRotation);
    }
    HRESULT STDMETHODCALLTYPE SetSourceSize(UINT width, UINT height) override {
        return mReal->SetSourceSize(width, height);
    }
    HRESULT STDMETHODCALLTYPE GetSourceSize(UINT* width, UINT* height) override {
        return mReal->GetSourceSize(width, height);
    }
    HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT max_latency) override {
        return mReal->SetMaximumFrameLatency(max_latency);
    }
    HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* max_latency) override {
        return mReal->GetMaximumFrameLatency(max_latency);
    }
    HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() override {
        return mReal->GetFrameLatencyWaitableObject();
    }
    HRESULT STDMETHODCALLTYPE SetMatrixTransform(const DXGI_MATRIX_3X2_F* matrix) override {
        return mReal->SetMatrixTransform(matrix);
    }
    HRESULT STDMETHODCALLTYPE GetMatrixTransform(DXGI_MATRIX_3X2_F* matrix) override {
        return mReal->GetMatrixTransform(matrix);
    }
    UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override {
        return mReal->GetCurrentBackBufferIndex();
    }
    HRESULT STDMETHODCALLTYPE CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE colour_space,
                                                     UINT* colour_space_support) override {
        return mReal->CheckColorSpaceSupport(colour_space, colour_space_support);
    }
    HRESULT STDMETHODCALLTYPE SetColorSpace1(DXGI_COLOR_SPACE_TYPE colour_space) override {
        return mReal->SetColorSpace1(colour_space);
    }
    HRESULT STDMETHODCALLTYPE ResizeBuffers1(UINT buffer_count,
                                             UINT width,
                                             UINT height,
                                             DXGI_FORMAT format,
                                             UINT flags,
                                             const UINT* node_mask,
                                             IUnknown* const* present_queue) override {
        // The queues are passed on as given, without the kWrappedObjectIID query that Record makes
        // for its device, so they must already be the runtime's own objects.
        return mReal->ResizeBuffers1(buffer_count, width, height, format, flags, node_mask,
                                     present_queue);
    }

  private:
    Microsoft::WRL::ComPtr<IDXGISwapChain3> mReal;
    // The factory's recorder, which outlives the swap chains it made.
    const PresentRecorder* mOnPresentPtr;
    // Starts at zero; Record adds the first reference right after construction.
    ULONG mCount = 0;
};

// A DXGI factory that records the swap-chain creation calls and makes each
// swap chain through the real factory's CreateSwapChainForHwnd, those of
// CoreWindow and composition surfaces on `window` (Wine makes neither kind),
// so that the swap chain's buffers, textures and presents are real; each
// swap chain it returns reports its presents to `onPresent`. Every other
// call goes to the real factory. Reference-counted: a backend made with it
// holds it like its own factory.
class RecordingDXGIFactory final : public IDXGIFactory6 {
  public:
    // One entry per call to the three creation methods below, failed calls included. The interface
    // pointers hold no references, so they serve for comparison and are valid to call only while
    // something else keeps the objects alive.
    struct Creation {
        // "Hwnd", "CoreWindow" or "Composition".
        std::string call;
        // The object the caller passed, before any unwrapping, so a test can compare it with its
        // own recording queue or device.
        IUnknown* device;
        // The window of a CoreWindow swap chain, else null.
        IUnknown* coreWindow;
        // Null for CoreWindow and composition calls, although their swap chains are really made on
        // `window`.
        HWND hwnd;
        // A copy of the description as requested, not what the created swap chain reports.
        DXGI_SWAP_CHAIN_DESC1 desc;
        // The recording swap chain handed to the caller, or null when creation failed.
        IDXGISwapChain1* swapChain;
    };

    // The count starts at zero and the last Release deletes the object, so it must be created with
    // new and given its first reference by whoever holds it, for instance a ComPtr.
    explicit RecordingDXGIFactory(Microsoft::WRL::ComPtr<IDXGIFactory6> real)
        : mReal(std::move(real)) {}

    // Grows in call order. It goes away with the factory, so a test must hold a reference of its
    // own for as long as it reads this.
    std::vector<Creation> creations;
    // Where CoreWindow and composition swap chains are made.
    HWND window = nullptr;
    // The swap chains point at this very member, so changing it affects those already made as well
    // as later ones. It may stay empty.
    RecordingDXGISwapChain::PresentRecorder onPresent;

    HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device,
                                                     HWND hwnd,
                                                     const DXGI_SWAP_CHAIN_DESC1* desc,
                                                     const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* full,
                                                     IDXGIOutput* output,
                                                     IDXGISwapChain1** swapChain) override {
        // The window appears twice: first as the value to record, then as the target to create on.
        // The two differ only for the other kinds of surface.
        return Record("Hwnd", device, nullptr, hwnd, hwnd, desc, full, output, swapChain);
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown* device,
                                                           IUnknown* coreWindow,
                                                           const DXGI_SWAP_CHAIN_DESC1* desc,
                                                           IDXGIOutput* output,
                                                           IDXGISwapChain1** swapChain) override {
        // Here the recorded window is null and the target is `window`, which must be set
        // beforehand because a swap chain cannot be made for a null window.
        return Record("CoreWindow", device, coreWindow, nullptr, window, desc, nullptr, output,
                      swapChain);
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown* device,
                                                            const DXGI_SWAP_CHAIN_DESC1* desc,
                                                            IDXGIOutput* output,
                                                            IDXGISwapChain1** swapChain) override {
        // The description is passed on unchanged, so the rules for window swap chains decide
        // whether it is accepted, not those for composition.
        return Record("Composition", device, nullptr, nullptr, window, desc, nullptr, output,
                      swapChain);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        // Everything up to IDXGIFactory6 is answered with this object. A newer interface is
        // refused instead of being taken from the real factory, because calls made through that
        // would bypass the recording.
        if (id == __uuidof(IUnknown) || id == __uuidof(IDXGIObject) ||
            id == __uuidof(IDXGIFactory) || id == __uuidof(IDXGIFactory1) ||
            id == __uuidof(IDXGIFactory2) || id == __uuidof(IDXGIFactory3) ||
            id == __uuidof(IDXGIFactory4) || id == __uuidof(IDXGIFactory5) ||
            id == __uuidof(IDXGIFactory6)) {
            AddRef();
            *object = static_cast<IDXGIFactory6*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Read into a local first, since the member no longer exists after the deletion. Deleting
        // the factory also destroys `onPresent`, which its swap chains still point to, so they
        // have to be released earlier.
        const ULONG count = --mCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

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
        // The adapters are the runtime's own, and so their parent is the real factory. Code that
        // must be recorded has to keep using this factory rather than one reached from an adapter.
        return mReal->EnumAdapters(index, adapter);
    }
    HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT flags) override {
        // The parameter hides the member of the same name: the caller's window is passed on, not
        // the one set for CoreWindow and composition swap chains.
        return mReal->MakeWindowAssociation(window, flags);
    }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) override {
        return mReal->GetWindowAssociation(window);
    }
    HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* device,
                                              DXGI_SWAP_CHAIN_DESC* desc,
                                              IDXGISwapChain** swapChain) override {
        // The older creation call is neither recorded nor wrapped: it adds nothing to `creations`,
        // and the presents of its swap chain do not reach `onPresent`.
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
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return mReal->GetCreationFlags(); }
    HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID luid, REFIID id, void** adapter) override {
        return mReal->EnumAdapterByLuid(luid, id, adapter);
    }
    HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID id, void** adapter) override {
        return mReal->EnumWarpAdapter(id, adapter);
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE feature,
                                                  void* data,
                                                  UINT size) override {
        return mReal->CheckFeatureSupport(feature, data, size);
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index,
                                                         DXGI_GPU_PREFERENCE preference,
                                                         REFIID id,
                                                         void** adapter) override {
        return mReal->EnumAdapterByGpuPreference(index, preference, id, adapter);
    }

  private:
    // Makes the swap chain on `target` and records the call as `call`.
    HRESULT Record(const char* call,
                   IUnknown* device,
                   IUnknown* coreWindow,
                   HWND hwnd,
                   HWND target,
                   const DXGI_SWAP_CHAIN_DESC1* desc,
                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* full,
                   IDXGIOutput* output,
                   IDXGISwapChain1** swapChain) {
        Microsoft::WRL::ComPtr<IDXGISwapChain1> real;
        Microsoft::WRL::ComPtr<IDXGISwapChain3> real3;
        // A recording queue or device hands DXGI the runtime's own.
        Microsoft::WRL::ComPtr<IUnknown> wrapped;
        IUnknown* runtimeDevice = device;
        // A forwarding wrapper answers this query with the object it wraps; an ordinary device or
        // queue refuses it and is used as it is. `wrapped` holds its reference until the method
        // returns, which keeps the raw pointer valid during creation.
        if (device != nullptr && SUCCEEDED(device->QueryInterface(kWrappedObjectIID, &wrapped))) {
            runtimeDevice = wrapped.Get();
        }
        // All three kinds of surface end up in this one call, differing only in the target and the
        // fullscreen description.
        HRESULT result =
            mReal->CreateSwapChainForHwnd(runtimeDevice, target, desc, full, output, &real);
        if (SUCCEEDED(result)) {
            // The wrapper forwards IDXGISwapChain3 methods, so the real object must offer that
            // interface. If it does not, the whole creation counts as failed: the caller gets this
            // error and a null pointer, and `real` releases the swap chain on return.
            result = real.As(&real3);
        }
        *swapChain = nullptr;
        if (SUCCEEDED(result)) {
            // Gets the address of the member rather than its present value, which is how a
            // recorder set later still reaches this swap chain.
            auto* recording = new RecordingDXGISwapChain(std::move(real3), &onPresent);
            // Raises the count from 0 to 1, the reference the caller owns under COM's rules.
            // Without it the caller's first Release would wrap the unsigned count, and the object
            // would never be deleted.
            recording->AddRef();
            *swapChain = recording;
        }
        // Runs after success and failure alike, with the out pointer already set to the wrapper or
        // to null. The description is copied here, so it must not be null even for a call that is
        // expected to fail.
        creations.push_back({call, device, coreWindow, hwnd, *desc, *swapChain});
        return result;
    }

    Microsoft::WRL::ComPtr<IDXGIFactory6> mReal;
    ULONG mCount = 0;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_TESTING_FAKEWINDOWSRUNTIMED3D_H_
