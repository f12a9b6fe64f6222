// The Vulkan backend's bind group layout: the VkDescriptorSetLayout of a
// deduplicated layout, the allocator of its descriptor sets and the slab its
// bind groups are carved from. A layout's Vulkan binding numbers are its
// binding indices, not the numbers the application chose.
#ifndef VELT_NATIVE_VULKAN_BINDGROUPLAYOUTVK_H_
#define VELT_NATIVE_VULKAN_BINDGROUPLAYOUTVK_H_

#include <map>
#include <mutex>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/SlabAllocator.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Error.h"
#include "velt/native/vulkan/DescriptorSetAllocatorVk.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class BindGroup;
class Device;

// The descriptor type of a layout binding, for layouts and for descriptor
// writes alike. A static sampler merged with a single texture binding is a
// combined image sampler.
VkDescriptorType ToVkDescriptorType(const BindingInfo& info);
VkShaderStageFlags ToVkShaderStageFlags(wgpu::ShaderStage visibility);

class BindGroupLayout final : public BindGroupLayoutInternalBase {
  public:
    // `descriptor` was validated (or validation is off).
    static ResultOrError<Ref<BindGroupLayout>> Create(Device* device,
                                                      const BindGroupLayoutDescriptor* descriptor);

    VkDescriptorSetLayout GetHandle() const { return mHandle; }

    // A bind group of this layout in a new slab block, with a descriptor set
    // of this layout; its bindings are not filled yet.
    ResultOrError<Ref<BindGroup>> AllocateBindGroup(Device* device,
                                                    const BindGroupDescriptor* descriptor);
    // Returns the block of a bind group whose destructor ran.
    void DeallocateBindGroup(BindGroup* bindGroup);
    void DeallocateDescriptorSet(DescriptorSetSlot* slot);

    // The binding index of the static sampler merged with the texture at
    // `textureIndex`, if there is one: the texture is then reached through
    // that sampler's combined image sampler.
    std::optional<BindingIndex> GetStaticSamplerIndexForTexture(BindingIndex textureIndex) const;

    // The descriptor count of each type in one set.
    const std::map<VkDescriptorType, uint32_t>& GetDescriptorCountsForTesting() const {
        return mDescriptorCountPerType;
    }
    DescriptorSetAllocator* GetDescriptorSetAllocatorForTesting() const {
        return mDescriptorSetAllocator.Get();
    }

    void SetLabelImpl() override;
    void ReduceMemoryUsage() override;

  private:
    BindGroupLayout(Device* device, const BindGroupLayoutDescriptor* descriptor);
    ~BindGroupLayout() override;

    MaybeError Initialize();
    Device* ToBackend() const;
    void DestroyImpl() override;

    absl::flat_hash_map<BindingIndex, BindingIndex> mStaticSamplerForTexture;
    VkDescriptorSetLayout mHandle = VK_NULL_HANDLE;
    std::map<VkDescriptorType, uint32_t> mDescriptorCountPerType;
    std::mutex mMutex;
    SlabAllocator mBindGroupAllocator;
    Ref<DescriptorSetAllocator> mDescriptorSetAllocator;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_BINDGROUPLAYOUTVK_H_
