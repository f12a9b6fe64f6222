// The usage records of command encoding: how each synchronization scope uses
// its buffers and texture subresources, per render pass, per compute-pass
// dispatch and per command buffer.
#ifndef VELT_NATIVE_PASSRESOURCEUSAGE_H_
#define VELT_NATIVE_PASSRESOURCEUSAGE_H_

#include <vector>

#include "absl/container/flat_hash_set.h"
#include "velt/native/SubresourceStorage.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class BufferBase;
class ExternalTextureBase;
class QuerySetBase;
class TextureBase;

// Usage bits above the API's that only usage records hold. A read-write
// storage binding records the API bit (Storage, StorageBinding).
inline constexpr wgpu::BufferUsage kInternalStorageBufferUsage =
    static_cast<wgpu::BufferUsage>(0x80000000);
inline constexpr wgpu::BufferUsage kReadOnlyStorageBufferUsage =
    static_cast<wgpu::BufferUsage>(0x40000000);
// The buffer the backend itself reads indirect arguments from.
inline constexpr wgpu::BufferUsage kBackendIndirectBufferUsage =
    static_cast<wgpu::BufferUsage>(0x10000000);
// A pass's resolve target read back through a sampled binding of the
// internal resolve sample type while the same pass writes it.
inline constexpr wgpu::TextureUsage kResolveAttachmentLoadUsage =
    static_cast<wgpu::TextureUsage>(0x02000000);

// How a buffer is used within one synchronization scope: the OR of every
// usage and of the shader stages that bind it.
struct BufferSyncState {
    wgpu::BufferUsage usage = wgpu::BufferUsage::None;
    wgpu::ShaderStage shaderStages = wgpu::ShaderStage::None;
};

// The same for one texture subresource.
struct TextureSyncState {
    wgpu::TextureUsage usage = wgpu::TextureUsage::None;
    wgpu::ShaderStage shaderStages = wgpu::ShaderStage::None;

    bool operator==(const TextureSyncState&) const = default;
};

using TextureSyncStateStorage = SubresourceStorage<TextureSyncState>;

// The finished record of one synchronization scope; element i of each state
// vector belongs to element i of the object vector before it. The order is
// the tracker's hash order, which is not defined.
struct SyncScopeResourceUsage {
    SyncScopeResourceUsage();
    SyncScopeResourceUsage(SyncScopeResourceUsage&&);
    SyncScopeResourceUsage& operator=(SyncScopeResourceUsage&&);
    ~SyncScopeResourceUsage();

    std::vector<BufferBase*> buffers;
    std::vector<BufferSyncState> bufferSyncStates;
    std::vector<TextureBase*> textures;
    std::vector<TextureSyncStateStorage> textureSyncStates;
    std::vector<ExternalTextureBase*> externalTextures;
};

// A render pass (or render bundle): one scope, plus the queries it writes,
// one bit per query of each set.
struct RenderPassResourceUsage : SyncScopeResourceUsage {
    RenderPassResourceUsage();
    RenderPassResourceUsage(RenderPassResourceUsage&&);
    RenderPassResourceUsage& operator=(RenderPassResourceUsage&&);
    ~RenderPassResourceUsage();

    std::vector<QuerySetBase*> querySets;
    std::vector<std::vector<bool>> queryAvailabilities;
};

// A compute pass: one scope per dispatch in recording order, and every
// resource the pass refers to, dispatched or not.
struct ComputePassResourceUsage {
    ComputePassResourceUsage();
    ComputePassResourceUsage(ComputePassResourceUsage&&);
    ComputePassResourceUsage& operator=(ComputePassResourceUsage&&);
    ~ComputePassResourceUsage();

    std::vector<SyncScopeResourceUsage> dispatchUsages;
    absl::flat_hash_set<BufferBase*> referencedBuffers;
    absl::flat_hash_set<TextureBase*> referencedTextures;
    absl::flat_hash_set<ExternalTextureBase*> referencedExternalTextures;
};

using RenderPassUsages = std::vector<RenderPassResourceUsage>;
using ComputePassUsages = std::vector<ComputePassResourceUsage>;

// Everything a command buffer uses: its passes in encoding order and what the
// commands outside passes use.
struct CommandBufferResourceUsage {
    CommandBufferResourceUsage();
    CommandBufferResourceUsage(CommandBufferResourceUsage&&);
    CommandBufferResourceUsage& operator=(CommandBufferResourceUsage&&);
    ~CommandBufferResourceUsage();

    RenderPassUsages renderPasses;
    ComputePassUsages computePasses;
    absl::flat_hash_set<BufferBase*> topLevelBuffers;
    absl::flat_hash_set<TextureBase*> topLevelTextures;
    absl::flat_hash_set<QuerySetBase*> usedQuerySets;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_PASSRESOURCEUSAGE_H_
