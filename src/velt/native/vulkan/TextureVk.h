// The Vulkan backend's texture: a VkImage with, per tracked subresource, the
// usage and shader stages it was last transitioned to. InternalTexture
// creates its own image and memory; SwapChainTexture wraps an image of a
// swap chain. Also the backend's format vocabulary (texture format, image
// usage and sample count conversions) and texture clears.
//
// Usage tracking turns each new usage of a subresource into an image memory
// barrier (access masks, layouts and stages), skipping barriers between
// compatible read-only uses.
#ifndef VELT_NATIVE_VULKAN_TEXTUREVK_H_
#define VELT_NATIVE_VULKAN_TEXTUREVK_H_

#include <cstdint>
#include <vector>

#include "velt/foundation/Ref.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/ResourceMemoryAllocation.h"
#include "velt/native/SubresourceStorage.h"
#include "velt/native/Texture.h"
#include "velt/native/vulkan/VulkanHeaders.h"

namespace velt::native::vulkan {

class Device;
struct CommandRecordingContext;

// Texture usage bits as one 64-bit set: the API's, the frontend's internal
// ones and the backend's own markers.
namespace texture_usage {
inline constexpr uint64_t kCopySrc = 0x1;
inline constexpr uint64_t kCopyDst = 0x2;
inline constexpr uint64_t kTextureBinding = 0x4;
inline constexpr uint64_t kStorageBinding = 0x8;
inline constexpr uint64_t kRenderAttachment = 0x10;
inline constexpr uint64_t kTransientAttachment = 0x20;
inline constexpr uint64_t kStorageAttachment = 0x40;
// Read as an input attachment in a render pass.
inline constexpr uint64_t kInputAttachment = 0x02000000;
inline constexpr uint64_t kStorageWriteOnly = 0x04000000;
inline constexpr uint64_t kStorageReadOnly = 0x08000000;
// A read-only depth or stencil attachment.
inline constexpr uint64_t kRenderAttachmentReadOnly = 0x10000000;
// Handed to the presentation engine.
inline constexpr uint64_t kSwapChainPresent = 0x20000000;
// Just acquired from the presentation engine, contents undefined.
inline constexpr uint64_t kSwapChainAcquired = 0x40000000;
// Only in a combined depth-stencil state: one aspect is a writable
// attachment and the other read-only. With it, kSwapChainAcquired's bit
// marks depth read-only with stencil writable and kSwapChainPresent's bit
// depth writable with stencil read-only.
inline constexpr uint64_t kDepthStencilMixed = 0x80000000;
inline constexpr uint64_t kDepthReadOnlyStencilWritable = kDepthStencilMixed | kSwapChainAcquired;
inline constexpr uint64_t kDepthWritableStencilReadOnly = kDepthStencilMixed | kSwapChainPresent;

inline constexpr uint64_t kReadOnlyUsages =
    kCopySrc | kTextureBinding | kStorageReadOnly | kRenderAttachmentReadOnly;
inline constexpr uint64_t kShaderUsages =
    kTextureBinding | kStorageBinding | kStorageWriteOnly | kStorageReadOnly;
}  // namespace texture_usage

// The last usage and shader stages of one subresource: the same record as
// the frontend's pass usage, so that a pass's usage merges straight in.
using TextureUsageState = TextureSyncState;

// The VkFormat of a texture format; the toggles vulkan_use_s8 and
// vulkan_use_d32s8 choose the Stencil8 and Depth24PlusStencil8 formats.
VkFormat ToVkFormat(const Device* device, wgpu::TextureFormat format);
// The same table for callers without a device: the formats the toggles
// choose, and any value outside the table, give VK_FORMAT_UNDEFINED.
VkFormat ToVkFormatWithoutDevice(wgpu::TextureFormat format);
VkImageUsageFlags ToVkImageUsage(const Device* device,
                                 wgpu::TextureUsage usage,
                                 const Format& format);
// 1 gives VK_SAMPLE_COUNT_1_BIT; every other count VK_SAMPLE_COUNT_4_BIT.
VkSampleCountFlagBits ToVkSampleCount(uint32_t sampleCount);

// The conversions of usage tracking (a usage set may hold the backend's
// markers above).
VkAccessFlags ToVkAccessFlags(wgpu::TextureUsage usage, const Format& format);
VkPipelineStageFlags ToVkPipelineStages(wgpu::TextureUsage usage,
                                        wgpu::ShaderStage stages,
                                        const Format& format);
VkImageLayout ToVkImageLayout(const Format& format, wgpu::TextureUsage usage);
// The layout of a depth-stencil attachment with each aspect read-only or
// writable; the mixed cases give the separate-aspect layouts.
VkImageLayout DepthStencilAttachmentLayout(const Format& format,
                                           bool depthReadOnly,
                                           bool stencilReadOnly);

// The two values of a clear: zero, or the non-zero pattern of the testing
// toggle.
enum class ClearValue {
    Zero = 0,
    NonZero = 1,
};

class Texture : public TextureBase {
  public:
    VkImage GetHandle() const { return mHandle; }
    // The combined aspect when the format's aspects are tracked together,
    // else the format's aspects.
    Aspect GetTrackedAspects() const;
    VkImageLayout GetCurrentLayout(Aspect aspect, uint32_t arrayLayer, uint32_t mipLevel) const;

    // Brings `range` to `usage` now, recording at most one
    // vkCmdPipelineBarrier.
    void RecordUsageTransition(CommandRecordingContext* context,
                               wgpu::TextureUsage usage,
                               wgpu::ShaderStage stages,
                               const SubresourceRange& range);
    // Appends the barriers one pass's usage of the texture needs and ORs
    // their stages in; the caller records them.
    void AddPassTransitions(CommandRecordingContext* context,
                            const SubresourceStorage<TextureSyncState>& passUsage,
                            std::vector<VkImageMemoryBarrier>* barriers,
                            VkPipelineStageFlags* srcStages,
                            VkPipelineStageFlags* dstStages);
    // Updates the states as a transition would, recording nothing: for
    // transitions a render pass performs itself.
    void RecordUsageWithoutBarrier(wgpu::TextureUsage usage,
                                   wgpu::ShaderStage stages,
                                   const SubresourceRange& range);

    // Clears what is not initialised yet when lazy clearing is on.
    MaybeError InitializeContentsIfNeeded(CommandRecordingContext* context,
                                          const SubresourceRange& range);
    // A Zero clear clears what is not initialised and marks the range
    // initialised; a NonZero clear clears everything and marks nothing.
    MaybeError ClearSubresources(CommandRecordingContext* context,
                                 const SubresourceRange& range,
                                 ClearValue clearValue);

    // True for read-only usages repeated in no new shader stage.
    virtual bool CanSkipBarrier(wgpu::TextureUsage oldUsage,
                                wgpu::TextureUsage newUsage,
                                wgpu::ShaderStage oldStages,
                                wgpu::ShaderStage newStages) const;
    // Runs after each transition appended its barriers (from
    // `firstNewBarrier`); nothing for the backend's own textures.
    virtual void AdjustTransitionBarriers(CommandRecordingContext* context,
                                          std::vector<VkImageMemoryBarrier>* barriers,
                                          size_t firstNewBarrier);

    void SetLabelImpl() override;

  protected:
    Texture(Device* device, const Unpacked<TextureDescriptor>& descriptor);
    ~Texture() override;

    Device* ToBackend() const;
    void DestroyImpl() override;
    // The aspects of the stored states: Color for a combined aspect.
    Aspect StorageAspects() const;

    VkImage mHandle = VK_NULL_HANDLE;
    // The stored states: a combined aspect is kept in the single Color
    // slot, since the storage walks aspects bit by bit.
    SubresourceStorage<TextureUsageState> mSubresourceStates;

  private:
    // What one transition collects before its barrier is recorded.
    struct TransitionScope;

    // `range` in the storage's aspects.
    SubresourceRange ToStorageRange(const SubresourceRange& range) const;
    // One subresource step: appends a barrier unless it can be skipped, and
    // stores the new state.
    void TransitionStep(const SubresourceRange& storageRange,
                        TextureUsageState* state,
                        const TextureUsageState& next,
                        TransitionScope* scope);
    void UpdateStates(wgpu::TextureUsage usage,
                      wgpu::ShaderStage stages,
                      const SubresourceRange& range,
                      TransitionScope* scope);

    Aspect mCombinedAspect = Aspect::None;
};

class InternalTexture final : public Texture {
  public:
    // `extraUsages` joins the image usage (the swap chain's blit texture
    // adds the transfer source).
    static ResultOrError<Ref<InternalTexture>> Create(Device* device,
                                                      const Unpacked<TextureDescriptor>& descriptor,
                                                      VkImageUsageFlags extraUsages);

  private:
    using Texture::Texture;
    ~InternalTexture() override;

    MaybeError Initialize(VkImageUsageFlags extraUsages);
    void DestroyImpl() override;

    ResourceMemoryAllocation mAllocation;
};

class SwapChainTexture final : public Texture {
  public:
    // Wraps `image`, which stays the swap chain's; the first transition
    // starts from an undefined layout after all commands.
    static Ref<SwapChainTexture> Create(Device* device,
                                        const Unpacked<TextureDescriptor>& descriptor,
                                        VkImage image);

  private:
    using Texture::Texture;
    ~SwapChainTexture() override;
};

// The image description's type, extent, layers, levels and samples.
void FillImageCreateInfoSizeAndType(const TextureBase& texture, VkImageCreateInfo* info);

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_TEXTUREVK_H_
