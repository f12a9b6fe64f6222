/*
 * Checks the extension and layer tables, promotion to core and dependency filtering on hand-built
 * sets, so no Vulkan loader or driver is needed. Instance sets are settled first, because the
 * device filter tests instance-level requirements against them. A last case covers the bounds
 * check of the bit sets that carry all of this.
 */
#include "velt/native/vulkan/VulkanInfo.h"

#include <gtest/gtest.h>

namespace velt::native::vulkan {
namespace {

using DE = DeviceExtension;
using IE = InstanceExtension;

TEST(VulkanInfoTest, TablesAreIndexedByValueAndNamesMatchExactly) {
    for (uint32_t i = 0; i < DeviceExtensionSet::kCount; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(GetDeviceExtensionInfo(static_cast<DE>(i)).extension), i);
    }
    auto names = CreateDeviceExtensionNameMap();
    // The map keeps one entry per name, so a full count also proves that no two extensions share a
    // name.
    EXPECT_EQ(names.size(), DeviceExtensionSet::kCount);
    EXPECT_EQ(names.count("VK_KHR_swapchain"), 1u);
    EXPECT_EQ(names.count("VK_KHR_swapchainX"), 0u);
    EXPECT_EQ(CreateInstanceExtensionNameMap().size(), InstanceExtensionSet::kCount);
    EXPECT_EQ(CreateVulkanLayerNameMap().at("VK_LAYER_KHRONOS_validation"),
              VulkanLayer::Validation);
}

TEST(VulkanInfoTest, PromotionAt11MeetsItsOwnDependencies) {
    InstanceExtensionSet instance;
    AddPromotedInstanceExtensions(&instance, VK_API_VERSION_1_1);
    instance = FilterInstanceExtensionDependencies(instance);
    EXPECT_TRUE(instance.Has(IE::GetPhysicalDeviceProperties2));
    EXPECT_TRUE(instance.Has(IE::ExternalMemoryCapabilities));
    EXPECT_TRUE(instance.Has(IE::ExternalSemaphoreCapabilities));
    EXPECT_FALSE(instance.Has(IE::Surface));

    DeviceExtensionSet device;
    AddPromotedDeviceExtensions(&device, VK_API_VERSION_1_3);
    device = FilterDeviceExtensionDependencies(device, instance);
    for (uint32_t i = 0; i < DeviceExtensionSet::kCount; ++i) {
        const DeviceExtensionInfo& info = GetDeviceExtensionInfo(static_cast<DE>(i));
        // Checks both directions: a promoted extension must survive the filter, and one marked
        // NoPromotion, the largest uint32_t, compares false and must be absent.
        EXPECT_EQ(device.Has(info.extension), info.versionPromoted <= VK_API_VERSION_1_3)
            << info.name;
    }
}

TEST(VulkanInfoTest, DependenciesFilterInOnePass) {
    InstanceExtensionSet noSurface;
    noSurface.Set(IE::GetPhysicalDeviceProperties2);
    noSurface.Set(IE::XcbSurface);
    EXPECT_FALSE(FilterInstanceExtensionDependencies(noSurface).Has(IE::XcbSurface));

    DeviceExtensionSet device;
    device.Set(DE::Swapchain);
    device.Set(DE::ZentoroDisplayTiming);
    device.Set(DE::ExternalMemoryFD);
    device.Set(DE::ExternalMemoryDmaBuf);
    device.Set(DE::GetPhysicalDeviceProperties2);
    DeviceExtensionSet kept = FilterDeviceExtensionDependencies(device, noSurface);
    // No instance surface: no swap chain, and so no display timing.
    EXPECT_FALSE(kept.Has(DE::Swapchain));
    // Swapchain is value 27 and this is 30, so the single pass has already dropped the former when
    // it gets here.
    EXPECT_FALSE(kept.Has(DE::ZentoroDisplayTiming));
    // A broken external-memory chain drops both fd extensions.
    EXPECT_FALSE(kept.Has(DE::ExternalMemoryFD));
    EXPECT_FALSE(kept.Has(DE::ExternalMemoryDmaBuf));
    EXPECT_TRUE(kept.Has(DE::GetPhysicalDeviceProperties2));

    InstanceExtensionSet withSurface = noSurface;
    withSurface.Set(IE::Surface);
    // The same device set is filtered again with only Surface added, which pins the earlier losses
    // on that one bit.
    kept = FilterDeviceExtensionDependencies(device, withSurface);
    EXPECT_TRUE(kept.Has(DE::Swapchain));
    EXPECT_TRUE(kept.Has(DE::ZentoroDisplayTiming));
}

TEST(VulkanInfoDeathTest, BitPastTheEnumerationAborts) {
    DeviceExtensionSet set;
    // Bit 39 would still fit the 64-bit word, so only the check against EnumCount can stop it. The
    // expected text holds the count and must change when a device extension is added.
    EXPECT_DEATH(set.Set(DE::EnumCount), "past the 39 values");
}

}  // namespace
}  // namespace velt::native::vulkan
