// The frontend half of every texture view: the object behind WGPUTextureView,
// a window onto a subresource range of one texture seen through one format,
// view dimension and usage; and the defaults and rules of view descriptors.
#ifndef VELT_NATIVE_TEXTUREVIEW_H_
#define VELT_NATIVE_TEXTUREVIEW_H_

#include <string>

#include "velt/foundation/Ref.h"
#include "velt/native/Aspect.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class TextureBase;
struct Format;

// The undefined mip level count and array layer count of a view descriptor.
inline constexpr uint32_t kMipLevelCountUndefined = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
inline constexpr uint32_t kArrayLayerCountUndefined = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;

// `descriptor` (or, when null, the all-default descriptor) with its undefined
// dimension, format, array layer count and mip level count filled from
// `texture`. Fails only when the format must be derived from an invalid
// aspect value. Counts that would go below zero wrap; validation rejects them.
ResultOrError<TextureViewDescriptor> GetTextureViewDescriptorWithDefaults(
    const TextureBase* texture,
    const TextureViewDescriptor* descriptor);

// Every rule of a completed view descriptor of `texture`; the first failure is
// returned as a validation error.
MaybeError ValidateTextureViewDescriptor(const DeviceBase* device,
                                         const TextureBase* texture,
                                         const Unpacked<TextureViewDescriptor>& descriptor);

// The view's usage (the texture's when `usage` is None) must be a subset of
// the texture's, and an explicit one must suit the view format.
MaybeError ValidateTextureViewUsage(const DeviceBase* device,
                                    const TextureBase* texture,
                                    wgpu::TextureUsage usage,
                                    const Format& viewFormat);

// `viewFormat` must be the selected aspect's format, or (for All) the
// texture's format or one of its listed view formats.
MaybeError ValidateCanViewTextureAs(const DeviceBase* device,
                                    const TextureBase* texture,
                                    const Format& viewFormat,
                                    wgpu::TextureAspect aspect);

// Layer count, texture dimension, multisampling and cube shape against the
// view dimension.
MaybeError ValidateTextureViewDimensionCompatibility(const DeviceBase* device,
                                                     const TextureBase* texture,
                                                     const TextureViewDescriptor* descriptor);

class TextureViewBase : public ApiObjectBase {
  public:
    // A view of the base class (backends without a view class of their own),
    // linked into its texture's view list. `descriptor` is complete and was
    // validated (or validation is switched off); cannot fail.
    static Ref<TextureViewBase> Create(TextureBase* texture,
                                       const Unpacked<TextureViewDescriptor>& descriptor);

    // An error view with the descriptor's label (none for a null descriptor),
    // no texture, the all-zero format record and an empty range.
    static Ref<TextureViewBase> MakeError(DeviceBase* device,
                                          const TextureViewDescriptor* descriptor);

    ObjectType GetType() const override;
    // "TextureView", then the quoted label; an unlabeled valid view adds
    // " of " and its texture's label text.
    void FormatLabel(std::string* sink) const override;

    // Whether the view was made with a YCbCrVkDescriptor; only the Vulkan
    // view can be.
    virtual bool IsYCbCr() const;

    TextureBase* GetTexture() const { return mTexture.Get(); }
    const Format& GetFormat() const { return *mFormat; }
    wgpu::TextureViewDimension GetDimension() const { return mDimension; }
    Aspect GetAspects() const { return mRange.aspects; }
    uint32_t GetBaseArrayLayer() const { return mRange.baseArrayLayer; }
    uint32_t GetLayerCount() const { return mRange.layerCount; }
    uint32_t GetBaseMipLevel() const { return mRange.baseMipLevel; }
    uint32_t GetLevelCount() const { return mRange.levelCount; }
    const SubresourceRange& GetSubresourceRange() const { return mRange; }
    wgpu::TextureUsage GetUsage() const { return mUsage; }
    wgpu::TextureUsage GetInternalUsage() const { return mInternalUsage; }
    // The texture's virtual size at the view's base mip level for its aspects.
    Extent3D GetVirtualSize() const;

  protected:
    // Backend views call TrackInDevice as the last step of their own
    // construction. Logs the deprecation warning of sRGB views that inherit
    // the storage usage.
    TextureViewBase(TextureBase* texture, const Unpacked<TextureViewDescriptor>& descriptor);
    ~TextureViewBase() override;

    // The texture's view list; the device's list for an error view.
    LiveObjectList* GetLiveObjectList() const override;
    void DestroyImpl() override;

  private:
    TextureViewBase(DeviceBase* device, const TextureViewDescriptor* descriptor, ErrorTag tag);

    Ref<TextureBase> mTexture;
    const Format* mFormat;
    wgpu::TextureViewDimension mDimension = wgpu::TextureViewDimension::Undefined;
    SubresourceRange mRange;
    wgpu::TextureUsage mUsage = wgpu::TextureUsage::None;
    wgpu::TextureUsage mInternalUsage = wgpu::TextureUsage::None;
};

inline WGPUTextureView ToAPI(TextureViewBase* view) {
    return reinterpret_cast<WGPUTextureView>(view);
}
inline TextureViewBase* FromAPI(WGPUTextureView view) {
    return reinterpret_cast<TextureViewBase*>(view);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_TEXTUREVIEW_H_
