// Test helpers of the Vulkan backend: an instance with backend validation on
// (so the validation layers run) and a log callback that keeps every
// warning, lavapipe selected as the driver, and a check that no validation
// message was logged during a test; a lavapipe device fixture, whose device
// the tests of a suite may share while each leaves it as it was made.
#ifndef VELT_NATIVE_VULKAN_VULKANTESTHELPERS_H_
#define VELT_NATIVE_VULKAN_VULKANTESTHELPERS_H_

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/Backends_autogen.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ErrorScope.h"
#include "velt/native/FeaturesSet.h"
#include "velt/native/Instance.h"
#include "velt/native/Limits.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/ProcTable.h"
#include "velt/native/vulkan/BackendVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "webgpu/webgpu.h"

namespace velt::platform {
class Platform;
}  // namespace velt::platform

namespace velt::native::vulkan {

inline const VeltProcTable& Procs() {
    return *GetProcs();
}

// Makes the loader find lavapipe only, unless the environment chose already.
// Also keeps the validation layer and lavapipe loaded for the whole process:
// each leaks state of its own (see the suppressions in BackendVk_test.cc),
// and a library that stays loaded lets the leak checker name it. In the
// Windows build nothing is done here: Wine's vulkan-1.dll hands the calls to
// the host's loader, which reads the environment the stage gave the process.
inline void SelectLavapipe() {
#if !defined(_WIN32)
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", /*overwrite=*/0);
    static void* layer = dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    (void)layer;
    static void* driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)driver;
#endif
}

// A build without the SPIR-V validator (SPIRV-Tools) hands no SPIR-V to the
// driver, the backend's own included: no shader module, and so no pipeline,
// is made. Tests that need one skip there with this reason.
inline constexpr bool kBuildValidatesSpirv = VELT_SPIRV_READER != 0;
inline constexpr char kNoSpirvValidator[] =
    "this build has no SPIR-V validator (SPIRV-Tools), so the backend makes no shader modules";
#define VELT_SKIP_WITHOUT_SPIRV_VALIDATOR()           \
    do {                                              \
        if (!kBuildValidatesSpirv) {                  \
            GTEST_SKIP() << kNoSpirvValidator;        \
        }                                             \
    } while (0)

// Why a check that needs a host tool is skipped in the Windows build.
inline constexpr char kNoHostToolsOnWindows[] =
    "a Windows program cannot run the host's vulkaninfo or spirv-val; the native stage runs "
    "this check";

#if !defined(_WIN32)
// The standard output of `command`, or empty when it cannot run.
inline std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t read;
    while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, read);
    }
    pclose(pipe);
    return output;
}
#endif

class VulkanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SelectLavapipe();
        mLoggedBefore = GetLoggedDebugMessageCountForTesting();
        // A fixture-owned platform lives no longer than the test, so an
        // instance using one is never shared.
        if (mShareInstance && mPlatform == nullptr) {
            mInstance = SharedInstance();
        } else {
            mInstance = MakeInstance(/*backendValidation=*/true);
        }
        ASSERT_NE(mInstance, nullptr);
    }

    void TearDown() override {
        for (WGPUInstance instance : mInstances) {
            Procs().instanceRelease(instance);
        }
        if (mInstance != nullptr && IsShared(mInstance)) {
            // An own instance would cancel its leftover events on release;
            // the shared one delivers those that are ready now, while the
            // fixture they may point into is still alive.
            Procs().instanceProcessEvents(mInstance);
        }
        {
            std::lock_guard<std::mutex> lock(sLogRouteMutex);
            if (sRunningTest == this) {
                sRunningTest = nullptr;
            }
        }
        // Any validation message during a test is a failure.
        EXPECT_EQ(GetLoggedDebugMessageCountForTesting(), mLoggedBefore + mExpectedLoggedMessages)
            << "validation messages were logged";
    }

    // A new instance, released by TearDown, whose library search has the
    // fake loader's folder as extra path.
    WGPUInstance MakeInstance(bool backendValidation) {
        WGPUInstance instance = CreateInstance(backendValidation, this);
        if (instance != nullptr) {
            mInstances.push_back(instance);
        }
        return instance;
    }

    // A new instance as MakeInstance makes it, which the caller releases.
    WGPUInstance MakeInstanceReleasedByCaller(bool backendValidation) {
        return CreateInstance(backendValidation, this);
    }

    InstanceBase* Instance() const { return FromAPI(mInstance); }

    std::vector<std::string> TakeLog() {
        std::lock_guard<std::mutex> lock(mLogMutex);
        return std::move(mLog);
    }

    // The adapter of `backend`, or null.
    WGPUAdapter RequestAdapter(WGPUInstance instance,
                               WGPUBackendType backend,
                               WGPUFeatureLevel level = WGPUFeatureLevel_Core,
                               bool forceFallback = false) {
        WGPURequestAdapterOptions options = {};
        options.featureLevel = level;
        options.backendType = backend;
        options.forceFallbackAdapter = forceFallback;
        WGPUAdapter adapter = nullptr;
        WGPURequestAdapterCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter result, WGPUStringView,
                                   void* userdata1,
                                   void*) { *static_cast<WGPUAdapter*>(userdata1) = result; };
        callbackInfo.userdata1 = &adapter;
        WGPUFutureWaitInfo wait = {Procs().instanceRequestAdapter(instance, &options, callbackInfo),
                                   0};
        Procs().instanceWaitAny(instance, 1, &wait, UINT64_MAX);
        return adapter;
    }

    WGPUInstance mInstance = nullptr;
    // Instances made from then on allow the experimental features; set
    // before SetUp for the fixture's own instance.
    bool mAllowUnsafeApis = false;
    // Messages a test logs on purpose.
    uint64_t mExpectedLoggedMessages = 0;
    // The platform of instances made from then on (the default when null);
    // set before SetUp for the fixture's own instance.
    platform::Platform* mPlatform = nullptr;
    // Set, before SetUp, by fixtures whose tests leave the instance as they
    // found it: mInstance is then the test process's instance of the same
    // configuration, made (and its Vulkan instance and adapters discovered)
    // once, instead of one of the test's own. Tests of the instance itself
    // (its loader, its warnings said once, its listeners) keep their own.
    bool mShareInstance = false;

  private:
    // Instances shared by the tests of this process, one per configuration
    // (the unsafe-APIs setting; backend validation is always on). Released
    // after the last test, with the validation layer and lavapipe still
    // loaded.
    class SharedInstances : public ::testing::Environment {
      public:
        void TearDown() override {
            for (WGPUInstance& instance : sSharedInstances) {
                if (instance != nullptr) {
                    Procs().instanceRelease(instance);
                    instance = nullptr;
                }
            }
        }
    };

    // The shared instance of this fixture's configuration; its log goes to
    // the fixture of the test running from now on.
    WGPUInstance SharedInstance() {
        {
            std::lock_guard<std::mutex> lock(sLogRouteMutex);
            sRunningTest = this;
        }
        static ::testing::Environment* const environment =
            ::testing::AddGlobalTestEnvironment(new SharedInstances());
        (void)environment;
        WGPUInstance& shared = sSharedInstances[mAllowUnsafeApis ? 1 : 0];
        if (shared == nullptr) {
            shared = CreateInstance(/*backendValidation=*/true, /*logTo=*/nullptr);
        }
        return shared;
    }

  protected:
    // What goes on while no test runs, for the failure that a message
    // logged then is.
    static void SetLogContext(std::string context) {
        std::lock_guard<std::mutex> lock(sLogRouteMutex);
        sLogContext = std::move(context);
    }

    static bool IsShared(WGPUInstance instance) {
        for (WGPUInstance shared : sSharedInstances) {
            if (shared == instance) {
                return true;
            }
        }
        return false;
    }

  private:
    // An instance whose log goes to `logTo`, or, when null, to the fixture of
    // the test running when the message comes.
    WGPUInstance CreateInstance(bool backendValidation, VulkanTest* logTo) {
        static const char* kExtraPaths[] = {VELT_FAKE_VULKAN_LOADER_DIR};
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        velt.platform = mPlatform;
        velt.extraSearchPathCount = 1;
        velt.extraSearchPaths = kExtraPaths;
        velt.validationLevel = backendValidation ? 0 : 2;
        velt.logCallback.callback = [](WGPULoggingType type, WGPUStringView message,
                                       void* userdata1, void*) {
            std::string text(message.data,
                             message.length == WGPU_STRLEN ? strlen(message.data) : message.length);
            if (userdata1 != nullptr) {
                static_cast<VulkanTest*>(userdata1)->AppendLog(std::move(text));
                return;
            }
            // Held while appending, so that the test cannot end under it.
            std::lock_guard<std::mutex> lock(sLogRouteMutex);
            if (sRunningTest != nullptr) {
                sRunningTest->AppendLog(std::move(text));
            } else if (!sLogContext.empty()) {
                ADD_FAILURE() << "logged while " << sLogContext << ": " << text;
            } else {
                ADD_FAILURE() << "logged between tests: " << text;
            }
        };
        velt.logCallback.userdata1 = logTo;
        const char* unsafe[] = {"allow_unsafe_apis"};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = 1;
        toggles.enabledToggles = unsafe;
        if (mAllowUnsafeApis) {
            velt.chain.next = &toggles.chain;
        }
        WGPUInstanceDescriptor descriptor = {};
        descriptor.nextInChain = &velt.chain;
        descriptor.capabilities.timedWaitAnyEnable = 1;
        return Procs().createInstance(&descriptor);
    }

    void AppendLog(std::string message) {
        std::lock_guard<std::mutex> lock(mLogMutex);
        mLog.push_back(std::move(message));
    }

    static inline WGPUInstance sSharedInstances[2] = {};
    // Guards sRunningTest; taken before a fixture's mLogMutex, never after.
    static inline std::mutex sLogRouteMutex;
    static inline VulkanTest* sRunningTest = nullptr;
    static inline std::string sLogContext;

    std::vector<WGPUInstance> mInstances;
    uint64_t mLoggedBefore = 0;
    std::mutex mLogMutex;
    std::vector<std::string> mLog;
};

// A lavapipe device with backend validation and backend labels on.
class VulkanDeviceTest : public VulkanTest {
  protected:
    VulkanDeviceTest() { mShareInstance = true; }

    void SetUp() override {
        VulkanTest::SetUp();
        mSharingDevice = mShareDevice && IsShared(mInstance);
        if (mSharingDevice && TakeSharedDevice()) {
            return;
        }
        mAdapter = RequestAdapter(mInstance, WGPUBackendType_Vulkan);
        ASSERT_NE(mAdapter, nullptr);
        std::string message;
        mDevice = CreateDevice(mExtraToggles, mDisabledToggles, &message);
        ASSERT_NE(mDevice, nullptr) << message;
        if (mSharingDevice) {
            AddSharedDevice();
        }
    }

    // Releases the devices the suite's tests shared, each under the name of
    // its tests, so that what their destruction logs fails the run saying
    // which tests to look at.
    static void TearDownTestSuite() {
        std::vector<SharedDevice> devices = std::move(sSharedDevices);
        sSharedDevices.clear();
        for (SharedDevice& shared : devices) {
            ReleaseSharedDevice(&shared);
        }
    }

    // A further device of the fixture's adapter with backend labels, the
    // required features and the given toggles; the caller releases it.
    WGPUDevice CreateDevice(const std::vector<const char*>& enabledToggles,
                            const std::vector<const char*>& disabledToggles,
                            std::string* message) {
        std::vector<const char*> enabled = {"use_user_defined_labels_in_backend"};
        enabled.insert(enabled.end(), enabledToggles.begin(), enabledToggles.end());
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabled.size();
        toggles.enabledToggles = enabled.data();
        toggles.disabledToggleCount = disabledToggles.size();
        toggles.disabledToggles = disabledToggles.data();
        WGPUDeviceDescriptor descriptor = {};
        descriptor.nextInChain = &toggles.chain;
        descriptor.requiredFeatureCount = mRequiredFeatures.size();
        descriptor.requiredFeatures = mRequiredFeatures.data();
        WGPURequestDeviceCallbackInfo callbackInfo = {};
        callbackInfo.mode = WGPUCallbackMode_WaitAnyOnly;
        callbackInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device,
                                   WGPUStringView message, void* userdata1, void* userdata2) {
            *static_cast<WGPUDevice*>(userdata1) = device;
            *static_cast<std::string*>(userdata2) = std::string(message.data, message.length);
        };
        WGPUDevice device = nullptr;
        callbackInfo.userdata1 = &device;
        callbackInfo.userdata2 = message;
        WGPUFutureWaitInfo wait = {
            Procs().adapterRequestDevice(mAdapter, &descriptor, callbackInfo), 0};
        Procs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX);
        return device;
    }

    void TearDown() override {
        if (mDevice != nullptr) {
            // A layer message routed to the device after its last tick would
            // otherwise only be printed when the device is destroyed.
            ExpectNoValidationMessages();
            if (mSharingDevice) {
                ReturnSharedDevice();
            }
            Procs().deviceRelease(mDevice);
        }
        if (mAdapter != nullptr) {
            Procs().adapterRelease(mAdapter);
        }
        VulkanTest::TearDown();
    }

    // Messages the validation layers routed to the device are failures.
    void ExpectNoValidationMessages() {
        std::unique_ptr<ErrorData> error = VELT_VALIDATION_ERROR("x");
        VkDevice()->AppendDebugLayerMessages(error.get());
        for (const std::string& message : error->GetBackendMessages()) {
            ADD_FAILURE() << "validation message: " << message;
        }
    }

    // Runs `f` inside error scopes and returns the first error message.
    template <typename F>
    std::string CatchError(F&& f) {
        return CatchError(mDevice, std::forward<F>(f));
    }
    // The same on another device of the fixture.
    template <typename F>
    std::string CatchError(WGPUDevice device, F&& f) {
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Validation);
        Procs().devicePushErrorScope(device, WGPUErrorFilter_OutOfMemory);
        Procs().devicePushErrorScope(device, WGPUErrorFilter_Internal);
        f();
        std::string first;
        for (int i = 0; i < 3; ++i) {
            std::string message;
            WGPUPopErrorScopeCallbackInfo popInfo = {};
            popInfo.mode = WGPUCallbackMode_AllowSpontaneous;
            popInfo.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView text,
                                  void* userdata1, void*) {
                if (text.data != nullptr) {
                    static_cast<std::string*>(userdata1)->assign(
                        text.data, text.length == WGPU_STRLEN ? strlen(text.data) : text.length);
                }
            };
            popInfo.userdata1 = &message;
            Procs().devicePopErrorScope(device, popInfo);
            Procs().instanceProcessEvents(mInstance);
            if (first.empty()) {
                first = message;
            }
        }
        return first;
    }

    Device* VkDevice() const { return static_cast<Device*>(FromAPI(mDevice)); }
    Queue* VkQueue() const { return static_cast<Queue*>(VkDevice()->GetQueue()); }

    WGPUAdapter mAdapter = nullptr;
    WGPUDevice mDevice = nullptr;
    // Device toggles a derived fixture turns on, and off, set before SetUp.
    std::vector<const char*> mExtraToggles;
    std::vector<const char*> mDisabledToggles;
    // Features a derived fixture requires, set before SetUp.
    std::vector<WGPUFeatureName> mRequiredFeatures;
    // Set, before SetUp, by fixtures whose tests read nothing that a used
    // device answers differently from a new one: no absolute serial, no
    // count of the device's caches, pools or allocators, no Vulkan call
    // made once per device, no device logging callback, no loss or
    // destruction. mDevice (and mAdapter) are then those of the suite's
    // previous test of the same configuration, when that test left the
    // device as it was made (see ReturnSharedDevice); otherwise a new
    // device, which the next test may use in turn.
    bool mShareDevice = false;

  private:
    // A device of the suite's tests, with what it answered when made.
    struct SharedDevice {
        std::string configuration;
        WGPUInstance instance = nullptr;
        WGPUAdapter adapter = nullptr;
        WGPUDevice device = nullptr;
        uint64_t refCount = 0;
        VulkanFunctions functions;
        CombinedLimits limits;
        FeaturesSet features;
        bool hasDebugUtils = false;
        // The tests that had it, oldest first.
        std::vector<std::string> users;
    };

    // The toggles, features and instance the device is made with.
    std::string Configuration() const {
        std::string key = mAllowUnsafeApis ? "unsafe;" : "safe;";
        for (const char* toggle : mExtraToggles) {
            key += std::string("+") + toggle + ";";
        }
        for (const char* toggle : mDisabledToggles) {
            key += std::string("-") + toggle + ";";
        }
        for (WGPUFeatureName feature : mRequiredFeatures) {
            key += "f" + std::to_string(static_cast<uint32_t>(feature)) + ";";
        }
        return key;
    }

    static std::string CurrentTestName() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info == nullptr ? std::string()
                               : std::string(info->test_suite_name()) + "." + info->name();
    }

    // Hands the suite's device of this configuration to the test; false
    // when there is none.
    bool TakeSharedDevice() {
        const std::string configuration = Configuration();
        for (SharedDevice& shared : sSharedDevices) {
            if (shared.configuration != configuration) {
                continue;
            }
            Procs().adapterAddRef(shared.adapter);
            Procs().deviceAddRef(shared.device);
            mAdapter = shared.adapter;
            mDevice = shared.device;
            // A new device has cleared nothing yet; tests read the count
            // relative to its value at their start, but may start from it.
            VkDevice()->SetLazyClearCountForTesting(0);
            shared.users.push_back(CurrentTestName());
            return true;
        }
        return false;
    }

    // Keeps the test's new device for the suite's next tests, with what it
    // answers now, before the test touched it.
    void AddSharedDevice() {
        SharedDevice shared;
        shared.configuration = Configuration();
        shared.instance = mInstance;
        shared.adapter = mAdapter;
        shared.device = mDevice;
        Procs().adapterAddRef(mAdapter);
        Procs().deviceAddRef(mDevice);
        Device* device = VkDevice();
        shared.refCount = device->GetRefCountForTesting();
        shared.functions = device->GetFunctions();
        std::memcpy(&shared.limits, &device->GetLimits(), sizeof(CombinedLimits));
        shared.features = device->GetEnabledFeatures();
        shared.hasDebugUtils = device->HasDebugUtils();
        shared.users.push_back(CurrentTestName());
        sSharedDevices.push_back(std::move(shared));
    }

    // Waits for the submitted work, runs the deferred releases (submitting
    // what they wait for), delivers the callbacks waiting for the next
    // submission, gives back the staging ring kept for the next upload and
    // frees the pooled memory, as the device's destruction would; false when
    // work is still pending after seconds.
    bool Settle() {
        // Callbacks such as a host-mapped buffer's disposal wait for the
        // serial of the next submission, even an empty one.
        Queue* queue = VkQueue();
        queue->GetRecordingContext(PendingSubmitMode::Normal);
        if (queue->SubmitPendingCommands().IsError() || !Drain()) {
            return false;
        }
        {
            DeviceLockGuard lock = VkDevice()->GetScopedLock();
            VkDevice()->GetDynamicUploader()->ReleaseCompleted(queue->GetCompletedSerial(),
                                                               /*releaseAll=*/true);
        }
        return Drain();
    }

    // Ticks until no work and no release is pending.
    bool Drain() {
        for (int i = 0; i < 10000; ++i) {
            const bool releasesPending = VkDevice()->ReduceMemoryAndCheckPendingWork();
            const bool busy = VkDevice()->APITick();
            Procs().instanceProcessEvents(mInstance);
            if (!releasesPending && !busy) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Why the next test would find the device otherwise than it was made:
    // work or releases still pending, loss, an error scope left, an object
    // left alive (by the test, or by the device for its own use), a Vulkan
    // function replaced, a limit, feature or testing switch changed, a
    // label; empty when none of these.
    std::string DifferenceFromNew(const SharedDevice& shared) {
        if (!Settle()) {
            return "work still pending";
        }
        // Messages of the work just finished belong to this test.
        ExpectNoValidationMessages();
        Device* device = VkDevice();
        if (device->GetState() != DeviceBase::State::Alive) {
            return "not alive";
        }
        {
            DeviceLockGuard lock = device->GetScopedLock();
            if (!device->GetErrorScopeStack()->IsEmpty()) {
                return "error scopes left";
            }
        }
        {
            std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
            if (device->GetDeferredDeleter()->GetLatestPendingSerial() != ExecutionSerial(0)) {
                return "releases pending";
            }
        }
        if (device->GetRefCountForTesting() != shared.refCount) {
            return "objects left alive";
        }
        if (std::memcmp(&device->GetFunctions(), &shared.functions, sizeof(VulkanFunctions)) != 0) {
            return "Vulkan functions replaced";
        }
        if (std::memcmp(&device->GetLimits(), &shared.limits, sizeof(CombinedLimits)) != 0) {
            return "limits changed";
        }
        if (!(device->GetEnabledFeatures() == shared.features)) {
            return "features changed";
        }
        if (device->HasDebugUtils() != shared.hasDebugUtils ||
            device->NeedsNumWorkgroupsDuplication(nullptr) ||
            device->SkipsMultiDrawIndirectValidation() ||
            device->UsesFirstIndexForIndexBufferOffset()) {
            return "testing switches changed";
        }
        if (!device->GetLabel().empty()) {
            return "labelled";
        }
        return "";
    }

    // Keeps the device for the next test when it is as it was made;
    // otherwise it goes with this test, so that its destruction, and what
    // that logs, is this test's.
    void ReturnSharedDevice() {
        for (size_t i = 0; i < sSharedDevices.size(); ++i) {
            if (sSharedDevices[i].device != mDevice) {
                continue;
            }
            if (DifferenceFromNew(sSharedDevices[i]).empty()) {
                return;
            }
            SharedDevice shared = std::move(sSharedDevices[i]);
            sSharedDevices.erase(sSharedDevices.begin() + i);
            Procs().deviceRelease(shared.device);
            Procs().adapterRelease(shared.adapter);
            return;
        }
    }

    static void ReleaseSharedDevice(SharedDevice* shared) {
        std::string users;
        for (const std::string& user : shared->users) {
            users += (users.empty() ? "" : ", ") + user;
        }
        const std::string context = "releasing the device shared by " + users;
        SetLogContext(context);
        const uint64_t loggedBefore = GetLoggedDebugMessageCountForTesting();
        Procs().deviceRelease(shared->device);
        Procs().adapterRelease(shared->adapter);
        // Completes the loss event that holds the device's memory.
        Procs().instanceProcessEvents(shared->instance);
        // The validation layers report the device's Vulkan objects still
        // alive when it is destroyed.
        EXPECT_EQ(GetLoggedDebugMessageCountForTesting(), loggedBefore)
            << "validation messages were logged while " << context;
        SetLogContext("");
    }

    static inline std::vector<SharedDevice> sSharedDevices;
    bool mSharingDevice = false;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_VULKANTESTHELPERS_H_
