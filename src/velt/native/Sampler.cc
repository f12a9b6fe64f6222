// The frontend sampler.
#include "velt/native/Sampler.h"

#include "velt/native/Device.h"
#include "velt/native/HashUtils.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

SamplerBase::SamplerBase(DeviceBase* device, const SamplerDescriptor* descriptor)
    : ApiObjectBase(device, descriptor != nullptr ? descriptor->label : kNullStringView) {
    if (descriptor != nullptr) {
        mIsYCbCr = Unpack(descriptor).Get<YCbCrVkDescriptor>() != nullptr;
        mIsComparison = descriptor->compare != WGPUCompareFunction_Undefined;
        mIsFiltering = descriptor->magFilter == WGPUFilterMode_Linear ||
                       descriptor->minFilter == WGPUFilterMode_Linear ||
                       descriptor->mipmapFilter == WGPUMipmapFilterMode_Linear;
    }
    uint64_t hash = 0;
    HashCombine(&hash, mIsYCbCr, mIsComparison, mIsFiltering);
    if (descriptor != nullptr) {
        HashCombine(&hash, descriptor->addressModeU, descriptor->addressModeV,
                    descriptor->addressModeW, descriptor->magFilter, descriptor->minFilter,
                    descriptor->mipmapFilter, descriptor->compare, descriptor->maxAnisotropy);
        HashCombineFloat(&hash, descriptor->lodMinClamp);
        HashCombineFloat(&hash, descriptor->lodMaxClamp);
    }
    SetContentHash(hash);
    TrackInDevice();
}

SamplerBase::~SamplerBase() = default;

ObjectType SamplerBase::GetType() const {
    return ObjectType::Sampler;
}

void SamplerBase::DestroyImpl() {}

}  // namespace velt::native
