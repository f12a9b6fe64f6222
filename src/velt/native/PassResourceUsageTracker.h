// Trackers that collect, while commands are encoded, how each
// synchronization scope uses buffers and texture subresources.
#ifndef VELT_NATIVE_PASSRESOURCEUSAGETRACKER_H_
#define VELT_NATIVE_PASSRESOURCEUSAGETRACKER_H_

#include <array>
#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "velt/native/Aspect.h"
#include "velt/native/PassResourceUsage.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BindGroupBase;
class TextureViewBase;

// Gathers one synchronization scope. Takes no references: the recorded
// commands and bind groups keep the objects alive. Never fails; conflicts
// are found later by ValidateSyncScopeResourceUsage.
class SyncScopeUsageTracker {
  public:
    SyncScopeUsageTracker();
    SyncScopeUsageTracker(SyncScopeUsageTracker&&);
    SyncScopeUsageTracker& operator=(SyncScopeUsageTracker&&);
    ~SyncScopeUsageTracker();

    void BufferUsedAs(BufferBase* buffer,
                      wgpu::BufferUsage usage,
                      wgpu::ShaderStage shaderStages = wgpu::ShaderStage::None);
    // The view's texture over the view's subresources.
    void TextureViewUsedAs(TextureViewBase* view,
                           wgpu::TextureUsage usage,
                           wgpu::ShaderStage shaderStages = wgpu::ShaderStage::None);
    void TextureRangeUsedAs(TextureBase* texture,
                            const SubresourceRange& range,
                            wgpu::TextureUsage usage,
                            wgpu::ShaderStage shaderStages = wgpu::ShaderStage::None);
    // ORs a render bundle's states of `texture` into this scope's.
    void MergeTextureUsage(TextureBase* texture, const TextureSyncStateStorage& textureUsage);
    // An external texture a render bundle binds.
    void ExternalTextureUsed(ExternalTextureBase* externalTexture);
    // Every binding of the group with its visibility as the stages, and the
    // group's external textures.
    void AddBindGroup(BindGroupBase* group);

    // The scope as a record; the tracker is empty afterwards.
    SyncScopeResourceUsage AcquireSyncScopeUsage();

  private:
    TextureSyncStateStorage& TextureStorage(TextureBase* texture);
    // Forgets the recent uses (the states they stand for are gone).
    void ClearRecentUses();

    absl::flat_hash_map<BufferBase*, BufferSyncState> mBufferSyncStates;
    absl::flat_hash_map<TextureBase*, TextureSyncStateStorage> mTextureSyncStates;
    absl::flat_hash_set<ExternalTextureBase*> mExternalTextureUsages;

    // Uses already merged into the states above. Merging one again changes
    // nothing, so a pass that binds the same vertex buffer or group for every
    // draw skips the hash lookups. The objects stay alive while the tracker
    // is filled (the recorded commands hold them), so a pointer cannot come
    // back as another object.
    static constexpr uint32_t kRecentUseCount = 4;
    struct RecentBufferUse {
        BufferBase* buffer = nullptr;
        wgpu::BufferUsage usage = wgpu::BufferUsage::None;
        wgpu::ShaderStage shaderStages = wgpu::ShaderStage::None;
    };
    std::array<RecentBufferUse, kRecentUseCount> mRecentBufferUses{};
    std::array<BindGroupBase*, kRecentUseCount> mRecentBindGroups{};
    uint32_t mNextRecentBufferUse = 0;
    uint32_t mNextRecentBindGroup = 0;
};

// A render pass or render bundle: one scope, plus the queries it writes.
class RenderPassResourceUsageTracker : public SyncScopeUsageTracker {
  public:
    RenderPassResourceUsageTracker();
    RenderPassResourceUsageTracker(RenderPassResourceUsageTracker&&);
    RenderPassResourceUsageTracker& operator=(RenderPassResourceUsageTracker&&);
    ~RenderPassResourceUsageTracker();

    // Marks query `queryIndex` (validated by the caller) as written.
    void TrackQueryAvailability(QuerySetBase* querySet, uint32_t queryIndex);
    // The queries written so far, one flag per query of each set.
    const absl::flat_hash_map<QuerySetBase*, std::vector<bool>>& GetQueryAvailabilityMap() const {
        return mQueryAvailabilities;
    }

    // The pass as a record; the tracker is empty afterwards.
    RenderPassResourceUsage AcquireResourceUsage();

  private:
    absl::flat_hash_map<QuerySetBase*, std::vector<bool>> mQueryAvailabilities;
};

// A compute pass: each dispatch's scope is built by its own
// SyncScopeUsageTracker and added here.
class ComputePassResourceUsageTracker {
  public:
    ComputePassResourceUsageTracker();
    ~ComputePassResourceUsageTracker();

    void AddDispatch(SyncScopeResourceUsage dispatchUsage);
    void AddReferencedBuffer(BufferBase* buffer);
    // The group's buffers, the textures of its views and its external
    // textures.
    void AddReferencedBindGroupResources(BindGroupBase* group);

    // The pass as a record; the tracker is empty afterwards.
    ComputePassResourceUsage AcquireResourceUsage();

  private:
    ComputePassResourceUsage mUsage;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_PASSRESOURCEUSAGETRACKER_H_
