// Direct3D 12 buffers on vkd3d: queue writes read back through mapping,
// mapping at creation, lazy and forced clears, allocated sizes, resource
// states and barriers, FillRange through a mapping, and zero fills larger
// than the zero buffer.
#include "velt/native/d3d12/BufferD3D12.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

class BufferD3D12Test : public D3D12Fixture {
  protected:
    void TearDown() override {
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        D3D12Fixture::TearDown();
    }

    WGPUBuffer MakeBuffer(uint64_t size, WGPUBufferUsage usage, bool mappedAtCreation = false) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.size = size;
        descriptor.usage = usage;
        descriptor.mappedAtCreation = mappedAtCreation;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(mDevice, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    static Buffer* Backend(WGPUBuffer buffer) { return static_cast<Buffer*>(FromAPI(buffer)); }

    // Maps the whole buffer and returns its bytes, or nothing on failure.
    std::vector<uint8_t> ReadBack(WGPUBuffer buffer, uint64_t size) {
        WGPUBufferMapCallbackInfo callback = {};
        callback.mode = WGPUCallbackMode_WaitAnyOnly;
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = s;
        };
        callback.userdata1 = &status;
        Wait(Procs().bufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback));
        if (status != WGPUMapAsyncStatus_Success) {
            ADD_FAILURE() << "map failed with status " << status;
            return {};
        }
        const auto* data =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        std::vector<uint8_t> bytes(data, data + size);
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    WGPUQueue ApiQueue() { return Procs().deviceGetQueue(mDevice); }

    std::vector<WGPUBuffer> mBuffers;
};

TEST_F(BufferD3D12Test, QueueWriteThenMapReadsTheBytesBack) {
    SetUpDevice();
    WGPUBuffer buffer = MakeBuffer(16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    WGPUQueue queue = ApiQueue();
    Procs().queueWriteBuffer(queue, buffer, 4, data, sizeof(data));
    Procs().queueRelease(queue);
    const std::vector<uint8_t> bytes = ReadBack(buffer, 16);
    // The rest was cleared lazily before the partial write.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
    EXPECT_EQ(Backend(buffer)->GetAllocationForTesting().GetHeapCategory(),
              HeapCategory::ReadbackAll);
}

TEST_F(BufferD3D12Test, MappedAtCreationKeepsWhatWasWritten) {
    SetUpDevice();
    WGPUBuffer buffer = MakeBuffer(8, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc,
                                   /*mappedAtCreation=*/true);
    auto* data = static_cast<uint8_t*>(Procs().bufferGetMappedRange(buffer, 0, 8));
    ASSERT_NE(data, nullptr);
    for (uint8_t i = 0; i < 8; ++i) {
        data[i] = 0xA0 + i;
    }
    Procs().bufferUnmap(buffer);

    // Read the upload heap back through a new write mapping.
    WGPUBufferMapCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUMapAsyncStatus, WGPUStringView, void*, void*) {};
    Wait(Procs().bufferMapAsync(buffer, WGPUMapMode_Write, 0, 8, callback));
    const auto* mapped = static_cast<const uint8_t*>(Procs().bufferGetMappedRange(buffer, 0, 8));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(mapped, mapped + 8),
              (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    Procs().bufferUnmap(buffer);
}

TEST_F(BufferD3D12Test, FreshBuffersReadZerosOrTheForcedClearValue) {
    for (bool nonzero : {false, true}) {
        SCOPED_TRACE(nonzero);
        if (nonzero) {
            TearDown();
            mBuffers.clear();
            mDevice = nullptr;
            mAdapter = nullptr;
            mInstance = nullptr;
            // Lazy clearing would zero the contents again before the map.
            SetUpDeviceWithToggles({"nonzero_clear_resources_on_creation_for_testing"},
                                   {"lazy_clear_resource_on_first_use"});
        } else {
            SetUpDevice();
        }
        const uint64_t before = GetDevice()->GetLazyClearCountForTesting();
        WGPUBuffer buffer = MakeBuffer(12, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        EXPECT_EQ(ReadBack(buffer, 12), std::vector<uint8_t>(12, nonzero ? 1 : 0));
        EXPECT_EQ(GetDevice()->GetLazyClearCountForTesting() - before, nonzero ? 0u : 1u);
    }
}

TEST_F(BufferD3D12Test, AllocatedSizes) {
    SetUpDevice();
    struct Case {
        WGPUBufferUsage usage;
        uint64_t size;
        uint64_t allocated;
    };
    const Case cases[] = {
        {WGPUBufferUsage_Uniform, 1, 256}, {WGPUBufferUsage_Uniform, 257, 512},
        {WGPUBufferUsage_Vertex, 1, 4},    {WGPUBufferUsage_Vertex, 0, 4},
        {WGPUBufferUsage_Storage, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.usage << " " << c.size);
        WGPUBuffer buffer = MakeBuffer(c.size, c.usage);
        EXPECT_EQ(Backend(buffer)->GetAllocatedSize(), c.allocated);
        const D3D12_RESOURCE_DESC desc = [&] {
            D3D12_RESOURCE_DESC d = {};
            Backend(buffer)->GetD3D12Resource()->GetDesc(&d);
            return d;
        }();
        EXPECT_EQ(desc.Width, c.allocated);
        EXPECT_EQ(desc.Flags, c.usage == WGPUBufferUsage_Storage
                                  ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS
                                  : D3D12_RESOURCE_FLAG_NONE);
    }
}

TEST_F(BufferD3D12Test, StateTransitions) {
    SetUpDevice();
    Queue* queue = GetQueue();
    auto context = [&] { return queue->AcquirePendingContext(SubmitMode::Normal); };
    auto submit = [&] { ASSERT_FALSE(queue->SubmitPendingCommands().IsError()); };
    D3D12_RESOURCE_BARRIER barrier = {};

    // Buffers of upload and readback heaps never change state.
    Buffer* upload = Backend(MakeBuffer(16, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc));
    Buffer* readback = Backend(MakeBuffer(16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst));
    EXPECT_EQ(upload->GetLastStateForTesting(), D3D12_RESOURCE_STATE_GENERIC_READ);
    EXPECT_EQ(readback->GetLastStateForTesting(), D3D12_RESOURCE_STATE_COPY_DEST);
    for (wgpu::BufferUsage usage :
         {wgpu::BufferUsage::CopySrc, wgpu::BufferUsage::CopyDst, wgpu::BufferUsage::Storage}) {
        EXPECT_FALSE(upload->PrepareStateTransition(context(), &barrier, usage));
        EXPECT_FALSE(readback->PrepareStateTransition(context(), &barrier, usage));
    }

    // Storage after storage: a UAV barrier, in the same list and as the
    // first use of the next one.
    Buffer* storage = Backend(MakeBuffer(16, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst));
    submit();
    EXPECT_FALSE(storage->PrepareStateTransition(context(), &barrier, wgpu::BufferUsage::Storage));
    ASSERT_TRUE(storage->PrepareStateTransition(context(), &barrier, wgpu::BufferUsage::Storage));
    EXPECT_EQ(barrier.Type, D3D12_RESOURCE_BARRIER_TYPE_UAV);
    EXPECT_EQ(barrier.UAV.pResource, storage->GetD3D12Resource());
    submit();
    ASSERT_TRUE(storage->PrepareStateTransition(context(), &barrier, wgpu::BufferUsage::Storage));
    EXPECT_EQ(barrier.Type, D3D12_RESOURCE_BARRIER_TYPE_UAV);
    // Any other first use of a new list needs none (decay to COMMON).
    submit();
    EXPECT_FALSE(storage->PrepareStateTransition(context(), &barrier, wgpu::BufferUsage::CopyDst));

    // Within a list: COPY_DEST -> VERTEX_AND_CONSTANT_BUFFER; the next list
    // starts without a barrier.
    Buffer* vertex = Backend(MakeBuffer(16, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst));
    submit();
    EXPECT_FALSE(vertex->PrepareStateTransition(context(), &barrier, wgpu::BufferUsage::CopyDst));
    ASSERT_TRUE(vertex->PrepareStateTransition(context(), &barrier, wgpu::BufferUsage::Vertex));
    EXPECT_EQ(barrier.Type, D3D12_RESOURCE_BARRIER_TYPE_TRANSITION);
    EXPECT_EQ(barrier.Transition.pResource, vertex->GetD3D12Resource());
    EXPECT_EQ(barrier.Transition.Subresource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES);
    EXPECT_EQ(barrier.Transition.StateBefore, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(barrier.Transition.StateAfter, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    // A state already held needs nothing.
    EXPECT_FALSE(vertex->PrepareStateTransition(context(), &barrier, wgpu::BufferUsage::Vertex));
    submit();
    EXPECT_FALSE(vertex->PrepareStateTransition(context(), &barrier, wgpu::BufferUsage::CopyDst));
    submit();

    // The state of each usage bit.
    EXPECT_EQ(D3D12BufferUsage(wgpu::BufferUsage::Index | wgpu::BufferUsage::Uniform),
              D3D12_RESOURCE_STATE_INDEX_BUFFER | D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    EXPECT_EQ(D3D12BufferUsage(kInternalReadOnlyStorageUsage), D3D12_RESOURCE_STATES(0xC0));
    EXPECT_EQ(D3D12BufferUsage(kBackendIndirectBufferUsage),
              D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT);
    EXPECT_EQ(D3D12BufferUsage(wgpu::BufferUsage::QueryResolve), D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(D3D12BufferUsage(wgpu::BufferUsage::MapRead | wgpu::BufferUsage::MapWrite |
                               wgpu::BufferUsage::Indirect),
              D3D12_RESOURCE_STATE_COMMON);
}

TEST_F(BufferD3D12Test, FillRangeOnAMapWriteBufferWritesExactlyTheRange) {
    SetUpDevice();
    WGPUBuffer buffer = MakeBuffer(32, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc,
                                   /*mappedAtCreation=*/true);
    std::memset(Procs().bufferGetMappedRange(buffer, 0, 32), 0xEE, 32);
    Procs().bufferUnmap(buffer);
    Buffer* backend = Backend(buffer);
    CommandRecordingContext* context = GetQueue()->AcquirePendingContext(SubmitMode::Normal);
    ASSERT_FALSE(backend->FillRange(context, 0x5A, 8, 16).IsError());

    WGPUBufferMapCallbackInfo callback = {};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUMapAsyncStatus, WGPUStringView, void*, void*) {};
    Wait(Procs().bufferMapAsync(buffer, WGPUMapMode_Write, 0, 32, callback));
    const auto* mapped = static_cast<const uint8_t*>(Procs().bufferGetMappedRange(buffer, 0, 32));
    ASSERT_NE(mapped, nullptr);
    std::vector<uint8_t> expected(32, 0xEE);
    std::fill(expected.begin() + 8, expected.begin() + 24, 0x5A);
    EXPECT_EQ(std::vector<uint8_t>(mapped, mapped + 32), expected);
    Procs().bufferUnmap(buffer);
}

TEST(HostMappedHeapTest, SizeAndAlignmentChecks) {
    // Only the address is looked at.
    const uint8_t* memory = reinterpret_cast<const uint8_t*>(uintptr_t(0x7f0000));
    const D3D12_RESOURCE_ALLOCATION_INFO required = {65536, 65536};
    EXPECT_FALSE(ValidateHostMappedHeap(65536, required, memory).IsError());
    EXPECT_FALSE(ValidateHostMappedHeap(131072, required, memory).IsError());

    MaybeError small = ValidateHostMappedHeap(4096, required, memory);
    ASSERT_TRUE(small.IsError());
    std::unique_ptr<ErrorData> error = small.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_EQ(error->GetMessage(), "Resource required 65536 bytes, but heap is 4096 bytes.");

    // The size is checked first.
    MaybeError misaligned = ValidateHostMappedHeap(65536, required, memory + 16);
    ASSERT_TRUE(misaligned.IsError());
    error = misaligned.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_NE(error->GetMessage().find("did not satisfy required alignment (65536)."),
              std::string::npos)
        << error->GetMessage();
    EXPECT_EQ(ValidateHostMappedHeap(0, required, memory + 16).AcquireError()->GetMessage(),
              "Resource required 65536 bytes, but heap is 0 bytes.");
}

TEST_F(BufferD3D12Test, ZeroFillLargerThanTheZeroBuffer) {
    SetUpDevice();
    constexpr uint64_t kSize = uint64_t(10) << 20;
    Buffer* zero = GetDevice()->GetZeroBufferForTesting();
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->GetSize(), uint64_t(4) << 20);
    EXPECT_TRUE(zero->IsInitialized());

    WGPUBuffer target = MakeBuffer(kSize, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUBuffer readback = MakeBuffer(kSize, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    std::vector<uint8_t> ones(kSize, 0x33);
    WGPUQueue queue = ApiQueue();
    Procs().queueWriteBuffer(queue, target, 0, ones.data(), ones.size());
    Procs().queueRelease(queue);

    // [1 MiB, 10 MiB - 4) takes three copies, of 4, 4 and 1 MiB - 4 bytes:
    // only the range turns to zeros.
    constexpr uint64_t kOffset = uint64_t(1) << 20;
    constexpr uint64_t kFillSize = kSize - kOffset - 4;
    CommandRecordingContext* context = GetQueue()->AcquirePendingContext(SubmitMode::Normal);
    Buffer* backend = Backend(target);
    ASSERT_FALSE(GetDevice()->ZeroFillBuffer(context, backend, kOffset, kFillSize).IsError());
    backend->TransitionNow(context, wgpu::BufferUsage::CopySrc);
    Backend(readback)->TransitionNow(context, wgpu::BufferUsage::CopyDst);
    Backend(readback)->SetInitialized(true);
    context->GetCommandList()->CopyBufferRegion(Backend(readback)->GetD3D12Resource(), 0,
                                                backend->GetD3D12Resource(), 0, kSize);
    ASSERT_FALSE(GetQueue()->SubmitPendingCommands().IsError());
    std::vector<uint8_t> expected(kSize, 0x33);
    std::fill(expected.begin() + kOffset, expected.begin() + kOffset + kFillSize, 0);
    const std::vector<uint8_t> bytes = ReadBack(readback, kSize);
    // Compared in one piece: a mismatch of 10 MiB would print them all.
    EXPECT_TRUE(bytes == expected);
}

}  // namespace
}  // namespace velt::native::d3d12
