// The device's store of VkRenderPasses: command recording and pipeline
// creation describe the attachments they need in a RenderPassKey, and the
// store creates each distinct render pass once and keeps it for the device's
// life. A colour attachment that expands its resolve texture gets an extra
// first subpass that reads the resolve texture as an input attachment.
#ifndef VELT_NATIVE_VULKAN_RENDERPASSSTOREVK_H_
#define VELT_NATIVE_VULKAN_RENDERPASSSTOREVK_H_

#include <array>
#include <cstdint>
#include <mutex>

#include "absl/container/flat_hash_map.h"
#include "velt/native/ErrorData.h"
#include "velt/native/vulkan/VulkanHeaders.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native::vulkan {

class Device;

inline constexpr uint32_t kMaxColorAttachments = 8;

// The attachments of a render pass. Values of colour indices outside the
// colour mask, and depth-stencil values without a depth-stencil attachment,
// take no part in hashing or comparison.
struct RenderPassKey {
    // `index` is below kMaxColorAttachments.
    void SetColor(uint32_t index,
                  wgpu::TextureFormat format,
                  wgpu::LoadOp loadOp,
                  wgpu::StoreOp storeOp,
                  bool hasResolveTarget);
    void SetDepthStencil(wgpu::TextureFormat format,
                         wgpu::LoadOp depthLoadOp,
                         wgpu::StoreOp depthStoreOp,
                         bool depthReadOnlyValue,
                         wgpu::LoadOp stencilLoadOp,
                         wgpu::StoreOp stencilStoreOp,
                         bool stencilReadOnlyValue);
    void SetSampleCount(uint32_t count);

    struct HashFunc {
        size_t operator()(const RenderPassKey& key) const;
    };
    struct EqualityFunc {
        bool operator()(const RenderPassKey& a, const RenderPassKey& b) const;
    };

    uint32_t colorMask = 0;
    uint32_t resolveTargetMask = 0;
    std::array<wgpu::TextureFormat, kMaxColorAttachments> colorFormats = {};
    std::array<wgpu::LoadOp, kMaxColorAttachments> colorLoadOps = {};
    std::array<wgpu::StoreOp, kMaxColorAttachments> colorStoreOps = {};
    uint32_t expandResolveMask = 0;
    bool hasDepthStencil = false;
    wgpu::TextureFormat depthStencilFormat = wgpu::TextureFormat::Undefined;
    wgpu::LoadOp depthLoadOp = wgpu::LoadOp::Undefined;
    wgpu::StoreOp depthStoreOp = wgpu::StoreOp::Undefined;
    bool depthReadOnly = false;
    wgpu::LoadOp stencilLoadOp = wgpu::LoadOp::Undefined;
    wgpu::StoreOp stencilStoreOp = wgpu::StoreOp::Undefined;
    bool stencilReadOnly = false;
    uint32_t sampleCount = 1;
};

struct CachedRenderPass {
    VkRenderPass renderPass = VK_NULL_HANDLE;
    // The subpass callers draw in: 1 after an expand-resolve subpass, else 0.
    uint32_t mainSubpass = 0;
};

// Safe to use from several threads. Render passes are destroyed with the
// store, at once: nothing recorded refers to them after the device.
class RenderPassStore {
  public:
    explicit RenderPassStore(Device* device);
    ~RenderPassStore();
    RenderPassStore(const RenderPassStore&) = delete;
    RenderPassStore& operator=(const RenderPassStore&) = delete;

    // The render pass of `key`, created on the first request. A failed
    // creation is not cached. (An out-parameter: GCC misreads a Result of
    // this small trivially copyable value as possibly uninitialised.)
    MaybeError GetRenderPass(const RenderPassKey& key, CachedRenderPass* renderPass);

    size_t GetCachedCountForTesting();

  private:
    MaybeError CreateRenderPass(const RenderPassKey& key, CachedRenderPass* renderPass);

    Device* mDevice;
    std::mutex mMutex;
    absl::flat_hash_map<RenderPassKey,
                        CachedRenderPass,
                        RenderPassKey::HashFunc,
                        RenderPassKey::EqualityFunc>
        mCache;
};

}  // namespace velt::native::vulkan

#endif  // VELT_NATIVE_VULKAN_RENDERPASSSTOREVK_H_
