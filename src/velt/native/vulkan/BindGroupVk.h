// The Vulkan backend's bind group: one descriptor set of its layout, written
// once at creation. The object and its binding data live in a block of the
// layout's slab, and its set comes from the layout's allocator; destruction
// gives both back.
#ifndef VELT_NATIVE_VULKAN_BINDGROUPVK_H_
#define VELT_NATIVE_VULKAN_BINDGROUPVK_H_

#include <cstddef>

#include "velt/native/BindGroup.h"
#include "velt/native/vulkan/DescriptorSetAllocatorVk.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class BindGroupLayout;
class Device;

class BindGroup final : public BindGroupBase {
  public:
    // `descriptor` was validated (or validation is off).
    static ResultOrError<Ref<BindGroup>> Create(Device* device,
                                                const BindGroupDescriptor* descriptor);

    // Built by the layout in one of its blocks, `bindingData` right after
    // the object.
    BindGroup(Device* device,
              const BindGroupDescriptor* descriptor,
              DescriptorSetSlot slot,
              void* bindingData);

    VkDescriptorSet GetHandle() const { return mDescriptorSetAllocation.set; }

    // The block belongs to the layout's slab: deleting runs the destructor
    // only, and DestroySelf hands the block back.
    static void operator delete(void* ptr) {}

    void SetLabelImpl() override;

  private:
    ~BindGroup() override;

    BindGroupLayout* GetVulkanLayout() const;
    Device* ToBackend() const;
    MaybeError InitializeImpl() override;
    void DestroyImpl() override;
    void DestroySelf() override;

    DescriptorSetSlot mDescriptorSetAllocation;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_BINDGROUPVK_H_
