/*
 * Keeps one CPU-side array of 32 words and replays the slots a pipeline reads into a command
 * buffer. The setters change only that array and TrackPipeline only stores what a push needs, so
 * nothing reaches Vulkan before Flush. Flush keeps no dirty state and pushes the masked words on
 * each call, so it has to follow the setters and precede the draw or dispatch that reads them.
 */
#include "velt/native/vulkan/ImmediateDataTrackerVk.h"

#include <bit>
#include <cstring>

#include "velt/native/Pipeline.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/PipelineLayoutVk.h"

namespace velt::native::vulkan {

ImmediateDataTracker::ImmediateDataTracker() = default;

void ImmediateDataTracker::TrackPipeline(const PipelineBase* pipeline, VkPipelineLayout vkLayout) {
    if (pipeline == mPipeline) {
        return;
    }
    mPipeline = pipeline;
    mMask = pipeline->GetImmediateMask();
    mVkLayout = vkLayout;
    mStages = static_cast<const PipelineLayout*>(pipeline->GetLayout())->GetImmediateDataStages();
}

void ImmediateDataTracker::SetImmediateData(uint64_t offset, const uint8_t* data, uint64_t size) {
    constexpr uint64_t kApplicationBytes = kApplicationWordCount * sizeof(uint32_t);
    if (offset >= kApplicationBytes || size == 0) {
        return;
    }
    // Clamps by subtracting, so a huge `size` cannot wrap: offset 60 with size 16 copies 4 bytes
    // and leaves the depth words alone.
    const size_t count =
        static_cast<size_t>(size < kApplicationBytes - offset ? size : kApplicationBytes - offset);
    uint8_t* target = reinterpret_cast<uint8_t*>(mWords.data()) + offset;
    if (std::memcmp(target, data, count) != 0) {
        std::memcpy(target, data, count);
    }
}

void ImmediateDataTracker::SetDepthRangeWords(float minDepth, float maxDepth) {
    mWords[kMinDepthWord] = std::bit_cast<uint32_t>(minDepth);
    mWords[kMaxDepthWord] = std::bit_cast<uint32_t>(maxDepth);
}

void ImmediateDataTracker::Flush(Device* device, VkCommandBuffer commands) {
    if (mPipeline == nullptr) {
        return;
    }
    const VulkanFunctions& fn = device->GetFunctions();
    uint32_t packed = 0;
    for (uint32_t word = 0; word < mWords.size(); ++word) {
        if (!mMask[word]) {
            continue;
        }
        // The offset counts pushed words, not slots: a mask with bits 0, 2 and 17 pushes to bytes
        // 0, 4 and 8.
        fn.CmdPushConstants(commands, mVkLayout, mStages, packed * sizeof(uint32_t),
                            sizeof(uint32_t), &mWords[word]);
        ++packed;
    }
}

}  // namespace velt::native::vulkan
