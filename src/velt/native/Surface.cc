/*
 * Turns an application's description of a window into a surface, keeps a swap chain on it, and
 * hands out and presents that swap chain's textures. InstanceBase::APICreateSurface validates the
 * description first and returns an error surface when that fails. Configure must succeed before a
 * frame can be taken: it checks the request against capabilities cached for one adapter and then
 * installs a new swap chain. Unconfigure sets the swap chain aside so that a later Configure can
 * build on it. Methods returning MaybeError do the work, and their API entry points report the
 * errors.
 */
#include "velt/native/Surface.h"

#include <utility>
#include <vector>

#include "velt/native/Adapter.h"
#include "velt/native/AdapterFormat.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Instance.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/SwapChain.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureValidation.h"

namespace velt::native {

namespace {

// A new array of `values` for the application, freed by
// wgpuSurfaceCapabilitiesFreeMembers; null for an empty list.
template <typename T>
const T* CopyToNewArray(const std::vector<T>& values) {
    if (values.empty()) {
        return nullptr;
    }
    // The application gets a copy, so its array stays usable when the surface later replaces its
    // cached capabilities.
    T* array = new T[values.size()];
    std::copy(values.begin(), values.end(), array);
    return array;
}

// Both arguments must agree on T, so comparing a list with a value of another enum type does not
// compile.
template <typename T>
bool Contains(const std::vector<T>& values, T value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

// Descriptor validation.

ResultOrError<Unpacked<SurfaceDescriptor>> ValidateSurfaceDescriptor(
    const InstanceBase*,
    const SurfaceDescriptor* descriptor) {
    // The null check has to come first, because the next one reads through the pointer.
    VELT_INVALID_IF(descriptor == nullptr, "The surface descriptor must not be null.");
    VELT_INVALID_IF(descriptor->nextInChain == nullptr,
                    "Surface cannot be created with %s. nextInChain is not specified.", descriptor);
    Unpacked<SurfaceDescriptor> unpacked;
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(descriptor));

    // Every window source is one branch, without extensions; those of
    // other platforms are recognised only to be refused below.
    wgpu::SType root = wgpu::SType(0);
    VELT_TRY_ASSIGN(
        root,
        (ValidateBranches<Branch<SurfaceSourceTarnelNativeWindow>, Branch<SurfaceSourceMetalLayer>,
                          Branch<SurfaceSourceWindowsHWND>,
                          Branch<SurfaceDescriptorFromWindowsCoreWindow>,
                          Branch<SurfaceDescriptorFromWindowsUWPSwapChainPanel>,
                          Branch<SurfaceDescriptorFromWindowsWinUISwapChainPanel>,
                          Branch<SurfaceSourceXlibWindow>, Branch<SurfaceSourceWaylandSurface>,
                          Branch<SurfaceSourceXCBWindow>>(unpacked)));

    // Recognising a source is not accepting it. Native window and Metal layer sources always reach
    // the default case, and the Windows ones do so wherever _WIN32 is not defined.
    switch (root) {
        case wgpu::SType::SurfaceSourceXlibWindow: {
            const SurfaceSourceXlibWindow* source = unpacked.Get<SurfaceSourceXlibWindow>();
            // The display is a pointer but the window is a numeric id, so 0 plays the part of null
            // for it.
            VELT_INVALID_IF(source->display == nullptr || source->window == 0,
                            "Invalid Xlib window: the display and the window must not be null.");
            return unpacked;
        }
        case wgpu::SType::SurfaceSourceXCBWindow: {
            const SurfaceSourceXCBWindow* source = unpacked.Get<SurfaceSourceXCBWindow>();
            VELT_INVALID_IF(source->connection == nullptr || source->window == 0,
                            "Invalid XCB window: the connection and the window must not be null.");
            return unpacked;
        }
#if defined(_WIN32)
        case wgpu::SType::SurfaceSourceWindowsHWND: {
            const SurfaceSourceWindowsHWND* source = unpacked.Get<SurfaceSourceWindowsHWND>();
            VELT_INVALID_IF(!IsExistingWindow(source->hwnd), "Invalid HWND");
            return unpacked;
        }
        case wgpu::SType::SurfaceDescriptorFromWindowsCoreWindow: {
            const auto* source = unpacked.Get<SurfaceDescriptorFromWindowsCoreWindow>();
            VELT_INVALID_IF(
                !AnswersWindowsInterface(source->coreWindow, WindowsInterface::CoreWindow),
                "Invalid CoreWindow");
            return unpacked;
        }
        case wgpu::SType::SurfaceDescriptorFromWindowsUWPSwapChainPanel: {
            const auto* source = unpacked.Get<SurfaceDescriptorFromWindowsUWPSwapChainPanel>();
            VELT_INVALID_IF(
                !AnswersWindowsInterface(source->swapChainPanel, WindowsInterface::SwapChainPanel),
                "Invalid SwapChainPanel");
            return unpacked;
        }
        case wgpu::SType::SurfaceDescriptorFromWindowsWinUISwapChainPanel: {
            const auto* source = unpacked.Get<SurfaceDescriptorFromWindowsWinUISwapChainPanel>();
            VELT_INVALID_IF(source->swapChainPanel == nullptr, "SwapChainPanel is nullptr.");
            return unpacked;
        }
#endif
        case wgpu::SType::SurfaceSourceWaylandSurface: {
            const SurfaceSourceWaylandSurface* source = unpacked.Get<SurfaceSourceWaylandSurface>();
            VELT_INVALID_IF(
                source->display == nullptr || source->surface == nullptr,
                "Invalid Wayland surface: the display and the surface must not be null.");
            return unpacked;
        }
        default:
            return VELT_VALIDATION_ERROR("Unsupported sType (%s)", root);
    }
}

// Construction and destruction.

Surface::Surface(InstanceBase* instance, const Unpacked<SurfaceDescriptor>& descriptor)
    : mInstance(instance), mLabel(StringFromApi(descriptor->label)) {
    // The order of these tests does not matter, since validation lets a single source through. A
    // source added here needs its case in ValidateSurfaceDescriptor and its branch in the list
    // there as well.
    if (const auto* xlib = descriptor.Get<SurfaceSourceXlibWindow>()) {
        mType = Type::XlibWindow;
        mXDisplay = xlib->display;
        mXWindow = xlib->window;
    } else if (const auto* xcb = descriptor.Get<SurfaceSourceXCBWindow>()) {
        mType = Type::XCBWindow;
        mXCBConnection = xcb->connection;
        mXCBWindow = xcb->window;
    } else if (const auto* wayland = descriptor.Get<SurfaceSourceWaylandSurface>()) {
        mType = Type::WaylandSurface;
        mWaylandDisplay = wayland->display;
        mWaylandSurface = wayland->surface;
    } else if (const auto* hwnd = descriptor.Get<SurfaceSourceWindowsHWND>()) {
        mType = Type::WindowsHWND;
        mHInstance = hwnd->hinstance;
        mHWND = hwnd->hwnd;
    }
#if defined(_WIN32)
    // The Windows Runtime objects are kept by a reference of the surface's
    // own.
    else if (const auto* coreWindow = descriptor.Get<SurfaceDescriptorFromWindowsCoreWindow>()) {
        mType = Type::WindowsCoreWindow;
        mCoreWindow = coreWindow->coreWindow;
        // Paired with ReleaseComObject in the destructor. The application may drop its own
        // reference once the surface exists.
        AddRefComObject(mCoreWindow);
    } else if (const auto* uwpPanel =
                   descriptor.Get<SurfaceDescriptorFromWindowsUWPSwapChainPanel>()) {
        mType = Type::WindowsUWPSwapChainPanel;
        mUWPSwapChainPanel = uwpPanel->swapChainPanel;
        AddRefComObject(mUWPSwapChainPanel);
    } else if (const auto* winUIPanel =
                   descriptor.Get<SurfaceDescriptorFromWindowsWinUISwapChainPanel>()) {
        mType = Type::WindowsWinUISwapChainPanel;
        mWinUISwapChainPanel = winUIPanel->swapChainPanel;
        AddRefComObject(mWinUISwapChainPanel);
    }
#endif
}

// Leaves the window fields alone. Configure, GetCapabilities and ValidateIsConfigured test IsError
// before anything else, so an error surface is refused there.
Surface::Surface(InstanceBase* instance, ErrorTag tag) : ErrorMonad(tag), mInstance(instance) {}

Ref<Surface> Surface::MakeError(InstanceBase* instance) {
    return AcquireRef(new Surface(instance, kError));
}

Surface::~Surface() {
    if (mSwapChain != nullptr) {
        // Unconfigure does not detach the swap chain but moves it to mRecycledSwapChain, so this
        // has to run before the block below, which does the detaching. An error goes to the
        // instance.
        [[maybe_unused]] bool failed = mInstance->ReportIfError(Unconfigure());
    }
    if (mRecycledSwapChain != nullptr) {
        mRecycledSwapChain->DetachFromSurface();
        mRecycledSwapChain = nullptr;
    }
#if defined(_WIN32)
    // The constructor sets at most one of the three. The swap chains are detached first, while the
    // object they present to is still held.
    ReleaseComObject(mWinUISwapChainPanel);
    ReleaseComObject(mUWPSwapChainPanel);
    ReleaseComObject(mCoreWindow);
#endif
}

// Errors.

bool Surface::ReportIfError(MaybeError result) {
    // mCurrentDevice is not cleared by Unconfigure, so errors keep going to the device of the
    // latest Configure call. The result is true if there was an error, which the status-returning
    // callers turn into WGPUStatus_Error.
    if (mCurrentDevice != nullptr) {
        return mCurrentDevice->ReportIfError(std::move(result));
    }
    return mInstance->ReportIfError(std::move(result));
}

MaybeError Surface::ValidateIsConfigured() const {
    // An error surface has no swap chain either, so this test comes first to give the more telling
    // message.
    VELT_INVALID_IF(IsError(), "%s is invalid.", this);
    VELT_INVALID_IF(mSwapChain == nullptr, "%s is not configured.", this);
    return {};
}

// Capabilities.

ResultOrError<const PhysicalDeviceSurfaceCapabilities*> Surface::GetCapabilitiesFor(
    AdapterBase* adapter) {
    // The cache holds one adapter: asking for A, then B, then A queries three times. It is kept by
    // a weak handle, which neither keeps the adapter alive nor matches a new adapter that happens
    // to get the address of a dead one.
    if (mHasCachedCapabilities && mCachedAdapter.Upgrade().Get() == adapter) {
        return &mCachedCapabilities;
    }
    // Counts queries of the physical device, failed ones included, and not the calls answered from
    // the cache.
    ++mCapabilityQueryCount;
    // Filled in a local first, so a failed query leaves the earlier cache entry whole.
    PhysicalDeviceSurfaceCapabilities capabilities;
    VELT_TRY_ASSIGN(capabilities,
                    adapter->GetPhysicalDevice()->GetSurfaceCapabilities(mInstance.Get(), this));
    mCachedCapabilities = std::move(capabilities);
    mCachedAdapter = MakeWeakHandle(adapter);
    mHasCachedCapabilities = true;
    // Points into the surface itself: a later query for another adapter overwrites what the caller
    // sees, so the pointer should not be kept.
    return &mCachedCapabilities;
}

// Every check and the query come before the first write, so on an error the application's
// structure is left as it was.
MaybeError Surface::GetCapabilities(AdapterBase* adapter, WGPUSurfaceCapabilities* capabilities) {
    VELT_INVALID_IF(IsError(), "%s is invalid.", this);
    VELT_INVALID_IF(adapter == nullptr || capabilities == nullptr,
                    "The adapter and the capabilities must not be null.");
    const PhysicalDeviceSurfaceCapabilities* cached = nullptr;
    VELT_TRY_ASSIGN(cached, GetCapabilitiesFor(adapter));
    capabilities->nextInChain = nullptr;
    capabilities->usages = cached->usages;
    // Count and array come from the same list: an empty list gives a count of 0 with a null
    // pointer.
    capabilities->formatCount = cached->formats.size();
    capabilities->formats = CopyToNewArray(cached->formats);
    capabilities->presentModeCount = cached->presentModes.size();
    capabilities->presentModes = CopyToNewArray(cached->presentModes);
    capabilities->alphaModeCount = cached->alphaModes.size();
    capabilities->alphaModes = CopyToNewArray(cached->alphaModes);
    return {};
}

WGPUStatus Surface::APIGetCapabilities(AdapterBase* adapter,
                                       WGPUSurfaceCapabilities* capabilities) {
    return ReportIfError(GetCapabilities(adapter, capabilities)) ? WGPUStatus_Error
                                                                 : WGPUStatus_Success;
}

// The base answer is an error. GetCapabilitiesFor passes it on and caches nothing, so neither
// GetCapabilities nor Configure can succeed with it.
ResultOrError<PhysicalDeviceSurfaceCapabilities> PhysicalDeviceBase::GetSurfaceCapabilities(
    InstanceBase*,
    const Surface* surface) const {
    return VELT_VALIDATION_ERROR("%s cannot be presented to with this backend.", surface);
}

// Configuration.

MaybeError ValidateSurfaceConfiguration(DeviceBase* device,
                                        const PhysicalDeviceSurfaceCapabilities& capabilities,
                                        const SurfaceConfiguration& configuration,
                                        const Surface* surface) {
    Unpacked<SurfaceConfiguration> unpacked;
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(&configuration));
    VELT_TRY(device->ValidateIsAlive());

    AdapterBase* adapter = device->GetAdapter();
    // Refuses any requested bit that is not among the supported ones: with 0x10 supported, a
    // request for 0x14 leaves 0x4 and fails. A usage of 0 passes this check.
    VELT_INVALID_IF((configuration.usage & ~capabilities.usages) != 0,
                    "Usages requested (%s) are not supported by the adapter (%s) which supports "
                    "only %s for this surface.",
                    static_cast<wgpu::TextureUsage>(configuration.usage), adapter,
                    static_cast<wgpu::TextureUsage>(capabilities.usages));
    VELT_INVALID_IF(!Contains(capabilities.formats, configuration.format),
                    "Format (%s) is not supported by the adapter (%s) for this surface.",
                    static_cast<wgpu::TextureFormat>(configuration.format), adapter);
    VELT_INVALID_IF(!Contains(capabilities.presentModes, configuration.presentMode),
                    "Present mode (%s) is not supported by the adapter (%s) for this surface.",
                    static_cast<wgpu::PresentMode>(configuration.presentMode), adapter);
    // Configure has already replaced Auto by a listed mode. Auto is only left when the list is
    // empty, and then nothing is contained in it and the request fails here.
    VELT_INVALID_IF(!Contains(capabilities.alphaModes, configuration.alphaMode),
                    "Alpha mode (%s) is not supported by the adapter (%s) for this surface.",
                    static_cast<wgpu::CompositeAlphaMode>(configuration.alphaMode), adapter);

    // Describes the texture such a swap chain would hand out, so that the size, the usage and the
    // view formats go through the ordinary texture validation instead of a second set of rules.
    TextureDescriptor textureDescriptor = {};
    textureDescriptor.label = kNullStringView;
    textureDescriptor.usage = configuration.usage;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size = {configuration.width, configuration.height, 1};
    textureDescriptor.format = configuration.format;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    textureDescriptor.viewFormatCount = configuration.viewFormatCount;
    textureDescriptor.viewFormats = configuration.viewFormats;
    // The lambda is called on the spot. It gives VELT_TRY_ASSIGN a function of its own to return
    // from, so an unpacking error gets the context message too.
    VELT_TRY_CONTEXT(
        [&]() -> MaybeError {
            Unpacked<TextureDescriptor> unpackedTexture;
            VELT_TRY_ASSIGN(unpackedTexture, ValidateAndUnpack(&textureDescriptor));
            return ValidateTextureDescriptor(device, unpackedTexture,
                                             MultiPlanarPermission::NotAllowed);
        }(),
        "validating the configuration of %s would produce valid textures", surface);
    return {};
}

MaybeError Surface::Configure(const SurfaceConfiguration& configuration) {
    VELT_INVALID_IF(IsError(), "%s is invalid.", this);
    // A copy, because an alpha mode of Auto is resolved in it below while the caller's structure
    // is const.
    SurfaceConfiguration copy = configuration;
    // The errors of this call already go to the device it names.
    mCurrentDevice = FromAPI(copy.device);
    VELT_INVALID_IF(mCurrentDevice == nullptr, "The configuration's device must not be null.");
    DeviceBase* device = mCurrentDevice.Get();

    const PhysicalDeviceSurfaceCapabilities* capabilities = nullptr;
    VELT_TRY_ASSIGN(capabilities, GetCapabilitiesFor(device->GetAdapter()));
    // Auto means the first listed mode here. Validation and the swap chain both see the resolved
    // mode and not Auto.
    if (copy.alphaMode == WGPUCompositeAlphaMode_Auto && !capabilities->alphaModes.empty()) {
        copy.alphaMode = capabilities->alphaModes.front();
    }
    // Up to here only mCurrentDevice and the capability cache may have changed, so a refused
    // configuration leaves the existing swap chain in place.
    VELT_TRY(ValidateSurfaceConfiguration(device, *capabilities, copy, this));

    // A swap chain in use is handed on as the previous one in any case, a recycled one only if it
    // belongs to the same device. The pointer owns nothing: the surface's members keep the object
    // alive during the creation.
    SwapChainBase* previous = mSwapChain.Get();
    if (previous == nullptr && mRecycledSwapChain != nullptr &&
        mRecycledSwapChain->GetDevice() == device) {
        previous = mRecycledSwapChain.Get();
    }

    DeviceLockGuard lock = device->GetScopedLock();
    ResultOrError<Ref<SwapChainBase>> created = device->CreateSwapChain(this, previous, copy);
    // Runs whether or not the creation worked, but only after it, since previous may point to this
    // swap chain. It gets one chance of being taken over.
    if (mRecycledSwapChain != nullptr) {
        mRecycledSwapChain->DetachFromSurface();
        mRecycledSwapChain = nullptr;
    }
    if (created.IsError()) {
        // The current swap chain, if there was one, is still attached at this point and stays in
        // use.
        return created.AcquireError();
    }
    // The old swap chain is detached while the surface still holds its reference, which the
    // assignment below gives up.
    if (mSwapChain != nullptr) {
        mSwapChain->DetachFromSurface();
    }
    mSwapChain = created.AcquireSuccess();
    mSwapChain->SetIsAttached();
    return {};
}

void Surface::APIConfigure(const SurfaceConfiguration* configuration) {
    MaybeError result =
        configuration != nullptr
            ? Configure(*configuration)
            : MaybeError(VELT_VALIDATION_ERROR("The surface configuration must not be null."));
    // Tested after the call, because Configure itself sets the device. With a null configuration
    // it is still the device of an earlier call, if there was one.
    if (mCurrentDevice != nullptr) {
        [[maybe_unused]] bool failed = mCurrentDevice->ConsumedError(
            std::move(result), InternalErrorType::None, "calling %s.Configure().", this);
        return;
    }
    [[maybe_unused]] bool failed = mInstance->ReportIfError(std::move(result));
}

MaybeError Surface::Unconfigure() {
    // Unconfiguring a surface that has no swap chain is an error and not a no-op.
    VELT_TRY(ValidateIsConfigured());
    if (mRecycledSwapChain != nullptr) {
        mRecycledSwapChain->DetachFromSurface();
    }
    // Kept attached, so that the next configuration on the same device may
    // take it over.
    mRecycledSwapChain = std::move(mSwapChain);
    return {};
}

void Surface::APIUnconfigure() {
    [[maybe_unused]] bool failed = ReportIfError(Unconfigure());
}

// Frames.

MaybeError Surface::GetCurrentTexture(WGPUSurfaceTexture* surfaceTexture) {
    // The outputs start out as a failure, so each early return below leaves a null texture and the
    // Error status behind.
    surfaceTexture->texture = nullptr;
    surfaceTexture->status = WGPUSurfaceGetCurrentTextureStatus_Error;
    VELT_TRY(ValidateIsConfigured());

    DeviceBase* device = mCurrentDevice.Get();
    if (device->IsNotAlive()) {
        // A lost device keeps handing out textures that every use refuses.
        const TextureDescriptor descriptor = mSwapChain->GetSwapChainBaseTextureDescriptor();
        // The application sees success with an error texture here. The swap chain is only asked
        // for its descriptor, and the device lock is not taken.
        surfaceTexture->status = WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal;
        surfaceTexture->texture = ToAPI(TextureBase::MakeError(device, &descriptor).Detach());
        return {};
    }

    // Held until the function returns, so it covers the swap chain's work; the caller reports
    // errors after it is released.
    DeviceLockGuard lock = device->GetScopedLock();
    SwapChainTexture current;
    VELT_TRY_ASSIGN(current, mSwapChain->GetCurrentTexture());
    surfaceTexture->status = current.status;
    // Detach passes the reference on to the application, which then has to release it.
    surfaceTexture->texture = ToAPI(current.texture.Detach());
    return {};
}

void Surface::APIGetCurrentTexture(WGPUSurfaceTexture* surfaceTexture) {
    // Checked here because GetCurrentTexture writes through the pointer before it validates
    // anything.
    if (surfaceTexture == nullptr) {
        [[maybe_unused]] bool failed =
            ReportIfError(VELT_VALIDATION_ERROR("The surface texture must not be null."));
        return;
    }
    [[maybe_unused]] bool failed = ReportIfError(GetCurrentTexture(surfaceTexture));
}

MaybeError Surface::Present() {
    // Has to precede the lock: on a surface that was never configured there is no device to lock.
    VELT_TRY(ValidateIsConfigured());
    DeviceLockGuard lock = mCurrentDevice->GetScopedLock();
    return mSwapChain->Present();
}

WGPUStatus Surface::APIPresent() {
    return ReportIfError(Present()) ? WGPUStatus_Error : WGPUStatus_Success;
}

// Copies the text, so the application's string need not outlive the call. Nothing is validated,
// and an error surface accepts a label too.
void Surface::APISetLabel(StringView label) {
    mLabel = std::string(StringViewFromApi(label));
}

// Formatting.

const char* FormatSurfaceType(Surface::Type type) {
    // There is no default case, so compilers that check enum switches can point out a new type
    // without a name. The empty string after the switch answers values outside the enum.
    switch (type) {
        case Surface::Type::TarnelWindow:
            return "TarnelWindow";
        case Surface::Type::MetalLayer:
            return "MetalLayer";
        case Surface::Type::WaylandSurface:
            return "WaylandSurface";
        case Surface::Type::WindowsHWND:
            return "WindowsHWND";
        case Surface::Type::WindowsCoreWindow:
            return "WindowsCoreWindow";
        case Surface::Type::WindowsUWPSwapChainPanel:
            return "WindowsUWPSwapChainPanel";
        case Surface::Type::WindowsWinUISwapChainPanel:
            return "WindowsWinUISwapChainPanel";
        case Surface::Type::XlibWindow:
            return "XlibWindow";
        case Surface::Type::XCBWindow:
            return "XCBWindow";
    }
    return "";
}

Surface* InstanceBase::APICreateSurface(const WGPUSurfaceDescriptor* descriptor) {
    // The application gets an object either way. A failed validation is reported to the instance,
    // as no device is known yet, and the error surface then refuses later use.
    ResultOrError<Unpacked<SurfaceDescriptor>> unpacked =
        ValidateSurfaceDescriptor(this, descriptor);
    if (unpacked.IsError()) {
        [[maybe_unused]] bool failed = ReportIfError(unpacked.AcquireError());
        return Surface::MakeError(this).Detach();
    }
    // AcquireRef takes over the new object's first reference and Detach hands it to the caller, so
    // the count stays at one.
    return AcquireRef(new Surface(this, unpacked.AcquireSuccess())).Detach();
}

absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const Surface* surface,
    const absl::FormatConversionSpec&,
    absl::FormatSink* sink) {
    // Lets the messages above pass a surface pointer straight to %s; a null one prints as [null]
    // instead of being read for its label.
    if (surface == nullptr) {
        sink->Append("[null]");
    } else {
        AppendNamedObjectText(sink, "Surface", surface->GetLabel());
    }
    return {true};
}

}  // namespace velt::native
