// The Vulkan backend's compute pipeline: the one compute stage compiled by
// the shader module for the pipeline's layout and immediate-data words, made
// into a VkPipeline with vkCreateComputePipelines.
#ifndef VELT_NATIVE_VULKAN_COMPUTEPIPELINEVK_H_
#define VELT_NATIVE_VULKAN_COMPUTEPIPELINEVK_H_

#include "velt/foundation/Ref.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/vulkan/PipelineVk.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;

class ComputePipeline final : public ComputePipelineBase, public PipelineVk {
  public:
    // No Vulkan work: the frontend initialises it next, on this thread or
    // on a worker.
    static Ref<ComputePipeline> CreateUninitialized(Device* device,
                                                    const ComputePipelineDescriptor* descriptor);

    VkPipeline GetHandle() const { return mHandle; }

    void SetLabelImpl() override;

  private:
    using ComputePipelineBase::ComputePipelineBase;
    ~ComputePipeline() override;

    Device* ToBackend() const;
    MaybeError InitializeImpl() override;
    void DestroyImpl() override;

    VkPipeline mHandle = VK_NULL_HANDLE;
};

inline ComputePipeline* ToBackend(ComputePipelineBase* pipeline) {
    return static_cast<ComputePipeline*>(pipeline);
}

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_COMPUTEPIPELINEVK_H_
