// Command-buffer execution on Direct3D 11 (DXVK under Wine): the commands
// outside passes read back by value, the errors of commands the backend does
// not execute, and compute passes as the device-context calls they issue
// (the dispatched shaders do nothing).
#include "velt/native/d3d11/CommandBufferD3D11.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/ComputePassEncoder.h"
#include "velt/native/d3d11/D3D11CommandTestHelpers.h"

namespace velt::native::d3d11 {
namespace {

using CallKind = RecordedContextCall::Kind;

// A kind can cover more than one context function: Dispatch is recorded for both Dispatch and
// DispatchIndirect, which the call's `name` tells apart.
size_t CountCalls(const std::vector<RecordedContextCall>& calls, CallKind kind) {
    size_t count = 0;
    for (const RecordedContextCall& call : calls) {
        count += call.kind == kind ? 1 : 0;
    }
    return count;
}

// Adds nothing to the shared fixture; it gives the tests in this file a suite name of their own.
class D3D11CommandBufferTest : public D3D11CommandTest {};

TEST_F(D3D11CommandBufferTest, BufferCommandsReadBack) {
    ASSERT_TRUE(InitDevice());
    WGPUBuffer source = MakeBufferWith<uint8_t>(
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, WGPUBufferUsage_CopySrc);
    WGPUBuffer target = MakeBuffer(16, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    const uint8_t written[4] = {0xA0, 0xA1, 0xA2, 0xA3};

    WGPUCommandEncoder encoder = Encoder();
    // The three commands overlap on purpose, so the result depends on their order: the copy fills
    // all 16 bytes, the clear then zeroes bytes 4 to 7, and the write replaces bytes 12 to 15. Had
    // the copy run last, the bytes 5 to 8 and 13 to 16 of the source would show again.
    Procs().commandEncoderCopyBufferToBuffer(encoder, source, 0, target, 0, 16);
    Procs().commandEncoderClearBuffer(encoder, target, 4, 4);
    Procs().commandEncoderWriteBuffer(encoder, target, 12, written, 4);
    Submit(Finish(encoder));

    EXPECT_EQ(CopyAndReadBack(target, 16), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 9, 10, 11,
                                                                 12, 0xA0, 0xA1, 0xA2, 0xA3}));
}

// Commands of zero size issue nothing, and the empty data block of a
// zero-size write is still consumed: the write after it lands.
TEST_F(D3D11CommandBufferTest, ZeroSizesIssueNothing) {
    ASSERT_TRUE(InitDevice());
    WGPUBuffer source = MakeBufferWith<uint8_t>({1, 2, 3, 4}, WGPUBufferUsage_CopySrc);
    // Starts out as nines, so that a clear, copy or write that wrongly took effect would be
    // visible, and so would a final write that did not land.
    WGPUBuffer target =
        MakeBufferWith<uint8_t>({9, 9, 9, 9}, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUTexture texture = MakeTexture(4, 4, WGPUTextureFormat_RGBA8Unorm,
                                      WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst);
    const uint8_t written[4] = {5, 6, 7, 8};

    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderClearBuffer(encoder, target, 0, 0);
    Procs().commandEncoderCopyBufferToBuffer(encoder, source, 0, target, 0, 0);
    Procs().commandEncoderWriteBuffer(encoder, target, 0, written, 0);
    // Offset 0, 256 bytes per row and 4 rows per image; 256 is the row alignment WebGPU asks of
    // buffer-to-texture copies. The layout is valid, which leaves the width of 0 below as the one
    // thing that makes this copy empty.
    WGPUTexelCopyBufferInfo bufferInfo = {{0, 256, 4}, MakeBuffer(1024, WGPUBufferUsage_CopySrc)};
    WGPUTexelCopyTextureInfo textureInfo = {texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUExtent3D empty = {0, 4, 1};
    Procs().commandEncoderCopyBufferToTexture(encoder, &bufferInfo, &textureInfo, &empty);
    WGPUCommandBuffer commands = Finish(encoder);

    std::vector<RecordedContextCall> calls;
    EXPECT_EQ(ExecuteRecorded(commands, &calls), "");
    // Buffer copies show up as CopySubresourceRegion and CPU writes as UpdateSubresource1, so zero
    // of both means that none of the empty commands reached the context that way.
    EXPECT_EQ(CountCalls(calls, CallKind::CopySubresourceRegion), 0u);
    EXPECT_EQ(CountCalls(calls, CallKind::UpdateSubresource1), 0u);
    Flush();

    WGPUCommandEncoder second = Encoder();
    // Both writes pass the same pointer and differ in size alone. If the replay lost its place
    // after the empty block, the second write would fail or store other bytes.
    Procs().commandEncoderWriteBuffer(second, target, 0, written, 0);
    Procs().commandEncoderWriteBuffer(second, target, 0, written, 4);
    Submit(Finish(second));
    EXPECT_EQ(CopyAndReadBack(target, 4), (std::vector<uint8_t>{5, 6, 7, 8}));
}

// A buffer-to-texture copy reads the source through a CPU mapping: a buffer
// that cannot be mapped for reading first goes into a temporary MapRead
// buffer (a GPU copy); a MapRead one is read directly. Both land the same
// texels, which come back through a texture-to-buffer copy.
struct CopySourceCase {
    const char* name;
    WGPUBufferUsage usage;
    // The path the copy is expected to take. It also decides whether the test runs with
    // validation, since the direct path needs a usage that validation rejects.
    bool throughTemporary;
};

class D3D11BufferToTextureCopyTest : public D3D11CommandTest,
                                     public ::testing::WithParamInterface<CopySourceCase> {};

// Runs the same copy along either path and compares all 16 texels with the source bytes, after
// using the recorded calls to check which path was taken.
TEST_P(D3D11BufferToTextureCopyTest, TexelsReadBack) {
    // A MapRead buffer cannot be a copy source under validation.
    ASSERT_TRUE(InitDevice(GetParam().throughTemporary
                               ? std::vector<const char*>{}
                               : std::vector<const char*>{"skip_validation"}));
    // Four rows of 256 bytes each, of which the copy uses the first 16 bytes: 4 texels of 4 bytes.
    std::vector<uint8_t> bytes(256 * 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The first texel gets the bytes 1, 8, 15 and 22. As 7 is odd, no value comes twice within
        // a row of 256 bytes, so texels taken from the wrong column would not match.
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    WGPUBufferDescriptor descriptor = {};
    descriptor.size = bytes.size();
    descriptor.usage = GetParam().usage;
    // Mapping at creation lets the test fill the buffer whatever its usage; the MapRead case has
    // no CopyDst and could not be filled by a queue write.
    descriptor.mappedAtCreation = 1;
    WGPUBuffer source = Procs().deviceCreateBuffer(mDevice, &descriptor);
    mBuffers.push_back(source);
    std::memcpy(Procs().bufferGetMappedRange(source, 0, bytes.size()), bytes.data(), bytes.size());
    // The buffer has to be unmapped before a submitted command may use it.
    Procs().bufferUnmap(source);
    WGPUTexture texture = MakeTexture(4, 4, WGPUTextureFormat_RGBA8Unorm,
                                      WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst);

    WGPUCommandEncoder encoder = Encoder();
    WGPUTexelCopyBufferInfo bufferInfo = {{0, 256, 4}, source};
    WGPUTexelCopyTextureInfo textureInfo = {texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUExtent3D extent = {4, 4, 1};
    Procs().commandEncoderCopyBufferToTexture(encoder, &bufferInfo, &textureInfo, &extent);
    WGPUCommandBuffer commands = Finish(encoder);
    std::vector<RecordedContextCall> calls;
    // Asserted, not just expected: after a failed execution neither the recorded calls nor the
    // texels would mean anything.
    ASSERT_EQ(ExecuteRecorded(commands, &calls), "");
    Flush();
    // The only buffer copy is the one into the temporary buffer.
    EXPECT_EQ(CountCalls(calls, CallKind::CopySubresourceRegion) > 0, GetParam().throughTemporary);

    std::vector<uint32_t> texels = ReadTexels(texture, 4, 4);
    ASSERT_EQ(texels.size(), 16u);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            uint32_t expected = 0;
            // Texel (1, 2) starts at byte 2 * 256 + 1 * 4 = 516. Copying the four bytes into a
            // uint32_t gives the same byte order as the words ReadTexels returns.
            std::memcpy(&expected, bytes.data() + y * 256 + x * 4, 4);
            EXPECT_EQ(texels[y * 4 + x], expected) << "texel " << x << ", " << y;
        }
    }
}

// The name of the case becomes the test's suffix, so a failure reads as CopySrc or MapRead and not
// as an index.
INSTANTIATE_TEST_SUITE_P(
    Sources,
    D3D11BufferToTextureCopyTest,
    ::testing::Values(
        CopySourceCase{"CopySrc", WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst, true},
        CopySourceCase{"MapRead", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopySrc, false}),
    [](const ::testing::TestParamInfo<CopySourceCase>& info) { return info.param.name; });

// Both copies sit in one command buffer, so the second can only be right if the first has already
// filled its source texture by then.
TEST_F(D3D11CommandBufferTest, TextureToTextureCopyReadsBack) {
    ASSERT_TRUE(InitDevice());
    std::vector<uint8_t> bytes(256 * 2, 0);
    for (size_t i = 0; i < 8; ++i) {
        // Each row holds two texels, 8 bytes, and the rest of its 256 bytes stays zero. The high
        // digit tells the row and the low one the byte, so a value read back shows where it came
        // from.
        bytes[i] = static_cast<uint8_t>(0x10 + i);
        bytes[256 + i] = static_cast<uint8_t>(0x20 + i);
    }
    WGPUBuffer source = MakeBufferWith(bytes, WGPUBufferUsage_CopySrc);
    WGPUTexture first = MakeTexture(2, 2, WGPUTextureFormat_RGBA8Unorm,
                                    WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst);
    WGPUTexture second = MakeTexture(2, 2, WGPUTextureFormat_RGBA8Unorm,
                                     WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst);
    WGPUCommandEncoder encoder = Encoder();
    WGPUTexelCopyBufferInfo bufferInfo = {{0, 256, 2}, source};
    WGPUTexelCopyTextureInfo firstInfo = {first, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyTextureInfo secondInfo = {second, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUExtent3D extent = {2, 2, 1};
    Procs().commandEncoderCopyBufferToTexture(encoder, &bufferInfo, &firstInfo, &extent);
    Procs().commandEncoderCopyTextureToTexture(encoder, &firstInfo, &secondInfo, &extent);
    Submit(Finish(encoder));
    // The bytes 0x10, 0x11, 0x12, 0x13 read as a little-endian word give 0x13121110. The first two
    // words are row 0 and the last two row 1.
    EXPECT_EQ(ReadTexels(second, 2, 2),
              (std::vector<uint32_t>{0x13121110, 0x17161514, 0x23222120, 0x27262524}));
}

// A command the backend does not execute fails the command buffer with its
// message; what came before it was issued and lands.
TEST_F(D3D11CommandBufferTest, WriteTimestampFailsAfterTheEarlierCommands) {
    ASSERT_TRUE(InitDevice());
    WGPUBuffer target = MakeBuffer(4, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    const uint8_t written[4] = {1, 2, 3, 4};
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderWriteBuffer(encoder, target, 0, written, 4);
    // Puts a bare record into the encoder's stream without going through the API call. Its fields
    // are not filled in, which is enough because the replay fails without reading them.
    Inject(encoder, [](CommandAllocator* allocator) {
        (void)allocator->Allocate<WriteTimestampCmd>(Command::WriteTimestamp);
    });
    WGPUCommandBuffer commands = Finish(encoder);
    // The first "Unimplemented: " is the prefix added by UnimplementedCommandError; the rest is
    // the text passed to it.
    EXPECT_EQ(ExecuteRecorded(commands, nullptr), "Unimplemented: WriteTimestamp unimplemented");
    // The write before the failing command has been issued on the context already, and the flush
    // and readback show that the error did not take it back.
    Flush();
    EXPECT_EQ(CopyAndReadBack(target, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A Draw record is well formed but belongs inside a render pass, so it reaches the recorder's
// handler for commands outside passes.
TEST_F(D3D11CommandBufferTest, PassCommandAtTheTopLevelIsUnknown) {
    ASSERT_TRUE(InitDevice());
    WGPUCommandEncoder encoder = Encoder();
    Inject(encoder,
           [](CommandAllocator* allocator) { (void)allocator->Allocate<DrawCmd>(Command::Draw); });
    WGPUCommandBuffer commands = Finish(encoder);
    // 10 is the numeric value of Command::Draw. Adding or moving an entry ahead of it in the
    // enumeration changes this text.
    EXPECT_EQ(ExecuteRecorded(commands, nullptr), "Unknown command type: 10");
}

// Compute passes: the built-in uniforms hold the workgroup counts only for
// pipelines whose shader reads them.
struct DispatchCase {
    const char* name;
    const char* entryPoint;
    // Whether the replay should upload the counts, which follows from the pipeline's
    // UsesNumWorkgroups and not from the dispatch.
    bool writesCounts;
};

class D3D11DispatchTest : public D3D11CommandTest,
                          public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(D3D11DispatchTest, WorkgroupCountsFollowThePipeline) {
    ASSERT_TRUE(InitDevice());
    WGPUComputePipeline pipeline = MakeComputePipeline(GetParam().entryPoint);
    WGPUCommandEncoder encoder = Encoder();
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    Procs().computePassEncoderSetPipeline(pass, pipeline);
    // Three different counts, so that any two of them swapped would be noticed, both in the
    // dispatch's arguments and in the uniform words.
    Procs().computePassEncoderDispatchWorkgroups(pass, 2, 3, 4);
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    WGPUCommandBuffer commands = Finish(encoder);

    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(commands, &calls), "");
    Flush();
    std::vector<const RecordedContextCall*> dispatches;
    for (const RecordedContextCall& call : calls) {
        if (call.kind == CallKind::Dispatch) {
            dispatches.push_back(&call);
        }
    }
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_STREQ(dispatches[0]->name, "Dispatch");
    EXPECT_EQ(dispatches[0]->arguments, (std::vector<int64_t>{2, 3, 4}));
    // The pass has no other CPU write, so an upload appears among the calls exactly when the
    // shader reads the counts.
    EXPECT_EQ(CountCalls(calls, CallKind::UpdateSubresource1) > 0, GetParam().writesCounts);
    // Skipped for the plain pipeline: nothing writes the words for it, so their contents say
    // nothing about this dispatch.
    if (GetParam().writesCounts) {
        std::vector<uint32_t> words = ReadBuiltinUniforms();
        EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 3),
                  (std::vector<uint32_t>{2, 3, 4}));
    }
}

INSTANTIATE_TEST_SUITE_P(Pipelines,
                         D3D11DispatchTest,
                         ::testing::Values(DispatchCase{"ReadsCounts", "csCounts", true},
                                           DispatchCase{"Plain", "csPlain", false}),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) {
                             return info.param.name;
                         });

// An indirect dispatch copies its three counts into the uniform buffer on
// the GPU; a later direct dispatch with the counts the CPU copy last held
// must still write them (the GPU holds the indirect ones then). Validation is
// off: the dispatch reads the application's buffer itself (the checked path
// is D3D11CheckedDispatchTest's).
TEST_F(D3D11CommandBufferTest, IndirectDispatchCopiesItsCountsIntoTheUniforms) {
    ASSERT_TRUE(InitDevice({"skip_validation"}));
    WGPUComputePipeline counts = MakeComputePipeline("csCounts");
    WGPUComputePipeline plain = MakeComputePipeline("csPlain");
    // The counts start at the second word, so the offset of 4 matters: using offset 0 by mistake,
    // for the dispatch or for the copy, would give 0, 9, 8.
    WGPUBuffer indirect =
        MakeBufferWith<uint32_t>({0, 9, 8, 7}, WGPUBufferUsage_Indirect | WGPUBufferUsage_CopySrc);

    // Records and executes one pass with an indirect dispatch. With `directAround`, a direct
    // dispatch of (2, 3, 4) comes before and after it, which leaves the CPU copy of the words
    // holding the very values the last dispatch needs.
    auto run = [&](WGPUComputePipeline pipeline, bool directAround,
                   std::vector<RecordedContextCall>* calls) {
        WGPUCommandEncoder encoder = Encoder();
        WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
        Procs().computePassEncoderSetPipeline(pass, pipeline);
        if (directAround) {
            Procs().computePassEncoderDispatchWorkgroups(pass, 2, 3, 4);
        }
        Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, indirect, 4);
        if (directAround) {
            Procs().computePassEncoderDispatchWorkgroups(pass, 2, 3, 4);
        }
        Procs().computePassEncoderEnd(pass);
        Procs().computePassEncoderRelease(pass);
        EXPECT_EQ(ExecuteRecorded(Finish(encoder), calls), "");
        Flush();
    };

    std::vector<RecordedContextCall> calls;
    run(counts, /*directAround=*/false, &calls);
    // This copy moves the counts into the uniform buffer; with validation off there is no check
    // that would add copies of its own.
    EXPECT_GT(CountCalls(calls, CallKind::CopySubresourceRegion), 0u);
    // Without this flag the loop would pass even if no dispatch had been recorded at all.
    bool sawIndirect = false;
    for (const RecordedContextCall& call : calls) {
        if (call.kind == CallKind::Dispatch) {
            EXPECT_STREQ(call.name, "DispatchIndirect");
            // For an indirect dispatch the recorded argument is the byte offset. The counts
            // themselves stay in the buffer and are checked through the uniforms.
            EXPECT_EQ(call.arguments, (std::vector<int64_t>{4}));
            sawIndirect = true;
        }
    }
    EXPECT_TRUE(sawIndirect);
    std::vector<uint32_t> words = ReadBuiltinUniforms();
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 3),
              (std::vector<uint32_t>{9, 8, 7}));

    // The first direct dispatch uploads 2, 3, 4 and the indirect one overwrites them on the GPU
    // with 9, 8, 7. The last one sets the values the CPU copy already has, so without
    // MarkUniformWordsStale its upload could be skipped and 9, 8, 7 would be read here.
    run(counts, /*directAround=*/true, nullptr);
    words = ReadBuiltinUniforms();
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 3),
              (std::vector<uint32_t>{2, 3, 4}));

    calls.clear();
    // The shader does not read the counts, so the same indirect dispatch must leave the uniform
    // buffer alone and issue no copy.
    run(plain, /*directAround=*/false, &calls);
    EXPECT_EQ(CountCalls(calls, CallKind::CopySubresourceRegion), 0u);
}

// With validation on, an indirect dispatch first runs the frontend's check,
// which copies the counts and zeroes each one above
// maxComputeWorkgroupsPerDimension (such a dispatch is a no-op); the dispatch
// and its copy into the uniforms then read the checked counts.
struct CheckedDispatchCase {
    const char* name;
    // Each count is `counts[i]`, added to the limit where `fromTheLimit[i]`.
    std::array<uint32_t, 3> counts;
    // Lets a case be written relative to the device's limit, which is known only at run time: a
    // count of 1 with true stands for the limit plus 1.
    std::array<bool, 3> fromTheLimit;
};

class D3D11CheckedDispatchTest : public D3D11CommandTest,
                                 public ::testing::WithParamInterface<CheckedDispatchCase> {};

// Builds the counts from the device's limit, runs one indirect dispatch with validation on, and
// looks for the checked counts in the uniform words.
TEST_P(D3D11CheckedDispatchTest, DispatchReadsTheCheckedCounts) {
    ASSERT_TRUE(InitDevice());
    const uint32_t limit = DeviceOf(mDevice)->GetLimits().standard.maxComputeWorkgroupsPerDimension;
    WGPUComputePipeline counts = MakeComputePipeline("csCounts");
    // A leading word again puts the counts at offset 4, which sets the application's offset apart
    // from the one in the checked copy.
    std::vector<uint32_t> words = {0};
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t count = GetParam().counts[i] + (GetParam().fromTheLimit[i] ? limit : 0u);
        words.push_back(count);
        // The limit itself is still allowed; a count one above it becomes 0. Each count is judged
        // alone, so {9, limit + 1, 7} is expected as {9, 0, 7}.
        expected.push_back(count > limit ? 0u : count);
    }
    WGPUBuffer indirect = MakeBufferWith(words, WGPUBufferUsage_Indirect);
    WGPUCommandEncoder encoder = Encoder();
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    Procs().computePassEncoderSetPipeline(pass, counts);
    Procs().computePassEncoderDispatchWorkgroupsIndirect(pass, indirect, 4);
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(Finish(encoder), &calls), "");
    Flush();
    // The check's own dispatch, then the application's, from the start of
    // the checked copy.
    std::vector<const RecordedContextCall*> dispatches;
    for (const RecordedContextCall& call : calls) {
        if (call.kind == CallKind::Dispatch) {
            dispatches.push_back(&call);
        }
    }
    // Asserted because the lines below index both entries. A count of 1 would mean that the check
    // did not run.
    ASSERT_EQ(dispatches.size(), 2u);
    EXPECT_STREQ(dispatches[0]->name, "Dispatch");
    EXPECT_STREQ(dispatches[1]->name, "DispatchIndirect");
    // The application passed offset 4, so a 0 here shows that the dispatch reads the checked copy
    // and not the application's buffer.
    EXPECT_EQ(dispatches[1]->arguments, (std::vector<int64_t>{0}));
    std::vector<uint32_t> uniforms = ReadBuiltinUniforms();
    // The replay copies the uniform words from the same buffer it dispatches from, so the shader
    // sees the zeroed counts too and not the ones the application wrote.
    EXPECT_EQ(std::vector<uint32_t>(uniforms.begin(), uniforms.begin() + 3), expected);
    // A count above the limit is not an error: the dispatch does nothing, and no error may reach
    // the application.
    EXPECT_TRUE(mUncapturedErrors.empty()) << mUncapturedErrors.front();
}

// The prefix is left empty, so the test names begin with the suite's own name. The cases cover
// counts below the limit, one exactly at it, a single one above it and all three above it.
INSTANTIATE_TEST_SUITE_P(
    ,
    D3D11CheckedDispatchTest,
    ::testing::Values(CheckedDispatchCase{"WithinTheLimit", {9, 8, 7}, {false, false, false}},
                      CheckedDispatchCase{"AtTheLimit", {0, 1, 1}, {true, false, false}},
                      CheckedDispatchCase{"YAboveTheLimit", {9, 1, 7}, {false, true, false}},
                      CheckedDispatchCase{"AllAboveTheLimit", {1, 2, 3}, {true, true, true}}),
    [](const ::testing::TestParamInfo<CheckedDispatchCase>& info) { return info.param.name; });

// The pass must fail at the injected command itself: the pipeline set before it is replayed, the
// dispatch recorded after it is not.
TEST_F(D3D11CommandBufferTest, SetImmediateDataInAComputePassIsUnimplemented) {
    ASSERT_TRUE(InitDevice());
    WGPUComputePipeline pipeline = MakeComputePipeline("csPlain");
    WGPUCommandEncoder encoder = Encoder();
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    Procs().computePassEncoderSetPipeline(pass, pipeline);
    ComputePassEncoder* native = FromAPI(pass);
    // While the pass is open, commands are encoded through the pass encoder, so the record is
    // added through its encoding context. That places it inside the pass, between SetPipeline and
    // the dispatch.
    native->GetEncodingContext()->TryEncode(
        native,
        [](CommandAllocator* allocator) -> MaybeError {
            (void)allocator->Allocate<SetImmediateDataCmd>(Command::SetImmediateData);
            return {};
        },
        "injecting a command");
    Procs().computePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    WGPUCommandBuffer commands = Finish(encoder);
    std::vector<RecordedContextCall> calls;
    EXPECT_EQ(ExecuteRecorded(commands, &calls), "Unimplemented: SetImmediateData unimplemented");
    // No dispatch was issued, which shows that the replay stopped at the error and did not skip
    // over the command.
    EXPECT_EQ(CountCalls(calls, CallKind::Dispatch), 0u);
}

}  // namespace
}  // namespace velt::native::d3d11
