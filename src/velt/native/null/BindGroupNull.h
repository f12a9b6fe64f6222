// The null backend's bind group layouts and bind groups: the frontend
// objects, the bind group owning its binding-data block on the heap.
#ifndef VELT_NATIVE_NULL_BINDGROUPNULL_H_
#define VELT_NATIVE_NULL_BINDGROUPNULL_H_

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"

namespace velt::native::null {

class BindGroupLayout final : public BindGroupLayoutInternalBase {
  public:
    using BindGroupLayoutInternalBase::BindGroupLayoutInternalBase;

  private:
    ~BindGroupLayout() override;
};

// Owns the block; a base placed before BindGroupBase so that the block
// outlives everything BindGroupBase does with it.
class BindGroupDataHolder {
  protected:
    explicit BindGroupDataHolder(size_t size);
    ~BindGroupDataHolder();

    void* mBindingDataStart;
};

class BindGroup final : private BindGroupDataHolder, public BindGroupBase {
  public:
    BindGroup(DeviceBase* device, const BindGroupDescriptor* descriptor);

  private:
    ~BindGroup() override;

    MaybeError InitializeImpl() override;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_BINDGROUPNULL_H_
