// The null backend's bind groups and layouts.
#include "velt/native/null/BindGroupNull.h"

#include <cstdlib>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/Error.h"
#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

BindGroupLayout::~BindGroupLayout() = default;

// Zeroed, so that every reference slot reads as empty until the frontend
// fills it.
BindGroupDataHolder::BindGroupDataHolder(size_t size)
    : mBindingDataStart(std::calloc(size > 0 ? size : 1, 1)) {}

BindGroupDataHolder::~BindGroupDataHolder() {
    std::free(mBindingDataStart);
}

// The holder is the first base, so the block is allocated before BindGroupBase's constructor
// receives mBindingDataStart. Its size comes from the descriptor's layout, read here directly
// because BindGroupBase, which also takes the descriptor, is not built yet.
BindGroup::BindGroup(DeviceBase* device, const BindGroupDescriptor* descriptor)
    : BindGroupDataHolder(
          FromAPI(descriptor->layout)->GetInternalBindGroupLayout()->GetBindingDataSize()),
      BindGroupBase(device, descriptor, mBindingDataStart) {}

BindGroup::~BindGroup() = default;

MaybeError BindGroup::InitializeImpl() {
    return {};
}

ResultOrError<Ref<BindGroupBase>> Device::CreateBindGroupImpl(
    const BindGroupDescriptor* descriptor) {
    // Creation takes two steps because a constructor cannot return an error: InitializeBindings
    // can. If it fails, VELT_TRY returns early and the local Ref drops the new group, whose
    // destruction frees the block.
    Ref<BindGroupBase> bindGroup = AcquireRef(new BindGroup(this, descriptor));
    VELT_TRY(bindGroup->InitializeBindings(descriptor));
    return bindGroup;
}

ResultOrError<Ref<BindGroupLayoutInternalBase>> Device::CreateBindGroupLayoutImpl(
    const BindGroupLayoutDescriptor* descriptor) {
    return Ref<BindGroupLayoutInternalBase>(AcquireRef(new BindGroupLayout(this, descriptor)));
}

}  // namespace velt::native::null
