/*
 * Helpers that turn front-end values into Vulkan ones and build the names given to Vulkan objects.
 * A device draws one numbered prefix, that prefix starts the names composed for its objects, and
 * the parser recovers it from such a name, so the composing and parsing code must agree on the ';'
 * separator. For copies, a buffer layout and a texture location become one region struct, with 2D
 * extents cut to the mip level's size. Apart from the process-wide prefix counter, the functions
 * keep no state between calls.
 */
#include "velt/native/vulkan/UtilsVulkan.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "velt/native/Format.h"
#include "velt/native/Texture.h"
#include "velt/native/vulkan/VulkanFunctions.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

// fetch_add returns the value before the increment, so the first call yields number 1, and
// concurrent callers still get distinct prefixes.
std::string NextDebugNamePrefix() {
    static std::atomic<uint64_t> nextDeviceNumber{1};
    return absl::StrCat(kDebugPrefixHead, nextDeviceNumber.fetch_add(1));
}

// Returns the head and number without the separator: the head followed by "12;Buffer_x" gives the
// head followed by "12". A null name, another head or a missing ';' gives an empty string.
std::string ParseDebugNamePrefix(const char* debugName) {
    constexpr size_t kHeadLength = sizeof(kDebugPrefixHead) - 1;
    if (debugName == nullptr || strncmp(debugName, kDebugPrefixHead, kHeadLength) != 0) {
        return {};
    }
    // The number has at least one digit, so the separator is searched from
    // the character after it.
    std::string_view name(debugName);
    // With at most one character after the head there is no room for both a digit and the
    // separator.
    if (name.size() <= kHeadLength + 1) {
        return {};
    }
    size_t separator = name.find(';', kHeadLength + 1);
    if (separator == std::string_view::npos) {
        return {};
    }
    return std::string(name.substr(0, separator));
}

// Gives "prefix;kind_label", or "prefix;kind" for an empty label. A ';' inside the label does no
// harm to parsing, which stops at the first one after the number.
std::string MakeDebugName(std::string_view devicePrefix,
                          std::string_view kindPrefix,
                          std::string_view label) {
    std::string name = std::string(devicePrefix) + ";" + std::string(kindPrefix);
    if (!label.empty()) {
        // Appended: g++ 12 at -O3 warns falsely (-Wstringop-overflow) inside "_" + a temporary.
        name.append("_").append(label);
    }
    return name;
}

// Cuts width and height to what remains of the mip level past the origin: on a level 10 texels
// wide, a copy of 4 at x = 8 becomes 2. The origin must lie within the level, since the
// subtraction is not checked. Depth or layer count passes through unchanged.
Extent3D ClampTextureCopyExtent(const TextureCopyLocation& textureCopy, const Extent3D& copySize) {
    Extent3D virtualSize =
        textureCopy.texture->GetMipLevelVirtualSize(textureCopy.mipLevel, textureCopy.aspect);
    Extent3D clamped = copySize;
    clamped.width = std::min(copySize.width, virtualSize.width - textureCopy.origin.x);
    clamped.height = std::min(copySize.height, virtualSize.height - textureCopy.origin.y);
    return clamped;
}

VkBufferImageCopy MakeBufferImageCopyRegion(const BufferCopyLayout& buffer,
                                            const TextureCopyLocation& textureCopy,
                                            const Extent3D& copySize) {
    const TexelBlockInfo& block =
        textureCopy.texture->GetFormat().GetAspectInfo(textureCopy.aspect).block;

    VkBufferImageCopy region = {};
    region.bufferOffset = buffer.offset;
    // Vulkan counts row length in texels, not bytes: 256 bytes per row with 8-byte blocks 4 texels
    // wide is 32 blocks, so 128 texels. The division comes first, so bytesPerRow should be a whole
    // number of blocks.
    region.bufferRowLength = buffer.bytesPerRow / block.byteSize * block.width;
    // Rows are counted in blocks here but in texels by Vulkan, so 16 rows of 4-texel-high blocks
    // become 64.
    region.bufferImageHeight = buffer.rowsPerImage * block.height;
    region.imageSubresource.aspectMask = ToVkImageAspectFlags(textureCopy.aspect);
    region.imageSubresource.mipLevel = textureCopy.mipLevel;

    switch (textureCopy.texture->GetDimension()) {
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e1D:
            region.imageOffset = {static_cast<int32_t>(textureCopy.origin.x), 0, 0};
            region.imageSubresource.baseArrayLayer = 0;
            region.imageSubresource.layerCount = 1;
            region.imageExtent = {copySize.width, 1, 1};
            break;
        case wgpu::TextureDimension::e2D: {
            region.imageOffset = {static_cast<int32_t>(textureCopy.origin.x),
                                  static_cast<int32_t>(textureCopy.origin.y), 0};
            // For 2D textures z selects the first array layer, so the offset's z stays 0 and the
            // extent's depth stays 1.
            region.imageSubresource.baseArrayLayer = textureCopy.origin.z;
            region.imageSubresource.layerCount = copySize.depthOrArrayLayers;
            // Block-compressed copies may be sized in whole blocks that overhang a small mip
            // level, while Vulkan wants the extent to end at the level's edge.
            Extent3D clamped = ClampTextureCopyExtent(textureCopy, copySize);
            region.imageExtent = {clamped.width, clamped.height, 1};
            break;
        }
        case wgpu::TextureDimension::e3D:
            region.imageOffset = {static_cast<int32_t>(textureCopy.origin.x),
                                  static_cast<int32_t>(textureCopy.origin.y),
                                  static_cast<int32_t>(textureCopy.origin.z)};
            // A 3D image has a single layer, so z and depth go into the offset and extent instead.
            region.imageSubresource.baseArrayLayer = 0;
            region.imageSubresource.layerCount = 1;
            region.imageExtent = {copySize.width, copySize.height, copySize.depthOrArrayLayers};
            break;
    }
    return region;
}

// Bits accumulate, so a combined depth and stencil aspect yields both flags.
VkImageAspectFlags ToVkImageAspectFlags(Aspect aspects) {
    VkImageAspectFlags flags = 0;
    if (HasAspect(aspects, Aspect::Color)) {
        flags |= VK_IMAGE_ASPECT_COLOR_BIT;
    }
    if (HasAspect(aspects, Aspect::Depth)) {
        flags |= VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    if (HasAspect(aspects, Aspect::Stencil)) {
        flags |= VK_IMAGE_ASPECT_STENCIL_BIT;
    }
    if (HasAspect(aspects, Aspect::Plane0)) {
        flags |= VK_IMAGE_ASPECT_PLANE_0_BIT;
    }
    if (HasAspect(aspects, Aspect::Plane1)) {
        flags |= VK_IMAGE_ASPECT_PLANE_1_BIT;
    }
    if (HasAspect(aspects, Aspect::Plane2)) {
        flags |= VK_IMAGE_ASPECT_PLANE_2_BIT;
    }
    return flags;
}

VkCompareOp ToVkCompareOp(wgpu::CompareFunction function) {
    switch (function) {
        case wgpu::CompareFunction::Less:
            return VK_COMPARE_OP_LESS;
        case wgpu::CompareFunction::Equal:
            return VK_COMPARE_OP_EQUAL;
        case wgpu::CompareFunction::LessEqual:
            return VK_COMPARE_OP_LESS_OR_EQUAL;
        case wgpu::CompareFunction::Greater:
            return VK_COMPARE_OP_GREATER;
        case wgpu::CompareFunction::NotEqual:
            return VK_COMPARE_OP_NOT_EQUAL;
        case wgpu::CompareFunction::GreaterEqual:
            return VK_COMPARE_OP_GREATER_OR_EQUAL;
        case wgpu::CompareFunction::Always:
            return VK_COMPARE_OP_ALWAYS;
        case wgpu::CompareFunction::Undefined:
        case wgpu::CompareFunction::Never:
            return VK_COMPARE_OP_NEVER;
    }
    // Reached only by a value outside the listed enumerators.
    return VK_COMPARE_OP_NEVER;
}

// Any mode other than Nearest, an undefined one included, becomes linear.
VkFilter ToVkFilter(wgpu::FilterMode mode) {
    return mode == wgpu::FilterMode::Nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
}

std::vector<VkDrmFormatModifierPropertiesEXT> GetFormatModifierProperties(
    const VulkanFunctions& functions,
    VkPhysicalDevice physicalDevice,
    VkFormat format) {
    VkDrmFormatModifierPropertiesListEXT list = {};
    list.sType = VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT;
    VkFormatProperties2 properties = {};
    properties.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
    properties.pNext = &list;
    // With the array pointer still null, this first call only fills in the modifier count.
    functions.GetPhysicalDeviceFormatProperties2(physicalDevice, format, &properties);

    std::vector<VkDrmFormatModifierPropertiesEXT> modifiers(list.drmFormatModifierCount);
    // The driver writes straight into the vector's storage, so it must not be resized before the
    // second call.
    list.pDrmFormatModifierProperties = modifiers.empty() ? nullptr : modifiers.data();
    functions.GetPhysicalDeviceFormatProperties2(physicalDevice, format, &properties);
    // The second call stores how many entries it wrote; trimming to that drops unwritten ones, and
    // the minimum keeps the vector from growing.
    modifiers.resize(std::min<size_t>(modifiers.size(), list.drmFormatModifierCount));
    return modifiers;
}

}  // namespace velt::native::vulkan
