// The render pass encoder through the C interface on the null backend: the
// recorded stream, the dynamic state commands' checks, queries, debug
// groups, immediate data, the end of the pass and the encoder's lock.
#include "velt/native/RenderPassEncoder.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/DeviceLock.h"
#include "velt/native/EncodingContext.h"
#include "velt/native/RenderPassTestHelpers.h"
#include "velt/native/null/testing/TestDeviceNull.h"

namespace velt::native {
namespace {

// The test encodes a broad set of pass commands once, then reads the finished command buffer back
// in the same order. The read half depends on that order: moving a call in the first half means
// moving its check in the second.
TEST_F(RenderPassTest, RecordedPassWalksBackAsEncoded) {
    TargetSpec uintSpec;
    uintSpec.format = WGPUTextureFormat_RGBA8Uint;
    WGPUTextureView color0 = Target(uintSpec);
    TargetSpec depthSpec;
    depthSpec.format = WGPUTextureFormat_Depth32Float;
    depthSpec.usage = WGPUTextureUsage_RenderAttachment;
    WGPUTextureView depth = Target(depthSpec);
    // Bound below from offset 4 with WGPU_WHOLE_SIZE, so the recorded size must be 256 - 4 = 252.
    // The index buffer works out the same way: 100 - 4 = 96.
    BufferBase* vertices = MakeBuffer(WGPUBufferUsage_Vertex, 256);
    BufferBase* indices = MakeBuffer(WGPUBufferUsage_Index, 100);
    BufferBase* uniforms = MakeBuffer(WGPUBufferUsage_Uniform, 1024);
    WGPUBindGroupLayout layout = MakeBufferLayout({WGPUBufferBindingType_Uniform}, true);
    // The group binds 256 of the buffer's 1024 bytes, which leaves room for a dynamic offset: with
    // the 512 used below the range ends at 512 + 256 = 768.
    WGPUBindGroup group = MakeBufferGroup(layout, {{uniforms, 0, 256}});
    QuerySetBase* occlusion = MakeQuerySet(4);

    // The first attachment has no view and is a hole in the list. It must not shift the others:
    // color0 stays at index 1 in the recorded pass.
    WGPURenderPassColorAttachment colors[2] = {ColorAttachment(nullptr), ColorAttachment(color0)};
    // For an unsigned 8-bit format 300 and -5 lie outside the range 0 to 255, while 0.5 and 1 lie
    // inside. The checks on the record expect only the first two to change.
    colors[1].clearValue = {300.0, -5.0, 0.5, 1.0};
    WGPURenderPassDepthStencilAttachment depthAttachment = DepthAttachment(depth);
    depthAttachment.depthClearValue = 0.25f;
    // Depth32Float has no stencil aspect, so this flag separates what the pass encoder reports
    // from what the record stores.
    depthAttachment.stencilReadOnly = 1;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.label = {"pass", WGPU_STRLEN};
    descriptor.colorAttachmentCount = 2;
    descriptor.colorAttachments = colors;
    descriptor.depthStencilAttachment = &depthAttachment;
    descriptor.occlusionQuerySet = reinterpret_cast<WGPUQuerySet>(occlusion);

    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = Begin(encoder, &descriptor);
    EXPECT_FALSE(FromAPI(pass)->IsError());
    EXPECT_FALSE(FromAPI(pass)->IsDepthReadOnly());
    EXPECT_TRUE(FromAPI(pass)->IsStencilReadOnly());
    Procs().renderPassEncoderSetViewport(pass, 1, 2, 3, 4, 0.5f, 0.75f);
    Procs().renderPassEncoderSetScissorRect(pass, 1, 2, 3, 4);
    // Nine bits are set here, one more than an 8-bit stencil value holds. The record must keep the
    // low eight: 0x1FF becomes 0xFF.
    Procs().renderPassEncoderSetStencilReference(pass, 0x1FF);
    const WGPUColor blend = {0.1, 0.2, 0.3, 0.4};
    Procs().renderPassEncoderSetBlendConstant(pass, &blend);
    Procs().renderPassEncoderPushDebugGroup(pass, {"group", WGPU_STRLEN});
    Procs().renderPassEncoderInsertDebugMarker(pass, {"marker", WGPU_STRLEN});
    Procs().renderPassEncoderPopDebugGroup(pass);
    const uint32_t immediates[2] = {7, 9};
    // Writes bytes 4 to 11 of the immediate data. The record holds the offset and size, and the
    // eight bytes follow it in the stream.
    Procs().renderPassEncoderSetImmediateData(pass, 4, immediates, sizeof(immediates));
    Procs().renderPassEncoderSetVertexBuffer(pass, 7, ToAPI(vertices), 4, WGPU_WHOLE_SIZE);
    Procs().renderPassEncoderSetIndexBuffer(pass, ToAPI(indices), WGPUIndexFormat_Uint16, 4,
                                            WGPU_WHOLE_SIZE);
    // The offset must be a multiple of 256, the uniform offset alignment here; 512 is two steps of
    // it.
    const uint32_t dynamicOffset = 512;
    Procs().renderPassEncoderSetBindGroup(pass, 2, group, 1, &dynamicOffset);
    // Uses the last query of the four, so the availability list must have its single true entry at
    // index 3.
    Procs().renderPassEncoderBeginOcclusionQuery(pass, 3);
    Procs().renderPassEncoderEndOcclusionQuery(pass);
    Procs().renderPassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    // Stops before the walk if encoding reported an error, because what follows reads the command
    // buffer's usages and stream.
    ASSERT_EQ(TakeError(), "");

    CommandBufferBase* base = FromAPI(commandBuffer);
    ASSERT_EQ(base->GetResourceUsages().renderPasses.size(), 1u);
    const RenderPassResourceUsage& usage = base->GetResourceUsages().renderPasses[0];
    // The vertex and index buffers are used directly, and the uniform buffer comes in through the
    // bind group. The two textures are the colour and depth targets; the attachment without a view
    // adds none.
    EXPECT_EQ(usage.buffers.size(), 3u);
    EXPECT_EQ(usage.textures.size(), 2u);
    ASSERT_EQ(usage.querySets.size(), 1u);
    EXPECT_EQ(usage.queryAvailabilities[0], (std::vector<bool>{false, false, false, true}));
    // The written query is marked on the query set itself as well as in the pass's usage, and this
    // test submits nothing before checking it.
    EXPECT_TRUE(occlusion->GetQueryAvailability()[3]);

    CommandIterator* commands = base->GetCommands();
    // The assertion on the result must come before its fields are read, since a null pointer
    // stands for a command other than the expected one. The same pattern repeats for the commands
    // below.
    auto* begin = NextRecordedCommand<BeginRenderPassCmd>(commands, Command::BeginRenderPass);
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(begin->label, "pass");
    EXPECT_EQ(begin->width, 16u);
    EXPECT_EQ(begin->height, 16u);
    EXPECT_EQ(begin->colorAttachments[0].view, nullptr);
    EXPECT_EQ(begin->colorAttachments[1].view.Get(), FromAPI(color0));
    EXPECT_EQ(begin->colorAttachments[1].depthSlice, 0u);
    EXPECT_EQ(begin->colorAttachments[1].loadOp, wgpu::LoadOp::Clear);
    // Clamped to what RGBA8Uint holds.
    EXPECT_EQ(begin->colorAttachments[1].clearColor.r, 255.0);
    EXPECT_EQ(begin->colorAttachments[1].clearColor.g, 0.0);
    EXPECT_EQ(begin->colorAttachments[1].clearColor.b, 0.5);
    EXPECT_EQ(begin->colorAttachments[1].clearColor.a, 1.0);
    EXPECT_EQ(begin->depthStencilAttachment.view.Get(), FromAPI(depth));
    EXPECT_EQ(begin->depthStencilAttachment.clearDepth, 0.25f);
    EXPECT_EQ(begin->depthStencilAttachment.depthLoadOp, wgpu::LoadOp::Clear);
    // The format has no stencil: the record keeps Load and Store and is not
    // read-only, though the pass encoder is.
    EXPECT_EQ(begin->depthStencilAttachment.stencilLoadOp, wgpu::LoadOp::Load);
    EXPECT_EQ(begin->depthStencilAttachment.stencilStoreOp, wgpu::StoreOp::Store);
    EXPECT_EQ(begin->depthStencilAttachment.stencilReadOnly, 0u);
    EXPECT_EQ(begin->occlusionQuerySet.Get(), occlusion);

    auto* viewport = NextRecordedCommand<SetViewportCmd>(commands, Command::SetViewport);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->width, 3.0f);
    EXPECT_EQ(viewport->maxDepth, 0.75f);
    auto* scissor = NextRecordedCommand<SetScissorRectCmd>(commands, Command::SetScissorRect);
    ASSERT_NE(scissor, nullptr);
    EXPECT_EQ(scissor->height, 4u);
    auto* stencil =
        NextRecordedCommand<SetStencilReferenceCmd>(commands, Command::SetStencilReference);
    ASSERT_NE(stencil, nullptr);
    // Shows the masking of the reference at encoding time, as the call passed 0x1FF.
    EXPECT_EQ(stencil->reference, 0xFFu);
    auto* blendCmd = NextRecordedCommand<SetBlendConstantCmd>(commands, Command::SetBlendConstant);
    ASSERT_NE(blendCmd, nullptr);
    // Exact comparison works because the colour stays in double precision. A trip through float
    // would turn 0.3 into a slightly different number.
    EXPECT_EQ(blendCmd->color.b, 0.3);
    auto* push = NextRecordedCommand<PushDebugGroupCmd>(commands, Command::PushDebugGroup);
    ASSERT_NE(push, nullptr);
    // The text follows its command in the stream, and length does not count the terminating null:
    // for "group" it is 5 and six characters are read. Such trailing data has to be consumed
    // before the next command is read.
    EXPECT_EQ(std::string(commands->NextData<char>(push->length + 1)), "group");
    auto* marker = NextRecordedCommand<InsertDebugMarkerCmd>(commands, Command::InsertDebugMarker);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(std::string(commands->NextData<char>(marker->length + 1)), "marker");
    ASSERT_NE(NextRecordedCommand<PopDebugGroupCmd>(commands, Command::PopDebugGroup), nullptr);
    auto* immediate = NextRecordedCommand<SetImmediateDataCmd>(commands, Command::SetImmediateData);
    ASSERT_NE(immediate, nullptr);
    EXPECT_EQ(immediate->offset, 4u);
    // Fatal on a mismatch, since the next check reads exactly eight bytes from the stream.
    ASSERT_EQ(immediate->size, 8u);
    EXPECT_EQ(std::memcmp(commands->NextData<uint8_t>(8), immediates, 8), 0);
    auto* vertex = NextRecordedCommand<SetVertexBufferCmd>(commands, Command::SetVertexBuffer);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(vertex->slot, 7u);
    EXPECT_EQ(vertex->buffer.Get(), vertices);
    EXPECT_EQ(vertex->size, 252u);
    auto* index = NextRecordedCommand<SetIndexBufferCmd>(commands, Command::SetIndexBuffer);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->format, wgpu::IndexFormat::Uint16);
    EXPECT_EQ(index->offset, 4u);
    EXPECT_EQ(index->size, 96u);
    auto* bind = NextRecordedCommand<SetBindGroupCmd>(commands, Command::SetBindGroup);
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(bind->index, 2u);
    EXPECT_EQ(bind->group.Get(), FromAPI(group));
    // The offsets follow the command as an array of this length, so the count is settled before
    // one element is read.
    ASSERT_EQ(bind->dynamicOffsetCount, 1u);
    EXPECT_EQ(*commands->NextData<uint32_t>(1), 512u);
    auto* beginQuery =
        NextRecordedCommand<BeginOcclusionQueryCmd>(commands, Command::BeginOcclusionQuery);
    ASSERT_NE(beginQuery, nullptr);
    EXPECT_EQ(beginQuery->queryIndex, 3u);
    auto* endQuery =
        NextRecordedCommand<EndOcclusionQueryCmd>(commands, Command::EndOcclusionQuery);
    ASSERT_NE(endQuery, nullptr);
    // The end call takes no index. The encoder remembers the one given at the begin and writes it
    // into the end command too.
    EXPECT_EQ(endQuery->queryIndex, 3u);
    ASSERT_NE(NextRecordedCommand<EndRenderPassCmd>(commands, Command::EndRenderPass), nullptr);
    Command id;
    // No command may follow the end of the pass, so nothing extra was recorded along the way.
    EXPECT_FALSE(commands->NextCommandId(&id));
    commands->Reset();
}

// A render pass's commands start their own stretch of the stream (so that
// the validation of its indirect draws can go ahead of it); the order of the
// commands around it is kept.
TEST_F(RenderPassTest, CommandsAroundAPassKeepTheirOrder) {
    BufferBase* buffer = MakeBuffer(WGPUBufferUsage_CopyDst, 64);
    WGPUCommandEncoder encoder = MakeEncoder();
    // The two clears differ only in their offset, 0 before the pass and 16 after it, which is how
    // the walk below tells them apart.
    Procs().commandEncoderClearBuffer(encoder, ToAPI(buffer), 0, 16);
    WGPURenderPassEncoder pass = BeginSimplePass(encoder);
    Procs().renderPassEncoderInsertDebugMarker(pass, {"in", WGPU_STRLEN});
    Procs().renderPassEncoderEnd(pass);
    Procs().commandEncoderClearBuffer(encoder, ToAPI(buffer), 16, 16);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");

    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    auto* first = NextRecordedCommand<ClearBufferCmd>(commands, Command::ClearBuffer);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->offset, 0u);
    ASSERT_NE(NextRecordedCommand<BeginRenderPassCmd>(commands, Command::BeginRenderPass), nullptr);
    auto* marker = NextRecordedCommand<InsertDebugMarkerCmd>(commands, Command::InsertDebugMarker);
    ASSERT_NE(marker, nullptr);
    // The text is not checked here, but it still has to be read past. Otherwise the next read
    // would start inside the marker's characters instead of at the end of the pass.
    commands->NextData<char>(marker->length + 1);
    ASSERT_NE(NextRecordedCommand<EndRenderPassCmd>(commands, Command::EndRenderPass), nullptr);
    auto* second = NextRecordedCommand<ClearBufferCmd>(commands, Command::ClearBuffer);
    ASSERT_NE(second, nullptr);
    // Offset 16 identifies the clear recorded after the pass; finding 0 here would mean that the
    // two had changed places.
    EXPECT_EQ(second->offset, 16u);
    Command id;
    EXPECT_FALSE(commands->NextCommandId(&id));
    commands->Reset();
}

// One call inside a pass over a 16 x 16 target and its first error.
struct PassCallCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Gets the fixture as well as the pass, so that a case can create buffers at the time it runs.
    std::function<void(RenderPassTest*, WGPURenderPassEncoder)> record;
    // The first line of the expected error. An empty string means that the call must be accepted.
    std::string message;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// gtest builds this table while it registers the tests, before a fixture or device exists. So the
// helpers below only store their arguments and return a function, and buffers are created when
// that function runs. They capture by value because the arguments are gone by then.
std::vector<PassCallCase> PassCallCases() {
    using T = RenderPassTest;
    // The lowest offset is -2 * 8192 = -16384 and the far edge may reach 16383, so x 16000 with
    // width 384 ends at 16384 and fails. Width and height are each limited to 8192. The target's
    // size plays no part: a 100 x 100 viewport is accepted on the 16 x 16 target. Equal depths are
    // allowed, inverted ones are not.
    auto viewport = [](float x, float y, float w, float h, float minDepth, float maxDepth) {
        return [=](T*, WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetViewport(pass, x, y, w, h, minDepth, maxDepth);
        };
    };
    // Unlike a viewport, a scissor must lie inside the target: x 1 with width 16 ends at 17 and
    // fails. In the wrapping case 0xFFFFFFFF + 2 would be 1 in 32 bits and look contained, so the
    // encoder's check must not rely on that sum. An empty rectangle is accepted.
    auto scissor = [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return [=](T*, WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetScissorRect(pass, x, y, w, h);
        };
    };
    // Without a buffer the call unbinds the slot, and then the offset must be 0 and the size 0 or
    // WGPU_WHOLE_SIZE. With one, the 100-byte size sets the limits: offset 96 with size 8 ends at
    // 104 and fails, and offset 104 is aligned, so that case reaches the size check.
    auto vertexBuffer = [](uint32_t slot, bool withBuffer, uint64_t offset, uint64_t size) {
        return [=](T* t, WGPURenderPassEncoder pass) {
            WGPUBuffer buffer =
                withBuffer ? ToAPI(t->MakeBuffer(WGPUBufferUsage_Vertex, 100)) : nullptr;
            Procs().renderPassEncoderSetVertexBuffer(pass, slot, buffer, offset, size);
        };
    };
    // The required alignment is the size of one index. Offset 2 fails for Uint32, while 50 passes
    // for Uint16 and so gets as far as the range check, where 50 + 52 = 102 exceeds the 100 bytes.
    // An offset equal to the buffer's size is accepted and leaves an empty range.
    auto indexBuffer = [](WGPUIndexFormat format, uint64_t offset, uint64_t size) {
        return [=](T* t, WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderSetIndexBuffer(
                pass, ToAPI(t->MakeBuffer(WGPUBufferUsage_Index, 100)), format, offset, size);
        };
    };
    // The order of the checks matters for cases with two faults: offset 2 with size 3 must report
    // the offset. Offset and size are each held to 16 bytes before their sum is, so 12 + 8 = 20
    // gets the message about the sum. Offset 16 with size 0 is still accepted.
    auto immediates = [](uint32_t offset, size_t size) {
        return [=](T*, WGPURenderPassEncoder pass) {
            // Larger than the biggest size in the table, 20, so the pointer covers the stated size
            // even in cases meant to be refused.
            const uint8_t data[128] = {};
            Procs().renderPassEncoderSetImmediateData(pass, offset, data, size);
        };
    };
    // With maxTextureDimension2D 8192 the viewport bound is 16384.
    return {
        {"ViewportAtTheLowestOffset", viewport(-16384, 0, 1, 1, 0, 1), ""},
        {"ViewportBelowTheLowestOffset", viewport(-16385, 0, 1, 1, 0, 1),
         "Viewport offset (x: -16385.000000, y: 0.000000) is less than the minimum supported "
         "bounds (-16384.000000 x -16384.000000)."},
        {"ViewportEndingPastTheBound", viewport(16000, 0, 384, 1, 0, 1),
         "Viewport bounds (x: 16000.000000, y: 0.000000, width: 384.000000, height: 1.000000) "
         "exceed the maximum supported bounds (16383.000000 x 16383.000000)."},
        {"ViewportLargerThanTheTarget", viewport(-4, -4, 100, 100, 0, 1), ""},
        {"ViewportWiderThanTheLimit", viewport(0, 0, 8193, 1, 0, 1),
         "Viewport width (8193.000000) exceeds the maximum (8192)."},
        {"ViewportTallerThanTheLimit", viewport(0, 0, 1, 8193, 0, 1),
         "Viewport size height (8193.000000) exceeds the maximum (8192)."},
        // Extents past any integer type (the hint's texel count saturates).
        {"ViewportWiderThanAnyInteger", viewport(0, 0, 1e30f, 1, 0, 1),
         "Viewport width (1000000015047466219876688855040.000000) exceeds the maximum (8192)."},
        {"ViewportAsTallAsTheLargestFloat",
         viewport(0, 0, 1, std::numeric_limits<float>::max(), 0, 1),
         "Viewport size height (340282346638528859811704183484516925440.000000) exceeds the "
         "maximum (8192)."},
        {"ViewportNegativeWidth", viewport(0, 0, -1, 1, 0, 1),
         "Viewport bounds (width: -1.000000, height: 1.000000) contains a negative value."},
        {"ViewportNaNHeight", viewport(0, 0, 1, kNaN, 0, 1), "height (nan) is Nan or Inf."},
        {"ViewportEqualDepths", viewport(0, 0, 1, 1, 0.5f, 0.5f), ""},
        {"ViewportInvertedDepths", viewport(0, 0, 1, 1, 0.6f, 0.5f),
         "Viewport minDepth (0.600000) and maxDepth (0.500000) are not in [0, 1] or minDepth was "
         "greater than maxDepth."},
        {"EmptyScissor", scissor(0, 0, 0, 0), ""},
        {"WholeTargetScissor", scissor(0, 0, 16, 16), ""},
        {"ScissorPastTheRight", scissor(1, 0, 16, 16),
         "Scissor rect (x: 1, y: 0, width: 16, height: 16) is not contained in the render target "
         "dimensions (16 x 16)."},
        {"ScissorWrappingAround", scissor(0xFFFFFFFF, 0, 2, 1),
         "Scissor rect (x: 4294967295, y: 0, width: 2, height: 1) is not contained in the render "
         "target dimensions (16 x 16)."},
        {"BlendConstantInfinite",
         [](T*, WGPURenderPassEncoder pass) {
             // One component that is not finite is enough to refuse the whole colour; the other
             // three are valid.
             const WGPUColor color = {0, std::numeric_limits<double>::infinity(), 0, 0};
             Procs().renderPassEncoderSetBlendConstant(pass, &color);
         },
         "Color color ([Color r:0.000000, g:inf, b:0.000000, a:0.000000]) contains a NaN or "
         "Inf."},
        {"LastVertexSlot", vertexBuffer(7, true, 0, WGPU_WHOLE_SIZE), ""},
        {"VertexSlotPastTheLast", vertexBuffer(8, true, 0, WGPU_WHOLE_SIZE),
         "Vertex buffer slot (8) is larger the maximum (7)"},
        {"UnbindingAVertexSlot", vertexBuffer(3, false, 0, WGPU_WHOLE_SIZE), ""},
        {"UnbindingWithAnOffset", vertexBuffer(3, false, 4, 0),
         "Offset (4) must be 0 if buffer is null"},
        {"UnbindingWithASize", vertexBuffer(3, false, 0, 4),
         "Size (4) must be either 0 or wgpu::kWholeSize if buffer is null"},
        {"VertexOffsetUnaligned", vertexBuffer(0, true, 2, 4),
         "Vertex buffer offset (2) is not a multiple of 4"},
        {"VertexOffsetPastTheEnd", vertexBuffer(0, true, 104, WGPU_WHOLE_SIZE),
         "Vertex buffer offset (104) is larger than the size (100) of [Buffer \"b\"]."},
        {"VertexRangePastTheEnd", vertexBuffer(0, true, 96, 8),
         "Vertex buffer range (offset: 96, size: 8) doesn't fit in the size (100) of [Buffer "
         "\"b\"]."},
        {"VertexBufferWithoutVertexUsage",
         [](T* t, WGPURenderPassEncoder pass) {
             // Offset and size are valid for this 16-byte buffer, so the missing usage is the only
             // thing left to report.
             Procs().renderPassEncoderSetVertexBuffer(
                 pass, 0, ToAPI(t->MakeBuffer(WGPUBufferUsage_Index, 16)), 0, WGPU_WHOLE_SIZE);
         },
         "[Buffer \"b\"] usage (BufferUsage::Index) doesn't include BufferUsage::Vertex."},
        {"IndexBufferAtItsEnd", indexBuffer(WGPUIndexFormat_Uint32, 100, WGPU_WHOLE_SIZE), ""},
        {"IndexOffsetPastTheEnd", indexBuffer(WGPUIndexFormat_Uint32, 104, WGPU_WHOLE_SIZE),
         "Index buffer offset (104) is larger than the size (100) of [Buffer \"b\"]."},
        {"IndexOffsetUnaligned", indexBuffer(WGPUIndexFormat_Uint32, 2, 4),
         "Index buffer offset (2) is not a multiple of the size (4) of IndexFormat::Uint32."},
        {"IndexFormatUndefined", indexBuffer(WGPUIndexFormat_Undefined, 0, 4),
         "Index format must be specified"},
        {"IndexRangePastTheEnd", indexBuffer(WGPUIndexFormat_Uint16, 50, 52),
         "Index buffer range (offset: 50, size: 52) doesn't fit in the size (100) of [Buffer "
         "\"b\"]."},
        // The device's maxImmediateDataRangeByteSize is 16.
        {"ImmediatesAtTheLimit", immediates(16, 0), ""},
        {"ImmediatesUnalignedOffsetFirst", immediates(2, 3), "offset (2) is not a multiple of 4"},
        {"ImmediatesUnalignedSize", immediates(4, 6), "size (6) is not a multiple of 4"},
        {"ImmediatesPastTheLimit", immediates(12, 8),
         "offset (12) + size (8): is larger than maxImmediateDataRangeByteSize (16)."},
        {"ImmediatesOffsetBeyondTheLimit", immediates(20, 0),
         "offset (20) is larger than maxImmediateDataRangeByteSize (16)."},
        {"ImmediatesLargerThanTheLimit", immediates(0, 20),
         "size (20) is larger than maxImmediateDataRangeByteSize (16)."},
        {"PopWithoutPush",
         [](T*, WGPURenderPassEncoder pass) { Procs().renderPassEncoderPopDebugGroup(pass); },
         "PopDebugGroup called when no debug groups are currently pushed."},
        {"PushLeftOpen",
         [](T*, WGPURenderPassEncoder pass) {
             // Two pushes and one pop leave one group open, hence "1 time(s)" in the message. No
             // single call here is wrong; the imbalance shows only once the pass is over.
             Procs().renderPassEncoderPushDebugGroup(pass, {"a", WGPU_STRLEN});
             Procs().renderPassEncoderPushDebugGroup(pass, {"b", WGPU_STRLEN});
             Procs().renderPassEncoderPopDebugGroup(pass);
         },
         "PushDebugGroup called 1 time(s) without a corresponding PopDebugGroup."},
        {"DrawWithoutPipeline",
         [](T*, WGPURenderPassEncoder pass) { Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0); },
         "No pipeline set."},
        {"OcclusionQueryWithoutASet",
         [](T*, WGPURenderPassEncoder pass) {
             // The index would be valid in a non-empty set. The error comes from the pass, which
             // the parameterized test begins without a query set.
             Procs().renderPassEncoderBeginOcclusionQuery(pass, 0);
         },
         "The occlusionQuerySet in RenderPassDescriptor is not set."},
        {"EndOcclusionQueryWithoutABegin",
         [](T*, WGPURenderPassEncoder pass) { Procs().renderPassEncoderEndOcclusionQuery(pass); },
         "No occlusion queries are active."},
        {"PixelLocalStorageBarrierWithoutStorage",
         [](T*, WGPURenderPassEncoder pass) {
             Procs().renderPassEncoderPixelLocalStorageBarrier(pass);
         },
         "[RenderPassEncoder \"pass\"] does not define any pixel local storage."},
        {"BindGroupIndexPastTheLast",
         [](T*, WGPURenderPassEncoder pass) {
             // The maximum in the message is a count, so index 4 is already one too far. The index
             // is checked even though the call only unbinds.
             Procs().renderPassEncoderSetBindGroup(pass, 4, nullptr, 0, nullptr);
         },
         "Bind group index (4) exceeds the maximum (4)."},
        {"UnbindingWithDynamicOffsets",
         [](T*, WGPURenderPassEncoder pass) {
             // The value 0 makes no difference. With no group to apply it to, the mere presence of
             // an offset is the error.
             const uint32_t offset = 0;
             Procs().renderPassEncoderSetBindGroup(pass, 0, nullptr, 1, &offset);
         },
         "The number of dynamic offsets (1) is not zero"},
        {"Unbinding",
         [](T*, WGPURenderPassEncoder pass) {
             Procs().renderPassEncoderSetBindGroup(pass, 0, nullptr, 0, nullptr);
         },
         ""},
    };
}

// RenderPassTest is already a gtest fixture, so only the parameter interface is mixed in. Deriving
// from TestWithParam instead would bring in a second Test base.
class PassCallTest : public RenderPassTest, public ::testing::WithParamInterface<PassCallCase> {};

// Runs the stored call inside a fresh pass and compares only the first line of the error, leaving
// out the lines that say what was being encoded. A case with an empty message passes only if the
// whole recording gives no error.
TEST_P(PassCallTest, FirstErrorOfTheCall) {
    EXPECT_EQ(
        FirstLine(EncodeInPass([&](WGPURenderPassEncoder pass) { GetParam().record(this, pass); })),
        GetParam().message);
}

// The empty first argument gives the suite no prefix, so a test is named
// PassCallTest.FirstErrorOfTheCall/ followed by the case's name.
INSTANTIATE_TEST_SUITE_P(,
                         PassCallTest,
                         ::testing::ValuesIn(PassCallCases()),
                         [](const ::testing::TestParamInfo<PassCallCase>& info) {
                             // Replaces gtest's default numbering, so a failure names its case and
                             // adding a row does not rename the others.
                             return std::string(info.param.name);
                         });

// Dynamic offsets of a uniform binding of 256 bytes at offset 0 (or to the
// end of the buffer) in a 1024-byte buffer; offsets align to 256.
TEST_F(RenderPassTest, DynamicOffsetsStayInTheBuffer) {
    struct Row {
        // WGPU_WHOLE_SIZE binds to the end of the buffer, which makes the bound range 1024 bytes.
        uint64_t bindingSize;
        uint32_t offset;
        std::string message;
    };
    // The offset plus the bound size must not exceed 1024. With 256 bound, 768 ends exactly at the
    // limit, while 1024 would end at 1280. With the whole buffer bound only offset 0 fits, and
    // that failure carries an extra hint about the binding's size.
    const std::vector<Row> rows = {
        {256, 768, ""},
        {256, 1024,
         "Dynamic Offset[0] (1024) is out of bounds of [Buffer \"b\"] with a size of 1024 and a "
         "bound range of (offset: 0, size: 256)."},
        {256, 100, "Dynamic Offset[0] (100) is not 256 byte aligned."},
        {WGPU_WHOLE_SIZE, 0, ""},
        {WGPU_WHOLE_SIZE, 256,
         "Dynamic Offset[0] (256) is out of bounds of [Buffer \"b\"] with a size of 1024 and a "
         "bound range of (offset: 0, size: 1024). The binding goes to the end of the buffer even "
         "with a dynamic offset of 0. Did you forget to specify the binding's size?"},
    };
    BufferBase* uniforms = MakeBuffer(WGPUBufferUsage_Uniform, 1024);
    WGPUBindGroupLayout layout = MakeBufferLayout({WGPUBufferBindingType_Uniform}, true);
    for (const Row& row : rows) {
        // The bound size belongs to the group, not to the call, so each row needs a group of its
        // own, while the buffer and layout are shared.
        WGPUBindGroup group = MakeBufferGroup(layout, {{uniforms, 0, row.bindingSize}});
        EXPECT_EQ(FirstLine(EncodeInPass([&](WGPURenderPassEncoder pass) {
                      Procs().renderPassEncoderSetBindGroup(pass, 0, group, 1, &row.offset);
                  })),
                  row.message)
            << row.bindingSize << " " << row.offset;
    }
    // The layout declares one dynamic buffer, so passing no offset is an error too. It is not
    // treated as an offset of 0.
    WGPUBindGroup group = MakeBufferGroup(layout, {{uniforms, 0, 256}});
    EXPECT_EQ(FirstLine(EncodeInPass([&](WGPURenderPassEncoder pass) {
                  Procs().renderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
              })),
              "The number of dynamic offsets (0) does not match the number of dynamic buffers (1) "
              "in [BindGroupLayout \"bgl\"].");
}

// Four recordings share one set of two queries. The rule against writing an index twice counts
// within a single pass: index 1 is used again in later recordings without causing that error.
TEST_F(RenderPassTest, OcclusionQueryIndexIsWrittenOncePerPass) {
    WGPUQuerySet querySet = reinterpret_cast<WGPUQuerySet>(MakeQuerySet(2));
    const std::string message = EncodeInPass(
        [](WGPURenderPassEncoder pass) {
            Procs().renderPassEncoderBeginOcclusionQuery(pass, 0);
            Procs().renderPassEncoderEndOcclusionQuery(pass);
            Procs().renderPassEncoderBeginOcclusionQuery(pass, 1);
            Procs().renderPassEncoderEndOcclusionQuery(pass);
            // No query is active at this point, so the repeated index is the only possible
            // complaint. Both indices have been used, yet the pass names 0, the one begun again.
            Procs().renderPassEncoderBeginOcclusionQuery(pass, 0);
        },
        nullptr, querySet);
    // This case checks the full text to fix the order of the context lines, from the failed check
    // outward to the encoder's finish. The cases below compare the first line only.
    EXPECT_EQ(message,
              "Query index 0 of [QuerySet (unlabeled)] is written to twice in a render pass.\n"
              " - While validating the occlusion query index (0) in [QuerySet (unlabeled)]\n"
              " - While encoding [RenderPassEncoder \"pass\"].BeginOcclusionQuery(0).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");

    EXPECT_EQ(FirstLine(EncodeInPass(
                  [](WGPURenderPassEncoder pass) {
                      // Queries do not nest. The message must name the active query, 1, and not
                      // the index 0 asked for by the second begin.
                      Procs().renderPassEncoderBeginOcclusionQuery(pass, 1);
                      Procs().renderPassEncoderBeginOcclusionQuery(pass, 0);
                  },
                  nullptr, querySet)),
              "An occlusion query (1) in [QuerySet (unlabeled)] is already active.");
    EXPECT_EQ(FirstLine(EncodeInPass(
                  [](WGPURenderPassEncoder pass) {
                      // The set has two queries, so 1 is the last valid index.
                      Procs().renderPassEncoderBeginOcclusionQuery(pass, 2);
                  },
                  nullptr, querySet)),
              "Query index (2) exceeds the number of queries (2) in [QuerySet (unlabeled)].");
    EXPECT_EQ(FirstLine(EncodeInPass(
                  [](WGPURenderPassEncoder pass) {
                      // The begin itself is valid. The error appears when the pass ends with the
                      // query still open.
                      Procs().renderPassEncoderBeginOcclusionQuery(pass, 1);
                  },
                  nullptr, querySet)),
              "Render pass [RenderPassEncoder \"pass\"] ended with incomplete occlusion query "
              "index 1 of [QuerySet (unlabeled)].");
}

TEST_F(RenderPassTest, EndingTwiceIsReportedToTheDeviceOnly) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginSimplePass(encoder);
    Procs().renderPassEncoderEnd(pass);
    EXPECT_EQ(TakeError(), "");
    Procs().renderPassEncoderEnd(pass);
    // Taken before the encoder is finished: a second end reports to the device at once instead of
    // being kept for Finish like other encoding errors.
    EXPECT_EQ(FirstLine(TakeError()), "[RenderPassEncoder \"pass\"] was already ended.");
    // The parent is still valid.
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    // The earlier TakeError already consumed the message, so an empty result shows that Finish
    // added none of its own.
    EXPECT_EQ(TakeError(), "");
    EXPECT_FALSE(FromAPI(commandBuffer)->IsError());

    // Other calls after the end invalidate the parent.
    WGPUCommandEncoder second = MakeEncoder();
    WGPURenderPassEncoder ended = BeginSimplePass(second);
    Procs().renderPassEncoderEnd(ended);
    // Nothing is reported at this call. The error is held by the encoding context and comes out
    // when the parent is finished.
    Procs().renderPassEncoderSetStencilReference(ended, 1);
    Finish(second);
    EXPECT_EQ(TakeError(),
              "Commands cannot be recorded in [RenderPassEncoder \"pass\"] which has already been "
              "ended.\n"
              " - While encoding [RenderPassEncoder \"pass\"].SetStencilReference(1).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

TEST_F(RenderPassTest, OpenPassLocksItsEncoder) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginSimplePass(encoder);
    // While a pass is open only the pass may record. This call spoils the whole recording, and
    // ending the pass properly afterwards does not repair it.
    Procs().commandEncoderInsertDebugMarker(encoder, {"m", WGPU_STRLEN});
    Procs().renderPassEncoderEnd(pass);
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "Recording in [CommandEncoder \"enc\"] which is locked while [RenderPassEncoder "
              "\"pass\"] is open.\n"
              " - While encoding [CommandEncoder \"enc\"].InsertDebugMarker(m).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");

    // A second pass may begin once the first ended.
    WGPUCommandEncoder twoPasses = MakeEncoder();
    Procs().renderPassEncoderEnd(BeginSimplePass(twoPasses));
    Procs().renderPassEncoderEnd(BeginSimplePass(twoPasses));
    WGPUCommandBuffer commandBuffer = Finish(twoPasses);
    EXPECT_EQ(TakeError(), "");
    // Each pass keeps its own usage record, even when two passes follow each other with nothing
    // between them.
    EXPECT_EQ(FromAPI(commandBuffer)->GetResourceUsages().renderPasses.size(), 2u);
}

TEST_F(RenderPassTest, ReleasedOpenPassFailsItsEncoder) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginSimplePass(encoder);
    // The fixture tracks the passes it began, and the last entry is this one. It is removed
    // because the test releases the handle itself; leaving it there would risk a second release.
    mPasses.pop_back();
    Procs().renderPassEncoderRelease(pass);
    // Releasing the pass does not end it. Finish therefore reports the pass as never ended, and
    // can still name it although its handle is gone.
    Finish(encoder);
    EXPECT_EQ(TakeError(),
              "Command buffer recording ended before [RenderPassEncoder \"pass\"] was ended.\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

TEST_F(RenderPassTest, MaxDrawCountComesFromTheDescriptorChain) {
    WGPURenderPassMaxDrawCount maxDrawCount = {};
    // Chained structures are recognized by this value, so it must match the structure that the
    // chain belongs to.
    maxDrawCount.chain.sType = WGPUSType_RenderPassMaxDrawCount;
    maxDrawCount.maxDrawCount = 2;
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder chained = BeginSimplePass(encoder, &maxDrawCount.chain);
    EXPECT_FALSE(FromAPI(chained)->IsError());
    EXPECT_EQ(FromAPI(chained)->GetMaxDrawCount(), 2u);
    Procs().renderPassEncoderEnd(chained);
    WGPURenderPassEncoder plain = BeginSimplePass(encoder);
    // The second pass on the same encoder has no chain and gets 50000000 again: the limit belongs
    // to one pass and does not carry over from the pass before.
    EXPECT_EQ(FromAPI(plain)->GetMaxDrawCount(), kDefaultMaxDrawCount);
    Procs().renderPassEncoderEnd(plain);
    Finish(encoder);
    EXPECT_EQ(TakeError(), "");
}

// BeginRenderPass and End hold the device lock, and on a finished encoder
// their errors go to the device at once: no deadlock on a device with
// implicit synchronization, and the error arrives after the lock is gone.
TEST_F(RenderPassTest, BeginAndEndOnAFinishedEncoder) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginSimplePass(encoder);
    Procs().renderPassEncoderEnd(pass);
    Finish(encoder);
    ASSERT_EQ(TakeError(), "");

    WGPURenderPassEncoder late = BeginSimplePass(encoder);
    // A failed begin still returns an object, marked as an error, so the caller has a handle that
    // can be used and released as usual.
    EXPECT_TRUE(FromAPI(late)->IsError());
    EXPECT_EQ(TakeError(),
              "[CommandEncoder \"enc\"] is already finished.\n"
              " - While encoding [CommandEncoder \"enc\"].BeginRenderPass([null]).\n");

    WGPUCommandEncoder open = MakeEncoder();
    WGPURenderPassEncoder openPass = BeginSimplePass(open);
    Finish(open);
    // Takes the error from Finish first, so that the next check sees only what the late end
    // reports.
    EXPECT_EQ(TakeError(),
              "Command buffer recording ended before [RenderPassEncoder \"pass\"] was ended.\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
    // The pass was never ended, so this is its first end. The complaint is therefore about the
    // finished parent and not about a pass ended twice.
    Procs().renderPassEncoderEnd(openPass);
    EXPECT_EQ(TakeError(),
              "Parent encoder of [RenderPassEncoder \"pass\"] is already finished.\n"
              " - While encoding [RenderPassEncoder \"pass\"].End().\n");
}

// Render passes on a device whose pass starts fail: every colour clear is a
// draw (clear_color_with_draw), and the device fails the creation of the
// helper pipeline that draw needs.
class RenderPassStartFailureTest : public RenderPassTest {
  protected:
    // Set in the constructor because gtest runs it before SetUp, where the base fixture creates
    // its device. It also selects the backend whose device type the cast in SetUp relies on.
    RenderPassStartFailureTest() { mBackendConnector = &null::ConnectTestNull; }

    void SetUp() override {
        RenderPassTest::SetUp();
        // A fatal assertion leaves only the function it is in, so a failure in the base SetUp
        // would otherwise carry on here with members that may not be set.
        if (HasFatalFailure()) {
            return;
        }
        // The base fixture's queue and device are released before both members are overwritten,
        // since the test needs a device created with the toggle. The inherited helpers then work
        // on the replacement.
        Procs().queueRelease(mQueue);
        Procs().deviceRelease(mDevice);
        WGPUDeviceDescriptor descriptor = {};
        // The error recording is installed through the descriptor, so it has to happen before the
        // device is requested.
        RecordUncapturedErrors(&descriptor);
        mDevice = RequestToggledDevice(descriptor, {"clear_color_with_draw"});
        ASSERT_NE(mDevice, nullptr);
        mQueue = Procs().deviceGetQueue(mDevice);
        // Set only after the device exists, so that it affects the pipelines created from then on.
        // The helper pipeline for the clear is the one that meets it.
        static_cast<null::TestDevice*>(FromAPI(mDevice))->renderPipelineCreationError =
            "start failed";
    }
};

// A pass whose start steps fail is released at once: the context must not
// keep it as the encoder that may record, and the recording, whose stream
// holds a pass that never ends, gives no command buffer.
TEST_F(RenderPassStartFailureTest, FailedPassStartInvalidatesTheRecording) {
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginSimplePass(encoder);
    EXPECT_TRUE(FromAPI(pass)->IsError());
    // The error is already there before Finish, so it was raised while the pass was being started.
    EXPECT_EQ(FirstLine(TakeError()), "start failed");
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    EXPECT_TRUE(FromAPI(commandBuffer)->IsError());
    // The original error has been delivered, so Finish does not repeat its text. It only says that
    // the recording is unusable because of an error reported earlier.
    EXPECT_EQ(TakeError(),
              "Command encoding was invalidated by an error reported when it happened.\n"
              " - While finishing [CommandEncoder \"enc\"].\n");

    // Later calls on the encoder are refused without reaching the released
    // pass.
    WGPUCommandEncoder second = MakeEncoder();
    BeginSimplePass(second);
    EXPECT_EQ(FirstLine(TakeError()), "start failed");
    // Without a valid pass left open, the refusal must speak of an invalidated encoder and not of
    // one locked by a pass.
    Procs().commandEncoderInsertDebugMarker(second, {"after", WGPU_STRLEN});
    Finish(second);
    EXPECT_EQ(FirstLine(TakeError()),
              "Recording in an already invalidated [CommandEncoder \"enc\"].");
}

class RenderPassWithoutValidationTest : public RenderPassTest {
  protected:
    // Creates a second device beside the fixture's own one. Objects used with it must be created
    // on it explicitly, which is why the tests below pass mUnvalidated or call the procs directly.
    void SetUp() override {
        RenderPassTest::SetUp();
        WGPUDeviceDescriptor descriptor = {};
        RecordUncapturedErrors(&descriptor);
        mUnvalidated = RequestToggledDevice(descriptor, {"skip_validation"});
        ASSERT_NE(mUnvalidated, nullptr);
    }
    // Called last in each test, after the objects that the test created on this device have been
    // released.
    void ReleaseDevice() { Procs().deviceRelease(mUnvalidated); }

    WGPUDevice mUnvalidated = nullptr;
};

// Out-of-range slots, unmatched pops and a pass without a query set reach
// the encoder unchecked; nothing is written outside its state.
TEST_F(RenderPassWithoutValidationTest, UncheckedCallsStayInBounds) {
    WGPUCommandEncoder encoder = MakeEncoder(mUnvalidated);
    WGPUTextureDescriptor textureDescriptor = {};
    textureDescriptor.usage = WGPUTextureUsage_RenderAttachment;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size = {4, 4, 1};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    WGPUTexture texture = Procs().deviceCreateTexture(mUnvalidated, &textureDescriptor);
    WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
    WGPURenderPassColorAttachment color = ColorAttachment(view);
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
    Procs().renderPassEncoderPopDebugGroup(pass);
    // Slot 7 is the last one that exists, so 200 lies far outside the encoder's vertex buffer
    // state. The bind group index 9 below is likewise past the last group.
    Procs().renderPassEncoderSetVertexBuffer(pass, 200, nullptr, 0, 0);
    Procs().renderPassEncoderSetBindGroup(pass, 9, nullptr, 0, nullptr);
    // The descriptor names no occlusion query set, so the encoder has no set in which to look up
    // or mark index 0.
    Procs().renderPassEncoderBeginOcclusionQuery(pass, 0);
    Procs().renderPassEncoderEndOcclusionQuery(pass);
    Procs().renderPassEncoderSetStencilReference(pass, 0x1234);
    Procs().renderPassEncoderEnd(pass);
    // Without validation a second end reaches the context, which refuses it.
    Procs().renderPassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
    // This is the first error, so none of the unchecked calls before the second end reported one.
    // The wording differs from the "was already ended" of a validating device, because here the
    // encoding context does the refusing.
    EXPECT_EQ(FirstLine(TakeError()),
              "Commands cannot be recorded in [RenderPassEncoder (unlabeled)] which has already "
              "been ended.");
    Procs().commandBufferRelease(commandBuffer);
    Procs().renderPassEncoderRelease(pass);
    Procs().textureViewRelease(view);
    Procs().textureRelease(texture);
    ReleaseDevice();
}

// Without validation an indirect draw is not kept for the GPU-side check:
// its record carries the application's buffer, which the backend reads
// directly.
TEST_F(RenderPassWithoutValidationTest, IndirectDrawsReadTheApplicationsBuffer) {
    WGPUBufferDescriptor bufferDescriptor = {};
    bufferDescriptor.usage = WGPUBufferUsage_Indirect;
    bufferDescriptor.size = 64;
    WGPUBuffer indirect = Procs().deviceCreateBuffer(mUnvalidated, &bufferDescriptor);
    WGPUTextureDescriptor textureDescriptor = {};
    textureDescriptor.usage = WGPUTextureUsage_RenderAttachment;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size = {4, 4, 1};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    WGPUTexture texture = Procs().deviceCreateTexture(mUnvalidated, &textureDescriptor);
    WGPUTextureView view = Procs().textureCreateView(texture, nullptr);
    WGPURenderPassColorAttachment color = ColorAttachment(view);
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;

    WGPUCommandEncoder encoder = MakeEncoder(mUnvalidated);
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
    // No pipeline is set, which a validating device would refuse. The arguments are four 32-bit
    // values, so at offset 16 they take up bytes 16 to 31 of the 64.
    Procs().renderPassEncoderDrawIndirect(pass, indirect, 16);
    Procs().renderPassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Procs().commandEncoderFinish(encoder, nullptr);
    EXPECT_EQ(TakeError(), "");

    CommandBufferBase* base = FromAPI(commandBuffer);
    const RenderPassResourceUsage& usage = base->GetResourceUsages().renderPasses.at(0);
    ASSERT_EQ(usage.buffers.size(), 1u);
    // The draw must leave two usages on the buffer: the one the application declared and the
    // internal one for a buffer that the backend reads directly.
    EXPECT_EQ(usage.bufferSyncStates[0].usage,
              wgpu::BufferUsage::Indirect | kBackendIndirectBufferUsage);
    CommandIterator* commands = base->GetCommands();
    ASSERT_NE(NextRecordedCommand<BeginRenderPassCmd>(commands, Command::BeginRenderPass), nullptr);
    // The draw must come right after the start of the pass, with no other command recorded between
    // them.
    auto* draw = NextRecordedCommand<DrawIndirectCmd>(commands, Command::DrawIndirect);
    ASSERT_NE(draw, nullptr);
    // Compares identity: the record must point to the very buffer passed in, and the offset must
    // still be the caller's 16, not one into some other buffer.
    EXPECT_EQ(draw->indirectBuffer.Get(), FromAPI(indirect));
    EXPECT_EQ(draw->indirectOffset, 16u);
    commands->Reset();

    // The usage, iterator and draw read above belong to the command buffer, so they must not be
    // used after this release.
    Procs().commandBufferRelease(commandBuffer);
    Procs().renderPassEncoderRelease(pass);
    Procs().textureViewRelease(view);
    Procs().textureRelease(texture);
    Procs().bufferRelease(indirect);
    ReleaseDevice();
}

}  // namespace
}  // namespace velt::native
