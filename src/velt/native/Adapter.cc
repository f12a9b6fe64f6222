/*
 * Answers queries about one adapter and creates devices on it. Names and backend properties come
 * from the physical device, while limits and features are taken in the constructor and decide how
 * chained structs are treated. Both ways of requesting a device go through CreateDevice, which
 * pairs the attempt with a device-lost event, and CreateDeviceInternal, which validates the
 * descriptor. APIRequestDevice then delivers the result through an event and its callback, while
 * APICreateDevice returns a pointer.
 */
#include "velt/native/Adapter.h"
#include "velt/native/AdapterFormat.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "velt/native/CallbackDelivery.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/Instance.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/ProcTableNativeApi.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Lower ranks sort first. The preference only swaps the two GPU kinds: with highPerformance a
// discrete GPU gets 0 and an integrated one 1, without it the reverse; CPU stays at 2 and Unknown
// at 3.
uint32_t AdapterTypeRank(wgpu::AdapterType type, bool highPerformance) {
    switch (type) {
        case wgpu::AdapterType::DiscreteGPU:
            return highPerformance ? 0 : 1;
        case wgpu::AdapterType::IntegratedGPU:
            return highPerformance ? 1 : 0;
        case wgpu::AdapterType::CPU:
            return 2;
        case wgpu::AdapterType::Unknown:
            return 3;
    }
    return 3;
}

// Second sort key, deciding between adapters of equal type rank. D3D12 and Metal share rank 0, and
// Null and Undefined come last with 6.
uint32_t BackendRank(wgpu::BackendType type) {
    switch (type) {
        case wgpu::BackendType::D3D12:
        case wgpu::BackendType::Metal:
            return 0;
        case wgpu::BackendType::Vulkan:
            return 1;
        case wgpu::BackendType::D3D11:
            return 2;
        case wgpu::BackendType::OpenGLES:
            return 3;
        case wgpu::BackendType::OpenGL:
            return 4;
        case wgpu::BackendType::WebGPU:
            return 5;
        case wgpu::BackendType::Null:
        case wgpu::BackendType::Undefined:
            return 6;
    }
    return 6;
}

// A request without a descriptor asks for every default.
constexpr WGPUDeviceDescriptor kDefaultDeviceDescriptor = {
    nullptr, {nullptr, WGPU_STRLEN}, 0, nullptr, nullptr, {nullptr, {nullptr, WGPU_STRLEN}}, {},
    {}};

// The device request's event: complete from birth, it hands the device (with
// an external reference for the application) or the failure to the callback.
class RequestDeviceEvent final : public EventManager::TrackedEvent {
  public:
    // Empties result: either its error or its device moves into the event. An error is turned into
    // text here, so only the message is kept for the callback.
    RequestDeviceEvent(const WGPURequestDeviceCallbackInfo& callbackInfo,
                       ResultOrError<Ref<DeviceBase>>& result)
        : TrackedEvent(static_cast<wgpu::CallbackMode>(callbackInfo.mode), kAlreadyReady),
          mCallback(callbackInfo.callback),
          mUserdata1(callbackInfo.userdata1),
          mUserdata2(callbackInfo.userdata2) {
        if (result.IsError()) {
            mStatus = WGPURequestDeviceStatus_Error;
            mMessage = result.AcquireError()->FormatFullMessage();
        } else {
            mStatus = WGPURequestDeviceStatus_Success;
            mDevice = result.AcquireSuccess();
        }
    }

  private:
    // An event dropped before it completed still answers, as cancelled. The call has to be made in
    // this destructor: by the time the base destructor runs, a virtual call no longer reaches this
    // class's Complete.
    ~RequestDeviceEvent() override { CompleteOnce(CompletionKind::Cancelled); }

    void Complete(CompletionKind kind) override {
        // Cancelling overrides whatever the constructor stored, even an error, so the callback
        // sees neither the device nor the earlier message.
        if (kind == CompletionKind::Cancelled) {
            mStatus = WGPURequestDeviceStatus_CallbackCancelled;
            mMessage = "A valid external Instance reference no longer exists.";
            if (mDevice != nullptr) {
                // Nobody will own the device: it is destroyed as by the
                // application's last release, which also ends the hold of
                // its lost event on it.
                mDevice->IncrementExternalRefCount();
                mDevice.Detach()->APIRelease();
            }
        }
        void* userdata1 = std::exchange(mUserdata1, nullptr);
        void* userdata2 = std::exchange(mUserdata2, nullptr);
        Ref<DeviceBase> device = std::move(mDevice);
        if (device != nullptr) {
            // The event's reference becomes the application's.
            device->IncrementExternalRefCount();
        }
        // Detach gives up the counted reference without dropping it. From here on, handed carries
        // one reference that either the callback's receiver or the APIRelease below must give
        // back.
        DeviceBase* handed = device != nullptr ? device.Detach() : nullptr;
        if (mCallback == nullptr) {
            // Nobody takes the device: drop the reference that was handed out.
            if (handed != nullptr) {
                handed->APIRelease();
            }
            return;
        }
        // The closure holds copies instead of the event's this pointer, so it does not depend on
        // the event staying alive. The string view points into the closure's own message and is
        // good only during the callback.
        DeliverCallback([callback = mCallback, status = mStatus, handle = ToAPI(handed),
                         message = mMessage, userdata1, userdata2]() {
            callback(status, handle, WGPUStringView{message.data(), message.size()}, userdata1,
                     userdata2);
        });
    }

    WGPURequestDeviceCallback mCallback;
    void* mUserdata1;
    void* mUserdata2;
    WGPURequestDeviceStatus mStatus;
    // Set only after success, and empty again once Complete has run.
    Ref<DeviceBase> mDevice;
    std::string mMessage;
};

}  // namespace

// Limits and features are read through the member, since the parameter has already been moved
// from. Members are initialized in declaration order, so mPhysicalDevice must be declared before
// mLimits and mSupportedFeatures.
AdapterBase::AdapterBase(InstanceBase* instance,
                         Ref<PhysicalDeviceBase> physicalDevice,
                         wgpu::FeatureLevel featureLevel,
                         const ToggleStates& toggles,
                         wgpu::PowerPreference powerPreference)
    : mInstance(instance),
      mPhysicalDevice(std::move(physicalDevice)),
      mFeatureLevel(featureLevel),
      mLimits(mPhysicalDevice->GetLimits()),
      mSupportedFeatures(mPhysicalDevice->GetSupportedFeatures(toggles)),
      mToggles(toggles),
      mPowerPreference(powerPreference) {}

AdapterBase::~AdapterBase() = default;

const std::string& AdapterBase::GetName() const {
    return mPhysicalDevice->GetName();
}

absl::FormatConvertResult<absl::FormatConversionCharSet::kString> AbslFormatConvert(
    const AdapterBase* adapter,
    const absl::FormatConversionSpec&,
    absl::FormatSink* sink) {
    if (adapter == nullptr) {
        sink->Append("[null]");
    } else {
        AppendNamedObjectText(sink, "Adapter", adapter->GetName());
    }
    return {true};
}

// Checks first and fills afterwards: the failing returns all come before the string block is
// allocated, so a caller that gets an error has no strings to free. On success the caller owns
// that block.
WGPUStatus AdapterBase::APIGetInfo(WGPUAdapterInfo* info) const {
    if (info == nullptr) {
        return WGPUStatus_Error;
    }
    ResultOrError<Unpacked<AdapterInfo>> unpackResult = ValidateAndUnpack(info);
    if (unpackResult.IsError()) {
        mInstance->ConsumeError(unpackResult.AcquireError(), InternalErrorType::None);
        return WGPUStatus_Error;
    }
    Unpacked<AdapterInfo> unpacked = unpackResult.AcquireSuccess();

    // Every missing feature is reported, not only the first.
    bool failed = false;
    // Get returns null for a struct the caller did not chain, so a feature is demanded only when
    // its struct is there. With |= the right side always runs, unlike with ||, so later checks
    // still report after an earlier one failed.
    if (unpacked.Get<AdapterPropertiesMemoryHeaps>() != nullptr &&
        !mSupportedFeatures.IsEnabled(Feature::AdapterPropertiesMemoryHeaps)) {
        failed |= mInstance->ReportIfError(
            VELT_VALIDATION_ERROR("Feature AdapterPropertiesMemoryHeaps is not available."));
    }
    if (unpacked.Get<AdapterPropertiesD3D>() != nullptr &&
        !mSupportedFeatures.IsEnabled(Feature::AdapterPropertiesD3D)) {
        failed |= mInstance->ReportIfError(
            VELT_VALIDATION_ERROR("Feature AdapterPropertiesD3D is not available."));
    }
    if (unpacked.Get<AdapterPropertiesVk>() != nullptr &&
        !mSupportedFeatures.IsEnabled(Feature::AdapterPropertiesVk)) {
        failed |= mInstance->ReportIfError(
            VELT_VALIDATION_ERROR("Feature AdapterPropertiesVk is not available."));
    }
    if (unpacked.Get<AdapterPropertiesSubgroupMatrixConfigs>() != nullptr &&
        !mSupportedFeatures.IsEnabled(Feature::QuorvexExperimentalSubgroupMatrix)) {
        failed |= mInstance->ReportIfError(
            VELT_VALIDATION_ERROR("Feature QuorvexExperimentalSubgroupMatrix is not available."));
    }
    if (failed) {
        return WGPUStatus_Error;
    }

    AdapterInfoExtensions extensions;
    extensions.subgroups = unpacked.Get<AdapterPropertiesSubgroups>();
    extensions.powerPreference = unpacked.Get<VeltAdapterPropertiesPowerPreference>();
    extensions.memoryHeaps = unpacked.Get<AdapterPropertiesMemoryHeaps>();
    extensions.d3d = unpacked.Get<AdapterPropertiesD3D>();
    extensions.vk = unpacked.Get<AdapterPropertiesVk>();
    extensions.subgroupMatrixConfigs = unpacked.Get<AdapterPropertiesSubgroupMatrixConfigs>();

    if (extensions.powerPreference != nullptr) {
        extensions.powerPreference->powerPreference =
            static_cast<WGPUPowerPreference>(mPowerPreference);
    }
    if (extensions.subgroups != nullptr) {
        // Starting values, written before PopulateBackendProperties so that whatever the backend
        // stores there wins.
        extensions.subgroups->subgroupMinSize = 4;
        extensions.subgroups->subgroupMaxSize = 128;
    }
    mPhysicalDevice->PopulateBackendProperties(extensions);

    // Some D3D12 drivers report a minimum subgroup size above what shaders
    // really get; the toggle makes us report the safe value instead.
    const bool relaxMinSubgroupSize =
        mPhysicalDevice->GetBackendType() == wgpu::BackendType::D3D12 &&
        mToggles.IsEnabled(Toggle::D3d12RelaxMinSubgroupSizeTo8);
    // Has to follow PopulateBackendProperties, which could otherwise overwrite the cap. A reported
    // 16 becomes 8, while 4 stays 4.
    if (extensions.subgroups != nullptr && relaxMinSubgroupSize) {
        extensions.subgroups->subgroupMinSize = std::min(extensions.subgroups->subgroupMinSize, 8u);
    }

    // The four strings share one block, freed through the vendor view.
    const std::string* strings[] = {
        &mPhysicalDevice->GetVendorName(), &mPhysicalDevice->GetArchitectureName(),
        &mPhysicalDevice->GetName(), &mPhysicalDevice->GetDriverDescription()};
    // Sizes are summed without terminating NULs, as the views carry lengths. For texts of 2, 0, 3
    // and 1 bytes the block has 6 bytes and the views start at offsets 0, 2, 2 and 5.
    size_t totalSize = 0;
    for (const std::string* text : strings) {
        totalSize += text->size();
    }
    char* block = new char[totalSize];
    WGPUStringView* views[] = {&info->vendor, &info->architecture, &info->device,
                               &info->description};
    // The vendor view is filled first and so points at the start of the block even when the vendor
    // name is empty; freeing through it relies on that.
    char* cursor = block;
    for (size_t i = 0; i < 4; ++i) {
        std::memcpy(cursor, strings[i]->data(), strings[i]->size());
        *views[i] = WGPUStringView{cursor, strings[i]->size()};
        cursor += strings[i]->size();
    }

    info->backendType = static_cast<WGPUBackendType>(mPhysicalDevice->GetBackendType());
    info->adapterType = static_cast<WGPUAdapterType>(mPhysicalDevice->GetAdapterType());
    info->vendorID = mPhysicalDevice->GetVendorId();
    info->deviceID = mPhysicalDevice->GetDeviceId();
    info->subgroupMinSize = mPhysicalDevice->GetSubgroupMinSize();
    if (relaxMinSubgroupSize) {
        info->subgroupMinSize = std::min(info->subgroupMinSize, 8u);
    }
    info->subgroupMaxSize = mPhysicalDevice->GetSubgroupMaxSize();
    return WGPUStatus_Success;
}

// Copies the limits taken at construction. The assignments replace whole structs, links included,
// so the caller's chain is saved before each of them and put back after it.
WGPUStatus AdapterBase::APIGetLimits(WGPULimits* limits) const {
    if (limits == nullptr) {
        return WGPUStatus_Error;
    }
    ResultOrError<Unpacked<Limits>> unpackResult = ValidateAndUnpack(limits);
    if (unpackResult.IsError()) {
        mInstance->ConsumeError(unpackResult.AcquireError(), InternalErrorType::None);
        return WGPUStatus_Error;
    }
    Unpacked<Limits> unpacked = unpackResult.AcquireSuccess();

    WGPUChainedStruct* next = limits->nextInChain;
    *limits = mLimits.standard;
    limits->nextInChain = next;

    if (auto* immediateData = unpacked.Get<VeltExperimentalImmediateDataLimits>()) {
        WGPUChainedStruct chain = immediateData->chain;
        // Without the feature the struct is still filled, with the values of a freshly constructed
        // CombinedLimits, and the call succeeds. APIGetInfo, by contrast, fails when a chained
        // struct's feature is absent.
        if (mSupportedFeatures.IsEnabled(Feature::QuorvexExperimentalImmediateData)) {
            *immediateData = mLimits.experimentalImmediateDataLimits;
        } else {
            *immediateData = CombinedLimits().experimentalImmediateDataLimits;
        }
        immediateData->chain = chain;
    }
    if (auto* rowAlignment = unpacked.Get<VeltTexelCopyBufferRowAlignmentLimits>()) {
        WGPUChainedStruct chain = rowAlignment->chain;
        if (mSupportedFeatures.IsEnabled(Feature::VeltTexelCopyBufferRowAlignment)) {
            *rowAlignment = mLimits.texelCopyBufferRowAlignmentLimits;
        } else {
            *rowAlignment = CombinedLimits().texelCopyBufferRowAlignmentLimits;
        }
        rowAlignment->chain = chain;
    }
    return WGPUStatus_Success;
}

void AdapterBase::APIGetFeatures(WGPUSupportedFeatures* features) const {
    mSupportedFeatures.EnumerateFeatures(features);
}

bool AdapterBase::APIHasFeature(wgpu::FeatureName feature) const {
    return mSupportedFeatures.IsEnabled(feature);
}

// Has two gates: the query as a whole needs one feature, and the chained DRM struct needs a
// second. The chain is known only after unpacking, hence the later second check.
WGPUStatus AdapterBase::APIGetFormatCapabilities(wgpu::TextureFormat format,
                                                 WGPUVeltFormatCapabilities* capabilities) const {
    if (!mSupportedFeatures.IsEnabled(Feature::VeltFormatCapabilities)) {
        mInstance->ReportIfError(
            VELT_VALIDATION_ERROR("Feature VeltFormatCapabilities is not available."));
        return WGPUStatus_Error;
    }
    ResultOrError<Unpacked<VeltFormatCapabilities>> unpackResult = ValidateAndUnpack(capabilities);
    if (unpackResult.IsError()) {
        mInstance->ConsumeError(unpackResult.AcquireError(), InternalErrorType::None);
        return WGPUStatus_Error;
    }
    Unpacked<VeltFormatCapabilities> unpacked = unpackResult.AcquireSuccess();
    WGPUVeltDrmFormatCapabilities* drm = unpacked.Get<VeltDrmFormatCapabilities>();
    if (drm != nullptr && !mSupportedFeatures.IsEnabled(Feature::VeltDrmFormatCapabilities)) {
        mInstance->ReportIfError(
            VELT_VALIDATION_ERROR("Feature VeltDrmFormatCapabilities is not available."));
        return WGPUStatus_Error;
    }
    mPhysicalDevice->PopulateFormatModifierInfo(format, drm);
    return WGPUStatus_Success;
}

// Adds a reference for the caller, who has to release the returned pointer.
InstanceBase* AdapterBase::APIGetInstance() const {
    mInstance->APIAddRef();
    return mInstance.Get();
}

// Validates in dependency order: toggles come first because feature support is judged with them,
// then features, because the limits and the allocator struct are checked against those. The first
// failure returns at once, and the physical device is asked for a device only after the checks
// here have passed.
ResultOrError<Ref<DeviceBase>> AdapterBase::CreateDeviceInternal(
    const WGPUDeviceDescriptor* descriptor,
    Ref<DeviceBase::DeviceLostEvent> lostEvent) {
    ResultOrError<Unpacked<DeviceDescriptor>> unpackResult = ValidateAndUnpack(descriptor);
    if (unpackResult.IsError()) {
        return unpackResult.AcquireError();
    }
    const Unpacked<DeviceDescriptor> unpacked = unpackResult.AcquireSuccess();

    ToggleStates deviceToggles = ToggleStates::CreateFromTogglesDescriptor(
        unpacked.Get<VeltTogglesDescriptor>(), ToggleStage::Device);
    deviceToggles.InheritFrom(mToggles);
    deviceToggles.SetDefault(Toggle::LazyClearResourceOnFirstUse, true);
    deviceToggles.SetDefault(Toggle::TimestampQuantization, true);
    if (mInstance->HasBackendValidation()) {
        deviceToggles.SetDefault(Toggle::UseUserDefinedLabelsInBackend, true);
    }
    mPhysicalDevice->ApplyDeviceToggleDefaults(mInstance->GetPlatform(), &deviceToggles);

    // Duplicates are checked once.
    FeaturesSet requiredFeatures;
    for (size_t i = 0; i < descriptor->requiredFeatureCount; ++i) {
        const auto feature = static_cast<wgpu::FeatureName>(descriptor->requiredFeatures[i]);
        if (requiredFeatures.IsEnabled(feature)) {
            continue;
        }
        FeatureValidationResult check =
            mPhysicalDevice->ValidateFeatureSupportedWithToggles(feature, deviceToggles);
        VELT_INVALID_IF(!check.success, "Invalid feature required: %s", check.errorMessage);
        requiredFeatures.EnableFeature(feature);
    }
    // Tested after the loop, so the three features may be listed in any order.
    if (requiredFeatures.IsEnabled(Feature::SubgroupsF16)) {
        VELT_INVALID_IF(!requiredFeatures.IsEnabled(Feature::Subgroups),
                        "Feature %s must be required together with feature %s.",
                        wgpu::FeatureName::SubgroupsF16, wgpu::FeatureName::Subgroups);
        VELT_INVALID_IF(!requiredFeatures.IsEnabled(Feature::ShaderF16),
                        "Feature %s must be required together with feature %s.",
                        wgpu::FeatureName::SubgroupsF16, wgpu::FeatureName::ShaderF16);
    }

    // Null skips the limit checks. The required features are passed along when unpacking, so that
    // set must be complete by now.
    if (descriptor->requiredLimits != nullptr) {
        CombinedLimits requiredLimits;
        VELT_TRY_CONTEXT(ValidateAndUnpackLimitsIn(descriptor->requiredLimits, requiredFeatures,
                                                   &requiredLimits),
                         "Validating and unpacking descriptor->requiredLimits");
        VELT_TRY_CONTEXT(ValidateLimits(mLimits, requiredLimits), "validating required limits");
    }

    if (const auto* allocatorControl = unpacked.Get<VeltDeviceAllocatorControl>()) {
        VELT_INVALID_IF(!requiredFeatures.IsEnabled(Feature::VeltDeviceAllocatorControl),
                        "%s is not enabled.", wgpu::FeatureName::VeltDeviceAllocatorControl);
        const uint64_t blockSize = allocatorControl->allocatorHeapBlockSize;
        // A power of two has one bit set, and subtracting 1 clears it and sets all bits below:
        // 4096 & 4095 is 0 and passes, 6 & 5 is 4 and fails. 0 passes as well, since 0 & anything
        // is 0.
        VELT_INVALID_IF((blockSize & (blockSize - 1)) != 0,
                        "allocator heap block size (%d) isn't a power of two.", blockSize);
    }

    return mPhysicalDevice->CreateDevice(this, unpacked, deviceToggles, std::move(lostEvent));
}

// Creates the lost event before validation, so the caller gets one whether or not a device comes
// out, and tracks it in both cases. On failure the event is given its reason and marked ready
// here.
ResultOrError<Ref<DeviceBase>> AdapterBase::CreateDevice(
    const WGPUDeviceDescriptor* descriptor,
    Ref<DeviceBase::DeviceLostEvent>* lostEvent) {
    *lostEvent = DeviceBase::DeviceLostEvent::Create(descriptor);
    // Passes a copy of the reference, so *lostEvent stays set after CreateDeviceInternal has moved
    // its own onward.
    ResultOrError<Ref<DeviceBase>> result = CreateDeviceInternal(descriptor, *lostEvent);
    if (!result.IsError()) {
        return result;
    }
    std::unique_ptr<ErrorData> error = result.AcquireError();
    (*lostEvent)
        ->SetLoss(wgpu::DeviceLostReason::FailedCreation,
                  "Failed to create device:\n" + error->FormatFullMessage());
    // A device that was constructed but failed later is held by the event;
    // nothing else will release it.
    Ref<DeviceBase> failedDevice = (*lostEvent)->TakeDevice();
    failedDevice = nullptr;
    mInstance->GetEventManager()->MarkEventReady(lostEvent->Get());
    return error;
}

// Creates the device during this call; only the answer is delivered as an event. A null descriptor
// is replaced by the defaults, because the creation code dereferences it.
WGPUFuture AdapterBase::APIRequestDevice(const WGPUDeviceDescriptor* descriptor,
                                         const WGPURequestDeviceCallbackInfo& callbackInfo) {
    if (descriptor == nullptr) {
        descriptor = &kDefaultDeviceDescriptor;
    }
    Ref<DeviceBase::DeviceLostEvent> lostEvent;
    ResultOrError<Ref<DeviceBase>> result = CreateDevice(descriptor, &lostEvent);
    EventManager* events = mInstance->GetEventManager();
    // The event takes the content out of result, so result must not be used afterwards. The
    // returned future is this event's; the lost event's own id is not passed on.
    FutureID id = events->TrackEvent(AcquireRef(new RequestDeviceEvent(callbackInfo, result)));
    events->TrackEvent(std::move(lostEvent));
    return WGPUFuture{id};
}

// Returns the device directly instead of through a callback, or null on failure, when the error
// goes to the instance. The lost event is tracked in both cases.
DeviceBase* AdapterBase::APICreateDevice(const WGPUDeviceDescriptor* descriptor) {
    if (descriptor == nullptr) {
        descriptor = &kDefaultDeviceDescriptor;
    }
    Ref<DeviceBase::DeviceLostEvent> lostEvent;
    ResultOrError<Ref<DeviceBase>> result = CreateDevice(descriptor, &lostEvent);
    mInstance->GetEventManager()->TrackEvent(std::move(lostEvent));
    if (result.IsError()) {
        mInstance->ConsumeError(result.AcquireError(), InternalErrorType::None);
        return nullptr;
    }
    Ref<DeviceBase> device = result.AcquireSuccess();
    // The external reference is counted before Detach hands over the raw pointer, which the caller
    // then owns and must release.
    device->IncrementExternalRefCount();
    return device.Detach();
}

// Orders by type rank and then backend rank, since pairs compare their first members first. With
// high performance, discrete Vulkan (0, 1) precedes integrated D3D12 (1, 0); with any other
// preference they become (1, 1) and (0, 0) and swap places. std::sort is not stable, so adapters
// with equal keys may come out in either order.
std::vector<Ref<AdapterBase>> SortAdapters(std::vector<Ref<AdapterBase>> adapters,
                                           const WGPURequestAdapterOptions& options) {
    const bool highPerformance = options.powerPreference == WGPUPowerPreference_HighPerformance;
    auto key = [highPerformance](const Ref<AdapterBase>& adapter) {
        const PhysicalDeviceBase* device = adapter->GetPhysicalDevice();
        return std::make_pair(AdapterTypeRank(device->GetAdapterType(), highPerformance),
                              BackendRank(device->GetBackendType()));
    };
    std::sort(
        adapters.begin(), adapters.end(),
        [&key](const Ref<AdapterBase>& a, const Ref<AdapterBase>& b) { return key(a) < key(b); });
    return adapters;
}

}  // namespace velt::native
