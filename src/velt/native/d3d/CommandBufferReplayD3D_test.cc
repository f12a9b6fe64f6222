// The shared walk over a command buffer's top-level stream: which commands
// reach the recorder, with what, and the stream kept in step past the ones
// that do not.
#include "velt/native/d3d/CommandBufferReplayD3D.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/CommandAllocator.h"

namespace velt::native::d3d {
namespace {

// Wraps the single allocator in a vector, the form AcquireCommandBlocks takes. The allocator is
// moved at each step, so the caller can't go on recording into it; Replay passes the resulting
// iterator to FreeCommands when the walk is over.
CommandIterator ReplayIteratorOver(CommandAllocator allocator) {
    std::vector<CommandAllocator> allocators;
    allocators.push_back(std::move(allocator));
    CommandIterator iterator;
    iterator.AcquireCommandBlocks(std::move(allocators));
    return iterator;
}

// Writes down each call; a pass-only command at the top level is skipped.
struct LoggingRecorder {
    // One entry for each call, in call order. The tests compare the whole list, so a missing,
    // extra or reordered call fails them.
    std::vector<std::string> calls;

    // Has no iterator to read from, so it takes nothing past the begin record. The test streams
    // therefore hold no pass contents and no end command after a begin command.
    MaybeError BeginComputePass(BeginComputePassCmd*, const ComputePassResourceUsage&) {
        calls.push_back("compute pass");
        return {};
    }
    MaybeError BeginRenderPass(BeginRenderPassCmd*, const SyncScopeResourceUsage&) {
        calls.push_back("render pass");
        return {};
    }
    MaybeError ClearBuffer(const ClearBufferCmd& cmd) {
        calls.push_back("clear " + std::to_string(cmd.size));
        return {};
    }
    MaybeError CopyBufferToBuffer(const CopyBufferToBufferCmd& cmd) {
        calls.push_back("copy b2b " + std::to_string(cmd.size));
        return {};
    }
    // The three texture copies each log a different dimension: width here, height for texture to
    // buffer, and layers for texture to texture.
    MaybeError CopyBufferToTexture(const CopyBufferToTextureCmd& cmd) {
        calls.push_back("copy b2t " + std::to_string(cmd.copySize.width));
        return {};
    }
    MaybeError CopyTextureToBuffer(const CopyTextureToBufferCmd& cmd) {
        calls.push_back("copy t2b " + std::to_string(cmd.copySize.height));
        return {};
    }
    MaybeError CopyTextureToTexture(const CopyTextureToTextureCmd& cmd) {
        calls.push_back("copy t2t " + std::to_string(cmd.copySize.depthOrArrayLayers));
        return {};
    }
    void DebugMarker(Command type, const char* text) {
        calls.push_back("marker " + std::to_string(static_cast<int>(type)) + " " +
                        (text == nullptr ? "(null)" : text));
    }
    MaybeError ResolveQuerySet(const ResolveQuerySetCmd& cmd) {
        calls.push_back("resolve " + std::to_string(cmd.queryCount));
        return {};
    }
    MaybeError WriteBuffer(const WriteBufferCmd& cmd, const uint8_t* data) {
        // The data has no terminator, so the length must come from the record.
        calls.push_back("write " + std::string(reinterpret_cast<const char*>(data), cmd.size));
        return {};
    }
    MaybeError WriteTimestamp(const WriteTimestampCmd& cmd) {
        calls.push_back("timestamp " + std::to_string(cmd.queryIndex));
        return {};
    }
    MaybeError CommandOutsidePass(CommandIterator* commands, Command type) {
        calls.push_back("outside " + std::to_string(static_cast<int>(type)));
        // The walk hands this command over with its record still in the stream. Without the skip,
        // the next identifier would be read from the middle of that record.
        SkipCommand(commands, type);
        return {};
    }
};

// Replays `allocator`'s stream with `usages`; the error's message, or "" on
// success.
std::string Replay(CommandAllocator allocator,
                   const CommandBufferResourceUsage& usages,
                   LoggingRecorder* recorder) {
    CommandIterator iterator = ReplayIteratorOver(std::move(allocator));
    MaybeError result = ReplayCommandBuffer(&iterator, usages, recorder);
    std::string message;
    if (result.IsError()) {
        message = result.AcquireError()->GetMessage();
    }
    // Runs after success and after an error alike. The message and the logged calls are strings
    // with their own storage, so they stay valid once the commands are gone.
    FreeCommands(&iterator);
    return message;
}

// Commands that change nothing never reach the recorder, and the data blocks
// after them are taken, so that every later command is read whole.
TEST(CommandBufferReplayD3DTest, EmptyCommandsAreSkippedAndTheStreamStaysInStep) {
    CommandAllocator allocator;
    allocator.Allocate<ClearBufferCmd>(Command::ClearBuffer)->size = 0;
    allocator.Allocate<CopyBufferToBufferCmd>(Command::CopyBufferToBuffer)->size = 0;
    // Each of the three empty copies has its zero in a different dimension, so a check that
    // overlooked one of them would leave an extra entry in the log.
    allocator.Allocate<CopyBufferToTextureCmd>(Command::CopyBufferToTexture)->copySize = {0, 1, 1};
    allocator.Allocate<CopyTextureToBufferCmd>(Command::CopyTextureToBuffer)->copySize = {1, 0, 1};
    allocator.Allocate<CopyTextureToTextureCmd>(Command::CopyTextureToTexture)->copySize = {1, 1,
                                                                                            0};
    allocator.Allocate<ResolveQuerySetCmd>(Command::ResolveQuerySet)->queryCount = 0;
    allocator.Allocate<WriteBufferCmd>(Command::WriteBuffer)->size = 0;
    // The empty write still gets its data block, as the walk asks for one whatever the size. The
    // "hello" write right after it shows whether the walk went on from the right place.
    ASSERT_NE(allocator.AllocateData<uint8_t>(0), nullptr);
    allocator.Allocate<WriteBufferCmd>(Command::WriteBuffer)->size = 5;
    std::memcpy(allocator.AllocateData<uint8_t>(5), "hello", 5);
    auto* marker = allocator.Allocate<InsertDebugMarkerCmd>(Command::InsertDebugMarker);
    // CopyString fills in the record's length, from which the walk works out how much text to
    // take: length + 1 characters, so five for "mark".
    ASSERT_NE(allocator.CopyString("mark", &marker->length), nullptr);
    auto* group = allocator.Allocate<PushDebugGroupCmd>(Command::PushDebugGroup);
    ASSERT_NE(allocator.CopyString("group", &group->length), nullptr);
    ASSERT_NE(allocator.Allocate<PopDebugGroupCmd>(Command::PopDebugGroup), nullptr);
    // From here on the commands have non-zero sizes, with a distinct number in each logged field,
    // so an entry can be matched to its command.
    allocator.Allocate<CopyBufferToTextureCmd>(Command::CopyBufferToTexture)->copySize = {2, 1, 1};
    allocator.Allocate<CopyTextureToBufferCmd>(Command::CopyTextureToBuffer)->copySize = {1, 3, 1};
    allocator.Allocate<CopyTextureToTextureCmd>(Command::CopyTextureToTexture)->copySize = {1, 1,
                                                                                            4};
    allocator.Allocate<ResolveQuerySetCmd>(Command::ResolveQuerySet)->queryCount = 2;
    allocator.Allocate<WriteTimestampCmd>(Command::WriteTimestamp)->queryIndex = 7;
    allocator.Allocate<ClearBufferCmd>(Command::ClearBuffer)->size = 8;
    allocator.Allocate<CopyBufferToBufferCmd>(Command::CopyBufferToBuffer)->size = 12;

    LoggingRecorder recorder;
    // Empty usages are enough because the stream holds no pass.
    EXPECT_EQ(Replay(std::move(allocator), {}, &recorder), "");
    // The first seven commands leave no entry. The marker numbers are the integer values of
    // InsertDebugMarker, PushDebugGroup and PopDebugGroup in Command, so changing the order of
    // that enumeration changes these strings.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                  "write hello", "marker 20 mark", "marker 23 group",
                                  "marker 22 (null)", "copy b2t 2", "copy t2b 3", "copy t2t 4",
                                  "resolve 2", "timestamp 7", "clear 8", "copy b2b 12"}));
}

// Each pass gets the next usage of its kind; a pass beyond the recorded
// usages is an internal error before the recorder sees it.
TEST(CommandBufferReplayD3DTest, PassesWithoutTheirUsageAreInternalErrors) {
    CommandBufferResourceUsage usages;
    usages.computePasses.resize(1);
    usages.renderPasses.resize(1);
    {
        CommandAllocator allocator;
        // Compute, render, compute: the render pass takes render usage 0 although a compute pass
        // came before it, which shows that the two kinds are counted apart. The second compute
        // pass then asks for index 1 of a list of size 1 and fails.
        ASSERT_NE(allocator.Allocate<BeginComputePassCmd>(Command::BeginComputePass), nullptr);
        ASSERT_NE(allocator.Allocate<BeginRenderPassCmd>(Command::BeginRenderPass), nullptr);
        ASSERT_NE(allocator.Allocate<BeginComputePassCmd>(Command::BeginComputePass), nullptr);
        LoggingRecorder recorder;
        EXPECT_EQ(Replay(std::move(allocator), usages, &recorder),
                  "Compute pass 1 has no resource usage.");
        // Calls made before the error stay in the log; the failing pass adds none.
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"compute pass", "render pass"}));
    }
    {
        // A fresh allocator, as Replay consumed the last one. The usages are only read, and each
        // walk counts from zero, so they can serve again.
        CommandAllocator allocator;
        ASSERT_NE(allocator.Allocate<BeginRenderPassCmd>(Command::BeginRenderPass), nullptr);
        ASSERT_NE(allocator.Allocate<BeginRenderPassCmd>(Command::BeginRenderPass), nullptr);
        LoggingRecorder recorder;
        EXPECT_EQ(Replay(std::move(allocator), usages, &recorder),
                  "Render pass 1 has no resource usage.");
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"render pass"}));
    }
}

// A command only passes hold goes to the recorder with its record untaken;
// an identifier outside the enumeration ends the walk.
TEST(CommandBufferReplayD3DTest, PassCommandsGoToTheRecorderAndUnknownIdsFail) {
    CommandAllocator allocator;
    // The vertex count is never looked at; the record is there to be stepped over. The ClearBuffer
    // after it is logged as "clear 4" only if the stream is still in step.
    allocator.Allocate<DrawCmd>(Command::Draw)->vertexCount = 3;
    allocator.Allocate<ClearBufferCmd>(Command::ClearBuffer)->size = 4;
    // Last and without a record, so that releasing the stream passes over it.
    ASSERT_NE(allocator.Allocate(kCommandCount, 0, 1), nullptr);

    LoggingRecorder recorder;
    // 37 is kCommandCount itself, the first value past the enumeration, and 10 below is Draw. Both
    // literals must follow when commands are added or reordered.
    EXPECT_EQ(Replay(std::move(allocator), {}, &recorder), "Unknown command type: 37");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"outside 10", "clear 4"}));
}

}  // namespace
}  // namespace velt::native::d3d
