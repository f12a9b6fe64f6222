// The memory objects below the resource allocator: heap categories, the
// residency record every evictable native object carries, heaps (an
// ID3D12Heap or the implicit heap of a committed resource), the allocator
// that makes heaps of one category, and the allocation record of a buffer or
// texture.
#ifndef VELT_NATIVE_D3D12_HEAPD3D12_H_
#define VELT_NATIVE_D3D12_HEAPD3D12_H_

#include <windows.h>

#include <cstdint>
#include <memory>

#include "velt/foundation/LinkedList.h"
#include "velt/native/ExecutionQueueBase.h"
#include "velt/native/ResourceMemoryAllocation.h"
#include "velt/native/d3d/BackendD3D.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

class Device;

enum class MemorySegment : uint32_t {
    // DXGI_MEMORY_SEGMENT_GROUP_LOCAL.
    Local = 0,
    // DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL.
    NonLocal = 1,
};

// Where memory is placed. The "All" categories serve resource heap tier 2
// (one heap holds buffers and every kind of texture), the next five tier 1;
// WriteBackBuffers is CPU-cached memory for mappable buffers; None marks
// memory no allocator owns.
enum class HeapCategory : uint32_t {
    ReadbackAll = 0,
    UploadAll = 1,
    DefaultAll = 2,
    ReadbackBuffers = 3,
    UploadBuffers = 4,
    DefaultBuffers = 5,
    DefaultNonAttachmentTextures = 6,
    DefaultAttachmentTextures = 7,
    WriteBackBuffers = 8,
    None = 9,
};
constexpr uint32_t kHeapCategoryCount = 9;

D3D12_HEAP_TYPE GetHeapType(HeapCategory category);
// The category's heap flags, with D3D12_HEAP_FLAG_CREATE_NOT_ZEROED added
// when `createNotZeroed`.
D3D12_HEAP_FLAGS GetHeapFlags(HeapCategory category, bool createNotZeroed);
D3D12_HEAP_PROPERTIES GetHeapProperties(HeapCategory category);
// Local on UMA adapters and for WriteBackBuffers; otherwise Local exactly
// when the category's heap type lives in memory pool L1.
MemorySegment GetMemorySegmentForCategory(Device* device, HeapCategory category);

// The residency record of a heap, committed resource or descriptor heap. It
// is in its segment's least-recently-used list, locked resident, or neither
// (untracked or evicted); never both listed and locked.
class Pageable : public LinkNode<Pageable> {
  public:
    Pageable(d3d::ComPtr<ID3D12Pageable> pageable, MemorySegment segment, uint64_t size);
    // Leaves its list.
    ~Pageable();

    ID3D12Pageable* GetD3D12Pageable() const { return mPageable.Get(); }
    MemorySegment GetMemorySegment() const { return mSegment; }
    uint64_t GetSize() const { return mSize; }
    ExecutionSerial GetLastUsageSerial() const { return mLastUsageSerial; }
    void SetLastUsageSerial(ExecutionSerial serial) { mLastUsageSerial = serial; }
    ExecutionSerial GetLastSubmissionSerial() const { return mLastSubmissionSerial; }
    void SetLastSubmissionSerial(ExecutionSerial serial) { mLastSubmissionSerial = serial; }
    void IncrementLockCount() { ++mLockCount; }
    void DecrementLockCount() {
        if (mLockCount > 0) {
            --mLockCount;
        }
    }
    bool IsLocked() const { return mLockCount != 0; }
    bool IsInLruList() const { return IsInList(); }

  private:
    d3d::ComPtr<ID3D12Pageable> mPageable;
    ExecutionSerial mLastUsageSerial = ExecutionSerial(0);
    ExecutionSerial mLastSubmissionSerial = ExecutionSerial(0);
    MemorySegment mSegment;
    uint32_t mLockCount = 0;
    uint64_t mSize;
};

class Heap : public ResourceHeapBase, public Pageable {
  public:
    Heap(d3d::ComPtr<ID3D12Pageable> pageable, MemorySegment segment, uint64_t size);
    ~Heap() override;

    // Null when the pageable is a committed resource.
    ID3D12Heap* GetD3D12Heap() const { return mHeap.Get(); }

  private:
    d3d::ComPtr<ID3D12Heap> mHeap;
};

// Creates and releases the heaps of one category for the pooled buddy
// sub-allocator.
class HeapAllocator : public ResourceHeapAllocator {
  public:
    HeapAllocator(Device* device,
                  HeapCategory category,
                  D3D12_HEAP_FLAGS flags,
                  MemorySegment segment);
    ~HeapAllocator() override;

    ResultOrError<std::unique_ptr<ResourceHeapBase>> AllocateResourceHeap(uint64_t size) override;
    // The native heap lives on until the pending serial completes.
    void DeallocateResourceHeap(std::unique_ptr<ResourceHeapBase> heap) override;

  private:
    Device* mDevice;
    HeapCategory mCategory;
    D3D12_HEAP_FLAGS mFlags;
    MemorySegment mSegment;
};

// The memory of a buffer or texture and the resource placed in it.
class ResourceHeapAllocation : public ResourceMemoryAllocation {
  public:
    ResourceHeapAllocation();
    ResourceHeapAllocation(const AllocationInfo& info,
                           uint64_t offset,
                           d3d::ComPtr<ID3D12Resource> resource,
                           Heap* heap,
                           HeapCategory category);
    ResourceHeapAllocation(const ResourceHeapAllocation&) = default;
    ResourceHeapAllocation& operator=(const ResourceHeapAllocation&) = default;
    ~ResourceHeapAllocation() override;

    // An Invalid allocation without heap; releases the resource.
    void Invalidate() override;

    ID3D12Resource* GetD3D12Resource() const { return mResource.Get(); }
    HeapCategory GetHeapCategory() const { return mCategory; }

  private:
    d3d::ComPtr<ID3D12Resource> mResource;
    HeapCategory mCategory = HeapCategory::None;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_HEAPD3D12_H_
