/*
 * Loads a VkPipelineCache from a stored blob and yields the driver's data again once its size has
 * changed. Create builds the object and fills it in a second step, and WriteCacheDataImpl later
 * reads the data back. Both steps share mLastDataSize, which decides whether a write yields
 * anything.
 */
#include "velt/native/vulkan/PipelineCacheVk.h"

#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/VulkanError.h"

namespace velt::native::vulkan {

Ref<PipelineCache> PipelineCache::Create(Device* device, const CacheKey& key, bool storeOnIdle) {
    Ref<PipelineCache> cache = AcquireRef(new PipelineCache(device, key, storeOnIdle));
    cache->InitializeVkCache();
    return cache;
}

PipelineCache::PipelineCache(Device* device, const CacheKey& key, bool storeOnIdle)
    : PipelineCacheBase(device->GetBlobCache(), key, storeOnIdle), mDevice(device) {}

PipelineCache::~PipelineCache() {
    // Nothing recorded refers to a pipeline cache, so it goes at once.
    if (mHandle != VK_NULL_HANDLE) {
        mDevice->GetFunctions().DestroyPipelineCache(mDevice->GetVkDevice(), mHandle, nullptr);
    }
}

void PipelineCache::InitializeVkCache() {
    Blob blob = Initialize();
    VkPipelineCacheCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    createInfo.flags = 0;
    createInfo.initialDataSize = blob.Size();
    createInfo.pInitialData = blob.Empty() ? nullptr : blob.Data();
    MaybeError result =
        CheckVkSuccessImpl(mDevice->GetFunctions().CreatePipelineCache(
                               mDevice->GetVkDevice(), &createInfo, nullptr, &mHandle),
                           "CreatePipelineCache");
    if (result.IsError()) {
        // A null handle is what the destructor and WriteCacheDataImpl test to skip a cache that
        // was never made.
        mHandle = VK_NULL_HANDLE;
        mDevice->EmitLog(wgpu::LoggingType::Info, result.AcquireError()->FormatFullMessage());
        return;
    }
    // The loaded size is the baseline: if 100 bytes were loaded and the driver still reports 100,
    // the next write yields an empty blob.
    mLastDataSize = blob.Size();
}

MaybeError PipelineCache::WriteCacheDataImpl(Blob* data) {
    *data = Blob();
    if (mHandle == VK_NULL_HANDLE) {
        return {};
    }
    const VulkanFunctions& fn = mDevice->GetFunctions();
    size_t size = 0;
    // With a null data pointer Vulkan reports the size only; the second call below fills a blob of
    // that size.
    VELT_TRY(
        CheckVkSuccessImpl(fn.GetPipelineCacheData(mDevice->GetVkDevice(), mHandle, &size, nullptr),
                           "GetPipelineCacheData"));
    if (size == 0 || size == mLastDataSize) {
        return {};
    }
    Blob blob = CreateBlob(size);
    VELT_TRY(CheckVkSuccessImpl(
        fn.GetPipelineCacheData(mDevice->GetVkDevice(), mHandle, &size, blob.Data()),
        "GetPipelineCacheData"));
    mLastDataSize = size;
    *data = std::move(blob);
    return {};
}

}  // namespace velt::native::vulkan
