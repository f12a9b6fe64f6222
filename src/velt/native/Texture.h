// The frontend half of every texture: the object behind WGPUTexture. It keeps
// what the descriptor fixed, the usage the implementation adds for its own
// copies and blits, which subresources hold initialised contents, and the
// list of views made from it.
#ifndef VELT_NATIVE_TEXTURE_H_
#define VELT_NATIVE_TEXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/Aspect.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/Format.h"
#include "velt/native/LiveObjectList.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/SharedResource.h"
#include "webgpu/webgpu.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class DeviceBase;
class TextureViewBase;

// Usage bits above the API's that only the implementation sets; the usage
// tracking of command encoding gives them their meaning.
inline constexpr wgpu::TextureUsage kWriteOnlyStorageTextureUsage =
    static_cast<wgpu::TextureUsage>(0x4000000);
inline constexpr wgpu::TextureUsage kReadOnlyStorageTextureUsage =
    static_cast<wgpu::TextureUsage>(0x8000000);
inline constexpr wgpu::TextureUsage kReadOnlyRenderAttachmentUsage =
    static_cast<wgpu::TextureUsage>(0x10000000);

// `usage` plus what the device's toggles and features make the implementation
// need for its own copies, blits and storage tracking of such a texture.
wgpu::TextureUsage AddInternalUsages(const DeviceBase* device,
                                     wgpu::TextureUsage usage,
                                     const Format& format,
                                     uint32_t sampleCount,
                                     uint32_t mipLevelCount,
                                     uint32_t arrayLayerCount);

class TextureBase : public SharedResource {
  public:
    // An error texture keeping the descriptor's dimension, size, mip level
    // count, sample count, usage and format value (the descriptor may be
    // null); its format record is the all-zero one.
    static Ref<TextureBase> MakeError(DeviceBase* device, const TextureDescriptor* descriptor);

    ObjectType GetType() const override;
    // "Texture", then the quoted label, or for an unlabeled valid texture
    // " (unlabeled <size>, TextureFormat::<format>)".
    void FormatLabel(std::string* sink) const override;

    // API methods (under the device lock when the device has one). A failed
    // CreateView is reported to the device and yields an error view.
    TextureViewBase* APICreateView(const TextureViewDescriptor* descriptor);
    TextureViewBase* APICreateErrorView(const TextureViewDescriptor* descriptor);
    uint32_t APIGetWidth() const { return mSize.width; }
    uint32_t APIGetHeight() const { return mSize.height; }
    uint32_t APIGetDepthOrArrayLayers() const { return mSize.depthOrArrayLayers; }
    uint32_t APIGetMipLevelCount() const { return mMipLevelCount; }
    uint32_t APIGetSampleCount() const { return mSampleCount; }
    wgpu::TextureDimension APIGetDimension() const { return mDimension; }
    wgpu::TextureFormat APIGetFormat() const { return mFormatValue; }
    wgpu::TextureUsage APIGetUsage() const { return mUsage; }

    // For internal callers: the device's CreateTextureView for this texture.
    ResultOrError<Ref<TextureViewBase>> CreateView(
        const TextureViewDescriptor* descriptor = nullptr);

    DeviceBase* GetDevice() const;
    const Format& GetFormat() const { return *mFormat; }
    wgpu::TextureDimension GetDimension() const { return mDimension; }
    const Extent3D& GetSize() const { return mSize; }
    // The size of one aspect's plane at mip 0.
    uint32_t GetWidth(Aspect aspect) const;
    uint32_t GetHeight(Aspect aspect) const;
    // 1 for a 3D texture, depthOrArrayLayers otherwise.
    uint32_t GetArrayLayers() const;
    uint32_t GetNumMipLevels() const { return mMipLevelCount; }
    uint32_t GetSampleCount() const { return mSampleCount; }
    bool IsMultisampled() const { return mSampleCount > 1; }
    // The application's usage, without internal bits.
    wgpu::TextureUsage GetUsage() const { return mUsage; }
    wgpu::TextureUsage GetInternalUsage() const { return mInternalUsage; }
    void AddInternalUsage(wgpu::TextureUsage usage);
    bool HasTextureBindingUsage() const;
    // True when the usage holds nothing but CopySrc, TextureBinding and the
    // internal read-only bits.
    bool IsReadOnly() const;
    const FormatSet& GetViewFormats() const { return mViewFormats; }
    // The only view dimension texture bindings may use in compatibility mode;
    // Undefined when the device allows flexible views.
    wgpu::TextureViewDimension GetTextureBindingViewDimension() const {
        return mCompatibilityTextureBindingViewDimension;
    }

    // Subresources are indexed mip + (layer + arrayLayers × aspectIndex) ×
    // mipLevelCount; a stencil-only format still counts two aspects because
    // its stencil sits at aspect index 1.
    SubresourceRange GetAllSubresources() const;
    uint32_t GetSubresourceCount() const;
    uint32_t GetSubresourceIndex(uint32_t mipLevel, uint32_t arrayLayer, Aspect aspect) const;

    // The size of `aspect` at mip 0: the texture size, except that plane 1
    // of a subsampled multi-planar format is halved (each value only when
    // above 1) in width for 4:2:2 and in width and height for 4:2:0.
    Extent3D GetAspectSize(Aspect aspect) const;
    // Width and height shifted by the level (at least 1; height stays 1 for
    // 1D), depth likewise for 3D and 1 otherwise.
    Extent3D GetMipLevelVirtualSize(uint32_t mipLevel, Aspect aspect) const;
    // As GetMipLevelVirtualSize, but a 2D texture keeps its layer count as
    // the depth.
    Extent3D GetMipLevelSubresourceVirtualSize(uint32_t mipLevel, Aspect aspect) const;
    // The virtual size, rounded up to whole blocks for a compressed format
    // above mip 0.
    Extent3D GetMipLevelPhysicalSize(uint32_t mipLevel, Aspect aspect) const;
    // Whether `extent` covers the whole physical size of that subresource in
    // the texture's dimensions.
    bool CoversFullSubresource(uint32_t mipLevel, Aspect aspect, const Extent3D& extent) const;
    // "64x32 px, 6 layer" and the like.
    std::string GetSizeLabel() const;

    // Walks aspects (lowest bit first), layers, then mips.
    bool IsSubresourceInitialized(const SubresourceRange& range) const;
    void SetSubresourceInitialized(bool initialized, const SubresourceRange& range);
    void SetInitialized(bool initialized) override;
    bool IsInitialized() const override;

    // Shared-memory access: a texture has access from construction; access
    // is ended and begun again by the shared memory it came from.
    void OnBeginAccess() override;
    // Returns the last usage serial and resets it.
    ExecutionSerial OnEndAccess() override;
    bool HasAccess() const override;
    bool IsDestroyed() const override;
    void SetLastUsageSerial(ExecutionSerial serial) { mLastUsageSerial = serial; }

    // Called by the queue for every texture a submit uses: destroyed
    // textures and textures without current access fail.
    MaybeError ValidateCanUseInSubmitNow() const;

    // The list this texture's views live in.
    LiveObjectList* GetViewList() { return &mViews; }

  protected:
    // Links the texture into the device's list. `descriptor` was validated
    // (or validation is switched off); cannot fail.
    TextureBase(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor);
    ~TextureBase() override;

    // Marks the texture destroyed and destroys its views.
    void DestroyImpl() override;

  private:
    // The error form; see MakeError.
    TextureBase(DeviceBase* device, const TextureDescriptor* descriptor, ErrorTag tag);

    enum StateBit : uint8_t {
        kHasAccess = 1,
        kDestroyed = 2,
    };

    ExecutionSerial mLastUsageSerial = kBeginningOfGPUTime;
    wgpu::TextureDimension mDimension = wgpu::TextureDimension::e2D;
    wgpu::TextureViewDimension mCompatibilityTextureBindingViewDimension =
        wgpu::TextureViewDimension::Undefined;
    const Format* mFormat;
    FormatSet mViewFormats;
    Extent3D mSize = {};
    uint32_t mMipLevelCount = 0;
    uint32_t mSampleCount = 0;
    wgpu::TextureUsage mUsage = wgpu::TextureUsage::None;
    wgpu::TextureUsage mInternalUsage = wgpu::TextureUsage::None;
    uint8_t mState = kHasAccess;
    wgpu::TextureFormat mFormatValue = wgpu::TextureFormat::Undefined;
    LiveObjectList mViews;
    std::vector<bool> mIsSubresourceInitialized;
};

inline WGPUTexture ToAPI(TextureBase* texture) {
    return reinterpret_cast<WGPUTexture>(texture);
}
inline TextureBase* FromAPI(WGPUTexture texture) {
    return reinterpret_cast<TextureBase*>(texture);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_TEXTURE_H_
