// Tests of surfaces and swap chains through the C interface on the null
// backend: descriptor checks, capabilities, configuration, frames and
// unconfiguration.
#include "velt/native/Surface.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Device.h"
#include "velt/native/DeviceTestHelpers.h"
#include "velt/native/SwapChain.h"
#include "velt/native/Texture.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// Stand-ins for window-system handles: the null backend never dereferences
// them.
int sFakeDisplay = 0;

// Drives surfaces and swap chains through the C interface, then looks at the native objects behind
// the handles. SetUp makes an instance, a null backend adapter and a device, in that order,
// waiting for each request to finish. Messages land in two lists, mInstanceLogs and mDeviceErrors,
// so a test can tell where an error was reported as well as what it said. The creation helpers
// record each handle they get, and TearDown releases them all, which lets tests use handles and
// native pointers without releasing them.
class SurfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.logCallback.callback = [](WGPULoggingType, WGPUStringView message, void* userdata1,
                                       void*) {
            static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
        };
        velt.logCallback.userdata1 = &mInstanceLogs;
        WGPUInstanceDescriptor instanceDescriptor = {};
        instanceDescriptor.nextInChain = &velt.chain;
        // Wait passes a timeout above zero to instanceWaitAny, which WebGPU allows only on an
        // instance created with this capability.
        instanceDescriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = Procs().createInstance(&instanceDescriptor);
        ASSERT_NE(mInstance, nullptr);

        WGPURequestAdapterOptions options = {};
        options.backendType = WGPUBackendType_Null;
        WGPURequestAdapterCallbackInfo adapterCallback = {};
        // In this mode the callback runs only inside instanceWaitAny, so mAdapter is written
        // before Wait returns and can be checked straight after it.
        adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
        adapterCallback.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                                      void* userdata1,
                                      void*) { *static_cast<WGPUAdapter*>(userdata1) = adapter; };
        adapterCallback.userdata1 = &mAdapter;
        Wait(Procs().instanceRequestAdapter(mInstance, &options, adapterCallback));
        ASSERT_NE(mAdapter, nullptr);
        mDevice = MakeDevice();
        ASSERT_NE(mDevice, nullptr);
    }

    void TearDown() override {
        // Handles are released from the most dependent to the least: textures, surfaces, devices,
        // the adapter and last the instance. The same texture can be listed twice, as each
        // successful acquisition gave the test a reference of its own to release.
        for (WGPUTexture texture : mTextures) {
            Procs().textureRelease(texture);
        }
        for (WGPUSurface surface : mSurfaces) {
            Procs().surfaceRelease(surface);
        }
        for (WGPUDevice device : mDevices) {
            Procs().deviceRelease(device);
        }
        Procs().adapterRelease(mAdapter);
        Procs().instanceRelease(mInstance);
    }

    void Wait(WGPUFuture future) {
        // The second member is the completed flag, which the wait fills in. The largest timeout
        // means waiting without a limit; callers check the handle they expected instead of a
        // status.
        WGPUFutureWaitInfo info = {future, 0};
        Procs().instanceWaitAny(mInstance, 1, &info, UINT64_MAX);
    }

    WGPUDevice MakeDevice() {
        WGPUDeviceDescriptor descriptor = {};
        // WGPU_STRLEN marks the label as null-terminated, so no length has to be counted.
        descriptor.label = {"d", WGPU_STRLEN};
        descriptor.uncapturedErrorCallbackInfo.callback =
            [](WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata1, void*) {
                static_cast<std::vector<std::string>*>(userdata1)->push_back(ToString(message));
            };
        // Devices made here all report to the same list, so a test with two devices sees the
        // errors of both in one place.
        descriptor.uncapturedErrorCallbackInfo.userdata1 = &mDeviceErrors;
        // The callback writes into this local through userdata1, so the wait below has to finish
        // before the function returns.
        WGPUDevice device = nullptr;
        WGPURequestDeviceCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUDevice*>(userdata1) = device; };
        callbackInfo.userdata1 = &device;
        Wait(Procs().adapterRequestDevice(mAdapter, &descriptor, callbackInfo));
        mDevices.push_back(device);
        return device;
    }

    WGPUSurface CreateSurface(WGPUChainedStruct* chain, const char* label = nullptr) {
        WGPUSurfaceDescriptor descriptor = {};
        descriptor.nextInChain = chain;
        // With a null label this is the null string view, and messages then show the surface as
        // [Surface]; with "s" they show [Surface "s"].
        descriptor.label = {label, WGPU_STRLEN};
        WGPUSurface surface = Procs().instanceCreateSurface(mInstance, &descriptor);
        // Error surfaces are recorded too, since they are real handles that need a release. The
        // order of creation is kept, which lets a test fetch its first surface again.
        mSurfaces.push_back(surface);
        return surface;
    }

    WGPUSurface CreateXlibSurface(const char* label = nullptr) {
        WGPUSurfaceSourceXlibWindow xlib = {};
        xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
        xlib.display = &sFakeDisplay;
        // An arbitrary window number, but not zero: zero counts as a null window and would be
        // refused.
        xlib.window = 7;
        return CreateSurface(&xlib.chain, label);
    }

    // A configuration that the null backend accepts as it stands: format, usage and present mode
    // are the ones it lists, and Auto leaves the alpha mode to be resolved. Tests change single
    // fields of it, so a failure points to the changed field. Without an argument the fixture's
    // own device is used.
    WGPUSurfaceConfiguration Configuration(WGPUDevice device = nullptr) {
        WGPUSurfaceConfiguration configuration = {};
        configuration.device = device != nullptr ? device : mDevice;
        configuration.format = WGPUTextureFormat_BGRA8Unorm;
        configuration.usage = WGPUTextureUsage_RenderAttachment;
        configuration.width = 40;
        configuration.height = 30;
        configuration.alphaMode = WGPUCompositeAlphaMode_Auto;
        configuration.presentMode = WGPUPresentMode_Fifo;
        return configuration;
    }

    WGPUSurfaceTexture CurrentTexture(WGPUSurface surface) {
        WGPUSurfaceTexture surfaceTexture = {};
        Procs().surfaceGetCurrentTexture(surface, &surfaceTexture);
        // A failed acquisition gives a null texture, which must not reach the release loop in
        // TearDown.
        if (surfaceTexture.texture != nullptr) {
            mTextures.push_back(surfaceTexture.texture);
        }
        return surfaceTexture;
    }

    // The first line of each message recorded since the last call.
    static std::vector<std::string> Take(std::vector<std::string>* messages) {
        // Context lines after the first newline are cut off, and the list is emptied, so the next
        // call returns only newer messages. Comparing the result with an empty vector therefore
        // proves that nothing was reported in between. Tests that need the context lines read the
        // member lists directly.
        std::vector<std::string> lines;
        for (const std::string& message : *messages) {
            lines.push_back(message.substr(0, message.find('\n')));
        }
        messages->clear();
        return lines;
    }
    std::vector<std::string> TakeInstanceLogs() { return Take(&mInstanceLogs); }
    std::vector<std::string> TakeDeviceErrors() { return Take(&mDeviceErrors); }

    WGPUInstance mInstance = nullptr;
    WGPUAdapter mAdapter = nullptr;
    WGPUDevice mDevice = nullptr;
    std::vector<WGPUDevice> mDevices;
    std::vector<WGPUSurface> mSurfaces;
    std::vector<WGPUTexture> mTextures;
    std::vector<std::string> mInstanceLogs;
    std::vector<std::string> mDeviceErrors;
};

TEST_F(SurfaceTest, DescriptorsNeedOneSourceOfThisPlatformWithHandles) {
    // Each descriptor from here on has one defect. This one carries a handle, so the refusal comes
    // from the second source chained to it below and not from a null pointer.
    WGPUSurfaceSourceWindowsHWND hwnd = {};
    hwnd.chain.sType = WGPUSType_SurfaceSourceWindowsHWND;
    hwnd.hwnd = &sFakeDisplay;
    WGPUSurfaceDescriptorFromWindowsCoreWindow coreWindow = {};
    coreWindow.chain.sType = WGPUSType_SurfaceDescriptorFromWindowsCoreWindow;
    WGPUSurfaceSourceXlibWindow nullXlib = {};
    nullXlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
    // The window is left at zero while the display is set, which shows that one missing handle of
    // the pair is enough for a refusal. The XCB and Wayland descriptors below do the same with the
    // connection and the surface.
    nullXlib.display = &sFakeDisplay;
    WGPUSurfaceSourceXCBWindow nullXcb = {};
    nullXcb.chain.sType = WGPUSType_SurfaceSourceXCBWindow;
    nullXcb.window = 3;
    WGPUSurfaceSourceWaylandSurface nullWayland = {};
    nullWayland.chain.sType = WGPUSType_SurfaceSourceWaylandSurface;
    nullWayland.display = &sFakeDisplay;
    WGPUSurfaceSourceMetalLayer metal = {};
    metal.chain.sType = WGPUSType_SurfaceSourceMetalLayer;
    // The layer is not null, so the only thing left to refuse is the kind of source.
    metal.layer = &sFakeDisplay;

    struct Case {
        const char* name;
        WGPUChainedStruct* chain;
        const char* message;
    };
    // HWND followed by CoreWindow.
    hwnd.chain.next = &coreWindow.chain;
    // Only the first line of the message is expected here, because the loop compares what Take has
    // cut; the full text is checked after the loop.
    const Case twoSources = {"two sources", &hwnd.chain,
                             "Expected chain root to match one of the following branch types with "
                             "optional extensions:"};
    const Case cases[] = {
        {"no chain", nullptr,
         "Surface cannot be created with [SurfaceDescriptor]. nextInChain is not specified."},
        twoSources,
        {"metal", &metal.chain, "Unsupported sType (SType::SurfaceSourceMetalLayer)"},
        {"null xlib window", &nullXlib.chain,
         "Invalid Xlib window: the display and the window must not be null."},
        {"null xcb connection", &nullXcb.chain,
         "Invalid XCB window: the connection and the window must not be null."},
        {"null wayland surface", &nullWayland.chain,
         "Invalid Wayland surface: the display and the surface must not be null."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        WGPUSurface surface = CreateSurface(testCase.chain);
        ASSERT_NE(surface, nullptr);
        EXPECT_TRUE(FromAPI(surface)->IsError());
        // No device is involved in creating a surface, so the refusal is logged by the instance,
        // and as exactly one message.
        EXPECT_EQ(TakeInstanceLogs(), std::vector<std::string>{testCase.message});
    }

    // The whole branch-mismatch text: every branch, then what was found.
    CreateSurface(&hwnd.chain);
    // The list is read directly because Take would cut the branch list away. The loop emptied it
    // in its last round, so the one message belongs to the surface just created.
    ASSERT_EQ(mInstanceLogs.size(), 1u);
    // The comparison stops before the first line that begins with "    at ", so whatever follows
    // there does not matter. Everything before it must match to the letter, including the comma
    // and the two spaces after the last type found.
    EXPECT_EQ(mInstanceLogs[0].substr(0, mInstanceLogs[0].find("\n    at ")),
              "Expected chain root to match one of the following branch types with optional "
              "extensions:\n"
              "  - [ SType::SurfaceSourceTarnelNativeWindow ]\n"
              "  - [ SType::SurfaceSourceMetalLayer ]\n"
              "  - [ SType::SurfaceSourceWindowsHWND ]\n"
              "  - [ SType::SurfaceDescriptorFromWindowsCoreWindow ]\n"
              "  - [ SType::SurfaceDescriptorFromWindowsUWPSwapChainPanel ]\n"
              "  - [ SType::SurfaceDescriptorFromWindowsWinUISwapChainPanel ]\n"
              "  - [ SType::SurfaceSourceXlibWindow ]\n"
              "  - [ SType::SurfaceSourceWaylandSurface ]\n"
              "  - [ SType::SurfaceSourceXCBWindow ]\n"
              "Instead found: ( SType::SurfaceSourceWindowsHWND, "
              "SType::SurfaceDescriptorFromWindowsCoreWindow,  )");
    // This message was read without Take, so it has to be removed by hand before the checks below.
    mInstanceLogs.clear();

    // Every operation of an error surface fails.
    WGPUSurface invalid = mSurfaces.front();
    // The first recorded surface is the one from the "no chain" case.
    WGPUSurfaceTexture surfaceTexture = CurrentTexture(invalid);
    EXPECT_EQ(surfaceTexture.texture, nullptr);
    EXPECT_EQ(surfaceTexture.status, WGPUSurfaceGetCurrentTextureStatus_Error);
    EXPECT_EQ(Procs().surfacePresent(invalid), WGPUStatus_Error);
    // One message comes from the acquisition and one from the present. Both reach the instance, as
    // an error surface never got a device.
    EXPECT_EQ(TakeInstanceLogs(),
              (std::vector<std::string>{"[Surface] is invalid.", "[Surface] is invalid."}));
}

TEST_F(SurfaceTest, LinuxWindowSourcesMakeSurfaces) {
    WGPUSurfaceSourceXCBWindow xcb = {};
    xcb.chain.sType = WGPUSType_SurfaceSourceXCBWindow;
    xcb.connection = &sFakeDisplay;
    xcb.window = 5;
    WGPUSurfaceSourceWaylandSurface wayland = {};
    wayland.chain.sType = WGPUSType_SurfaceSourceWaylandSurface;
    wayland.display = &sFakeDisplay;
    // The same fake address serves as display and surface, which is enough because only null
    // handles are refused.
    wayland.surface = &sFakeDisplay;

    // The native pointers stay valid for the whole test, since mSurfaces holds the handles until
    // TearDown.
    const Surface* xlibSurface = FromAPI(CreateXlibSurface("x"));
    const Surface* xcbSurface = FromAPI(CreateSurface(&xcb.chain));
    const Surface* waylandSurface = FromAPI(CreateSurface(&wayland.chain));
    EXPECT_EQ(TakeInstanceLogs(), std::vector<std::string>{});
    EXPECT_EQ(xlibSurface->GetType(), Surface::Type::XlibWindow);
    EXPECT_EQ(xlibSurface->GetXDisplay(), &sFakeDisplay);
    EXPECT_EQ(xlibSurface->GetXWindow(), 7u);
    // The label appears in quotes only when there is one; the unlabelled surfaces of other tests
    // print as [Surface].
    EXPECT_EQ(absl::StrFormat("%s", xlibSurface), "[Surface \"x\"]");
    EXPECT_EQ(xcbSurface->GetType(), Surface::Type::XCBWindow);
    EXPECT_EQ(xcbSurface->GetXCBWindow(), 5u);
    EXPECT_EQ(waylandSurface->GetType(), Surface::Type::WaylandSurface);
    EXPECT_STREQ(FormatSurfaceType(Surface::Type::WaylandSurface), "WaylandSurface");
}

TEST_F(SurfaceTest, CapabilitiesComeFromTheBackendOncePerAdapter) {
    WGPUSurface surface = CreateXlibSurface();
    WGPUSurfaceCapabilities first = {};
    WGPUSurfaceCapabilities second = {};
    ASSERT_EQ(Procs().surfaceGetCapabilities(surface, mAdapter, &first), WGPUStatus_Success);
    ASSERT_EQ(Procs().surfaceGetCapabilities(surface, mAdapter, &second), WGPUStatus_Success);
    // Two queries for the same adapter count once: the second was answered from the surface's
    // cache.
    EXPECT_EQ(FromAPI(surface)->GetCapabilityQueryCountForTesting(), 1u);
    for (const WGPUSurfaceCapabilities* capabilities : {&first, &second}) {
        EXPECT_EQ(capabilities->usages, WGPUTextureUsage_RenderAttachment);
        ASSERT_EQ(capabilities->formatCount, 1u);
        EXPECT_EQ(capabilities->formats[0], WGPUTextureFormat_BGRA8Unorm);
        ASSERT_EQ(capabilities->presentModeCount, 1u);
        EXPECT_EQ(capabilities->presentModes[0], WGPUPresentMode_Fifo);
        ASSERT_EQ(capabilities->alphaModeCount, 1u);
        // Auto is not listed as a mode of its own. It is a request that configuration resolves,
        // here to Opaque.
        EXPECT_EQ(capabilities->alphaModes[0], WGPUCompositeAlphaMode_Opaque);
    }
    // Separate arrays, each freed by the application.
    EXPECT_NE(first.formats, second.formats);
    Procs().surfaceCapabilitiesFreeMembers(first);
    Procs().surfaceCapabilitiesFreeMembers(second);
}

TEST_F(SurfaceTest, ConfigureResolvesAutoAndKeepsOnlyOtherViewFormats) {
    WGPUSurface surface = CreateXlibSurface();
    const WGPUTextureFormat viewFormats[] = {WGPUTextureFormat_BGRA8Unorm,
                                             WGPUTextureFormat_BGRA8UnormSrgb,
                                             WGPUTextureFormat_BGRA8Unorm};
    WGPUSurfaceConfiguration configuration = Configuration();
    // Of these three entries, the first and the last repeat the texture's own format and are
    // dropped, so only BGRA8UnormSrgb remains and the count goes from 3 to 1.
    configuration.viewFormatCount = 3;
    configuration.viewFormats = viewFormats;
    Procs().surfaceConfigure(surface, &configuration);
    EXPECT_EQ(TakeDeviceErrors(), std::vector<std::string>{});
    const SwapChainBase* swapChain = FromAPI(surface)->GetSwapChainForTesting();
    ASSERT_NE(swapChain, nullptr);
    EXPECT_TRUE(swapChain->IsAttached());
    // Auto was requested, and Opaque is the only alpha mode that the null backend offers.
    EXPECT_EQ(swapChain->GetAlphaMode(), wgpu::CompositeAlphaMode::Opaque);
    EXPECT_EQ(swapChain->GetViewFormats(),
              std::vector<wgpu::TextureFormat>{wgpu::TextureFormat::BGRA8UnormSrgb});
    // The textures of the swap chain are made from this descriptor, so it must carry the filtered
    // list and the configured size of 40 by 30.
    const TextureDescriptor descriptor = swapChain->GetSwapChainBaseTextureDescriptor();
    EXPECT_EQ(descriptor.viewFormatCount, 1u);
    EXPECT_EQ(descriptor.size.width, 40u);
    EXPECT_EQ(descriptor.size.height, 30u);
}

TEST_F(SurfaceTest, ConfigureRefusesWhatTheCapabilitiesOrTexturesDoNotAllow) {
    struct Case {
        const char* name;
        // A plain function pointer that edits one field of a fresh valid configuration, so no case
        // inherits the change of an earlier one.
        void (*change)(WGPUSurfaceConfiguration* configuration);
        // Null in the size case, where the first line is left unchecked and only the context line
        // is looked for.
        const char* message;
    };
    const Case cases[] = {
        {"present mode",
         [](WGPUSurfaceConfiguration* c) { c->presentMode = WGPUPresentMode_Undefined; },
         "Present mode (PresentMode::Undefined) is not supported by the adapter ([Adapter "
         "\"Null backend\"]) for this surface."},
        {"format", [](WGPUSurfaceConfiguration* c) { c->format = WGPUTextureFormat_RGBA8Unorm; },
         "Format (TextureFormat::RGBA8Unorm) is not supported by the adapter ([Adapter \"Null "
         "backend\"]) for this surface."},
        {"usage",
         [](WGPUSurfaceConfiguration* c) {
             // RenderAttachment alone would be accepted; CopySrc makes the set fail. The message
             // names the full request, not just the part that is not supported.
             c->usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
         },
         "Usages requested (TextureUsage::(CopySrc|RenderAttachment)) are not supported by the "
         "adapter ([Adapter \"Null backend\"]) which supports only "
         "TextureUsage::RenderAttachment for this surface."},
        {"alpha mode",
         [](WGPUSurfaceConfiguration* c) { c->alphaMode = WGPUCompositeAlphaMode_Premultiplied; },
         "Alpha mode (CompositeAlphaMode::Premultiplied) is not supported by the adapter "
         "([Adapter \"Null backend\"]) for this surface."},
        {"size", [](WGPUSurfaceConfiguration* c) { c->width = 1 << 20; }, nullptr},
    };
    WGPUSurface surface = CreateXlibSurface();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        WGPUSurfaceConfiguration configuration = Configuration();
        testCase.change(&configuration);
        Procs().surfaceConfigure(surface, &configuration);
        // The error goes to the device named in the configuration even though configuring failed.
        // The list is read directly because the context lines after the first are needed too.
        ASSERT_EQ(mDeviceErrors.size(), 1u);
        const std::string error = mDeviceErrors[0];
        if (testCase.message != nullptr) {
            EXPECT_EQ(error.substr(0, error.find('\n')), testCase.message);
        } else {
            // A width of 1 << 20 is 1048576 texels. The listed capabilities have no size limit, so
            // this is caught by the check that the device could create such textures, which adds
            // this context line.
            EXPECT_NE(error.find(" - While validating the configuration of [Surface] would "
                                 "produce valid textures\n"),
                      std::string::npos)
                << error;
        }
        // Configure adds this line to its errors whichever check failed, so it is expected in
        // every case.
        EXPECT_NE(error.find(" - While calling [Surface].Configure().\n"), std::string::npos)
            << error;
        // Emptied in each round, or the size check above would count the errors of earlier cases.
        mDeviceErrors.clear();
        // A failed configuration leaves the surface unconfigured.
        EXPECT_EQ(FromAPI(surface)->GetSwapChainForTesting(), nullptr);
    }
}

TEST_F(SurfaceTest, FramesAcquireOnceAndPresentReleases) {
    WGPUSurface surface = CreateXlibSurface("s");

    // Not configured yet: the instance hears of it.
    WGPUSurfaceTexture unconfigured = CurrentTexture(surface);
    EXPECT_EQ(unconfigured.texture, nullptr);
    EXPECT_EQ(unconfigured.status, WGPUSurfaceGetCurrentTextureStatus_Error);
    // A surface that was never configured has no current device, so the error falls back to the
    // instance.
    EXPECT_EQ(TakeInstanceLogs(), std::vector<std::string>{"[Surface \"s\"] is not configured."});

    WGPUSurfaceConfiguration configuration = Configuration();
    Procs().surfaceConfigure(surface, &configuration);
    // Configuring set the current device, so this failure shows up among the device errors and no
    // longer in the instance's log. Presenting needs a texture acquired in the same frame.
    EXPECT_EQ(Procs().surfacePresent(surface), WGPUStatus_Error);
    EXPECT_EQ(TakeDeviceErrors(),
              std::vector<std::string>{"GetCurrentTexture was not called on [Surface \"s\"] this "
                                       "frame prior to calling Present."});

    WGPUSurfaceTexture first = CurrentTexture(surface);
    // Until the next present, a second call returns the same texture. Each call hands out a
    // reference of its own, and CurrentTexture records both for release.
    WGPUSurfaceTexture again = CurrentTexture(surface);
    EXPECT_EQ(first.status, WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
    ASSERT_NE(first.texture, nullptr);
    EXPECT_EQ(first.texture, again.texture);
    const TextureBase* texture = FromAPI(first.texture);
    EXPECT_EQ(texture->GetLabel(), "of [Surface \"s\"]");
    EXPECT_EQ(texture->GetFormat().format, wgpu::TextureFormat::BGRA8Unorm);
    EXPECT_EQ(texture->GetSize().width, 40u);
    EXPECT_EQ(texture->GetUsage(), wgpu::TextureUsage::RenderAttachment);

    EXPECT_EQ(Procs().surfacePresent(surface), WGPUStatus_Success);
    // Presenting destroys the null swap chain's texture.
    EXPECT_TRUE(texture->IsDestroyed());
    WGPUSurfaceTexture next = CurrentTexture(surface);
    // Comparing addresses is meaningful here because the first texture is still referenced, so its
    // address cannot have been reused for the new one.
    EXPECT_NE(next.texture, first.texture);
    // Covers every call since the failed present: both acquisitions, the successful present and
    // the acquisition of the next frame.
    EXPECT_EQ(TakeDeviceErrors(), std::vector<std::string>{});
}

TEST_F(SurfaceTest, LostDeviceHandsOutErrorTextures) {
    WGPUSurface surface = CreateXlibSurface();
    WGPUSurfaceConfiguration configuration = Configuration();
    Procs().surfaceConfigure(surface, &configuration);
    // The device is lost after configuring, so the surface still has its swap chain and the
    // acquisition below goes through it.
    Procs().deviceForceLoss(mDevice, WGPUDeviceLostReason_Unknown, {"gone", WGPU_STRLEN});

    WGPUSurfaceTexture surfaceTexture = CurrentTexture(surface);
    // The loss is not visible in the status: the application gets a texture and a success, and
    // only the texture itself is in error.
    EXPECT_EQ(surfaceTexture.status, WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
    ASSERT_NE(surfaceTexture.texture, nullptr);
    const TextureBase* texture = FromAPI(surfaceTexture.texture);
    EXPECT_TRUE(texture->IsError());
    // The error texture still reports the configured 40 by 30 and the configured format, so code
    // that reads them back sees the values it asked for.
    EXPECT_EQ(texture->APIGetWidth(), 40u);
    EXPECT_EQ(texture->APIGetHeight(), 30u);
    EXPECT_EQ(texture->APIGetFormat(), wgpu::TextureFormat::BGRA8Unorm);
}

TEST_F(SurfaceTest, UnconfigureRecyclesTheSwapChainUntilTheNextConfigure) {
    WGPUSurface surface = CreateXlibSurface();
    WGPUSurfaceConfiguration configuration = Configuration();
    Procs().surfaceConfigure(surface, &configuration);
    // This reference keeps the swap chain alive after the surface lets go of it, so its attachment
    // can still be checked.
    Ref<SwapChainBase> firstSwapChain = FromAPI(surface)->GetSwapChainForTesting();
    // A texture is acquired but not presented, so the surface is unconfigured in the middle of a
    // frame.
    CurrentTexture(surface);

    Procs().surfaceUnconfigure(surface);
    EXPECT_EQ(TakeDeviceErrors(), std::vector<std::string>{});
    // Still attached: the next configuration on this device may take it over.
    EXPECT_TRUE(firstSwapChain->IsAttached());
    Procs().surfaceUnconfigure(surface);
    // The second call fails, yet the error reaches the device and not the instance: unconfiguring
    // drops the active swap chain but keeps the current device.
    EXPECT_EQ(TakeDeviceErrors(), std::vector<std::string>{"[Surface] is not configured."});

    // Another device: the recycled swap chain is detached and dropped.
    WGPUDevice other = MakeDevice();
    WGPUSurfaceConfiguration otherConfiguration = Configuration(other);
    Procs().surfaceConfigure(surface, &otherConfiguration);
    // Both devices write to the same list, so this rules out errors from the old device as well as
    // the new one.
    EXPECT_EQ(TakeDeviceErrors(), std::vector<std::string>{});
    EXPECT_FALSE(firstSwapChain->IsAttached());
    EXPECT_EQ(FromAPI(surface)->GetCurrentDevice(), FromAPI(other));

    // Reconfiguring detaches the current swap chain.
    Ref<SwapChainBase> secondSwapChain = FromAPI(surface)->GetSwapChainForTesting();
    // Even the same device and an identical configuration lead to a new swap chain. The old one
    // ends up detached while the surface's current one is attached, so the two cannot be the same
    // object.
    Procs().surfaceConfigure(surface, &otherConfiguration);
    EXPECT_FALSE(secondSwapChain->IsAttached());
    EXPECT_TRUE(FromAPI(surface)->GetSwapChainForTesting()->IsAttached());
}

}  // namespace
}  // namespace velt::native
