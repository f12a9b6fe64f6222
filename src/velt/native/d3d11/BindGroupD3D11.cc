// Direct3D 11 bind groups.
#include "velt/native/d3d11/BindGroupD3D11.h"

#include "velt/native/BindGroupLayout.h"
#include "velt/native/d3d11/BindGroupLayoutD3D11.h"

namespace velt::native::d3d11 {

ResultOrError<Ref<BindGroup>> BindGroup::Create(DeviceBase* device,
                                                const BindGroupDescriptor* descriptor) {
    auto* layout =
        static_cast<BindGroupLayout*>(FromAPI(descriptor->layout)->GetInternalBindGroupLayout());
    Ref<BindGroup> bindGroup;
    VELT_TRY_ASSIGN(bindGroup, layout->AllocateBindGroup(device, descriptor));
    VELT_TRY(bindGroup->InitializeBindings(descriptor));
    return bindGroup;
}

BindGroup::BindGroup(DeviceBase* device, const BindGroupDescriptor* descriptor, void* bindingData)
    : BindGroupBase(device, descriptor, bindingData) {}

BindGroup::~BindGroup() = default;

MaybeError BindGroup::InitializeImpl() {
    return {};
}

void BindGroup::DestroySelf() {
    // The layout owns the block, so it must outlive the destructor, even
    // when this group held its last reference.
    Ref<BindGroupLayout> layout = static_cast<BindGroupLayout*>(GetLayout());
    ApiObjectBase::DestroySelf();
    layout->DeallocateBindGroup(this);
}

}  // namespace velt::native::d3d11
