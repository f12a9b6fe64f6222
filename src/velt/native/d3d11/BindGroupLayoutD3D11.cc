// Direct3D 11 bind group layouts.
#include "velt/native/d3d11/BindGroupLayoutD3D11.h"

namespace velt::native::d3d11 {

BindGroupLayout::BindGroupLayout(DeviceBase* device, const BindGroupLayoutDescriptor* descriptor)
    : BindGroupLayoutInternalBase(device, descriptor) {}

BindGroupLayout::~BindGroupLayout() = default;

}  // namespace velt::native::d3d11
