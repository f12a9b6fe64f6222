/*
 * Turns a heap category into native D3D12 settings through one table and uses them to make, track
 * and release heaps. AllocateResourceHeap asks the residency manager for room, creates the native
 * heap, wraps it in a Heap and registers that record; DeallocateResourceHeap drops the record at
 * once but hands the native object to the device for later release. The segment given to the
 * allocator serves both the budget request and the record, so the two agree. Records unlink
 * themselves from their residency list on destruction, while allocation records share the placed
 * resource by reference count and refer to its heap by raw pointer.
 */
#include "velt/native/d3d12/HeapD3D12.h"

#include <utility>

#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/ResidencyManagerD3D12.h"

namespace velt::native::d3d12 {

namespace {

struct HeapCategoryRecord {
    D3D12_HEAP_TYPE type;
    D3D12_HEAP_FLAGS flags;
};

// Indexed by HeapCategory.
constexpr HeapCategoryRecord kHeapCategories[kHeapCategoryCount] = {
    {D3D12_HEAP_TYPE_READBACK, D3D12_HEAP_FLAG_ALLOW_ALL_BUFFERS_AND_TEXTURES},
    {D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_FLAG_ALLOW_ALL_BUFFERS_AND_TEXTURES},
    {D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_ALLOW_ALL_BUFFERS_AND_TEXTURES},
    {D3D12_HEAP_TYPE_READBACK, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS},
    {D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS},
    {D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS},
    {D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES},
    {D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES},
    {D3D12_HEAP_TYPE_CUSTOM, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS},
};

// Placement alignments: 64 KiB, and 4 MiB as multisampled textures need.
constexpr uint64_t kSmallHeapAlignment = 65536;
constexpr uint64_t kMsaaHeapAlignment = 4194304;

}  // namespace

// Indexes the table unchecked, so the category must not be None: its value 9 is one past the last
// entry, 8.
D3D12_HEAP_TYPE GetHeapType(HeapCategory category) {
    return kHeapCategories[static_cast<uint32_t>(category)].type;
}

D3D12_HEAP_FLAGS GetHeapFlags(HeapCategory category, bool createNotZeroed) {
    D3D12_HEAP_FLAGS flags = kHeapCategories[static_cast<uint32_t>(category)].flags;
    if (createNotZeroed) {
        flags = static_cast<D3D12_HEAP_FLAGS>(flags | D3D12_HEAP_FLAG_CREATE_NOT_ZEROED);
    }
    return flags;
}

D3D12_HEAP_PROPERTIES GetHeapProperties(HeapCategory category) {
    // Zeroing leaves the page property and memory pool UNKNOWN, which D3D12 demands for every heap
    // type but CUSTOM.
    D3D12_HEAP_PROPERTIES properties = {};
    properties.Type = GetHeapType(category);
    // A CUSTOM heap has to name both properties itself; write-back pages in pool L0 give the CPU
    // cached access to system memory.
    if (category == HeapCategory::WriteBackBuffers) {
        properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_WRITE_BACK;
        properties.MemoryPoolPreference = D3D12_MEMORY_POOL_L0;
    }
    return properties;
}

MemorySegment GetMemorySegmentForCategory(Device* device, HeapCategory category) {
    // UMA adapters have no pool L1, so the test below would call their memory NonLocal.
    // WriteBackBuffers also ends here, which keeps its CUSTOM type from reaching
    // CustomHeapProperties.
    if (device->GetDeviceInfo().isUMA || category == HeapCategory::WriteBackBuffers) {
        return MemorySegment::Local;
    }
    const D3D12_HEAP_PROPERTIES properties =
        CustomHeapProperties(device->GetD3D12Device(), GetHeapType(category));
    return properties.MemoryPoolPreference == D3D12_MEMORY_POOL_L1 ? MemorySegment::Local
                                                                   : MemorySegment::NonLocal;
}

Pageable::Pageable(d3d::ComPtr<ID3D12Pageable> pageable, MemorySegment segment, uint64_t size)
    : mPageable(std::move(pageable)), mSegment(segment), mSize(size) {}

Pageable::~Pageable() {
    // The list links the nodes themselves, so a listed record must leave before its storage goes,
    // or its neighbours would point to freed memory.
    RemoveFromList();
}

Heap::Heap(d3d::ComPtr<ID3D12Pageable> pageable, MemorySegment segment, uint64_t size)
    : Pageable(std::move(pageable), segment, size) {
    // A committed resource is no heap: the query fails and mHeap stays null.
    if (GetD3D12Pageable() != nullptr) {
        GetD3D12Pageable()->QueryInterface(__uuidof(ID3D12Heap), &mHeap);
    }
}

Heap::~Heap() {
    mHeap = nullptr;
}

HeapAllocator::HeapAllocator(Device* device,
                             HeapCategory category,
                             D3D12_HEAP_FLAGS flags,
                             MemorySegment segment)
    : mDevice(device), mCategory(category), mFlags(flags), mSegment(segment) {}

HeapAllocator::~HeapAllocator() = default;

ResultOrError<std::unique_ptr<ResourceHeapBase>> HeapAllocator::AllocateResourceHeap(
    uint64_t size) {
    D3D12_HEAP_DESC desc = {};
    desc.SizeInBytes = size;
    desc.Properties = GetHeapProperties(mCategory);
    // A heap must be aligned at least as strictly as what is placed in it, so 4 MiB stays the
    // choice unless the toggle lets multisampled textures do with 64 KiB.
    desc.Alignment = mDevice->IsToggleEnabled(Toggle::D3d12Use64kbAlignmentMsaaTexture)
                         ? kSmallHeapAlignment
                         : kMsaaHeapAlignment;
    desc.Flags = mFlags;

    GuardedResidencyManager* residency = mDevice->GetResidencyManager();
    // A heap is resident from its creation, so room is made first; if that fails, the early return
    // leaves nothing to undo.
    VELT_TRY(residency->Use(
        [&](ResidencyManager* manager) { return manager->EnsureBudgetFor(size, mSegment); }));
    d3d::ComPtr<ID3D12Heap> heap;
    VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
        mDevice->GetD3D12Device()->CreateHeap(&desc, __uuidof(ID3D12Heap), &heap),
        "ID3D12Device::CreateHeap"));
    // A success code alone does not prove that a heap came back, and the steps below need a real
    // object.
    if (heap == nullptr) {
        return VELT_INTERNAL_ERROR("ID3D12Device::CreateHeap returned no heap.");
    }
    d3d::ComPtr<ID3D12Pageable> pageable;
    VELT_TRY(d3d::CheckHRESULTImpl(heap.As(&pageable), "ID3D12Heap to ID3D12Pageable"));
    auto tracked = std::make_unique<Heap>(std::move(pageable), mSegment, size);
    // The manager gets a raw pointer while ownership goes to the caller, so the record has to
    // unlink itself when it is destroyed.
    residency->Use([&](ResidencyManager* manager) { manager->TrackResident(tracked.get()); });
    return std::unique_ptr<ResourceHeapBase>(std::move(tracked));
}

void HeapAllocator::DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase> heap) {
    Heap* d3dHeap = static_cast<Heap*>(heap.get());
    // Null is accepted: the cast keeps it null and the reset below then does nothing.
    if (d3dHeap != nullptr && d3dHeap->GetD3D12Heap() != nullptr) {
        d3d::ComPtr<IUnknown> native;
        // This extra reference must be taken before reset() drops those held by the Heap, or the
        // native heap could be freed while the GPU still uses it.
        d3dHeap->GetD3D12Heap()->QueryInterface(__uuidof(IUnknown), &native);
        mDevice->RetainUntilCompleted(std::move(native));
    }
    heap.reset();
}

ResourceHeapAllocation::ResourceHeapAllocation() = default;

ResourceHeapAllocation::ResourceHeapAllocation(const AllocationInfo& info,
                                               uint64_t offset,
                                               d3d::ComPtr<ID3D12Resource> resource,
                                               Heap* heap,
                                               HeapCategory category)
    : ResourceMemoryAllocation(info, offset, heap),
      mResource(std::move(resource)),
      mCategory(category) {}

ResourceHeapAllocation::~ResourceHeapAllocation() = default;

// Clears this record only: copies hold their own reference to the resource, which lives until the
// last one goes. mCategory keeps its value.
void ResourceHeapAllocation::Invalidate() {
    ResourceMemoryAllocation::Invalidate();
    mResource = nullptr;
}

}  // namespace velt::native::d3d12
