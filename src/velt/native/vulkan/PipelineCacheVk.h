// The Vulkan backend's pipeline cache: a VkPipelineCache made from the
// blob-cache data of its key, whose data goes back there when it grew.
#ifndef VELT_NATIVE_VULKAN_PIPELINECACHEVK_H_
#define VELT_NATIVE_VULKAN_PIPELINECACHEVK_H_

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/PipelineCache.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;

class PipelineCache final : public PipelineCacheBase {
  public:
    // Never fails: when vkCreatePipelineCache fails the message is logged
    // (Info) and the handle stays null, so pipelines are made without one.
    static Ref<PipelineCache> Create(Device* device, const CacheKey& key, bool storeOnIdle);

    VkPipelineCache GetHandle() const { return mHandle; }

  private:
    PipelineCache(Device* device, const CacheKey& key, bool storeOnIdle);
    ~PipelineCache() override;

    void InitializeVkCache();
    // Empty without a handle, for a size of 0, and for the size last
    // loaded or stored: a cache whose size did not change is not stored
    // again.
    MaybeError WriteCacheDataImpl(Blob* data) override;

    Device* mDevice;
    VkPipelineCache mHandle = VK_NULL_HANDLE;
    uint64_t mLastDataSize = 0;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_PIPELINECACHEVK_H_
