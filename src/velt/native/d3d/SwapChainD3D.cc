/*
 * Translates a surface configuration into DXGI settings and owns the resulting IDXGISwapChain3
 * from creation or takeover to release. Initialize computes the settings first, because creation,
 * comparison with the previous swap chain and resizing all read them. The native swap chain is
 * then created, or moved out of the previous object, and a successful path finishes by taking over
 * the old buffers or collecting new ones through the virtual hooks. Presentation relies on that
 * having succeeded.
 */
#include "velt/native/d3d/SwapChainD3D.h"

#include <utility>

#include "velt/native/CopyBlits.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Surface.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/DeviceD3D.h"
#include "velt/native/d3d/UtilsD3D.h"

namespace velt::native::d3d {

namespace {

// True if the two masks share a bit; callers pass a single usage as `bit`.
bool HasUsage(wgpu::TextureUsage usage, wgpu::TextureUsage bit) {
    return (usage & bit) != wgpu::TextureUsage::None;
}

}  // namespace

// Only reads the configuration and creates nothing. For example, Mailbox with RenderAttachment and
// TextureBinding gives three buffers, ALLOW_MODE_SWITCH alone, and SHADER_INPUT with
// RENDER_TARGET_OUTPUT.
DXGISwapChainConfig ComputeDXGISwapChainConfig(const SwapChainBase* swapChain) {
    const DeviceBase* device = swapChain->GetDevice();
    const wgpu::PresentMode presentMode = swapChain->GetPresentMode();
    DXGISwapChainConfig config;
    // The third buffer lets rendering go on while one buffer is on screen and another waits to be
    // shown.
    config.bufferCount = presentMode == wgpu::PresentMode::Mailbox ? 3 : 2;
    config.swapChainFlags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    if (presentMode == wgpu::PresentMode::Immediate) {
        config.swapChainFlags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    }
    DXGIFormatOptions options;
    // Matters only for Depth24PlusStencil8; ToDXGITextureFormat ignores it for other formats.
    options.usePackedDepth24UnormStencil8 =
        device->IsToggleEnabled(Toggle::UsePackedDepth24UnormStencil8Format);
    config.format = ToDXGITextureFormat(options, swapChain->GetFormat());

    const wgpu::TextureUsage usage = swapChain->GetUsage();
    // A copy into a buffer through the compute blit reads the texture in a
    // shader.
    const bool copiedByBlit = HasUsage(usage, wgpu::TextureUsage::CopySrc) &&
                              device->IsToggleEnabled(Toggle::UseBlitForT2b) &&
                              IsFormatSupportedByTextureToBufferBlit(swapChain->GetFormat());
    if (HasUsage(usage, wgpu::TextureUsage::TextureBinding) || copiedByBlit) {
        config.usage |= DXGI_USAGE_SHADER_INPUT;
    }
    if (HasUsage(usage, wgpu::TextureUsage::StorageBinding)) {
        config.usage |= DXGI_USAGE_UNORDERED_ACCESS;
    }
    if (HasUsage(usage, wgpu::TextureUsage::RenderAttachment)) {
        config.usage |= DXGI_USAGE_RENDER_TARGET_OUTPUT;
    }
    // CopyDst, and CopySrc without the blit, add no DXGI usage bit.
    return config;
}

SwapChain::~SwapChain() {
    mDXGISwapChain.Reset();
}

// Chooses between a new, a resized and an unchanged DXGI swap chain. Going from Fifo to Mailbox
// leaves flags and usage alone, so the swap chain is kept and resized from two to three buffers;
// going from Fifo to Immediate adds the tearing flag and so creates a new one.
MaybeError SwapChain::Initialize(SwapChainBase* previousBase) {
    mConfig = ComputeDXGISwapChainConfig(this);
    if (previousBase == nullptr) {
        return CreateNativeSwapChain();
    }

    // Both checks come before anything is taken from the previous swap chain, so a refusal leaves
    // it as it was.
    VELT_INVALID_IF(previousBase->GetBackendType() != GetBackendType(),
                    "D3D SwapChain cannot switch backend types from %s to %s.",
                    previousBase->GetBackendType(), GetBackendType());
    VELT_INVALID_IF(previousBase->GetDevice() != GetDevice(),
                    "D3D SwapChain cannot switch between D3D Devices");
    // Same backend type: a swap chain of this class's family.
    SwapChain* previous = static_cast<SwapChain*>(previousBase);

    // The buffers keep the usage and flags DXGI created them with:
    // ResizeBuffers changes neither the usage nor the tearing flag (which
    // must stay as the swap chain was created), so a change of either needs
    // a new swap chain.
    const DXGISwapChainConfig& previousConfig = previous->GetConfig();
    // The null test covers a previous swap chain that was released or has already given its DXGI
    // object to another successor.
    if (previousConfig.swapChainFlags != mConfig.swapChainFlags ||
        previousConfig.usage != mConfig.usage || previous->NativeSwapChain() == nullptr) {
        VELT_TRY(previous->ReleaseSwapChainBuffers());
        return CreateNativeSwapChain();
    }

    // From here on `previous` has no DXGI swap chain, but its size, format and present mode can
    // still be compared.
    mDXGISwapChain = std::move(previous->mDXGISwapChain);

    // Flags and usage are already known to match, and the buffer count follows from the present
    // mode, so equality here means DXGI would see no difference.
    if (GetWidth() == previous->GetWidth() && GetHeight() == previous->GetHeight() &&
        GetFormat() == previous->GetFormat() && GetPresentMode() == previous->GetPresentMode()) {
        TakeNativeSwapChainFrom(previous);
        return {};
    }

    // DXGI refuses ResizeBuffers while references to the back buffers are outstanding, so the
    // previous owner must let go first.
    VELT_TRY(previous->ReleaseSwapChainBuffers());
    VELT_TRY(
        CheckHRESULTImpl(mDXGISwapChain->ResizeBuffers(mConfig.bufferCount, GetWidth(), GetHeight(),
                                                       mConfig.format, mConfig.swapChainFlags),
                         "IDXGISwapChain::ResizeBuffer"));
    // Resizing replaced the buffers, so they have to be fetched again.
    return CollectSwapChainBuffers();
}

// Needs mConfig to be filled in. The new object stays in a local until the surface has accepted
// it, so a failure up to that point leaves mDXGISwapChain untouched.
MaybeError SwapChain::CreateNativeSwapChain() {
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = GetWidth();
    desc.Height = GetHeight();
    desc.Format = mConfig.format;
    desc.Stereo = false;
    // Flip-model swap chains cannot be multisampled; multisampled rendering has to be resolved
    // into them.
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.BufferUsage = mConfig.usage;
    desc.BufferCount = mConfig.bufferCount;
    desc.Scaling = DXGI_SCALING_STRETCH;
    // The flip model needs at least two buffers, which ComputeDXGISwapChainConfig always provides.
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    // The window is opaque whatever alpha mode was configured.
    desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    desc.Flags = mConfig.swapChainFlags;

    Device* device = static_cast<Device*>(GetDevice());
    ComPtr<IDXGIFactory2> factory;
    // IDXGIFactory2 is the interface that has the CreateSwapChainFor methods used below.
    VELT_TRY(CheckHRESULTImpl(device->GetFactory().As(&factory), "Getting IDXGIFactory2"));

    Surface* surface = GetSurface();
    ComPtr<IDXGISwapChain1> swapChain1;
    switch (surface->GetType()) {
        case Surface::Type::WindowsHWND:
            VELT_TRY(CheckHRESULTImpl(
                factory->CreateSwapChainForHwnd(GetDXGICreationDevice(),
                                                static_cast<HWND>(surface->GetHWND()), &desc,
                                                nullptr, nullptr, &swapChain1),
                "Creating the IDXGISwapChain1"));
            break;
        case Surface::Type::WindowsCoreWindow:
            VELT_TRY(CheckHRESULTImpl(
                factory->CreateSwapChainForCoreWindow(
                    GetDXGICreationDevice(), static_cast<IUnknown*>(surface->GetCoreWindow()),
                    &desc, nullptr, &swapChain1),
                "Creating the IDXGISwapChain1"));
            break;
        case Surface::Type::WindowsUWPSwapChainPanel:
        case Surface::Type::WindowsWinUISwapChainPanel: {
            // A composition swap chain, which the panel then shows.
            VELT_TRY(CheckHRESULTImpl(factory->CreateSwapChainForComposition(
                                          GetDXGICreationDevice(), &desc, nullptr, &swapChain1),
                                      "Creating the IDXGISwapChain1"));
            const bool uwp = surface->GetType() == Surface::Type::WindowsUWPSwapChainPanel;
            auto* panel = static_cast<IUnknown*>(uwp ? surface->GetUWPSwapChainPanel()
                                                     : surface->GetWinUISwapChainPanel());
            ComPtr<ISwapChainPanelNative> panelNative;
            // The identifier is chosen at run time because one C++ interface stands for both
            // frameworks, so the type alone could not select it.
            VELT_TRY(CheckHRESULTImpl(
                panel->QueryInterface(
                    uwp ? kUWPSwapChainPanelNativeIID : kWinUISwapChainPanelNativeIID,
                    reinterpret_cast<void**>(panelNative.GetAddressOf())),
                "Getting ISwapChainPanelNative"));
            VELT_TRY(
                CheckHRESULTImpl(panelNative->SetSwapChain(swapChain1.Get()), "Setting SwapChain"));
            break;
        }
        case Surface::Type::TarnelWindow:
        case Surface::Type::MetalLayer:
        case Surface::Type::WaylandSurface:
        case Surface::Type::XlibWindow:
        case Surface::Type::XCBWindow:
            // The instance makes no other kind of surface on Windows.
            return VELT_VALIDATION_ERROR("%s of type %s cannot be presented to with Direct3D.",
                                         surface, FormatSurfaceType(surface->GetType()));
    }

    mDXGISwapChain.Reset();
    // The factory hands out IDXGISwapChain1; the member holds the newer IDXGISwapChain3, so a
    // system without that interface fails here.
    VELT_TRY(CheckHRESULTImpl(swapChain1.As(&mDXGISwapChain), "Gettting IDXGISwapChain1"));
    return CollectSwapChainBuffers();
}

MaybeError SwapChain::PresentNativeSwapChain() {
    // An interval of 1 waits for the next vertical blank; 0, for Immediate and Mailbox, does not
    // wait.
    const UINT syncInterval = GetPresentMode() == wgpu::PresentMode::Fifo ? 1 : 0;
    const HRESULT result = mDXGISwapChain->Present(syncInterval, 0);
    if (result == DXGI_STATUS_OCCLUDED) {
        return {};
    }
    return CheckHRESULTImpl(result, "IDXGISwapChain::Present");
}

// Afterwards NativeSwapChain() is null, so a successor's Initialize creates a new one.
// PresentNativeSwapChain must not be called again, as it uses the pointer without a check.
void SwapChain::ReleaseNativeSwapChain() {
    mDXGISwapChain.Reset();
}

}  // namespace velt::native::d3d
