// Record layouts, their release, and skipping recorded commands.
#include "velt/native/Commands.h"

#include <cstddef>
#include <type_traits>

#include "velt/native/AttachmentState.h"
#include "velt/native/BindGroup.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandAllocator.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/ObjectBase.h"
#include "velt/native/QuerySet.h"
#include "velt/native/RenderBundle.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

// The stream's format. The record sizes assume the standard library's 32-byte
// std::string (the labels of the two begin-pass records); a library with
// another string size changes the format and must fail here.
static_assert(sizeof(std::string) == 32, "records assume a 32-byte std::string");
// These handles have the size of one 64-bit pointer. The offsets below count on that, so a target
// with 4-byte pointers fails here.
static_assert(sizeof(Ref<BufferBase>) == 8 && sizeof(RenderPipelineRef) == 8 &&
              sizeof(AttachmentStateRef) == 8);

// The type's name is the assertion message, so a failure says which record changed. The last
// assertion has no semicolon; the place of use supplies it.
#define VELT_CHECK_RECORD(Type, size, alignment)  \
    static_assert(sizeof(Type) == (size), #Type); \
    static_assert(alignof(Type) == (alignment), #Type)

// 8 bytes of handle, 8 of offset and two 4-byte strides make 24, without padding.
VELT_CHECK_RECORD(BufferCopy, 24, 8);
static_assert(offsetof(BufferCopy, offset) == 8 && offsetof(BufferCopy, bytesPerRow) == 16 &&
              offsetof(BufferCopy, rowsPerImage) == 20);
// The 12-byte origin at 12 ends at 24, where the aspect starts; the 8-byte alignment then rounds
// the size up to 32.
VELT_CHECK_RECORD(TextureCopy, 32, 8);
static_assert(offsetof(TextureCopy, mipLevel) == 8 && offsetof(TextureCopy, origin) == 12 &&
              offsetof(TextureCopy, aspect) == 24);
static_assert(sizeof(Extent3D) == 12 && sizeof(Origin3D) == 12 && sizeof(Color) == 32);
VELT_CHECK_RECORD(TimestampWrites, 16, 8);
static_assert(offsetof(TimestampWrites, beginningOfPassWriteIndex) == 8 &&
              offsetof(TimestampWrites, endOfPassWriteIndex) == 12);

// depthSlice ends at 12, so 4 bytes of padding precede the pointer-aligned resolveTarget at 16.
// The 32-byte clear colour at 32 completes the 64.
VELT_CHECK_RECORD(RenderPassColorAttachmentInfo, 64, 8);
static_assert(offsetof(RenderPassColorAttachmentInfo, depthSlice) == 8 &&
              offsetof(RenderPassColorAttachmentInfo, resolveTarget) == 16 &&
              offsetof(RenderPassColorAttachmentInfo, loadOp) == 24 &&
              offsetof(RenderPassColorAttachmentInfo, storeOp) == 28 &&
              offsetof(RenderPassColorAttachmentInfo, clearColor) == 32);
// The two read-only flags take one byte each at 32 and 33; the rest up to 40 is padding.
VELT_CHECK_RECORD(RenderPassDepthStencilAttachmentInfo, 40, 8);
static_assert(offsetof(RenderPassDepthStencilAttachmentInfo, depthLoadOp) == 8 &&
              offsetof(RenderPassDepthStencilAttachmentInfo, depthStoreOp) == 12 &&
              offsetof(RenderPassDepthStencilAttachmentInfo, stencilLoadOp) == 16 &&
              offsetof(RenderPassDepthStencilAttachmentInfo, stencilStoreOp) == 20 &&
              offsetof(RenderPassDepthStencilAttachmentInfo, clearDepth) == 24 &&
              offsetof(RenderPassDepthStencilAttachmentInfo, clearStencil) == 28 &&
              offsetof(RenderPassDepthStencilAttachmentInfo, depthReadOnly) == 32 &&
              offsetof(RenderPassDepthStencilAttachmentInfo, stencilReadOnly) == 33);
VELT_CHECK_RECORD(RenderPassStorageAttachmentInfo, 48, 8);
static_assert(offsetof(RenderPassStorageAttachmentInfo, loadOp) == 8 &&
              offsetof(RenderPassStorageAttachmentInfo, storeOp) == 12 &&
              offsetof(RenderPassStorageAttachmentInfo, clearColor) == 16);

// 16 bytes of timestamp writes are followed by the 32-byte label.
VELT_CHECK_RECORD(BeginComputePassCmd, 48, 8);
static_assert(offsetof(BeginComputePassCmd, label) == 16);
VELT_CHECK_RECORD(BeginOcclusionQueryCmd, 16, 8);
static_assert(offsetof(BeginOcclusionQueryCmd, queryIndex) == 8);
// The arrays are stored inline: 8 colour attachments of 64 bytes run from 8 to 520, the 40-byte
// depth-stencil part to 560, and 4 storage attachments of 48 bytes to 752. Changing an array
// length or an attachment's size moves each field after it.
VELT_CHECK_RECORD(BeginRenderPassCmd, 816, 8);
static_assert(offsetof(BeginRenderPassCmd, colorAttachments) == 8 &&
              offsetof(BeginRenderPassCmd, depthStencilAttachment) == 520 &&
              offsetof(BeginRenderPassCmd, storageAttachments) == 560 &&
              offsetof(BeginRenderPassCmd, width) == 752 &&
              offsetof(BeginRenderPassCmd, height) == 756 &&
              offsetof(BeginRenderPassCmd, occlusionQuerySet) == 760 &&
              offsetof(BeginRenderPassCmd, timestampWrites) == 768 &&
              offsetof(BeginRenderPassCmd, label) == 784);
VELT_CHECK_RECORD(ClearBufferCmd, 24, 8);
static_assert(offsetof(ClearBufferCmd, offset) == 8 && offsetof(ClearBufferCmd, size) == 16);
VELT_CHECK_RECORD(CopyBufferToBufferCmd, 40, 8);
static_assert(offsetof(CopyBufferToBufferCmd, sourceOffset) == 8 &&
              offsetof(CopyBufferToBufferCmd, destination) == 16 &&
              offsetof(CopyBufferToBufferCmd, destinationOffset) == 24 &&
              offsetof(CopyBufferToBufferCmd, size) == 32);
// The buffer side takes 24 bytes and the texture side 32, so the 12-byte extent starts at 56 and
// ends at 68, rounded up to 72.
VELT_CHECK_RECORD(CopyBufferToTextureCmd, 72, 8);
static_assert(offsetof(CopyBufferToTextureCmd, destination) == 24 &&
              offsetof(CopyBufferToTextureCmd, copySize) == 56);
// The texture side comes first here, which moves the destination to 32 while the extent stays at
// 56.
VELT_CHECK_RECORD(CopyTextureToBufferCmd, 72, 8);
static_assert(offsetof(CopyTextureToBufferCmd, destination) == 32 &&
              offsetof(CopyTextureToBufferCmd, copySize) == 56);
// Two texture sides of 32 bytes put the extent at 64; it ends at 76 and the size is rounded up to
// 80.
VELT_CHECK_RECORD(CopyTextureToTextureCmd, 80, 8);
static_assert(offsetof(CopyTextureToTextureCmd, destination) == 32 &&
              offsetof(CopyTextureToTextureCmd, copySize) == 64);
VELT_CHECK_RECORD(DispatchCmd, 12, 4);
VELT_CHECK_RECORD(DispatchIndirectCmd, 16, 8);
static_assert(offsetof(DispatchIndirectCmd, indirectOffset) == 8);
VELT_CHECK_RECORD(DrawCmd, 16, 4);
VELT_CHECK_RECORD(DrawIndexedCmd, 20, 4);
static_assert(offsetof(DrawIndexedCmd, baseVertex) == 12 &&
              offsetof(DrawIndexedCmd, firstInstance) == 16);
VELT_CHECK_RECORD(DrawIndirectCmd, 16, 8);
VELT_CHECK_RECORD(DrawIndexedIndirectCmd, 16, 8);
// maxDrawCount at 16 is followed by 4 bytes of padding, since the count buffer's handle has to
// start on a multiple of 8.
VELT_CHECK_RECORD(MultiDrawIndirectCmd, 40, 8);
VELT_CHECK_RECORD(MultiDrawIndexedIndirectCmd, 40, 8);
static_assert(offsetof(MultiDrawIndirectCmd, maxDrawCount) == 16 &&
              offsetof(MultiDrawIndirectCmd, drawCountBuffer) == 24 &&
              offsetof(MultiDrawIndirectCmd, drawCountBufferOffset) == 32);
// A record without fields still has size 1 in C++, so it takes room in the stream and has to be
// consumed like the others.
VELT_CHECK_RECORD(EndComputePassCmd, 1, 1);
VELT_CHECK_RECORD(EndOcclusionQueryCmd, 16, 8);
VELT_CHECK_RECORD(EndRenderPassCmd, 1, 1);
// Holds just the number of bundles. The handles follow as a separate data block, which
// ConsumeCommand walks.
VELT_CHECK_RECORD(ExecuteBundlesCmd, 4, 4);
VELT_CHECK_RECORD(InsertDebugMarkerCmd, 4, 4);
VELT_CHECK_RECORD(PixelLocalStorageBarrierCmd, 1, 1);
VELT_CHECK_RECORD(PopDebugGroupCmd, 1, 1);
VELT_CHECK_RECORD(PushDebugGroupCmd, 4, 4);
VELT_CHECK_RECORD(ResolveQuerySetCmd, 32, 8);
static_assert(offsetof(ResolveQuerySetCmd, firstQuery) == 8 &&
              offsetof(ResolveQuerySetCmd, queryCount) == 12 &&
              offsetof(ResolveQuerySetCmd, destination) == 16 &&
              offsetof(ResolveQuerySetCmd, destinationOffset) == 24);
VELT_CHECK_RECORD(SetComputePipelineCmd, 8, 8);
VELT_CHECK_RECORD(SetRenderPipelineCmd, 8, 8);
VELT_CHECK_RECORD(SetStencilReferenceCmd, 4, 4);
VELT_CHECK_RECORD(SetViewportCmd, 24, 4);
VELT_CHECK_RECORD(SetScissorRectCmd, 16, 4);
VELT_CHECK_RECORD(SetBlendConstantCmd, 32, 8);
// The dynamic offsets are not part of the record; the count at 16 tells how many follow in a data
// block.
VELT_CHECK_RECORD(SetBindGroupCmd, 24, 8);
static_assert(offsetof(SetBindGroupCmd, group) == 8 &&
              offsetof(SetBindGroupCmd, dynamicOffsetCount) == 16);
VELT_CHECK_RECORD(SetImmediateDataCmd, 16, 8);
VELT_CHECK_RECORD(SetIndexBufferCmd, 32, 8);
static_assert(offsetof(SetIndexBufferCmd, format) == 8 &&
              offsetof(SetIndexBufferCmd, offset) == 16 && offsetof(SetIndexBufferCmd, size) == 24);
VELT_CHECK_RECORD(SetVertexBufferCmd, 32, 8);
static_assert(offsetof(SetVertexBufferCmd, buffer) == 8 &&
              offsetof(SetVertexBufferCmd, offset) == 16 &&
              offsetof(SetVertexBufferCmd, size) == 24);
VELT_CHECK_RECORD(WriteBufferCmd, 24, 8);
static_assert(offsetof(WriteBufferCmd, offset) == 8 && offsetof(WriteBufferCmd, size) == 16);
VELT_CHECK_RECORD(WriteTimestampCmd, 16, 8);
static_assert(offsetof(WriteTimestampCmd, queryIndex) == 8);
// Bundle handles are stored as an array in a data block, so their size is the step from one to the
// next.
static_assert(sizeof(RenderBundleRef) == 8 && alignof(RenderBundleRef) == 8);

#undef VELT_CHECK_RECORD

// Special members, defined here where the referenced classes are complete.
// Member destruction runs in reverse declaration order, which is the release
// order FreeCommands promises.

BufferCopy::BufferCopy() = default;
// The three parts above are copied member by member, handle included. The records from the macro
// below get only a default constructor and a destructor here.
BufferCopy::BufferCopy(const BufferCopy&) = default;
BufferCopy& BufferCopy::operator=(const BufferCopy&) = default;
BufferCopy::~BufferCopy() = default;
TextureCopy::TextureCopy() = default;
TextureCopy::TextureCopy(const TextureCopy&) = default;
TextureCopy& TextureCopy::operator=(const TextureCopy&) = default;
TextureCopy::~TextureCopy() = default;
TimestampWrites::TimestampWrites() = default;
TimestampWrites::TimestampWrites(const TimestampWrites&) = default;
TimestampWrites& TimestampWrites::operator=(const TimestampWrites&) = default;
TimestampWrites::~TimestampWrites() = default;

// The expansion ends with its own semicolon, so the uses below are written without one.
#define VELT_DEFINE_RECORD_MEMBERS(Type) \
    Type::Type() = default;              \
    Type::~Type() = default;

// Records made only of plain values, such as DrawCmd or SetViewportCmd, are not in this list. A
// record that declares these two members in the header without defining them needs a line here, or
// the program does not link.
VELT_DEFINE_RECORD_MEMBERS(RenderPassColorAttachmentInfo)
VELT_DEFINE_RECORD_MEMBERS(RenderPassDepthStencilAttachmentInfo)
VELT_DEFINE_RECORD_MEMBERS(RenderPassStorageAttachmentInfo)
VELT_DEFINE_RECORD_MEMBERS(BeginComputePassCmd)
VELT_DEFINE_RECORD_MEMBERS(BeginOcclusionQueryCmd)
VELT_DEFINE_RECORD_MEMBERS(BeginRenderPassCmd)
VELT_DEFINE_RECORD_MEMBERS(ClearBufferCmd)
VELT_DEFINE_RECORD_MEMBERS(CopyBufferToBufferCmd)
VELT_DEFINE_RECORD_MEMBERS(CopyBufferToTextureCmd)
VELT_DEFINE_RECORD_MEMBERS(CopyTextureToBufferCmd)
VELT_DEFINE_RECORD_MEMBERS(CopyTextureToTextureCmd)
VELT_DEFINE_RECORD_MEMBERS(DispatchIndirectCmd)
VELT_DEFINE_RECORD_MEMBERS(DrawIndirectCmd)
VELT_DEFINE_RECORD_MEMBERS(MultiDrawIndirectCmd)
VELT_DEFINE_RECORD_MEMBERS(ResolveQuerySetCmd)
VELT_DEFINE_RECORD_MEMBERS(SetComputePipelineCmd)
VELT_DEFINE_RECORD_MEMBERS(SetRenderPipelineCmd)
VELT_DEFINE_RECORD_MEMBERS(SetBindGroupCmd)
VELT_DEFINE_RECORD_MEMBERS(SetIndexBufferCmd)
VELT_DEFINE_RECORD_MEMBERS(SetVertexBufferCmd)
VELT_DEFINE_RECORD_MEMBERS(WriteBufferCmd)
VELT_DEFINE_RECORD_MEMBERS(WriteTimestampCmd)

#undef VELT_DEFINE_RECORD_MEMBERS

namespace {

// Runs the destructor in place, which lets go of the handles inside the record. The memory itself
// belongs to the command stream and is not freed here.
template <typename T>
void Destroy(T* record) {
    record->~T();
}

// Consumes (and, when `release` is set, releases) one command's record and
// data block. Every reader consumes data blocks under these same conditions.
enum class RecordAction { Release, Skip };

// Expects the iterator to stand right behind the identifier `type`. Release and skip share this
// one switch, so both move over the same bytes; if a case consumed more or less than was recorded,
// the next identifier would be read from the wrong place.
void ConsumeCommand(CommandIterator* commands, Command type, RecordAction action) {
    const bool release = action == RecordAction::Release;
    // Handles commands that are a record and nothing more. The empty tag argument carries the
    // record type into the generic lambda.
    auto take = [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* record = commands->NextCommand<T>();
        // When skipping, the record stays intact with its references, so it can still be read or
        // released in a later pass.
        if (release) {
            Destroy(record);
        }
    };
    // There is no default label, so compilers that warn about unhandled enumerators can point out
    // a new command that is missing here.
    switch (type) {
        case Command::BeginComputePass:
            take(std::type_identity<BeginComputePassCmd>{});
            return;
        case Command::BeginOcclusionQuery:
            take(std::type_identity<BeginOcclusionQueryCmd>{});
            return;
        case Command::BeginRenderPass:
            take(std::type_identity<BeginRenderPassCmd>{});
            return;
        case Command::ClearBuffer:
            take(std::type_identity<ClearBufferCmd>{});
            return;
        case Command::CopyBufferToBuffer:
            take(std::type_identity<CopyBufferToBufferCmd>{});
            return;
        case Command::CopyBufferToTexture:
            take(std::type_identity<CopyBufferToTextureCmd>{});
            return;
        case Command::CopyTextureToBuffer:
            take(std::type_identity<CopyTextureToBufferCmd>{});
            return;
        case Command::CopyTextureToTexture:
            take(std::type_identity<CopyTextureToTextureCmd>{});
            return;
        case Command::Dispatch:
            take(std::type_identity<DispatchCmd>{});
            return;
        case Command::DispatchIndirect:
            take(std::type_identity<DispatchIndirectCmd>{});
            return;
        case Command::Draw:
            take(std::type_identity<DrawCmd>{});
            return;
        case Command::DrawIndexed:
            take(std::type_identity<DrawIndexedCmd>{});
            return;
        case Command::DrawIndirect:
            take(std::type_identity<DrawIndirectCmd>{});
            return;
        case Command::DrawIndexedIndirect:
            take(std::type_identity<DrawIndexedIndirectCmd>{});
            return;
        case Command::MultiDrawIndirect:
            take(std::type_identity<MultiDrawIndirectCmd>{});
            return;
        case Command::MultiDrawIndexedIndirect:
            take(std::type_identity<MultiDrawIndexedIndirectCmd>{});
            return;
        case Command::EndComputePass:
            take(std::type_identity<EndComputePassCmd>{});
            return;
        case Command::EndOcclusionQuery:
            take(std::type_identity<EndOcclusionQueryCmd>{});
            return;
        case Command::EndRenderPass:
            take(std::type_identity<EndRenderPassCmd>{});
            return;
        case Command::ExecuteBundles: {
            auto* record = commands->NextCommand<ExecuteBundlesCmd>();
            // The count comes from the record, so the record has to be taken before its data
            // block.
            RenderBundleRef* bundles = commands->NextData<RenderBundleRef>(record->count);
            if (release) {
                // The array is raw stream data that no destructor covers, so each handle is
                // destroyed by itself. The record holds only the count and needs no destruction.
                for (uint32_t i = 0; i < record->count; ++i) {
                    Destroy(&bundles[i]);
                }
            }
            return;
        }
        case Command::InsertDebugMarker: {
            auto* record = commands->NextCommand<InsertDebugMarkerCmd>();
            // The stored length leaves out one extra character that is recorded after the text: a
            // length of 4 takes 5 characters. Widening to size_t before adding 1 keeps the largest
            // 32-bit length from wrapping to 0.
            commands->NextData<char>(size_t{record->length} + 1);
            return;
        }
        case Command::PixelLocalStorageBarrier:
            take(std::type_identity<PixelLocalStorageBarrierCmd>{});
            return;
        case Command::PopDebugGroup:
            take(std::type_identity<PopDebugGroupCmd>{});
            return;
        case Command::PushDebugGroup: {
            // Laid out like a debug marker. An empty label has length 0 and still takes a block of
            // one character.
            auto* record = commands->NextCommand<PushDebugGroupCmd>();
            commands->NextData<char>(size_t{record->length} + 1);
            return;
        }
        case Command::ResolveQuerySet:
            take(std::type_identity<ResolveQuerySetCmd>{});
            return;
        case Command::SetComputePipeline:
            take(std::type_identity<SetComputePipelineCmd>{});
            return;
        case Command::SetRenderPipeline:
            take(std::type_identity<SetRenderPipelineCmd>{});
            return;
        case Command::SetStencilReference:
            take(std::type_identity<SetStencilReferenceCmd>{});
            return;
        case Command::SetViewport:
            take(std::type_identity<SetViewportCmd>{});
            return;
        case Command::SetScissorRect:
            take(std::type_identity<SetScissorRectCmd>{});
            return;
        case Command::SetBlendConstant:
            take(std::type_identity<SetBlendConstantCmd>{});
            return;
        case Command::SetBindGroup: {
            auto* record = commands->NextCommand<SetBindGroupCmd>();
            // Without dynamic offsets there is no data block at all, so asking for one would
            // disturb the reading of whatever follows.
            if (record->dynamicOffsetCount != 0) {
                commands->NextData<uint32_t>(record->dynamicOffsetCount);
            }
            // The record is destroyed last, after its count has been used to step over the
            // offsets.
            if (release) {
                Destroy(record);
            }
            return;
        }
        case Command::SetImmediateData: {
            auto* record = commands->NextCommand<SetImmediateDataCmd>();
            // As with dynamic offsets, a size of 0 means that no block was recorded. The record is
            // not destroyed in either mode, as it has no handle to let go.
            if (record->size != 0) {
                commands->NextData<uint8_t>(static_cast<size_t>(record->size));
            }
            return;
        }
        case Command::SetIndexBuffer:
            take(std::type_identity<SetIndexBufferCmd>{});
            return;
        case Command::SetVertexBuffer:
            take(std::type_identity<SetVertexBufferCmd>{});
            return;
        case Command::WriteBuffer: {
            auto* record = commands->NextCommand<WriteBufferCmd>();
            // Unlike immediate data, the block is consumed even when the size is 0, so code that
            // records a buffer write has to add a block in that case too.
            commands->NextData<uint8_t>(static_cast<size_t>(record->size));
            if (release) {
                Destroy(record);
            }
            return;
        }
        case Command::WriteTimestamp:
            take(std::type_identity<WriteTimestampCmd>{});
            return;
    }
    // An identifier outside the enum: nothing to consume.
}

}  // namespace

// Releases the references held by the recorded commands and leaves the iterator empty.
void FreeCommands(CommandIterator* commands) {
    // Goes back to the first command, so records that were already read are released as well,
    // however far the last reader got.
    commands->Reset();
    Command type;
    while (commands->NextCommandId(&type)) {
        ConsumeCommand(commands, type, RecordAction::Release);
    }
    // The records are destroyed but their bytes are still in the stream. Marking the iterator as
    // empty keeps them from being visited and destroyed a second time.
    commands->MakeEmptyAsDataWasDestroyed();
}

// For a reader that has just taken `type` from NextCommandId and has no use for the command. The
// references stay with the record, and FreeCommands releases them later.
void SkipCommand(CommandIterator* commands, Command type) {
    ConsumeCommand(commands, type, RecordAction::Skip);
}

}  // namespace velt::native
