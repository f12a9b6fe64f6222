// The frontend half of every sampler: the object behind WGPUSampler. It keeps
// the defaulted descriptor so that the device's sampler cache can share equal
// samplers, and the optional Vulkan YCbCr conversion chained to it.
#ifndef VELT_NATIVE_SAMPLER_H_
#define VELT_NATIVE_SAMPLER_H_

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/CachedObject.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ErrorData.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/ObjectCache.h"
#include "velt/native/StringViewUtils.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class DeviceBase;

// The descriptor a device uses when the application gives none: ClampToEdge,
// Nearest, clamps [0, 32], no comparison, anisotropy 1.
SamplerDescriptor DefaultSamplerDescriptor();

// Every rule of a defaulted descriptor, the first failure returned.
MaybeError ValidateSamplerDescriptor(DeviceBase* device, const SamplerDescriptor* descriptor);

class SamplerBase : public ApiObjectBase,
                    public CachedObject,
                    public ContentLessObjectCacheable<SamplerBase> {
  public:
    struct UntrackedTag {};
    static constexpr UntrackedTag kUntracked = {};

    // The cache's equality.
    struct EqualityFunc {
        bool operator()(const SamplerBase* a, const SamplerBase* b) const;
    };

    // Links the sampler into the device's list. `descriptor` was defaulted
    // and validated; null stands for the default descriptor.
    SamplerBase(DeviceBase* device, const SamplerDescriptor* descriptor);
    // The same without linking: the blueprint the device hashes to look up
    // its cache.
    SamplerBase(DeviceBase* device, const SamplerDescriptor* descriptor, UntrackedTag tag);

    static Ref<SamplerBase> MakeError(DeviceBase* device, StringView label = kNullStringView);

    ObjectType GetType() const override;
    DeviceBase* GetDevice() const;

    // Made with a YCbCr conversion (YCbCrVkDescriptor chained).
    bool IsYCbCr() const { return mIsYCbCr; }
    // Has a compare function.
    bool IsComparison() const { return mCompareFunction != WGPUCompareFunction_Undefined; }
    // Its mag, min or mipmap filter is Linear.
    bool IsFiltering() const;
    // The chained conversion with its chain pointer cleared, or the default
    // one (every value 0, chroma filter Nearest).
    YCbCrVkDescriptor GetYCbCrDescriptor() const { return mYCbCrDescriptor; }

    WGPUAddressMode GetAddressModeU() const { return mAddressModeU; }
    WGPUAddressMode GetAddressModeV() const { return mAddressModeV; }
    WGPUAddressMode GetAddressModeW() const { return mAddressModeW; }
    WGPUFilterMode GetMagFilter() const { return mMagFilter; }
    WGPUFilterMode GetMinFilter() const { return mMinFilter; }
    WGPUMipmapFilterMode GetMipmapFilter() const { return mMipmapFilter; }
    float GetLodMinClamp() const { return mLodMinClamp; }
    float GetLodMaxClamp() const { return mLodMaxClamp; }
    WGPUCompareFunction GetCompareFunction() const { return mCompareFunction; }
    uint16_t GetMaxAnisotropy() const { return mMaxAnisotropy; }

    // Over every field EqualityFunc compares; -0.0 clamps hash as 0.0.
    uint64_t ComputeContentHash() const;

  protected:
    SamplerBase(DeviceBase* device, ErrorTag tag, StringView label);
    ~SamplerBase() override;

    // Removes the sampler from the device's cache when it is cached.
    void DestroyImpl() override;

  private:
    void Build(const SamplerDescriptor* descriptor);

    WGPUAddressMode mAddressModeU = WGPUAddressMode_ClampToEdge;
    WGPUAddressMode mAddressModeV = WGPUAddressMode_ClampToEdge;
    WGPUAddressMode mAddressModeW = WGPUAddressMode_ClampToEdge;
    WGPUFilterMode mMagFilter = WGPUFilterMode_Nearest;
    WGPUFilterMode mMinFilter = WGPUFilterMode_Nearest;
    WGPUMipmapFilterMode mMipmapFilter = WGPUMipmapFilterMode_Nearest;
    float mLodMinClamp = 0.0f;
    float mLodMaxClamp = 32.0f;
    WGPUCompareFunction mCompareFunction = WGPUCompareFunction_Undefined;
    uint16_t mMaxAnisotropy = 1;
    bool mIsYCbCr = false;
    YCbCrVkDescriptor mYCbCrDescriptor;
};

inline WGPUSampler ToAPI(SamplerBase* sampler) {
    return reinterpret_cast<WGPUSampler>(sampler);
}
inline SamplerBase* FromAPI(WGPUSampler sampler) {
    return reinterpret_cast<SamplerBase*>(sampler);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_SAMPLER_H_
