/*
 * Turns the bind group state gathered by the base class into vkCmdBindDescriptorSets calls.
 * TrackPipeline only records the current layout and immediate word count; Flush does the binding
 * and then stores the word count it used, against which the next flush is compared.
 */
#include "velt/native/vulkan/BindGroupTrackerVk.h"

#include <vector>

#include "velt/native/BindGroup.h"
#include "velt/native/Pipeline.h"
#include "velt/native/vulkan/BindGroupVk.h"
#include "velt/native/vulkan/DeviceVk.h"

namespace velt::native::vulkan {

DescriptorSetTracker::DescriptorSetTracker() = default;
DescriptorSetTracker::~DescriptorSetTracker() = default;

void DescriptorSetTracker::TrackPipeline(const PipelineBase* pipeline, VkPipelineLayout vkLayout) {
    TrackPipelineLayout(pipeline->GetLayout());
    mVkLayout = vkLayout;
    mImmediateWordCount = pipeline->GetImmediateWordCount();
}

bool DescriptorSetTracker::AreLayoutsCompatible() const {
    return BindGroupTrackerBase::AreLayoutsCompatible() &&
           mLastFlushedImmediateWordCount == mImmediateWordCount;
}

void DescriptorSetTracker::Flush(Device* device,
                                 VkCommandBuffer commands,
                                 VkPipelineBindPoint bindPoint) {
    if (mPipelineLayout == nullptr) {
        return;
    }
    // Must run before BeforeApply, which works out what to bind again from the last applied
    // layout. Going from a pipeline with 0 immediate words to one with 4, for example, rebinds
    // every group the new layout uses.
    if (mLastFlushedImmediateWordCount != mImmediateWordCount) {
        // A different push-constant range makes Vulkan pipeline layouts
        // incompatible for every set: no group keeps its binding.
        mLastAppliedPipelineLayout = nullptr;
    }
    BeforeApply();

    const VulkanFunctions& fn = device->GetFunctions();
    for (uint32_t index = 0; index < kMaxBindGroups; ++index) {
        if (!mDirtyBindGroupsObjectChangedOrIsDynamic[index] || mBindGroups[index] == nullptr) {
            continue;
        }
        VkDescriptorSet set = static_cast<BindGroup*>(mBindGroups[index])->GetHandle();
        const std::vector<uint32_t>& offsets = mDynamicOffsets[index];
        // One call per group, so skipped indices between bound ones are left alone. A null offset
        // pointer goes with a count of 0.
        fn.CmdBindDescriptorSets(commands, bindPoint, mVkLayout, index, 1, &set,
                                 static_cast<uint32_t>(offsets.size()),
                                 offsets.empty() ? nullptr : offsets.data());
    }
    AfterApply();
    mLastFlushedImmediateWordCount = mImmediateWordCount;
}

}  // namespace velt::native::vulkan
