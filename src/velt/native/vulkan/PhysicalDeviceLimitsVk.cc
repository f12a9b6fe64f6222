// The WebGPU limits of a Vulkan physical device, and whether they reach a
// feature level's minimums.
#include <algorithm>

#include "absl/strings/str_cat.h"
#include "velt/native/Error.h"
#include "velt/native/Limits.h"
#include "velt/native/vulkan/PhysicalDeviceVk.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

namespace {

// "Insufficient Vulkan limits for <limit>. VkPhysicalDeviceLimits::<member>
// must be at least <minimum>", when the Vulkan value is below the minimum.
template <typename T>
MaybeError CheckAtLeast(T vulkanValue, T minimum, const char* limit, const char* member) {
    // Only a value strictly below the minimum fails, so a device that exactly meets it passes. T
    // is deduced from both values, so callers must give them the same type. That is why some call
    // sites widen or cast one side first.
    if (vulkanValue < minimum) {
        return VELT_INTERNAL_ERROR("%s", absl::StrCat("Insufficient Vulkan limits for ", limit,
                                                      ". VkPhysicalDeviceLimits::", member,
                                                      " must be at least ", minimum));
    }
    return {};
}

// A plain limit: checked against its minimum, then takes the Vulkan value.
#define VELT_PLAIN_LIMIT(limit, member)                                     \
    do {                                                                    \
        VELT_TRY(CheckAtLeast(vk.member, minimums.limit, #limit, #member)); \
        out.limit = vk.member;                                              \
    } while (0)

}  // namespace

// Picks the subgroup size that compute falls back on, or 0 when there is nothing to choose: the
// extension is absent, or the device has a single size. Otherwise it is twice the smallest size if
// the range allows that. A range of 8 to 32 gives 16, 8 to 16 also gives 16, and 16 to 16 gives 0.
uint32_t ComputeDefaultComputeSubgroupSize(const VulkanPhysicalDeviceInfo& info) {
    if (!info.HasExtension(DeviceExtension::SubgroupSizeControl)) {
        return 0;
    }
    const uint32_t minSize = info.subgroupSizeControlProperties.minSubgroupSize;
    const uint32_t maxSize = info.subgroupSizeControlProperties.maxSubgroupSize;
    if (minSize == maxSize) {
        return 0;
    }
    return 2 * minSize <= maxSize ? 2 * minSize : minSize;
}

// Fills the limits with the level's defaults, then replaces them one by one with checked device
// values. The first shortfall returns an error and leaves the output half written, so a caller
// must discard it or run the calculation again for another level. The subgroup size is written
// only when SubgroupSizeControl is present; otherwise the caller's value stays as it was.
MaybeError ComputeSupportedLimits(const VulkanPhysicalDeviceInfo& info,
                                  wgpu::FeatureLevel featureLevel,
                                  CombinedLimits* limits,
                                  uint32_t* defaultComputeSubgroupSize) {
    FillDefaultLimits(limits, featureLevel);
    // This has to be a copy. The reference below aliases the same struct and is overwritten as the
    // function goes on, while later checks and the sharing-out of fragment resources still need
    // the untouched minimums.
    const WGPULimits minimums = limits->standard;
    WGPULimits& out = limits->standard;
    const VkPhysicalDeviceLimits& vk = info.properties.limits;

    VELT_PLAIN_LIMIT(maxTextureDimension1D, maxImageDimension1D);

    // Every 2D use of a texture must fit: images, cube faces, framebuffers
    // and viewports.
    VELT_TRY(CheckAtLeast(vk.maxImageDimension2D, minimums.maxTextureDimension2D,
                          "maxTextureDimension2D", "maxImageDimension2D"));
    VELT_TRY(CheckAtLeast(vk.maxImageDimensionCube, minimums.maxTextureDimension2D,
                          "maxTextureDimension2D", "maxImageDimensionCube"));
    VELT_TRY(CheckAtLeast(vk.maxFramebufferWidth, minimums.maxTextureDimension2D,
                          "maxTextureDimension2D", "maxFramebufferWidth"));
    VELT_TRY(CheckAtLeast(vk.maxFramebufferHeight, minimums.maxTextureDimension2D,
                          "maxTextureDimension2D", "maxFramebufferHeight"));
    VELT_TRY(CheckAtLeast(vk.maxViewportDimensions[0], minimums.maxTextureDimension2D,
                          "maxTextureDimension2D", "maxViewportDimensions[0]"));
    VELT_TRY(CheckAtLeast(vk.maxViewportDimensions[1], minimums.maxTextureDimension2D,
                          "maxTextureDimension2D", "maxViewportDimensions[1]"));
    // Vulkan gives the viewport bounds as floats, so the minimum is converted to float for the
    // comparison.
    VELT_TRY(CheckAtLeast(vk.viewportBoundsRange[1],
                          static_cast<float>(minimums.maxTextureDimension2D),
                          "maxTextureDimension2D", "viewportBoundsRange[1]"));
    // The smallest of the seven values wins, since a texture of the advertised size must be usable
    // in each role. Images of 32768 with framebuffers of 16384 give 16384. Each value has passed
    // its check, so the result cannot fall below the minimum.
    out.maxTextureDimension2D =
        std::min({vk.maxImageDimension2D, vk.maxImageDimensionCube, vk.maxFramebufferWidth,
                  vk.maxFramebufferHeight, vk.maxViewportDimensions[0], vk.maxViewportDimensions[1],
                  static_cast<uint32_t>(vk.viewportBoundsRange[1])});

    VELT_PLAIN_LIMIT(maxTextureDimension3D, maxImageDimension3D);
    VELT_PLAIN_LIMIT(maxTextureArrayLayers, maxImageArrayLayers);
    VELT_PLAIN_LIMIT(maxBindGroups, maxBoundDescriptorSets);
    VELT_PLAIN_LIMIT(maxDynamicUniformBuffersPerPipelineLayout,
                     maxDescriptorSetUniformBuffersDynamic);
    VELT_PLAIN_LIMIT(maxDynamicStorageBuffersPerPipelineLayout,
                     maxDescriptorSetStorageBuffersDynamic);
    VELT_PLAIN_LIMIT(maxSampledTexturesPerShaderStage, maxPerStageDescriptorSampledImages);
    VELT_PLAIN_LIMIT(maxSamplersPerShaderStage, maxPerStageDescriptorSamplers);
    VELT_PLAIN_LIMIT(maxStorageBuffersPerShaderStage, maxPerStageDescriptorStorageBuffers);
    VELT_PLAIN_LIMIT(maxStorageTexturesPerShaderStage, maxPerStageDescriptorStorageImages);
    VELT_PLAIN_LIMIT(maxUniformBuffersPerShaderStage, maxPerStageDescriptorUniformBuffers);
    // The plain macro does not fit here: Vulkan holds the range in 32 bits and WebGPU in 64, so T
    // could not be deduced. Widening the Vulkan side settles the type without losing anything.
    VELT_TRY(CheckAtLeast(uint64_t{vk.maxUniformBufferRange}, minimums.maxUniformBufferBindingSize,
                          "maxUniformBufferBindingSize", "maxUniformBufferRange"));
    out.maxUniformBufferBindingSize = vk.maxUniformBufferRange;
    VELT_TRY(CheckAtLeast(uint64_t{vk.maxStorageBufferRange}, minimums.maxStorageBufferBindingSize,
                          "maxStorageBufferBindingSize", "maxStorageBufferRange"));
    out.maxStorageBufferBindingSize = vk.maxStorageBufferRange;
    VELT_PLAIN_LIMIT(maxColorAttachments, maxColorAttachments);

    // Vulkan bounds the colour attachments, storage textures and storage
    // buffers of a fragment stage together; share what remains above the
    // minimums out between them, colour attachments first.
    {
        const uint32_t baseSum = minimums.maxColorAttachments +
                                 minimums.maxStorageTexturesPerShaderStage +
                                 minimums.maxStorageBuffersPerShaderStage;
        const uint32_t vulkanSum = out.maxColorAttachments + out.maxStorageTexturesPerShaderStage +
                                   out.maxStorageBuffersPerShaderStage;
        const uint32_t combined = vk.maxFragmentCombinedOutputResources;
        // The three limits are cut only when Vulkan's combined bound lies strictly between the two
        // sums. Take minimums of 8, 4 and 8 (sum 20), device values of 8, 16 and 16 (sum 40) and a
        // bound of 32, which leaves a surplus of 12 to share out.
        if (baseSum < combined && combined < vulkanSum) {
            uint32_t surplus = combined - baseSum;
            // Colour attachments may take a third of the surplus but no more than the device
            // offers. In the example that is min(8, 8 + 4) = 8, so nothing is used.
            out.maxColorAttachments =
                std::min(out.maxColorAttachments, minimums.maxColorAttachments + surplus / 3);
            // Only what was really taken is subtracted, so an unused share passes on to the next
            // limit. Here all 12 remain.
            surplus -= out.maxColorAttachments - minimums.maxColorAttachments;
            // Storage textures may take half of the rest: min(16, 4 + 6) = 10, which leaves 6.
            out.maxStorageTexturesPerShaderStage =
                std::min(out.maxStorageTexturesPerShaderStage,
                         minimums.maxStorageTexturesPerShaderStage + surplus / 2);
            surplus -=
                out.maxStorageTexturesPerShaderStage - minimums.maxStorageTexturesPerShaderStage;
            // Storage buffers may take all that is left: min(16, 8 + 6) = 14. The three results, 8
            // + 10 + 14, add up to exactly 32, and rounding down in the divisions keeps the sum
            // from passing the bound.
            out.maxStorageBuffersPerShaderStage =
                std::min(out.maxStorageBuffersPerShaderStage,
                         minimums.maxStorageBuffersPerShaderStage + surplus);
        }
        // The per-stage limits are copied after the sharing-out so that they carry the reduced
        // values. Copied earlier, they could exceed the per-shader-stage limits they mirror.
        out.maxStorageBuffersInVertexStage = out.maxStorageBuffersPerShaderStage;
        out.maxStorageBuffersInFragmentStage = out.maxStorageBuffersPerShaderStage;
        out.maxStorageTexturesInVertexStage = out.maxStorageTexturesPerShaderStage;
        out.maxStorageTexturesInFragmentStage = out.maxStorageTexturesPerShaderStage;
    }

    // Alignments run the other way: a smaller value is better, so the device fails when its value
    // is above the level's default. After the check the 64-bit Vulkan value is known to fit the
    // 32-bit field.
    if (vk.minUniformBufferOffsetAlignment > minimums.minUniformBufferOffsetAlignment) {
        return VELT_INTERNAL_ERROR(
            "Insufficient Vulkan limits for minUniformBufferOffsetAlignment. "
            "VkPhysicalDeviceLimits::minUniformBufferOffsetAlignment must be at most %u",
            minimums.minUniformBufferOffsetAlignment);
    }
    out.minUniformBufferOffsetAlignment = static_cast<uint32_t>(vk.minUniformBufferOffsetAlignment);
    if (vk.minStorageBufferOffsetAlignment > minimums.minStorageBufferOffsetAlignment) {
        return VELT_INTERNAL_ERROR(
            "Insufficient Vulkan limits for minStorageBufferOffsetAlignment. "
            "VkPhysicalDeviceLimits::minStorageBufferOffsetAlignment must be at most %u",
            minimums.minStorageBufferOffsetAlignment);
    }
    out.minStorageBufferOffsetAlignment = static_cast<uint32_t>(vk.minStorageBufferOffsetAlignment);

    VELT_PLAIN_LIMIT(maxVertexBuffers, maxVertexInputBindings);
    VELT_PLAIN_LIMIT(maxVertexAttributes, maxVertexInputAttributes);

    {
        const uint32_t minimum = minimums.maxVertexBufferArrayStride;
        if (vk.maxVertexInputBindingStride < minimum ||
            vk.maxVertexInputAttributeOffset < minimum - 1) {
            return VELT_INTERNAL_ERROR("Insufficient Vulkan limits for maxVertexBufferArrayStride");
        }
        // The last byte of a stride sits at offset stride - 1, so the attribute offset bounds the
        // stride too: a stride of 2048 with an offset of 2047 gives 2048. Taking the minimum
        // before adding 1 matters, because a device may report the largest 32-bit offset, and
        // adding 1 to that first would wrap to 0.
        out.maxVertexBufferArrayStride =
            std::min(vk.maxVertexInputBindingStride - 1, vk.maxVertexInputAttributeOffset) + 1;
    }
    {
        // Each variable takes four components, and one four-component slot
        // is kept for the position built-in.
        const uint32_t minimum = minimums.maxInterStageShaderVariables;
        // With a minimum of 16 variables, each stage needs 16 * 4 + 4 = 68 components.
        if (vk.maxVertexOutputComponents < minimum * 4 + 4 ||
            vk.maxFragmentInputComponents < minimum * 4 + 4) {
            return VELT_INTERNAL_ERROR(
                "Insufficient Vulkan limits for maxInterStageShaderVariables");
        }
        // The inverse of the check above: 128 components make 32 slots, less one for the position,
        // so 31 variables. The check ensures at least one slot, so the subtraction cannot wrap.
        out.maxInterStageShaderVariables =
            std::min(vk.maxVertexOutputComponents, vk.maxFragmentInputComponents) / 4 - 1;
    }

    VELT_PLAIN_LIMIT(maxComputeWorkgroupStorageSize, maxComputeSharedMemorySize);
    VELT_PLAIN_LIMIT(maxComputeInvocationsPerWorkgroup, maxComputeWorkGroupInvocations);
    VELT_PLAIN_LIMIT(maxComputeWorkgroupSizeX, maxComputeWorkGroupSize[0]);
    VELT_PLAIN_LIMIT(maxComputeWorkgroupSizeY, maxComputeWorkGroupSize[1]);
    VELT_PLAIN_LIMIT(maxComputeWorkgroupSizeZ, maxComputeWorkGroupSize[2]);

    // Vulkan has a count for each axis but WebGPU has one limit for all three, so each axis is
    // checked and the smallest is reported.
    VELT_TRY(CheckAtLeast(vk.maxComputeWorkGroupCount[0], minimums.maxComputeWorkgroupsPerDimension,
                          "maxComputeWorkgroupsPerDimension", "maxComputeWorkGroupCount[0]"));
    VELT_TRY(CheckAtLeast(vk.maxComputeWorkGroupCount[1], minimums.maxComputeWorkgroupsPerDimension,
                          "maxComputeWorkgroupsPerDimension", "maxComputeWorkGroupCount[1]"));
    VELT_TRY(CheckAtLeast(vk.maxComputeWorkGroupCount[2], minimums.maxComputeWorkgroupsPerDimension,
                          "maxComputeWorkgroupsPerDimension", "maxComputeWorkGroupCount[2]"));
    out.maxComputeWorkgroupsPerDimension =
        std::min({vk.maxComputeWorkGroupCount[0], vk.maxComputeWorkGroupCount[1],
                  vk.maxComputeWorkGroupCount[2]});

    // WebGPU textures have either 1 or 4 samples, so both bits must be present. Comparing the
    // masked value with the whole mask, not with zero, rejects a device that has only one of them.
    constexpr VkSampleCountFlags kRequiredSampleCounts =
        VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    if ((vk.framebufferColorSampleCounts & kRequiredSampleCounts) != kRequiredSampleCounts) {
        return VELT_INTERNAL_ERROR("Insufficient Vulkan limits for framebufferColorSampleCounts");
    }
    if ((vk.framebufferDepthSampleCounts & kRequiredSampleCounts) != kRequiredSampleCounts) {
        return VELT_INTERNAL_ERROR("Insufficient Vulkan limits for framebufferDepthSampleCounts");
    }

    // Without either extension Vulkan does not report a maximum, so 2 GiB is assumed. The 64-bit
    // literal is needed because 2 << 30 overflows a 32-bit int. Maintenance4 is asked first since
    // it states the buffer size itself, while Maintenance3 only bounds a single memory allocation.
    uint64_t maxBufferSize = uint64_t{2} << 30;
    if (info.HasExtension(DeviceExtension::Maintenance4)) {
        maxBufferSize = info.maintenance4Properties.maxBufferSize;
    } else if (info.HasExtension(DeviceExtension::Maintenance3)) {
        maxBufferSize = info.maintenance3Properties.maxMemoryAllocationSize;
    }
    if (maxBufferSize < minimums.maxBufferSize) {
        return VELT_INTERNAL_ERROR("Insufficient Vulkan maxBufferSize limit");
    }
    out.maxBufferSize = maxBufferSize;

    if (info.HasExtension(DeviceExtension::SubgroupSizeControl)) {
        *defaultComputeSubgroupSize = ComputeDefaultComputeSubgroupSize(info);
        // Zero means no size was chosen, and multiplying by it would reduce the limit to zero.
        // Otherwise a workgroup cannot hold more invocations than its subgroups can carry: size 16
        // with at most 64 subgroups caps it at 1024. This must follow the plain limit above, which
        // sets the value being lowered.
        if (*defaultComputeSubgroupSize != 0) {
            out.maxComputeInvocationsPerWorkgroup =
                std::min(out.maxComputeInvocationsPerWorkgroup,
                         *defaultComputeSubgroupSize *
                             info.subgroupSizeControlProperties.maxComputeWorkgroupSubgroups);
        }
    }
    return {};
}

#undef VELT_PLAIN_LIMIT

}  // namespace velt::native::vulkan
