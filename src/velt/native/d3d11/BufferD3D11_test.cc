// Direct3D 11 buffers on DXVK: the kind and storages each usage gets, their
// descriptions, sizes, writes and maps through the C interface with the
// bytes read back, copies between kinds, deferred maps and raw views.
#include "velt/native/d3d11/BufferD3D11.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/D3D11TestHelpers.h"

namespace velt::native::d3d11 {
namespace {

constexpr WGPUBufferUsage kMapRead = WGPUBufferUsage_MapRead;
constexpr WGPUBufferUsage kMapWrite = WGPUBufferUsage_MapWrite;
constexpr WGPUBufferUsage kCopySrc = WGPUBufferUsage_CopySrc;
constexpr WGPUBufferUsage kCopyDst = WGPUBufferUsage_CopyDst;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    }
    return bytes;
}

class BufferD3D11Test : public D3D11Test {
  protected:
    // A device on DXVK's adapter with the toggles given.
    WGPUDevice MakeDevice(const std::vector<const char*>& enabled = {},
                          const std::vector<const char*>& disabled = {}) {
        WGPUAdapter adapter = RequestAdapter();
        if (adapter == nullptr) {
            ADD_FAILURE() << "no adapter";
            return nullptr;
        }
        // Otherwise the default toggles: lazy clearing on, so that the zero
        // fills run, and the copy blits on, with the internal usages they add.
        WGPUDevice device = RequestDevice(adapter, enabled, disabled, nullptr);
        if (device != nullptr) {
            mQueue = Procs().deviceGetQueue(device);
            mQueues.push_back(mQueue);
        }
        return device;
    }

    void TearDown() override {
        EXPECT_EQ(mUncapturedErrors, std::vector<std::string>());
        for (WGPUBuffer buffer : mBuffers) {
            Procs().bufferRelease(buffer);
        }
        for (WGPUQueue queue : mQueues) {
            Procs().queueRelease(queue);
        }
        D3D11Test::TearDown();
    }

    // A buffer made by the backend directly, for usages the frontend only
    // takes with features DXVK's adapter does not offer here.
    WGPUBuffer MakeUnvalidatedBuffer(WGPUDevice device, WGPUBufferUsage usage, uint64_t size) {
        BufferDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.size = size;
        ResultOrError<Ref<Buffer>> result =
            Buffer::Create(DeviceOf(device), ValidateAndUnpack(&descriptor).AcquireSuccess(),
                           /*commandContext=*/nullptr, /*allowUploadBufferEmulation=*/true);
        if (result.IsError()) {
            ADD_FAILURE() << result.AcquireError()->GetMessage();
            return nullptr;
        }
        WGPUBuffer buffer = ToAPI(result.AcquireSuccess().Detach());
        mBuffers.push_back(buffer);
        return buffer;
    }

    WGPUBuffer MakeBuffer(WGPUDevice device,
                          WGPUBufferUsage usage,
                          uint64_t size,
                          bool mappedAtCreation = false) {
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = usage;
        descriptor.size = size;
        descriptor.mappedAtCreation = mappedAtCreation;
        WGPUBuffer buffer = Procs().deviceCreateBuffer(device, &descriptor);
        mBuffers.push_back(buffer);
        return buffer;
    }

    static Buffer* BufferOf(WGPUBuffer buffer) { return static_cast<Buffer*>(FromAPI(buffer)); }

    // Maps the whole buffer and waits; true on success.
    bool Map(WGPUBuffer buffer, WGPUMapMode mode) {
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Force32;
        WGPUBufferMapCallbackInfo info = {};
        info.mode = WGPUCallbackMode_WaitAnyOnly;
        info.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* userdata1, void*) {
            *static_cast<WGPUMapAsyncStatus*>(userdata1) = result;
        };
        info.userdata1 = &status;
        // A map's size is whole words.
        const size_t size = static_cast<size_t>(Procs().bufferGetSize(buffer)) & ~size_t(3);
        Wait(Procs().bufferMapAsync(buffer, mode, 0, size, info));
        return status == WGPUMapAsyncStatus_Success;
    }

    std::vector<uint8_t> ReadMapped(WGPUBuffer buffer, size_t size) {
        const auto* bytes =
            static_cast<const uint8_t*>(Procs().bufferGetConstMappedRange(buffer, 0, size));
        if (bytes == nullptr) {
            ADD_FAILURE() << "no mapped range";
            return {};
        }
        return std::vector<uint8_t>(bytes, bytes + size);
    }

    // The bytes of `buffer` after a map for reading.
    std::vector<uint8_t> MapAndRead(WGPUBuffer buffer, size_t size) {
        if (!Map(buffer, WGPUMapMode_Read)) {
            ADD_FAILURE() << "map for reading failed";
            return {};
        }
        std::vector<uint8_t> bytes = ReadMapped(buffer, size);
        Procs().bufferUnmap(buffer);
        return bytes;
    }

    // The first `size` bytes of `source` through a GPU copy into a new
    // MapRead | CopyDst buffer.
    std::vector<uint8_t> CopyOutAndRead(WGPUDevice device, WGPUBuffer source, size_t size) {
        WGPUBuffer readback = MakeBuffer(device, kMapRead | kCopyDst, size);
        {
            ScopedCommandRecordingContext context =
                DeviceOf(device)->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
            BufferOf(readback)->TrackUsage();
            MaybeError copied =
                Buffer::Copy(&context, BufferOf(source), 0, size, BufferOf(readback), 0);
            EXPECT_FALSE(copied.IsError());
        }
        return MapAndRead(readback, size);
    }

    // The queue of the newest device.
    WGPUQueue mQueue = nullptr;
    std::vector<WGPUQueue> mQueues;
    std::vector<WGPUBuffer> mBuffers;
};

// The kind and the storages each usage gets.
struct KindCase {
    const char* name;
    WGPUBufferUsage usage;
    uint64_t size;
    bool disableCpuBuffers;
    // Without the buffer-to-texture blit, which reads a CopySrc buffer as a
    // read-only storage buffer wherever the buffer's kind allows it.
    bool withoutBufferToTextureBlit;
    BufferKind kind;
    // Storages made at creation, by BufferStorageKind value.
    std::vector<BufferStorageKind> storages;
};

const KindCase kKindCases[] = {
    {"UploadUpTo64KiB", kMapWrite | kCopySrc, 65536, false, false, BufferKind::Upload, {}},
    // A MapWrite | CopySrc buffer that is no upload buffer is read by the
    // blit: GPU-usable, its writes go into a dynamic storage with raw views.
    {"BlitSourceAbove64KiB",
     kMapWrite | kCopySrc,
     65537,
     false,
     false,
     BufferKind::GPUUsable,
     {BufferStorageKind::CPUWritableNonConstantBuffer}},
    {"BlitSourceWithoutCpuBuffers",
     kMapWrite | kCopySrc,
     16,
     true,
     false,
     BufferKind::GPUUsable,
     {BufferStorageKind::CPUWritableNonConstantBuffer}},
    {"StagingAbove64KiB", kMapWrite | kCopySrc, 65537, false, true, BufferKind::Staging, {}},
    {"StagingWithoutCpuBuffers", kMapWrite | kCopySrc, 16, true, true, BufferKind::Staging, {}},
    {"MapReadCopyDst", kMapRead | kCopyDst, 16, false, false, BufferKind::Staging, {}},
    {"Uniform",
     WGPUBufferUsage_Uniform | kCopyDst,
     16,
     false,
     false,
     BufferKind::GPUUsable,
     {BufferStorageKind::GPUCopyDstConstantBuffer}},
    {"Storage",
     WGPUBufferUsage_Storage | kCopyDst,
     16,
     false,
     false,
     BufferKind::GPUUsable,
     {BufferStorageKind::GPUWritableNonConstantBuffer}},
    {"VertexIndex",
     WGPUBufferUsage_Vertex | WGPUBufferUsage_Index,
     16,
     false,
     false,
     BufferKind::GPUUsable,
     {BufferStorageKind::GPUWritableNonConstantBuffer}},
};

class BufferD3D11KindTest : public BufferD3D11Test,
                            public ::testing::WithParamInterface<KindCase> {};

TEST_P(BufferD3D11KindTest, UsageChoosesKindAndStorages) {
    const KindCase& c = GetParam();
    std::vector<const char*> enabled;
    if (c.disableCpuBuffers) {
        enabled.push_back("d3d11_disable_cpu_buffers");
    }
    std::vector<const char*> disabled;
    if (c.withoutBufferToTextureBlit) {
        disabled.push_back("use_blit_for_b2t");
    }
    WGPUDevice device = MakeDevice(enabled, disabled);
    ASSERT_NE(device, nullptr);
    WGPUBuffer buffer = MakeBuffer(device, c.usage, c.size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(BufferOf(buffer)->GetKind(), c.kind);
    if (c.kind != BufferKind::GPUUsable) {
        return;
    }
    auto* gpuUsable = static_cast<GPUUsableBuffer*>(BufferOf(buffer));
    for (uint32_t i = 0; i < kBufferStorageKindCount; ++i) {
        const auto kind = static_cast<BufferStorageKind>(i);
        const bool expected =
            std::find(c.storages.begin(), c.storages.end(), kind) != c.storages.end();
        EXPECT_EQ(gpuUsable->GetStorageForTesting(kind) != nullptr, expected) << "storage " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         BufferD3D11KindTest,
                         ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// The descriptions of the five storages.
TEST(BufferStorageDescTest, EachStorageKindHasItsDescription) {
    struct Row {
        BufferStorageKind kind;
        wgpu::BufferUsage usage;
        D3D11_USAGE d3dUsage;
        UINT bindFlags;
        UINT cpuAccess;
        UINT miscFlags;
    };
    const wgpu::BufferUsage storage = wgpu::BufferUsage::Storage | kInternalReadOnlyStorageUsage;
    const Row rows[] = {
        {BufferStorageKind::CPUWritableConstantBuffer, wgpu::BufferUsage::Uniform,
         D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0},
        {BufferStorageKind::GPUCopyDstConstantBuffer, wgpu::BufferUsage::Uniform,
         D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0},
        // Nothing bindable left: an index buffer.
        {BufferStorageKind::CPUWritableNonConstantBuffer,
         wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::Storage, D3D11_USAGE_DYNAMIC,
         D3D11_BIND_INDEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0},
        {BufferStorageKind::CPUWritableNonConstantBuffer,
         wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::Vertex | kInternalReadOnlyStorageUsage,
         D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_SHADER_RESOURCE,
         D3D11_CPU_ACCESS_WRITE, D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS},
        {BufferStorageKind::GPUWritableNonConstantBuffer, storage | wgpu::BufferUsage::Indirect,
         D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 0,
         D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS | D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS},
        // A copy-only buffer still takes unordered access for the helper
        // passes.
        {BufferStorageKind::GPUWritableNonConstantBuffer,
         wgpu::BufferUsage::CopySrc | wgpu::BufferUsage::CopyDst, D3D11_USAGE_DEFAULT,
         D3D11_BIND_UNORDERED_ACCESS, 0, 0},
        {BufferStorageKind::GPUWritableNonConstantBuffer,
         wgpu::BufferUsage::Index | wgpu::BufferUsage::Vertex, D3D11_USAGE_DEFAULT,
         D3D11_BIND_INDEX_BUFFER | D3D11_BIND_VERTEX_BUFFER, 0, 0},
        {BufferStorageKind::Staging, wgpu::BufferUsage::MapRead, D3D11_USAGE_STAGING, 0,
         D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, 0},
    };
    for (const Row& row : rows) {
        const D3D11_BUFFER_DESC desc = BufferStorageDesc(row.kind, row.usage, 256);
        SCOPED_TRACE(static_cast<uint32_t>(row.kind));
        EXPECT_EQ(desc.ByteWidth, 256u);
        EXPECT_EQ(desc.Usage, row.d3dUsage);
        EXPECT_EQ(desc.BindFlags, row.bindFlags);
        EXPECT_EQ(desc.CPUAccessFlags, row.cpuAccess);
        EXPECT_EQ(desc.MiscFlags, row.miscFlags);
        EXPECT_EQ(desc.StructureByteStride, 0u);
    }
}

TEST_F(BufferD3D11Test, AllocatedSizesFollowUsage) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    struct Row {
        WGPUBufferUsage usage;
        uint64_t size;
        uint64_t allocated;
    };
    const Row rows[] = {
        {WGPUBufferUsage_Uniform | kCopyDst, 1, 256},
        {WGPUBufferUsage_Uniform | kCopyDst, 257, 512},
        {WGPUBufferUsage_Indirect | kCopyDst, 3, 12},
        {WGPUBufferUsage_Storage, 5, 8},
        {WGPUBufferUsage_Vertex, 5, 5},
        {WGPUBufferUsage_Vertex, 1, 4},
    };
    for (const Row& row : rows) {
        WGPUBuffer buffer = MakeBuffer(device, row.usage, row.size);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(BufferOf(buffer)->GetAllocatedSize(), row.allocated)
            << "usage " << row.usage << " size " << row.size;
    }
}

TEST_F(BufferD3D11Test, BufferTooLargeForAByteWidthIsOutOfMemory) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    BufferDescriptor descriptor = {};
    descriptor.usage = WGPUBufferUsage_CopyDst;
    descriptor.size = 0xFFFFFFFFull - 3;
    ResultOrError<Ref<Buffer>> result =
        Buffer::Create(DeviceOf(device), ValidateAndUnpack(&descriptor).AcquireSuccess(),
                       /*commandContext=*/nullptr, /*allowUploadBufferEmulation=*/true);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage(), "Buffer allocation is too large");
}

TEST_F(BufferD3D11Test, CanAddBufferUsageWhereTheKindAllows) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUDevice noCpuBuffers = MakeDevice({"d3d11_disable_cpu_buffers"});
    ASSERT_NE(noCpuBuffers, nullptr);
    using U = wgpu::BufferUsage;
    struct Row {
        const char* name;
        WGPUDevice device;
        U bit;
        U usage;
        uint64_t size;
        bool allowed;
    };
    const Row rows[] = {
        {"UniformNever", device, kInternalStorageUsage, U::Uniform | U::CopyDst, 16, false},
        {"UploadNever", device, kInternalReadOnlyStorageUsage, U::MapWrite | U::CopySrc, 16, false},
        {"UploadSizedWithoutCpuBuffers", noCpuBuffers, kInternalReadOnlyStorageUsage,
         U::MapWrite | U::CopySrc, 16, true},
        {"StagingSized", device, kInternalReadOnlyStorageUsage, U::MapWrite | U::CopySrc, 65537,
         true},
        {"StorageOnCopyDst", device, kInternalStorageUsage, U::CopyDst, 16, true},
        {"StorageOnMapRead", device, kInternalStorageUsage, U::MapRead | U::CopyDst, 16, false},
        {"StorageOnMapWrite", noCpuBuffers, kInternalStorageUsage, U::MapWrite | U::CopySrc, 16,
         false},
        {"OtherOnMapRead", device, kInternalCopySrcUsage, U::MapRead | U::CopyDst, 16, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CanAddBufferUsage(DeviceOf(row.device), row.bit, row.usage, row.size),
                  row.allowed)
            << row.name;
    }
}

// writeBuffer, then a map for reading shows the bytes: a staging buffer
// written through its mapping, and the map waits for the serial of the
// write (deferred until a completion check sees it).
TEST_F(BufferD3D11Test, WriteBufferThenMapReadsTheBytesOfAStagingBuffer) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    for (uint64_t size : {uint64_t(16), uint64_t(65540)}) {
        WGPUBuffer buffer = MakeBuffer(device, kMapRead | kCopyDst, size);
        const std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(size), 3);
        Procs().queueWriteBuffer(mQueue, buffer, 0, bytes.data(), bytes.size());
        // The write counts as a use by the next submit, which has not
        // completed: the map is deferred.
        EXPECT_LT(DeviceOf(device)->GetQueue()->GetCompletedSerial(),
                  BufferOf(buffer)->GetLastUsageSerial());
        EXPECT_EQ(MapAndRead(buffer, static_cast<size_t>(size)), bytes);
    }
}

// An upload buffer keeps what a map for writing left; a staging buffer's
// contents survive the unmap; a partial write keeps the rest at zero.
TEST_F(BufferD3D11Test, MapWriteBuffersKeepTheirBytesAcrossMaps) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    for (uint64_t size : {uint64_t(64), uint64_t(65540)}) {
        WGPUBuffer buffer = MakeBuffer(device, kMapWrite | kCopySrc, size);
        ASSERT_TRUE(Map(buffer, WGPUMapMode_Write));
        // A new buffer reads as zeros.
        EXPECT_EQ(ReadMapped(buffer, static_cast<size_t>(size)),
                  std::vector<uint8_t>(static_cast<size_t>(size), 0));
        const std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(size), 11);
        std::memcpy(Procs().bufferGetMappedRange(buffer, 0, size), bytes.data(), bytes.size());
        Procs().bufferUnmap(buffer);
        ASSERT_TRUE(Map(buffer, WGPUMapMode_Write));
        EXPECT_EQ(ReadMapped(buffer, static_cast<size_t>(size)), bytes);
        Procs().bufferUnmap(buffer);
    }
}

// GPU-usable buffers: uniform and storage buffers written by writeBuffer
// (whole, then in parts) and read back through a copy into a staging
// buffer; the uniform buffer's later partial writes go through a staging
// copy, which must keep the bytes around them.
TEST_F(BufferD3D11Test, WritesToGPUUsableBuffersReadBackThroughCopies) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    for (WGPUBufferUsage usage : {WGPUBufferUsage_Uniform | kCopyDst | kCopySrc,
                                  WGPUBufferUsage_Storage | kCopyDst | kCopySrc}) {
        SCOPED_TRACE(usage);
        const size_t size = 100;
        WGPUBuffer buffer = MakeBuffer(device, usage, size);
        std::vector<uint8_t> expected = Pattern(size, 1);
        Procs().queueWriteBuffer(mQueue, buffer, 0, expected.data(), expected.size());
        const std::vector<uint8_t> part = Pattern(8, 200);
        Procs().queueWriteBuffer(mQueue, buffer, 20, part.data(), part.size());
        std::copy(part.begin(), part.end(), expected.begin() + 20);
        Procs().queueWriteBuffer(mQueue, buffer, 52, part.data(), 4);
        std::copy(part.begin(), part.begin() + 4, expected.begin() + 52);
        EXPECT_EQ(CopyOutAndRead(device, buffer, size), expected);
    }
    // The uniform buffer's later partial writes went through the device's
    // pooled staging buffers, given back after their copies.
    EXPECT_FALSE(DeviceOf(device)->GetStagingBufferPoolForTesting().empty());
}

// A first write into part of a uniform buffer leaves the rest zero (lazy
// clear), and mappedAtCreation of a buffer the host cannot map reaches it
// through the device's staging copy.
TEST_F(BufferD3D11Test, PartialFirstWriteAndMappedAtCreationOfAUniformBuffer) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUBuffer buffer = MakeBuffer(device, WGPUBufferUsage_Uniform | kCopyDst | kCopySrc, 64);
    const std::vector<uint8_t> part = Pattern(12, 40);
    Procs().queueWriteBuffer(mQueue, buffer, 36, part.data(), part.size());
    std::vector<uint8_t> expected(64, 0);
    std::copy(part.begin(), part.end(), expected.begin() + 36);
    EXPECT_EQ(CopyOutAndRead(device, buffer, 64), expected);

    WGPUBuffer atCreation =
        MakeBuffer(device, WGPUBufferUsage_Uniform | kCopySrc, 32, /*mappedAtCreation=*/true);
    const std::vector<uint8_t> bytes = Pattern(32, 90);
    std::memcpy(Procs().bufferGetMappedRange(atCreation, 0, 32), bytes.data(), bytes.size());
    Procs().bufferUnmap(atCreation);
    EXPECT_EQ(CopyOutAndRead(device, atCreation, 32), bytes);
}

// Copying out of an upload buffer is a write: the bytes arrive without a GPU
// copy from it (it has no Direct3D buffer).
TEST_F(BufferD3D11Test, CopyFromAnUploadBufferWritesTheDestination) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUBuffer upload = MakeBuffer(device, kMapWrite | kCopySrc, 40, /*mappedAtCreation=*/true);
    ASSERT_EQ(BufferOf(upload)->GetKind(), BufferKind::Upload);
    const std::vector<uint8_t> bytes = Pattern(40, 17);
    std::memcpy(Procs().bufferGetMappedRange(upload, 0, 40), bytes.data(), bytes.size());
    Procs().bufferUnmap(upload);
    EXPECT_EQ(CopyOutAndRead(device, upload, 40), bytes);
}

// Extended map usages: a MapRead | Storage buffer has a GPU-writable storage
// and a staging storage; writes land in the first and a map reads them
// through the second.
TEST_F(BufferD3D11Test, MapReadStorageBufferReadsItsWrites) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUBuffer buffer =
        MakeUnvalidatedBuffer(device, kMapRead | WGPUBufferUsage_Storage | kCopyDst, 48);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(BufferOf(buffer)->GetKind(), BufferKind::GPUUsable);
    auto* gpuUsable = static_cast<GPUUsableBuffer*>(BufferOf(buffer));
    EXPECT_NE(gpuUsable->GetStorageForTesting(BufferStorageKind::GPUWritableNonConstantBuffer),
              nullptr);
    EXPECT_NE(gpuUsable->GetStorageForTesting(BufferStorageKind::Staging), nullptr);

    std::vector<uint8_t> expected = Pattern(48, 5);
    Procs().queueWriteBuffer(mQueue, buffer, 0, expected.data(), expected.size());
    EXPECT_FALSE(gpuUsable->IsStorageUpToDateForTesting(BufferStorageKind::Staging));
    EXPECT_EQ(MapAndRead(buffer, 48), expected);
    // Written again in part: the staging storage is stale until the next map.
    Procs().queueWriteBuffer(mQueue, buffer, 8, expected.data(), 8);
    std::copy(expected.begin(), expected.begin() + 8, expected.begin() + 8);
    EXPECT_EQ(MapAndRead(buffer, 48), expected);
}

// What the GPU may write through an unordered-access view of a mappable
// buffer reaches its staging storage at the next fence signal; a queued
// buffer destroyed or released before the signal is no fault.
TEST_F(BufferD3D11Test, GpuWritesOfMappableBuffersReachStagingAtTheNextSignal) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    Queue* queue = DeviceOf(device)->GetD3D11Queue();
    std::vector<WGPUBuffer> buffers;
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(
            MakeUnvalidatedBuffer(device, kMapRead | WGPUBufferUsage_Storage | kCopyDst, 64));
        ASSERT_NE(buffers.back(), nullptr);
    }
    {
        ScopedCommandRecordingContext context =
            queue->AcquireScopedPendingContext(SubmitMode::Normal);
        for (WGPUBuffer buffer : buffers) {
            auto* gpuUsable = static_cast<GPUUsableBuffer*>(BufferOf(buffer));
            ASSERT_FALSE(gpuUsable->GetD3D11UnorderedAccessView1(&context, 0, 64).IsError());
            EXPECT_FALSE(gpuUsable->IsStorageUpToDateForTesting(BufferStorageKind::Staging));
        }
    }
    EXPECT_EQ(queue->GetRecordingContextForTesting()->GetBuffersToSyncCountForTesting(), 3u);
    Procs().bufferDestroy(buffers[1]);
    // The fixture's reference goes: the queued one keeps the buffer until
    // after the signal.
    Procs().bufferRelease(buffers[2]);
    mBuffers.erase(std::find(mBuffers.begin(), mBuffers.end(), buffers[2]));
    ASSERT_FALSE(queue->SubmitPendingCommands().IsError());
    EXPECT_EQ(queue->GetRecordingContextForTesting()->GetBuffersToSyncCountForTesting(), 0u);
    EXPECT_TRUE(static_cast<GPUUsableBuffer*>(BufferOf(buffers[0]))
                    ->IsStorageUpToDateForTesting(BufferStorageKind::Staging));
}

// A write into a MapWrite | Storage buffer while the GPU may still use it
// lands in the GPU storage; a later map for writing shows those bytes (the
// mapped CPU-writable storage must not be taken as newer than the write).
TEST_F(BufferD3D11Test, WriteIntoAMapWriteStorageBufferIsNotLostAtTheNextMap) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUBuffer buffer =
        MakeUnvalidatedBuffer(device, kMapWrite | WGPUBufferUsage_Storage | kCopyDst, 32);
    ASSERT_NE(buffer, nullptr);
    auto* gpuUsable = static_cast<GPUUsableBuffer*>(BufferOf(buffer));
    ASSERT_NE(gpuUsable->GetStorageForTesting(BufferStorageKind::CPUWritableNonConstantBuffer),
              nullptr);
    std::vector<uint8_t> expected = Pattern(32, 77);
    Procs().queueWriteBuffer(mQueue, buffer, 0, expected.data(), expected.size());
    Procs().queueWriteBuffer(mQueue, buffer, 4, expected.data() + 16, 4);
    std::copy(expected.begin() + 16, expected.begin() + 20, expected.begin() + 4);
    ASSERT_TRUE(Map(buffer, WGPUMapMode_Write));
    EXPECT_EQ(ReadMapped(buffer, 32), expected);
    Procs().bufferUnmap(buffer);
}

// Raw views: (size + 3) / 4 elements from offset / 4, one per range and
// storage.
TEST_F(BufferD3D11Test, RawViewsAreCachedPerRange) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    WGPUBuffer buffer = MakeBuffer(device, WGPUBufferUsage_Storage | kCopyDst, 64);
    auto* gpuUsable = static_cast<GPUUsableBuffer*>(BufferOf(buffer));
    ScopedCommandRecordingContext context =
        DeviceOf(device)->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);

    auto srv = gpuUsable->GetD3D11ShaderResourceView(&context, 8, 5).AcquireSuccess();
    D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc = {};
    srv->GetDesc(&srvDesc);
    EXPECT_EQ(srvDesc.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(srvDesc.ViewDimension, D3D11_SRV_DIMENSION_BUFFEREX);
    EXPECT_EQ(srvDesc.BufferEx.FirstElement, 2u);
    EXPECT_EQ(srvDesc.BufferEx.NumElements, 2u);
    EXPECT_EQ(srvDesc.BufferEx.Flags, static_cast<UINT>(D3D11_BUFFEREX_SRV_FLAG_RAW));
    EXPECT_EQ(gpuUsable->GetD3D11ShaderResourceView(&context, 8, 5).AcquireSuccess().Get(),
              srv.Get());
    EXPECT_NE(gpuUsable->GetD3D11ShaderResourceView(&context, 8, 8).AcquireSuccess().Get(),
              srv.Get());

    auto uav = gpuUsable->GetD3D11UnorderedAccessView1(&context, 4, 60).AcquireSuccess();
    D3D11_UNORDERED_ACCESS_VIEW_DESC1 uavDesc = {};
    uav->GetDesc1(&uavDesc);
    EXPECT_EQ(uavDesc.ViewDimension, D3D11_UAV_DIMENSION_BUFFER);
    EXPECT_EQ(uavDesc.Buffer.FirstElement, 1u);
    EXPECT_EQ(uavDesc.Buffer.NumElements, 15u);
    EXPECT_EQ(uavDesc.Buffer.Flags, static_cast<UINT>(D3D11_BUFFER_UAV_FLAG_RAW));
    EXPECT_EQ(gpuUsable->GetD3D11UnorderedAccessView1(&context, 4, 60).AcquireSuccess().Get(),
              uav.Get());
}

}  // namespace
}  // namespace velt::native::d3d11
