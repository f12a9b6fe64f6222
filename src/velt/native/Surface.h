// The presentation target that the application makes from a native window.
// The instance creates it from a surface descriptor; it answers capability
// queries for an adapter, is configured for a device (whose backend then
// makes a swap chain for it), hands out the current texture of that swap
// chain, presents it, and can be unconfigured. On Linux it accepts Xlib, XCB
// and Wayland windows, on Windows Win32 windows (HWND); other window sources
// are refused.
#ifndef VELT_NATIVE_SURFACE_H_
#define VELT_NATIVE_SURFACE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/strings/str_format.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/WeakRef.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/PhysicalDevice.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class AdapterBase;
class DeviceBase;
class InstanceBase;
class SwapChainBase;

// Checks a surface descriptor's chain: one window source and nothing beside
// it, of a kind this platform presents to, with non-null handles.
ResultOrError<Unpacked<SurfaceDescriptor>> ValidateSurfaceDescriptor(
    const InstanceBase* instance,
    const SurfaceDescriptor* descriptor);

class Surface final : public ErrorMonad {
  public:
    // Which window source the surface was made from. XCBWindow is this
    // platform's addition to the list.
    enum class Type : uint32_t {
        TarnelWindow = 0,
        MetalLayer = 1,
        WaylandSurface = 2,
        WindowsHWND = 3,
        WindowsCoreWindow = 4,
        WindowsUWPSwapChainPanel = 5,
        WindowsWinUISwapChainPanel = 6,
        XlibWindow = 7,
        XCBWindow = 8,
    };

    // A valid surface from a descriptor that ValidateSurfaceDescriptor
    // accepted.
    Surface(InstanceBase* instance, const Unpacked<SurfaceDescriptor>& descriptor);
    // An error surface: every operation fails with "%s is invalid.".
    static Ref<Surface> MakeError(InstanceBase* instance);

    // The API methods. Errors go to the current device when there is one,
    // otherwise to the instance; only Configure adds a context line.
    void APIConfigure(const SurfaceConfiguration* configuration);
    // The AddRef and Release entries; a surface is no device object, it has no device lock to
    // take.
    void APIAddRef() { AddRef(); }
    void APIRelease() { Release(); }
    WGPUStatus APIGetCapabilities(AdapterBase* adapter, WGPUSurfaceCapabilities* capabilities);
    void APIGetCurrentTexture(WGPUSurfaceTexture* surfaceTexture);
    WGPUStatus APIPresent();
    void APIUnconfigure();
    void APISetLabel(StringView label);

    MaybeError Configure(const SurfaceConfiguration& configuration);
    MaybeError GetCapabilities(AdapterBase* adapter, WGPUSurfaceCapabilities* capabilities);
    MaybeError GetCurrentTexture(WGPUSurfaceTexture* surfaceTexture);
    MaybeError Present();
    MaybeError Unconfigure();

    InstanceBase* GetInstance() const { return mInstance.Get(); }
    Type GetType() const { return mType; }
    const std::string& GetLabel() const { return mLabel; }
    DeviceBase* GetCurrentDevice() const { return mCurrentDevice.Get(); }
    SwapChainBase* GetSwapChainForTesting() const { return mSwapChain.Get(); }
    uint64_t GetCapabilityQueryCountForTesting() const { return mCapabilityQueryCount; }

    // The window handles, by type.
    void* GetXDisplay() const { return mXDisplay; }
    uint64_t GetXWindow() const { return mXWindow; }
    void* GetXCBConnection() const { return mXCBConnection; }
    uint32_t GetXCBWindow() const { return mXCBWindow; }
    void* GetWaylandDisplay() const { return mWaylandDisplay; }
    void* GetWaylandSurface() const { return mWaylandSurface; }
    void* GetHInstance() const { return mHInstance; }
    void* GetHWND() const { return mHWND; }
    // IUnknown pointers of the Windows Runtime objects (Windows only).
    void* GetCoreWindow() const { return mCoreWindow; }
    void* GetUWPSwapChainPanel() const { return mUWPSwapChainPanel; }
    void* GetWinUISwapChainPanel() const { return mWinUISwapChainPanel; }

    // Reports `result` to the current device, else to the instance.
    bool ReportIfError(MaybeError result);

  protected:
    ~Surface() override;

  private:
    explicit Surface(InstanceBase* instance, ErrorTag tag);

    // The capabilities for `adapter`, from the cache when it was filled for
    // that adapter and the adapter still lives.
    ResultOrError<const PhysicalDeviceSurfaceCapabilities*> GetCapabilitiesFor(
        AdapterBase* adapter);
    MaybeError ValidateIsConfigured() const;

    Ref<InstanceBase> mInstance;
    Type mType = Type::XlibWindow;
    std::string mLabel;
    Ref<DeviceBase> mCurrentDevice;
    Ref<SwapChainBase> mSwapChain;
    Ref<SwapChainBase> mRecycledSwapChain;

    WeakHandle<AdapterBase> mCachedAdapter;
    PhysicalDeviceSurfaceCapabilities mCachedCapabilities;
    bool mHasCachedCapabilities = false;
    uint64_t mCapabilityQueryCount = 0;

    void* mXDisplay = nullptr;
    uint64_t mXWindow = 0;
    void* mXCBConnection = nullptr;
    uint32_t mXCBWindow = 0;
    void* mWaylandDisplay = nullptr;
    void* mWaylandSurface = nullptr;
    void* mHInstance = nullptr;
    void* mHWND = nullptr;
    void* mCoreWindow = nullptr;
    void* mUWPSwapChainPanel = nullptr;
    void* mWinUISwapChainPanel = nullptr;
};

// The configuration a device may give `surface`: the chain, a live device,
// usage, format, present mode and alpha mode among the capabilities, and
// textures that the device could create.
MaybeError ValidateSurfaceConfiguration(DeviceBase* device,
                                        const PhysicalDeviceSurfaceCapabilities& capabilities,
                                        const SurfaceConfiguration& configuration,
                                        const Surface* surface);

// Whether `hwnd` names an existing Win32 window (IsWindow). Windows only
// (SurfaceWindow_win.cc), like the COM helpers below.
bool IsExistingWindow(void* hwnd);

// The Windows Runtime interfaces a surface's object must answer.
enum class WindowsInterface {
    // ICoreWindow, {79B9D5F2-879E-4B89-B798-79E47598030C}.
    CoreWindow,
    // The UWP ISwapChainPanel, {C589644F-EBA8-427A-B75A-9F1F93A11AE9}.
    SwapChainPanel,
};
// Whether `object` (an IUnknown, or null) answers QueryInterface for
// `which`; the reference the query gives is released at once.
bool AnswersWindowsInterface(void* object, WindowsInterface which);
// AddRef and Release of an IUnknown; nothing for null.
void AddRefComObject(void* object);
void ReleaseComObject(void* object);

// The name of a surface type ("XlibWindow"); empty for a value without one.
const char* FormatSurfaceType(Surface::Type type);

// "[null]", "[Surface]" or "[Surface \"<label>\"]".
absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const Surface* surface,
    const absl::FormatConversionSpec& spec,
    absl::FormatSink* sink);

inline WGPUSurface ToAPI(Surface* surface) {
    return reinterpret_cast<WGPUSurface>(surface);
}
inline Surface* FromAPI(WGPUSurface surface) {
    return reinterpret_cast<Surface*>(surface);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_SURFACE_H_
