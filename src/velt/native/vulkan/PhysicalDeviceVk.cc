/*
 * Presents one Vulkan physical device as a WebGPU adapter: its identity, feature levels, limits,
 * features, toggles and surface capabilities. InitializeImpl must come first, because it gathers
 * the device info, vendor and device IDs and driver version that the other steps read. Core
 * support is a shared flag that can be lost during initialization or while limits are computed,
 * and the stored reason is reported when someone asks for the core level. Losing it leaves the
 * compatibility level available, whereas a fatal requirement ends initialization. Surface queries
 * stand apart, working on a temporary Vulkan surface that is destroyed once it has been examined.
 */
#include "velt/native/vulkan/PhysicalDeviceVk.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Instance.h"
#include "velt/native/Limits.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/BackendVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/SwapChainVk.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

// Vulkan leaves the layout of driverVersion to the vendor, so the vendor ID selects the bit split.
// NVIDIA packs four parts of 10, 8, 8 and 6 bits; the fallback is Vulkan's own 10, 10 and 12
// split.
GpuDriverVersion DecodeVulkanDriverVersion(uint32_t vendorId, uint32_t driverVersion) {
    const uint32_t v = driverVersion;
    if (gpu_info::IsNvidia(vendorId)) {
        // For example, (535 << 22) | (129 << 14) | (3 << 6) decodes to 535, 129, 3, 0.
        return {static_cast<uint16_t>(v >> 22), static_cast<uint16_t>((v >> 14) & 0xFF),
                static_cast<uint16_t>((v >> 6) & 0xFF), static_cast<uint16_t>(v & 0x3F)};
    }
#if defined(_WIN32)
    // Intel's Windows drivers number their builds in two parts; on other
    // systems Intel's Vulkan driver is Mesa's, which uses the standard
    // encoding below.
    if (gpu_info::IsIntel(vendorId)) {
        // The low 14 bits are the second part, so (101 << 14) | 2111 decodes to 101 and 2111.
        return {static_cast<uint16_t>(v >> 14), static_cast<uint16_t>(v & 0x3FFF)};
    }
#endif
    // For example, (23 << 22) | (1 << 12) | 4 decodes to 23, 1, 4.
    return {static_cast<uint16_t>(v >> 22), static_cast<uint16_t>((v >> 12) & 0x3FF),
            static_cast<uint16_t>(v & 0xFFF)};
}

// Sorts failures into two outcomes: fatal ones rule the device out altogether, while core-only
// ones cost it just the core level. The table is walked in order, so its order decides which
// message is reported when several requirements fail.
DeviceRequirementsCheck CheckDeviceRequirements(const VulkanPhysicalDeviceInfo& info) {
    enum class Kind { Fatal, CoreOnly };
    struct Requirement {
        bool met;
        Kind kind;
        const char* message;
    };
    const VkPhysicalDeviceFeatures& f = info.features;
    const Requirement requirements[] = {
        {info.HasExtension(DeviceExtension::Maintenance1), Kind::Fatal,
         "Vulkan 1.1 or Vulkan 1.0 with KHR_Maintenance1 required."},
        {info.HasExtension(DeviceExtension::Maintenance2), Kind::Fatal,
         "Vulkan 1.1 or Vulkan 1.0 with KHR_Maintenance2 required."},
        {f.robustBufferAccess == VK_TRUE, Kind::Fatal,
         "Vulkan robustBufferAccess feature required."},
        {f.textureCompressionBC == VK_TRUE ||
             (f.textureCompressionETC2 == VK_TRUE && f.textureCompressionASTC_LDR == VK_TRUE),
         Kind::Fatal,
         "Vulkan textureCompressionBC feature required or both textureCompressionETC2 and "
         "textureCompressionASTC required."},
        {f.depthBiasClamp == VK_TRUE, Kind::CoreOnly, "Vulkan depthBiasClamp feature required."},
        {f.fragmentStoresAndAtomics == VK_TRUE, Kind::Fatal,
         "Vulkan fragmentStoresAndAtomics feature required."},
        {f.fullDrawIndexUint32 == VK_TRUE, Kind::Fatal,
         "Vulkan fullDrawIndexUint32 feature required."},
        {f.imageCubeArray == VK_TRUE, Kind::CoreOnly, "Vulkan imageCubeArray feature required."},
        {f.independentBlend == VK_TRUE, Kind::CoreOnly,
         "Vulkan independentBlend feature required."},
        {f.sampleRateShading == VK_TRUE, Kind::CoreOnly,
         "Vulkan sampleRateShading feature required."},
    };
    // A member left null means no failure of that kind, and callers test both for null.
    DeviceRequirementsCheck check;
    for (const Requirement& requirement : requirements) {
        if (requirement.met) {
            continue;
        }
        switch (requirement.kind) {
            case Kind::Fatal:
                // A core-only error found earlier in the table may still be set on return, so the
                // caller has to look at the fatal one first.
                check.fatal = VELT_INTERNAL_ERROR("%s", requirement.message);
                return check;
            case Kind::CoreOnly:
                // Only the first core-only failure is kept.
                if (check.coreOnly == nullptr) {
                    check.coreOnly = VELT_INTERNAL_ERROR("%s", requirement.message);
                }
                break;
        }
    }
    // The core limits are tried here too, before the frontend asks whether
    // the core level is supported: a device whose limits miss the core
    // minimums must not offer core-features-and-limits either.
    if (check.coreOnly == nullptr) {
        // Only success or failure matters here; the computed limits and subgroup size are thrown
        // away. InitializeSupportedLimitsImpl does the calculation again for the real output.
        CombinedLimits scratch;
        uint32_t subgroupSize = 0;
        MaybeError coreLimits =
            ComputeSupportedLimits(info, wgpu::FeatureLevel::Core, &scratch, &subgroupSize);
        if (coreLimits.IsError()) {
            check.coreOnly = coreLimits.AcquireError();
        }
    }
    return check;
}

// Builds the text from the driver's name, its info string and the decoded version, adding the
// version only if it does not already appear. With version 1.2.3, name "Foo" and info "1.2.3" give
// "Foo: 1.2.3", info "beta" gives "Foo: beta 1.2.3", and empty info gives "Foo 1.2.3".
std::string MakeDriverDescription(const VulkanPhysicalDeviceInfo& info,
                                  const std::string& versionText) {
    if (!info.HasExtension(DeviceExtension::DriverProperties)) {
        return absl::StrCat("Vulkan driver version ", versionText);
    }
    const VkPhysicalDeviceDriverProperties& driver = info.driverProperties;
    // The length is bounded by the array size, so the read stays inside the fixed array even if no
    // terminator is found.
    std::string description(driver.driverName, strnlen(driver.driverName, VK_MAX_DRIVER_NAME_SIZE));
    std::string driverInfo(driver.driverInfo, strnlen(driver.driverInfo, VK_MAX_DRIVER_INFO_SIZE));
    if (!driverInfo.empty()) {
        absl::StrAppend(&description, ": ", driverInfo);
    }
    if (description.find(versionText) == std::string::npos) {
        absl::StrAppend(&description, " ", versionText);
    }
    return description;
}

// Only stores the handles; no Vulkan call is made until InitializeImpl. The reference to the
// instance is kept because the physical device handle is valid only as long as its VkInstance.
PhysicalDevice::PhysicalDevice(Ref<VulkanInstance> vulkanInstance, VkPhysicalDevice physicalDevice)
    : PhysicalDeviceBase(wgpu::BackendType::Vulkan),
      mPhysicalDevice(physicalDevice),
      mVulkanInstance(std::move(vulkanInstance)) {}

// Vulkan has no call to destroy a physical device; the handle goes away with its instance.
PhysicalDevice::~PhysicalDevice() = default;

// Drops the core level and keeps the reason for SupportsFeatureLevel to report later. A second
// call replaces a reason that has not been reported yet.
void PhysicalDevice::MarkCoreFeatureLevelUnsupported(std::unique_ptr<ErrorData> reason) {
    mSupportsCoreFeatureLevel = false;
    mCoreFeatureLevelFailure = std::move(reason);
}

MaybeError PhysicalDevice::InitializeImpl() {
    // Everything below reads mDeviceInfo, so it must be filled first. If gathering fails,
    // initialization stops here.
    VELT_TRY_ASSIGN(mDeviceInfo, GatherDeviceInfo(mPhysicalDevice, mVulkanInstance->GetFunctions(),
                                                  mVulkanInstance->GetGlobalInfo().extensions));
    const VkPhysicalDeviceProperties& properties = mDeviceInfo.properties;

    mDriverVersion = DecodeVulkanDriverVersion(properties.vendorID, properties.driverVersion);
    const std::string versionText = mDriverVersion.ToString();
#if defined(_WIN32)
    // A comparison result of -1 against 30.0.101.2111 refuses the adapter outright, before feature
    // levels come into play.
    if (gpu_info::IsIntel(properties.vendorID) &&
        gpu_info::CompareWindowsDriverVersion(properties.vendorID, mDriverVersion,
                                              {30, 0, 101, 2111}) == -1) {
        return VELT_INTERNAL_ERROR(
            "Disable Intel Vulkan adapter on Windows driver version %s. See "
            "https://velt.invalid/issues/intel-vulkan-driver.",
            versionText);
    }
#endif
    mDriverDescription = MakeDriverDescription(mDeviceInfo, versionText);

    mVendorId = properties.vendorID;
    mDeviceId = properties.deviceID;
    mName = std::string(properties.deviceName,
                        strnlen(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
    switch (properties.deviceType) {
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            mAdapterType = wgpu::AdapterType::IntegratedGPU;
            break;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            mAdapterType = wgpu::AdapterType::DiscreteGPU;
            break;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            mAdapterType = wgpu::AdapterType::CPU;
            break;
        // Virtual GPUs and the "other" type end up here, as WebGPU has no adapter type for them.
        default:
            mAdapterType = wgpu::AdapterType::Unknown;
            break;
    }
    mSubgroupMinSize = mDeviceInfo.subgroupSizeControlProperties.minSubgroupSize;
    mSubgroupMaxSize = mDeviceInfo.subgroupSizeControlProperties.maxSubgroupSize;

    DeviceRequirementsCheck check = CheckDeviceRequirements(mDeviceInfo);
    // A fatal failure ends initialization with that error. A core-only one still returns success,
    // and the device goes on with the compatibility level.
    if (check.fatal != nullptr) {
        return std::move(check.fatal);
    }
    if (check.coreOnly != nullptr) {
        MarkCoreFeatureLevelUnsupported(std::move(check.coreOnly));
    }

    return {};
}

// Tries the core minimums first and falls back to the compatibility ones. The fallback can reuse
// the same output because ComputeSupportedLimits begins by filling in the defaults of the level it
// is given. A core failure is recorded, not returned; the caller sees an error only if
// compatibility fails as well.
MaybeError PhysicalDevice::InitializeSupportedLimitsImpl(CombinedLimits* limits) {
    if (mSupportsCoreFeatureLevel) {
        MaybeError core = ComputeSupportedLimits(mDeviceInfo, wgpu::FeatureLevel::Core, limits,
                                                 &mDefaultComputeSubgroupSize);
        if (!core.IsError()) {
            return {};
        }
        MarkCoreFeatureLevelUnsupported(core.AcquireError());
    }
    return ComputeSupportedLimits(mDeviceInfo, wgpu::FeatureLevel::Compatibility, limits,
                                  &mDefaultComputeSubgroupSize);
}

// Uses the vendor and device IDs stored by InitializeImpl. The same call receives
// mSubgroupMatrixConfigs, the list PopulateBackendProperties later copies out, so that extension
// has its data only after this step.
void PhysicalDevice::InitializeSupportedFeaturesImpl() {
    for (Feature feature :
         ComputeSupportedFeatures(mVulkanInstance->GetFunctions(), mPhysicalDevice, mDeviceInfo,
                                  mVendorId, mDeviceId, &mSubgroupMatrixConfigs)) {
        EnableFeature(feature);
    }
}

bool PhysicalDevice::SupportsFeatureLevel(wgpu::FeatureLevel featureLevel,
                                          InstanceBase* instance) const {
    // Only the core level can be refused; any other level is reported as supported without a
    // further check.
    if (featureLevel != wgpu::FeatureLevel::Core || mSupportsCoreFeatureLevel) {
        return true;
    }
    // With no instance there is nowhere to send the warning, so the reason is kept for a later
    // call that has one.
    if (mCoreFeatureLevelFailure != nullptr && instance != nullptr) {
        // Moving the reason out leaves the member null, so it is reported at most once, although
        // this method is const and may be called repeatedly. Later calls still return false.
        std::unique_ptr<ErrorData> failure = std::move(mCoreFeatureLevelFailure);
        failure->AppendContext("checking core feature level support on \"%s\"", GetName());
        instance->WarnOnceIfError(std::move(failure));
    }
    return false;
}

bool PhysicalDevice::SupportsExternalImageImport() const {
    // No external-memory or external-semaphore import exists yet.
    return false;
}

void PhysicalDevice::ApplyAdapterToggleDefaults(platform::Platform* platform,
                                                ToggleStates* adapterToggles) const {
    // The extension alone is not enough: both the memory model and its device scope feature must
    // be on. If one is missing, the toggle is forced off, and
    // ValidateFeatureSupportedWithTogglesImpl then refuses the subgroup matrix feature.
    if (!mDeviceInfo.HasExtension(DeviceExtension::VulkanMemoryModel) ||
        mDeviceInfo.vulkanMemoryModelFeatures.vulkanMemoryModel != VK_TRUE ||
        mDeviceInfo.vulkanMemoryModelFeatures.vulkanMemoryModelDeviceScope != VK_TRUE) {
        adapterToggles->Force(Toggle::UseVulkanMemoryModel, false);
    }
    // The platform offers no feature query to turn the memory model on by
    // default, so its default stays off.
    adapterToggles->SetDefault(Toggle::UseVulkanMemoryModel, false);
}

void PhysicalDevice::ApplyDeviceToggleDefaults(platform::Platform* platform,
                                               ToggleStates* deviceToggles) const {
    // The driver version passed here is the decoded one from InitializeImpl, so toggles can depend
    // on vendor, device and driver release.
    ApplyVulkanDeviceToggles(mVulkanInstance->GetFunctions(), mPhysicalDevice, mDeviceInfo,
                             mVendorId, mDeviceId, mDriverVersion, deviceToggles);
}

// Each extension struct is optional, and a null pointer means the caller did not ask for it. The
// heap and matrix arrays are allocated here and handed over through the structs; this class keeps
// no pointer to them.
void PhysicalDevice::PopulateBackendProperties(const AdapterInfoExtensions& extensions) const {
    if (extensions.subgroups != nullptr) {
        extensions.subgroups->subgroupMinSize =
            mDeviceInfo.subgroupSizeControlProperties.minSubgroupSize;
        extensions.subgroups->subgroupMaxSize =
            mDeviceInfo.subgroupSizeControlProperties.maxSubgroupSize;
    }
    if (extensions.memoryHeaps != nullptr) {
        // Freed by the memory-heaps free-members entry point.
        auto* heaps = new WGPUMemoryHeapInfo[mDeviceInfo.memoryHeaps.size()];
        // Output heaps keep Vulkan's order, which lets the loop over memory types use heapIndex
        // directly as an index into this array.
        for (size_t i = 0; i < mDeviceInfo.memoryHeaps.size(); ++i) {
            const VkMemoryHeap& heap = mDeviceInfo.memoryHeaps[i];
            heaps[i].size = heap.size;
            heaps[i].properties = (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0
                                      ? WGPUHeapProperty_DeviceLocal
                                      : WGPUHeapProperty_None;
        }
        // Vulkan puts host access flags on memory types, not heaps, so each heap collects the
        // flags of all its types. A device-local heap with one plain type and one host-visible,
        // coherent, cached type ends up with all of those flags, and with both HostCached and
        // HostUncached.
        for (const VkMemoryType& type : mDeviceInfo.memoryTypes) {
            // Guards the array write below against a type that names a heap outside the list.
            if (type.heapIndex >= mDeviceInfo.memoryHeaps.size()) {
                continue;
            }
            WGPUHeapProperty& properties = heaps[type.heapIndex].properties;
            if (type.propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
                properties |= WGPUHeapProperty_HostVisible;
            }
            if (type.propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) {
                properties |= WGPUHeapProperty_HostCoherent;
            }
            properties |= (type.propertyFlags & VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
                              ? WGPUHeapProperty_HostCached
                              : WGPUHeapProperty_HostUncached;
        }
        extensions.memoryHeaps->heapCount = mDeviceInfo.memoryHeaps.size();
        extensions.memoryHeaps->heapInfo = heaps;
    }
    if (extensions.vk != nullptr) {
        // This is the raw 32-bit value as Vulkan reports it, not the parts decoded into
        // mDriverVersion.
        extensions.vk->driverVersion = mDeviceInfo.properties.driverVersion;
    }
    if (extensions.subgroupMatrixConfigs != nullptr) {
        // With no configurations this is a zero-length array, so the pointer is not null but the
        // count is 0; readers must go by the count.
        auto* configs = new WGPUSubgroupMatrixConfig[mSubgroupMatrixConfigs.size()];
        for (size_t i = 0; i < mSubgroupMatrixConfigs.size(); ++i) {
            const SubgroupMatrixConfig& config = mSubgroupMatrixConfigs[i];
            configs[i] = {static_cast<WGPUSubgroupMatrixComponentType>(config.componentType),
                          static_cast<WGPUSubgroupMatrixComponentType>(config.resultComponentType),
                          config.M, config.N, config.K};
        }
        extensions.subgroupMatrixConfigs->configCount = mSubgroupMatrixConfigs.size();
        extensions.subgroupMatrixConfigs->configs = configs;
    }
}

ResultOrError<Ref<DeviceBase>> PhysicalDevice::CreateDeviceImpl(
    AdapterBase* adapter,
    const Unpacked<DeviceDescriptor>& descriptor,
    const ToggleStates& deviceToggles,
    Ref<DeviceLostEvent>&& lostEvent) {
    return Device::Create(adapter, descriptor, deviceToggles, std::move(lostEvent));
}

FeatureValidationResult PhysicalDevice::ValidateFeatureSupportedWithTogglesImpl(
    wgpu::FeatureName feature,
    const ToggleStates& toggles) const {
    // The toggle defaults to off, so this feature is refused until the toggle is enabled
    // explicitly. Other features pass with the empty result below.
    if (feature == wgpu::FeatureName::QuorvexExperimentalSubgroupMatrix &&
        !toggles.IsEnabled(Toggle::UseVulkanMemoryModel)) {
        return FeatureValidationResult(
            absl::StrFormat("Feature %s requires VulkanMemoryModel toggle on Vulkan.", feature));
    }
    return {};
}

// Surface capabilities.

PhysicalDeviceSurfaceCapabilities ToSurfaceCapabilities(const VulkanSurfaceSupport& support) {
    // Translates what Vulkan reports into WebGPU terms and drops whatever has no counterpart.
    // Formats and present modes keep the order Vulkan listed them in.
    PhysicalDeviceSurfaceCapabilities capabilities;
    const VkImageUsageFlags usage = support.capabilities.supportedUsageFlags;
    constexpr std::pair<VkImageUsageFlagBits, WGPUTextureUsage> kUsages[] = {
        {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, WGPUTextureUsage_CopySrc},
        {VK_IMAGE_USAGE_TRANSFER_DST_BIT, WGPUTextureUsage_CopyDst},
        {VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, WGPUTextureUsage_RenderAttachment},
        {VK_IMAGE_USAGE_SAMPLED_BIT, WGPUTextureUsage_TextureBinding},
        {VK_IMAGE_USAGE_STORAGE_BIT, WGPUTextureUsage_StorageBinding},
    };
    for (const auto& [bit, wgpuUsage] : kUsages) {
        if ((usage & bit) != 0) {
            capabilities.usages |= wgpuUsage;
        }
    }

    // A swap chain is always made in sRGB non-linear colour space, so a
    // format offered only in another colour space cannot be configured:
    // advertising it would let a valid configuration fail inside the
    // backend.
    for (const VkSurfaceFormatKHR& offered : support.formats) {
        if (offered.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            continue;
        }
        // Undefined marks a format without a mapping here; it is skipped after the switch instead
        // of failing the query.
        WGPUTextureFormat format = WGPUTextureFormat_Undefined;
        switch (offered.format) {
            case VK_FORMAT_R8G8B8A8_UNORM:
                format = WGPUTextureFormat_RGBA8Unorm;
                break;
            case VK_FORMAT_R8G8B8A8_SRGB:
                format = WGPUTextureFormat_RGBA8UnormSrgb;
                break;
            case VK_FORMAT_B8G8R8A8_UNORM:
                format = WGPUTextureFormat_BGRA8Unorm;
                break;
            case VK_FORMAT_B8G8R8A8_SRGB:
                format = WGPUTextureFormat_BGRA8UnormSrgb;
                break;
            case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
                format = WGPUTextureFormat_RGB10A2Unorm;
                break;
            case VK_FORMAT_R16G16B16A16_SFLOAT:
                format = WGPUTextureFormat_RGBA16Float;
                break;
            default:
                break;
        }
        // No check for duplicates is needed: Vulkan lists each pair of format and colour space
        // once, and only one colour space gets this far.
        if (format != WGPUTextureFormat_Undefined) {
            capabilities.formats.push_back(format);
        }
    }

    for (VkPresentModeKHR mode : support.presentModes) {
        switch (mode) {
            case VK_PRESENT_MODE_IMMEDIATE_KHR:
                capabilities.presentModes.push_back(WGPUPresentMode_Immediate);
                break;
            case VK_PRESENT_MODE_MAILBOX_KHR:
                capabilities.presentModes.push_back(WGPUPresentMode_Mailbox);
                break;
            case VK_PRESENT_MODE_FIFO_KHR:
                capabilities.presentModes.push_back(WGPUPresentMode_Fifo);
                break;
            case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
                capabilities.presentModes.push_back(WGPUPresentMode_FifoRelaxed);
                break;
            // Modes without a case here, such as the shared-present ones, are left out.
            default:
                break;
        }
    }

    // Vulkan reports alpha modes as a bit mask without an order, so this table sets the order of
    // the result, opaque first.
    constexpr std::pair<VkCompositeAlphaFlagBitsKHR, WGPUCompositeAlphaMode> kAlphaModes[] = {
        {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, WGPUCompositeAlphaMode_Opaque},
        {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, WGPUCompositeAlphaMode_Premultiplied},
        {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, WGPUCompositeAlphaMode_Unpremultiplied},
        {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, WGPUCompositeAlphaMode_Inherit},
    };
    for (const auto& [bit, mode] : kAlphaModes) {
        if ((support.capabilities.supportedCompositeAlpha & bit) != 0) {
            capabilities.alphaModes.push_back(mode);
        }
    }
    return capabilities;
}

// Vulkan answers these questions only for a VkSurfaceKHR, so one is created for the query and
// destroyed again. If creating it fails, the error returns at once, before the destroy call is
// reached.
ResultOrError<PhysicalDeviceSurfaceCapabilities> PhysicalDevice::GetSurfaceCapabilities(
    InstanceBase* instance,
    const Surface* surface) const {
    VkSurfaceKHR vkSurface = VK_NULL_HANDLE;
    VELT_TRY(CreateVulkanSurface(instance, *this, surface, &vkSurface));
    const VulkanFunctions& fn = mVulkanInstance->GetFunctions();
    ResultOrError<VulkanSurfaceSupport> support =
        GatherSurfaceInfo(mPhysicalDevice, fn, mDeviceInfo.queueFamilies.size(), vkSurface);
    // The surface is destroyed before the result is looked at, so the error path and the success
    // path both release it. Moving this below the check would leak it on failure.
    fn.DestroySurfaceKHR(mVulkanInstance->GetVkInstance(), vkSurface, nullptr);
    if (support.IsError()) {
        return support.AcquireError();
    }
    return ToSurfaceCapabilities(support.AcquireSuccess());
}

}  // namespace velt::native::vulkan
