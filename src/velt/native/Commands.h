// The commands of the recorded stream: their identifiers, the exact layout of
// every record, and the release and skipping of recorded commands.
//
// The backends replay these records in place, so sizes, alignments and
// offsets are part of the stream's format; Commands.cc checks each of them at
// compile time.
#ifndef VELT_NATIVE_COMMANDS_H_
#define VELT_NATIVE_COMMANDS_H_

#include <cstdint>
#include <string>

#include "velt/foundation/Ref.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/ApiStructs_autogen.h"
#include "velt/native/Aspect.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

class ApiObjectBase;
class AttachmentState;
class BindGroupBase;
class BufferBase;
class CommandIterator;
class ComputePipelineBase;
class QuerySetBase;
class RenderBundleBase;
class RenderPipelineBase;
class TextureBase;
class TextureViewBase;

using ComputePipelineRef = Ref<ComputePipelineBase>;
using RenderPipelineRef = Ref<RenderPipelineBase>;
using RenderBundleRef = Ref<RenderBundleBase>;
using AttachmentStateRef = Ref<AttachmentState>;

enum class Command : uint32_t {
    BeginComputePass = 0,
    BeginOcclusionQuery = 1,
    BeginRenderPass = 2,
    ClearBuffer = 3,
    CopyBufferToBuffer = 4,
    CopyBufferToTexture = 5,
    CopyTextureToBuffer = 6,
    CopyTextureToTexture = 7,
    Dispatch = 8,
    DispatchIndirect = 9,
    Draw = 10,
    DrawIndexed = 11,
    DrawIndirect = 12,
    DrawIndexedIndirect = 13,
    MultiDrawIndirect = 14,
    MultiDrawIndexedIndirect = 15,
    EndComputePass = 16,
    EndOcclusionQuery = 17,
    EndRenderPass = 18,
    ExecuteBundles = 19,
    InsertDebugMarker = 20,
    PixelLocalStorageBarrier = 21,
    PopDebugGroup = 22,
    PushDebugGroup = 23,
    ResolveQuerySet = 24,
    SetComputePipeline = 25,
    SetRenderPipeline = 26,
    SetStencilReference = 27,
    SetViewport = 28,
    SetScissorRect = 29,
    SetBlendConstant = 30,
    SetBindGroup = 31,
    SetImmediateData = 32,
    SetIndexBuffer = 33,
    SetVertexBuffer = 34,
    WriteBuffer = 35,
    WriteTimestamp = 36,
};
inline constexpr uint32_t kCommandCount = 37;

inline constexpr uint32_t kMaxColorAttachments = 8;
inline constexpr uint32_t kMaxStorageAttachments = 4;
inline constexpr uint32_t kTimestampWriteIndexNone = 0xFFFFFFFF;

// Shared sub-records. Records holding references or strings define their
// destructor in Commands.cc, where the referenced classes are complete; the
// members are declared so that their reverse order is the release order of
// FreeCommands.

struct BufferCopy {
    BufferCopy();
    BufferCopy(const BufferCopy&);
    BufferCopy& operator=(const BufferCopy&);
    ~BufferCopy();

    Ref<BufferBase> buffer;
    uint64_t offset = 0;
    uint32_t bytesPerRow = 0;
    uint32_t rowsPerImage = 0;
};

struct TextureCopy {
    TextureCopy();
    // Adds a reference to the texture.
    TextureCopy(const TextureCopy&);
    TextureCopy& operator=(const TextureCopy&);
    ~TextureCopy();

    Ref<TextureBase> texture;
    uint32_t mipLevel = 0;
    Origin3D origin = {0, 0, 0};
    Aspect aspect = Aspect::None;
};

struct TimestampWrites {
    TimestampWrites();
    TimestampWrites(const TimestampWrites&);
    TimestampWrites& operator=(const TimestampWrites&);
    ~TimestampWrites();

    Ref<QuerySetBase> querySet;
    uint32_t beginningOfPassWriteIndex = kTimestampWriteIndexNone;
    uint32_t endOfPassWriteIndex = kTimestampWriteIndexNone;
};

struct RenderPassColorAttachmentInfo {
    RenderPassColorAttachmentInfo();
    ~RenderPassColorAttachmentInfo();

    Ref<TextureViewBase> view;
    uint32_t depthSlice = 0;
    Ref<TextureViewBase> resolveTarget;
    wgpu::LoadOp loadOp = wgpu::LoadOp::Undefined;
    wgpu::StoreOp storeOp = wgpu::StoreOp::Undefined;
    Color clearColor = {0.0, 0.0, 0.0, 0.0};
};

struct RenderPassDepthStencilAttachmentInfo {
    RenderPassDepthStencilAttachmentInfo();
    ~RenderPassDepthStencilAttachmentInfo();

    Ref<TextureViewBase> view;
    wgpu::LoadOp depthLoadOp = wgpu::LoadOp::Undefined;
    wgpu::StoreOp depthStoreOp = wgpu::StoreOp::Undefined;
    wgpu::LoadOp stencilLoadOp = wgpu::LoadOp::Undefined;
    wgpu::StoreOp stencilStoreOp = wgpu::StoreOp::Undefined;
    float clearDepth = 0.0f;
    uint32_t clearStencil = 0;
    uint8_t depthReadOnly = 0;
    uint8_t stencilReadOnly = 0;
};

struct RenderPassStorageAttachmentInfo {
    RenderPassStorageAttachmentInfo();
    ~RenderPassStorageAttachmentInfo();

    Ref<TextureViewBase> storage;
    wgpu::LoadOp loadOp = wgpu::LoadOp::Undefined;
    wgpu::StoreOp storeOp = wgpu::StoreOp::Undefined;
    Color clearColor = {0.0, 0.0, 0.0, 0.0};
};

// Records, one per command.

struct BeginComputePassCmd {
    BeginComputePassCmd();
    ~BeginComputePassCmd();

    TimestampWrites timestampWrites;
    std::string label;
};

struct BeginOcclusionQueryCmd {
    BeginOcclusionQueryCmd();
    ~BeginOcclusionQueryCmd();

    Ref<QuerySetBase> querySet;
    uint32_t queryIndex = 0;
};

struct BeginRenderPassCmd {
    BeginRenderPassCmd();
    ~BeginRenderPassCmd();

    AttachmentStateRef attachmentState;
    RenderPassColorAttachmentInfo colorAttachments[kMaxColorAttachments];
    RenderPassDepthStencilAttachmentInfo depthStencilAttachment;
    RenderPassStorageAttachmentInfo storageAttachments[kMaxStorageAttachments];
    uint32_t width = 0;
    uint32_t height = 0;
    Ref<QuerySetBase> occlusionQuerySet;
    TimestampWrites timestampWrites;
    std::string label;
};

struct ClearBufferCmd {
    ClearBufferCmd();
    ~ClearBufferCmd();

    Ref<BufferBase> buffer;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct CopyBufferToBufferCmd {
    CopyBufferToBufferCmd();
    ~CopyBufferToBufferCmd();

    Ref<BufferBase> source;
    uint64_t sourceOffset = 0;
    Ref<BufferBase> destination;
    uint64_t destinationOffset = 0;
    uint64_t size = 0;
};

struct CopyBufferToTextureCmd {
    CopyBufferToTextureCmd();
    ~CopyBufferToTextureCmd();

    BufferCopy source;
    TextureCopy destination;
    Extent3D copySize = {0, 1, 1};
};

struct CopyTextureToBufferCmd {
    CopyTextureToBufferCmd();
    ~CopyTextureToBufferCmd();

    TextureCopy source;
    BufferCopy destination;
    Extent3D copySize = {0, 1, 1};
};

struct CopyTextureToTextureCmd {
    CopyTextureToTextureCmd();
    ~CopyTextureToTextureCmd();

    TextureCopy source;
    TextureCopy destination;
    Extent3D copySize = {0, 1, 1};
};

struct DispatchCmd {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

struct DispatchIndirectCmd {
    DispatchIndirectCmd();
    ~DispatchIndirectCmd();

    Ref<BufferBase> indirectBuffer;
    uint64_t indirectOffset = 0;
};

struct DrawCmd {
    uint32_t vertexCount = 0;
    uint32_t instanceCount = 0;
    uint32_t firstVertex = 0;
    uint32_t firstInstance = 0;
};

struct DrawIndexedCmd {
    uint32_t indexCount = 0;
    uint32_t instanceCount = 0;
    uint32_t firstIndex = 0;
    int32_t baseVertex = 0;
    uint32_t firstInstance = 0;
};

struct DrawIndirectCmd {
    DrawIndirectCmd();
    ~DrawIndirectCmd();

    Ref<BufferBase> indirectBuffer;
    uint64_t indirectOffset = 0;
};

struct DrawIndexedIndirectCmd : DrawIndirectCmd {};

struct MultiDrawIndirectCmd {
    MultiDrawIndirectCmd();
    ~MultiDrawIndirectCmd();

    Ref<BufferBase> indirectBuffer;
    uint64_t indirectOffset = 0;
    uint32_t maxDrawCount = 0;
    Ref<BufferBase> drawCountBuffer;
    uint64_t drawCountBufferOffset = 0;
};

struct MultiDrawIndexedIndirectCmd : MultiDrawIndirectCmd {};

// The 1-byte records carry nothing; their byte is never written.
struct EndComputePassCmd {};
struct EndRenderPassCmd {};
struct PixelLocalStorageBarrierCmd {};
struct PopDebugGroupCmd {};

struct EndOcclusionQueryCmd : BeginOcclusionQueryCmd {};

// Followed by `count` RenderBundleRef slots.
struct ExecuteBundlesCmd {
    uint32_t count = 0;
};

// Followed by length + 1 characters, the last a NUL (CommandAllocator::CopyString).
struct InsertDebugMarkerCmd {
    uint32_t length = 0;
};

struct PushDebugGroupCmd {
    uint32_t length = 0;
};

struct ResolveQuerySetCmd {
    ResolveQuerySetCmd();
    ~ResolveQuerySetCmd();

    Ref<QuerySetBase> querySet;
    uint32_t firstQuery = 0;
    uint32_t queryCount = 0;
    Ref<BufferBase> destination;
    uint64_t destinationOffset = 0;
};

struct SetComputePipelineCmd {
    SetComputePipelineCmd();
    ~SetComputePipelineCmd();

    ComputePipelineRef pipeline;
};

struct SetRenderPipelineCmd {
    SetRenderPipelineCmd();
    ~SetRenderPipelineCmd();

    RenderPipelineRef pipeline;
};

struct SetStencilReferenceCmd {
    uint32_t reference = 0;
};

struct SetViewportCmd {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 0.0f;
};

struct SetScissorRectCmd {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct SetBlendConstantCmd {
    Color color = {0.0, 0.0, 0.0, 0.0};
};

// Followed, when dynamicOffsetCount is not 0, by that many u32 offsets.
struct SetBindGroupCmd {
    SetBindGroupCmd();
    ~SetBindGroupCmd();

    uint32_t index = 0;
    Ref<BindGroupBase> group;
    uint32_t dynamicOffsetCount = 0;
};

// Followed, when size is not 0, by size bytes.
struct SetImmediateDataCmd {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct SetIndexBufferCmd {
    SetIndexBufferCmd();
    ~SetIndexBufferCmd();

    Ref<BufferBase> buffer;
    wgpu::IndexFormat format = wgpu::IndexFormat::Undefined;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct SetVertexBufferCmd {
    SetVertexBufferCmd();
    ~SetVertexBufferCmd();

    uint8_t slot = 0;
    Ref<BufferBase> buffer;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Always followed by size bytes, also when size is 0.
struct WriteBufferCmd {
    WriteBufferCmd();
    ~WriteBufferCmd();

    Ref<BufferBase> buffer;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct WriteTimestampCmd {
    WriteTimestampCmd();
    ~WriteTimestampCmd();

    Ref<QuerySetBase> querySet;
    uint32_t queryIndex = 0;
};

// Releases every reference and string the stream's records own, once, then
// frees the blocks: the iterator ends empty. The owner of a stream calls it
// exactly once.
void FreeCommands(CommandIterator* commands);

// Moves past the command whose identifier `type` was just read, record and
// data block, without executing it. An identifier that names no command
// leaves the iterator where it is.
void SkipCommand(CommandIterator* commands, Command type);

}  // namespace velt::native

#endif  // VELT_NATIVE_COMMANDS_H_
