/*
 * Keeps a pipeline's reference to its VkPipelineLayout and runs the creation of its VkPipeline
 * with a cache handle and a timer. The layout is picked by the pipeline's immediate-data mask, so
 * pipelines with equal word counts share one. Creation looks up the cache, calls back with its
 * handle, records the time and then stores the cache.
 */
#include "velt/native/vulkan/PipelineVk.h"

#include <string>
#include <utility>

#include "velt/native/PipelineLayout.h"
#include "velt/native/Toggles.h"
#include "velt/native/stream/Sink.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/PipelineCacheVk.h"
#include "velt/native/vulkan/VulkanError.h"
#include "velt/platform/Tracing.h"

namespace velt::native::vulkan {

PipelineVk::PipelineVk() = default;
PipelineVk::~PipelineVk() = default;

VkPipelineLayout PipelineVk::GetVkLayout() const {
    return mVkLayout != nullptr ? mVkLayout->Get() : VK_NULL_HANDLE;
}

MaybeError PipelineVk::InitializeVkLayout(PipelineLayoutBase* layout,
                                          const std::bitset<32>& immediateMask) {
    VELT_TRY_ASSIGN(mVkLayout, static_cast<PipelineLayout*>(layout)->GetVkLayoutForImmediateSize(
                                   static_cast<uint32_t>(immediateMask.to_ulong())));
    return {};
}

void PipelineVk::ReleaseVkLayout() {
    mVkLayout = nullptr;
}

void PipelineVk::AppendPipelineCacheUUID(Device* device, CacheKey* key) {
    const uint8_t* uuid = device->GetDeviceInfo().properties.pipelineCacheUUID;
    key->insert(key->end(), uuid, uuid + VK_UUID_SIZE);
}

MaybeError PipelineVk::CreateVkPipelineThroughCache(
    Device* device,
    const CacheKey& key,
    const char* histogramName,
    const char* errorContext,
    const std::function<VkResult(VkPipelineCache)>& create) {
    platform::ScopedTimer timer(device->GetPlatform());
    Ref<PipelineCache> cache = device->GetOrCreatePipelineCache(key);
    const bool cacheHit = cache != nullptr && cache->CacheHit();
    if (!cacheHit) {
        // On a miss the time spent on the lookup is dropped and only what follows is measured; on
        // a hit the lookup counts as well.
        timer.Restart();
    }
    // Having no cache object is allowed: it counts as a miss, and Vulkan takes a null handle as
    // creation without a cache.
    const VkPipelineCache handle = cache != nullptr ? cache->GetHandle() : VK_NULL_HANDLE;
    VELT_TRY(CheckVkSuccessImpl(create(handle), errorContext));
    const std::string name = std::string(histogramName) + (cacheHit ? ".CacheHit" : ".CacheMiss");
    timer.Record(name.c_str());
    if (cache != nullptr) {
        // Comes after `create`, since that call is what fills the cache with data to store.
        VELT_TRY(cache->StoreIfNeeded());
    }
    return {};
}

}  // namespace velt::native::vulkan
