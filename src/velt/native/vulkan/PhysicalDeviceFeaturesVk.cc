// The optional WebGPU features a Vulkan physical device offers, and the
// device-stage toggles its capabilities call for.
#include <initializer_list>

#include "velt/foundation/GpuInfo.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "velt/native/vulkan/VulkanFunctions.h"

namespace velt::native::vulkan {

namespace {

// Whether the optimal tiling of every format in `formats` has all of
// `required`.
bool FormatsHave(const VulkanFunctions& functions,
                 VkPhysicalDevice physicalDevice,
                 std::initializer_list<VkFormat> formats,
                 VkFormatFeatureFlags required) {
    // Each format must carry the whole mask by itself; bits are not pooled across formats. The
    // first format that falls short ends the search, and an empty list yields true.
    for (VkFormat format : formats) {
        VkFormatProperties properties = {};
        functions.GetPhysicalDeviceFormatProperties(physicalDevice, format, &properties);
        if ((properties.optimalTilingFeatures & required) != required) {
            return false;
        }
    }
    return true;
}

bool IsTrue(VkBool32 value) {
    return value == VK_TRUE;
}

// The WebGPU subgroup-matrix component type of a Vulkan component type; 0
// for a type WebGPU has none for.
uint32_t ToSubgroupMatrixComponentType(VkComponentTypeKHR type) {
    // A cast would not do: Vulkan's own value for FLOAT16 is 0, which here marks a type to skip.
    // Types such as the 8-bit integers take the default branch, and the caller then drops their
    // configuration.
    switch (type) {
        case VK_COMPONENT_TYPE_FLOAT16_KHR:
            return 2;
        case VK_COMPONENT_TYPE_FLOAT32_KHR:
            return 1;
        case VK_COMPONENT_TYPE_SINT32_KHR:
            return 4;
        case VK_COMPONENT_TYPE_UINT32_KHR:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

// Starts from the features that need no check and appends the others as their conditions hold.
// Most conditions read `info`, which must already be filled in; only the format checks query the
// physical device here. `matrixConfigs` is an output that is appended to and never cleared, and it
// is touched only when the cooperative matrix conditions hold.
std::vector<Feature> ComputeSupportedFeatures(const VulkanFunctions& functions,
                                              VkPhysicalDevice physicalDevice,
                                              const VulkanPhysicalDeviceInfo& info,
                                              uint32_t vendorId,
                                              uint32_t deviceId,
                                              std::vector<SubgroupMatrixConfig>* matrixConfigs) {
    std::vector<Feature> features = {
        Feature::AdapterPropertiesMemoryHeaps, Feature::StaticSamplers,
        Feature::FlexibleTextureViews,         Feature::VeltDeviceAllocatorControl,
        Feature::TransientAttachments,         Feature::AdapterPropertiesVk,
        Feature::VeltLoadResolveTexture,       Feature::QuorvexExperimentalImmediateData,
    };
    auto enableIf = [&](bool condition, Feature feature) {
        if (condition) {
            features.push_back(feature);
        }
    };
    auto formatsHave = [&](std::initializer_list<VkFormat> formats, VkFormatFeatureFlags bits) {
        return FormatsHave(functions, physicalDevice, formats, bits);
    };
    const VkPhysicalDeviceFeatures& f = info.features;

    enableIf(IsTrue(f.textureCompressionBC), Feature::TextureCompressionBC);
    enableIf(IsTrue(f.textureCompressionETC2), Feature::TextureCompressionETC2);
    enableIf(IsTrue(f.textureCompressionASTC_LDR), Feature::TextureCompressionASTC);
    // This limit promises timestamps on all graphics and compute queues, so one value decides both
    // timestamp features and no queue family has to be examined.
    const bool timestamps = IsTrue(info.properties.limits.timestampComputeAndGraphics);
    enableIf(timestamps, Feature::TimestampQuery);
    enableIf(timestamps, Feature::QuorvexExperimentalTimestampQueryInsidePasses);
    enableIf(
        formatsHave({VK_FORMAT_D32_SFLOAT_S8_UINT}, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT),
        Feature::Depth32FloatStencil8);
    enableIf(IsTrue(f.drawIndirectFirstInstance), Feature::IndirectFirstInstance);
    enableIf(IsTrue(f.dualSrcBlend), Feature::DualSourceBlending);
    // R8_UNORM belongs to the extended storage image formats that this single Vulkan feature
    // covers, so no format query is needed.
    enableIf(IsTrue(f.shaderStorageImageExtendedFormats), Feature::R8UnormStorage);
    enableIf(IsTrue(f.shaderClipDistance), Feature::ClipDistances);

    // Being able to compute with f16 is not enough: shaders must also load and store 16-bit values
    // in storage and uniform buffers, hence the second extension and its two bits. The vendor
    // check turns the feature off whatever the device reports. The result is used again below,
    // where it changes the conditions for subgroups.
    const bool shaderF16 = info.HasExtension(DeviceExtension::ShaderFloat16Int8) &&
                           info.HasExtension(DeviceExtension::Storage16Bit) &&
                           IsTrue(info.shaderFloat16Int8Features.shaderFloat16) &&
                           IsTrue(info.storage16BitFeatures.storageBuffer16BitAccess) &&
                           IsTrue(info.storage16BitFeatures.uniformAndStorageBuffer16BitAccess) &&
                           !gpu_info::IsNvidia(vendorId);
    enableIf(shaderF16, Feature::ShaderF16);
    // Both parts are needed: multiDrawIndirect allows more than one draw per indirect command, and
    // the extension supplies the commands that read the draw count from a buffer.
    enableIf(info.HasExtension(DeviceExtension::DrawIndirectCount) && IsTrue(f.multiDrawIndirect),
             Feature::MultiDrawIndirect);
    enableIf(IsTrue(f.depthClamp), Feature::DepthClipControl);
    enableIf(info.HasExtension(DeviceExtension::SamplerYCbCrConversion) &&
                 info.HasExtension(DeviceExtension::ExternalMemoryTarnelHardwareBuffer) &&
                 IsTrue(info.samplerYCbCrConversionFeatures.samplerYcbcrConversion),
             Feature::YCbCrVulkanSamplers);
    // Both bits are required, so a device that can render to the format but not blend in it does
    // not get the feature.
    enableIf(formatsHave({VK_FORMAT_B10G11R11_UFLOAT_PACK32},
                         VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                             VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT),
             Feature::RG11B10UfloatRenderable);
    enableIf(formatsHave({VK_FORMAT_B8G8R8A8_UNORM}, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT),
             Feature::BGRA8UnormStorage);

    // The mask is applied to the one-, two- and four-channel formats of each kind, and one gap in
    // a kind rules out that kind. Unorm and snorm are probed apart because a device may have just
    // one of them: with unorm alone it gets Unorm16TextureFormats, but neither
    // Snorm16TextureFormats nor the combined Norm16TextureFormats.
    constexpr VkFormatFeatureFlags kNorm16Bits = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                                 VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                                 VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
    const bool unorm16 = formatsHave(
        {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16B16A16_UNORM}, kNorm16Bits);
    const bool snorm16 = formatsHave(
        {VK_FORMAT_R16_SNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16B16A16_SNORM}, kNorm16Bits);
    enableIf(unorm16, Feature::Unorm16TextureFormats);
    enableIf(snorm16, Feature::Snorm16TextureFormats);
    enableIf(unorm16 && snorm16, Feature::Norm16TextureFormats);

    // Filtering and blending are tested separately over the same three formats, so either feature
    // can be present without the other. If R32 and RG32 can blend but RGBA32 cannot,
    // Float32Blendable is not offered at all.
    const std::initializer_list<VkFormat> kFloat32Formats = {
        VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
    enableIf(formatsHave(kFloat32Formats, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT),
             Feature::Float32Filterable);
    enableIf(formatsHave(kFloat32Formats, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT),
             Feature::Float32Blendable);

    // One two-plane 4:2:0 format stands for both multi-planar features. It must be sampled,
    // linearly filtered and copied in both directions; lacking any of these drops both features
    // together.
    const bool multiPlanar = formatsHave(
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM},
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
            VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT);
    enableIf(multiPlanar, Feature::VeltMultiPlanarFormats);
    enableIf(multiPlanar, Feature::MultiPlanarFormatExtendedUsages);

    // Subgroups.
    const bool subgroupSizeControl = info.HasExtension(DeviceExtension::SubgroupSizeControl) &&
                                     IsTrue(info.subgroupSizeControlFeatures.subgroupSizeControl) &&
                                     IsTrue(info.subgroupSizeControlFeatures.computeFullSubgroups);
    {
        // Both stages must be supported: a device with subgroups in compute shaders only fails the
        // mask test below.
        constexpr VkShaderStageFlags kStages =
            VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
        // The test needs all of these operation groups at once, so a device lacking only the quad
        // operations offers no subgroups.
        constexpr VkSubgroupFeatureFlags kOperations =
            VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_ARITHMETIC_BIT |
            VK_SUBGROUP_FEATURE_BALLOT_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_BIT |
            VK_SUBGROUP_FEATURE_SHUFFLE_RELATIVE_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;
        // The subgroup properties are part of core Vulkan from 1.1 on, hence the version test.
        // Size control, computed above, requires the extension and both of its features, including
        // full subgroups in compute.
        const bool subgroups =
            !gpu_info::IsIntelGen9(vendorId, deviceId) &&
            info.properties.apiVersion >= VK_API_VERSION_1_1 &&
            (info.subgroupProperties.supportedStages & kStages) == kStages &&
            (info.subgroupProperties.supportedOperations & kOperations) == kOperations &&
            subgroupSizeControl;
        if (subgroups) {
            // There are three outcomes. Without ShaderF16, Subgroups is offered alone. With
            // ShaderF16 and the extended types, both subgroup features are offered. With ShaderF16
            // but no extended types, neither is, while ShaderF16 itself stays in the list.
            if (!shaderF16) {
                features.push_back(Feature::Subgroups);
            } else if (IsTrue(
                           info.shaderSubgroupExtendedTypesFeatures.shaderSubgroupExtendedTypes)) {
                // With f16, subgroups are offered only when they can carry
                // f16 values too.
                features.push_back(Feature::SubgroupsF16);
                features.push_back(Feature::Subgroups);
            }
        }
    }

    // Subgroup matrices.
    if (info.HasExtension(DeviceExtension::CooperativeMatrix) &&
        IsTrue(info.cooperativeMatrixFeatures.cooperativeMatrix) &&
        (info.cooperativeMatrixProperties.cooperativeMatrixSupportedStages &
         VK_SHADER_STAGE_COMPUTE_BIT) != 0 &&
        info.HasExtension(DeviceExtension::VulkanMemoryModel) &&
        IsTrue(info.vulkanMemoryModelFeatures.vulkanMemoryModel) &&
        IsTrue(info.vulkanMemoryModelFeatures.vulkanMemoryModelDeviceScope) &&
        subgroupSizeControl) {
        matrixConfigs->reserve(info.cooperativeMatrixConfigs.size());
        for (const VkCooperativeMatrixPropertiesKHR& config : info.cooperativeMatrixConfigs) {
            // An output entry has one component type for both factors and one result type, so A
            // must match B, and C must match the result. It has no field for scope or saturation
            // either, so configurations with another scope or with saturating accumulation are
            // left out rather than listed without that detail.
            if (config.AType != config.BType || config.CType != config.ResultType ||
                config.scope != VK_SCOPE_SUBGROUP_KHR || config.saturatingAccumulation) {
                continue;
            }
            const uint32_t componentType = ToSubgroupMatrixComponentType(config.AType);
            const uint32_t resultType = ToSubgroupMatrixComponentType(config.ResultType);
            if (componentType == 0 || resultType == 0) {
                continue;
            }
            // For example, FLOAT16 factors with FLOAT32 results and M, N, K of 8, 16, 32 become
            // {2, 1, 8, 16, 32}.
            matrixConfigs->push_back(
                {componentType, resultType, config.MSize, config.NSize, config.KSize});
        }
        // The extension alone does not earn the feature: if the filter above dropped every
        // configuration, the list is empty and nothing is offered. The test looks at the whole
        // vector, so it relies on the caller passing it in empty.
        enableIf(!matrixConfigs->empty(), Feature::QuorvexExperimentalSubgroupMatrix);
    }

    // An alignment of exactly 4096 passes; a device that requires 65536 for imported host pointers
    // is left out.
    enableIf(info.HasExtension(DeviceExtension::ExternalMemoryHost) &&
                 info.externalMemoryHostProperties.minImportedHostPointerAlignment <= 4096,
             Feature::HostMappedPointer);

    // Shared texture memory (dma-buf, opaque fd) and shared fences (sync fd,
    // opaque fd, event handles) are not offered: an offered feature must lead
    // to a working import, and there is no shared texture memory import yet,
    // without which an imported fence has nothing to be waited on with.

    bool deviceLocalHostCachedCoherent = false;
    // One memory type must have all four properties. A device-local, host-visible type next to a
    // separate host-cached type does not count, since the flags are compared type by type.
    constexpr VkMemoryPropertyFlags kMappableDeviceLocal =
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    for (const VkMemoryType& type : info.memoryTypes) {
        if ((type.propertyFlags & kMappableDeviceLocal) == kMappableDeviceLocal) {
            deviceLocalHostCachedCoherent = true;
        }
    }
    enableIf(deviceLocalHostCachedCoherent, Feature::BufferMapExtendedUsages);

    // velt-drm-format-capabilities waits for the texture-format table that
    // fills its modifier lists.
    return features;
}

// Sets toggles from what the device can do, mostly in one pattern: Force where a capability is
// missing, then SetDefault with the preferred value. The Force call comes first, and the code
// relies on it holding against the default that follows, since SetDefault runs unconditionally.
void ApplyVulkanDeviceToggles(const VulkanFunctions& functions,
                              VkPhysicalDevice physicalDevice,
                              const VulkanPhysicalDeviceInfo& info,
                              uint32_t vendorId,
                              uint32_t deviceId,
                              const GpuDriverVersion& driverVersion,
                              ToggleStates* toggles) {
    toggles->SetDefault(Toggle::UseTemporaryBufferInTextureToTextureCopy, true);

    // Mesa's Intel driver: its version uses the standard encoding, so it has
    // the three parts the comparisons read.
    const bool mesaIntel = info.HasExtension(DeviceExtension::DriverProperties) &&
                           info.driverProperties.driverID == VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA &&
                           driverVersion.size() >= 3;
    // The version windows overlap. On Gen12LP, driver 22.0.0 falls in all three and gets every
    // toggle here; on Gen12HP the same version gets only ClearBufferBeforeResolveQueries. Lower
    // bounds are inclusive and upper bounds exclusive, so 23.1.3 no longer gets that last one.
    if (mesaIntel) {
        const bool gen12LP = gpu_info::IsIntelGen12LP(vendorId, deviceId);
        const bool gen12HP = gpu_info::IsIntelGen12HP(vendorId, deviceId);
        if (gen12LP && driverVersion.CompareTo({21, 3, 6, 0}) >= 0) {
            toggles->SetDefault(
                Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment, true);
        }
        if (gen12LP && driverVersion.CompareTo({23, 1, 0, 0}) < 0) {
            toggles->SetDefault(Toggle::VulkanClearGen12TextureWithCcsAmbiguateOnCreation, true);
        }
        if ((gen12LP || gen12HP) && driverVersion.CompareTo({21, 2, 0, 0}) >= 0 &&
            driverVersion.CompareTo({23, 1, 3, 0}) < 0) {
            toggles->SetDefault(Toggle::ClearBufferBeforeResolveQueries, true);
        }
    }

    // The depth-stencil formats are queried one by one because each answer steers its own
    // decision; a single call with all of them would only tell whether every one is supported.
    const bool d32s8 = FormatsHave(functions, physicalDevice, {VK_FORMAT_D32_SFLOAT_S8_UINT},
                                   VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
    const bool d24s8 = FormatsHave(functions, physicalDevice, {VK_FORMAT_D24_UNORM_S8_UINT},
                                   VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
    const bool s8 = FormatsHave(functions, physicalDevice, {VK_FORMAT_S8_UINT},
                                VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
    // Vulkan guarantees that at least one of D24S8 and D32S8 works as a depth-stencil attachment,
    // so at most one of these two Force calls runs. With both formats present neither does, and
    // the default below prefers D32S8.
    if (!d24s8) {
        toggles->Force(Toggle::VulkanUseD32s8, true);
    }
    if (!d32s8) {
        toggles->Force(Toggle::VulkanUseD32s8, false);
    }
    toggles->SetDefault(Toggle::VulkanUseD32s8, true);
    if (!s8) {
        toggles->Force(Toggle::VulkanUseS8, false);
    }
    toggles->SetDefault(Toggle::VulkanUseS8, true);

    // The negated pair forces the toggle off if either the extension or its feature bit is
    // missing, as an extension can be present while its feature is not supported.
    if (!(info.HasExtension(DeviceExtension::ZeroInitializeWorkgroupMemory) &&
          IsTrue(info.zeroInitializeWorkgroupMemoryFeatures.shaderZeroInitializeWorkgroupMemory))) {
        toggles->Force(Toggle::UseVulkanZeroInitializeWorkgroupMemoryExtension, false);
    }
    toggles->SetDefault(Toggle::UseVulkanZeroInitializeWorkgroupMemoryExtension, true);

    if (!(info.HasExtension(DeviceExtension::DemoteToHelperInvocation) &&
          IsTrue(info.shaderDemoteToHelperInvocationFeatures.shaderDemoteToHelperInvocation))) {
        toggles->Force(Toggle::VulkanUseDemoteToHelperInvocationExtension, false);
    }
    toggles->SetDefault(Toggle::VulkanUseDemoteToHelperInvocationExtension, true);

    if (!IsTrue(info.storage16BitFeatures.storageInputOutput16)) {
        toggles->Force(Toggle::VulkanUseStorageInputOutput16, false);
    }
    toggles->SetDefault(Toggle::VulkanUseStorageInputOutput16, true);

    toggles->SetDefault(Toggle::UsePlaceholderFragmentInVertexOnlyPipeline, true);

    // Image and buffer robustness are separate bits of the same extension, so they are decided
    // apart: a device with only robustBufferAccess2 has the image toggle forced off and keeps the
    // buffer default.
    if (!(info.HasExtension(DeviceExtension::Robustness2) &&
          IsTrue(info.robustness2Features.robustImageAccess2))) {
        toggles->Force(Toggle::VulkanUseImageRobustAccess2, false);
    }
    toggles->SetDefault(Toggle::VulkanUseImageRobustAccess2, true);
    if (!(info.HasExtension(DeviceExtension::Robustness2) &&
          IsTrue(info.robustness2Features.robustBufferAccess2))) {
        toggles->Force(Toggle::VulkanUseBufferRobustAccess2, false);
    }
    toggles->SetDefault(Toggle::VulkanUseBufferRobustAccess2, true);

    // The sense is reversed here: the toggle asks for the replacement, so a missing capability
    // forces it to true. No default is set when the device has the dot product.
    if (!(info.HasExtension(DeviceExtension::ShaderIntegerDotProduct) &&
          IsTrue(info.shaderIntegerDotProductFeatures.shaderIntegerDotProduct))) {
        toggles->Force(Toggle::PolyfillPacked4x8DotProduct, true);
    }
}

}  // namespace velt::native::vulkan
