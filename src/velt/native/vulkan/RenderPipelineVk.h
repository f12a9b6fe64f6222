// The Vulkan backend's render pipeline: the frontend's validated render
// pipeline turned into one VkPipeline, with its fixed-function state, a
// compatible render pass from the device's store and the VkPipelineLayout of
// its layout for its immediate-data size.
#ifndef VELT_NATIVE_VULKAN_RENDERPIPELINEVK_H_
#define VELT_NATIVE_VULKAN_RENDERPIPELINEVK_H_

#include "velt/foundation/Ref.h"
#include "velt/native/Error.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/vulkan/PipelineVk.h"
#include "velt/native/vulkan/VulkanHeaders.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

class Device;

class RenderPipeline final : public RenderPipelineBase, public PipelineVk {
  public:
    // Uninitialised: a null handle until InitializeImpl succeeds.
    static Ref<RenderPipeline> Create(Device* device,
                                      const Unpacked<RenderPipelineDescriptor>& descriptor);

    VkPipeline GetHandle() const { return mHandle; }
    bool HasInputAttachment() const { return mHasInputAttachment; }

    void SetLabelImpl() override;

  private:
    RenderPipeline(Device* device, const Unpacked<RenderPipelineDescriptor>& descriptor);
    ~RenderPipeline() override;

    // Compiles the stages, converts the state, gets the render pass and the
    // Vulkan layout, and creates the pipeline. Any failure is returned and
    // leaves the handle null.
    MaybeError InitializeImpl() override;
    void DestroyImpl() override;
    Device* ToBackend() const;

    VkPipeline mHandle = VK_NULL_HANDLE;
    bool mHasInputAttachment = false;
};

inline RenderPipeline* ToBackend(RenderPipelineBase* pipeline) {
    return static_cast<RenderPipeline*>(pipeline);
}

// The conversions of the pipeline's state; exposed for tests.
// Every format the API does not list maps to VK_FORMAT_R8_UINT.
VkFormat ToVkVertexFormat(wgpu::VertexFormat format);
VkPrimitiveTopology ToVkPrimitiveTopology(wgpu::PrimitiveTopology topology);
VkBlendFactor ToVkBlendFactor(wgpu::BlendFactor factor);
VkBlendOp ToVkBlendOp(wgpu::BlendOperation operation);
VkStencilOp ToVkStencilOp(wgpu::StencilOperation operation);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_RENDERPIPELINEVK_H_
