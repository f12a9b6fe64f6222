// Binds the bind groups of a pass as descriptor sets, lazily: a group set by
// the pass is bound at the next dispatch or draw that the current pipeline's
// layout needs it for, and only when it changed, has dynamic offsets, or the
// layout stopped being compatible with the one it was bound under. Shared by
// compute and render pass recording; lives for one pass.
#ifndef VELT_NATIVE_VULKAN_BINDGROUPTRACKERVK_H_
#define VELT_NATIVE_VULKAN_BINDGROUPTRACKERVK_H_

#include <cstdint>

#include "velt/native/BindGroupTracker.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native {
class PipelineBase;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;

// TrackBindGroup (the base's) stores a group and a copy of its offsets at an
// index whatever the current layout, and marks it for binding when the
// layout in force uses the index and the group changed or has dynamic
// offsets.
class DescriptorSetTracker final : public BindGroupTrackerBase<true, uint32_t> {
  public:
    DescriptorSetTracker();
    ~DescriptorSetTracker() override;

    // The pipeline's layout, its VkPipelineLayout and its immediate word
    // count become current; nothing is bound before the next Flush.
    void TrackPipeline(const PipelineBase* pipeline, VkPipelineLayout vkLayout);
    // Binds what is marked, in increasing group order, against the current
    // VkPipelineLayout.
    void Flush(Device* device, VkCommandBuffer commands, VkPipelineBindPoint bindPoint);

  private:
    // The same layout object at the last flush, and the same number of
    // immediate words.
    bool AreLayoutsCompatible() const override;

    VkPipelineLayout mVkLayout = VK_NULL_HANDLE;
    uint32_t mLastFlushedImmediateWordCount = 0;
    uint32_t mImmediateWordCount = 0;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_BINDGROUPTRACKERVK_H_
