#include "velt/native/vulkan/BindGroupTrackerVk.h"

#include "velt/native/BindGroup.h"
#include "velt/native/Pipeline.h"
#include "velt/native/vulkan/BindGroupVk.h"
#include "velt/native/vulkan/DeviceVk.h"

namespace velt::native::vulkan {

DescriptorSetTracker::DescriptorSetTracker() = default;
DescriptorSetTracker::~DescriptorSetTracker() = default;

void DescriptorSetTracker::TrackBindGroup(uint32_t index,
                                          BindGroupBase* group,
                                          uint32_t dynamicOffsetCount,
                                          const uint32_t* dynamicOffsets) {
    if (index >= kMaxBindGroups) {
        return;
    }
    if (mGroupMask[index]) {
        if (mBindGroups[index] != group) {
            mDirtyGroups.set(index);
            mDirtyGroupsObjectChangedOrIsDynamic.set(index);
        }
        if (dynamicOffsetCount > 0) {
            mDirtyGroupsObjectChangedOrIsDynamic.set(index);
        }
    }
    mBindGroups[index] = group;
    mDynamicOffsets[index].assign(dynamicOffsets, dynamicOffsets + dynamicOffsetCount);
}

void DescriptorSetTracker::TrackPipeline(const PipelineBase* pipeline, VkPipelineLayout vkLayout) {
    mLayout = pipeline->GetLayout();
    mVkLayout = vkLayout;
    mImmediateWordCount = pipeline->GetImmediateWordCount();
}

bool DescriptorSetTracker::AreLayoutsCompatible() const {
    return mLastFlushedLayout == mLayout && mLastFlushedImmediateWordCount == mImmediateWordCount;
}

void DescriptorSetTracker::Flush(Device* device,
                                 VkCommandBuffer commands,
                                 VkPipelineBindPoint bindPoint) {
    if (mLayout == nullptr) {
        return;
    }
    if (!AreLayoutsCompatible()) {
        mGroupMask = mLayout->GetBindGroupLayoutsMask();
        BindGroupMask rebind = mGroupMask;
        if (mLastFlushedLayout != nullptr &&
            mLastFlushedImmediateWordCount == mImmediateWordCount) {
            // Sets bound under the previous layout stay bound for the
            // leading groups whose set layouts the two share.
            rebind &= ~mLayout->CompatibleGroupsPrefixMask(mLastFlushedLayout);
        }
        mDirtyGroups = (mDirtyGroups | rebind) & mGroupMask;
        mDirtyGroupsObjectChangedOrIsDynamic =
            (mDirtyGroupsObjectChangedOrIsDynamic | rebind) & mGroupMask;
    }

    const VulkanFunctions& fn = device->GetFunctions();
    for (uint32_t index = 0; index < kMaxBindGroups; ++index) {
        if (!mDirtyGroupsObjectChangedOrIsDynamic[index] || mBindGroups[index] == nullptr) {
            continue;
        }
        VkDescriptorSet set = static_cast<BindGroup*>(mBindGroups[index])->GetHandle();
        const std::vector<uint32_t>& offsets = mDynamicOffsets[index];
        fn.CmdBindDescriptorSets(commands, bindPoint, mVkLayout, index, 1, &set,
                                 static_cast<uint32_t>(offsets.size()),
                                 offsets.empty() ? nullptr : offsets.data());
    }
    mDirtyGroups.reset();
    mDirtyGroupsObjectChangedOrIsDynamic.reset();
    mLastFlushedLayout = mLayout;
    mLastFlushedImmediateWordCount = mImmediateWordCount;
}

}  // namespace velt::native::vulkan
