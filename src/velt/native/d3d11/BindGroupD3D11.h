// Direct3D 11 bind groups: the frontend bind group placed in a block of its
// layout's slab. It holds no native objects; the bind group trackers look
// them up from the bound resources.
#ifndef VELT_NATIVE_D3D11_BINDGROUPD3D11_H_
#define VELT_NATIVE_D3D11_BINDGROUPD3D11_H_

#include "velt/native/BindGroup.h"

namespace velt::native::d3d11 {

class BindGroupLayout;

class BindGroup final : public BindGroupBase {
  public:
    // `descriptor` was validated (or validation is off). The error of
    // filling the bindings is returned and the group released.
    static ResultOrError<Ref<BindGroup>> Create(DeviceBase* device,
                                                const BindGroupDescriptor* descriptor);

    // Built by the layout in one of its blocks, `bindingData` right after
    // the object.
    BindGroup(DeviceBase* device, const BindGroupDescriptor* descriptor, void* bindingData);

    // The block belongs to the layout's slab: deleting runs the destructor
    // only, and DestroySelf hands the block back.
    static void operator delete(void* ptr) {}

  private:
    ~BindGroup() override;

    MaybeError InitializeImpl() override;
    void DestroySelf() override;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_BINDGROUPD3D11_H_
