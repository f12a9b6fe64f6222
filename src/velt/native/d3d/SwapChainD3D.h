// The swap-chain base of both Direct3D backends: the DXGI settings of a
// surface configuration, the creation of a flip-model IDXGISwapChain for the
// surface's window, its takeover, resizing or recreation when the surface is
// reconfigured, and presentation. The buffers belong to the backends, which
// this base drives through four virtual operations.
#ifndef VELT_NATIVE_D3D_SWAPCHAIND3D_H_
#define VELT_NATIVE_D3D_SWAPCHAIND3D_H_

#include <windows.h>

#include <dxgi1_6.h>

#include <cstdint>
#include <utility>

#include "velt/native/SwapChain.h"
#include "velt/native/d3d/BackendD3D.h"

namespace velt::native::d3d {

// The swap-chain panel interop interface of UWP and of WinUI (their dxinterop
// headers, which mingw-w64 does not have): one method after IUnknown's. The
// two frameworks give it different identifiers.
struct ISwapChainPanelNative : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSwapChain(IDXGISwapChain* swapChain) = 0;
};
// windows.ui.xaml.media.dxinterop.h.
inline constexpr GUID kUWPSwapChainPanelNativeIID = {
    0xF92F19D2,
    0x3ADE,
    0x45A6,
    {0xA2, 0x0C, 0xF6, 0xF1, 0xEA, 0x90, 0x55, 0x4B}};
// microsoft.ui.xaml.media.dxinterop.h.
inline constexpr GUID kWinUISwapChainPanelNativeIID = {
    0x63AAD0B8,
    0x7C24,
    0x40FF,
    {0x85, 0xA8, 0x64, 0x0D, 0x94, 0x4C, 0xC3, 0x25}};

// What DXGI is given for one configuration.
struct DXGISwapChainConfig {
    uint32_t bufferCount = 0;
    // DXGI_SWAP_CHAIN_FLAG bits.
    uint32_t swapChainFlags = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    // DXGI_USAGE bits.
    uint32_t usage = 0;
};

// The DXGI settings of `swapChain`'s configuration on its device: two buffers
// for Fifo and Immediate, three for Mailbox; ALLOW_MODE_SWITCH, plus
// ALLOW_TEARING for Immediate; the typed format; the buffer usage from the
// texture usage (SHADER_INPUT also for CopySrc when the device copies this
// format into buffers with the compute blit).
DXGISwapChainConfig ComputeDXGISwapChainConfig(const SwapChainBase* swapChain);

class SwapChain : public SwapChainBase {
  public:
    const DXGISwapChainConfig& GetConfig() const { return mConfig; }
    // Null until created or taken over, and after release or a successor's
    // takeover.
    IDXGISwapChain3* NativeSwapChain() const { return mDXGISwapChain.Get(); }

  protected:
    using SwapChainBase::SwapChainBase;
    ~SwapChain() override;

    // Derives the DXGI settings, then creates the DXGI swap chain, or takes
    // over `previous`'s (a swap chain of the same surface, or null): its
    // buffers as they are when the configuration only differs in what DXGI
    // does not see, else after ResizeBuffers. A change of the tearing flag,
    // of the buffer usage or of the other flags needs a new DXGI swap chain,
    // since ResizeBuffers keeps the usage the buffers were created with.
    // Another backend or device is a validation error.
    MaybeError Initialize(SwapChainBase* previous);
    MaybeError CreateNativeSwapChain();
    // Presents with sync interval 1 for Fifo, else 0; DXGI_STATUS_OCCLUDED
    // (a hidden window) is success.
    MaybeError PresentNativeSwapChain();
    void ReleaseNativeSwapChain();

    // The device DXGI creates the swap chain for: the ID3D11Device, or the
    // Direct3D 12 command queue.
    virtual IUnknown* GetDXGICreationDevice() = 0;
    // Takes `previous`'s buffers when its DXGI swap chain is reused unchanged;
    // that swap chain is already moved over.
    virtual void TakeNativeSwapChainFrom(SwapChain* previous) = 0;
    // Fetches the buffers of the current DXGI swap chain.
    virtual MaybeError CollectSwapChainBuffers() = 0;
    // Called on the previous swap chain before its buffers are resized or its
    // DXGI swap chain is replaced: detaches it and makes sure the GPU no
    // longer uses its buffers.
    virtual MaybeError ReleaseSwapChainBuffers() = 0;

  private:
    DXGISwapChainConfig mConfig;
    ComPtr<IDXGISwapChain3> mDXGISwapChain;
};

}  // namespace velt::native::d3d

#endif  // VELT_NATIVE_D3D_SWAPCHAIND3D_H_
