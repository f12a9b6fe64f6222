// The Direct3D 12 command buffer: at submission it replays the frontend's
// recorded stream into the queue's pending command list, recording the
// copies, clears, buffer writes, timestamps, query resolves and debug markers
// that stand outside passes, with the lazy clears and state transitions each
// needs.
#ifndef VELT_NATIVE_D3D12_COMMANDBUFFERD3D12_H_
#define VELT_NATIVE_D3D12_COMMANDBUFFERD3D12_H_

#include <windows.h>

#include <cstdint>

#include "velt/foundation/Ref.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native {
struct BeginComputePassCmd;
struct BeginRenderPassCmd;
struct ComputePassResourceUsage;
struct CopyBufferToTextureCmd;
struct CopyTextureToBufferCmd;
struct CopyTextureToTextureCmd;
struct SyncScopeResourceUsage;
}  // namespace velt::native

namespace velt::native::d3d12 {

class BindGroupStateTracker;
class Buffer;
class CommandRecordingContext;
class Device;
class QuerySet;

class CommandBuffer final : public CommandBufferBase {
  public:
    // Takes the finished encoder's recording; cannot fail.
    static Ref<CommandBuffer> Create(CommandEncoder* encoder,
                                     const CommandBufferDescriptor* descriptor);

    // Replays the whole stream into `context`'s command list, in order.
    // Commands of zero size record nothing. The first error (a lazy clear,
    // an upload reservation, a command this backend cannot record yet) stops
    // the replay and is returned; what was recorded before it stays in the
    // list.
    MaybeError RecordCommands(CommandRecordingContext* context);

  private:
    using CommandBufferBase::CommandBufferBase;
    ~CommandBuffer() override;

    // Records the pass's commands from the stream up to its end command;
    // each dispatch is prepared with the next scope of `usage`, a dispatch
    // of zero workgroups consuming its scope and recording nothing.
    MaybeError RecordComputePass(CommandRecordingContext* context,
                                 BindGroupStateTracker* tracker,
                                 const BeginComputePassCmd& pass,
                                 const ComputePassResourceUsage& usage);
    // Records a pass whose resources PrepareSyncScope already prepared;
    // `storageWrite` tells whether the pass writes storage resources.
    MaybeError RecordRenderPass(CommandRecordingContext* context,
                                BindGroupStateTracker* tracker,
                                const BeginRenderPassCmd& pass,
                                bool storageWrite);

    // The copies that involve a texture; each is called only for a copy of
    // non-empty extent.
    MaybeError RecordCopyBufferToTexture(CommandRecordingContext* context,
                                         const CopyBufferToTextureCmd& copy);
    MaybeError RecordCopyTextureToBuffer(CommandRecordingContext* context,
                                         const CopyTextureToBufferCmd& copy);
    MaybeError RecordCopyTextureToTexture(CommandRecordingContext* context,
                                          const CopyTextureToTextureCmd& copy);
    // Zero-fills the destination range first when the toggle
    // clear_buffer_before_resolve_queries is on or a query of the range was
    // never written, then resolves the written ones.
    MaybeError RecordResolveQuerySet(CommandRecordingContext* context,
                                     QuerySet* querySet,
                                     uint32_t firstQuery,
                                     uint32_t queryCount,
                                     Buffer* destination,
                                     uint64_t destinationOffset);
};

// Brings the resources of one synchronization scope (a render pass, or one
// dispatch) to their usage in it: lazy clears first, then every barrier
// they need in a single ResourceBarrier call. When `storageWrite` is given
// it tells whether the scope writes a storage buffer or texture. Returns the
// first lazy-clear error, before any barrier is recorded.
MaybeError PrepareSyncScope(CommandRecordingContext* context,
                            const SyncScopeResourceUsage& scope,
                            bool* storageWrite);

// Records one ResolveQueryData per run of consecutive written queries of
// [firstQuery, firstQuery + queryCount), each at destinationOffset + 8 *
// (run start - firstQuery). The never-written ones are left as they are.
void ResolveAvailableQueries(ID3D12GraphicsCommandList* commandList,
                             QuerySet* querySet,
                             uint32_t firstQuery,
                             uint32_t queryCount,
                             Buffer* destination,
                             uint64_t destinationOffset);

// Debug markers and groups: PIX events (colour 0xff000000) when the PIX
// runtime is loaded; without it they record nothing.
void InsertDebugMarker(Device* device, ID3D12GraphicsCommandList* commandList, const char* text);
void PushDebugGroup(Device* device, ID3D12GraphicsCommandList* commandList, const char* text);
void PopDebugGroup(Device* device, ID3D12GraphicsCommandList* commandList);

// Ends the timestamp query `queryIndex` of `querySet`: the GPU writes its
// tick count there.
void WriteTimestamp(ID3D12GraphicsCommandList* commandList,
                    QuerySet* querySet,
                    uint32_t queryIndex);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_COMMANDBUFFERD3D12_H_
