// Helpers the whole Vulkan backend shares: the device debug prefix and the
// debug names that let validation messages find their device, the regions of
// buffer-texture copies, and conversions of frontend values to Vulkan ones.
#ifndef VELT_NATIVE_VULKAN_UTILSVULKAN_H_
#define VELT_NATIVE_VULKAN_UTILSVULKAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/Aspect.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace wgpu {
enum class CompareFunction : uint32_t;
enum class FilterMode : uint32_t;
}  // namespace wgpu

namespace velt::native {
class TextureBase;
}  // namespace velt::native

namespace velt::native::vulkan {

struct VulkanFunctions;

// The text every debug name of a device's objects starts with.
inline constexpr char kDebugPrefixHead[] = "VeltDbg=";

// "VeltDbg=" and the next device number (1 for the first device of the
// process); one atomic step, so concurrent devices never share a number.
std::string NextDebugNamePrefix();

// The device debug prefix a debug name starts with ("VeltDbg=12" for
// "VeltDbg=12;Velt_Buffer"): empty for a null name, a name not starting with
// "VeltDbg=", or one without the ";" that ends the prefix.
std::string ParseDebugNamePrefix(const char* debugName);

// The debug name of an object: prefix, ";", kind prefix, and "_" + label
// when the label is not empty.
std::string MakeDebugName(std::string_view devicePrefix,
                          std::string_view kindPrefix,
                          std::string_view label);

// The buffer side of a buffer-texture copy.
struct BufferCopyLayout {
    uint64_t offset = 0;
    uint32_t bytesPerRow = 0;
    uint32_t rowsPerImage = 0;
};

// The texture side of a buffer-texture copy.
struct TextureCopyLocation {
    const TextureBase* texture = nullptr;
    uint32_t mipLevel = 0;
    Origin3D origin = {0, 0, 0};
    Aspect aspect = Aspect::None;
};

// The Vulkan region of a validated copy between a buffer laid out as
// `buffer` and `textureCopy`, of `copySize` texels.
VkBufferImageCopy MakeBufferImageCopyRegion(const BufferCopyLayout& buffer,
                                            const TextureCopyLocation& textureCopy,
                                            const Extent3D& copySize);

// `copySize` with its width and height cut to what remains of the mip
// level's virtual size past the origin (block-compressed levels may be
// smaller than whole blocks).
Extent3D ClampTextureCopyExtent(const TextureCopyLocation& textureCopy, const Extent3D& copySize);

VkImageAspectFlags ToVkImageAspectFlags(Aspect aspects);
// Never, and any value outside the API's, map to VK_COMPARE_OP_NEVER.
VkCompareOp ToVkCompareOp(wgpu::CompareFunction function);
// Nearest maps to VK_FILTER_NEAREST, every other value to VK_FILTER_LINEAR.
VkFilter ToVkFilter(wgpu::FilterMode mode);

// The DRM format modifiers the physical device offers for `format`.
std::vector<VkDrmFormatModifierPropertiesEXT> GetFormatModifierProperties(
    const VulkanFunctions& functions,
    VkPhysicalDevice physicalDevice,
    VkFormat format);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_UTILSVULKAN_H_
