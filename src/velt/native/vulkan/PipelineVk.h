// What the Vulkan compute and render pipelines share: the VkPipelineLayout
// the pipeline was made with (held for as long as the pipeline lives, so that
// recording can bind descriptor sets and push constants against it) and the
// creation of the VkPipeline itself, timed under a histogram name that tells
// a pipeline-cache hit from a miss.
#ifndef VELT_NATIVE_VULKAN_PIPELINEVK_H_
#define VELT_NATIVE_VULKAN_PIPELINEVK_H_

#include <bitset>
#include <cstdint>
#include <functional>

#include "velt/foundation/Ref.h"
#include "velt/native/CacheKey.h"
#include "velt/native/Error.h"
#include "velt/native/vulkan/PipelineLayoutVk.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native {
class PipelineLayoutBase;
}  // namespace velt::native

namespace velt::native::vulkan {

class Device;

class PipelineVk {
  public:
    // The layout the pipeline was created with; null until the layout step
    // ran and after the pipeline was destroyed.
    VkPipelineLayout GetVkLayout() const;

  protected:
    PipelineVk();
    ~PipelineVk();

    // Takes the layout's VkPipelineLayout for the immediate-data words set
    // in `immediateMask` (bits 0-15 the application's words, 16-17 the
    // depth-range words); returns the layout's error.
    MaybeError InitializeVkLayout(PipelineLayoutBase* layout, const std::bitset<32>& immediateMask);
    void ReleaseVkLayout();

    // Per-pipeline caching (vulkan_monolithic_pipeline_cache off) keys
    // each pipeline's cached data by the driver's pipelineCacheUUID first,
    // so that data of another driver build is never handed back.
    static void AppendPipelineCacheUUID(Device* device, CacheKey* key);

    // Runs `create` (one vkCreate*Pipelines call) with the device's pipeline
    // cache for `key`, timing it under `histogramName` followed by
    // ".CacheHit" or ".CacheMiss"; a failing VkResult becomes an error with
    // `errorContext`, and nothing is recorded then. The per-pipeline cache
    // is stored after a miss.
    static MaybeError CreateVkPipelineThroughCache(
        Device* device,
        const CacheKey& key,
        const char* histogramName,
        const char* errorContext,
        const std::function<VkResult(VkPipelineCache)>& create);

  private:
    Ref<RefCountedVkPipelineLayout> mVkLayout;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_PIPELINEVK_H_
