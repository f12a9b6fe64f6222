#include "velt/native/Adapter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/Instance.h"
#include "velt/native/PhysicalDevice.h"
#include "velt/native/ProcTableNativeApi.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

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

}  // namespace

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
        extensions.subgroups->subgroupMinSize = 4;
        extensions.subgroups->subgroupMaxSize = 128;
    }
    mPhysicalDevice->PopulateBackendProperties(extensions);

    // Some D3D12 drivers report a minimum subgroup size above what shaders
    // really get; the toggle makes us report the safe value instead.
    const bool relaxMinSubgroupSize =
        mPhysicalDevice->GetBackendType() == wgpu::BackendType::D3D12 &&
        mToggles.IsEnabled(Toggle::D3d12RelaxMinSubgroupSizeTo8);
    if (extensions.subgroups != nullptr && relaxMinSubgroupSize) {
        extensions.subgroups->subgroupMinSize = std::min(extensions.subgroups->subgroupMinSize, 8u);
    }

    // The four strings share one block, freed through the vendor view.
    const std::string* strings[] = {
        &mPhysicalDevice->GetVendorName(), &mPhysicalDevice->GetArchitectureName(),
        &mPhysicalDevice->GetName(), &mPhysicalDevice->GetDriverDescription()};
    size_t totalSize = 0;
    for (const std::string* text : strings) {
        totalSize += text->size();
    }
    char* block = new char[totalSize];
    WGPUStringView* views[] = {&info->vendor, &info->architecture, &info->device,
                               &info->description};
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

InstanceBase* AdapterBase::APIGetInstance() const {
    mInstance->APIAddRef();
    return mInstance.Get();
}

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

// The entry points of the adapter's methods.

void NativeEntry<ProcId::AdapterGetFeatures>::Call(WGPUAdapter adapter,
                                                   WGPUSupportedFeatures* features) {
    FromAPI(adapter)->APIGetFeatures(features);
}

WGPUStatus NativeEntry<ProcId::AdapterGetFormatCapabilities>::Call(
    WGPUAdapter adapter,
    WGPUTextureFormat format,
    WGPUVeltFormatCapabilities* capabilities) {
    return FromAPI(adapter)->APIGetFormatCapabilities(static_cast<wgpu::TextureFormat>(format),
                                                      capabilities);
}

WGPUStatus NativeEntry<ProcId::AdapterGetInfo>::Call(WGPUAdapter adapter, WGPUAdapterInfo* info) {
    return FromAPI(adapter)->APIGetInfo(info);
}

WGPUInstance NativeEntry<ProcId::AdapterGetInstance>::Call(WGPUAdapter adapter) {
    return ToAPI(FromAPI(adapter)->APIGetInstance());
}

WGPUStatus NativeEntry<ProcId::AdapterGetLimits>::Call(WGPUAdapter adapter, WGPULimits* limits) {
    return FromAPI(adapter)->APIGetLimits(limits);
}

WGPUBool NativeEntry<ProcId::AdapterHasFeature>::Call(WGPUAdapter adapter,
                                                      WGPUFeatureName feature) {
    return FromAPI(adapter)->APIHasFeature(static_cast<wgpu::FeatureName>(feature)) ? 1 : 0;
}

void NativeEntry<ProcId::AdapterAddRef>::Call(WGPUAdapter adapter) {
    FromAPI(adapter)->AddRef();
}

void NativeEntry<ProcId::AdapterRelease>::Call(WGPUAdapter adapter) {
    FromAPI(adapter)->Release();
}

}  // namespace velt::native
