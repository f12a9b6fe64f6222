// Binds the bind groups of a pass as descriptor sets, lazily: a group set by
// the pass is bound at the next dispatch or draw that the current pipeline's
// layout needs it for, and only when it changed, has dynamic offsets, or the
// layout stopped being compatible with the one it was bound under. Shared by
// compute and render pass recording; lives for one pass.
#ifndef VELT_NATIVE_VULKAN_BINDGROUPTRACKERVK_H_
#define VELT_NATIVE_VULKAN_BINDGROUPTRACKERVK_H_

#include <array>
#include <cstdint>
#include <vector>

#include "velt/native/PipelineLayout.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native {
class BindGroupBase;
class PipelineBase;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;

class DescriptorSetTracker {
  public:
    DescriptorSetTracker();
    ~DescriptorSetTracker();

    // Stores the group and a copy of its offsets at `index` whatever the
    // current layout; marks it for binding when the current layout uses the
    // index and the group changed or has dynamic offsets.
    void TrackBindGroup(uint32_t index,
                        BindGroupBase* group,
                        uint32_t dynamicOffsetCount,
                        const uint32_t* dynamicOffsets);
    // The pipeline's layout, its VkPipelineLayout and its immediate word
    // count become current; nothing is bound before the next Flush.
    void TrackPipeline(const PipelineBase* pipeline, VkPipelineLayout vkLayout);
    // Binds what is marked, in increasing group order, against the current
    // VkPipelineLayout.
    void Flush(Device* device, VkCommandBuffer commands, VkPipelineBindPoint bindPoint);

  private:
    // The same layout object at the last flush, and the same number of
    // immediate words: a different push-constant range makes Vulkan
    // pipeline layouts incompatible for every set.
    bool AreLayoutsCompatible() const;

    BindGroupMask mDirtyGroups;
    BindGroupMask mDirtyGroupsObjectChangedOrIsDynamic;
    BindGroupMask mGroupMask;
    std::array<BindGroupBase*, kMaxBindGroups> mBindGroups = {};
    std::array<std::vector<uint32_t>, kMaxBindGroups> mDynamicOffsets;
    const PipelineLayoutBase* mLayout = nullptr;
    const PipelineLayoutBase* mLastFlushedLayout = nullptr;
    VkPipelineLayout mVkLayout = VK_NULL_HANDLE;
    uint32_t mLastFlushedImmediateWordCount = 0;
    uint32_t mImmediateWordCount = 0;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_BINDGROUPTRACKERVK_H_
