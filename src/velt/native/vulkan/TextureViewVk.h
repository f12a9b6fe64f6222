// The Vulkan backend's texture view: the VkImageView through which bind
// groups and framebuffers reach a texture, an RGBA8 twin for storage
// bindings of a BGRA8Unorm texture, and, for views of 3D textures drawn
// into, one 2D view per depth slice made on first request.
#ifndef VELT_NATIVE_VULKAN_TEXTUREVIEWVK_H_
#define VELT_NATIVE_VULKAN_TEXTUREVIEWVK_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/TextureView.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;

class TextureView final : public TextureViewBase {
  public:
    // `descriptor` is complete and validated. A view used only by copies
    // gets no VkImageView, nor does a view of a destroyed texture.
    static ResultOrError<Ref<TextureView>> Create(
        TextureBase* texture,
        const Unpacked<TextureViewDescriptor>& descriptor);

    VkImageView GetHandle() const { return mHandle; }
    // The RGBA8 view of a BGRA8Unorm texture with the storage usage, for
    // storage bindings; null otherwise.
    VkImageView GetHandleForBGRA8UnormStorage() const { return mHandleForBGRA8UnormStorage; }
    // A 2D view of one depth slice of a view of a 3D texture, made on the
    // first request and kept. An out-parameter: a Result of a pointer-like
    // value wants it 4-aligned, which Vulkan handles need not be.
    MaybeError GetDepthSliceView(uint32_t depthSlice, VkImageView* view);

    // The create info of a view of this view's texture in `format` and
    // `dimension`, its first layer moved by `depthSlice`.
    VkImageViewCreateInfo MakeImageViewCreateInfo(wgpu::TextureFormat format,
                                                  wgpu::TextureViewDimension dimension,
                                                  uint32_t depthSlice) const;

    void SetLabelImpl() override;

  private:
    using TextureViewBase::TextureViewBase;
    ~TextureView() override;

    MaybeError Initialize(const Unpacked<TextureViewDescriptor>& descriptor);
    Device* ToBackend() const;
    void DestroyImpl() override;

    VkImageView mHandle = VK_NULL_HANDLE;
    VkImageView mHandleForBGRA8UnormStorage = VK_NULL_HANDLE;
    std::vector<VkImageView> mDepthSliceViews;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_TEXTUREVIEWVK_H_
