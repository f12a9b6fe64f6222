// Direct3D 12 command recording on vkd3d: buffer copies, clears and writes
// read back through mapping, with the native calls seen through a recording
// wrapper of the command list; zero-sized commands; the barriers of one
// command or synchronization scope in one call; debug markers without the
// PIX runtime; the replay stopping at a command it cannot record yet.
#include "velt/native/d3d12/CommandBufferD3D12.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/CommandTestHelpersD3D12.h"
#include "velt/native/d3d12/PlatformFunctionsD3D12.h"

namespace velt::native::d3d12 {
namespace {

using CommandBufferD3D12Test = D3D12CommandFixture;

// A copy between two buffers, its native call and the bytes it leaves.
struct BufferCopyCase {
    const char* name;
    uint64_t sourceSize;
    WGPUBufferUsage sourceExtraUsage;
    uint64_t destinationSize;
    uint64_t sourceOffset;
    uint64_t destinationOffset;
    uint64_t size;
    const char* expectedCall;
};

class CommandBufferD3D12CopyTest : public D3D12CommandFixture,
                                   public ::testing::WithParamInterface<BufferCopyCase> {};

TEST_P(CommandBufferD3D12CopyTest, CopyReadsBackThroughTheExpectedCall) {
    const BufferCopyCase& c = GetParam();
    SetUpRecordedDevice();
    WGPUBuffer source = MakeBuffer(
        c.sourceSize, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst | c.sourceExtraUsage);
    WGPUBuffer destination =
        MakeBuffer(c.destinationSize, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WritePattern(source, c.sourceSize, 1);
    WritePattern(destination, c.destinationSize, 0xEE, 0);
    const bool sameAllocation =
        Backend(source)->GetAllocatedSize() == Backend(destination)->GetAllocatedSize();
    mLog->Clear();

    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderCopyBufferToBuffer(encoder, source, c.sourceOffset, destination,
                                             c.destinationOffset, c.size);
    Submit(encoder);

    // The queue's writes left the source in COPY_DEST within this list; the
    // destination's readback heap has a fixed state.
    ASSERT_EQ(mLog->Names(), (std::vector<std::string>{"ResourceBarrier", c.expectedCall}))
        << "same allocated size: " << sameAllocation;
    const RecordedCall& copy = mLog->calls[1];
    EXPECT_EQ(copy.resources,
              (std::vector<ID3D12Resource*>{Backend(destination)->GetD3D12Resource(),
                                            Backend(source)->GetD3D12Resource()}));
    if (std::string(c.expectedCall) == "CopyBufferRegion") {
        EXPECT_EQ(copy.values,
                  (std::vector<uint64_t>{c.destinationOffset, c.sourceOffset, c.size}));
    }

    std::vector<uint8_t> expected(c.destinationSize, 0xEE);
    for (uint64_t i = 0; i < c.size; ++i) {
        expected[c.destinationOffset + i] = static_cast<uint8_t>(1 + c.sourceOffset + i);
    }
    EXPECT_EQ(ReadBack(destination, c.destinationSize), expected);
    EXPECT_TRUE(mLostMessage.empty()) << mLostMessage;
}

INSTANTIATE_TEST_SUITE_P(
    ,
    CommandBufferD3D12CopyTest,
    ::testing::ValuesIn(std::vector<BufferCopyCase>{
        {"WholeBuffersOfEqualAllocation", 256, WGPUBufferUsage_None, 256, 0, 0, 256,
         "CopyResource"},
        // A uniform buffer of 4 bytes is allocated 256.
        {"WholeBuffersOfUnequalAllocation", 4, WGPUBufferUsage_Uniform, 4, 0, 0, 4,
         "CopyBufferRegion"},
        {"Offsets", 256, WGPUBufferUsage_None, 256, 8, 16, 64, "CopyBufferRegion"},
        {"WholeSourceIntoALargerBuffer", 64, WGPUBufferUsage_None, 128, 0, 0, 64,
         "CopyBufferRegion"},
    }),
    [](const ::testing::TestParamInfo<BufferCopyCase>& info) { return info.param.name; });

// Zero-sized copies, clears, writes and resolves record nothing and leave the buffers
// as they were (a never-initialised one is not cleared); the empty data block
// of the zero-sized write is consumed, so the write after it lands.
TEST_F(CommandBufferD3D12Test, ZeroSizedCommandsRecordNothingAndTheNextOneReplays) {
    SetUpRecordedDevice();
    WGPUBuffer destination = MakeBuffer(8, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUBuffer fresh = MakeBuffer(16, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUBuffer freshResolve = MakeBuffer(256, WGPUBufferUsage_QueryResolve);
    WGPUQuerySetDescriptor querySetDescriptor = {};
    querySetDescriptor.type = WGPUQueryType_Occlusion;
    querySetDescriptor.count = 1;
    WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &querySetDescriptor);
    WritePattern(destination, 8, 0xE0, 0);
    const uint64_t lazyClears = GetDevice()->GetLazyClearCountForTesting();
    mLog->Clear();

    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderCopyBufferToBuffer(encoder, fresh, 0, destination, 0, 0);
    Procs().commandEncoderClearBuffer(encoder, fresh, 0, 0);
    Procs().commandEncoderWriteBuffer(encoder, fresh, 0, nullptr, 0);
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, 0, freshResolve, 0);
    const uint8_t data[4] = {1, 2, 3, 4};
    Procs().commandEncoderWriteBuffer(encoder, destination, 4, data, sizeof(data));
    Submit(encoder);

    ASSERT_EQ(mLog->Names(), (std::vector<std::string>{"CopyBufferRegion"}));
    EXPECT_EQ(mLog->calls[0].resources[0], Backend(destination)->GetD3D12Resource());
    EXPECT_EQ(mLog->calls[0].values[0], 4u);
    EXPECT_EQ(mLog->calls[0].values[2], 4u);
    EXPECT_EQ(GetDevice()->GetLazyClearCountForTesting(), lazyClears);
    EXPECT_FALSE(Backend(fresh)->IsInitialized());
    EXPECT_FALSE(Backend(freshResolve)->IsInitialized());
    Procs().querySetRelease(querySet);
    EXPECT_EQ(ReadBack(destination, 8), (std::vector<uint8_t>{0xE0, 0xE0, 0xE0, 0xE0, 1, 2, 3, 4}));
    EXPECT_TRUE(mLostMessage.empty()) << mLostMessage;
}

// A clear of a 64-byte buffer: which copies of zeros it records (destination
// offset, size) and whether it counts as a lazy clear.
struct ClearCase {
    const char* name;
    bool initialized;
    uint64_t offset;
    uint64_t size;
    std::vector<std::vector<uint64_t>> copies;
    uint64_t lazyClears;
};

class CommandBufferD3D12ClearTest : public D3D12CommandFixture,
                                    public ::testing::WithParamInterface<ClearCase> {};

TEST_P(CommandBufferD3D12ClearTest, ClearRecordsTheExpectedZeroFills) {
    const ClearCase& c = GetParam();
    constexpr uint64_t kSize = 64;
    SetUpRecordedDevice();
    WGPUBuffer buffer = MakeBuffer(kSize, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    if (c.initialized) {
        WritePattern(buffer, kSize, 0x55, 0);
    }
    const uint64_t lazyClears = GetDevice()->GetLazyClearCountForTesting();
    mLog->Clear();

    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderClearBuffer(encoder, buffer, c.offset, c.size);
    Submit(encoder);

    std::vector<std::vector<uint64_t>> copies;
    for (const RecordedCall& call : mLog->CallsNamed("CopyBufferRegion")) {
        EXPECT_EQ(call.resources[0], Backend(buffer)->GetD3D12Resource());
        copies.push_back({call.values[0], call.values[2]});
    }
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(GetDevice()->GetLazyClearCountForTesting() - lazyClears, c.lazyClears);

    std::vector<uint8_t> expected(kSize, c.initialized ? 0x55 : 0);
    std::fill(expected.begin() + c.offset, expected.begin() + c.offset + c.size, 0);
    EXPECT_EQ(ReadBack(buffer, kSize), expected);
    EXPECT_TRUE(mLostMessage.empty()) << mLostMessage;
}

INSTANTIATE_TEST_SUITE_P(,
                         CommandBufferD3D12ClearTest,
                         ::testing::ValuesIn(std::vector<ClearCase>{
                             // The lazy initialisation zeroes the whole buffer, which is the
                             // clear: no second fill.
                             {"FreshPartial", false, 8, 16, {{0, 64}}, 1},
                             // A clear of the whole buffer initialises it without a lazy clear.
                             {"FreshWhole", false, 0, 64, {{0, 64}}, 0},
                             {"InitializedPartial", true, 8, 16, {{8, 16}}, 0},
                         }),
                         [](const ::testing::TestParamInfo<ClearCase>& info) {
                             return info.param.name;
                         });

// The zero buffer holds 4 MiB: a larger clear is split into copies of at
// most that much, each from the zero buffer's start.
TEST_F(CommandBufferD3D12Test, ClearLargerThanTheZeroBufferIsSplit) {
    constexpr uint64_t kMiB = 1024 * 1024;
    SetUpRecordedDevice();
    WGPUBuffer buffer = MakeBuffer(10 * kMiB, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    mLog->Clear();
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderClearBuffer(encoder, buffer, 0, 10 * kMiB);
    Submit(encoder);

    std::vector<std::vector<uint64_t>> copies;
    for (const RecordedCall& call : mLog->CallsNamed("CopyBufferRegion")) {
        EXPECT_EQ(call.resources[1], GetDevice()->GetZeroBufferForTesting()->GetD3D12Resource());
        copies.push_back(call.values);
    }
    EXPECT_EQ(copies, (std::vector<std::vector<uint64_t>>{
                          {0, 0, 4 * kMiB}, {4 * kMiB, 0, 4 * kMiB}, {8 * kMiB, 0, 2 * kMiB}}));
    EXPECT_TRUE(mLostMessage.empty()) << mLostMessage;
}

// Copying A into B, then B into A, in one list: the second copy turns both
// buffers around, and both transitions go in one ResourceBarrier call.
TEST_F(CommandBufferD3D12Test, BarriersOfOneCopyGoInOneCall) {
    SetUpRecordedDevice();
    const WGPUBufferUsage usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    WGPUBuffer a = MakeBuffer(16, usage);
    WGPUBuffer b = MakeBuffer(16, usage);
    WritePattern(a, 16, 1);
    WritePattern(b, 16, 0x40);
    mLog->Clear();

    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderCopyBufferToBuffer(encoder, a, 0, b, 0, 16);
    Procs().commandEncoderCopyBufferToBuffer(encoder, b, 0, a, 0, 16);
    Submit(encoder);

    ASSERT_EQ(mLog->Names(), (std::vector<std::string>{"ResourceBarrier", "CopyResource",
                                                       "ResourceBarrier", "CopyResource"}));
    const std::vector<D3D12_RESOURCE_BARRIER>& first = mLog->calls[0].barriers;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Transition.pResource, Backend(a)->GetD3D12Resource());
    const std::vector<D3D12_RESOURCE_BARRIER>& second = mLog->calls[2].barriers;
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].Transition.pResource, Backend(b)->GetD3D12Resource());
    EXPECT_EQ(second[0].Transition.StateBefore, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(second[0].Transition.StateAfter, D3D12_RESOURCE_STATE_COPY_SOURCE);
    EXPECT_EQ(second[1].Transition.pResource, Backend(a)->GetD3D12Resource());
    EXPECT_EQ(second[1].Transition.StateBefore, D3D12_RESOURCE_STATE_COPY_SOURCE);
    EXPECT_EQ(second[1].Transition.StateAfter, D3D12_RESOURCE_STATE_COPY_DEST);

    std::vector<uint8_t> expected(16);
    for (uint8_t i = 0; i < 16; ++i) {
        expected[i] = 1 + i;
    }
    EXPECT_EQ(CopyAndReadBack(a, 16), expected);
    EXPECT_EQ(CopyAndReadBack(b, 16), expected);
}

// The recording wrapper holds one reference to the list it wraps, and
// releasing the wrapper's last reference destroys it and gives that
// reference back.
TEST_F(CommandBufferD3D12Test, RecordingWrapperGivesItsListBack) {
    SetUpDevice();
    ID3D12Device* device = GetDevice()->GetD3D12Device();
    ComPtr<ID3D12CommandAllocator> allocator;
    ASSERT_EQ(
        device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)),
        S_OK);
    ComPtr<ID3D12GraphicsCommandList> list;
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                        IID_PPV_ARGS(&list)),
              S_OK);
    const auto references = [&list] {
        list->AddRef();
        return list->Release();
    };
    const ULONG before = references();
    {
        ComPtr<ID3D12GraphicsCommandList> wrapper =
            MakeRecordingCommandList(list.Get(), std::make_shared<CommandListLog>());
        EXPECT_EQ(references(), before + 1);
        ComPtr<ID3D12GraphicsCommandList> second = wrapper;
    }
    EXPECT_EQ(references(), before);
}

// Wine ships no PIX runtime: markers and groups record nothing, the data
// blocks of their texts are consumed, and the command after them replays.
TEST_F(CommandBufferD3D12Test, DebugMarkersWithoutThePixRuntimeRecordNothing) {
    SetUpRecordedDevice();
    ASSERT_FALSE(GetDevice()->GetFunctions()->HasPixEventFunctions());
    WGPUBuffer buffer = MakeBuffer(4, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WritePattern(buffer, 4, 0);
    mLog->Clear();

    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderPushDebugGroup(encoder, {"group", WGPU_STRLEN});
    Procs().commandEncoderInsertDebugMarker(encoder, {"a longer marker text", WGPU_STRLEN});
    Procs().commandEncoderPopDebugGroup(encoder);
    const uint8_t data[4] = {9, 8, 7, 6};
    Procs().commandEncoderWriteBuffer(encoder, buffer, 0, data, sizeof(data));
    Submit(encoder);

    EXPECT_EQ(mLog->Names(), (std::vector<std::string>{"CopyBufferRegion"}));
    EXPECT_EQ(ReadBack(buffer, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_TRUE(mLostMessage.empty()) << mLostMessage;
}

// The first command that cannot be recorded (here a pass) stops the replay:
// what came before it is in the list, nothing after it is, and the
// submission fails.
TEST_F(CommandBufferD3D12Test, FailingCommandStopsTheReplay) {
    // SetImmediateData is recorded only without validation and is not
    // implemented on this backend.
    SetUpRecordedDevice({WGPUFeatureName_QuorvexExperimentalImmediateData},
                        {"skip_validation", "allow_unsafe_apis"}, {},
                        {Feature::QuorvexExperimentalImmediateData});
    WGPUBuffer before = MakeBuffer(4, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUBuffer after = MakeBuffer(4, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WritePattern(before, 4, 0);
    WritePattern(after, 4, 0);
    mLog->Clear();

    const uint8_t data[4] = {1, 2, 3, 4};
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderWriteBuffer(encoder, before, 0, data, sizeof(data));
    WGPUComputePassEncoder pass = Procs().commandEncoderBeginComputePass(encoder, nullptr);
    Procs().computePassEncoderSetImmediateData(pass, 0, data, sizeof(data));
    Procs().computePassEncoderEnd(pass);
    Procs().computePassEncoderRelease(pass);
    Procs().commandEncoderWriteBuffer(encoder, after, 0, data, sizeof(data));
    Submit(encoder);

    const std::vector<RecordedCall> copies = mLog->CallsNamed("CopyBufferRegion");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].resources[0], Backend(before)->GetD3D12Resource());
    EXPECT_NE(mLostMessage.find("Unimplemented: SetImmediateData unimplemented"), std::string::npos)
        << mLostMessage;
}

// One synchronization scope: the lazy clear of a fresh buffer comes first,
// then one ResourceBarrier with every buffer's barrier (a transition into
// UNORDERED_ACCESS, a UAV barrier between two storage uses, and the fresh
// buffer's transition); the storage-write flag follows the usages.
TEST_F(CommandBufferD3D12Test, SyncScopeBarriersGoInOneCallAfterTheLazyClears) {
    SetUpRecordedDevice();
    const WGPUBufferUsage usage =
        WGPUBufferUsage_Storage | WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    WGPUBuffer written = MakeBuffer(16, usage);
    WGPUBuffer stored = MakeBuffer(16, usage);
    WGPUBuffer fresh = MakeBuffer(16, usage);
    CommandRecordingContext* context = GetQueue()->AcquirePendingContext(SubmitMode::Normal);
    Backend(written)->SetInitialized(true);
    Backend(stored)->SetInitialized(true);
    Backend(written)->TransitionNow(context, wgpu::BufferUsage::CopyDst);
    Backend(stored)->TransitionNow(context, wgpu::BufferUsage::Storage);
    const uint64_t lazyClears = GetDevice()->GetLazyClearCountForTesting();
    mLog->Clear();

    SyncScopeResourceUsage scope;
    for (WGPUBuffer buffer : {written, stored, fresh}) {
        scope.buffers.push_back(FromAPI(buffer));
        scope.bufferSyncStates.push_back({wgpu::BufferUsage::Storage, wgpu::ShaderStage::Compute});
    }
    bool storageWrite = false;
    ASSERT_FALSE(PrepareSyncScope(context, scope, &storageWrite).IsError());
    EXPECT_TRUE(storageWrite);
    EXPECT_EQ(GetDevice()->GetLazyClearCountForTesting(), lazyClears + 1);

    ASSERT_FALSE(mLog->calls.empty());
    const RecordedCall& last = mLog->calls.back();
    ASSERT_EQ(last.name, "ResourceBarrier");
    ASSERT_EQ(last.barriers.size(), 3u);
    EXPECT_EQ(last.barriers[0].Type, D3D12_RESOURCE_BARRIER_TYPE_TRANSITION);
    EXPECT_EQ(last.barriers[0].Transition.pResource, Backend(written)->GetD3D12Resource());
    EXPECT_EQ(last.barriers[0].Transition.StateAfter, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    EXPECT_EQ(last.barriers[1].Type, D3D12_RESOURCE_BARRIER_TYPE_UAV);
    EXPECT_EQ(last.barriers[1].UAV.pResource, Backend(stored)->GetD3D12Resource());
    EXPECT_EQ(last.barriers[2].Transition.pResource, Backend(fresh)->GetD3D12Resource());
    // The fresh buffer's clear was recorded before, and nothing after.
    const std::vector<RecordedCall> copies = mLog->CallsNamed("CopyBufferRegion");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].resources[0], Backend(fresh)->GetD3D12Resource());

    // A uniform-only scope writes no storage.
    SyncScopeResourceUsage reads;
    reads.buffers.push_back(FromAPI(written));
    reads.bufferSyncStates.push_back({wgpu::BufferUsage::Uniform, wgpu::ShaderStage::Compute});
    storageWrite = true;
    ASSERT_FALSE(PrepareSyncScope(context, reads, &storageWrite).IsError());
    EXPECT_FALSE(storageWrite);
}

// The three texture copies recorded from one command buffer: a buffer
// into a texture from an offset whose rows wrap past the footprint's pitch
// (so split in two regions), the texture whole into another (CopyResource),
// and that one into a MapRead buffer; the bytes come back where the layout
// puts them.
TEST_F(CommandBufferD3D12Test, TextureCopiesFromTheQueueReadBack) {
    SetUpRecordedDevice();
    WGPUTextureDescriptor descriptor = {};
    descriptor.format = WGPUTextureFormat_RGBA8Uint;
    descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    descriptor.size = {16, 4, 1};
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    descriptor.dimension = WGPUTextureDimension_2D;
    WGPUTexture first = Procs().deviceCreateTexture(mDevice, &descriptor);
    WGPUTexture second = Procs().deviceCreateTexture(mDevice, &descriptor);

    // 228 bytes are 57 texels into the first 256-byte row: 57 + 16 texels
    // wrap past the row.
    constexpr uint64_t kOffset = 228;
    constexpr uint32_t kRowPitch = 256;
    constexpr uint64_t kSourceSize = kOffset + kRowPitch * 4;
    WGPUBuffer source = MakeBuffer(kSourceSize, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WritePattern(source, kSourceSize, 7, 3);
    WGPUBuffer readback =
        MakeBuffer(kRowPitch * 4, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    mLog->Clear();

    const WGPUExtent3D size = {16, 4, 1};
    WGPUTexelCopyBufferInfo from = {{kOffset, kRowPitch, 4}, source};
    WGPUTexelCopyTextureInfo firstCopy = {first, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyTextureInfo secondCopy = {second, 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyBufferInfo to = {{0, kRowPitch, 4}, readback};
    WGPUCommandEncoder encoder = Encoder();
    Procs().commandEncoderCopyBufferToTexture(encoder, &from, &firstCopy, &size);
    Procs().commandEncoderCopyTextureToTexture(encoder, &firstCopy, &secondCopy, &size);
    Procs().commandEncoderCopyTextureToBuffer(encoder, &secondCopy, &to, &size);
    Submit(encoder);

    const std::vector<std::string> names = mLog->Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CopyResource"), 1);
    // Two regions for the upload, one for the readback at offset 0.
    EXPECT_EQ(std::count(names.begin(), names.end(), "CopyTextureRegion"), 3);

    const std::vector<uint8_t> bytes = ReadBack(readback, kRowPitch * 4);
    ASSERT_EQ(bytes.size(), kRowPitch * 4);
    for (uint32_t row = 0; row < 4; ++row) {
        for (uint32_t i = 0; i < 16 * 4; ++i) {
            const uint64_t at = kOffset + row * kRowPitch + i;
            ASSERT_EQ(bytes[row * kRowPitch + i], static_cast<uint8_t>(7 + at * 3))
                << "row " << row << " byte " << i;
        }
    }
    EXPECT_TRUE(mLostMessage.empty()) << mLostMessage;
    Procs().textureRelease(first);
    Procs().textureRelease(second);
}

}  // namespace
}  // namespace velt::native::d3d12
