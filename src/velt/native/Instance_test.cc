// The instance through the C entry table: creation, capabilities, adapter
// requests and their delivery, backend connection, WGSL language features.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BackendConnection.h"
#include "velt/native/Backends_autogen.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/ProcTable.h"
#include "velt/native/null/DeviceNull.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

// Runs an instance through the C entry points and checks what each call returns, what it logs and
// when callbacks arrive. InstanceTest holds the shared state: Create makes the instance, log lines
// collect in mLog, and TearDown releases the handle. Adapter requests report into an AdapterResult
// on the test's side, and a delivered adapter is then the test's to release. Tests that set no log
// callback capture stderr around the call instead. The connection tests swap in a counting
// connector after creation and before the first request, since a backend is attempted once per
// instance.
const VeltProcTable& InstanceProcs() {
    return *GetProcs();
}

// Holds its own copy of the text, so a line can be compared long after the callback that received
// it has returned.
struct InstanceLogLine {
    WGPULoggingType type;
    std::string message;
};

// Expects userdata1 to be the vector that Create registers. The string is built from the view's
// pointer and length, so no terminating zero is needed. The vector has no lock, so log lines must
// arrive from one thread at a time.
void InstanceRecordLog(WGPULoggingType type, WGPUStringView message, void* userdata1, void*) {
    static_cast<std::vector<InstanceLogLine>*>(userdata1)->push_back(
        {type, std::string(message.data, message.length)});
}

// The starting values stand for "never delivered": calls is 0 and the status is one that no test
// expects from a request. The struct does not release the adapter; the test that reads it must.
struct AdapterResult {
    int calls = 0;
    WGPURequestAdapterStatus status = WGPURequestAdapterStatus_Force32;
    WGPUAdapter adapter = nullptr;
    std::string message;
};

// Adds to calls rather than setting a flag, so a second delivery of the same future shows up as 2.
// The AdapterResult behind userdata1 must stay alive until the callback has run, which includes
// the cancelling call made when the instance is dropped.
void RecordAdapter(WGPURequestAdapterStatus status,
                   WGPUAdapter adapter,
                   WGPUStringView message,
                   void* userdata1,
                   void* userdata2) {
    auto* result = static_cast<AdapterResult*>(userdata1);
    ++result->calls;
    result->status = status;
    result->adapter = adapter;
    result->message.assign(message.data, message.length);
}

// An instance whose log lines are recorded, with the toggles and blocklist a
// test names.
class InstanceTest : public ::testing::Test {
  protected:
    // The handle is null when creation failed or when the test has already released it. Releasing
    // here, before the fixture's members are destroyed, keeps mLog valid for anything the instance
    // logs while it shuts down.
    void TearDown() override {
        if (mInstance != nullptr) {
            InstanceProcs().instanceRelease(mInstance);
        }
    }

    // Builds the chain back to front, giving descriptor, blocklist, toggles, then the logging
    // descriptor. Both lists are chained even when empty, with a count of 0. Call it once per
    // test: a second call would overwrite the handle that TearDown releases.
    WGPUInstance Create(std::vector<const char*> enabledToggles = {},
                        std::vector<const char*> blocklist = {}) {
        WGPUVeltInstanceDescriptor velt = {};
        velt.chain.sType = WGPUSType_VeltInstanceDescriptor;
        // The log target is a fixture member, not a local, because the instance keeps this
        // callback and uses it long after Create has returned.
        velt.logCallback = {nullptr, &InstanceRecordLog, &mLog, nullptr};
        WGPUVeltTogglesDescriptor toggles = {};
        toggles.chain.sType = WGPUSType_VeltTogglesDescriptor;
        toggles.enabledToggleCount = enabledToggles.size();
        toggles.enabledToggles = enabledToggles.data();
        toggles.chain.next = &velt.chain;
        WGPUVeltWGSLBlocklist blocked = {};
        blocked.chain.sType = WGPUSType_VeltWGSLBlocklist;
        blocked.featureNameCount = blocklist.size();
        blocked.featureNames = blocklist.data();
        blocked.chain.next = &toggles.chain;
        WGPUInstanceDescriptor descriptor = {};
        descriptor.nextInChain = &blocked.chain;
        // RequestAndWait waits with a non-zero timeout, which an instance refuses unless this is
        // set. The maximum count stays 0, which is accepted, as the "Zero" case below shows.
        descriptor.capabilities.timedWaitAnyEnable = 1;
        mInstance = InstanceProcs().createInstance(&descriptor);
        return mInstance;
    }

    // Requests an adapter in WaitAnyOnly mode and waits for it.
    AdapterResult RequestAndWait(const WGPURequestAdapterOptions* options) {
        // The callback writes to this local, so it must run before the function returns.
        // WaitAnyOnly with a wait that has no practical time limit ensures that.
        AdapterResult result;
        WGPURequestAdapterCallbackInfo info = {nullptr, WGPUCallbackMode_WaitAnyOnly,
                                               &RecordAdapter, &result, nullptr};
        WGPUFuture future = InstanceProcs().instanceRequestAdapter(mInstance, options, info);
        EXPECT_NE(future.id, 0u);
        // Delivery belongs to the wait: in this mode the callback must not run inside the request
        // call, even when the adapters are already listed.
        EXPECT_EQ(result.calls, 0);
        WGPUFutureWaitInfo wait = {future, 0};
        EXPECT_EQ(InstanceProcs().instanceWaitAny(mInstance, 1, &wait, UINT64_MAX),
                  WGPUWaitStatus_Success);
        EXPECT_EQ(wait.completed, 1u);
        EXPECT_EQ(result.calls, 1);
        return result;
    }

    // With Undefined as the type, these options equal the defaults that a null options pointer
    // stands for: Core feature level and all else zero.
    AdapterResult RequestBackend(WGPUBackendType type) {
        WGPURequestAdapterOptions options = {};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = type;
        return RequestAndWait(&options);
    }

    // Counts one severity only, so a test can check warnings without depending on lines of another
    // type.
    size_t CountLog(WGPULoggingType type) const {
        return std::count_if(mLog.begin(), mLog.end(),
                             [type](const InstanceLogLine& line) { return line.type == type; });
    }

    // The instance holds a pointer to this vector from Create on, so it has to outlive the
    // instance.
    std::vector<InstanceLogLine> mLog;
    WGPUInstance mInstance = nullptr;
};

TEST_F(InstanceTest, CreateWithNullDescriptorSucceeds) {
    // Without a descriptor there is no log callback, so mLog stays empty and the error below has
    // to be read from stderr.
    mInstance = InstanceProcs().createInstance(nullptr);
    ASSERT_NE(mInstance, nullptr);
    // Timed waits were not asked for, so a timed wait is refused.
    WGPUFutureWaitInfo wait = {{1}, 0};
    ::testing::internal::CaptureStderr();
    // The timeout of 10 is what makes this a timed wait. A timeout of 0 only polls, and
    // CallbackModesDeliverWhereTheyShould uses one.
    EXPECT_EQ(InstanceProcs().instanceWaitAny(mInstance, 1, &wait, 10), WGPUWaitStatus_Error);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error: "), std::string::npos);
}

// One requested maximum and whether creation accepts it. The name becomes the suffix of the
// generated test's name, so it must be unique and made of letters, digits or underscores.
struct TimedWaitCase {
    const char* name;
    size_t maxCount;
    bool succeeds;
};

// Does not build on InstanceTest, whose Create sets a log callback: here the line has to reach
// stderr, and creation is expected to fail in one case.
class InstanceTimedWaitCountTest : public ::testing::TestWithParam<TimedWaitCase> {};

TEST_P(InstanceTimedWaitCountTest, MaximumAbove64FailsWithOneErrorLine) {
    WGPUInstanceDescriptor descriptor = {};
    // Enabled in every case, so the maximum count is the only thing that differs between them.
    descriptor.capabilities.timedWaitAnyEnable = 1;
    descriptor.capabilities.timedWaitAnyMaxCount = GetParam().maxCount;
    ::testing::internal::CaptureStderr();
    // A failed creation leaves no instance to ask for the reason, so the capture has to be running
    // before this call.
    WGPUInstance instance = InstanceProcs().createInstance(&descriptor);
    std::string log = ::testing::internal::GetCapturedStderr();
    if (GetParam().succeeds) {
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(log, "");
        InstanceProcs().instanceRelease(instance);
        return;
    }
    EXPECT_EQ(instance, nullptr);
    // rfind with position 0 can match only at the start of the text, so this is a prefix test: 0
    // when the log begins with the message, npos otherwise.
    ASSERT_EQ(log.rfind("Error: Requested timedWaitAnyMaxCount is not supported", 0), 0u) << log;
    // The search starts at index 1 to skip the "Error: " already found at index 0; a hit would
    // mean a second error line.
    EXPECT_EQ(log.find("Error: ", 1), std::string::npos) << log;
}

// Covers both sides of the limit: 64 is accepted and 65 refused, while 0 counts as no particular
// request.
INSTANTIATE_TEST_SUITE_P(,
                         InstanceTimedWaitCountTest,
                         ::testing::ValuesIn(std::vector<TimedWaitCase>{
                             {"Zero", 0, true},
                             {"SixtyFour", 64, true},
                             {"SixtyFive", 65, false},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// The structure has a type the API knows but that does not belong on an instance descriptor. The
// message must name both the type and the chain, so a caller can find the stray link.
TEST(InstanceCreateTest, UnexpectedChainedStructFails) {
    WGPUChainedStruct stray = {nullptr, WGPUSType_ShaderSourceWGSL};
    WGPUInstanceDescriptor descriptor = {};
    descriptor.nextInChain = &stray;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(InstanceProcs().createInstance(&descriptor), nullptr);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("Error: Unexpected chained struct of type SType::ShaderSourceWGSL found "
                        "on InstanceDescriptor chain.",
                        0),
              0u)
        << log;
}

TEST(InstanceCapabilitiesTest, ReportsTimedWaitsUpTo64) {
    WGPUInstanceCapabilities capabilities = {};
    EXPECT_EQ(InstanceProcs().getInstanceCapabilities(&capabilities), WGPUStatus_Success);
    EXPECT_EQ(capabilities.timedWaitAnyEnable, 1u);
    EXPECT_EQ(capabilities.timedWaitAnyMaxCount, 64u);

    // The same type is accepted on an instance descriptor, as Create shows; this query refuses it.
    WGPUChainedStruct chained = {nullptr, WGPUSType_VeltInstanceDescriptor};
    WGPUInstanceCapabilities withChain = {};
    withChain.nextInChain = &chained;
    EXPECT_EQ(InstanceProcs().getInstanceCapabilities(&withChain), WGPUStatus_Error);
    // On Error the output stays as the caller filled it, so the zero from the initialiser is still
    // there.
    EXPECT_EQ(withChain.timedWaitAnyMaxCount, 0u);
}

TEST_F(InstanceTest, NullBackendRequestYieldsTheNullAdapter) {
    ASSERT_NE(Create(), nullptr);
    // (Without a backend type the Vulkan adapter may come first.)
    for (WGPUBackendType type : {WGPUBackendType_Null}) {
        AdapterResult result = RequestBackend(type);
        // An assertion rather than an expectation, because the calls below would otherwise use a
        // null adapter.
        ASSERT_EQ(result.status, WGPURequestAdapterStatus_Success);
        ASSERT_NE(result.adapter, nullptr);
        EXPECT_EQ(result.message, "");
        WGPUAdapterInfo info = {};
        ASSERT_EQ(InstanceProcs().adapterGetInfo(result.adapter, &info), WGPUStatus_Success);
        EXPECT_EQ(info.vendorID, 0u);
        EXPECT_EQ(std::string(info.device.data, info.device.length), "Null backend");
        EXPECT_EQ(info.adapterType, WGPUAdapterType_CPU);
        EXPECT_EQ(info.backendType, WGPUBackendType_Null);
        // The device string is compared before this call, since its view points into memory that
        // is freed here.
        InstanceProcs().adapterInfoFreeMembers(info);
        InstanceProcs().adapterRelease(result.adapter);
    }
    // Adds one failure per line instead of checking for an empty log, so that the unexpected text
    // appears in the test output. It has to run before the default request below, which may log.
    for (const InstanceLogLine& line : mLog) {
        ADD_FAILURE() << "logged: " << line.message;
    }
    // A null options pointer takes the defaults (any backend). Other backends
    // may log why an adapter of theirs failed here (Direct3D 12 on the
    // Windows build's DXVK adapters does), so only the result counts.
    AdapterResult byDefault = RequestAndWait(nullptr);
    EXPECT_EQ(byDefault.status, WGPURequestAdapterStatus_Success);
    InstanceProcs().adapterRelease(byDefault.adapter);
}

TEST_F(InstanceTest, BackendsNotBuiltHereHaveNoAdapters) {
    ASSERT_NE(Create(), nullptr);
    // These four are expected to be missing in every build; the Direct3D types join the list only
    // when their build switch is off.
    std::vector<WGPUBackendType> notBuilt = {WGPUBackendType_WebGPU, WGPUBackendType_Metal,
                                             WGPUBackendType_OpenGL, WGPUBackendType_OpenGLES};
#if !VELT_BACKEND_D3D11
    // The Windows build connects Direct3D 11 and 12; their own tests cover them.
    notBuilt.push_back(WGPUBackendType_D3D11);
#endif
#if !VELT_BACKEND_D3D12
    notBuilt.push_back(WGPUBackendType_D3D12);
#endif
    for (WGPUBackendType type : notBuilt) {
        AdapterResult result = RequestBackend(type);
        EXPECT_EQ(result.status, WGPURequestAdapterStatus_Unavailable) << type;
        EXPECT_EQ(result.adapter, nullptr);
        EXPECT_EQ(result.message, "No supported adapters");
    }
    // A backend that is not built is silent. Only a type outside the known range earns a warning,
    // as OutOfRangeBackendTypeWarnsOnce checks.
    EXPECT_TRUE(mLog.empty());
}

TEST_F(InstanceTest, ForcedFallbackGetsNoNullAdapter) {
    ASSERT_NE(Create(), nullptr);
    // Shows first that the null backend connects and offers an adapter, so its absence from the
    // second request comes from the fallback flag and not from a failed connection.
    AdapterResult first = RequestBackend(WGPUBackendType_Null);
    ASSERT_EQ(first.status, WGPURequestAdapterStatus_Success);
    InstanceProcs().adapterRelease(first.adapter);
    WGPURequestAdapterOptions options = {};
    options.featureLevel = WGPUFeatureLevel_Core;
    options.forceFallbackAdapter = 1;
    EXPECT_EQ(RequestAndWait(&options).status, WGPURequestAdapterStatus_Unavailable);
}

TEST_F(InstanceTest, OutOfRangeBackendTypeWarnsOnce) {
    ASSERT_NE(Create(), nullptr);
    for (int i = 0; i < 2; ++i) {
        // Valid types run from 0 to 8, so 9 is the first value outside the range. Both requests
        // fail alike, but their warnings have the same text, so the log ends up with one line.
        AdapterResult result = RequestBackend(static_cast<WGPUBackendType>(9));
        EXPECT_EQ(result.status, WGPURequestAdapterStatus_Unavailable);
        EXPECT_EQ(result.message, "No supported adapters");
    }
    ASSERT_EQ(mLog.size(), 1u);
    EXPECT_EQ(mLog[0].type, WGPULoggingType_Warning);
    EXPECT_EQ(mLog[0].message.rfind("Value 9 is invalid for WGPUBackendType.", 0), 0u)
        << mLog[0].message;
    // Another invalid value is another message.
    RequestBackend(static_cast<WGPUBackendType>(0x7FFFFFFF));
    // Warnings are dropped by text, not by kind: the new number makes a new message, and the count
    // goes from 1 to 2.
    EXPECT_EQ(CountLog(WGPULoggingType_Warning), 2u);
}

TEST_F(InstanceTest, CallbackModesDeliverWhereTheyShould) {
    ASSERT_NE(Create(), nullptr);
    WGPURequestAdapterOptions options = {};
    options.backendType = WGPUBackendType_Null;

    AdapterResult spontaneous;
    InstanceProcs().instanceRequestAdapter(
        mInstance, &options,
        {nullptr, WGPUCallbackMode_AllowSpontaneous, &RecordAdapter, &spontaneous, nullptr});
    // The request lists the adapters before it returns, so a spontaneous callback has already run
    // here, with no wait and no event processing.
    EXPECT_EQ(spontaneous.calls, 1);
    InstanceProcs().adapterRelease(spontaneous.adapter);

    AdapterResult processed;
    InstanceProcs().instanceRequestAdapter(
        mInstance, &options,
        {nullptr, WGPUCallbackMode_AllowProcessEvents, &RecordAdapter, &processed, nullptr});
    // Same request, different mode: the result is held back until ProcessEvents is called, and
    // that one call delivers it.
    EXPECT_EQ(processed.calls, 0);
    InstanceProcs().instanceProcessEvents(mInstance);
    EXPECT_EQ(processed.calls, 1);
    InstanceProcs().adapterRelease(processed.adapter);

    // No callback: nothing is called and the adapter is not leaked.
    WGPUFuture future = InstanceProcs().instanceRequestAdapter(
        mInstance, &options, {nullptr, WGPUCallbackMode_WaitAnyOnly, nullptr, nullptr, nullptr});
    WGPUFutureWaitInfo wait = {future, 0};
    // A zero timeout is enough because the future is already complete. Success shows that a
    // missing callback does not keep the future from finishing.
    EXPECT_EQ(InstanceProcs().instanceWaitAny(mInstance, 1, &wait, 0), WGPUWaitStatus_Success);
}

TEST_F(InstanceTest, DroppingTheInstanceCancelsAPendingRequest) {
    ASSERT_NE(Create(), nullptr);
    WGPURequestAdapterOptions options = {};
    options.backendType = WGPUBackendType_Null;
    AdapterResult result;
    InstanceProcs().instanceRequestAdapter(
        mInstance, &options,
        {nullptr, WGPUCallbackMode_WaitAnyOnly, &RecordAdapter, &result, nullptr});
    // The exchange clears the member before the release, so TearDown does not release the same
    // handle again.
    InstanceProcs().instanceRelease(std::exchange(mInstance, nullptr));
    // With WaitAnyOnly and no wait, the callback is still owed when the last reference goes. It
    // runs during the release, once, with no adapter to hand over.
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.status, WGPURequestAdapterStatus_CallbackCancelled);
    EXPECT_EQ(result.adapter, nullptr);
    EXPECT_EQ(result.message, "");
}

// A backend connector that counts its calls; the null backend connects, the
// Vulkan backend fails and reports why, every other type connects nothing.
std::atomic<int> gConnectCalls[kBackendTypeCount];

// The counts are global because a BackendConnector is a plain function pointer and cannot carry
// state. They are atomic so that, if connecting were ever not serialised,
// ConcurrentRequestsConnectOnce would see a count above 1 and not a data race.
std::unique_ptr<BackendConnection> CountingConnector(InstanceBase* instance,
                                                     wgpu::BackendType type) {
    ++gConnectCalls[static_cast<uint32_t>(type)];
    if (type == wgpu::BackendType::Null) {
        return null::Connect(instance);
    }
    if (type == wgpu::BackendType::Vulkan) {
        // Follows the connector's contract: report the reason through the instance first, then
        // return null.
        instance->ConsumeError(VELT_INTERNAL_ERROR("Vulkan failed to start."),
                               InternalErrorType::None);
    }
    return nullptr;
}

class InstanceConnectTest : public InstanceTest {
  protected:
    // The counts outlive a single test, so they are cleared each time. The connector can be set
    // only once the instance exists, and must be set before the first request, because backends
    // already attempted would never reach it.
    void SetUp() override {
        for (auto& calls : gConnectCalls) {
            calls = 0;
        }
        ASSERT_NE(Create(), nullptr);
        FromAPI(mInstance)->SetBackendConnectorForTesting(&CountingConnector);
    }
};

// Each round makes two requests. The first asks for Undefined and walks every type, which uses up
// the one attempt for each; the Vulkan request after it and the whole second round must reuse
// those outcomes, failures included.
TEST_F(InstanceConnectTest, EachBackendConnectsAtMostOnce) {
    for (int i = 0; i < 2; ++i) {
        AdapterResult result = RequestBackend(WGPUBackendType_Undefined);
        ASSERT_EQ(result.status, WGPURequestAdapterStatus_Success);
        InstanceProcs().adapterRelease(result.adapter);
        EXPECT_EQ(RequestBackend(WGPUBackendType_Vulkan).status,
                  WGPURequestAdapterStatus_Unavailable);
    }
    // Index 0 is checked too: the walk over all types includes the value Undefined itself.
    for (uint32_t type = 0; type < kBackendTypeCount; ++type) {
        EXPECT_EQ(gConnectCalls[type], 1) << type;
    }
    // The failed backend reported once and was not tried again.
    ASSERT_EQ(mLog.size(), 1u);
    EXPECT_EQ(mLog[0].type, WGPULoggingType_Error);
    EXPECT_EQ(mLog[0].message.rfind("Vulkan failed to start.", 0), 0u);
}

TEST_F(InstanceConnectTest, ConcurrentRequestsConnectOnce) {
    constexpr int kThreads = 8;
    // Sized before any thread starts, so the elements never move and each thread's callback writes
    // only to its own slot.
    std::vector<AdapterResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([this, &results, i] {
            WGPURequestAdapterOptions options = {};
            options.backendType = WGPUBackendType_Null;
            InstanceProcs().instanceRequestAdapter(
                mInstance, &options,
                {nullptr, WGPUCallbackMode_AllowSpontaneous, &RecordAdapter, &results[i], nullptr});
        });
    }
    for (std::thread& thread : threads) {
        // Joining comes before any check, so all the results are written and visible when this
        // thread reads them.
        thread.join();
    }
    EXPECT_EQ(gConnectCalls[static_cast<uint32_t>(wgpu::BackendType::Null)], 1);
    // Each request hands out its own adapter reference, so eight releases are needed although the
    // backend connected once.
    for (AdapterResult& result : results) {
        ASSERT_EQ(result.status, WGPURequestAdapterStatus_Success);
        InstanceProcs().adapterRelease(result.adapter);
    }
}

// The expected list must be in ascending order, because the test sorts what the instance reports
// before comparing.
struct WGSLFeatureCase {
    const char* name;
    std::vector<const char*> toggles;
    std::vector<const char*> blocklist;
    std::vector<WGPUWGSLLanguageFeatureName> expected;
};

// Takes only the parameter interface, since InstanceTest already derives from the Test class and
// TestWithParam would bring in a second copy of it.
class InstanceWGSLFeatureTest : public InstanceTest,
                                public ::testing::WithParamInterface<WGSLFeatureCase> {};

TEST_P(InstanceWGSLFeatureTest, ReportsTheAllowedFeatures) {
    ASSERT_NE(Create(GetParam().toggles, GetParam().blocklist), nullptr);
    WGPUSupportedWGSLLanguageFeatures features = {};
    ASSERT_EQ(InstanceProcs().instanceGetWGSLLanguageFeatures(mInstance, &features),
              WGPUStatus_Success);
    // Copies the array out first; the free-members call below ends the life of the original.
    std::vector<WGPUWGSLLanguageFeatureName> reported(features.features,
                                                      features.features + features.featureCount);
    InstanceProcs().supportedWGSLLanguageFeaturesFreeMembers(features);
    // The allowed features are kept in a hash set, whose order is unspecified, so the report has
    // to be sorted to be comparable.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, GetParam().expected);
    // The single-feature query must agree with the list for every expected entry.
    for (WGPUWGSLLanguageFeatureName feature : GetParam().expected) {
        EXPECT_EQ(InstanceProcs().instanceHasWGSLLanguageFeature(mInstance, feature), 1u);
    }
    // This feature is never allowed, not even in the case that turns on both the testing and the
    // experimental toggle.
    EXPECT_EQ(InstanceProcs().instanceHasWGSLLanguageFeature(
                  mInstance, WGPUWGSLLanguageFeatureName_QuorvexTestingUnimplemented),
              0u);
}

// By default features 1 to 4 are allowed, and allow_unsafe_apis adds 5. Blocking
// "pointer_composite_access" takes 4 away, while "Pointer_Composite_Access" changes nothing, so
// names match by exact case and unknown ones are ignored. The last case combines both: the toggles
// add testing features and the blocklist removes one of them again.
INSTANTIATE_TEST_SUITE_P(,
                         InstanceWGSLFeatureTest,
                         ::testing::ValuesIn(std::vector<WGSLFeatureCase>{
                             {"Default",
                              {},
                              {},
                              {WGPUWGSLLanguageFeatureName(1), WGPUWGSLLanguageFeatureName(2),
                               WGPUWGSLLanguageFeatureName(3), WGPUWGSLLanguageFeatureName(4)}},
                             {"UnsafeApis",
                              {"allow_unsafe_apis"},
                              {},
                              {WGPUWGSLLanguageFeatureName(1), WGPUWGSLLanguageFeatureName(2),
                               WGPUWGSLLanguageFeatureName(3), WGPUWGSLLanguageFeatureName(4),
                               WGPUWGSLLanguageFeatureName(5)}},
                             {"BlocklistRemoves",
                              {},
                              {"pointer_composite_access"},
                              {WGPUWGSLLanguageFeatureName(1), WGPUWGSLLanguageFeatureName(2),
                               WGPUWGSLLanguageFeatureName(3)}},
                             {"UnknownBlocklistNameIgnored",
                              {},
                              {"no_such_feature", "Pointer_Composite_Access"},
                              {WGPUWGSLLanguageFeatureName(1), WGPUWGSLLanguageFeatureName(2),
                               WGPUWGSLLanguageFeatureName(3), WGPUWGSLLanguageFeatureName(4)}},
                             {"TestingFeatures",
                              {"expose_wgsl_testing_features"},
                              {},
                              {WGPUWGSLLanguageFeatureName(1), WGPUWGSLLanguageFeatureName(2),
                               WGPUWGSLLanguageFeatureName(3), WGPUWGSLLanguageFeatureName(4),
                               WGPUWGSLLanguageFeatureName_QuorvexTestingShippedWithKillswitch,
                               WGPUWGSLLanguageFeatureName_QuorvexTestingShipped}},
                             {"TestingAndExperimental",
                              {"expose_wgsl_testing_features", "expose_wgsl_experimental_features"},
                              {"quorvex_testing_shipped"},
                              {WGPUWGSLLanguageFeatureName(1), WGPUWGSLLanguageFeatureName(2),
                               WGPUWGSLLanguageFeatureName(3), WGPUWGSLLanguageFeatureName(4),
                               WGPUWGSLLanguageFeatureName_QuorvexTestingExperimental,
                               WGPUWGSLLanguageFeatureName_QuorvexTestingShippedWithKillswitch}},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::native
