/*
 * Translates texture formats, usages and sizes into Vulkan terms, and creates, clears and destroys
 * the images behind textures. An internal texture creates its image, allocates and binds memory,
 * and only then records any creation-time clears; a swap chain texture wraps an image it is given.
 * Clearing is shared: it moves the range to the copy-destination state, then uses a color clear, a
 * depth-stencil clear or a buffer upload depending on format and usage. Subresource states are
 * kept per aspect, or in one shared slot when the aspects must change state together. The deferred
 * deleter and the memory allocator are each used under their own mutex.
 */
#include "velt/native/vulkan/TextureVk.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "velt/native/Device.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/ResourceMemoryAllocatorVk.h"
#include "velt/native/vulkan/UtilsVulkan.h"
#include "velt/native/vulkan/VulkanError.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

namespace {

using wgpu::TextureFormat;

// The formats 1 (R8Unorm) to 43 (Depth32FloatStencil8), in value order.
// The three whose Vulkan format a device toggle chooses are undefined here.
constexpr VkFormat kCoreFormats[] = {
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8_SNORM,
    VK_FORMAT_R8_UINT,
    VK_FORMAT_R8_SINT,
    VK_FORMAT_R16_UINT,
    VK_FORMAT_R16_SINT,
    VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_R8G8_SNORM,
    VK_FORMAT_R8G8_UINT,
    VK_FORMAT_R8G8_SINT,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32_SINT,
    VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16_SINT,
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_SRGB,
    VK_FORMAT_R8G8B8A8_SNORM,
    VK_FORMAT_R8G8B8A8_UINT,
    VK_FORMAT_R8G8B8A8_SINT,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_B8G8R8A8_SRGB,
    VK_FORMAT_A2B10G10R10_UINT_PACK32,
    VK_FORMAT_A2B10G10R10_UNORM_PACK32,
    VK_FORMAT_B10G11R11_UFLOAT_PACK32,
    VK_FORMAT_E5B9G9R9_UFLOAT_PACK32,
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32_UINT,
    VK_FORMAT_R32G32_SINT,
    VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R16G16B16A16_SINT,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R32G32B32A32_SINT,
    VK_FORMAT_UNDEFINED,  // Stencil8
    VK_FORMAT_D16_UNORM,
    VK_FORMAT_UNDEFINED,  // Depth24Plus
    VK_FORMAT_UNDEFINED,  // Depth24PlusStencil8
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D32_SFLOAT_S8_UINT,
};
constexpr uint32_t kCoreFormatCount = sizeof(kCoreFormats) / sizeof(kCoreFormats[0]);
// The lookup indexes by value minus one, so a missing or extra row would shift every later format.
// This catches a wrong count but not a wrong order.
static_assert(kCoreFormatCount == 43);

// The 52 block-compressed formats keep the order of both enumerations.
constexpr uint32_t kFirstCompressed = 44;
constexpr uint32_t kLastCompressed = 95;
constexpr uint32_t kCompressedOffset = VK_FORMAT_BC1_RGBA_UNORM_BLOCK - kFirstCompressed;
// Checks the far end of the block: the first entry maps to BC1_RGBA_UNORM by construction, 44 + 89
// = 133, and the last must land on ASTC_12x12_SRGB, 95 + 89 = 184.
static_assert(kLastCompressed + kCompressedOffset == VK_FORMAT_ASTC_12x12_SRGB_BLOCK);

// The extension formats from 0x50000 (R16Unorm), in value order.
constexpr uint32_t kFirstExtensionFormat = 0x50000;
constexpr VkFormat kExtensionFormats[] = {
    VK_FORMAT_R16_UNORM,
    VK_FORMAT_R16G16_UNORM,
    VK_FORMAT_R16G16B16A16_UNORM,
    VK_FORMAT_R16_SNORM,
    VK_FORMAT_R16G16_SNORM,
    VK_FORMAT_R16G16B16A16_SNORM,
    VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
    VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16,
    VK_FORMAT_UNDEFINED,  // R8BG8A8Triplanar420Unorm: not supported on Vulkan
    VK_FORMAT_G8_B8R8_2PLANE_422_UNORM,
    VK_FORMAT_G8_B8R8_2PLANE_444_UNORM,
    VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16,
    VK_FORMAT_G10X6_B10X6R10X6_2PLANE_444_UNORM_3PACK16,
    VK_FORMAT_UNDEFINED,  // External
};
constexpr uint32_t kExtensionFormatCount = sizeof(kExtensionFormats) / sizeof(kExtensionFormats[0]);

// Widens the usage to a plain integer so that it can be tested against the texture_usage masks,
// which include internal bits such as kSwapChainAcquired.
constexpr uint64_t TextureVkBits(wgpu::TextureUsage usage) {
    return static_cast<uint64_t>(usage);
}

// The aspect whose state stands for all of the format's aspects, or None.
Aspect ComputeCombinedAspect(const DeviceBase* device, const Format& format) {
    // Both aspects live in one image and are moved between layouts together, so one state has to
    // cover them.
    if (format.aspects == (Aspect::Depth | Aspect::Stencil)) {
        return Aspect::CombinedDepthStencil;
    }
    // Without VulkanUseS8 a Stencil8 texture is backed by a combined depth-stencil format, so its
    // state is tracked as if it had both aspects.
    if (format.format == TextureFormat::Stencil8 && !device->IsToggleEnabled(Toggle::VulkanUseS8)) {
        return Aspect::CombinedDepthStencil;
    }
    // The planes share a single VkImage, and the Color aspect stands for the whole of it.
    if (format.IsMultiPlanar()) {
        return Aspect::Color;
    }
    return Aspect::None;
}

// A combined aspect is stored in the single Color slot.
Aspect StorageAspectsFor(Aspect combinedAspect, const Format& format) {
    // For example, Depth24PlusStencil8 keeps its one shared state under Color, while Depth32Float
    // has no combined aspect and keeps its state under Depth.
    return combinedAspect != Aspect::None ? Aspect::Color : format.aspects;
}

bool IsPowerOfTwo(uint32_t n) {
    // A power of two shares no bits with its predecessor: 64 & 63 is 0, but 96 & 95 is 64. Zero
    // would pass that test as well, so it is excluded first.
    return n != 0 && (n & (n - 1)) == 0;
}

// The formats of the creation clear that Gen12 drivers need.
bool IsCcsAmbiguateFormat(TextureFormat format) {
    constexpr TextureFormat kFormats[] = {TextureFormat::R8Unorm,    TextureFormat::R8Snorm,
                                          TextureFormat::R8Uint,     TextureFormat::R8Sint,
                                          TextureFormat::RG16Sint,   TextureFormat::RGBA16Sint,
                                          TextureFormat::RGBA32Float};
    return std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats);
}

// The texture format whose table index is `index`.
TextureFormat FormatOfIndex(uint32_t index) {
    // Indices 0 to 94 are the format values 1 to 95, the 43 core formats followed by the 52
    // compressed ones. Index 95 is then the first extension format, 0x50000.
    constexpr uint32_t kCoreIndexCount = 95;
    return index < kCoreIndexCount
               ? static_cast<TextureFormat>(index + 1)
               : static_cast<TextureFormat>(kFirstExtensionFormat + (index - kCoreIndexCount));
}

}  // namespace

// Returns VK_FORMAT_UNDEFINED for value 0, for values between or beyond the known ranges, and for
// Stencil8, Depth24Plus and Depth24PlusStencil8, which need ToVkFormat and a device.
VkFormat ToVkFormatWithoutDevice(wgpu::TextureFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    if (value >= 1 && value <= kCoreFormatCount) {
        // BGRA8Unorm, value 23, reads entry 22.
        return kCoreFormats[value - 1];
    }
    if (value >= kFirstCompressed && value <= kLastCompressed) {
        return static_cast<VkFormat>(value + kCompressedOffset);
    }
    // The lower bound is tested first because the subtraction is unsigned and would wrap around
    // for smaller values.
    if (value >= kFirstExtensionFormat && value - kFirstExtensionFormat < kExtensionFormatCount) {
        return kExtensionFormats[value - kFirstExtensionFormat];
    }
    return VK_FORMAT_UNDEFINED;
}

VkFormat ToVkFormat(const Device* device, wgpu::TextureFormat format) {
    // The three formats the device's toggles choose.
    if (format == TextureFormat::Stencil8 && device->IsToggleEnabled(Toggle::VulkanUseS8)) {
        // This case must precede the next one, which also matches Stencil8 and would give it a
        // combined format.
        return VK_FORMAT_S8_UINT;
    }
    // Stencil8 shares the combined format here, leaving the depth part of the image unused.
    // VulkanUseD32s8 picks between the two combined formats, and the same choice has to hold for
    // the image and its views.
    if (format == TextureFormat::Stencil8 || format == TextureFormat::Depth24PlusStencil8) {
        return device->IsToggleEnabled(Toggle::VulkanUseD32s8) ? VK_FORMAT_D32_SFLOAT_S8_UINT
                                                               : VK_FORMAT_D24_UNORM_S8_UINT;
    }
    if (format == TextureFormat::Depth24Plus) {
        // No toggle is consulted for this format: it is always D32_SFLOAT, which has no stencil
        // part.
        return VK_FORMAT_D32_SFLOAT;
    }
    return ToVkFormatWithoutDevice(format);
}

// Serves both image creation and the usage struct chained to image views. Vulkan wants a view's
// usage to be a subset of its image's, so a flag added here for a view has to follow from usages
// the texture has too. Usage bits not tested below add no flag.
VkImageUsageFlags ToVkImageUsage(const Device* device,
                                 wgpu::TextureUsage usage,
                                 const Format& format) {
    using namespace texture_usage;  // NOLINT(build/namespaces)
    const uint64_t bits = TextureVkBits(usage);
    VkImageUsageFlags flags = 0;
    if ((bits & kCopySrc) != 0) {
        flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    }
    if ((bits & kCopyDst) != 0) {
        flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    }
    if ((bits & kTextureBinding) != 0) {
        flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
        // Sampled depth-stencil subresources sit in a depth-stencil
        // read-only layout.
        if (format.HasDepthOrStencil() && format.isRenderable) {
            // Limited to renderable formats, as the attachment flag is only valid for formats that
            // support being an attachment.
            flags |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        }
    }
    if ((bits & kStorageBinding) != 0) {
        flags |= VK_IMAGE_USAGE_STORAGE_BIT;
    }
    if ((bits & kRenderAttachment) != 0) {
        if (format.HasDepthOrStencil()) {
            flags |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        } else {
            flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            // A resolve target may be read back as an input attachment.
            if (!format.IsMultiPlanar() && (bits & kTextureBinding) != 0 &&
                device->HasFeature(Feature::VeltLoadResolveTexture)) {
                // Needs TextureBinding next to RenderAttachment, and the feature on the device; a
                // color target that is only rendered to gets the color attachment flag alone.
                flags |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
            }
        }
    }
    return flags;
}

VkSampleCountFlagBits ToVkSampleCount(uint32_t sampleCount) {
    // Tells apart only 1 and not 1: every other count becomes 4, so the caller must pass a count
    // of 1 or 4.
    return sampleCount == 1 ? VK_SAMPLE_COUNT_1_BIT : VK_SAMPLE_COUNT_4_BIT;
}

// Fills in only type, extent, levels, layers and samples; the caller sets the rest. The third size
// component means layers in 2D but depth in 3D: 64x64x6 becomes six layers of depth 1 in 2D, and
// one layer of depth 6 in 3D.
void FillImageCreateInfoSizeAndType(const TextureBase& texture, VkImageCreateInfo* info) {
    const Extent3D& size = texture.GetSize();
    info->mipLevels = texture.GetNumMipLevels();
    info->samples = ToVkSampleCount(texture.GetSampleCount());
    switch (texture.GetDimension()) {
        case wgpu::TextureDimension::e1D:
            info->imageType = VK_IMAGE_TYPE_1D;
            info->extent = {size.width, 1, 1};
            info->arrayLayers = 1;
            break;
        case wgpu::TextureDimension::e2D:
            info->imageType = VK_IMAGE_TYPE_2D;
            info->extent = {size.width, size.height, 1};
            info->arrayLayers = size.depthOrArrayLayers;
            break;
        case wgpu::TextureDimension::e3D:
            info->imageType = VK_IMAGE_TYPE_3D;
            info->extent = {size.width, size.height, size.depthOrArrayLayers};
            info->arrayLayers = 1;
            break;
        case wgpu::TextureDimension::Undefined:
            // The frontend resolved the dimension.
            info->imageType = VK_IMAGE_TYPE_2D;
            info->extent = {size.width, size.height, 1};
            info->arrayLayers = size.depthOrArrayLayers;
            break;
    }
}

// The combined aspect is computed afresh for the state storage instead of being read from
// mCombinedAspect, so the result does not depend on which member is initialized first.
Texture::Texture(Device* device, const Unpacked<TextureDescriptor>& descriptor)
    : TextureBase(device, descriptor),
      mSubresourceStates(StorageAspectsFor(ComputeCombinedAspect(device, GetFormat()), GetFormat()),
                         GetArrayLayers(),
                         GetNumMipLevels()),
      mCombinedAspect(ComputeCombinedAspect(device, GetFormat())) {}

Texture::~Texture() = default;

Device* Texture::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

// Gives the aspects that state changes are expressed in, whereas StorageAspects gives the slots
// they are stored under. Depth24PlusStencil8 yields CombinedDepthStencil here and Color there; a
// plain color format yields Color from both.
Aspect Texture::GetTrackedAspects() const {
    return mCombinedAspect != Aspect::None ? mCombinedAspect : GetFormat().aspects;
}

Aspect Texture::StorageAspects() const {
    return StorageAspectsFor(mCombinedAspect, GetFormat());
}

// Has to run before the contents are first read, with a command buffer that can still take
// transfer commands. It records nothing when the lazy-clear toggle is off or the range is already
// initialized.
MaybeError Texture::InitializeContentsIfNeeded(CommandRecordingContext* context,
                                               const SubresourceRange& range) {
    if (!GetDevice()->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse) ||
        IsSubresourceInitialized(range)) {
        return {};
    }
    return ClearSubresources(context, range, ClearValue::Zero);
}

// Records commands into the given context rather than executing them. A Zero clear skips
// subresources that are already initialized, so that it cannot wipe real contents, whereas a
// NonZero clear overwrites the whole range.
MaybeError Texture::ClearSubresources(CommandRecordingContext* context,
                                      const SubresourceRange& range,
                                      ClearValue clearValue) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    const Format& format = GetFormat();
    // The fill value is 1 per channel in the two clear commands but the byte 0x01 in the upload
    // path. An R32Uint texel thus becomes 1 when the texture is renderable, and 0x01010101 when it
    // is not.
    const uint8_t c = clearValue == ClearValue::NonZero ? 1 : 0;
    const float cFloat = static_cast<float>(c);
    const uint32_t levelEnd = range.baseMipLevel + range.levelCount;
    const uint32_t layerEnd = range.baseArrayLayer + range.layerCount;

    // The aspects of (layer, level) within the range that the clear writes.
    auto aspectsToClear = [&](uint32_t layer, uint32_t level) {
        Aspect aspects = Aspect::None;
        for (Aspect aspect : {Aspect::Color, Aspect::Depth, Aspect::Stencil, Aspect::Plane0,
                              Aspect::Plane1, Aspect::Plane2}) {
            if (!HasAspect(range.aspects, aspect)) {
                continue;
            }
            if (clearValue == ClearValue::NonZero ||
                !IsSubresourceInitialized(SubresourceRange::MakeSingle(aspect, layer, level))) {
                aspects |= aspect;
            }
        }
        return aspects;
    };

    const auto wgpuCopyDst = static_cast<wgpu::TextureUsage>(texture_usage::kCopyDst);
    const bool isRenderable =
        (TextureVkBits(GetInternalUsage()) & texture_usage::kRenderAttachment) != 0;
    // Multi-planar formats are left to the upload path below, as vkCmdClearColorImage does not
    // accept them.
    if (isRenderable && format.IsColor() && !format.IsMultiPlanar()) {
        // Render attachments are cleared with vkCmdClearColorImage, which
        // also takes multisampled images.
        RecordUsageTransition(context, wgpuCopyDst, wgpu::ShaderStage::None, range);
        VkClearColorValue color = {};
        // The clear color is a union, so the member written has to match the base type of the
        // format; an integer format given float 1.0 would read its bit pattern.
        switch (format.GetAspectInfo(Aspect::Color).baseType) {
            case TextureComponentType::Float:
                std::fill(std::begin(color.float32), std::end(color.float32), cFloat);
                break;
            case TextureComponentType::Sint:
                std::fill(std::begin(color.int32), std::end(color.int32), int32_t{c});
                break;
            case TextureComponentType::Uint:
                std::fill(std::begin(color.uint32), std::end(color.uint32), uint32_t{c});
                break;
        }
        // One entry per layer and level, because initialized ones may lie in between. Two levels
        // of three layers with one subresource already initialized give five ranges.
        std::vector<VkImageSubresourceRange> ranges;
        for (uint32_t level = range.baseMipLevel; level < levelEnd; ++level) {
            for (uint32_t layer = range.baseArrayLayer; layer < layerEnd; ++layer) {
                if (aspectsToClear(layer, level) == Aspect::None) {
                    continue;
                }
                ranges.push_back({VK_IMAGE_ASPECT_COLOR_BIT, level, 1, layer, 1});
            }
        }
        // Vulkan requires at least one range, and a Zero clear may find nothing left to do.
        if (!ranges.empty()) {
            fn.CmdClearColorImage(context->currentCommandBuffer, mHandle,
                                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color,
                                  static_cast<uint32_t>(ranges.size()), ranges.data());
        }
    } else if (format.HasDepthOrStencil()) {
        RecordUsageTransition(context, wgpuCopyDst, wgpu::ShaderStage::None, range);
        VkClearDepthStencilValue value = {cFloat, uint32_t{c}};
        for (uint32_t level = range.baseMipLevel; level < levelEnd; ++level) {
            for (uint32_t layer = range.baseArrayLayer; layer < layerEnd; ++layer) {
                const Aspect aspects = aspectsToClear(layer, level);
                if (aspects == Aspect::None) {
                    continue;
                }
                // Only the aspects that need it are named: if depth is already initialized and
                // stencil is not, the clear touches stencil and leaves the depth values alone.
                VkImageSubresourceRange subresource = {ToVkImageAspectFlags(aspects), level, 1,
                                                       layer, 1};
                fn.CmdClearDepthStencilImage(context->currentCommandBuffer, mHandle,
                                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1,
                                             &subresource);
            }
        }
    } else {
        // With no aspect there is no texel block to look up, so this returns before GetAspectInfo
        // and without marking anything as initialized.
        if (range.aspects == Aspect::None) {
            return {};
        }
        RecordUsageTransition(context, wgpuCopyDst, wgpu::ShaderStage::None, range);
        const TexelBlockInfo& block = format.GetAspectInfo(range.aspects).block;
        // The base level is the largest in the range, so a buffer sized for it also covers each
        // smaller level.
        const Extent3D largest = GetMipLevelPhysicalSize(range.baseMipLevel, range.aspects);
        // The lower bound of 1 keeps the rounding below from dividing by zero.
        const uint64_t alignment = std::max<uint64_t>(
            device->GetDeviceInfo().properties.limits.optimalBufferCopyRowPitchAlignment, 1);
        uint64_t bytesPerRow = uint64_t{largest.width} / block.width * block.byteSize;
        // Rounds up to the alignment. A row of 100 RGBA8 texels takes 400 bytes and becomes 512 at
        // an alignment of 256; a 64-texel BC1 row is 16 blocks of 8 bytes, 128, and becomes 256.
        bytesPerRow = (bytesPerRow + alignment - 1) / alignment * alignment;
        const uint64_t bufferSize =
            bytesPerRow * (largest.height / block.height) * largest.depthOrArrayLayers;
        // The copy layout holds the row pitch in 32 bits, so a larger value would be cut off by
        // the cast below.
        if (bytesPerRow > UINT32_MAX) {
            return VELT_OUT_OF_MEMORY_ERROR("The clear of %s needs rows that are too large.",
                                            static_cast<const TextureBase*>(this));
        }
        StagingSlice slice;
        VELT_TRY_ASSIGN(slice, device->GetDynamicUploader()->Allocate(bufferSize, block.byteSize));
        // Every byte is the same, so all regions can read from the same offset and the buffer
        // never has to hold more than one copy of the largest level.
        std::memset(slice.mappedBytes, c, bufferSize);

        std::vector<VkBufferImageCopy> regions;
        for (uint32_t level = range.baseMipLevel; level < levelEnd; ++level) {
            const Extent3D levelSize = GetMipLevelPhysicalSize(level, range.aspects);
            for (uint32_t layer = range.baseArrayLayer; layer < layerEnd; ++layer) {
                if (clearValue == ClearValue::Zero &&
                    IsSubresourceInitialized(
                        SubresourceRange::MakeSingle(range.aspects, layer, level))) {
                    continue;
                }
                BufferCopyLayout layout;
                layout.offset = slice.bufferOffset;
                // The pitch of the largest level is kept for the smaller ones; their rows simply
                // use less of it.
                layout.bytesPerRow = static_cast<uint32_t>(bytesPerRow);
                layout.rowsPerImage = levelSize.height / block.height;
                TextureCopyLocation location;
                location.texture = this;
                location.mipLevel = level;
                // The array layer travels in the z origin. A 3D texture keeps its full depth in
                // copySize, while other dimensions copy one layer per region.
                location.origin = {0, 0, layer};
                location.aspect = range.aspects;
                Extent3D copySize = levelSize;
                if (GetDimension() != wgpu::TextureDimension::e3D) {
                    copySize.depthOrArrayLayers = 1;
                }
                regions.push_back(MakeBufferImageCopyRegion(layout, location, copySize));
            }
        }
        // A copy needs at least one region, and none remain if every subresource was initialized
        // already.
        if (!regions.empty()) {
            auto* upload = static_cast<Buffer*>(slice.uploadBuffer.Get());
            fn.CmdCopyBufferToImage(context->currentCommandBuffer, upload->GetHandle(), mHandle,
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                    static_cast<uint32_t>(regions.size()), regions.data());
        }
    }

    // A NonZero fill does not count as initialization, so subresources that were uninitialized
    // before it stay so and can still be zeroed lazily. The counter goes up once per Zero call,
    // not per subresource.
    if (clearValue == ClearValue::Zero) {
        SetSubresourceInitialized(true, range);
        GetDevice()->IncrementLazyClearCount();
    }
    return {};
}

// Drops the handle without queuing the image for destruction. InternalTexture, which creates its
// own image, has its own version and goes from there straight to TextureBase::DestroyImpl.
void Texture::DestroyImpl() {
    // The image belongs to someone else.
    mHandle = VK_NULL_HANDLE;
    TextureBase::DestroyImpl();
}

void Texture::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(mHandle),
                            "Velt_InternalTexture", GetLabel());
}

// static
ResultOrError<Ref<InternalTexture>> InternalTexture::Create(
    Device* device,
    const Unpacked<TextureDescriptor>& descriptor,
    VkImageUsageFlags extraUsages) {
    Ref<InternalTexture> texture = AcquireRef(new InternalTexture(device, descriptor));
    // Tracked from here on, so that device destruction frees what follows.
    texture->TrackInDevice();
    VELT_TRY(texture->Initialize(extraUsages));
    return texture;
}

InternalTexture::~InternalTexture() = default;

// The order is fixed: the image must exist before its memory requirements can be queried, and
// memory must be bound before a clear may be recorded. An early error return leaves the members
// set so far for DestroyImpl to release.
MaybeError InternalTexture::Initialize(VkImageUsageFlags extraUsages) {
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    const Format& format = GetFormat();
    const uint64_t internalUsage = TextureVkBits(GetInternalUsage());

    VkImageCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    FillImageCreateInfoSizeAndType(*this, &createInfo);
    createInfo.format = ToVkFormat(device, format.format);
    createInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    createInfo.usage = extraUsages | ToVkImageUsage(device, GetInternalUsage(), format);
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    // This vector and formatList below are referenced by pointer from createInfo, so both must
    // stay alive until CreateImage returns.
    std::vector<VkFormat> viewFormats;
    bool hasViewFormats = GetViewFormats().any();
    // Storage views of a BGRA8Unorm texture are made as RGBA8Unorm.
    if (createInfo.format == VK_FORMAT_B8G8R8A8_UNORM &&
        (createInfo.usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0) {
        viewFormats.push_back(VK_FORMAT_R8G8B8A8_UNORM);
        // Forces the mutable flag below even when the descriptor names no view formats; without it
        // Vulkan would reject a view whose format differs from the image's.
        hasViewFormats = true;
    }
    // Multi-planar images need the flag too, since a view of a single plane uses that plane's own
    // format.
    if (format.IsMultiPlanar() || hasViewFormats) {
        createInfo.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    }
    VkImageFormatListCreateInfo formatList = {};
    // A format list must name every format a view may use, and the storage
    // view's RGBA8 need not support what the listed formats support, so a
    // storage image goes without one.
    if (hasViewFormats && device->GetDeviceInfo().HasExtension(DeviceExtension::ImageFormatList) &&
        (createInfo.usage & VK_IMAGE_USAGE_STORAGE_BIT) == 0) {
        // The list covers every view of the image, so the image's own format has to be in it next
        // to the extra ones.
        viewFormats.push_back(createInfo.format);
        const FormatSet& extra = GetViewFormats();
        for (uint32_t i = 0; i < extra.size(); ++i) {
            if (extra[i]) {
                viewFormats.push_back(ToVkFormat(device, FormatOfIndex(i)));
            }
        }
        formatList.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
        // Size and pointer are taken only after the last push_back, because a later one could move
        // the storage and leave pViewFormats dangling.
        formatList.viewFormatCount = static_cast<uint32_t>(viewFormats.size());
        formatList.pViewFormats = viewFormats.data();
        createInfo.pNext = &formatList;
    }
    // Vulkan allows this flag only for square images with at least six layers: 512x512 with 6
    // layers gets it, 512x256 or 5 layers does not. Cube views of the texture depend on it.
    if (GetArrayLayers() >= 6 && GetSize().width == GetSize().height) {
        createInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    }
    // Render passes draw into 2D views of single depth slices.
    if (createInfo.imageType == VK_IMAGE_TYPE_3D &&
        (createInfo.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) != 0) {
        // TextureView::GetDepthSliceView relies on this flag, as Vulkan otherwise refuses a 2D
        // view of a 3D image.
        createInfo.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
    }
    // Any texture may be cleared.
    createInfo.usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;

    // Running out of memory is told apart from other failures here, since a large texture can
    // cause it in normal use.
    VELT_TRY(CheckVkOOMThenSuccessImpl(
        fn.CreateImage(device->GetVkDevice(), &createInfo, nullptr, &mHandle), "CreateImage"));

    VkMemoryRequirements requirements = {};
    fn.GetImageMemoryRequirements(device->GetVkDevice(), mHandle, &requirements);
    // The toggle affects only 2D textures that are copied into or rendered to; others may still
    // share a heap.
    const bool forceDisableSubAllocation =
        device->IsToggleEnabled(
            Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment) &&
        GetDimension() == wgpu::TextureDimension::e2D &&
        (internalUsage & (texture_usage::kCopyDst | texture_usage::kRenderAttachment)) != 0;
    const MemoryAllocationKind kind = (internalUsage & texture_usage::kTransientAttachment) != 0
                                          ? MemoryAllocationKind::LazilyAllocated
                                          : MemoryAllocationKind::DeviceLocal;
    {
        // The lock covers the allocation alone and is released before the bind and the clears
        // below.
        std::lock_guard<std::mutex> lock(device->GetResourceMemoryAllocatorMutex());
        VELT_TRY_ASSIGN(mAllocation, device->GetResourceMemoryAllocator()->Allocate(
                                         requirements, kind, forceDisableSubAllocation));
    }
    auto* heap = static_cast<ResourceHeap*>(mAllocation.GetResourceHeap());
    // The offset matters when the allocation is a part of a larger heap. Memory can be bound to an
    // image only once, so this must not be repeated for the same handle.
    VELT_TRY(CheckVkSuccessImpl(fn.BindImageMemory(device->GetVkDevice(), mHandle,
                                                   heap->GetMemory(), mAllocation.GetOffset()),
                                "BindImageMemory"));

    Queue* queue = static_cast<Queue*>(device->GetQueue());
    const Extent3D& size = GetSize();
    // All conditions have to hold: one of the listed formats, more than one mip level, 2D, and
    // both sides a power of two. A 256x128 texture with 2 levels qualifies, a 256x100 one does
    // not.
    if (device->IsToggleEnabled(Toggle::VulkanClearGen12TextureWithCcsAmbiguateOnCreation) &&
        IsCcsAmbiguateFormat(format.format) && GetNumMipLevels() > 1 &&
        GetDimension() == wgpu::TextureDimension::e2D && IsPowerOfTwo(size.width) &&
        IsPowerOfTwo(size.height)) {
        VELT_TRY(ClearSubresources(queue->GetRecordingContext(PendingSubmitMode::Normal),
                                   GetAllSubresources(), ClearValue::Zero));
    }
    // Runs after the workaround clear, so the nonzero pattern is what remains when both toggles
    // apply.
    if (device->IsToggleEnabled(Toggle::NonzeroClearResourcesOnCreationForTesting)) {
        VELT_TRY(ClearSubresources(queue->GetRecordingContext(PendingSubmitMode::Normal),
                                   GetAllSubresources(), ClearValue::NonZero));
    }
    SetLabelImpl();
    return {};
}

// Also cleans up after a failed Initialize, so each part is checked on its own: the image may
// exist without memory, or neither may exist. The two locks are taken one after the other and
// never held together.
void InternalTexture::DestroyImpl() {
    Device* device = ToBackend();
    if (mHandle != VK_NULL_HANDLE) {
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        // Command buffers still in flight may use the image, so its destruction is deferred rather
        // than immediate.
        device->GetDeferredDeleter()->DeferDestruction(mHandle);
        mHandle = VK_NULL_HANDLE;
    }
    // The kind is Invalid when no memory was allocated, for instance after CreateImage failed.
    // Resetting the allocation afterwards keeps a repeated call from freeing it twice.
    if (mAllocation.GetInfo().kind != AllocationKind::Invalid) {
        std::lock_guard<std::mutex> lock(device->GetResourceMemoryAllocatorMutex());
        device->GetResourceMemoryAllocator()->Deallocate(&mAllocation);
        mAllocation = ResourceMemoryAllocation();
    }
    TextureBase::DestroyImpl();
}

// static
Ref<SwapChainTexture> SwapChainTexture::Create(Device* device,
                                               const Unpacked<TextureDescriptor>& descriptor,
                                               VkImage image) {
    // Returns a plain reference instead of a result, as nothing is created or allocated on the
    // Vulkan side. The image must already exist and match the descriptor's size and format.
    Ref<SwapChainTexture> texture = AcquireRef(new SwapChainTexture(device, descriptor));
    texture->TrackInDevice();
    texture->mHandle = image;
    // Every subresource starts out as acquired from the swap chain, so the first transition begins
    // from that state and not from the default of a new image.
    const TextureUsageState acquired = {
        static_cast<wgpu::TextureUsage>(texture_usage::kSwapChainAcquired),
        wgpu::ShaderStage::None};
    texture->mSubresourceStates.Update(
        SubresourceRange::MakeFull(texture->StorageAspects(), texture->GetArrayLayers(),
                                   texture->GetNumMipLevels()),
        [&](const SubresourceRange&, TextureUsageState* state) { *state = acquired; });
    // Naming comes after mHandle is set, since the label is attached to that handle.
    texture->SetLabelImpl();
    return texture;
}

SwapChainTexture::~SwapChainTexture() = default;

}  // namespace velt::native::vulkan
