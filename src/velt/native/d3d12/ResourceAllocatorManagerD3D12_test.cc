// The resource allocator manager on vkd3d: placed against committed
// resources, texture alignments and the driver's refusals, the size limits
// and their errors, deferred release by serial, a failing placed creation,
// and the extra array layers of 2D array colour textures.
#include "velt/native/d3d12/ResourceAllocatorManagerD3D12.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"
#include "velt/native/d3d12/ResidencyManagerD3D12.h"

namespace velt::native::d3d12 {
namespace {

TEST(ComputeExtraArrayLayersTest, GoldenValues) {
    struct Case {
        uint32_t width, height, arraySize, mipLevelCount, sampleCount, bytesPerBlock;
        uint32_t extra;
    };
    const Case cases[] = {
        // One layer (or one sample of one layer) never needs more.
        {8192, 1, 1, 1, 1, 4, 0},
        // Square textures fill their tiles.
        {1, 1, 2, 1, 1, 4, 0},
        {256, 256, 2, 1, 1, 4, 0},
        {4, 4, 6, 3, 1, 4, 0},
        // Wide, short layers: 64 tiles of 64 KiB against 256 KiB.
        {8192, 1, 2, 1, 1, 4, 30},
        {8192, 4, 2, 1, 1, 4, 30},
        {16384, 1, 2, 1, 1, 2, 30},
        // Mip levels pad the height; 16-byte blocks use 1024-byte tiles.
        {8192, 8, 3, 2, 1, 16, 3},
        {2048, 2, 2, 1, 4, 8, 0},
        {1024, 1, 2, 1, 1, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.arraySize
                                        << " mips " << c.mipLevelCount << " samples "
                                        << c.sampleCount << " bpb " << c.bytesPerBlock);
        EXPECT_EQ(ComputeExtraArrayLayers(c.width, c.height, c.arraySize, c.mipLevelCount,
                                          c.sampleCount, c.bytesPerBlock),
                  c.extra);
    }
}

D3D12_RESOURCE_DESC TextureDesc(uint32_t size) {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = size;
    desc.Height = size;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    return desc;
}

D3D12_RESOURCE_DESC ResourceDesc(ID3D12Resource* resource) {
#if defined(_MSC_VER) || !defined(_WIN32)
    return resource->GetDesc();
#else
    D3D12_RESOURCE_DESC desc = {};
    resource->GetDesc(&desc);
    return desc;
#endif
}

class ResourceAllocatorManagerTest : public D3D12Fixture {
  protected:
    // Resources of upload heaps must start in GENERIC_READ.
    ResultOrError<ResourceHeapAllocation> Allocate(
        HeapCategory category,
        const D3D12_RESOURCE_DESC& desc,
        uint32_t bytesPerBlock = 0,
        D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON) {
        return GetDevice()->AllocateMemory(category, desc, state, bytesPerBlock,
                                           /*forceCommitted=*/false);
    }
    uint64_t HeapCount(HeapCategory category) {
        return GetDevice()->UseResourceAllocatorManagerForTesting(
            [&](ResourceAllocatorManager* manager) {
                return manager->GetHeapCountForTesting(category);
            });
    }
    void Tick(ExecutionSerial completed) {
        GetDevice()->UseResourceAllocatorManagerForTesting(
            [&](ResourceAllocatorManager* manager) { manager->Tick(completed); });
    }
};

TEST_F(ResourceAllocatorManagerTest, SmallBuffersArePlacedLargerOnesCommitted) {
    SetUpDevice();
    // Heap tier 2 puts every kind of resource in the "All" categories.
    ASSERT_EQ(GetDevice()->GetResourceHeapTier(), 2u);
    const HeapCategory category = HeapCategory::DefaultAll;
    // The device's zero buffer fills a heap of its own already.
    const uint64_t heaps = HeapCount(category);

    auto placed = Allocate(category, BufferResourceDesc(4 << 20));
    ASSERT_FALSE(placed.IsError());
    ResourceHeapAllocation first = placed.AcquireSuccess();
    EXPECT_EQ(first.GetInfo().kind, AllocationKind::Suballocated);
    EXPECT_EQ(first.GetOffset(), 0u);
    ASSERT_NE(first.GetResourceHeap(), nullptr);
    ID3D12Heap* nativeHeap = static_cast<Heap*>(first.GetResourceHeap())->GetD3D12Heap();
    ASSERT_NE(nativeHeap, nullptr);
    const D3D12_HEAP_DESC heapDesc = HeapDesc(nativeHeap);
    EXPECT_EQ(heapDesc.SizeInBytes, uint64_t(4) << 20);
    EXPECT_EQ(uint32_t(heapDesc.Flags) & ~0x1000u, 0u);
    EXPECT_EQ(HeapCount(category), heaps + 1);

    auto committed = Allocate(category, BufferResourceDesc((4 << 20) + 1));
    ASSERT_FALSE(committed.IsError());
    ResourceHeapAllocation second = committed.AcquireSuccess();
    EXPECT_EQ(second.GetInfo().kind, AllocationKind::WholeHeap);
    ASSERT_NE(second.GetResourceHeap(), nullptr);
    EXPECT_EQ(static_cast<Heap*>(second.GetResourceHeap())->GetD3D12Heap(), nullptr);
    EXPECT_GE(second.GetInfo().requestedSize, uint64_t(4 << 20) + 1);
    EXPECT_EQ(HeapCount(category), heaps + 1);

    GetDevice()->DeallocateMemory(first);
    GetDevice()->DeallocateMemory(second);
    EXPECT_EQ(first.GetInfo().kind, AllocationKind::Invalid);
    EXPECT_EQ(first.GetD3D12Resource(), nullptr);
}

TEST_F(ResourceAllocatorManagerTest, TextureAlignmentFollowsTheDriver) {
    SetUpDevice();
    // vkd3d refuses 4096 for 256x256 (UINT64_MAX): asked again at 0, the
    // texture takes the driver's 64 KiB.
    auto large = Allocate(HeapCategory::DefaultAll, TextureDesc(256), 4);
    ASSERT_FALSE(large.IsError());
    ResourceHeapAllocation largeAllocation = large.AcquireSuccess();
    EXPECT_EQ(largeAllocation.GetInfo().kind, AllocationKind::Suballocated);
    EXPECT_EQ(ResourceDesc(largeAllocation.GetD3D12Resource()).Alignment, 0u);
    EXPECT_EQ(largeAllocation.GetOffset() % 65536, 0u);

    auto small = Allocate(HeapCategory::DefaultAll, TextureDesc(16), 4);
    ASSERT_FALSE(small.IsError());
    ResourceHeapAllocation smallAllocation = small.AcquireSuccess();
    EXPECT_EQ(ResourceDesc(smallAllocation.GetD3D12Resource()).Alignment, 4096u);
    EXPECT_EQ(smallAllocation.GetOffset() % 4096, 0u);

    GetDevice()->DeallocateMemory(largeAllocation);
    GetDevice()->DeallocateMemory(smallAllocation);
}

TEST_F(ResourceAllocatorManagerTest, SizeErrors) {
    SetUpDevice();
    // Too large for a heap and for a committed resource (above 32 GiB).
    auto huge = Allocate(HeapCategory::DefaultAll, BufferResourceDesc(uint64_t(40) << 30));
    ASSERT_TRUE(huge.IsError());
    std::unique_ptr<ErrorData> error = huge.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage(), "Allocation failed");

    // A description the driver refuses has no size.
    D3D12_RESOURCE_DESC invalid = TextureDesc(16);
    invalid.Width = 0;
    auto placed = Allocate(HeapCategory::DefaultAll, invalid, 4);
    ASSERT_TRUE(placed.IsError());
    error = placed.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::OutOfMemory);
    EXPECT_EQ(error->GetMessage().rfind("Resource allocation size (", 0), 0u)
        << error->GetMessage();
    auto committed = GetDevice()->AllocateMemory(HeapCategory::DefaultAll, invalid,
                                                 D3D12_RESOURCE_STATE_COMMON, 4,
                                                 /*forceCommitted=*/true);
    ASSERT_TRUE(committed.IsError());
    EXPECT_EQ(committed.AcquireError()->GetMessage(), "Resource allocation size was invalid.");
}

TEST_F(ResourceAllocatorManagerTest, DisabledSuballocationCommitsEverything) {
    SetUpDeviceWithToggles({"disable_resource_suballocation"}, {});
    for (const D3D12_RESOURCE_DESC& desc : {BufferResourceDesc(256), TextureDesc(16)}) {
        auto allocation = Allocate(HeapCategory::DefaultAll, desc, 4);
        ASSERT_FALSE(allocation.IsError());
        ResourceHeapAllocation committed = allocation.AcquireSuccess();
        EXPECT_EQ(committed.GetInfo().kind, AllocationKind::WholeHeap);
        GetDevice()->DeallocateMemory(committed);
    }
    EXPECT_EQ(HeapCount(HeapCategory::DefaultAll), 0u);
}

TEST_F(ResourceAllocatorManagerTest, MemoryLivesUntilItsSerialCompletes) {
    SetUpDevice();
    // The device's staging ring may hold an upload heap already.
    const uint64_t heaps = HeapCount(HeapCategory::UploadAll);
    auto allocation = Allocate(HeapCategory::UploadAll, BufferResourceDesc(1024), 0,
                               D3D12_RESOURCE_STATE_GENERIC_READ);
    ASSERT_FALSE(allocation.IsError()) << allocation.AcquireError()->GetMessage();
    ResourceHeapAllocation placed = allocation.AcquireSuccess();
    ComPtr<ID3D12Resource> resource = placed.GetD3D12Resource();
    const ExecutionSerial pending = GetQueue()->GetNextSubmitSerial();
    GetDevice()->DeallocateMemory(placed);
    EXPECT_EQ(placed.GetInfo().kind, AllocationKind::Invalid);

    // The queued copy holds the resource and its block.
    Tick(ExecutionSerial(uint64_t(pending) - 1));
    EXPECT_EQ(HeapCount(HeapCategory::UploadAll), heaps + 1);
    resource->AddRef();
    EXPECT_EQ(resource->Release(), 2u);

    Tick(pending);
    EXPECT_EQ(HeapCount(HeapCategory::UploadAll), heaps);
    resource->AddRef();
    EXPECT_EQ(resource->Release(), 1u);
}

// A resource the heap cannot hold (a texture in a buffer-only upload heap)
// fails CreatePlacedResource: the block and the heap's lock are given back.
TEST_F(ResourceAllocatorManagerTest, FailedPlacedCreationUnlocksAndFreesTheBlock) {
    SetUpDevice();
    auto failed = Allocate(HeapCategory::UploadBuffers, TextureDesc(16), 4,
                           D3D12_RESOURCE_STATE_GENERIC_READ);
    ASSERT_TRUE(failed.IsError());
    std::unique_ptr<ErrorData> error = failed.AcquireError();
    EXPECT_NE(error->GetMessage().find("ID3D12Device::CreatePlacedResource"), std::string::npos)
        << error->GetMessage();
    EXPECT_EQ(HeapCount(HeapCategory::UploadBuffers), 0u);

    // The heap went back to the pool unlocked: the next buffer reuses it,
    // listed for eviction rather than pinned.
    auto next = Allocate(HeapCategory::UploadBuffers, BufferResourceDesc(256), 0,
                         D3D12_RESOURCE_STATE_GENERIC_READ);
    ASSERT_FALSE(next.IsError()) << next.AcquireError()->GetMessage();
    ResourceHeapAllocation placed = next.AcquireSuccess();
    Heap* heap = static_cast<Heap*>(placed.GetResourceHeap());
    EXPECT_FALSE(heap->IsLocked());
    EXPECT_TRUE(heap->IsInLruList());
    GetDevice()->DeallocateMemory(placed);
}

}  // namespace
}  // namespace velt::native::d3d12
