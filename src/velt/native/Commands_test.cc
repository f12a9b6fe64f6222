// Recorded commands: the typed byte layout, the release of every reference
// the records hold, and skipping commands with their data blocks.
#include "velt/native/Commands.h"

#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/AttachmentState.h"
#include "velt/native/CommandAllocator.h"
#include "velt/native/CommandTestHelpers.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/RenderBundle.h"
#include "velt/native/RenderPipeline.h"

namespace velt::native {
namespace {

CommandIterator CommandsIteratorOver(CommandAllocator allocator) {
    std::vector<CommandAllocator> allocators;
    allocators.push_back(std::move(allocator));
    CommandIterator iterator;
    iterator.AcquireCommandBlocks(std::move(allocators));
    return iterator;
}

using CommandsTest = CommandObjectTest;

TEST_F(CommandsTest, PipelineDrawAndEndOfPassLayout) {
    Ref<RenderPipelineBase> pipeline = RenderPipelineBase::MakeError(FromAPI(mDevice), {});
    CommandAllocator allocator;
    auto* setPipeline = allocator.Allocate<SetRenderPipelineCmd>(Command::SetRenderPipeline);
    ASSERT_NE(setPipeline, nullptr);
    setPipeline->pipeline = pipeline;
    auto* draw = allocator.Allocate<DrawCmd>(Command::Draw);
    ASSERT_NE(draw, nullptr);
    draw->vertexCount = 3;
    draw->instanceCount = 1;
    ASSERT_NE(allocator.Allocate<EndRenderPassCmd>(Command::EndRenderPass), nullptr);

    CommandBlocks blocks = allocator.AcquireBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    uint8_t* block = blocks[0].block.get();
    auto u32At = [&](size_t offset) {
        uint32_t value;
        std::memcpy(&value, block + offset, 4);
        return value;
    };
    EXPECT_EQ(u32At(0), 26u);
    const RenderPipelineBase* stored;
    std::memcpy(&stored, block + 8, sizeof(stored));
    EXPECT_EQ(stored, pipeline.Get());
    EXPECT_EQ(u32At(16), 10u);
    EXPECT_EQ(u32At(20), 3u);
    EXPECT_EQ(u32At(24), 1u);
    EXPECT_EQ(u32At(28), 0u);
    EXPECT_EQ(u32At(32), 0u);
    EXPECT_EQ(u32At(36), 18u);
    EXPECT_EQ(u32At(44), kEndOfBlock);

    // Released as FreeCommands would.
    reinterpret_cast<SetRenderPipelineCmd*>(block + 8)->~SetRenderPipelineCmd();
}

TEST_F(CommandsTest, NewRecordsHoldTheirDefaults) {
    CommandAllocator allocator;
    auto* copy = allocator.Allocate<CopyTextureToTextureCmd>(Command::CopyTextureToTexture);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->source.texture, nullptr);
    EXPECT_EQ(copy->destination.origin.z, 0u);
    EXPECT_EQ(copy->copySize.height, 1u);
    EXPECT_EQ(copy->copySize.depthOrArrayLayers, 1u);
    auto* pass = allocator.Allocate<BeginComputePassCmd>(Command::BeginComputePass);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->timestampWrites.beginningOfPassWriteIndex, kTimestampWriteIndexNone);
    EXPECT_EQ(pass->timestampWrites.endOfPassWriteIndex, kTimestampWriteIndexNone);
    EXPECT_TRUE(pass->label.empty());
    CommandIterator iterator = CommandsIteratorOver(std::move(allocator));
    FreeCommands(&iterator);
}

// Every command that holds references, each filled with objects whose counts
// are compared before recording, after recording and after FreeCommands.
TEST_F(CommandsTest, FreeCommandsReleasesEveryReferenceOnce) {
    BufferBase* buffer = MakeBuffer();
    TextureBase* texture = MakeTexture();
    TextureViewBase* view = MakeView(texture);
    QuerySetBase* querySet = MakeQuerySet();
    Ref<RenderPipelineBase> renderPipeline = RenderPipelineBase::MakeError(FromAPI(mDevice), {});
    Ref<ComputePipelineBase> computePipeline = ComputePipelineBase::MakeError(FromAPI(mDevice), {});
    Ref<RenderBundleBase> bundle = RenderBundleBase::MakeError(FromAPI(mDevice), {});
    WGPUTextureFormat colorFormat = WGPUTextureFormat_RGBA8Unorm;
    RenderBundleEncoderDescriptor bundleDescriptor = {};
    bundleDescriptor.colorFormatCount = 1;
    bundleDescriptor.colorFormats = &colorFormat;
    bundleDescriptor.sampleCount = 1;
    Ref<AttachmentState> attachmentState =
        FromAPI(mDevice)->GetOrCreateAttachmentState(&bundleDescriptor);

    auto counts = [&] {
        return std::vector<uint64_t>{
            buffer->GetRefCountForTesting(),         texture->GetRefCountForTesting(),
            view->GetRefCountForTesting(),           querySet->GetRefCountForTesting(),
            attachmentState->GetRefCountForTesting(), renderPipeline->GetRefCountForTesting(),
            bundle->GetRefCountForTesting(),          computePipeline->GetRefCountForTesting()};
    };
    const std::vector<uint64_t> before = counts();

    CommandAllocator allocator;
    {
        auto* pass = allocator.Allocate<BeginRenderPassCmd>(Command::BeginRenderPass);
        pass->attachmentState = attachmentState;
        pass->colorAttachments[0].view = view;
        pass->colorAttachments[7].resolveTarget = view;
        pass->depthStencilAttachment.view = view;
        pass->storageAttachments[3].storage = view;
        pass->occlusionQuerySet = querySet;
        pass->timestampWrites.querySet = querySet;
        pass->label = std::string(100, 'p');  // long enough to own memory

        auto* compute = allocator.Allocate<BeginComputePassCmd>(Command::BeginComputePass);
        compute->timestampWrites.querySet = querySet;
        compute->label = std::string(100, 'c');

        allocator.Allocate<BeginOcclusionQueryCmd>(Command::BeginOcclusionQuery)->querySet =
            querySet;
        allocator.Allocate<EndOcclusionQueryCmd>(Command::EndOcclusionQuery)->querySet = querySet;
        allocator.Allocate<ClearBufferCmd>(Command::ClearBuffer)->buffer = buffer;
        auto* b2b = allocator.Allocate<CopyBufferToBufferCmd>(Command::CopyBufferToBuffer);
        b2b->source = buffer;
        b2b->destination = buffer;

        TextureCopy textureCopy;
        textureCopy.texture = texture;
        auto* b2t = allocator.Allocate<CopyBufferToTextureCmd>(Command::CopyBufferToTexture);
        b2t->source.buffer = buffer;
        b2t->destination = textureCopy;  // copying adds a reference
        auto* t2b = allocator.Allocate<CopyTextureToBufferCmd>(Command::CopyTextureToBuffer);
        t2b->source = textureCopy;
        t2b->destination.buffer = buffer;
        auto* t2t = allocator.Allocate<CopyTextureToTextureCmd>(Command::CopyTextureToTexture);
        t2t->source = textureCopy;
        t2t->destination = textureCopy;

        allocator.Allocate<DispatchIndirectCmd>(Command::DispatchIndirect)->indirectBuffer = buffer;
        allocator.Allocate<DrawIndirectCmd>(Command::DrawIndirect)->indirectBuffer = buffer;
        allocator.Allocate<DrawIndexedIndirectCmd>(Command::DrawIndexedIndirect)->indirectBuffer =
            buffer;
        auto* multi = allocator.Allocate<MultiDrawIndirectCmd>(Command::MultiDrawIndirect);
        multi->indirectBuffer = buffer;
        multi->drawCountBuffer = buffer;
        auto* multiIndexed =
            allocator.Allocate<MultiDrawIndexedIndirectCmd>(Command::MultiDrawIndexedIndirect);
        multiIndexed->indirectBuffer = buffer;  // no count buffer

        auto* bundles = allocator.Allocate<ExecuteBundlesCmd>(Command::ExecuteBundles);
        bundles->count = 2;
        RenderBundleRef* slots = allocator.AllocateData<RenderBundleRef>(2);
        for (uint32_t i = 0; i < 2; ++i) {
            new (&slots[i]) RenderBundleRef(bundle);
        }

        auto* resolve = allocator.Allocate<ResolveQuerySetCmd>(Command::ResolveQuerySet);
        resolve->querySet = querySet;
        resolve->destination = buffer;
        allocator.Allocate<SetComputePipelineCmd>(Command::SetComputePipeline)->pipeline =
            computePipeline;
        allocator.Allocate<SetRenderPipelineCmd>(Command::SetRenderPipeline)->pipeline =
            renderPipeline;
        auto* bindGroup = allocator.Allocate<SetBindGroupCmd>(Command::SetBindGroup);
        bindGroup->dynamicOffsetCount = 2;
        uint32_t* offsets = allocator.AllocateData<uint32_t>(2);
        offsets[0] = 0;
        offsets[1] = 256;
        allocator.Allocate<SetIndexBufferCmd>(Command::SetIndexBuffer)->buffer = buffer;
        allocator.Allocate<SetVertexBufferCmd>(Command::SetVertexBuffer)->buffer = buffer;
        auto* write = allocator.Allocate<WriteBufferCmd>(Command::WriteBuffer);
        write->buffer = buffer;
        write->size = 5;
        std::memcpy(allocator.AllocateData<uint8_t>(5), "hello", 5);
        allocator.Allocate<WriteTimestampCmd>(Command::WriteTimestamp)->querySet = querySet;
    }
    const std::vector<uint64_t> recorded = counts();
    // buffer: clear 1, copies 2+1+1, indirect 3, multi-draw 3, resolve 1,
    // index 1, vertex 1, write 1; texture: the three copies hold 4;
    // view: 4 attachment slots; query set: 2 + 1 + 2 + 1 + 1;
    // the attachment state 1; the render pipeline 1; the bundle: 2 slots;
    // the compute pipeline 1.
    const std::vector<uint64_t> expectedAdded = {15, 4, 4, 7, 1, 1, 2, 1};
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(recorded[i] - before[i], expectedAdded[i]) << "object " << i;
    }

    CommandIterator iterator = CommandsIteratorOver(std::move(allocator));
    FreeCommands(&iterator);
    EXPECT_TRUE(iterator.IsEmpty());
    EXPECT_EQ(counts(), before);
}

// SkipCommand passes over a record and its data block; the next identifier
// read is the following command's.
TEST_F(CommandsTest, SkipCommandLeavesTheIteratorOnTheNextCommand) {
    CommandAllocator allocator;
    auto* write = allocator.Allocate<WriteBufferCmd>(Command::WriteBuffer);
    write->size = 0;  // the data block is written even when empty
    ASSERT_NE(allocator.AllocateData<uint8_t>(0), nullptr);
    ASSERT_NE(allocator.Allocate<DrawCmd>(Command::Draw), nullptr);
    auto* bindGroup = allocator.Allocate<SetBindGroupCmd>(Command::SetBindGroup);
    bindGroup->dynamicOffsetCount = 3;
    ASSERT_NE(allocator.AllocateData<uint32_t>(3), nullptr);
    ASSERT_NE(allocator.Allocate<DrawCmd>(Command::Draw), nullptr);
    allocator.Allocate<ExecuteBundlesCmd>(Command::ExecuteBundles)->count = 0;
    ASSERT_NE(allocator.AllocateData<RenderBundleRef>(0), nullptr);
    ASSERT_NE(allocator.Allocate<DrawCmd>(Command::Draw), nullptr);
    auto* marker = allocator.Allocate<InsertDebugMarkerCmd>(Command::InsertDebugMarker);
    ASSERT_NE(allocator.CopyString("marker", &marker->length), nullptr);
    ASSERT_NE(allocator.Allocate<DrawCmd>(Command::Draw), nullptr);
    auto* group = allocator.Allocate<PushDebugGroupCmd>(Command::PushDebugGroup);
    ASSERT_NE(allocator.CopyString(nullptr, SIZE_MAX, &group->length), nullptr);
    ASSERT_NE(allocator.Allocate<PopDebugGroupCmd>(Command::PopDebugGroup), nullptr);
    auto* immediate = allocator.Allocate<SetImmediateDataCmd>(Command::SetImmediateData);
    immediate->size = 12;
    ASSERT_NE(allocator.AllocateData<uint8_t>(12), nullptr);
    allocator.Allocate<DrawCmd>(Command::Draw)->vertexCount = 42;

    CommandIterator iterator = CommandsIteratorOver(std::move(allocator));
    std::vector<Command> walk;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Command> seen;
        Command id;
        while (iterator.NextCommandId(&id)) {
            seen.push_back(id);
            if (id == Command::Draw) {
                iterator.NextCommand<DrawCmd>();
            } else {
                SkipCommand(&iterator, id);
            }
        }
        if (pass == 0) {
            walk = seen;
        } else {
            EXPECT_EQ(seen, walk);
        }
    }
    std::vector<Command> expected = {
        Command::WriteBuffer,    Command::Draw,          Command::SetBindGroup,      Command::Draw,
        Command::ExecuteBundles, Command::Draw,          Command::InsertDebugMarker, Command::Draw,
        Command::PushDebugGroup, Command::PopDebugGroup, Command::SetImmediateData,  Command::Draw,
    };
    EXPECT_EQ(walk, expected);
    FreeCommands(&iterator);
}

}  // namespace
}  // namespace velt::native
