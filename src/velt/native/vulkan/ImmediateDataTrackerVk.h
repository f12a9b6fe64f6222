// The immediate data of a pass, pushed as push constants: the application's
// 16 words, the two depth-range words of render passes (16 and 17), and zeros
// for the remaining words of the 32-bit slot mask. At each dispatch or draw
// every word the current pipeline reads is pushed, densely packed in
// increasing word order. Shared by compute and render pass recording; lives
// for one pass.
#ifndef VELT_NATIVE_VULKAN_IMMEDIATEDATATRACKERVK_H_
#define VELT_NATIVE_VULKAN_IMMEDIATEDATATRACKERVK_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native {
class PipelineBase;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;

class ImmediateDataTracker {
  public:
    static constexpr uint32_t kApplicationWordCount = 16;
    static constexpr uint32_t kMinDepthWord = 16;
    static constexpr uint32_t kMaxDepthWord = 17;

    ImmediateDataTracker();

    // `vkLayout` is the pipeline's own VkPipelineLayout, sized for its mask.
    void TrackPipeline(const PipelineBase* pipeline, VkPipelineLayout vkLayout);
    // Copies `size` bytes to byte `offset` of the application's words; bytes
    // past the application's words are dropped.
    void SetImmediateData(uint64_t offset, const uint8_t* data, uint64_t size);
    // Words 16 and 17, as f32 bit patterns.
    void SetDepthRangeWords(float minDepth, float maxDepth);
    // Nothing without a pipeline.
    void Flush(Device* device, VkCommandBuffer commands);

  private:
    const PipelineBase* mPipeline = nullptr;
    std::bitset<32> mMask;
    VkPipelineLayout mVkLayout = VK_NULL_HANDLE;
    VkShaderStageFlags mStages = 0;
    std::array<uint32_t, 32> mWords = {};
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_IMMEDIATEDATATRACKERVK_H_
