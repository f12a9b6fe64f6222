// Replay of a command buffer's recorded stream into a Direct3D 12 command list.
#include "velt/native/d3d12/CommandBufferD3D12.h"

#include <cstring>
#include <vector>

#include "velt/native/Commands.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/CommandBufferReplayD3D.h"
#include "velt/native/d3d12/BindGroupStateTrackerD3D12.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/BufferTextureCopyD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"
#include "velt/native/d3d12/QuerySetD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {

namespace {

// PIX's colour argument: opaque black, the colour of every marker.
constexpr UINT64 kPixEventColor = 0xff000000;

// The cast is unchecked, so the buffer must be one of this backend's own. The frontend commands
// and usage lists hold BufferBase pointers, and the recording code here goes through this helper
// to reach the Direct3D 12 methods.
Buffer* AsD3D12Buffer(BufferBase* buffer) {
    return static_cast<Buffer*>(buffer);
}

// Tests one bit of the mask, so it is true for Storage alone and for Storage combined with other
// usages.
bool HasStorageBufferUsage(wgpu::BufferUsage usage) {
    return (static_cast<uint64_t>(usage) & static_cast<uint64_t>(wgpu::BufferUsage::Storage)) != 0;
}

// Whether query `index` of the set was written by a recorded command.
// Counted at 64 bits: without validation a range may pass the set's end,
// and such queries count as never written.
bool IsQueryAvailable(const std::vector<bool>& availability, uint64_t index) {
    // The size test has to come first, since it keeps the vector from being indexed past its end.
    // With 4 entries, index 4 gives false without a read.
    return index < availability.size() && availability[index];
}

}  // namespace

Ref<CommandBuffer> CommandBuffer::Create(CommandEncoder* encoder,
                                         const CommandBufferDescriptor* descriptor) {
    return AcquireRef(new CommandBuffer(encoder, descriptor));
}

CommandBuffer::~CommandBuffer() = default;

// Readies everything a scope uses before its commands are recorded. Lazy initialisation runs
// resource by resource, while the transitions are gathered into one list and recorded together at
// the end. `storageWrite` may be null; otherwise it is set only on success, so a caller must not
// rely on it after an error.
MaybeError PrepareSyncScope(CommandRecordingContext* context,
                            const SyncScopeResourceUsage& scope,
                            bool* storageWrite) {
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    wgpu::BufferUsage bufferUsages = wgpu::BufferUsage::None;
    for (size_t i = 0; i < scope.buffers.size(); ++i) {
        Buffer* buffer = AsD3D12Buffer(scope.buffers[i]);
        const wgpu::BufferUsage usage = scope.bufferSyncStates[i].usage;
        // Comes before the transition is worked out, so a clear recorded here precedes the barrier
        // that moves the buffer to the scope's usage.
        VELT_TRY(buffer->InitializeContentsIfNeeded(context));
        D3D12_RESOURCE_BARRIER barrier;
        // `barrier` starts out uninitialised and is kept only when the call reports that a
        // transition is needed.
        if (buffer->PrepareStateTransition(context, &barrier, usage)) {
            barriers.push_back(barrier);
        }
        // Collected over the whole scope: a single storage buffer among many is enough to set
        // `storageWrite` below.
        bufferUsages |= usage;
    }
    wgpu::TextureUsage textureUsages = wgpu::TextureUsage::None;
    for (size_t i = 0; i < scope.textures.size(); ++i) {
        auto* texture = static_cast<Texture*>(scope.textures[i]);
        const TextureSyncStateStorage& states = scope.textureSyncStates[i];
        // Render attachments are initialised by the pass's load operations
        // (after LazyClearRenderPassAttachments) instead.
        VELT_TRY(states.Iterate([&](const SubresourceRange& range,
                                    const TextureSyncState& state) -> MaybeError {
            // Recorded ahead of the early return, so that subresources used only as attachments
            // are counted too.
            textureUsages |= state.usage;
            // Masking out RenderAttachment leaves None for a range used only as an attachment,
            // which is then skipped. A range used as RenderAttachment and TextureBinding together
            // still has TextureBinding left and is initialised here.
            if ((state.usage & ~wgpu::TextureUsage::RenderAttachment) == wgpu::TextureUsage::None) {
                return {};
            }
            return texture->InitializeSubresourcesIfNeeded(context, range);
        }));
        // Runs once all ranges of the texture have been initialised, for the same reason as with
        // buffers: the clears come first in the command list, then the transitions to the scope's
        // usages.
        texture->CollectPassTransitions(context, &barriers, states);
    }
    // A scope whose resources are already in the right states records no barrier call at all.
    if (!barriers.empty()) {
        context->GetCommandList()->ResourceBarrier(static_cast<UINT>(barriers.size()),
                                                   barriers.data());
    }
    if (storageWrite != nullptr) {
        *storageWrite = HasStorageBufferUsage(bufferUsages) ||
                        (textureUsages &
                         (wgpu::TextureUsage::StorageBinding | kWriteOnlyStorageTextureUsage)) !=
                            wgpu::TextureUsage::None;
    }
    return {};
}

// Splits the range into runs of consecutive available queries and records one resolve for each
// run. Every result keeps the slot of its query, so the slots of unavailable queries are left
// untouched and the caller must have zeroed them. With firstQuery 2, queryCount 5 and queries 2, 3
// and 5 available, queries 2 and 3 go to offset 0 and query 5 goes to offset 24, both relative to
// destinationOffset.
void ResolveAvailableQueries(ID3D12GraphicsCommandList* commandList,
                             QuerySet* querySet,
                             uint32_t firstQuery,
                             uint32_t queryCount,
                             Buffer* destination,
                             uint64_t destinationOffset) {
    const std::vector<bool>& availability = querySet->GetQueryAvailability();
    // One past the last query, widened before the addition so that a large firstQuery plus
    // queryCount cannot wrap at 32 bits.
    const uint64_t end = uint64_t{firstQuery} + queryCount;
    uint64_t i = firstQuery;
    while (i < end) {
        if (!IsQueryAvailable(availability, i)) {
            ++i;
            continue;
        }
        const uint64_t runStart = i;
        // Stops at the first unavailable query or at the end of the range. `i` stays there, so the
        // outer loop carries on from that point and no query is resolved twice.
        while (i < end && IsQueryAvailable(availability, i)) {
            ++i;
        }
        // Available queries lie within the set, so their indices fit in 32
        // bits.
        commandList->ResolveQueryData(
            querySet->GetQueryHeap(), querySet->GetD3D12QueryType(), static_cast<UINT>(runStart),
            static_cast<UINT>(i - runStart), destination->GetD3D12Resource(),
            destinationOffset + (runStart - firstQuery) * sizeof(uint64_t));
    }
}

// A timestamp in Direct3D 12 is taken by EndQuery alone, with no matching BeginQuery. The query
// set must therefore be a timestamp set, and queryIndex must lie within its heap.
void WriteTimestamp(ID3D12GraphicsCommandList* commandList,
                    QuerySet* querySet,
                    uint32_t queryIndex) {
    commandList->EndQuery(querySet->GetQueryHeap(), D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
}

// Without the PIX event functions the marker is silently dropped; labels never make a recording
// fail.
void InsertDebugMarker(Device* device, ID3D12GraphicsCommandList* commandList, const char* text) {
    PlatformFunctions* functions = device->GetFunctions();
    if (functions->HasPixEventFunctions()) {
        functions->PIXSetMarkerOnCommandList(commandList, kPixEventColor, text);
    }
}

// Makes the same check as PopDebugGroup, so a group's begin and end are either both recorded or
// both left out.
void PushDebugGroup(Device* device, ID3D12GraphicsCommandList* commandList, const char* text) {
    PlatformFunctions* functions = device->GetFunctions();
    if (functions->HasPixEventFunctions()) {
        functions->PIXBeginEventOnCommandList(commandList, kPixEventColor, text);
    }
}

// Takes no text, since PIX closes the most recently opened event. The caller must keep pushes and
// pops balanced.
void PopDebugGroup(Device* device, ID3D12GraphicsCommandList* commandList) {
    PlatformFunctions* functions = device->GetFunctions();
    if (functions->HasPixEventFunctions()) {
        functions->PIXEndEventOnCommandList(commandList);
    }
}

// The order matters: lazy initialisation, then the zero fill, then the transition, then the
// resolve. Each step that clears memory has to be recorded ahead of the one that writes the query
// results, or it would wipe them.
MaybeError CommandBuffer::RecordResolveQuerySet(CommandRecordingContext* context,
                                                QuerySet* querySet,
                                                uint32_t firstQuery,
                                                uint32_t queryCount,
                                                Buffer* destination,
                                                uint64_t destinationOffset) {
    auto* device = static_cast<Device*>(GetDevice());
    // Each query resolves to one 64-bit value, so 3 queries take 24 bytes. The count is widened
    // before the multiplication to keep it from overflowing.
    const uint64_t size = uint64_t{queryCount} * sizeof(uint64_t);
    bool cleared = false;
    VELT_TRY_ASSIGN(cleared,
                    destination->InitializeContentsForWrite(context, destinationOffset, size));
    (void)cleared;

    const std::vector<bool>& availability = querySet->GetQueryAvailability();
    bool allAvailable = true;
    // Ends at the first query that is not available. A range reaching past the end of the set also
    // ends up false, and so gets zeroed. An empty range stays true.
    for (uint64_t i = firstQuery; i < uint64_t{firstQuery} + queryCount && allAvailable; ++i) {
        allAvailable = IsQueryAvailable(availability, i);
    }
    // ResolveQueryData writes only the queries it is given, whereas WebGPU
    // resolves a query never written as 0.
    if (!allAvailable || device->IsToggleEnabled(Toggle::ClearBufferBeforeResolveQueries)) {
        // Fills the whole range, not just the gaps; the resolve then overwrites the slots of the
        // available queries.
        VELT_TRY(device->ZeroFillBuffer(context, destination, destinationOffset, size));
    }
    // Placed after the clears, so that whatever state they leave the buffer in, it is ready for
    // ResolveQueryData.
    destination->TransitionNow(context, wgpu::BufferUsage::QueryResolve);
    ResolveAvailableQueries(context->GetCommandList(), querySet, firstQuery, queryCount,
                            destination, destinationOffset);
    return {};
}

// Texture copies: lazy clears, transitions, copy splitting and the
// temporary-buffer workarounds live with the texture code.
MaybeError CommandBuffer::RecordCopyBufferToTexture(CommandRecordingContext* context,
                                                    const CopyBufferToTextureCmd& cmd) {
    // The namespace is spelled out because the member function of the same name hides the free one
    // inside this class. The same goes for the two copies below.
    return d3d12::RecordCopyBufferToTexture(context, cmd.source, cmd.destination, cmd.copySize);
}

MaybeError CommandBuffer::RecordCopyTextureToBuffer(CommandRecordingContext* context,
                                                    const CopyTextureToBufferCmd& cmd) {
    return d3d12::RecordCopyTextureToBuffer(context, cmd.source, cmd.destination, cmd.copySize);
}

MaybeError CommandBuffer::RecordCopyTextureToTexture(CommandRecordingContext* context,
                                                     const CopyTextureToTextureCmd& cmd) {
    return d3d12::RecordCopyTextureToTexture(context, cmd.source, cmd.destination, cmd.copySize);
}

// Sets up the descriptor heaps and trackers that all passes of this command buffer share, then
// lets the shared walk call back into Recorder for each top-level command.
MaybeError CommandBuffer::RecordCommands(CommandRecordingContext* context) {
    auto* device = static_cast<Device*>(GetDevice());
    // Bound before the first pass: only passes read descriptors, and a
    // command buffer of copies leaves the list's heaps alone.
    DescriptorHeapBinding heaps(device);
    // Both trackers point at the same heap binding, so compute and render passes agree on which
    // heaps are bound.
    BindGroupStateTracker computeTracker(device, &heaps, BindPointKind::Compute);
    BindGroupStateTracker renderTracker(device, &heaps, BindPointKind::Graphics);

    // What Direct3D 12 records for each top-level command; the walk itself is
    // shared with Direct3D 11.
    struct Recorder {
        // Plain pointers, none of them owned. They refer to this command buffer, its device, the
        // caller's context and locals of RecordCommands, so a Recorder must not be kept beyond
        // that call.
        CommandBuffer* self;
        Device* device;
        CommandRecordingContext* context;
        DescriptorHeapBinding* heaps;
        BindGroupStateTracker* computeTracker;
        BindGroupStateTracker* renderTracker;

        // Unlike a render pass, nothing is transitioned here. In WebGPU every dispatch is a usage
        // scope of its own, so the usages are handed on to RecordComputePass.
        MaybeError BeginComputePass(BeginComputePassCmd* cmd,
                                    const ComputePassResourceUsage& usage) {
            // Whichever kind of pass comes first does the binding.
            if (!heaps->AreHeapsBound()) {
                heaps->BindDescriptorHeaps(context->GetCommandList());
            }
            return self->RecordComputePass(context, computeTracker, *cmd, usage);
        }

        // A render pass is a single usage scope in WebGPU, so all its resources are prepared
        // before the pass is recorded. `cmd` is not const because the lazy clear may change its
        // load operations, which has to happen before RecordRenderPass reads them.
        MaybeError BeginRenderPass(BeginRenderPassCmd* cmd, const SyncScopeResourceUsage& scope) {
            if (!heaps->AreHeapsBound()) {
                heaps->BindDescriptorHeaps(context->GetCommandList());
            }
            bool storageWrite = false;
            VELT_TRY(PrepareSyncScope(context, scope, &storageWrite));
            // An attachment loaded over contents never written loads a
            // clear instead; what the pass stores becomes initialised.
            LazyClearRenderPassAttachments(cmd);
            return self->RecordRenderPass(context, renderTracker, *cmd, storageWrite);
        }

        MaybeError ClearBuffer(const ClearBufferCmd& cmd) {
            Buffer* buffer = AsD3D12Buffer(cmd.buffer.Get());
            bool cleared = false;
            VELT_TRY_ASSIGN(cleared,
                            buffer->InitializeContentsForWrite(context, cmd.offset, cmd.size));
            // The lazy initialisation has just zeroed the whole buffer.
            if (cleared) {
                return {};
            }
            // A false `cleared` does not mean that the range already holds zeros, so it is filled
            // explicitly.
            return device->ZeroFillBuffer(context, buffer, cmd.offset, cmd.size);
        }

        MaybeError CopyBufferToBuffer(const CopyBufferToBufferCmd& cmd) {
            ID3D12GraphicsCommandList* commandList = context->GetCommandList();
            Buffer* source = AsD3D12Buffer(cmd.source.Get());
            Buffer* destination = AsD3D12Buffer(cmd.destination.Get());
            // The copy reads the source, so its contents must be defined first. The destination is
            // instead told which range is about to be overwritten.
            VELT_TRY(source->InitializeContentsIfNeeded(context));
            bool cleared = false;
            VELT_TRY_ASSIGN(cleared, destination->InitializeContentsForWrite(
                                         context, cmd.destinationOffset, cmd.size));
            (void)cleared;
            // Both transitions in one call.
            D3D12_RESOURCE_BARRIER barriers[2];
            // Doubles as the index of the next free slot: if only the destination needs a
            // transition, its barrier lands in barriers[0].
            UINT barrierCount = 0;
            if (source->PrepareStateTransition(context, &barriers[barrierCount],
                                               wgpu::BufferUsage::CopySrc)) {
                ++barrierCount;
            }
            if (destination->PrepareStateTransition(context, &barriers[barrierCount],
                                                    wgpu::BufferUsage::CopyDst)) {
                ++barrierCount;
            }
            if (barrierCount > 0) {
                commandList->ResourceBarrier(barrierCount, barriers);
            }
            // CopyResource copies the whole resource, so it needs two
            // resources of the same allocated size, copied whole.
            if (cmd.sourceOffset == 0 && cmd.destinationOffset == 0 &&
                source->GetSize() == cmd.size && destination->GetSize() == cmd.size &&
                source->GetAllocatedSize() == destination->GetAllocatedSize()) {
                commandList->CopyResource(destination->GetD3D12Resource(),
                                          source->GetD3D12Resource());
            } else {
                // Also used for a whole-buffer copy when the allocations differ. Two 100-byte
                // buffers allocated at 256 and 512 bytes come here, and only the 100 bytes are
                // copied.
                commandList->CopyBufferRegion(destination->GetD3D12Resource(),
                                              cmd.destinationOffset, source->GetD3D12Resource(),
                                              cmd.sourceOffset, cmd.size);
            }
            return {};
        }

        MaybeError CopyBufferToTexture(const CopyBufferToTextureCmd& cmd) {
            return self->RecordCopyBufferToTexture(context, cmd);
        }

        MaybeError CopyTextureToBuffer(const CopyTextureToBufferCmd& cmd) {
            return self->RecordCopyTextureToBuffer(context, cmd);
        }

        MaybeError CopyTextureToTexture(const CopyTextureToTextureCmd& cmd) {
            return self->RecordCopyTextureToTexture(context, cmd);
        }

        // Any type other than the first two is handled as a pop, which ignores `text`.
        void DebugMarker(Command type, const char* text) {
            ID3D12GraphicsCommandList* commandList = context->GetCommandList();
            if (type == Command::InsertDebugMarker) {
                InsertDebugMarker(device, commandList, text);
            } else if (type == Command::PushDebugGroup) {
                PushDebugGroup(device, commandList, text);
            } else {
                PopDebugGroup(device, commandList);
            }
        }

        MaybeError ResolveQuerySet(const ResolveQuerySetCmd& cmd) {
            return self->RecordResolveQuerySet(
                context, static_cast<QuerySet*>(cmd.querySet.Get()), cmd.firstQuery, cmd.queryCount,
                AsD3D12Buffer(cmd.destination.Get()), cmd.destinationOffset);
        }

        MaybeError WriteBuffer(const WriteBufferCmd& cmd, const uint8_t* data) {
            StagingSlice slice;
            // Allocated before anything is recorded, so a failure here returns with the
            // destination untouched.
            VELT_TRY_ASSIGN(slice, device->GetDynamicUploader()->Allocate(cmd.size, 4));
            // The bytes are copied into upload memory now, while the GPU copy recorded below runs
            // later. `data` is not needed once this call returns.
            std::memcpy(slice.mappedBytes, data, static_cast<size_t>(cmd.size));
            Buffer* buffer = AsD3D12Buffer(cmd.buffer.Get());
            bool cleared = false;
            // The result is ignored, unlike in ClearBuffer: the data still has to be written even
            // if the buffer has just been zeroed.
            VELT_TRY_ASSIGN(cleared,
                            buffer->InitializeContentsForWrite(context, cmd.offset, cmd.size));
            (void)cleared;
            return device->RecordStagingBufferCopy(context, slice.uploadBuffer.Get(),
                                                   slice.bufferOffset, buffer, cmd.offset,
                                                   cmd.size);
        }

        MaybeError WriteTimestamp(const WriteTimestampCmd& cmd) {
            // Qualified because this method has the same name as the free function and would hide
            // it.
            d3d12::WriteTimestamp(context->GetCommandList(),
                                  static_cast<QuerySet*>(cmd.querySet.Get()), cmd.queryIndex);
            return {};
        }

        // The pass recorders consume these; a stream with one outside a pass
        // is skipped over it.
        MaybeError CommandOutsidePass(CommandIterator* commands, Command type) {
            // Moves the iterator past the command's contents, so that the walk finds the next
            // command where it expects it.
            SkipCommand(commands, type);
            return {};
        }
    };
    // Aggregate initialisation goes by position, so these values must stay in the order in which
    // the fields are declared.
    Recorder recorder{this, device, context, &heaps, &computeTracker, &renderTracker};
    return d3d::ReplayCommandBuffer(GetCommands(), GetResourceUsages(), &recorder);
}

}  // namespace velt::native::d3d12
