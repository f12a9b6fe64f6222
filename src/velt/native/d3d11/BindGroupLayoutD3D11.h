// Direct3D 11 bind group layouts. The device's empty layout needs one from the
// start; the per-stage register assignment comes with bind groups (issue 121).
#ifndef VELT_NATIVE_D3D11_BINDGROUPLAYOUTD3D11_H_
#define VELT_NATIVE_D3D11_BINDGROUPLAYOUTD3D11_H_

#include "velt/native/BindGroupLayoutInternal.h"

namespace velt::native::d3d11 {

class BindGroupLayout final : public BindGroupLayoutInternalBase {
  public:
    BindGroupLayout(DeviceBase* device, const BindGroupLayoutDescriptor* descriptor);

  private:
    ~BindGroupLayout() override;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_BINDGROUPLAYOUTD3D11_H_
