/*
 * Builds the Vulkan image views of a texture and queues their destruction. Creation registers the
 * view with the device and then makes the main VkImageView, plus an RGBA8 twin where a BGRA8
 * texture carries storage usage. The main view and the per-slice 2D views share one create-info
 * builder, so format, aspect and subresource choices stay the same for both. Slice views are made
 * on demand and cached. Destruction hands every non-null handle to the device's deferred deleter
 * under its mutex and nulls it.
 */
#include "velt/native/vulkan/TextureViewVk.h"

#include <mutex>

#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Toggles.h"
#include "velt/native/vulkan/DeferredDeleterVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/UtilsVulkan.h"
#include "velt/native/vulkan/VulkanError.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

namespace {

VkImageViewType ToVkImageViewType(wgpu::TextureViewDimension dimension) {
    switch (dimension) {
        case wgpu::TextureViewDimension::e1D:
            return VK_IMAGE_VIEW_TYPE_1D;
        case wgpu::TextureViewDimension::e2D:
            return VK_IMAGE_VIEW_TYPE_2D;
        case wgpu::TextureViewDimension::e2DArray:
            return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        case wgpu::TextureViewDimension::Cube:
            return VK_IMAGE_VIEW_TYPE_CUBE;
        case wgpu::TextureViewDimension::CubeArray:
            return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        case wgpu::TextureViewDimension::e3D:
            return VK_IMAGE_VIEW_TYPE_3D;
        case wgpu::TextureViewDimension::Undefined:
            // The frontend resolved the dimension before the view got here.
            break;
    }
    // Reached for Undefined, which breaks out of the switch, so such a value yields a plain 2D
    // view type.
    return VK_IMAGE_VIEW_TYPE_2D;
}

}  // namespace

// static
ResultOrError<Ref<TextureView>> TextureView::Create(
    TextureBase* texture,
    const Unpacked<TextureViewDescriptor>& descriptor) {
    Ref<TextureView> view = AcquireRef(new TextureView(texture, descriptor));
    // Tracking comes before Initialize, so a view whose second handle fails to be created is
    // already known to the device with its first handle.
    view->TrackInDevice();
    VELT_TRY(view->Initialize(descriptor));
    return view;
}

TextureView::~TextureView() = default;

Device* TextureView::ToBackend() const {
    return static_cast<Device*>(GetTexture()->GetDevice());
}

// Leaves pNext null: Initialize chains a usage struct onto the result, while GetDepthSliceView
// passes it on as it is, so slice views take the image's own usage.
VkImageViewCreateInfo TextureView::MakeImageViewCreateInfo(wgpu::TextureFormat format,
                                                           wgpu::TextureViewDimension dimension,
                                                           uint32_t depthSlice) const {
    const Device* device = ToBackend();
    const auto* texture = static_cast<const Texture*>(GetTexture());
    const Format& textureFormat = texture->GetFormat();
    VkImageViewCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    createInfo.image = texture->GetHandle();
    createInfo.viewType = ToVkImageViewType(dimension);
    // A view of one aspect of a depth-stencil image keeps the image's
    // combined format.
    if (textureFormat.HasStencil() &&
        (textureFormat.HasDepth() || !device->IsToggleEnabled(Toggle::VulkanUseS8))) {
        // For Depth24PlusStencil8, a depth-only view format of Depth24Plus would map to D32_SFLOAT
        // and not match the image. With VulkanUseS8 on, Stencil8 has a real single-aspect format
        // and takes the other branch.
        createInfo.format = ToVkFormat(device, textureFormat.format);
    } else {
        createInfo.format = ToVkFormat(device, format);
    }
    createInfo.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                             VK_COMPONENT_SWIZZLE_A};
    // With base layer 0 and one layer, a depthSlice of 3 selects layer 3 alone. Initialize passes
    // 0, which leaves the view's own range unchanged.
    createInfo.subresourceRange = {ToVkImageAspectFlags(GetAspects()), GetBaseMipLevel(),
                                   GetLevelCount(), GetBaseArrayLayer() + depthSlice,
                                   GetLayerCount()};
    return createInfo;
}

MaybeError TextureView::Initialize(const Unpacked<TextureViewDescriptor>& descriptor) {
    constexpr auto kCopyUsages = wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst;
    // Copies address the texture itself.
    if ((GetInternalUsage() & ~kCopyUsages) == wgpu::TextureUsage::None) {
        return {};
    }
    // A destroyed texture has no image to view, so the view succeeds with null handles instead of
    // raising an error.
    if (GetTexture()->IsDestroyed()) {
        return {};
    }
    if (descriptor.Get<YCbCrVkDescriptor>() != nullptr) {
        return VELT_VALIDATION_ERROR(
            "YCbCr texture views are not implemented yet on the Vulkan backend.");
    }
    Device* device = ToBackend();
    const VulkanFunctions& fn = device->GetFunctions();
    VkImageViewCreateInfo createInfo =
        MakeImageViewCreateInfo(GetFormat().format, GetDimension(), 0);
    // Restricts the view to its own usages, which may be fewer than the image has. The struct sits
    // on the stack and stays chained for both CreateImageView calls below, so it must outlive
    // them.
    VkImageViewUsageCreateInfo usageInfo = {};
    usageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
    usageInfo.usage = ToVkImageUsage(device, GetInternalUsage(), GetFormat());
    createInfo.pNext = &usageInfo;
    VELT_TRY(CheckVkSuccessImpl(
        fn.CreateImageView(device->GetVkDevice(), &createInfo, nullptr, &mHandle),
        "CreateImageView"));

    // The texture was made mutable with this view format.
    if (createInfo.format == VK_FORMAT_B8G8R8A8_UNORM &&
        (GetTexture()->GetInternalUsage() & wgpu::TextureUsage::StorageBinding) !=
            wgpu::TextureUsage::None) {
        // Everything else in createInfo, including the chained usage, is reused; only the format
        // differs between the two views.
        createInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
        VELT_TRY(CheckVkSuccessImpl(fn.CreateImageView(device->GetVkDevice(), &createInfo, nullptr,
                                                       &mHandleForBGRA8UnormStorage),
                                    "CreateImageView for BGRA8Unorm storage"));
    }
    SetLabelImpl();
    return {};
}

MaybeError TextureView::GetDepthSliceView(uint32_t depthSlice, VkImageView* view) {
    if (mDepthSliceViews.empty()) {
        // One slot for each depth layer of the view, sized on the first request. A null slot means
        // that the slice has no view yet.
        mDepthSliceViews.resize(GetVirtualSize().depthOrArrayLayers, VK_NULL_HANDLE);
    }
    if (depthSlice >= mDepthSliceViews.size()) {
        return VELT_VALIDATION_ERROR("Depth slice %u is not below the depth %u of %s.", depthSlice,
                                     mDepthSliceViews.size(),
                                     static_cast<const TextureViewBase*>(this));
    }
    VkImageView& slot = mDepthSliceViews[depthSlice];
    if (slot == VK_NULL_HANDLE) {
        Device* device = ToBackend();
        VkImageViewCreateInfo createInfo = MakeImageViewCreateInfo(
            GetFormat().format, wgpu::TextureViewDimension::e2D, depthSlice);
        // Creation goes into a local, so a failure returns with the slot still null and a later
        // request tries again.
        VkImageView created = VK_NULL_HANDLE;
        VELT_TRY(CheckVkSuccessImpl(device->GetFunctions().CreateImageView(
                                        device->GetVkDevice(), &createInfo, nullptr, &created),
                                    "CreateImageView for 2D view on 3D image"));
        slot = created;
    }
    *view = slot;
    return {};
}

// Commands already submitted may still use these views, so they go to the deferred deleter rather
// than being destroyed here. As each handle is nulled afterwards, a second pass over them queues
// nothing.
void TextureView::DestroyImpl() {
    Device* device = ToBackend();
    auto defer = [device](VkImageView* view) {
        if (*view == VK_NULL_HANDLE) {
            return;
        }
        std::lock_guard<std::mutex> lock(device->GetDeferredDeleterMutex());
        device->GetDeferredDeleter()->DeferDestruction(*view);
        *view = VK_NULL_HANDLE;
    };
    defer(&mHandle);
    defer(&mHandleForBGRA8UnormStorage);
    for (VkImageView& view : mDepthSliceViews) {
        defer(&view);
    }
    TextureViewBase::DestroyImpl();
}

// Names the main view only; the storage twin and the slice views carry no label.
void TextureView::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(mHandle),
                            "Velt_TextureView", GetLabel());
}

}  // namespace velt::native::vulkan
