// Direct3D 12 buffers on vkd3d: queue writes read back through mapping,
// mapping at creation, lazy and forced clears, allocated sizes, resource
// states and barriers, FillRange through a mapping, zero fills larger than
// the zero buffer, and buffers over application memory (through a stand-in
// ID3D12Device3 where the runtime has no existing heaps).
#include "velt/native/d3d12/BufferD3D12.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "velt/native/PassResourceUsage.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/testing/StandInDeviceD3D12.h"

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

// Buffers over application memory. Where the runtime offers existing heaps
// the device uses its own ID3D12Device3; elsewhere (vkd3d) the test enables
// the feature on the device and runs the path through the stand-in, and
// says so.
class HostMappedBufferD3D12Test : public BufferD3D12Test {
  protected:
    static constexpr uint64_t kPage = 65536;

    void TearDown() override {
        BufferD3D12Test::TearDown();
        for (void* memory : mMemory) {
            VirtualFree(memory, 0, MEM_RELEASE);
        }
    }

    void SetUpHostMappedDevice() {
        mUseStandInDevice = true;
        CreateInstance();
        RequestAdapter();
        ASSERT_NE(mAdapter, nullptr) << mAdapterMessage;
        const bool offered =
            Procs().adapterHasFeature(mAdapter, WGPUFeatureName_HostMappedPointer) != 0;
        WGPUFeatureName feature = WGPUFeatureName_HostMappedPointer;
        WGPUDeviceDescriptor descriptor = {};
        if (offered) {
            descriptor.requiredFeatureCount = 1;
            descriptor.requiredFeatures = &feature;
        }
        RequestDevice(&descriptor);
        ASSERT_NE(mDevice, nullptr) << mDeviceMessage;
        if (!offered) {
            std::cout << "[ STAND-IN ] the runtime has no existing heaps: "
                         "ID3D12Device3 is a stand-in over the real device\n";
            GetDevice()->EnableFeatureForTesting(Feature::HostMappedPointer);
            mStandIn = StandIn();
            mStandIn->StandInForExistingHeaps();
        }
    }

    // `pages` committed 64 KiB pages of application memory.
    uint8_t* AllocateHostMemory(uint64_t pages) {
        void* memory =
            VirtualAlloc(nullptr, pages * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        EXPECT_NE(memory, nullptr);
        mMemory.push_back(memory);
        return static_cast<uint8_t*>(memory);
    }

    static void CountDispose(void* userdata) { ++*static_cast<int*>(userdata); }

    WGPUBuffer MakeHostMappedBuffer(void* pointer, uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferHostMappedPointer hostMapped = {};
        hostMapped.chain.sType = WGPUSType_BufferHostMappedPointer;
        hostMapped.pointer = pointer;
        hostMapped.disposeCallback = CountDispose;
        hostMapped.userdata = &mDisposeCount;
        WGPUBufferDescriptor descriptor = {};
        descriptor.nextInChain = &hostMapped.chain;
        descriptor.size = size;
        descriptor.usage = usage;
        return Procs().deviceCreateBuffer(mDevice, &descriptor);
    }

    struct ScopeError {
        WGPUErrorType type = WGPUErrorType_NoError;
        std::string message;
    };
    ScopeError PopError() {
        ScopeError error;
        WGPUPopErrorScopeCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                           void* out, void*) {
            *static_cast<ScopeError*>(out) = {type, ToString(message)};
        };
        info.userdata1 = &error;
        Wait(Procs().devicePopErrorScope(mDevice, info));
        return error;
    }

    // Waits until the queue has finished what was submitted so far.
    void WaitForQueue() {
        WGPUQueue queue = ApiQueue();
        WGPUQueueWorkDoneCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
        Wait(Procs().queueOnSubmittedWorkDone(queue, info));
        Procs().queueRelease(queue);
    }

    void SubmitCopy(WGPUBuffer source,
                    uint64_t sourceOffset,
                    WGPUBuffer destination,
                    uint64_t destinationOffset,
                    uint64_t size) {
        WGPUCommandEncoder encoder = Procs().deviceCreateCommandEncoder(mDevice, nullptr);
        Procs().commandEncoderCopyBufferToBuffer(encoder, source, sourceOffset, destination,
                                                 destinationOffset, size);
        WGPUCommandBuffer commands = Procs().commandEncoderFinish(encoder, nullptr);
        WGPUQueue queue = ApiQueue();
        Procs().queueSubmit(queue, 1, &commands);
        Procs().queueRelease(queue);
        Procs().commandBufferRelease(commands);
        Procs().commandEncoderRelease(encoder);
    }

    // The device standing in for existing heaps; null where the runtime
    // opens them itself.
    StandInDevice* mStandIn = nullptr;
    std::vector<void*> mMemory;
    int mDisposeCount = 0;
};

// The adapter offers host-mapped pointers exactly when the device says it
// can open existing heaps.
TEST_F(HostMappedBufferD3D12Test, OfferedAsTheDeviceAnswers) {
    SetUpDevice();
    D3D12_FEATURE_DATA_EXISTING_HEAPS existingHeaps = {};
    const bool supported =
        SUCCEEDED(GetDevice()->GetD3D12Device()->CheckFeatureSupport(
            D3D12_FEATURE_EXISTING_HEAPS, &existingHeaps, sizeof(existingHeaps))) &&
        existingHeaps.Supported;
    EXPECT_EQ(Procs().adapterHasFeature(mAdapter, WGPUFeatureName_HostMappedPointer) != 0,
              supported);
}

// A copy on the GPU writes into the application's memory, and a copy out of
// the buffer reads what the application wrote; the dispose callback runs
// once, after the buffer is gone and its last use has completed.
TEST_F(HostMappedBufferD3D12Test, CopiesWriteAndReadTheApplicationsMemory) {
    SetUpHostMappedDevice();
    uint8_t* memory = AllocateHostMemory(2);
    std::memset(memory, 0x11, 2 * kPage);
    for (uint64_t i = 0; i < 256; ++i) {
        memory[kPage + i] = static_cast<uint8_t>(i);
    }

    Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
    WGPUBuffer hostMapped =
        MakeHostMappedBuffer(memory, 2 * kPage, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    ScopeError error = PopError();
    ASSERT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    Buffer* backend = Backend(hostMapped);
    EXPECT_EQ(backend->GetAllocationForTesting().GetInfo().kind, AllocationKind::NotOwned);
    EXPECT_EQ(backend->GetAllocationForTesting().GetHeapCategory(), HeapCategory::None);
    EXPECT_GE(backend->GetAllocatedSize(), 2 * kPage);

    // Into the application's memory: 4 KiB of 0xA5 at 4096.
    WGPUBuffer source = MakeBuffer(4096, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    const std::vector<uint8_t> pattern(4096, 0xA5);
    WGPUQueue queue = ApiQueue();
    Procs().queueWriteBuffer(queue, source, 0, pattern.data(), pattern.size());
    Procs().queueRelease(queue);
    SubmitCopy(source, 0, hostMapped, 4096, 4096);
    // Out of it: the bytes the application wrote at 64 KiB.
    WGPUBuffer readback = MakeBuffer(256, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    SubmitCopy(hostMapped, kPage, readback, 0, 256);
    WaitForQueue();
    if (mStandIn != nullptr) {
        ASSERT_EQ(mStandIn->GetOpenedHeapCount(), 1u);
        mStandIn->CopyHeapsToHostMemory();
    }

    std::vector<uint8_t> expected(2 * kPage, 0x11);
    std::fill(expected.begin() + 4096, expected.begin() + 8192, 0xA5);
    for (uint64_t i = 0; i < 256; ++i) {
        expected[kPage + i] = static_cast<uint8_t>(i);
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory));
    std::vector<uint8_t> ramp(256);
    for (uint64_t i = 0; i < 256; ++i) {
        ramp[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(ReadBack(readback, 256), ramp);

    // Used by the submitted copies, whose work is done: the memory goes back
    // once the serial pending when the buffer goes has completed, once.
    EXPECT_EQ(mDisposeCount, 0);
    Procs().bufferRelease(hostMapped);
    EXPECT_EQ(mDisposeCount, 0);
    WaitForQueue();
    Procs().deviceTick(mDevice);
    EXPECT_EQ(mDisposeCount, 1);
    Procs().deviceTick(mDevice);
    EXPECT_EQ(mDisposeCount, 1);
    Procs().deviceRelease(mDevice);
    mDevice = nullptr;
    EXPECT_EQ(mDisposeCount, 1);
}

// Destroyed while a copy into it is still pending: the memory goes back
// only once that work has completed.
TEST_F(HostMappedBufferD3D12Test, DisposeWaitsForPendingWork) {
    SetUpHostMappedDevice();
    uint8_t* memory = AllocateHostMemory(1);
    WGPUBuffer hostMapped =
        MakeHostMappedBuffer(memory, kPage, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUBuffer source = MakeBuffer(256, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    // Recorded into the pending commands, not submitted.
    CommandRecordingContext* context = GetQueue()->AcquirePendingContext(SubmitMode::Normal);
    Backend(source)->TransitionNow(context, wgpu::BufferUsage::CopySrc);
    Backend(source)->SetInitialized(true);
    Backend(hostMapped)->TransitionNow(context, wgpu::BufferUsage::CopyDst);
    context->GetCommandList()->CopyBufferRegion(Backend(hostMapped)->GetD3D12Resource(), 0,
                                                Backend(source)->GetD3D12Resource(), 0, 256);
    Procs().bufferDestroy(hostMapped);
    Procs().bufferRelease(hostMapped);
    EXPECT_EQ(mDisposeCount, 0);
    EXPECT_EQ(GetDevice()->GetPendingHostMemoryReleaseCountForTesting(), 1u);
    ASSERT_FALSE(GetQueue()->SubmitPendingCommands().IsError());
    WaitForQueue();
    Procs().deviceTick(mDevice);
    EXPECT_EQ(mDisposeCount, 1);
    EXPECT_EQ(GetDevice()->GetPendingHostMemoryReleaseCountForTesting(), 0u);
}

// The application may free its memory once nothing refers to it: when the
// dispose callback runs, the resource placed in the memory is destroyed and
// no reference to the memory's heap is left. The buffer's last use has
// completed before it goes, so only the serial pending at its destruction
// holds the callback back.
TEST_F(HostMappedBufferD3D12Test, DisposeFollowsTheReleaseOfThePlacedResourceAndHeap) {
    SetUpHostMappedDevice();
    if (mStandIn == nullptr) {
        GTEST_SKIP() << "the runtime opens existing heaps itself: the stand-in that counts the "
                        "references to them is not in use";
    }
    // The test holds a reference to the placed resource of its own, which
    // keeps the object to count on; the buffer's are those beyond it.
    ComPtr<ID3D12Resource> placed;
    struct Observed {
        StandInDevice* standIn;
        ID3D12Resource* placed = nullptr;
        int calls = 0;
        ULONG placedReferences = 0;
        ULONG heapReferences = 0;
    } observed = {mStandIn};
    WGPUBufferHostMappedPointer pointer = {};
    pointer.chain.sType = WGPUSType_BufferHostMappedPointer;
    pointer.pointer = AllocateHostMemory(1);
    pointer.disposeCallback = [](void* userdata) {
        auto* seen = static_cast<Observed*>(userdata);
        ++seen->calls;
        seen->placed->AddRef();
        seen->placedReferences = seen->placed->Release() - 1;
        seen->heapReferences = seen->standIn->GetHeapReferencesBeyondStandIn(0);
    };
    pointer.userdata = &observed;
    WGPUBufferDescriptor descriptor = {};
    descriptor.nextInChain = &pointer.chain;
    descriptor.size = kPage;
    descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    WGPUBuffer hostMapped = Procs().deviceCreateBuffer(mDevice, &descriptor);
    placed = Backend(hostMapped)->GetD3D12Resource();
    ASSERT_NE(placed, nullptr);
    observed.placed = placed.Get();
    WGPUBuffer readback = MakeBuffer(256, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    SubmitCopy(hostMapped, 0, readback, 0, 256);
    WaitForQueue();
    Procs().deviceTick(mDevice);
    ASSERT_EQ(mStandIn->GetOpenedHeapCount(), 1u);
    ASSERT_GT(mStandIn->GetHeapReferencesBeyondStandIn(0), 0u);

    Procs().bufferRelease(hostMapped);
    EXPECT_EQ(observed.calls, 0);
    WaitForQueue();
    Procs().deviceTick(mDevice);
    ASSERT_EQ(observed.calls, 1);
    EXPECT_EQ(observed.placedReferences, 0u);
    EXPECT_EQ(observed.heapReferences, 0u);
}

// Misaligned pointers and sizes, and a heap smaller than the buffer, are
// validation errors; a buffer that failed never calls its dispose callback.
TEST_F(HostMappedBufferD3D12Test, ValidationErrors) {
    SetUpHostMappedDevice();
    uint8_t* memory = AllocateHostMemory(1);
    struct Case {
        const char* name;
        void* pointer;
        uint64_t size;
        std::string message;
    };
    // The frontend prints pointers as absl::StrFormat does.
    const std::string pointerText = absl::StrFormat("%p", static_cast<void*>(memory + 4096));
    const Case cases[] = {
        {"size not a multiple of 64 KiB", memory, kPage + 4,
         "Buffer size (65540) wrapping host-mapped memory was not aligned to 65536."},
        {"pointer not at a 64 KiB boundary", memory + 4096, kPage,
         std::string("Host-mapped memory pointer (") + pointerText + ") was not aligned to 65536."},
        {"heap smaller than the buffer", memory, 2 * kPage,
         "Resource required 131072 bytes, but heap is 65536 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Procs().devicePushErrorScope(mDevice, WGPUErrorFilter_Validation);
        WGPUBuffer buffer = MakeHostMappedBuffer(c.pointer, c.size, WGPUBufferUsage_CopyDst);
        const ScopeError error = PopError();
        EXPECT_EQ(error.type, WGPUErrorType_Validation);
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        Procs().bufferRelease(buffer);
    }
    Procs().deviceTick(mDevice);
    EXPECT_EQ(mDisposeCount, 0);
}

}  // namespace
}  // namespace velt::native::d3d12
