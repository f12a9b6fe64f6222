/*
 * Creates Vulkan bind groups, fills their descriptor sets and gives both set and memory back.
 * Create gets a block and a set from the layout, and InitializeImpl then turns the stored bindings
 * into one batch of descriptor writes. Teardown runs the other way: DestroyImpl returns the set to
 * the layout's allocator, and DestroySelf returns the block after the destructor has run. The
 * set's debug name is applied at the end of initialization and cleared before the set is returned.
 */
#include "velt/native/vulkan/BindGroupVk.h"

#include <variant>

#include "absl/container/inlined_vector.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/vulkan/BindGroupLayoutVk.h"
#include "velt/native/vulkan/BufferVk.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/SamplerVk.h"
#include "velt/native/vulkan/TextureViewVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

ResultOrError<Ref<BindGroup>> BindGroup::Create(Device* device,
                                                const BindGroupDescriptor* descriptor) {
    auto* layout =
        static_cast<BindGroupLayout*>(FromAPI(descriptor->layout)->GetInternalBindGroupLayout());
    Ref<BindGroup> bindGroup;
    // The group already owns its set when this succeeds, so an error in the next step leaves an
    // object to be torn down, not a loose slot.
    VELT_TRY_ASSIGN(bindGroup, layout->AllocateBindGroup(device, descriptor));
    VELT_TRY(bindGroup->InitializeBindings(descriptor));
    return bindGroup;
}

BindGroup::BindGroup(Device* device,
                     const BindGroupDescriptor* descriptor,
                     DescriptorSetSlot slot,
                     void* bindingData)
    : BindGroupBase(device, descriptor, bindingData), mDescriptorSetAllocation(slot) {}

BindGroup::~BindGroup() = default;

BindGroupLayout* BindGroup::GetVulkanLayout() const {
    return static_cast<BindGroupLayout*>(GetLayout());
}

Device* BindGroup::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

MaybeError BindGroup::InitializeImpl() {
    const BindGroupLayout* layout = GetVulkanLayout();
    const BindingIndex bindingCount = layout->GetBindingCount();

    // Up to 32 bindings without touching the heap. Each write points at the
    // info of its own index, so the arrays never grow once filled.
    absl::InlinedVector<VkWriteDescriptorSet, 32> writes(bindingCount);
    absl::InlinedVector<VkDescriptorBufferInfo, 32> bufferInfos(bindingCount);
    absl::InlinedVector<VkDescriptorImageInfo, 32> imageInfos(bindingCount);
    uint32_t writeCount = 0;

    for (BindingIndex index = 0; index < bindingCount; ++index) {
        const BindingInfo& info = layout->GetBindingInfo(index);
        // Indexed by writeCount, not by binding: a skipped binding does not advance the count, and
        // the next one takes over its entry. With bindings 0, 1 and 2 and nothing bound at 1,
        // writes[0] targets binding 0, writes[1] targets binding 2 and the count is 2.
        VkWriteDescriptorSet& write = writes[writeCount];
        // Clears what a skipped binding may have left in this entry.
        write = {};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = GetHandle();
        write.dstBinding = index;
        write.dstArrayElement = 0;
        write.descriptorCount = 1;
        write.descriptorType = ToVkDescriptorType(info);

        switch (GetBindingInfoType(info)) {
            case BindingInfoType::Buffer: {
                const BufferBinding binding = GetBindingAsBufferBinding(index);
                // A missing resource is possible only with validation skipped.
                VkBuffer handle = binding.buffer != nullptr
                                      ? static_cast<Buffer*>(binding.buffer)->GetHandle()
                                      : VK_NULL_HANDLE;
                if (handle == VK_NULL_HANDLE) {
                    // A destroyed buffer: any use is a submit-time error.
                    continue;
                }
                bufferInfos[writeCount] = {handle, binding.offset, binding.size};
                write.pBufferInfo = &bufferInfos[writeCount];
                break;
            }
            case BindingInfoType::Sampler: {
                auto* sampler = static_cast<Sampler*>(GetBindingAsSampler(index));
                if (sampler == nullptr) {
                    continue;
                }
                imageInfos[writeCount] = {};
                imageInfos[writeCount].sampler = sampler->GetHandle();
                write.pImageInfo = &imageInfos[writeCount];
                break;
            }
            case BindingInfoType::Texture: {
                auto* view = static_cast<TextureView*>(GetBindingAsTextureView(index));
                if (view == nullptr || view->GetHandle() == VK_NULL_HANDLE) {
                    continue;
                }
                imageInfos[writeCount] = {};
                imageInfos[writeCount].imageView = view->GetHandle();
                // Has to name the layout the image is in when the shader reads it, so it is
                // derived from the format and the usage.
                imageInfos[writeCount].imageLayout = ToVkImageLayout(
                    view->GetTexture()->GetFormat(), wgpu::TextureUsage::TextureBinding);
                write.pImageInfo = &imageInfos[writeCount];
                // The layout's immutable sampler completes the descriptor.
                if (std::optional<BindingIndex> samplerIndex =
                        layout->GetStaticSamplerIndexForTexture(index)) {
                    // A merged texture has no binding of its own in the set layout, so the write
                    // goes to the sampler's. With the sampler at index 0 and the texture at 1,
                    // index 0 is skipped by the StaticSampler case and index 1 writes binding 0,
                    // so it is written once.
                    write.dstBinding = *samplerIndex;
                    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                }
                break;
            }
            case BindingInfoType::StorageTexture: {
                auto* view = static_cast<TextureView*>(GetBindingAsTextureView(index));
                if (view == nullptr) {
                    continue;
                }
                // Vulkan has no BGRA8 storage images: the RGBA8 twin stands in,
                // the shader swizzling.
                VkImageView handle =
                    view->GetTexture()->GetFormat().format == wgpu::TextureFormat::BGRA8Unorm
                        ? view->GetHandleForBGRA8UnormStorage()
                        : view->GetHandle();
                // Tested after the choice above, since either of the two handles may be the one in
                // use.
                if (handle == VK_NULL_HANDLE) {
                    continue;
                }
                imageInfos[writeCount] = {};
                imageInfos[writeCount].imageView = handle;
                // Vulkan shaders access storage images in the general layout, whatever the format.
                imageInfos[writeCount].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
                write.pImageInfo = &imageInfos[writeCount];
                break;
            }
            case BindingInfoType::StaticSampler:
                // Immutable in the layout.
                continue;
            case BindingInfoType::InputAttachment: {
                auto* view = static_cast<TextureView*>(GetBindingAsTextureView(index));
                if (view == nullptr || view->GetHandle() == VK_NULL_HANDLE) {
                    continue;
                }
                imageInfos[writeCount] = {};
                imageInfos[writeCount].imageView = view->GetHandle();
                imageInfos[writeCount].imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                write.pImageInfo = &imageInfos[writeCount];
                break;
            }
            case BindingInfoType::ExternalTexture:
                // Expanded into plain bindings by the layout.
                continue;
        }
        // Reached only through a break: each continue inside the switch goes on with the loop and
        // leaves the count alone.
        ++writeCount;
    }

    Device* device = ToBackend();
    // Passes writeCount and not the array size, because entries past it are unused or half filled.
    // The call is made even when the count is 0.
    device->GetFunctions().UpdateDescriptorSets(device->GetVkDevice(), writeCount, writes.data(), 0,
                                                nullptr);
    // Applied on every initialization, since the set may have served another group before.
    SetLabelImpl();
    return {};
}

void BindGroup::DestroyImpl() {
    BindGroupBase::DestroyImpl();
    // The set will serve another bind group, which must not show this name.
    ToBackend()->ClearObjectName(VK_OBJECT_TYPE_DESCRIPTOR_SET,
                                 reinterpret_cast<uint64_t>(mDescriptorSetAllocation.set));
    // Has to come after the name is cleared: deallocating nulls the handle in the slot, which the
    // call above still needs. The allocator holds the set back until the pending serial completes,
    // so commands already recorded can still use it.
    GetVulkanLayout()->DeallocateDescriptorSet(&mDescriptorSetAllocation);
}

void BindGroup::DestroySelf() {
    // The layout owns the block, so it must outlive the destructor.
    Ref<BindGroupLayout> layout = GetVulkanLayout();
    // Runs the destructor but does not free the memory, which belongs to the layout's slab.
    ApiObjectBase::DestroySelf();
    // By now `this` is only an address that identifies the block. No member may be read any more,
    // which is why the layout was fetched into a local beforehand.
    layout->DeallocateBindGroup(this);
}

void BindGroup::SetLabelImpl() {
    ToBackend()->NameObject(VK_OBJECT_TYPE_DESCRIPTOR_SET,
                            reinterpret_cast<uint64_t>(mDescriptorSetAllocation.set),
                            "Velt_BindGroup", GetLabel());
}

}  // namespace velt::native::vulkan
