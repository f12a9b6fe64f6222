/*
 * Checks instance creation, the backend's discovery and debug-message routing against two loaders:
 * the system's own, through which lavapipe is reached, and a scriptable fake one that makes
 * creation fail at a chosen step. The fake is scripted through functions looked up in the same
 * loaded copy, before the code under test opens it. The routing tests create a real VkDevice, give
 * it a name that starts with a debug prefix, register a listener under that prefix and send
 * messages through the instance's messenger. The message filter needs no Vulkan and is run
 * straight from a table.
 */
#include "velt/native/vulkan/BackendVk.h"

#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "velt/foundation/SharedLibrary.h"
#include "velt/native/Error.h"
#include "velt/native/vulkan/UtilsVulkan.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {
namespace {

// Under a loaded machine the Vulkan test binary was seen ending on SIGPIPE mid-run, with no test
// failing and no sanitizer report. With the signal ignored, such a write returns EPIPE: a test
// that writes to a pipe fails with its own message, and a library writing to a closed pipe or
// socket (the driver's window-system probes, the output pipe) no longer ends the whole binary.
#if !defined(_WIN32)
[[maybe_unused]] const bool kVulkanTestsIgnoreSigpipe = [] {
    // The signal setting is process-wide, and this runs as a static initializer so that it is in
    // place before a test starts; the bool only gives the lambda something to initialize.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();
#endif

using ::testing::HasSubstr;

// The fake loader, opened by the test too so that it can script it (the
// dynamic loader hands both openers the same copy).
class FakeLoader {
  public:
    // ASSERT macros return from the enclosing function and cannot be used in a constructor, so
    // failures here are recorded with EXPECT.
    FakeLoader() {
        EXPECT_TRUE(
            mLibrary.Open(std::string(VELT_FAKE_VULKAN_LOADER_DIR) + VELT_FAKE_VULKAN_LOADER_NAME));
        EXPECT_TRUE(mLibrary.GetProc(&mSetScript, "veltFakeLoaderSetScript"));
        EXPECT_TRUE(mLibrary.GetProc(&mCalls, "veltFakeLoaderProcAddrCalls"));
    }
    // A null `missingProc` leaves no function out. In the cases below, an `apiVersion` of 0 stands
    // for a loader without vkEnumerateInstanceVersion, and a `createResult` of VK_SUCCESS still
    // comes without a VkInstance handle.
    void SetScript(const char* missingProc, uint32_t apiVersion, VkResult createResult) {
        mSetScript(missingProc, apiVersion, createResult);
    }
    // Read as a running count: the same value before and after a step shows that the step looked
    // nothing up in the loader.
    uint32_t ProcAddrCalls() const { return mCalls(); }

  private:
    // The two function pointers below point into this library, and the script lives in its loaded
    // copy, so a FakeLoader has to stay alive while the code under test runs.
    SharedLibrary mLibrary;
    void (*mSetScript)(const char*, uint32_t, int32_t) = nullptr;
    uint32_t (*mCalls)() = nullptr;
};

using VulkanInstanceTest = VulkanTest;

TEST_F(VulkanInstanceTest, LavapipeInstanceListsPhysicalDevices) {
    ResultOrError<Ref<VulkanInstance>> created =
        VulkanInstance::Create(Instance(), DriverKind::SystemDriver);
    // The streamed operand is evaluated only when the assertion fails, so AcquireError is not
    // called on a successful result.
    ASSERT_FALSE(created.IsError()) << created.AcquireError()->GetMessage();
    Ref<VulkanInstance> vulkanInstance = created.AcquireSuccess();
    EXPECT_NE(vulkanInstance->GetVkInstance(), VK_NULL_HANDLE);
    EXPECT_GE(vulkanInstance->GetVkPhysicalDevices().size(), 1u);
    const VulkanInstanceInfo& info = vulkanInstance->GetGlobalInfo();
    // Backend validation asks for the validation layer, which brings its own
    // extensions, and the requested version is never above 1.3. Wine's
    // vulkan-1.dll lists no layer: there the instance is made without it.
#if defined(_WIN32)
    EXPECT_FALSE(info.layers.Has(VulkanLayer::Validation));
#else
    EXPECT_TRUE(info.layers.Has(VulkanLayer::Validation));
    EXPECT_TRUE(info.HasExtension(InstanceExtension::ValidationFeatures));
#endif
    EXPECT_TRUE(info.HasExtension(InstanceExtension::DebugUtils));
    // 1.1 is the lowest version creation accepts; the loader error cases below show 1.0 being
    // refused.
    EXPECT_GE(info.apiVersion, uint32_t{VK_API_VERSION_1_1});
    EXPECT_NE(vulkanInstance->GetFunctions().CreateDevice, nullptr);
}

// Without validation the enabled extensions are exactly the known ones the
// loader offers (with those promoted by its version), as vulkaninfo lists
// them.
TEST_F(VulkanInstanceTest, EnabledExtensionsMatchVulkaninfo) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoHostToolsOnWindows;
#else
    // vulkaninfo has been seen to print nothing once on a heavily loaded machine:
    // try it a few times, without a display so that it needs no window server.
    std::string summary;
    for (int attempt = 0; attempt < 3; ++attempt) {
        summary = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY vulkaninfo --summary 2>/dev/null");
        if (summary.find("Instance Extensions") != std::string::npos) {
            break;
        }
    }
    // Must be fatal: without the heading, find returns npos and the substr on the next line would
    // throw.
    ASSERT_THAT(summary, HasSubstr("Instance Extensions")) << "vulkaninfo did not run";
    std::string section = summary.substr(summary.find("Instance Extensions"));
    // If no layer heading follows, find returns npos and the section simply runs to the end of the
    // output.
    section = section.substr(0, section.find("Instance Layers"));
    std::set<std::string> offered;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches only at the start of the line, so headings and indented
        // text are passed over. A line such as "VK_KHR_surface : extension revision 25" yields
        // "VK_KHR_surface", cut at the first space or colon.
        if (line.rfind("VK_", 0) == 0) {
            offered.insert(line.substr(0, line.find_first_of(" :")));
        }
    }
    ASSERT_FALSE(offered.empty());

    // The validation layer would add its own extensions to the enabled set and spoil the
    // comparison, so this test makes an instance without backend validation.
    WGPUInstance plain = MakeInstance(/*backendValidation=*/false);
    ResultOrError<Ref<VulkanInstance>> created =
        VulkanInstance::Create(FromAPI(plain), DriverKind::SystemDriver);
    ASSERT_FALSE(created.IsError()) << created.AcquireError()->GetMessage();
    Ref<VulkanInstance> vulkanInstance = created.AcquireSuccess();
    const VulkanInstanceInfo& info = vulkanInstance->GetGlobalInfo();
    EXPECT_TRUE(info.layers.Empty());

    std::set<std::string> expected;
    std::set<std::string> enabled;
    for (uint32_t i = 0; i < InstanceExtensionSet::kCount; ++i) {
        const InstanceExtensionInfo& row =
            GetInstanceExtensionInfo(static_cast<InstanceExtension>(i));
        // An extension already promoted to core counts as present even when vulkaninfo does not
        // list it: with an apiVersion of 1.3, a row promoted in 1.1 is expected either way.
        if (offered.count(row.name) != 0 || row.versionPromoted <= info.apiVersion) {
            expected.insert(row.name);
        }
        if (info.HasExtension(row.extension)) {
            enabled.insert(row.name);
        }
    }
    EXPECT_EQ(enabled, expected);
    // The window-system surfaces of this platform are enabled when offered.
    for (const char* surface :
         {"VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"}) {
        // count on a set is 0 or 1, so this also catches a surface that is enabled without being
        // offered.
        EXPECT_EQ(enabled.count(surface), offered.count(surface)) << surface;
    }
#endif
}

// One way for VulkanInstance::Create to fail: the loader to open, the script for the fake one, and
// the exact error expected.
struct LoaderErrorCase {
    const char* name;
    const char* loader;  // null: the fake loader
    // The function the fake loader claims not to have, or null to leave all in place.
    const char* missingProc;
    uint32_t apiVersion;
    VkResult createResult;
    InternalErrorType type;
    std::string message;
};

// VulkanTest is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class VulkanLoaderErrorTest : public VulkanTest,
                              public ::testing::WithParamInterface<LoaderErrorCase> {};

TEST_P(VulkanLoaderErrorTest, FailsWithMessage) {
    const LoaderErrorCase& row = GetParam();
    FakeLoader fake;
    // Set for every row, though it has no effect on the one that names another library.
    fake.SetScript(row.missingProc, row.apiVersion, row.createResult);
    ResultOrError<Ref<VulkanInstance>> created =
        VulkanInstance::Create(Instance(), DriverKind::SystemDriver,
                               row.loader != nullptr ? row.loader : VELT_FAKE_VULKAN_LOADER_NAME);
    ASSERT_TRUE(created.IsError());
    std::unique_ptr<ErrorData> error = created.AcquireError();
    EXPECT_EQ(error->GetType(), row.type);
    // The whole message is compared, so context added around an error on its way out of Create
    // would fail the test as well.
    EXPECT_EQ(error->GetMessage(), row.message);
}

// A system library that is no Vulkan loader.
#if defined(_WIN32)
constexpr char kLibraryWithoutVulkan[] = "kernel32.dll";
#else
// It has to open without trouble, so that the failure comes from looking up vkGetInstanceProcAddr
// and not from loading the library.
constexpr char kLibraryWithoutVulkan[] = "libm.so.6";
#endif

// The rows follow the order in which creation can fail: entry point, global functions, version,
// vkCreateInstance itself, then a success without a handle. The versions in the messages are
// hexadecimal: Vulkan puts the major number at bit 22 and the minor at bit 12, so 1.0 is 400000
// and 1.1 is 401000. A missing version function and a reported 1.0 therefore give the same text.
const LoaderErrorCase kLoaderErrorCases[] = {
    {"NoGetInstanceProcAddr", kLibraryWithoutVulkan, nullptr, VK_API_VERSION_1_3, VK_SUCCESS,
     InternalErrorType::Internal, "Couldn't get vkGetInstanceProcAddr"},
    {"MissingGlobalProc", nullptr, "vkEnumerateInstanceLayerProperties", VK_API_VERSION_1_3,
     VK_SUCCESS, InternalErrorType::Internal,
     "Couldn't get proc vkEnumerateInstanceLayerProperties"},
    {"MissingCreateInstance", nullptr, "vkCreateInstance", VK_API_VERSION_1_3, VK_SUCCESS,
     InternalErrorType::Internal, "Couldn't get proc vkCreateInstance"},
    // A loader without vkEnumerateInstanceVersion is a Vulkan 1.0 loader.
    {"OldLoader", nullptr, nullptr, 0, VK_SUCCESS, InternalErrorType::Internal,
     "Vulkan API version (400000) was not at least VK_API_VERSION_1_1 (401000)."},
    {"Vulkan10Loader", nullptr, nullptr, VK_API_VERSION_1_0, VK_SUCCESS,
     InternalErrorType::Internal,
     "Vulkan API version (400000) was not at least VK_API_VERSION_1_1 (401000)."},
    {"CreateInstanceFails", nullptr, nullptr, VK_API_VERSION_1_3, VK_ERROR_INITIALIZATION_FAILED,
     InternalErrorType::Internal, "vkCreateInstance failed with VK_ERROR_INITIALIZATION_FAILED"},
    {"CreateInstanceWithoutHandle", nullptr, nullptr, VK_API_VERSION_1_3, VK_SUCCESS,
     InternalErrorType::Validation, "Failed to create VkInstance"},
};

// The case name becomes the test name's suffix, as in FailsWithMessage/OldLoader, so gtest needs
// it unique in the table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(,
                         VulkanLoaderErrorTest,
                         ::testing::ValuesIn(kLoaderErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every candidate is named: the system's own search first, then each prefix.
TEST_F(VulkanInstanceTest, MissingLoaderListsEverySearchedPath) {
    constexpr char kName[] = "libvelt_no_such_vulkan.so.1";
    ResultOrError<Ref<VulkanInstance>> created =
        VulkanInstance::Create(Instance(), DriverKind::SystemDriver, kName);
    ASSERT_TRUE(created.IsError());
    std::vector<std::string> candidates = {kName};
    for (const std::string& prefix : Instance()->GetLibrarySearchPaths()) {
        // An empty prefix would only repeat the bare name, which is already the first candidate.
        if (!prefix.empty()) {
            candidates.push_back(prefix + kName);
        }
    }
    ASSERT_GE(candidates.size(), 2u);
    // The first usable prefix is the fake loader's directory, which lets the other tests pass just
    // its file name.
    EXPECT_EQ(candidates[1], std::string(VELT_FAKE_VULKAN_LOADER_DIR) + kName);
    std::unique_ptr<ErrorData> error = created.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
    EXPECT_EQ(error->GetMessage(), absl::StrCat("Couldn't load Vulkan. Searched ",
                                                absl::StrJoin(candidates, ", "), "."));
}

// A failed attempt is warned about once and never retried; a forced
// fallback loads nothing.
TEST_F(VulkanInstanceTest, BackendAttemptsTheLoaderOnce) {
    FakeLoader fake;
    // Acts as a loader that is too old: the library opens and its functions are looked up, so
    // calls are counted, and then the version check fails.
    fake.SetScript(nullptr, 0, VK_SUCCESS);
    Backend backend(Instance(), VELT_FAKE_VULKAN_LOADER_NAME);

    WGPURequestAdapterOptions options = {};
    options.featureLevel = WGPUFeatureLevel_Core;
    // The forced fallback goes first on purpose. Each driver kind gets one attempt, so the later
    // request also proves that this one did not use it up.
    options.forceFallbackAdapter = 1;
    EXPECT_TRUE(backend.DiscoverPhysicalDevices(options).empty());
    // Still zero, so neither constructing the Backend nor the forced fallback touched the loader.
    EXPECT_EQ(fake.ProcAddrCalls(), 0u);

    options.forceFallbackAdapter = 0;
    EXPECT_TRUE(backend.DiscoverPhysicalDevices(options).empty());
    const uint32_t calls = fake.ProcAddrCalls();
    EXPECT_GT(calls, 0u);
    std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], HasSubstr("Vulkan API version (400000) was not at least"));

    // Same request as before: the unchanged count shows that the loader was not asked again, and
    // the empty log that the warning was not repeated. The earlier TakeLog had to remove the first
    // warning for this to work.
    EXPECT_TRUE(backend.DiscoverPhysicalDevices(options).empty());
    EXPECT_EQ(fake.ProcAddrCalls(), calls);
    EXPECT_TRUE(TakeLog().empty());
}

// Through the instance, a Vulkan request reaches lavapipe.
TEST_F(VulkanInstanceTest, RequestAdapterFindsLavapipe) {
    WGPUAdapter adapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
    ASSERT_NE(adapter, nullptr) << absl::StrJoin(TakeLog(), "\n");
    WGPUAdapterInfo info = {};
    ASSERT_EQ(Procs().adapterGetInfo(adapter, &info), WGPUStatus_Success);
    EXPECT_EQ(info.backendType, WGPUBackendType_Vulkan);
    EXPECT_EQ(info.adapterType, WGPUAdapterType_CPU);
    // The device name comes as a pointer and a length, so the length is passed instead of relying
    // on a terminator. The copy must be made before the members are freed below.
    std::string name(info.device.data, info.device.length);
    EXPECT_THAT(name, HasSubstr("llvmpipe"));
    Procs().adapterInfoFreeMembers(info);
    Procs().adapterRelease(adapter);

    // Lavapipe reports itself as a CPU adapter, yet a forced fallback still gets null, because the
    // Vulkan backend finds nothing for such a request.
    EXPECT_EQ(RequestAdapter(mInstance, WGPUBackendType_Vulkan, WGPUFeatureLevel_Core,
                             /*forceFallback=*/true),
              nullptr);
}

// A listener that keeps what it is handed.
class RecordingListener : public DebugMessageListener {
  public:
    explicit RecordingListener(std::string prefix) : mPrefix(std::move(prefix)) {}
    const std::string& GetDebugPrefix() const override { return mPrefix; }
    // Runs with the instance's listener mutex held, so it only stores the text and calls nothing
    // on the instance.
    void OnDebugMessage(std::string message) override { messages.push_back(std::move(message)); }

    std::vector<std::string> messages;

  private:
    std::string mPrefix;
};

TEST_F(VulkanInstanceTest, ListenerRegistrationKeepsTheFirst) {
    ResultOrError<Ref<VulkanInstance>> created =
        VulkanInstance::Create(Instance(), DriverKind::SystemDriver);
    ASSERT_FALSE(created.IsError());
    Ref<VulkanInstance> vulkanInstance = created.AcquireSuccess();
    RecordingListener first("VeltDbg=900");
    RecordingListener second("VeltDbg=900");
    vulkanInstance->RegisterMessageListener(&first);
    // Ignored, as the prefix is taken: "a" below goes to `first`, and `second` stays empty.
    vulkanInstance->RegisterMessageListener(&second);
    EXPECT_TRUE(vulkanInstance->RouteMessageToDevice("VeltDbg=900", "a"));
    // "VeltDbg=9" is the beginning of the registered prefix but not equal to it; only the whole
    // string may match, or device 9 would receive the messages of device 900.
    EXPECT_FALSE(vulkanInstance->RouteMessageToDevice("VeltDbg=9", "b"));
    EXPECT_EQ(first.messages, std::vector<std::string>{"a"});
    EXPECT_TRUE(second.messages.empty());
    // Removal goes by prefix and not by listener, so unregistering `second`, which was never
    // stored, takes out the entry of `first`, and "c" finds no receiver.
    vulkanInstance->UnregisterMessageListener(&second);
    EXPECT_FALSE(vulkanInstance->RouteMessageToDevice("VeltDbg=900", "c"));
}

// A real VkDevice named as a Velt device's, and the validation layer's
// messages about it.
class DebugRoutingTest : public VulkanTest {
  protected:
    void SetUp() override {
        VulkanTest::SetUp();
        ResultOrError<Ref<VulkanInstance>> created =
            VulkanInstance::Create(Instance(), DriverKind::SystemDriver);
        ASSERT_FALSE(created.IsError()) << created.AcquireError()->GetMessage();
        mVulkanInstance = created.AcquireSuccess();
        const VulkanFunctions& fn = mVulkanInstance->GetFunctions();
        ASSERT_NE(fn.SetDebugUtilsObjectNameEXT, nullptr);

        float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo = {};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        // The tests never submit to this queue, so family 0 is taken without looking at what it
        // supports.
        queueInfo.queueFamilyIndex = 0;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkDeviceCreateInfo deviceInfo = {};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        ASSERT_EQ(fn.CreateDevice(mVulkanInstance->GetVkPhysicalDevices()[0], &deviceInfo, nullptr,
                                  &mDevice),
                  VK_SUCCESS);

        mPrefix = NextDebugNamePrefix();
        mListener = std::make_unique<RecordingListener>(mPrefix);
        // The full name starts with the prefix, in the form "VeltDbg=999999;Velt_Device" used
        // below. The listener is registered under the prefix alone, so routing has to split it off
        // the object's name.
        mDeviceName = MakeDebugName(mPrefix, "Velt_Device", "");
        VkDebugUtilsObjectNameInfoEXT nameInfo = {};
        nameInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
        nameInfo.objectType = VK_OBJECT_TYPE_DEVICE;
        nameInfo.objectHandle = reinterpret_cast<uint64_t>(mDevice);
        nameInfo.pObjectName = mDeviceName.c_str();
        // Tells the layers the name too, so that the validation layer's own messages about this
        // device carry it. InvalidCallIsRoutedToItsDevice depends on that, since it passes no name
        // itself.
        ASSERT_EQ(fn.SetDebugUtilsObjectNameEXT(mDevice, &nameInfo), VK_SUCCESS);
        mVulkanInstance->RegisterMessageListener(mListener.get());
    }

    void TearDown() override {
        if (mVulkanInstance != nullptr) {
            mVulkanInstance->UnregisterMessageListener(mListener.get());
            if (mDevice != VK_NULL_HANDLE) {
                // A VkDevice must be destroyed before its VkInstance, so this comes before the
                // reference to the instance is dropped.
                mVulkanInstance->GetFunctions().DestroyDevice(mDevice, nullptr);
            }
            mVulkanInstance = nullptr;
        }
        VulkanTest::TearDown();
    }

    // Sends a message of `severity` naming the given objects through the
    // loader and the layers to the instance's messenger.
    void Submit(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                const char* idName,
                const char* text,
                std::vector<VkDebugUtilsObjectNameInfoEXT> objects) {
        VkDebugUtilsMessengerCallbackDataEXT data = {};
        data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
        data.pMessageIdName = idName;
        data.pMessage = text;
        data.objectCount = static_cast<uint32_t>(objects.size());
        // Only pointers are stored, both here and in each object's name, so the vector and the
        // strings behind the names must last until the submit call returns.
        data.pObjects = objects.data();
        // The tests look at the listener right after this call, so they count on the messenger
        // having run by the time it returns.
        mVulkanInstance->GetFunctions().SubmitDebugUtilsMessageEXT(
            mVulkanInstance->GetVkInstance(), severity,
            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data);
    }

    // The type and handle are those of the real device whatever `name` says, so the routing tests
    // differ in the name alone. `name` is borrowed, not copied.
    VkDebugUtilsObjectNameInfoEXT DeviceObject(const char* name) {
        VkDebugUtilsObjectNameInfoEXT object = {};
        object.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
        object.objectType = VK_OBJECT_TYPE_DEVICE;
        object.objectHandle = reinterpret_cast<uint64_t>(mDevice);
        object.pObjectName = name;
        return object;
    }

    Ref<VulkanInstance> mVulkanInstance;
    VkDevice mDevice = VK_NULL_HANDLE;
    std::string mPrefix;
    std::string mDeviceName;
    // The instance holds a plain pointer to this listener, so TearDown unregisters it before the
    // fixture frees it.
    std::unique_ptr<RecordingListener> mListener;
};

// The layer's error about an invalid call on the named device reaches it.
TEST_F(DebugRoutingTest, InvalidCallIsRoutedToItsDevice) {
    if (!mVulkanInstance->GetGlobalInfo().layers.Has(VulkanLayer::Validation)) {
        GTEST_SKIP() << "no validation layer: the loader lists none (Wine's vulkan-1.dll lists "
                        "no layers)";
    }
    // No Velt device exists here to load device-level functions, so the test fetches the two it
    // needs for its bare VkDevice.
    auto createBuffer = reinterpret_cast<PFN_vkCreateBuffer>(
        mVulkanInstance->GetFunctions().GetDeviceProcAddr(mDevice, "vkCreateBuffer"));
    auto destroyBuffer = reinterpret_cast<PFN_vkDestroyBuffer>(
        mVulkanInstance->GetFunctions().GetDeviceProcAddr(mDevice, "vkDestroyBuffer"));
    ASSERT_NE(createBuffer, nullptr);
    VkBufferCreateInfo bufferInfo = {};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 0;  // VUID-VkBufferCreateInfo-size-00912
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // The result is not checked because the call is invalid: a buffer may or may not come back.
    // The handle starts as null, so the test below it destroys one only if it was really made.
    createBuffer(mDevice, &bufferInfo, nullptr, &buffer);
    if (buffer != VK_NULL_HANDLE) {
        destroyBuffer(mDevice, buffer, nullptr);
    }
    ASSERT_FALSE(mListener->messages.empty());
    EXPECT_THAT(mListener->messages[0], HasSubstr("VUID-VkBufferCreateInfo-size-00912"));
}

TEST_F(DebugRoutingTest, ErrorsGoToTheFirstRegisteredPrefix) {
    std::string unregistered = "VeltDbg=999999;Velt_Device";
    // The first object has no prefix and the second has one that nobody registered; the router
    // must pass over both and go on to the third instead of giving up.
    Submit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "VUID-test", "routed",
           {DeviceObject("Velt_Buffer"), DeviceObject(unregistered.c_str()),
            DeviceObject(mDeviceName.c_str())});
    EXPECT_EQ(mListener->messages, std::vector<std::string>{"routed"});
}

TEST_F(DebugRoutingTest, WarningsAndUnroutedErrorsAreLogged) {
    ::testing::internal::CaptureStderr();
    // It names the registered device and is logged all the same, as only errors are routed. The
    // missing id name is printed as "nullptr".
    Submit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, nullptr, "a warning",
           {DeviceObject(mDeviceName.c_str())});
    Submit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "VUID-x", "nobody's",
           {DeviceObject("VeltDbg=999999;Velt_Device")});
    std::string logged = ::testing::internal::GetCapturedStderr();
    // Logged debug messages are otherwise expected to stay at none, and this test causes two on
    // purpose: the warning and the error without a receiver.
    mExpectedLoggedMessages = 2;
    EXPECT_TRUE(mListener->messages.empty());
    EXPECT_THAT(logged, HasSubstr("Warning: nullptr: a warning\n"));
    EXPECT_THAT(logged, HasSubstr("Error: VUID-x: nobody's\n"));
}

// Both messages are errors that name the registered device, so an empty listener means they were
// dropped and not that no receiver was found. The second has extra text around its id name and
// before its message, so the filter must search inside the strings.
TEST_F(DebugRoutingTest, SuccessAndFilteredMessagesAreDropped) {
    Submit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "VUID-x", "VK_SUCCESS",
           {DeviceObject(mDeviceName.c_str())});
    Submit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
           "Validation VUID-vkCmdCopyBufferToImage-pRegions-00173 x",
           "text: Detected overlap between source and dest regions in memory.",
           {DeviceObject(mDeviceName.c_str())});
    EXPECT_TRUE(mListener->messages.empty());
}

struct FilterCase {
    const char* name;
    // May be null, as a message can come without an id name; such a message is not filtered,
    // whatever its text.
    const char* id;
    const char* text;
    bool filtered;
};

// A message is dropped only if its id name and its text both match the same known false positive,
// each anywhere inside the string; the rows with just one match must stay visible.
const FilterCase kFilterCases[] = {
    {"BothMatch", "UNASSIGNED-CoreValidation-Shader-OutputNotConsumed",
     "fragment shader writes to output location 0 with no matching attachment", true},
    {"IdInside", "[ NVIDIA-perf ]", "x vkBindImageMemory: memoryTypeIndex y", true},
    {"OnlyId", "VUID-VkGraphicsPipelineCreateInfo-pStages-06896", "something else", false},
    {"OnlyText", "VUID-other", "contains fragment shader state, but stages", false},
    {"NoIdName", nullptr, "contains fragment shader state, but stages", false},
};

// The filter looks only at its two strings, so this suite does without the Vulkan fixture and its
// instance.
class DebugMessageFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DebugMessageFilterTest, Matches) {
    EXPECT_EQ(IsFilteredDebugMessage(GetParam().id, GetParam().text), GetParam().filtered);
}

INSTANTIATE_TEST_SUITE_P(,
                         DebugMessageFilterTest,
                         ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native::vulkan
