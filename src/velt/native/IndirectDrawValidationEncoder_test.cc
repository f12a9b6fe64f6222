// The validation pre-pass of indirect draws on the null backend, which
// builds the pipelines and records the passes but runs no shader: the
// recorded streams (uploads, passes, dispatches, bindings) and where each
// draw record points afterwards. What the shader computes is checked on
// lavapipe.
#include "velt/native/IndirectDrawValidationEncoder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/ComputePipeline.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceLock.h"
#include "velt/native/IndirectDrawMetadata.h"
#include "velt/native/InternalPipelineStore.h"
#include "velt/native/Limits.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/PassResourceUsageTracker.h"
#include "velt/native/RenderPassTestHelpers.h"
#include "velt/native/null/testing/TestDeviceNull.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

using DrawType = IndirectDrawMetadata::DrawType;

constexpr uint64_t kIndirectUsage = WGPUBufferUsage_Indirect;

// One recorded command with what the tests look at.
struct RecordedCommand {
    Command id;
    // WriteBuffer: the destination, its offset and the bytes.
    BufferBase* buffer = nullptr;
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    // Dispatch.
    uint32_t x = 0, y = 0, z = 0;
    // SetBindGroup and SetComputePipeline.
    BindGroupBase* group = nullptr;
    const void* pipeline = nullptr;
};

std::vector<RecordedCommand> DecodeStream(CommandIterator* commands) {
    std::vector<RecordedCommand> recorded;
    Command id;
    while (commands->NextCommandId(&id)) {
        RecordedCommand entry;
        entry.id = id;
        switch (id) {
            case Command::WriteBuffer: {
                auto* cmd = commands->NextCommand<WriteBufferCmd>();
                const uint8_t* data = commands->NextData<uint8_t>(static_cast<size_t>(cmd->size));
                entry.buffer = cmd->buffer.Get();
                entry.offset = cmd->offset;
                entry.bytes.assign(data, data + cmd->size);
                break;
            }
            case Command::Dispatch: {
                auto* cmd = commands->NextCommand<DispatchCmd>();
                entry.x = cmd->x;
                entry.y = cmd->y;
                entry.z = cmd->z;
                break;
            }
            case Command::SetBindGroup: {
                auto* cmd = commands->NextCommand<SetBindGroupCmd>();
                entry.group = cmd->group.Get();
                if (cmd->dynamicOffsetCount > 0) {
                    commands->NextData<uint32_t>(cmd->dynamicOffsetCount);
                }
                break;
            }
            case Command::SetComputePipeline: {
                auto* cmd = commands->NextCommand<SetComputePipelineCmd>();
                entry.pipeline = cmd->pipeline.Get();
                break;
            }
            case Command::DrawIndirect:
            case Command::DrawIndexedIndirect: {
                auto* cmd = commands->NextCommand<DrawIndirectCmd>();
                entry.buffer = cmd->indirectBuffer.Get();
                entry.offset = cmd->indirectOffset;
                break;
            }
            default:
                SkipCommand(commands, id);
                break;
        }
        recorded.push_back(std::move(entry));
    }
    commands->Reset();
    return recorded;
}

std::vector<Command> Ids(const std::vector<RecordedCommand>& recorded) {
    std::vector<Command> ids;
    for (const RecordedCommand& entry : recorded) {
        ids.push_back(entry.id);
    }
    return ids;
}

std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), bytes.data() + from, count * 4);
    return words;
}

// A BatchInfo header and its draws as the shader reads them.
std::vector<uint32_t> BatchWords(uint32_t flags, const std::vector<std::vector<uint32_t>>& draws) {
    std::vector<uint32_t> words = {static_cast<uint32_t>(draws.size()), flags};
    for (const std::vector<uint32_t>& draw : draws) {
        words.insert(words.end(), draw.begin(), draw.end());
    }
    return words;
}

BufferBinding Binding(BindGroupBase* group, uint32_t binding) {
    return group->GetBindingAsBufferBinding(binding);
}

std::vector<Command> PassCommands(size_t dispatches) {
    std::vector<Command> ids = {Command::WriteBuffer, Command::BeginComputePass,
                                Command::SetComputePipeline};
    for (size_t i = 0; i < dispatches; ++i) {
        ids.push_back(Command::SetBindGroup);
        ids.push_back(Command::Dispatch);
    }
    ids.push_back(Command::EndComputePass);
    return ids;
}

class IndirectDrawValidationTest : public SetPipelineTest {
  protected:
    // The device's answers to the backend questions are the test's to set.
    IndirectDrawValidationTest() { mBackendConnector = &null::ConnectTestNull; }
    null::TestDevice* TestNullDevice() const { return static_cast<null::TestDevice*>(Device()); }

    // The metadata of a pass on this device, or with `limits` for the
    // batching (the encoder reads the device's).
    IndirectDrawMetadata MakeMetadata() { return IndirectDrawMetadata(Device()->GetLimits()); }

    // Runs the encoder on a fresh command encoder, as a pass end does (with
    // the device lock), then finishes it: the stream, with `*error` set to
    // the encoder's returned error ("" for none).
    std::vector<RecordedCommand> Encode(IndirectDrawMetadata* metadata,
                                        std::string* error,
                                        RenderPassResourceUsage* usage = nullptr) {
        WGPUCommandEncoder encoder = MakeEncoder();
        RenderPassResourceUsageTracker tracker;
        MaybeError result;
        {
            DeviceLockGuard lock = Device()->GetScopedLock();
            result = EncodeIndirectDrawValidationCommands(Device(), FromAPI(encoder), &tracker,
                                                          metadata);
        }
        *error = result.IsError() ? result.AcquireError()->GetMessage() : "";
        if (usage != nullptr) {
            *usage = tracker.AcquireResourceUsage();
        }
        WGPUCommandBuffer commandBuffer = Finish(encoder);
        EXPECT_EQ(TakeError(), "");
        return DecodeStream(FromAPI(commandBuffer)->GetCommands());
    }

    BufferBase* OutputBuffer() const {
        return Device()->GetInternalPipelines()->indirectScratchBuffer.GetBuffer();
    }
    BufferBase* BatchDataBuffer() const {
        return Device()->GetInternalPipelines()->storageScratchBuffer.GetBuffer();
    }

    std::deque<DrawIndirectCmd> mDraws;
    std::deque<MultiDrawIndirectCmd> mMultiDraws;
    DrawIndirectCmd* NewDraw() { return &mDraws.emplace_back(); }
    MultiDrawIndirectCmd* NewMultiDraw(BufferBase* indirect,
                                       uint64_t offset,
                                       uint32_t maxDrawCount,
                                       BufferBase* countBuffer = nullptr,
                                       uint64_t countOffset = 0) {
        MultiDrawIndirectCmd* cmd = &mMultiDraws.emplace_back();
        cmd->indirectBuffer = indirect;
        cmd->indirectOffset = offset;
        cmd->maxDrawCount = maxDrawCount;
        cmd->drawCountBuffer = countBuffer;
        cmd->drawCountBufferOffset = countOffset;
        return cmd;
    }
};

// Through the C interface: a render pass with two indirect draws is
// preceded by one upload of its BatchInfo and one compute pass with one
// dispatch; the draws then read their slots of the output buffer, which the
// pass uses as indirect parameters.
TEST_F(IndirectDrawValidationTest, RenderPassIsPrecededByItsValidation) {
    WGPURenderPipeline pipeline = TrianglePipeline();
    BufferBase* indirect = MakeBuffer(kIndirectUsage, 1024);
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginSimplePass(encoder);
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderDrawIndirect(pass, ToAPI(indirect), 0);
    Procs().renderPassEncoderDrawIndirect(pass, ToAPI(indirect), 304);
    Procs().renderPassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    ASSERT_EQ(TakeError(), "");

    const std::vector<RecordedCommand> recorded =
        DecodeStream(FromAPI(commandBuffer)->GetCommands());
    std::vector<Command> expected = PassCommands(1);
    expected.insert(expected.end(),
                    {Command::BeginRenderPass, Command::SetRenderPipeline, Command::DrawIndirect,
                     Command::DrawIndirect, Command::EndRenderPass});
    ASSERT_EQ(Ids(recorded), expected);

    // Offsets in u32 from the batch's input offset, which is 0.
    EXPECT_EQ(recorded[0].buffer, BatchDataBuffer());
    EXPECT_EQ(recorded[0].offset, 0u);
    EXPECT_EQ(Words(recorded[0].bytes, 0, recorded[0].bytes.size() / 4),
              BatchWords(kIndirectFlagValidationEnabled, {{0, 0, 0, 0}, {76, 0, 0, 0}}));
    EXPECT_EQ(recorded[2].pipeline,
              Device()->GetInternalPipelines()->singleDrawValidationPipeline.Get());
    BindGroupBase* group = recorded[3].group;
    EXPECT_EQ(Binding(group, 0).buffer, BatchDataBuffer());
    EXPECT_EQ(Binding(group, 0).size, 40u);
    EXPECT_EQ(Binding(group, 1).buffer, indirect);
    EXPECT_EQ(Binding(group, 1).offset, 0u);
    EXPECT_EQ(Binding(group, 1).size, 320u);
    EXPECT_EQ(Binding(group, 2).buffer, OutputBuffer());
    EXPECT_EQ(Binding(group, 2).size, 32u);
    EXPECT_EQ(recorded[4].x, 1u);

    EXPECT_EQ(recorded[8].buffer, OutputBuffer());
    EXPECT_EQ(recorded[8].offset, 0u);
    EXPECT_EQ(recorded[9].buffer, OutputBuffer());
    EXPECT_EQ(recorded[9].offset, 16u);

    const RenderPassResourceUsage& usage =
        FromAPI(commandBuffer)->GetResourceUsages().renderPasses.at(0);
    bool outputTracked = false;
    for (size_t i = 0; i < usage.buffers.size(); ++i) {
        if (usage.buffers[i] == OutputBuffer()) {
            outputTracked = true;
            EXPECT_EQ(usage.bufferSyncStates[i].usage, kBackendIndirectBufferUsage);
        }
    }
    EXPECT_TRUE(outputTracked);
}

// One case of single-draw planning: draws registered in order, and the
// expected passes (the BatchInfo words of each, dispatch counts) and output
// offsets of the draws in registration order.
struct SingleDrawDraw {
    uint32_t buffer;  // index into the case's buffers
    uint64_t offset;
    bool indexed;
    bool duplicate;
};

struct SingleDrawCase {
    const char* name;
    std::vector<SingleDrawDraw> draws;
    // Batching limits of the metadata (maxStorageBufferBindingSize), 0 for
    // the device's.
    uint64_t batchBindingSize;
    bool firstIndexForOffset;
    // Per pass: its flags, then for each batch its draws' indirectOffset
    // words and its dispatch count.
    struct Pass {
        uint32_t flags;
        std::vector<std::vector<uint32_t>> batchOffsets;
    };
    std::vector<Pass> passes;
    std::vector<uint64_t> outputOffsets;
};

class SingleDrawPlanTest : public IndirectDrawValidationTest,
                           public ::testing::WithParamInterface<SingleDrawCase> {};

TEST_P(SingleDrawPlanTest, RecordsPassesAndPointsDraws) {
    const SingleDrawCase& c = GetParam();
    TestNullDevice()->usesFirstIndexForIndexBufferOffset = c.firstIndexForOffset;
    std::vector<BufferBase*> buffers = {MakeBuffer(kIndirectUsage, 4096),
                                        MakeBuffer(kIndirectUsage, 4096)};
    // The plan follows the metadata's key order, which starts with the buffer's address: buffer
    // 0 of a case is the lower one, whatever order the allocator gave them.
    std::sort(buffers.begin(), buffers.end(), std::less<BufferBase*>());
    CombinedLimits limits = Device()->GetLimits();
    if (c.batchBindingSize != 0) {
        limits.standard.maxStorageBufferBindingSize = c.batchBindingSize;
    }
    IndirectDrawMetadata metadata(limits);
    std::vector<DrawIndirectCmd*> cmds;
    for (const SingleDrawDraw& draw : c.draws) {
        cmds.push_back(NewDraw());
        if (draw.indexed) {
            // 1000 Uint32 indices at byte offset 64.
            metadata.AddIndexedIndirectDraw(wgpu::IndexFormat::Uint32, 4000, 64,
                                            buffers[draw.buffer], draw.offset, draw.duplicate,
                                            cmds.back());
        } else {
            metadata.AddIndirectDraw(buffers[draw.buffer], draw.offset, draw.duplicate,
                                     cmds.back());
        }
    }
    std::string error;
    const std::vector<RecordedCommand> recorded = Encode(&metadata, &error);
    ASSERT_EQ(error, "");

    std::vector<Command> expected;
    for (const SingleDrawCase::Pass& pass : c.passes) {
        const std::vector<Command> ids = PassCommands(pass.batchOffsets.size());
        expected.insert(expected.end(), ids.begin(), ids.end());
    }
    ASSERT_EQ(Ids(recorded), expected);

    size_t at = 0;
    for (const SingleDrawCase::Pass& pass : c.passes) {
        const RecordedCommand& upload = recorded[at];
        size_t dataOffset = 0;
        size_t command = at + 3;
        for (const std::vector<uint32_t>& offsets : pass.batchOffsets) {
            const std::vector<uint32_t> header = Words(upload.bytes, dataOffset, 2);
            EXPECT_EQ(header[0], offsets.size());
            EXPECT_EQ(header[1], pass.flags);
            for (size_t i = 0; i < offsets.size(); ++i) {
                const std::vector<uint32_t> draw = Words(upload.bytes, dataOffset + 8 + 16 * i, 4);
                EXPECT_EQ(draw[0], offsets[i]) << "draw " << i;
                if ((pass.flags & kIndirectFlagIndexedDraw) != 0) {
                    EXPECT_EQ(draw[1], 1000u);
                    EXPECT_EQ(draw[2], 0u);
                    EXPECT_EQ(draw[3], 16u);
                } else {
                    EXPECT_EQ(draw[1], 0u);
                    EXPECT_EQ(draw[3], 0u);
                }
            }
            const size_t dataSize = 8 + 16 * offsets.size();
            EXPECT_EQ(Binding(recorded[command].group, 0).offset, dataOffset);
            EXPECT_EQ(Binding(recorded[command].group, 0).size, dataSize);
            EXPECT_EQ(recorded[command + 1].x, (offsets.size() + 63) / 64);
            const size_t next = (dataOffset + dataSize + 255) / 256 * 256;
            for (size_t b = dataOffset + dataSize; b < next && b < upload.bytes.size(); ++b) {
                ASSERT_EQ(upload.bytes[b], 0u) << "padding byte " << b;
            }
            dataOffset = next;
            command += 2;
        }
        // The upload is exactly the pass's batch data, zero-filled between
        // batches.
        EXPECT_EQ(upload.bytes.size(), dataOffset - ((dataOffset - 1) % 256 + 1) +
                                           (8 + 16 * pass.batchOffsets.back().size()));
        at += 4 + 2 * pass.batchOffsets.size();
    }
    for (size_t i = 0; i < cmds.size(); ++i) {
        EXPECT_EQ(cmds[i]->indirectBuffer.Get(), OutputBuffer()) << "draw " << i;
        EXPECT_EQ(cmds[i]->indirectOffset, c.outputOffsets[i]) << "draw " << i;
    }
}

constexpr uint32_t kValidation = kIndirectFlagValidationEnabled;
constexpr uint32_t kIndexed = kIndirectFlagIndexedDraw | kIndirectFlagValidationEnabled;
constexpr uint32_t kDuplicated = kIndirectFlagDuplicateBaseVertexInstance;

INSTANTIATE_TEST_SUITE_P(
    ,
    SingleDrawPlanTest,
    ::testing::ValuesIn(std::vector<SingleDrawCase>{
        // Registration order is kept within a batch; offsets are in u32 from
        // the batch's input offset (its minimum rounded down to 256).
        {"OneBatch",
         {{0, 512, false, false}, {0, 300, false, false}, {0, 1000, false, false}},
         0,
         false,
         {{kValidation, {{128 - 64, 75 - 64, 250 - 64}}}},
         {0, 16, 32}},
        {"IndexedStride20",
         {{0, 0, true, false}, {0, 20, true, false}},
         0,
         false,
         {{kIndexed, {{0, 5}}}},
         {0, 20}},
        {"IndexedOffsetAsFirstIndex",
         {{0, 0, true, false}},
         0,
         true,
         {{kIndexed | kIndirectFlagUseFirstIndexToEmulateIndexBufferOffset, {{0}}}},
         {0}},
        // Keys differing only in duplication: two passes, the duplicated
        // one with 8 more bytes per slot, at the next aligned output
        // offset.
        {"DuplicationNeverSharesAPass",
         {{0, 0, false, false}, {0, 16, false, true}, {0, 32, false, true}},
         0,
         false,
         {{kValidation, {{0}}}, {kValidation | kDuplicated, {{4, 8}}}},
         {0, 256, 256 + 24}},
        {"IndexedDuplicatedStride28",
         {{0, 0, true, true}, {0, 40, true, true}},
         0,
         false,
         {{kIndexed | kDuplicated, {{0, 10}}}},
         {0, 28}},
        // Draws further apart than the batch range (1024 - 256 - 20 = 748
        // bytes here): two batches of one pass, each with its own slice of
        // the upload, bindings and dispatch.
        {"FarDrawsMakeTwoBatchesInOnePass",
         {{0, 0, false, false}, {0, 1024, false, false}, {0, 4, false, false}},
         1024,
         false,
         {{kValidation, {{0, 1}, {0}}}},
         {0, 256, 16}},
        // Another buffer is another pass.
        {"TwoBuffersTwoPasses",
         {{0, 0, false, false}, {1, 0, false, false}},
         0,
         false,
         {{kValidation, {{0}}}, {kValidation, {{0}}}},
         {0, 256}},
    }),
    [](const ::testing::TestParamInfo<SingleDrawCase>& info) {
        return std::string(info.param.name);
    });

// Multi-draws: the 24 constant bytes written at offset 0 right before each
// one's pass, the flags, the bindings and the slice of the output buffer.
struct MultiDrawCase {
    const char* name;
    bool indexed;
    bool duplicate;
    bool countBuffer;
    uint64_t indirectOffset;
    bool validated;
    std::vector<uint32_t> constants;
};

class MultiDrawPlanTest : public IndirectDrawValidationTest,
                          public ::testing::WithParamInterface<MultiDrawCase> {};

TEST_P(MultiDrawPlanTest, WritesConstantsBeforeEachPass) {
    const MultiDrawCase& c = GetParam();
    BufferBase* indirect = MakeBuffer(kIndirectUsage, 4096);
    BufferBase* count = MakeBuffer(kIndirectUsage, 1024);
    BufferBase* index = MakeBuffer(WGPUBufferUsage_Index, 4096);
    IndirectDrawMetadata metadata = MakeMetadata();
    // A single draw first: the multi-draws' slices start after its slot,
    // aligned.
    DrawIndirectCmd* single = NewDraw();
    metadata.AddIndirectDraw(indirect, 0, false, single);
    MultiDrawIndirectCmd* cmd =
        NewMultiDraw(indirect, c.indirectOffset, 10, c.countBuffer ? count : nullptr, 260);
    if (c.indexed) {
        metadata.AddMultiDrawIndexedIndirect(index, wgpu::IndexFormat::Uint16, 4096 - 6, 6,
                                             wgpu::PrimitiveTopology::TriangleList, c.duplicate,
                                             cmd);
    } else {
        metadata.AddMultiDrawIndirect(wgpu::PrimitiveTopology::TriangleList, c.duplicate, cmd);
    }
    std::string error;
    const std::vector<RecordedCommand> recorded = Encode(&metadata, &error);
    ASSERT_EQ(error, "");
    std::vector<Command> expected = PassCommands(1);
    if (!c.validated) {
        ASSERT_EQ(Ids(recorded), expected);
        EXPECT_EQ(cmd->indirectBuffer.Get(), indirect);
        EXPECT_EQ(cmd->indirectOffset, c.indirectOffset);
        return;
    }
    const std::vector<Command> multi = PassCommands(1);
    expected.insert(expected.end(), multi.begin(), multi.end());
    ASSERT_EQ(Ids(recorded), expected);
    const RecordedCommand& upload = recorded[6];
    EXPECT_EQ(upload.buffer, BatchDataBuffer());
    EXPECT_EQ(upload.offset, 0u);
    ASSERT_EQ(upload.bytes.size(), 24u);
    EXPECT_EQ(Words(upload.bytes, 0, 6), c.constants);
    EXPECT_EQ(recorded[8].pipeline,
              Device()->GetInternalPipelines()->multiDrawValidationPipeline.Get());
    const uint64_t stride = (c.indexed ? 20 : 16) + (c.duplicate ? 8 : 0);
    BindGroupBase* group = recorded[9].group;
    EXPECT_EQ(Binding(group, 1).buffer, indirect);
    EXPECT_EQ(Binding(group, 1).offset, c.indirectOffset / 256 * 256);
    // Only the parameters the pass reads: an indirect buffer larger than a
    // storage binding may hold still binds.
    EXPECT_EQ(Binding(group, 1).size, c.indirectOffset % 256 + (c.indexed ? 20 : 16) * 10);
    EXPECT_EQ(Binding(group, 2).buffer, OutputBuffer());
    EXPECT_EQ(Binding(group, 2).offset, 256u);
    EXPECT_EQ(Binding(group, 2).size, stride * 10);
    EXPECT_EQ(Binding(group, 3).buffer, c.countBuffer ? count : indirect);
    EXPECT_EQ(Binding(group, 3).offset, c.countBuffer ? 256u : 0u);
    EXPECT_EQ(Binding(group, 3).size, c.countBuffer ? 8u : 4u);
    EXPECT_EQ(recorded[10].x, 1u);
    EXPECT_EQ(cmd->indirectBuffer.Get(), OutputBuffer());
    EXPECT_EQ(cmd->indirectOffset, 256u);
    // The draw count stays where the application put it.
    EXPECT_EQ(cmd->drawCountBuffer.Get(), c.countBuffer ? count : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    ,
    MultiDrawPlanTest,
    ::testing::ValuesIn(std::vector<MultiDrawCase>{
        // (4096 - 6) / 2 = 2045 Uint16 indices; offsets in u32 within the
        // 256-byte alignment: 300 → 11, 260 → 1.
        {"Indexed", true, false, false, 300, true, {10, 11, 1, 2045, 0, kIndexed}},
        {"IndexedWithCount",
         true,
         false,
         true,
         300,
         true,
         {10, 11, 1, 2045, 0, kIndexed | kIndirectFlagIndirectDrawCountBuffer}},
        {"IndexedDuplicated",
         true,
         true,
         false,
         0,
         true,
         {10, 0, 1, 2045, 0, kIndexed | kDuplicated}},
        // Non-indexed parameters have nothing to check: only duplication
        // needs the pass.
        {"NonIndexedDuplicated",
         false,
         true,
         true,
         8,
         true,
         {10, 2, 1, 0, 0, kValidation | kDuplicated | kIndirectFlagIndirectDrawCountBuffer}},
        {"NonIndexedReadsTheApplicationsBuffer", false, false, false, 8, false, {}},
    }),
    [](const ::testing::TestParamInfo<MultiDrawCase>& info) {
        return std::string(info.param.name);
    });

// Two multi-draws: each rewrites the constants at offset 0 right before its
// own pass, and their output slices follow each other, aligned.
TEST_F(IndirectDrawValidationTest, EachMultiDrawRewritesTheConstants) {
    BufferBase* indirect = MakeBuffer(kIndirectUsage, 4096);
    BufferBase* index = MakeBuffer(WGPUBufferUsage_Index, 400);
    IndirectDrawMetadata metadata = MakeMetadata();
    MultiDrawIndirectCmd* first = NewMultiDraw(indirect, 0, 3);
    MultiDrawIndirectCmd* second = NewMultiDraw(indirect, 60, 2);
    for (MultiDrawIndirectCmd* cmd : {first, second}) {
        metadata.AddMultiDrawIndexedIndirect(index, wgpu::IndexFormat::Uint32, 400, 0,
                                             wgpu::PrimitiveTopology::TriangleList, false, cmd);
    }
    std::string error;
    const std::vector<RecordedCommand> recorded = Encode(&metadata, &error);
    ASSERT_EQ(error, "");
    std::vector<Command> expected = PassCommands(1);
    const std::vector<Command> again = PassCommands(1);
    expected.insert(expected.end(), again.begin(), again.end());
    ASSERT_EQ(Ids(recorded), expected);
    EXPECT_EQ(Words(recorded[0].bytes, 0, 6), (std::vector<uint32_t>{3, 0, 0, 100, 0, kIndexed}));
    EXPECT_EQ(Words(recorded[6].bytes, 0, 6), (std::vector<uint32_t>{2, 15, 0, 100, 0, kIndexed}));
    EXPECT_EQ(first->indirectOffset, 0u);
    EXPECT_EQ(second->indirectOffset, 256u);
    EXPECT_EQ(Binding(recorded[9].group, 2).offset, 256u);
}

// A multi-draw needing more workgroups than one dimension allows is still
// validated: rows of 65535 workgroups, which the shader numbers row by row.
TEST_F(IndirectDrawValidationTest, MultiDrawBeyondOneDimensionGoesTwoDimensional) {
    const uint32_t perDimension = Device()->GetLimits().standard.maxComputeWorkgroupsPerDimension;
    ASSERT_EQ(perDimension, 65535u);
    const uint32_t maxDrawCount = 64 * 65535 + 1;
    BufferBase* indirect = MakeBuffer(kIndirectUsage, uint64_t{maxDrawCount} * 20);
    BufferBase* index = MakeBuffer(WGPUBufferUsage_Index, 400);
    IndirectDrawMetadata metadata = MakeMetadata();
    MultiDrawIndirectCmd* cmd = NewMultiDraw(indirect, 0, maxDrawCount);
    metadata.AddMultiDrawIndexedIndirect(index, wgpu::IndexFormat::Uint32, 400, 0,
                                         wgpu::PrimitiveTopology::TriangleList, false, cmd);
    std::string error;
    const std::vector<RecordedCommand> recorded = Encode(&metadata, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(Ids(recorded), PassCommands(1));
    EXPECT_EQ(recorded[4].x, 65535u);
    EXPECT_EQ(recorded[4].y, 2u);
    EXPECT_EQ(recorded[4].z, 1u);
    EXPECT_EQ(cmd->indirectBuffer.Get(), OutputBuffer());
}

TEST(MultiDrawDispatchSizeTest, FitsTheWorkgroupLimit) {
    struct Case {
        uint32_t maxDrawCount;
        uint32_t limit;
        uint32_t x;
        uint32_t y;
    };
    for (const Case& c : std::vector<Case>{{1, 65535, 1, 1},
                                           {64, 65535, 1, 1},
                                           {65, 65535, 2, 1},
                                           {64 * 65535, 65535, 65535, 1},
                                           {64 * 65535 + 1, 65535, 65535, 2},
                                           {0xFFFFFFFF, 65535, 65535, 1025},
                                           {64 * 10 + 1, 5, 5, 3}}) {
        const MultiDrawDispatchSize size =
            GetMultiDrawValidationDispatchSize(c.maxDrawCount, c.limit);
        EXPECT_EQ(size.x, c.x) << c.maxDrawCount;
        EXPECT_EQ(size.y, c.y) << c.maxDrawCount;
        // Every draw has an invocation.
        EXPECT_GE(uint64_t{size.x} * size.y * 64, c.maxDrawCount);
    }
}

// With the backend skipping multi-draw validation, multi-draws keep the
// application's buffer, tracked as read by the backend, and nothing is
// recorded for them.
TEST_F(IndirectDrawValidationTest, SkippedMultiDrawsAreOnlyTracked) {
    TestNullDevice()->skipsMultiDrawIndirectValidation = true;
    BufferBase* indirect = MakeBuffer(kIndirectUsage, 4096);
    BufferBase* index = MakeBuffer(WGPUBufferUsage_Index, 400);
    IndirectDrawMetadata metadata = MakeMetadata();
    MultiDrawIndirectCmd* cmd = NewMultiDraw(indirect, 0, 3);
    metadata.AddMultiDrawIndexedIndirect(index, wgpu::IndexFormat::Uint32, 400, 0,
                                         wgpu::PrimitiveTopology::TriangleList, true, cmd);
    std::string error;
    RenderPassResourceUsage usage;
    const std::vector<RecordedCommand> recorded = Encode(&metadata, &error, &usage);
    ASSERT_EQ(error, "");
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(cmd->indirectBuffer.Get(), indirect);
    ASSERT_EQ(usage.buffers, std::vector<BufferBase*>{indirect});
    EXPECT_EQ(usage.bufferSyncStates[0].usage, kBackendIndirectBufferUsage);
}

// Outputs beyond one storage binding are an internal error, before
// anything is recorded; the draws keep their empty buffer.
TEST_F(IndirectDrawValidationTest, TooManyDrawsToValidate) {
    BufferBase* indirect = MakeBuffer(kIndirectUsage, 4096);
    BufferBase* index = MakeBuffer(WGPUBufferUsage_Index, 400);
    {
        IndirectDrawMetadata metadata = MakeMetadata();
        // Two buffers' batches of 16 draws of 20 bytes, the second at 512.
        BufferBase* other = MakeBuffer(kIndirectUsage, 4096);
        for (BufferBase* buffer : {indirect, other}) {
            for (uint64_t i = 0; i < 16; ++i) {
                metadata.AddIndexedIndirectDraw(wgpu::IndexFormat::Uint32, 400, 0, buffer, i * 20,
                                                false, NewDraw());
            }
        }
        uint64_t* bindingSize =
            &Device()->GetMutableLimitsForTesting()->standard.maxStorageBufferBindingSize;
        const uint64_t saved = *bindingSize;
        *bindingSize = 512;
        std::string error;
        EXPECT_TRUE(Encode(&metadata, &error).empty());
        *bindingSize = saved;
        EXPECT_EQ(error, "Too many drawIndexedIndirect calls to validate");
        EXPECT_EQ(mDraws.back().indirectBuffer.Get(), nullptr);
    }
    IndirectDrawMetadata metadata = MakeMetadata();
    // 7,000,000 slots of 20 bytes are more than 128 MiB.
    MultiDrawIndirectCmd* cmd = NewMultiDraw(indirect, 0, 7000000);
    metadata.AddMultiDrawIndexedIndirect(index, wgpu::IndexFormat::Uint32, 400, 0,
                                         wgpu::PrimitiveTopology::TriangleList, false, cmd);
    std::string error;
    EXPECT_TRUE(Encode(&metadata, &error).empty());
    EXPECT_EQ(error, "Too many multiDrawIndexedIndirect calls to validate");
}

// A multi-draw of no draws draws nothing and has no output slice to bind:
// it keeps the application's buffer, tracked as read by the backend, and
// records no pass.
TEST_F(IndirectDrawValidationTest, EmptyMultiDrawIsNotValidated) {
    BufferBase* indirect = MakeBuffer(kIndirectUsage, 4096);
    BufferBase* index = MakeBuffer(WGPUBufferUsage_Index, 400);
    IndirectDrawMetadata metadata = MakeMetadata();
    MultiDrawIndirectCmd* cmd = NewMultiDraw(indirect, 0, 0);
    metadata.AddMultiDrawIndexedIndirect(index, wgpu::IndexFormat::Uint32, 400, 0,
                                         wgpu::PrimitiveTopology::TriangleList, false, cmd);
    std::string error;
    RenderPassResourceUsage usage;
    EXPECT_TRUE(Encode(&metadata, &error, &usage).empty());
    EXPECT_EQ(error, "");
    EXPECT_EQ(cmd->indirectBuffer.Get(), indirect);
    ASSERT_EQ(usage.buffers, std::vector<BufferBase*>{indirect});
    EXPECT_EQ(usage.bufferSyncStates[0].usage, kBackendIndirectBufferUsage);
}

// Nothing to validate costs nothing.
TEST_F(IndirectDrawValidationTest, EmptyMetadataRecordsNothing) {
    IndirectDrawMetadata metadata = MakeMetadata();
    std::string error;
    EXPECT_TRUE(Encode(&metadata, &error).empty());
    EXPECT_EQ(error, "");
    EXPECT_EQ(OutputBuffer(), nullptr);
}

}  // namespace
}  // namespace velt::native
