// Replay of a command buffer's recorded stream on the Direct3D 11 immediate
// context: the commands outside passes and the compute passes.
#include "velt/native/d3d11/CommandBufferD3D11.h"

#include <string>
#include <utility>

#include "velt/foundation/WindowsUtils.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Error.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d/CommandBufferReplayD3D.h"
#include "velt/native/d3d11/BindGroupTrackerD3D11.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/ComputePipelineD3D11.h"
#include "velt/native/d3d11/QuerySetD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {

namespace {

// The cast is not checked at run time, so the buffer must belong to this backend; the commands of
// a Direct3D 11 command buffer refer to this device's own objects.
Buffer* AsD3D11Buffer(BufferBase* buffer) {
    return static_cast<Buffer*>(buffer);
}

Texture* AsD3D11Texture(TextureBase* texture) {
    return static_cast<Texture*>(texture);
}

// Texture usages whose contents the pass itself defines: render and storage
// attachments are loaded or cleared by the pass's load operations.
constexpr wgpu::TextureUsage kAttachmentUsages =
    wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::StorageAttachment;

// Walks the texture's recorded states range by range and initialises those read or written by
// something other than an attachment. A range used as TextureBinding keeps that bit after the mask
// and is initialised, while one used as RenderAttachment alone masks to None and is left to the
// load operation.
MaybeError InitializeUsedSubresources(const ScopedCommandRecordingContext* context,
                                      Texture* texture,
                                      const TextureSyncStateStorage& states) {
    return states.Iterate(
        [&](const SubresourceRange& range, const TextureSyncState& state) -> MaybeError {
            if ((state.usage & ~kAttachmentUsages) == wgpu::TextureUsage::None) {
                return {};
            }
            return texture->InitializeSubresourcesIfNeeded(context, range);
        });
}

}  // namespace

MaybeError UnimplementedCommandError(const char* text) {
    return VELT_INTERNAL_ERROR("Unimplemented: %s", text);
}

Ref<CommandBuffer> CommandBuffer::Create(CommandEncoder* encoder,
                                         const CommandBufferDescriptor* descriptor) {
    return AcquireRef(new CommandBuffer(encoder, descriptor));
}

CommandBuffer::~CommandBuffer() = default;

// The scope's `textures` and `textureSyncStates` run in parallel: entry i of one describes entry i
// of the other. Initialising a texture may already write to it, so both pass handlers of Execute
// wait for shared access to the scope's textures before they call this.
MaybeError InitializeSyncScopeResources(const ScopedCommandRecordingContext* context,
                                        const SyncScopeResourceUsage& scope) {
    for (size_t i = 0; i < scope.textures.size(); ++i) {
        VELT_TRY(InitializeUsedSubresources(context, AsD3D11Texture(scope.textures[i]),
                                            scope.textureSyncStates[i]));
    }
    for (BufferBase* buffer : scope.buffers) {
        // Initialisation comes before the stamp, so a buffer whose initialisation fails returns
        // its error without being marked as used.
        VELT_TRY(AsD3D11Buffer(buffer)->InitializeContentsIfNeeded(context));
        buffer->TrackUsage();
    }
    return {};
}

void ApplyDebugMarker(const ScopedCommandRecordingContext* context,
                      Command type,
                      const char* text) {
    ID3DUserDefinedAnnotation* annotation = context->GetD3DUserDefinedAnnotation();
    // Without an annotation interface markers are dropped silently, since they affect debugging
    // tools and not results. Callers must still have consumed the record, as
    // ReplayDebugMarkerCommand does.
    if (annotation == nullptr) {
        return;
    }
    // Handled before the text is converted, because a pop carries no text and `text` is nullptr
    // here.
    if (type == Command::PopDebugGroup) {
        annotation->EndEvent();
        return;
    }
    // The annotation interface takes UTF-16 strings, while the stream holds UTF-8.
    const std::wstring wide = UTF8ToWide(text);
    if (type == Command::InsertDebugMarker) {
        annotation->SetMarker(wide.c_str());
    } else {
        // What remains is PushDebugGroup, whose event stays open until the EndEvent of its
        // matching pop.
        annotation->BeginEvent(wide.c_str());
    }
}

// The iterator moves forward only as records and data are taken from it, so both are consumed here
// whether or not an annotation interface exists. Leaving either behind would make the next
// NextCommandId read from the middle of this command.
void ReplayDebugMarkerCommand(const ScopedCommandRecordingContext* context,
                              CommandIterator* commands,
                              Command type) {
    if (type == Command::PopDebugGroup) {
        // The record's contents are not needed, but taking it moves the iterator on to the next
        // command.
        commands->NextCommand<PopDebugGroupCmd>();
        ApplyDebugMarker(context, type, nullptr);
        return;
    }
    // InsertDebugMarker and PushDebugGroup share their record's layout: the
    // text's length, then the text and its NUL.
    uint32_t length = 0;
    if (type == Command::InsertDebugMarker) {
        length = commands->NextCommand<InsertDebugMarkerCmd>()->length;
    } else {
        length = commands->NextCommand<PushDebugGroupCmd>()->length;
    }
    // The NUL is part of the stored data and has to be consumed with the text: a length of 4 takes
    // 5 chars. Widening to size_t before the addition keeps the sum from being computed in 32
    // bits.
    ApplyDebugMarker(context, type, commands->NextData<char>(size_t{length} + 1));
}

// Hands the shared walk a local Recorder whose methods do the work for each kind of command. The
// two pass methods go on to read the pass's commands from the same iterator, so control comes back
// to the walk with the pass already consumed. An error returned by a method ends the replay, and
// later commands are not issued.
MaybeError CommandBuffer::Execute(const ScopedSwapStateCommandRecordingContext* context) {
    // What Direct3D 11 does with each top-level command; the walk itself is
    // shared with Direct3D 12.
    struct Recorder {
        CommandBuffer* self;
        const ScopedSwapStateCommandRecordingContext* context;

        // Prepares the resources of the whole pass before its first dispatch is issued: buffers
        // are stamped, shared textures waited for, and every dispatch's scope initialised.
        // ExecuteComputePass can then replay the commands without looking at the scopes again.
        MaybeError BeginComputePass(BeginComputePassCmd*, const ComputePassResourceUsage& usage) {
            // Buffers used outside bind groups, such as indirect dispatch
            // buffers.
            for (BufferBase* buffer : usage.referencedBuffers) {
                buffer->TrackUsage();
            }
            for (TextureBase* texture : usage.referencedTextures) {
                VELT_TRY(AsD3D11Texture(texture)->WaitForSharedAccess(context));
            }
            for (const SyncScopeResourceUsage& scope : usage.dispatchUsages) {
                for (TextureBase* texture : scope.textures) {
                    // The wait has to come before InitializeSyncScopeResources, whose lazy clears
                    // may already touch these textures.
                    VELT_TRY(AsD3D11Texture(texture)->WaitForSharedAccess(context));
                }
                VELT_TRY(InitializeSyncScopeResources(context, scope));
            }
            return self->ExecuteComputePass(context);
        }

        MaybeError BeginRenderPass(BeginRenderPassCmd* cmd, const SyncScopeResourceUsage& scope) {
            for (TextureBase* texture : scope.textures) {
                VELT_TRY(AsD3D11Texture(texture)->WaitForSharedAccess(context));
            }
            // External textures keep their planes as views, apart from the scope's own texture
            // list, so the textures behind those views are waited for separately. A view slot may
            // be empty and is then skipped.
            for (ExternalTextureBase* external : scope.externalTextures) {
                for (const Ref<TextureViewBase>& view : external->GetTextureViews()) {
                    if (view != nullptr) {
                        VELT_TRY(AsD3D11Texture(view->GetTexture())->WaitForSharedAccess(context));
                    }
                }
            }
            // Runs once all waits are done and before the pass begins, since a lazy clear cannot
            // be issued in the middle of the pass's drawing without disturbing it.
            VELT_TRY(InitializeSyncScopeResources(context, scope));
            return self->ExecuteRenderPass(cmd, context);
        }

        MaybeError ClearBuffer(const ClearBufferCmd& cmd) {
            Buffer* buffer = AsD3D11Buffer(cmd.buffer.Get());
            // The 0 is the value to fill with; the byte range follows it. Clearing 4 bytes at
            // offset 4 leaves bytes 0 to 3 and everything from byte 8 on as they were.
            VELT_TRY(buffer->Clear(context, 0, cmd.offset, cmd.size));
            buffer->TrackUsage();
            return {};
        }

        MaybeError CopyBufferToBuffer(const CopyBufferToBufferCmd& cmd) {
            VELT_TRY(Buffer::Copy(context, AsD3D11Buffer(cmd.source.Get()), cmd.sourceOffset,
                                  cmd.size, AsD3D11Buffer(cmd.destination.Get()),
                                  cmd.destinationOffset));
            // Both ends are stamped, the source too, because the GPU may still be reading it after
            // this call returns.
            cmd.source->TrackUsage();
            cmd.destination->TrackUsage();
            return {};
        }

        MaybeError CopyBufferToTexture(const CopyBufferToTextureCmd& cmd) {
            return self->ExecuteCopyBufferToTexture(context, cmd);
        }

        MaybeError CopyTextureToBuffer(const CopyTextureToBufferCmd& cmd) {
            return self->ExecuteCopyTextureToBuffer(context, cmd);
        }

        MaybeError CopyTextureToTexture(const CopyTextureToTextureCmd& cmd) {
            // Either end may be a shared texture, so both waits come before the copy is issued.
            VELT_TRY(AsD3D11Texture(cmd.source.texture.Get())->WaitForSharedAccess(context));
            VELT_TRY(AsD3D11Texture(cmd.destination.texture.Get())->WaitForSharedAccess(context));
            return Texture::Copy(context, cmd);
        }

        // The walk has already taken the record and its text, so this calls ApplyDebugMarker
        // directly; ReplayDebugMarkerCommand would consume a second record.
        void DebugMarker(Command type, const char* text) { ApplyDebugMarker(context, type, text); }

        MaybeError ResolveQuerySet(const ResolveQuerySetCmd& cmd) {
            VELT_TRY(static_cast<QuerySet*>(cmd.querySet.Get())
                         ->Resolve(context, cmd.firstQuery, cmd.queryCount,
                                   AsD3D11Buffer(cmd.destination.Get()), cmd.destinationOffset));
            cmd.destination->TrackUsage();
            return {};
        }

        // `data` is the block recorded behind the command, already taken from the stream by the
        // walk, and holds `cmd.size` bytes.
        MaybeError WriteBuffer(const WriteBufferCmd& cmd, const uint8_t* data) {
            Buffer* buffer = AsD3D11Buffer(cmd.buffer.Get());
            VELT_TRY(buffer->Write(context, cmd.offset, data, cmd.size));
            buffer->TrackUsage();
            return {};
        }

        MaybeError WriteTimestamp(const WriteTimestampCmd&) {
            return UnimplementedCommandError("WriteTimestamp unimplemented");
        }

        // At the top level the stream is malformed.
        MaybeError CommandOutsidePass(CommandIterator*, Command type) {
            // The message carries the numeric value of the command: a Draw outside a pass, for
            // instance, is reported as 10.
            return VELT_INTERNAL_ERROR("Unknown command type: %d", static_cast<int>(type));
        }
    };
    Recorder recorder{this, context};
    return d3d::ReplayCommandBuffer(GetCommands(), GetResourceUsages(), &recorder);
}

// The texels travel through the CPU: the source is mapped for reading and the mapped bytes are
// written into the texture. A source the CPU cannot read is first copied on the GPU into a
// temporary buffer that it can, and the rest of the method works on whichever buffer was chosen,
// through `bufferToRead` and `readOffset`.
MaybeError CommandBuffer::ExecuteCopyBufferToTexture(const ScopedCommandRecordingContext* context,
                                                     const CopyBufferToTextureCmd& copy) {
    Buffer* source = AsD3D11Buffer(copy.source.buffer.Get());
    Texture* destination = AsD3D11Texture(copy.destination.texture.Get());

    // Declared before the map, so that the map is released first.
    Ref<Buffer> temporary;
    Buffer* bufferToRead = source;
    uint64_t readOffset = copy.source.offset;
    if (!source->AllowsCpuRead()) {
        const TexelBlockInfo& block =
            destination->GetFormat().GetAspectInfo(copy.destination.aspect).block;
        // Just the bytes the copy reads are brought over, not the whole source. The size depends
        // on the destination's format, since the block size of the copied aspect sets the length
        // of a row.
        uint64_t requiredSize = 0;
        VELT_TRY_ASSIGN(requiredSize,
                        ComputeRequiredBytesInCopy(block, copy.copySize, copy.source.bytesPerRow,
                                                   copy.source.rowsPerImage));
        BufferDescriptor descriptor = {};
        descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        descriptor.size = requiredSize;
        VELT_TRY_ASSIGN(temporary, Buffer::Create(GetDevice(), Unpack(&descriptor), context,
                                                  /*allowUploadBufferEmulation=*/true));
        VELT_TRY(Buffer::Copy(context, source, copy.source.offset, temporary->GetSize(),
                              temporary.Get(), 0));
        bufferToRead = temporary.Get();
        // The temporary buffer begins with the first byte of the copy. With a source offset of
        // 512, byte 512 of the source is byte 0 here, so adding the offset again would read past
        // the copied data.
        readOffset = 0;
    }

    Buffer::MapScope map;
    VELT_TRY_ASSIGN(map, Buffer::MapScope::Create(context, bufferToRead, wgpu::MapMode::Read));
    // Has to happen before the mapped bytes are read, so that a source nobody has written yet
    // gives its initialised contents and not whatever the memory held.
    VELT_TRY(bufferToRead->InitializeContentsIfNeeded(context));
    VELT_TRY(destination->WaitForSharedAccess(context));
    // Tested before `readOffset` is added below: null plus an offset would no longer look like
    // null.
    if (map.GetMappedData() == nullptr) {
        return VELT_INTERNAL_ERROR("The source of a buffer-to-texture copy could not be mapped.");
    }
    const SubresourceRange range = GetSubresourcesAffectedByCopy(copy.destination, copy.copySize);
    VELT_TRY(destination->Write(context, range, copy.destination.origin, copy.copySize,
                                map.GetMappedData() + readOffset, copy.source.bytesPerRow,
                                copy.source.rowsPerImage));
    bufferToRead->TrackUsage();
    return {};
}

// The texture is read back in pieces, and a callback writes each one into the destination buffer.
// The source is waited for and initialised first, so that texels never written do not reach the
// buffer as stale memory.
MaybeError CommandBuffer::ExecuteCopyTextureToBuffer(const ScopedCommandRecordingContext* context,
                                                     const CopyTextureToBufferCmd& copy) {
    Texture* source = AsD3D11Texture(copy.source.texture.Get());
    Buffer* destination = AsD3D11Buffer(copy.destination.buffer.Get());
    const SubresourceRange range = GetSubresourcesAffectedByCopy(copy.source, copy.copySize);
    VELT_TRY(source->WaitForSharedAccess(context));
    VELT_TRY(source->InitializeSubresourcesIfNeeded(context, range));

    Buffer::MapScope map;
    // The mapped pointer is not used here, which is why there is no null check as in the opposite
    // copy: the bytes go through Buffer::Write. The scope lasts until the method returns and so
    // spans all the writes.
    VELT_TRY_ASSIGN(map, Buffer::MapScope::Create(context, destination, wgpu::MapMode::Write));
    uint64_t writtenSize = 0;
    VELT_TRY_ASSIGN(writtenSize,
                    ComputeRequiredBytesInCopy(
                        source->GetFormat().GetAspectInfo(copy.source.aspect).block, copy.copySize,
                        copy.destination.bytesPerRow, copy.destination.rowsPerImage));
    // The buffer learns which range the copy is about to fill before the first write. Initialising
    // it afterwards could clear texels that had just been written.
    VELT_TRY(destination->InitializeContentsAsDestination(context, copy.destination.offset,
                                                          writtenSize));
    const uint64_t destinationOffset = copy.destination.offset;
    VELT_TRY(source->Read(context, range, copy.source.origin, copy.copySize,
                          copy.destination.bytesPerRow, copy.destination.rowsPerImage,
                          [&](const uint8_t* data, uint64_t offset, uint64_t size) -> MaybeError {
                              // `offset` counts from the start of the copy and not of the buffer:
                              // with a destination offset of 256, the piece at 512 goes to byte
                              // 768.
                              return destination->Write(context, destinationOffset + offset, data,
                                                        size);
                          }));
    destination->TrackUsage();
    return {};
}

// Replays the pass from the command after its BeginComputePass. Pipelines are bound as soon as
// they are met, while bind groups are only noted in the tracker and reach the context at the next
// dispatch. The method returns successfully only through EndComputePass.
MaybeError CommandBuffer::ExecuteComputePass(
    const ScopedSwapStateCommandRecordingContext* context) {
    CommandIterator* commands = GetCommands();
    // Created anew for each pass, so bind groups set in an earlier pass do not carry over to this
    // one.
    ComputePassBindGroupTracker tracker(context);
    // Not owning: the SetComputePipeline record in the stream holds the reference. It stays null
    // until a pipeline is set, hence the null tests at the dispatches.
    ComputePipeline* lastPipeline = nullptr;

    Command type;
    while (commands->NextCommandId(&type)) {
        switch (type) {
            case Command::Dispatch: {
                auto* cmd = commands->NextCommand<DispatchCmd>();
                VELT_TRY(tracker.Apply());
                // Direct3D 11 gives a compute shader no built-in value for the workgroup counts,
                // so shaders that need them read words 0 to 2 of the uniform buffer. Dispatch(2,
                // 3, 4) stores 2, 3 and 4 there, and the upload must come before the dispatch that
                // reads them. Other pipelines skip the upload.
                if (lastPipeline != nullptr && lastPipeline->UsesNumWorkgroups()) {
                    context->SetUniformWord(0, cmd->x);
                    context->SetUniformWord(1, cmd->y);
                    context->SetUniformWord(2, cmd->z);
                    VELT_TRY(context->UploadUniformWords());
                }
                context->Dispatch(cmd->x, cmd->y, cmd->z);
                break;
            }

            case Command::DispatchIndirect: {
                auto* cmd = commands->NextCommand<DispatchIndirectCmd>();
                VELT_TRY(tracker.Apply());
                auto* indirectBuffer = static_cast<GPUUsableBuffer*>(cmd->indirectBuffer.Get());
                // The CPU does not know the counts of an indirect dispatch, so they are copied
                // from buffer to buffer. With the words {0, 9, 8, 7} and an offset of 4, bytes 4
                // to 15 are copied and the shader finds 9, 8 and 7.
                if (lastPipeline != nullptr && lastPipeline->UsesNumWorkgroups()) {
                    VELT_TRY(Buffer::Copy(context, indirectBuffer, cmd->indirectOffset,
                                          3 * sizeof(uint32_t), context->GetUniformBuffer(), 0));
                    // The GPU now holds other words than the CPU copy: a
                    // later dispatch with the copy's values must write them.
                    context->MarkUniformWordsStale();
                }
                ID3D11Buffer* buffer = nullptr;
                VELT_TRY_ASSIGN(buffer, indirectBuffer->GetD3D11GeneralBuffer(context));
                context->DispatchIndirect(buffer, static_cast<UINT>(cmd->indirectOffset));
                break;
            }

            case Command::EndComputePass:
                // The end record is consumed too, so that the walk in Execute resumes at the
                // command that follows the pass.
                commands->NextCommand<EndComputePassCmd>();
                return {};

            case Command::InsertDebugMarker:
            case Command::PopDebugGroup:
            case Command::PushDebugGroup:
                ReplayDebugMarkerCommand(context, commands, type);
                break;

            case Command::SetComputePipeline: {
                auto* cmd = commands->NextCommand<SetComputePipelineCmd>();
                // Remembered for later dispatches, which ask it whether the shader reads the
                // workgroup counts.
                lastPipeline = static_cast<ComputePipeline*>(cmd->pipeline.Get());
                lastPipeline->BindToContext(context);
                // The tracker needs the layout to apply the bind groups at the next dispatch;
                // groups set before this pipeline stay tracked.
                tracker.TrackPipelineLayout(lastPipeline->GetLayout());
                break;
            }

            case Command::SetBindGroup: {
                auto* cmd = commands->NextCommand<SetBindGroupCmd>();
                const uint32_t* offsets = nullptr;
                // Offsets are stored behind the record only if there are some. When present they
                // must be taken here, or the loop would read the first offset as a command id.
                if (cmd->dynamicOffsetCount > 0) {
                    offsets = commands->NextData<uint32_t>(cmd->dynamicOffsetCount);
                }
                tracker.TrackBindGroup(cmd->index, cmd->group.Get(), cmd->dynamicOffsetCount,
                                       offsets);
                break;
            }

            case Command::SetImmediateData:
                // The record is left unread, which does no harm because the error ends the replay.
                return UnimplementedCommandError("SetImmediateData unimplemented");

            case Command::WriteTimestamp:
                return UnimplementedCommandError("WriteTimestamp unimplemented");

            // Never inside a compute pass.
            case Command::BeginComputePass:
            case Command::BeginOcclusionQuery:
            case Command::BeginRenderPass:
            case Command::ClearBuffer:
            case Command::CopyBufferToBuffer:
            case Command::CopyBufferToTexture:
            case Command::CopyTextureToBuffer:
            case Command::CopyTextureToTexture:
            case Command::Draw:
            case Command::DrawIndexed:
            case Command::DrawIndirect:
            case Command::DrawIndexedIndirect:
            case Command::MultiDrawIndirect:
            case Command::MultiDrawIndexedIndirect:
            case Command::EndOcclusionQuery:
            case Command::EndRenderPass:
            case Command::ExecuteBundles:
            case Command::PixelLocalStorageBarrier:
            case Command::ResolveQuerySet:
            case Command::SetRenderPipeline:
            case Command::SetStencilReference:
            case Command::SetViewport:
            case Command::SetScissorRect:
            case Command::SetBlendConstant:
            case Command::SetIndexBuffer:
            case Command::SetVertexBuffer:
            case Command::WriteBuffer:
                return VELT_INTERNAL_ERROR("Unknown command type in a compute pass: %d",
                                           static_cast<int>(type));
        }
        // The cases that break arrive here with a valid id and pass. A value outside the
        // enumeration matches no case and would also arrive here, with its record unread; stopping
        // keeps the loop from taking that record's bytes for the next command.
        if (static_cast<uint32_t>(type) >= kCommandCount) {
            return VELT_INTERNAL_ERROR("Unknown command type in a compute pass: %d",
                                       static_cast<int>(type));
        }
    }
    // A pass is always ended before the command buffer is finished.
    return VELT_INTERNAL_ERROR("A compute pass was not ended.");
}

}  // namespace velt::native::d3d11
