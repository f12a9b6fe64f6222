/*
 * Creates instances, finds adapters for them and drives their events and callbacks.
 * APICreateInstance goes through Create, which unpacks the descriptor, settles the toggles and
 * then runs Initialize, the part that can fail. An adapter request runs from ListAdapters to
 * ListPhysicalDevices, which connects a backend at its first use and asks it for physical devices;
 * the first resulting adapter goes into an event that reports to the application's callback.
 * Separate mutexes guard the device set, the backend connections and the warnings already logged.
 * Teardown has two stages: WillDropLastExternalRef when the application lets go, DestroySelf when
 * the last reference goes.
 */
#include "velt/native/Instance.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/wgsl/language_feature.h"
#include "velt/foundation/Log.h"
#include "velt/foundation/SystemUtils.h"
#include "velt/native/Adapter.h"
#include "velt/native/BackendConnection.h"
#include "velt/native/Backends_autogen.h"
#include "velt/native/CallbackDelivery.h"
#include "velt/native/CallbackTaskManager.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/DescriptorDefaults.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/StringViewUtils.h"
#include "velt/native/ValidationUtils_autogen.h"
#include "velt/native/null/DeviceNull.h"
#if VELT_BACKEND_VULKAN
#include "velt/native/vulkan/VulkanConnect.h"
#endif
#if VELT_BACKEND_D3D11
#include "velt/native/d3d11/D3D11Connect.h"
#endif
#if VELT_BACKEND_D3D12
#include "velt/native/d3d12/D3D12Connect.h"
#endif
#include "velt/platform/Platform.h"
#include "velt/platform/WorkerTaskPool.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// HasBackendValidation compares with this value alone, so levels 0 and 1 both leave backend
// validation on.
constexpr uint32_t kValidationLevelDisabled = 2;
constexpr size_t kMaxTimedWaitAnyCount = 64;

// The instances that wgpuCreateInstance handed out and the application has not
// released yet, in the whole process.
constinit std::atomic<size_t> gApplicationInstances{0};

// The features the compiler knows, in the order they are visited, with the
// values the API reports them as.
struct WGSLFeatureRow {
    // The two names of one feature: the sets built from these rows are filled and emptied in
    // pairs, so what the compiler accepts and what the API reports stay in step.
    lumo::wgsl::LanguageFeature compilerFeature;
    WGPUWGSLLanguageFeatureName apiFeature;
    // A testing feature needs its own toggle in addition to whatever its status demands.
    bool isTestingFeature;
};
// A language feature without a row here is never exposed, and the blocklist cannot act on it
// either. A new compiler feature therefore needs a row before an application can see it.
constexpr WGSLFeatureRow kWGSLFeatureRows[] = {
    {lumo::wgsl::LanguageFeature::kQuorvexTestingExperimental,
     WGPUWGSLLanguageFeatureName_QuorvexTestingExperimental, true},
    {lumo::wgsl::LanguageFeature::kQuorvexTestingShipped,
     WGPUWGSLLanguageFeatureName_QuorvexTestingShipped, true},
    {lumo::wgsl::LanguageFeature::kQuorvexTestingShippedWithKillswitch,
     WGPUWGSLLanguageFeatureName_QuorvexTestingShippedWithKillswitch, true},
    {lumo::wgsl::LanguageFeature::kQuorvexTestingUnimplemented,
     WGPUWGSLLanguageFeatureName_QuorvexTestingUnimplemented, true},
    {lumo::wgsl::LanguageFeature::kQuorvexTestingUnsafeExperimental,
     WGPUWGSLLanguageFeatureName_QuorvexTestingUnsafeExperimental, true},
    {lumo::wgsl::LanguageFeature::kPacked4X8IntegerDotProduct,
     WGPUWGSLLanguageFeatureName_Packed4x8IntegerDotProduct, false},
    {lumo::wgsl::LanguageFeature::kPointerCompositeAccess,
     WGPUWGSLLanguageFeatureName_PointerCompositeAccess, false},
    {lumo::wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures,
     WGPUWGSLLanguageFeatureName_ReadonlyAndReadwriteStorageTextures, false},
    {lumo::wgsl::LanguageFeature::kSizedBindingArray, WGPUWGSLLanguageFeatureName_SizedBindingArray,
     false},
    {lumo::wgsl::LanguageFeature::kUnrestrictedPointerParameters,
     WGPUWGSLLanguageFeatureName_UnrestrictedPointerParameters, false},
};

// Stands in for the application's log callback when the descriptor gives none. The two userdata
// pointers are unused, and a type outside the four cases logs nothing.
void DefaultLogger(WGPULoggingType type, WGPUStringView message, void*, void*) {
    std::string_view text = StringViewFromApiUnbounded(message);
    switch (static_cast<wgpu::LoggingType>(type)) {
        case wgpu::LoggingType::Verbose:
            LogDebug() << text;
            break;
        case wgpu::LoggingType::Info:
            LogInfo() << text;
            break;
        case wgpu::LoggingType::Warning:
            LogWarning() << text;
            break;
        case wgpu::LoggingType::Error:
            LogError() << text;
            break;
    }
}

// The backends this build can connect. One the build leaves out (Direct3D 11
// and 12 only in the Windows build; the Vulkan one by its build option) ends in
// "No supported adapters", as on a machine without it.
std::unique_ptr<BackendConnection> ConnectBackend(InstanceBase* instance, wgpu::BackendType type) {
    // The switch has no default label and names each backend type it knows, so a compiler that
    // warns about unhandled enumerators can point here when one is added.
    switch (type) {
        case wgpu::BackendType::Null:
            return null::Connect(instance);
        case wgpu::BackendType::Vulkan:
#if VELT_BACKEND_VULKAN
            return vulkan::Connect(instance);
#else
            return nullptr;
#endif
        case wgpu::BackendType::D3D11:
#if VELT_BACKEND_D3D11
            return d3d11::Connect(instance);
#else
            return nullptr;
#endif
        case wgpu::BackendType::D3D12:
#if VELT_BACKEND_D3D12
            return d3d12::Connect(instance);
#else
            return nullptr;
#endif
        case wgpu::BackendType::Undefined:
        case wgpu::BackendType::WebGPU:
        case wgpu::BackendType::Metal:
        case wgpu::BackendType::OpenGL:
        case wgpu::BackendType::OpenGLES:
            return nullptr;
    }
    // Reached only when the value is none of the enumerators above, which a cast from an integer
    // can produce.
    return nullptr;
}

// The adapter request's event: ready from birth, so it only waits for a
// delivery point of its callback mode.
class AdapterRequestEvent final : public EventManager::TrackedEvent {
  public:
    AdapterRequestEvent(const WGPURequestAdapterCallbackInfo& callbackInfo,
                        Ref<AdapterBase> adapter)
        : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), kAlreadyReady),
          mCallback(callbackInfo.callback),
          mUserdata1(callbackInfo.userdata1),
          mUserdata2(callbackInfo.userdata2),
          mAdapter(std::move(adapter)) {}

  protected:
    // Completing has to start in this destructor: once the base class destructor runs, the virtual
    // call would no longer reach the Complete below, and the application would not hear of the
    // cancellation.
    ~AdapterRequestEvent() override { CompleteOnce(CompletionKind::Cancelled); }

  private:
    void Complete(CompletionKind kind) override {
        // The event gives up its userdata and its adapter before anything else, so it holds
        // neither once the callback is on its way. On the paths that do not detach the adapter,
        // the local reference drops it at return.
        void* userdata1 = std::exchange(mUserdata1, nullptr);
        void* userdata2 = std::exchange(mUserdata2, nullptr);
        Ref<AdapterBase> adapter = std::move(mAdapter);
        // A callback info without a callback asks for no notification; the
        // adapter is then simply dropped.
        if (mCallback == nullptr) {
            return;
        }
        // The starting values describe a request that found nothing; the branches below overwrite
        // them for a cancelled or a successful one. Cancellation is tested first, so a cancelled
        // request passes a null handle even if an adapter had been found.
        WGPURequestAdapterStatus status = WGPURequestAdapterStatus_Unavailable;
        WGPUAdapter handle = nullptr;
        WGPUStringView message = {kNoAdapterMessage.data(), kNoAdapterMessage.size()};
        if (kind == CompletionKind::Cancelled) {
            status = WGPURequestAdapterStatus_CallbackCancelled;
            message = kEmptyMessage;
        } else if (adapter != nullptr) {
            // The application owns the reference the event held.
            status = WGPURequestAdapterStatus_Success;
            // Detach gives up the reference without releasing it, so the count stays up for the
            // application, which must release the handle itself.
            handle = ToAPI(adapter.Detach());
            message = kEmptyMessage;
        }
        // The lambda copies everything it needs and does not touch the event, which may be gone by
        // the time the callback runs. The message is only a view, but both texts it can point to
        // have static storage.
        DeliverCallback([callback = mCallback, status, handle, message, userdata1, userdata2]() {
            callback(status, handle, message, userdata1, userdata2);
        });
    }

    static constexpr WGPUStringView kEmptyMessage = {"", 0};
    static constexpr std::string_view kNoAdapterMessage = "No supported adapters";

    WGPURequestAdapterCallback mCallback;
    void* mUserdata1;
    void* mUserdata2;
    Ref<AdapterBase> mAdapter;
};

}  // namespace

// Declared in the header and defined here, which keeps the unpacked chain type out of the class's
// declaration.
struct InstanceBase::UnpackedDescriptor {
    Unpacked<InstanceDescriptor> chain;
};

// static
ResultOrError<Ref<InstanceBase>> InstanceBase::Create(const WGPUInstanceDescriptor* descriptor) {
    // A null descriptor is treated as one with every field zero and no chain, so both cases take
    // the same path through validation.
    static constexpr WGPUInstanceDescriptor kEmptyDescriptor = {};
    ResultOrError<Unpacked<InstanceDescriptor>> unpackResult =
        ValidateAndUnpack(descriptor != nullptr ? descriptor : &kEmptyDescriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    UnpackedDescriptor unpacked{unpackResult.AcquireSuccess()};

    // Toggles named in the descriptor are read first and the default for unsafe APIs is filled in
    // after them. The result goes into the constructor because Initialize already consults the
    // toggles when it builds the WGSL feature sets.
    ToggleStates toggles = ToggleStates::CreateFromTogglesDescriptor(
        unpacked.chain.Get<VeltTogglesDescriptor>(), ToggleStage::Instance);
    toggles.SetDefault(Toggle::AllowUnsafeApis, false);

    Ref<InstanceBase> instance = AcquireRef(new InstanceBase(toggles));
    // On failure the macro returns the error, and the local reference destroys the half-built
    // instance through DestroySelf. Initialize must therefore leave the object in a state
    // DestroySelf can handle at each point where it can fail.
    VELT_TRY(instance->Initialize(unpacked));
    return instance;
}

// Only work that cannot fail happens here. The connector is a function pointer so that
// SetBackendConnectorForTesting can replace it before a backend is first used.
InstanceBase::InstanceBase(const ToggleStates& toggles)
    : mBackendConnector(&ConnectBackend), mToggleStates(toggles), mEventManager(this) {}

InstanceBase::~InstanceBase() = default;

MaybeError InstanceBase::Initialize(const UnpackedDescriptor& unpacked) {
    // The instance makes its own platform first, so mPlatform is never null after this, whether or
    // not the descriptor brings one.
    mOwnedPlatform = std::make_unique<platform::Platform>();
    mPlatform = mOwnedPlatform.get();

    if (const VeltInstanceDescriptor* velt = unpacked.chain.Get<VeltInstanceDescriptor>();
        velt != nullptr) {
        // The order of the list is the order of the pushes: the application's paths, then the
        // directory of this module, then that of the executable, and last an empty entry. A
        // directory that cannot be determined is left out.
        for (size_t i = 0; i < velt->extraSearchPathCount; ++i) {
            mLibrarySearchPaths.emplace_back(velt->extraSearchPaths[i]);
        }
        if (velt->platform != nullptr) {
            // Borrowed, not owned: the application's platform must outlive the instance, which
            // keeps just this pointer.
            mPlatform = static_cast<platform::Platform*>(velt->platform);
        }
        mValidationLevel = velt->validationLevel;
        mCaptureAtStartup = velt->captureAtStartup != 0;
        mLogCallback = velt->logCallback;
    }
    // Tests the callback rather than the chained struct, so a descriptor that is present but sets
    // no log callback also gets the default logger.
    if (mLogCallback.callback == nullptr) {
        mLogCallback = {nullptr, &DefaultLogger, nullptr, nullptr};
    }

    if (OptionalString moduleDir = GetModuleDirectory(); moduleDir.isPresent) {
        mLibrarySearchPaths.push_back(std::move(moduleDir.value));
    }
    if (OptionalString executableDir = GetExecutableDirectory(); executableDir.isPresent) {
        mLibrarySearchPaths.push_back(std::move(executableDir.value));
    }
    // The system's own library search.
    mLibrarySearchPaths.emplace_back();

    // Must exist before the next step, which can fail: a failed Initialize ends in DestroySelf,
    // and that uses mCallbackTasks without a null check.
    mCallbackTasks = AcquireRef(new CallbackTaskManager());

    VELT_TRY(mEventManager.Initialize(unpacked.chain->capabilities));

    BuildWGSLFeatureSets(unpacked.chain.Get<VeltWGSLBlocklist>());
    return {};
}

// Fills the compiler's and the API's feature sets from the table, then takes out what the
// blocklist names. Because the blocklist comes last, it wins over every toggle.
void InstanceBase::BuildWGSLFeatureSets(const WGPUVeltWGSLBlocklist* blocklist) {
    // AllowUnsafeApis implies the experimental features, but not the reverse. With only
    // ExposeWgslExperimentalFeatures on, a kExperimental feature is included and a
    // kUnsafeExperimental one is not.
    const bool unsafeApis = mToggleStates.IsEnabled(Toggle::AllowUnsafeApis);
    const bool experimental =
        unsafeApis || mToggleStates.IsEnabled(Toggle::ExposeWgslExperimentalFeatures);
    const bool testing = mToggleStates.IsEnabled(Toggle::ExposeWgslTestingFeatures);

    for (const WGSLFeatureRow& row : kWGSLFeatureRows) {
        // This gate comes before the status check and does not replace it: a testing feature whose
        // status is kUnsafeExperimental needs both ExposeWgslTestingFeatures and AllowUnsafeApis.
        if (row.isTestingFeature && !testing) {
            continue;
        }
        bool include = false;
        // Unknown and unimplemented features stay out whatever the toggles say. Shipped ones are
        // in by default, with or without a killswitch, and only the blocklist removes them.
        switch (lumo::wgsl::GetLanguageFeatureStatus(row.compilerFeature)) {
            case lumo::wgsl::FeatureStatus::kUnknown:
            case lumo::wgsl::FeatureStatus::kUnimplemented:
                break;
            case lumo::wgsl::FeatureStatus::kUnsafeExperimental:
                include = unsafeApis;
                break;
            case lumo::wgsl::FeatureStatus::kExperimental:
                include = experimental;
                break;
            case lumo::wgsl::FeatureStatus::kShippedWithKillswitch:
            case lumo::wgsl::FeatureStatus::kShipped:
                include = true;
                break;
        }
        if (include) {
            mCompilerWGSLFeatures.insert(row.compilerFeature);
            mApiWGSLFeatures.insert(row.apiFeature);
        }
    }

    if (blocklist == nullptr) {
        return;
    }
    for (size_t i = 0; i < blocklist->featureNameCount; ++i) {
        const char* name = blocklist->featureNames[i];
        // Null entries are skipped, and a name that matches no row removes nothing, so neither
        // makes instance creation fail.
        if (name == nullptr) {
            continue;
        }
        lumo::wgsl::LanguageFeature feature = lumo::wgsl::ParseLanguageFeature(name);
        for (const WGSLFeatureRow& row : kWGSLFeatureRows) {
            if (row.compilerFeature == feature) {
                mCompilerWGSLFeatures.erase(row.compilerFeature);
                mApiWGSLFeatures.erase(row.apiFeature);
            }
        }
    }
}

// Runs when the last reference goes. The queue is drained while all members are still alive, and
// the base class call that ends the object's life has to stay the last statement.
void InstanceBase::DestroySelf() {
    // Callbacks still queued learn that the instance is going away before it
    // goes; a callback may queue another, hence the loop.
    mCallbackTasks->OnShutDown();
    // The body comes before the test, so the tasks run at least once after the shutdown notice. A
    // callback that queued a new task each time would keep this loop going.
    do {
        mCallbackTasks->RunAll();
    } while (!mCallbackTasks->HasNoTasks());
    RefCounted::DestroySelf();
}

void InstanceBase::RegisterDevice(DeviceBase* device) {
    // The set holds plain pointers without references, so a device must unregister before it is
    // destroyed. The lock lets devices come and go on different threads.
    std::lock_guard<std::mutex> lock(mDeviceSetMutex);
    mDeviceSet.insert(device);
}

void InstanceBase::UnregisterDevice(DeviceBase* device) {
    std::lock_guard<std::mutex> lock(mDeviceSetMutex);
    mDeviceSet.erase(device);
}

bool InstanceBase::IsDeviceRegisteredForTesting(DeviceBase* device) {
    std::lock_guard<std::mutex> lock(mDeviceSetMutex);
    return mDeviceSet.contains(device);
}

// Marks the instance as counted in gApplicationInstances. Instances made through Create alone are
// not counted, and the flag keeps them from lowering the count when they are released. Relaxed
// order is enough, since the increment publishes no other data.
void InstanceBase::HandToApplication() {
    IncrementExternalRefCount();
    mHeldByApplication = true;
    gApplicationInstances.fetch_add(1, std::memory_order_relaxed);
}

void InstanceBase::WillDropLastExternalRef() {
    mEventManager.ReleaseAllEvents();
    // Nothing the application set may be called once it let go.
    mLogCallback = {};
    // Once the application has let go of its last instance (and of every
    // other object), it may unload the library as soon as this release
    // returns: no worker thread may still be running, not even the last
    // instructions of one whose task is done. A release from a worker's own
    // callback does not wait for that worker, which ends after the callback.
    if (mHeldByApplication && gApplicationInstances.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        platform::JoinWorkerThreads();
    }
}

WGPUStatus InstanceBase::APIGetWGSLLanguageFeatures(
    WGPUSupportedWGSLLanguageFeatures* features) const {
    if (features == nullptr) {
        return WGPUStatus_Error;
    }
    // The array comes from new[] and belongs to the caller afterwards. An empty set gives a null
    // pointer with a count of 0 and allocates nothing.
    WGPUWGSLLanguageFeatureName* array = nullptr;
    if (!mApiWGSLFeatures.empty()) {
        array = new WGPUWGSLLanguageFeatureName[mApiWGSLFeatures.size()];
        std::copy(mApiWGSLFeatures.begin(), mApiWGSLFeatures.end(), array);
    }
    features->featureCount = mApiWGSLFeatures.size();
    features->features = array;
    return WGPUStatus_Success;
}

bool InstanceBase::APIHasWGSLLanguageFeature(wgpu::WGSLLanguageFeatureName feature) const {
    return mApiWGSLFeatures.contains(static_cast<WGPUWGSLLanguageFeatureName>(feature));
}

void InstanceBase::APIProcessEvents() {
    ProcessEvents();
}

// Ticks the devices, runs the queued callback tasks, then polls the tracked events, and returns
// whether the ticks or the poll reported more to come.
bool InstanceBase::ProcessEvents() {
    // The callbacks of this call run when it returns; the scope also keeps
    // them from running before the devices below are released.
    CallbackScope callbackScope;
    std::vector<Ref<DeviceBase>> devices;
    {
        // A registered device still has the reference its application
        // drops in WillDropLastExternalRef, which unregisters it first.
        std::lock_guard<std::mutex> lock(mDeviceSetMutex);
        devices.reserve(mDeviceSet.size());
        for (DeviceBase* device : mDeviceSet) {
            // Each element takes a reference, so a device stays alive through its tick even if
            // another thread releases it meanwhile. The ticks run after the lock is gone because
            // std::mutex is not recursive and UnregisterDevice takes the same one.
            devices.emplace_back(device);
        }
    }
    bool hasMoreEvents = false;
    for (const Ref<DeviceBase>& device : devices) {
        // The compound assignment does not short-circuit, so every device is ticked even after one
        // has reported more events. Rewriting it with a logical or could skip the rest.
        hasMoreEvents |= device->APITick();
    }
    mCallbackTasks->RunAll();
    hasMoreEvents |= mEventManager.PollTrackedEvents();
    return hasMoreEvents;
}

WGPUFuture InstanceBase::APIRequestAdapter(const WGPURequestAdapterOptions* options,
                                           const WGPURequestAdapterCallbackInfo& callbackInfo) {
    std::vector<Ref<AdapterBase>> adapters = ListAdapters(options);
    // The list is in order of preference, so the front is the answer. An empty list gives a null
    // adapter, which the event turns into the Unavailable status.
    Ref<AdapterBase> chosen = adapters.empty() ? nullptr : adapters.front();
    // Drops the adapters that were not chosen before the event is tracked.
    adapters.clear();
    FutureID id = mEventManager.TrackEvent(
        AcquireRef(new AdapterRequestEvent(callbackInfo, std::move(chosen))));
    return WGPUFuture{id};
}

WGPUWaitStatus InstanceBase::APIWaitAny(size_t count,
                                        WGPUFutureWaitInfo* futures,
                                        uint64_t timeoutNS) {
    return static_cast<WGPUWaitStatus>(mEventManager.WaitAny(count, futures, timeoutNS));
}

std::vector<Ref<AdapterBase>> InstanceBase::ListAdapters(const WGPURequestAdapterOptions* options) {
    static constexpr WGPURequestAdapterOptions kDefaultOptions = {
        nullptr, WGPUFeatureLevel_Core,     WGPUPowerPreference_Undefined,
        0,       WGPUBackendType_Undefined, nullptr};
    if (options == nullptr) {
        options = &kDefaultOptions;
    }
    // An undefined feature level is Core.
    const WGPURequestAdapterOptions withDefaults = WithDefaults(*options);
    // From here on the options are the local copy, which has to outlive both the unpacked chain
    // and the calls below.
    options = &withDefaults;

    // The adapter request reads its chain without validating it.
    Unpacked<RequestAdapterOptions> unpacked = Unpack(options);
    const VeltTogglesDescriptor* togglesDescriptor = unpacked.Get<VeltTogglesDescriptor>();

    std::vector<Ref<AdapterBase>> adapters;
    for (Ref<PhysicalDeviceBase>& physicalDevice : ListPhysicalDevices(*options)) {
        // Three layers in a fixed order: the request's own toggles, then those inherited from the
        // instance, then the defaults of the physical device. The last step must come before the
        // next statement, which moves the physical device away.
        ToggleStates adapterToggles =
            ToggleStates::CreateFromTogglesDescriptor(togglesDescriptor, ToggleStage::Adapter);
        adapterToggles.InheritFrom(mToggleStates);
        physicalDevice->ApplyAdapterToggleDefaults(mPlatform, &adapterToggles);
        adapters.push_back(AcquireRef(new AdapterBase(
            this, std::move(physicalDevice), static_cast<wgpu::FeatureLevel>(options->featureLevel),
            adapterToggles, static_cast<wgpu::PowerPreference>(options->powerPreference))));
    }

    // An application that names a Direct3D backend gets its adapters in the
    // system's enumeration order, which already puts the preferred GPU first.
    if (options->backendType == WGPUBackendType_D3D11 ||
        options->backendType == WGPUBackendType_D3D12) {
        return adapters;
    }
    return SortAdapters(std::move(adapters), *options);
}

std::vector<Ref<PhysicalDeviceBase>> InstanceBase::ListPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
    // One bit per backend, indexed by the enum's value. Undefined selects all of them. A value
    // that fails validation logs a warning and selects none, so the request ends with an empty
    // list instead of an error.
    std::bitset<kBackendTypeCount> backends;
    if (options.backendType == WGPUBackendType_Undefined) {
        backends.set();
    } else if (!WarnOnceIfError(
                   ValidateBackendType(static_cast<wgpu::BackendType>(options.backendType)))) {
        backends.set(options.backendType);
    }

    std::vector<Ref<PhysicalDeviceBase>> physicalDevices;
    // Held through connecting and discovery, so two requests cannot connect the same backend
    // twice. Code called from here must not call ConnectBackendOnce, which would lock this mutex
    // again.
    std::lock_guard<std::mutex> lock(mConnectionsMutex);
    for (uint32_t type = 0; type < kBackendTypeCount; ++type) {
        if (!backends.test(type)) {
            continue;
        }
        BackendConnection* connection =
            ConnectBackendOnceLocked(static_cast<wgpu::BackendType>(type));
        if (connection == nullptr) {
            continue;
        }
        for (Ref<PhysicalDeviceBase>& physicalDevice :
             connection->DiscoverPhysicalDevices(options)) {
            physicalDevices.push_back(std::move(physicalDevice));
        }
    }
    return physicalDevices;
}

// The entry for callers that do not hold mConnectionsMutex; ListPhysicalDevices already holds it
// and calls the Locked variant directly.
BackendConnection* InstanceBase::ConnectBackendOnce(wgpu::BackendType type) {
    std::lock_guard<std::mutex> lock(mConnectionsMutex);
    return ConnectBackendOnceLocked(type);
}

// Requires mConnectionsMutex. The returned pointer is borrowed: mConnections keeps ownership. It
// is null for a type out of range or a backend that could not be connected.
BackendConnection* InstanceBase::ConnectBackendOnceLocked(wgpu::BackendType type) {
    const uint32_t index = static_cast<uint32_t>(type);
    if (index >= kBackendTypeCount) {
        return nullptr;
    }
    if (!mConnectionTried.test(index)) {
        std::unique_ptr<BackendConnection> connection = mBackendConnector(this, type);
        if (connection != nullptr) {
            // The connection is stored under the type it reports itself, while the lookup at the
            // end uses the requested type.
            const uint32_t slot = static_cast<uint32_t>(connection->GetType());
            if (slot < kBackendTypeCount) {
                mConnections[slot] = std::move(connection);
            }
        }
        // Set after failures too, so a missing backend is tried once per instance. If Vulkan gives
        // no connection the first time, later requests get null without calling the connector
        // again.
        mConnectionTried.set(index);
    }
    return mConnections[index].get();
}

void InstanceBase::SetBackendConnectorForTesting(BackendConnector connector) {
    std::lock_guard<std::mutex> lock(mConnectionsMutex);
    // Affects only backends not tried yet; existing connections and recorded failures stay as they
    // are.
    mBackendConnector = connector;
}

// Takes ownership of the error and ends it here: its full text goes to the log and the object is
// freed on return.
void InstanceBase::ConsumeError(std::unique_ptr<ErrorData> error,
                                InternalErrorType additionalAllowedErrors) {
    EmitLog(wgpu::LoggingType::Error, error->FormatFullMessage());
}

// Returns true for every error, including one whose warning is suppressed, so callers can use it
// as a plain failure test. Repeats are recognised by their whole formatted text: the same problem
// with a different value in the message is logged again.
bool InstanceBase::WarnOnceIfError(MaybeError result) {
    if (!result.IsError()) {
        return false;
    }
    std::string message = result.AcquireError()->FormatFullMessage();
    bool isNew;
    {
        std::lock_guard<std::mutex> lock(mWarningsMutex);
        isNew = mEmittedWarnings.insert(message).second;
    }
    // Logging happens after the lock is released, so no log callback started from here runs with
    // mWarningsMutex held.
    if (isNew) {
        EmitLog(wgpu::LoggingType::Warning, message);
    }
    return true;
}

void InstanceBase::EmitLog(wgpu::LoggingType type, std::string_view message) {
    // Empty once WillDropLastExternalRef has cleared it; later messages are dropped and do not
    // fall back to the default logger.
    if (mLogCallback.callback == nullptr) {
        return;
    }
    // The callback info and the text are copied into the lambda, because the caller's string may
    // be gone when the callback runs.
    DeliverCallback([info = mLogCallback, type, message = std::string(message)]() {
        info.callback(static_cast<WGPULoggingType>(type),
                      WGPUStringView{message.data(), message.size()}, info.userdata1,
                      info.userdata2);
    });
}

bool InstanceBase::HasBackendValidation() const {
    return mValidationLevel != kValidationLevelDisabled;
}

WGPUInstance APICreateInstance(const WGPUInstanceDescriptor* descriptor) {
    ResultOrError<Ref<InstanceBase>> result = InstanceBase::Create(descriptor);
    if (result.IsError()) {
        // No instance came out of Create, so the error goes to the process log and not to the
        // callback in the descriptor.
        LogError() << result.AcquireError()->FormatFullMessage();
        return nullptr;
    }
    Ref<InstanceBase> instance = result.AcquireSuccess();
    // Must come before Detach, while the local reference still holds the instance. Detach then
    // passes that reference to the application.
    instance->HandToApplication();
    return ToAPI(instance.Detach());
}

WGPUStatus APIGetInstanceCapabilities(WGPUInstanceCapabilities* capabilities) {
    // A chained struct is refused, and on error the output is left untouched.
    if (capabilities == nullptr || capabilities->nextInChain != nullptr) {
        return WGPUStatus_Error;
    }
    capabilities->timedWaitAnyEnable = 1;
    capabilities->timedWaitAnyMaxCount = kMaxTimedWaitAnyCount;
    return WGPUStatus_Success;
}

}  // namespace velt::native
