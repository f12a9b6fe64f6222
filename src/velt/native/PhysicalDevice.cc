/*
 * Implements the backend-independent half of a physical device: a fixed initialisation sequence
 * around the backend's hooks, and the feature checks made afterwards. Initialize fills the
 * identity, feature set and limits in that order, since later steps read what earlier ones wrote.
 * The const queries then work from that state, with toggles passed in by the caller, so one device
 * can give different answers for different toggle sets. Device creation is forwarded to the
 * backend.
 */
#include "velt/native/PhysicalDevice.h"

#include <utility>

#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/Toggles.h"
#include "velt/native/ValidationUtils_autogen.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

PhysicalDeviceBase::PhysicalDeviceBase(wgpu::BackendType backendType)
    : mAdapterType(wgpu::AdapterType::Unknown), mBackendType(backendType) {}

PhysicalDeviceBase::~PhysicalDeviceBase() = default;

MaybeError PhysicalDeviceBase::Initialize() {
    // Has to come first: the vendor and architecture lookup below reads the ids this hook sets,
    // and the error context further down prints the names.
    VELT_TRY_CONTEXT(InitializeImpl(), "initializing adapter (backend=%s)", mBackendType);
    InitializeVendorArchitectureImpl();

    // Adapters that can serve the core level may offer lifting the
    // compatibility restrictions; the others always run in compatibility mode.
    if (SupportsFeatureLevel(wgpu::FeatureLevel::Core, /*instance=*/nullptr)) {
        EnableFeature(Feature::CoreFeaturesAndLimits);
    }
    EnableFeature(Feature::VeltNative);
    EnableFeature(Feature::VeltInternalUsages);
    EnableFeature(Feature::ImplicitDeviceSynchronization);
    EnableFeature(Feature::VeltFormatCapabilities);
    InitializeSupportedFeaturesImpl();

    // The ids are padded to six characters including the prefix, so 0x2a prints as 0x002a.
    VELT_TRY_CONTEXT(InitializeSupportedLimitsImpl(&mLimits),
                     "gathering supported limits for \"%s\" - \"%s\" (vendorId=%#06x "
                     "deviceId=%#06x backend=%s type=%s)",
                     mName, mDriverDescription, mVendorId, mDeviceId, mBackendType, mAdapterType);
    // Clamping comes before the feature check so that the check sees the limits that will be
    // reported.
    ClampLimitsToInternalMaximums(&mLimits);
    // A backend that offers a feature must also say what its limit is.
    VELT_TRY(ValidateLimitsOfFeatures(mSupportedFeatures, mLimits));
    return {};
}

// Reads mVendorId and mDeviceId, so it is only meaningful once InitializeImpl has set them.
void PhysicalDeviceBase::InitializeVendorArchitectureImpl() {
    mVendorName = std::string(gpu_info::GetVendorName(mVendorId));
    mArchitectureName = std::string(gpu_info::GetArchitectureName(mVendorId, mDeviceId));
}

void PhysicalDeviceBase::EnableFeature(Feature feature) {
    mSupportedFeatures.Enable(feature);
}

void PhysicalDeviceBase::SetDefaultLimitsForFeatureLevel(CombinedLimits* limits) const {
    FillDefaultLimits(limits, SupportsFeatureLevel(wgpu::FeatureLevel::Core, nullptr)
                                  ? wgpu::FeatureLevel::Core
                                  : wgpu::FeatureLevel::Compatibility);
}

FeaturesSet PhysicalDeviceBase::GetSupportedFeatures(const ToggleStates& toggles) const {
    FeaturesSet result;
    for (Feature feature : mSupportedFeatures) {
        // Uses the same check as a single feature request, so the listed features are the ones
        // that would be accepted under these toggles. Experimental features drop out unless
        // allow_unsafe_apis is on.
        if (ValidateFeatureSupportedWithToggles(ToAPIFeature(feature), toggles).success) {
            result.Enable(feature);
        }
    }
    return result;
}

FeatureValidationResult PhysicalDeviceBase::ValidateFeatureSupportedWithToggles(
    wgpu::FeatureName feature,
    const ToggleStates& toggles) const {
    // An unknown name is rejected first, before the value is used to look up the set and the
    // feature info. The error is reduced to its message, which the caller embeds in its own.
    if (MaybeError valid = ValidateFeatureName(feature); valid.IsError()) {
        return FeatureValidationResult(valid.AcquireError()->GetMessage());
    }
    if (!mSupportedFeatures.IsEnabled(feature)) {
        return FeatureValidationResult(
            absl::StrFormat("Requested feature %s is not supported.", feature));
    }
    const FeatureInfo* info = GetFeatureInfo(feature);
    if (info->state == FeatureState::Experimental && !toggles.IsEnabled(Toggle::AllowUnsafeApis)) {
        return FeatureValidationResult(
            absl::StrFormat("Feature %s is guarded by toggle allow_unsafe_apis.", info->name));
    }
    // The backend is asked last, so it only sees known, supported features that have passed the
    // experimental gate.
    return ValidateFeatureSupportedWithTogglesImpl(feature, toggles);
}

void PhysicalDeviceBase::PopulateFormatModifierInfo(
    wgpu::TextureFormat format,
    WGPUVeltDrmFormatCapabilities* capabilities) const {}

ResultOrError<Ref<DeviceBase>> PhysicalDeviceBase::CreateDevice(
    AdapterBase* adapter,
    const Unpacked<DeviceDescriptor>& descriptor,
    const ToggleStates& deviceToggles,
    Ref<DeviceLostEvent>&& lostEvent) {
    return CreateDeviceImpl(adapter, descriptor, deviceToggles, std::move(lostEvent));
}

MaybeError PhysicalDeviceBase::ResetInternalDeviceForTesting() {
    return ResetInternalDeviceForTestingImpl();
}

MaybeError PhysicalDeviceBase::ResetInternalDeviceForTestingImpl() {
    return VELT_INTERNAL_ERROR(
        "ResetInternalDeviceForTesting should only be used with the D3D12 backend.");
}

}  // namespace velt::native
