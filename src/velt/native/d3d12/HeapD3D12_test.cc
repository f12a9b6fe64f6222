// Heap categories (types, flags, properties, segments), heaps made by the
// heap allocator on vkd3d with their size, alignment and flags, a resource
// placed in one holding data, the committed-resource case, and residency
// records leaving their list when deleted.
#include "velt/native/d3d12/HeapD3D12.h"

#include <cstring>
#include <memory>

#include "gtest/gtest.h"
#include "velt/native/d3d12/D3D12TestHelpers.h"

namespace velt::native::d3d12 {
namespace {

// Checks the lookup functions against expectations written out by hand, so a row moved or changed
// in the implementation's table shows up here. A new category needs a row in both places.
TEST(HeapCategoryTest, TypesFlagsAndProperties) {
    struct Case {
        HeapCategory category;
        D3D12_HEAP_TYPE type;
        uint32_t flags;
    };
    // The flags are plain numbers rather than the D3D12 names used by the implementation: 0 allows
    // everything, 0xC0 only buffers, 0x44 only non-attachment textures and 0x84 only attachment
    // textures.
    const Case cases[] = {
        {HeapCategory::ReadbackAll, D3D12_HEAP_TYPE_READBACK, 0},
        {HeapCategory::UploadAll, D3D12_HEAP_TYPE_UPLOAD, 0},
        {HeapCategory::DefaultAll, D3D12_HEAP_TYPE_DEFAULT, 0},
        {HeapCategory::ReadbackBuffers, D3D12_HEAP_TYPE_READBACK, 0xC0},
        {HeapCategory::UploadBuffers, D3D12_HEAP_TYPE_UPLOAD, 0xC0},
        {HeapCategory::DefaultBuffers, D3D12_HEAP_TYPE_DEFAULT, 0xC0},
        {HeapCategory::DefaultNonAttachmentTextures, D3D12_HEAP_TYPE_DEFAULT, 0x44},
        {HeapCategory::DefaultAttachmentTextures, D3D12_HEAP_TYPE_DEFAULT, 0x84},
        {HeapCategory::WriteBackBuffers, D3D12_HEAP_TYPE_CUSTOM, 0xC0},
    };
    for (const Case& c : cases) {
        // Names the category by number in a failure message, since the checks below are the same
        // for each row.
        SCOPED_TRACE(static_cast<uint32_t>(c.category));
        EXPECT_EQ(GetHeapType(c.category), c.type);
        EXPECT_EQ(uint32_t(GetHeapFlags(c.category, false)), c.flags);
        // The not-zeroed bit is added to the category's flags and replaces none of them: 0xC0
        // becomes 0x10C0, and 0 becomes 0x1000.
        EXPECT_EQ(uint32_t(GetHeapFlags(c.category, true)), c.flags | 0x1000u);
        const D3D12_HEAP_PROPERTIES properties = GetHeapProperties(c.category);
        EXPECT_EQ(properties.Type, c.type);
        EXPECT_EQ(properties.CreationNodeMask, 0u);
        EXPECT_EQ(properties.VisibleNodeMask, 0u);
        if (c.category == HeapCategory::WriteBackBuffers) {
            EXPECT_EQ(properties.CPUPageProperty, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK);
            EXPECT_EQ(properties.MemoryPoolPreference, D3D12_MEMORY_POOL_L0);
        } else {
            // D3D12 rejects a heap of a non-custom type that names a page property or pool, so
            // both must stay UNKNOWN.
            EXPECT_EQ(properties.CPUPageProperty, D3D12_CPU_PAGE_PROPERTY_UNKNOWN);
            EXPECT_EQ(properties.MemoryPoolPreference, D3D12_MEMORY_POOL_UNKNOWN);
        }
    }
}

TEST(PageableTest, DeletingAListedRecordKeepsTheListLinked) {
    // Declared before the records and so destroyed after them: those still listed at the end of
    // the test unlink from a list that is still alive.
    LinkedList<Pageable> list;
    // A null pageable is enough here because the record only stores it; the sizes 1, 2 and 3 play
    // no part in the checks.
    auto a = std::make_unique<Pageable>(nullptr, MemorySegment::Local, 1);
    auto b = std::make_unique<Pageable>(nullptr, MemorySegment::Local, 2);
    auto c = std::make_unique<Pageable>(nullptr, MemorySegment::Local, 3);
    EXPECT_FALSE(a->IsInLruList());
    list.Append(a.get());
    list.Append(b.get());
    list.Append(c.get());
    EXPECT_TRUE(b->IsInLruList());
    // Deletes the middle node without telling the list. The links are then checked from both ends,
    // as forward and backward pointers are repaired separately.
    b.reset();
    ASSERT_EQ(list.head()->value(), a.get());
    EXPECT_EQ(list.head()->next()->value(), c.get());
    EXPECT_EQ(list.tail()->previous()->value(), a.get());

    // Locks count; a decrement below zero stays at zero.
    a->IncrementLockCount();
    a->IncrementLockCount();
    // The count goes from 2 to 1, so one unlock does not undo two locks.
    a->DecrementLockCount();
    EXPECT_TRUE(a->IsLocked());
    a->DecrementLockCount();
    EXPECT_FALSE(a->IsLocked());
    // The count is already 0 here. Were the unsigned value to wrap to 4294967295, the record would
    // look locked now, and the increment below would bring it back to 0 and make it look unlocked.
    a->DecrementLockCount();
    EXPECT_FALSE(a->IsLocked());
    a->IncrementLockCount();
    EXPECT_TRUE(a->IsLocked());
}

class HeapD3D12Test : public D3D12Fixture {
  protected:
    void SetUp() override { SetUpDevice(); }
};

TEST_F(HeapD3D12Test, SegmentsOnTheDevice) {
    Device* device = GetDevice();
    // The bound of 9 stops before HeapCategory::None, which has no table entry.
    for (uint32_t i = 0; i < kHeapCategoryCount; ++i) {
        const HeapCategory category = static_cast<HeapCategory>(i);
        const MemorySegment segment = GetMemorySegmentForCategory(device, category);
        if (device->GetDeviceInfo().isUMA || category == HeapCategory::WriteBackBuffers) {
            EXPECT_EQ(segment, MemorySegment::Local) << i;
        } else {
            // Adapters differ in where a heap type lives, so the expected segment is worked out
            // from the device's own answer instead of being fixed in the test.
            const bool l1 = CustomHeapProperties(device->GetD3D12Device(), GetHeapType(category))
                                .MemoryPoolPreference == D3D12_MEMORY_POOL_L1;
            EXPECT_EQ(segment, l1 ? MemorySegment::Local : MemorySegment::NonLocal) << i;
        }
    }
}

// A 4 MiB upload heap from the allocator: its description as asked, a
// buffer placed in it keeps what was written, and the native heap outlives
// the allocator's release until the pending serial completes.
TEST_F(HeapD3D12Test, AllocatorMakesHeapsAsAsked) {
    Device* device = GetDevice();
    const bool notZeroed = device->IsToggleEnabled(Toggle::D3d12CreateNotZeroedHeap);
    // The segment is passed straight in, not looked up for the category, so the check of
    // GetMemorySegment() shows that the allocator hands on what it was given.
    HeapAllocator allocator(device, HeapCategory::UploadBuffers,
                            GetHeapFlags(HeapCategory::UploadBuffers, notZeroed),
                            MemorySegment::Local);
    constexpr uint64_t kSize = 4u << 20;
    ResultOrError<std::unique_ptr<ResourceHeapBase>> result = allocator.AllocateResourceHeap(kSize);
    ASSERT_FALSE(result.IsError());
    std::unique_ptr<ResourceHeapBase> base = result.AcquireSuccess();
    // The allocator creates a Heap behind the base pointer, which makes this downcast valid. The
    // pointer is borrowed and dangles once base is given back below.
    Heap* heap = static_cast<Heap*>(base.get());
    ASSERT_NE(heap->GetD3D12Heap(), nullptr);
    EXPECT_EQ(heap->GetSize(), kSize);
    EXPECT_EQ(heap->GetMemorySegment(), MemorySegment::Local);
    EXPECT_FALSE(heap->IsLocked());

    const D3D12_HEAP_DESC desc = HeapDesc(heap->GetD3D12Heap());
    EXPECT_EQ(desc.SizeInBytes, kSize);
    EXPECT_EQ(desc.Properties.Type, D3D12_HEAP_TYPE_UPLOAD);
    EXPECT_EQ(desc.Alignment, device->IsToggleEnabled(Toggle::D3d12Use64kbAlignmentMsaaTexture)
                                  ? 65536u
                                  : 4194304u);
    // Masks the flags instead of comparing them whole, because the not-zeroed bit may be set as
    // well, depending on the toggle.
    EXPECT_NE(uint32_t(desc.Flags) & D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS, 0u);

    D3D12_RESOURCE_DESC bufferDesc = {};
    bufferDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    bufferDesc.Width = 65536;
    bufferDesc.Height = 1;
    bufferDesc.DepthOrArraySize = 1;
    bufferDesc.MipLevels = 1;
    bufferDesc.SampleDesc.Count = 1;
    bufferDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    d3d::ComPtr<ID3D12Resource> buffer;
    // Placed buffers need offsets that are multiples of 64 KiB. This one fills bytes 65536 to
    // 131071 of the 4 MiB heap, so a non-zero offset is covered too. GENERIC_READ is the state
    // D3D12 requires for resources in upload heaps.
    ASSERT_TRUE(SUCCEEDED(device->GetD3D12Device()->CreatePlacedResource(
        heap->GetD3D12Heap(), 65536, &bufferDesc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
        __uuidof(ID3D12Resource), &buffer)));
    void* data = nullptr;
    ASSERT_TRUE(SUCCEEDED(buffer->Map(0, nullptr, &data)));
    std::memset(data, 0x5A, 256);
    buffer->Unmap(0, nullptr);
    ASSERT_TRUE(SUCCEEDED(buffer->Map(0, nullptr, &data)));
    // Byte 255 is the last of the 256 written, read back through a second mapping.
    EXPECT_EQ(static_cast<uint8_t*>(data)[255], 0x5A);
    buffer->Unmap(0, nullptr);

    ResourceHeapAllocation allocation({0, AllocationKind::Suballocated, 65536}, 65536, buffer, heap,
                                      HeapCategory::UploadBuffers);
    // The copy shares the resource by reference count and the heap by raw pointer, so invalidating
    // one record must leave the other intact.
    ResourceHeapAllocation copy = allocation;
    EXPECT_EQ(copy.GetD3D12Resource(), buffer.Get());
    allocation.Invalidate();
    EXPECT_EQ(allocation.GetD3D12Resource(), nullptr);
    EXPECT_EQ(allocation.GetResourceHeap(), nullptr);
    EXPECT_EQ(allocation.GetInfo().kind, AllocationKind::Invalid);
    EXPECT_EQ(copy.GetResourceHeap(), heap);
    // Together with the next line this drops the test's remaining references to the placed buffer
    // before its heap is handed back.
    copy.Invalidate();
    buffer = nullptr;

    // Compared as a difference, since the device may already be retaining other objects; releasing
    // the heap should add exactly one.
    const size_t retained = device->GetRetainedObjectCountForTesting();
    allocator.DeallocateResourceHeap(std::move(base));
    EXPECT_EQ(device->GetRetainedObjectCountForTesting(), retained + 1);
}

TEST_F(HeapD3D12Test, OversizedHeapIsAnError) {
    HeapAllocator allocator(GetDevice(), HeapCategory::DefaultBuffers,
                            GetHeapFlags(HeapCategory::DefaultBuffers, false),
                            MemorySegment::Local);
    // 1 << 46 bytes is 64 TiB, more than the device can provide. Finding the call's name in the
    // message shows that the request got past the budget step and failed in CreateHeap itself.
    ResultOrError<std::unique_ptr<ResourceHeapBase>> result =
        allocator.AllocateResourceHeap(uint64_t(1) << 46);
    ASSERT_TRUE(result.IsError());
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_NE(error->FormatFullMessage().find("ID3D12Device::CreateHeap"), std::string::npos)
        << error->FormatFullMessage();
}

// A committed resource stands in for its implicit heap: no ID3D12Heap.
TEST_F(HeapD3D12Test, CommittedResourceHasNoNativeHeap) {
    D3D12_HEAP_PROPERTIES properties = GetHeapProperties(HeapCategory::DefaultBuffers);
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = 256;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    d3d::ComPtr<ID3D12Resource> resource;
    ASSERT_TRUE(SUCCEEDED(GetDevice()->GetD3D12Device()->CreateCommittedResource(
        &properties, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
        __uuidof(ID3D12Resource), &resource)));
    d3d::ComPtr<ID3D12Pageable> pageable;
    ASSERT_TRUE(SUCCEEDED(resource.As(&pageable)));
    // This record is never tracked, so its destructor also runs for a node that is in no list.
    Heap heap(std::move(pageable), MemorySegment::Local, 256);
    EXPECT_EQ(heap.GetD3D12Heap(), nullptr);
    EXPECT_NE(heap.GetD3D12Pageable(), nullptr);
}

}  // namespace
}  // namespace velt::native::d3d12
