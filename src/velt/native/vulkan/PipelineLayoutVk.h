// The Vulkan backend's pipeline layout. A WebGPU layout does not fix how many
// immediate-data bytes its pipelines push, so it makes one VkPipelineLayout
// per size that pipelines ask for; each lives in a reference-counted holder
// the pipelines share, so it outlives the WebGPU layout while in use.
#ifndef VELT_NATIVE_VULKAN_PIPELINELAYOUTVK_H_
#define VELT_NATIVE_VULKAN_PIPELINELAYOUTVK_H_

#include <cstdint>
#include <mutex>

#include "absl/container/flat_hash_map.h"
#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/Error.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;

namespace detail {

// A Vulkan handle typed by `Tag`, so that handles of different kinds never
// convert into each other; the null handle is the empty value.
template <typename Tag, typename HandleType>
class VkHandle {
  public:
    VkHandle() = default;
    explicit VkHandle(HandleType handle) : mHandle(handle) {}
    HandleType Get() const { return mHandle; }
    explicit operator bool() const { return mHandle != VK_NULL_HANDLE; }

  private:
    HandleType mHandle = VK_NULL_HANDLE;
};

}  // namespace detail

struct VkTagVkPipelineLayout {};
using VkPipelineLayoutHandle = detail::VkHandle<VkTagVkPipelineLayout, VkPipelineLayout>;

// Owns one Vulkan handle and a reference to its device; the last release
// hands the handle to the deferred deleter, so work submitted so far may
// still use it.
template <typename Handle>
class RefCountedVkHandle final : public RefCounted {
  public:
    RefCountedVkHandle(Device* device, Handle handle);

    auto Get() const { return mHandle.Get(); }

  private:
    ~RefCountedVkHandle() override;

    Ref<Device> mDevice;
    Handle mHandle;
};

using RefCountedVkPipelineLayout = RefCountedVkHandle<VkPipelineLayoutHandle>;

class PipelineLayout final : public PipelineLayoutBase {
  public:
    // Writes the cache key; creates no Vulkan object yet.
    static ResultOrError<Ref<PipelineLayout>> Create(
        Device* device,
        const Unpacked<PipelineLayoutDescriptor>& descriptor);

    // The VkPipelineLayout for a pipeline that uses the immediate-data words
    // set in `immediateSlotMask` (one bit per 4-byte word): one per word
    // count, made on first request and shared after that.
    ResultOrError<Ref<RefCountedVkPipelineLayout>> GetVkLayoutForImmediateSize(
        uint32_t immediateSlotMask);
    // The stages of every push-constant range.
    VkShaderStageFlags GetImmediateDataStages() const { return kImmediateDataStages; }

    size_t GetVkLayoutCountForTesting();

    void SetLabelImpl() override;

  private:
    static constexpr VkShaderStageFlags kImmediateDataStages =
        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;

    using PipelineLayoutBase::PipelineLayoutBase;
    ~PipelineLayout() override;

    void Initialize();
    Device* ToBackend() const;
    // The number of groups the Vulkan layout has: up to the last one used.
    uint32_t GetVkSetLayoutCount() const;
    ResultOrError<Ref<RefCountedVkPipelineLayout>> CreateVkLayout(uint32_t immediateSize);
    void DestroyImpl() override;

    std::mutex mMutex;
    absl::flat_hash_map<uint32_t, Ref<RefCountedVkPipelineLayout>> mVkLayouts;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_PIPELINELAYOUTVK_H_
