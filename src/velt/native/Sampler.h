// The frontend half of every sampler: the object behind WGPUSampler. Only
// what bind group layouts and bind groups read of it so far: whether it
// filters, compares or converts YCbCr, and its content hash. Descriptor
// validation, defaults and creation through the device are not here yet.
#ifndef VELT_NATIVE_SAMPLER_H_
#define VELT_NATIVE_SAMPLER_H_

#include "velt/native/CachedObject.h"
#include "velt/native/ChainUtils.h"
#include "velt/native/ObjectBase.h"
#include "webgpu/webgpu.h"

namespace velt::native {

class DeviceBase;

class SamplerBase : public ApiObjectBase, public CachedObject {
  public:
    // Links the sampler into the device's list. `descriptor` was validated;
    // a null descriptor is the all-default one.
    SamplerBase(DeviceBase* device, const SamplerDescriptor* descriptor);

    ObjectType GetType() const override;

    // Made with a YCbCr conversion (YCbCrVkDescriptor chained).
    bool IsYCbCr() const { return mIsYCbCr; }
    // Has a compare function.
    bool IsComparison() const { return mIsComparison; }
    // Its mag, min or mipmap filter is Linear.
    bool IsFiltering() const { return mIsFiltering; }

  protected:
    ~SamplerBase() override;

    void DestroyImpl() override;

  private:
    bool mIsYCbCr = false;
    bool mIsComparison = false;
    bool mIsFiltering = false;
};

inline WGPUSampler ToAPI(SamplerBase* sampler) {
    return reinterpret_cast<WGPUSampler>(sampler);
}
inline SamplerBase* FromAPI(WGPUSampler sampler) {
    return reinterpret_cast<SamplerBase*>(sampler);
}

}  // namespace velt::native

#endif  // VELT_NATIVE_SAMPLER_H_
