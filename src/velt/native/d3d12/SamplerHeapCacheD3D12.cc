// The sampler heap cache and its entries.
#include "velt/native/d3d12/SamplerHeapCacheD3D12.h"

#include <cstring>
#include <utility>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/SamplerD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Shares one block of CPU sampler descriptors among bind groups whose sampler lists are equal.
// GetOrCreate gathers a group's sampler pointers, looks them up with a probe on the stack, and on
// a miss allocates a block, writes the descriptors and inserts the new entry. The set hashes and
// compares the pointers, not the samplers behind them, so a list must stay unchanged while its
// entry is in the set. CopyToShaderVisibleHeap later copies the block into the ring's heap, and
// the entry's destructor leaves the set before it returns the block.
uint64_t HashSamplerPointer(const Sampler* sampler) {
    const uint64_t value = reinterpret_cast<uintptr_t>(sampler);
    uint64_t hash = 0xCBF29CE484222325ull;
    // Low byte first: the value 0x1234 feeds 0x34, then 0x12, then six zero bytes.
    for (uint32_t byte = 0; byte < 8; ++byte) {
        hash ^= (value >> (8 * byte)) & 0xFF;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

SamplerHeapCacheEntry::SamplerHeapCacheEntry(std::vector<Sampler*> samplers)
    : mSamplers(std::move(samplers)) {}

SamplerHeapCacheEntry::SamplerHeapCacheEntry(SamplerHeapCache* cache,
                                             std::vector<Sampler*> samplers,
                                             CpuDescriptorRange allocation)
    : mCpuAllocation(allocation), mSamplers(std::move(samplers)), mCache(cache) {}

SamplerHeapCacheEntry::~SamplerHeapCacheEntry() {
    // A probe has no cache and must stop here: the erase below matches by content, so it would
    // remove the live entry with the same samplers.
    if (mCache == nullptr || !mCpuAllocation.IsValid()) {
        return;
    }
    // Erasing hashes mSamplers to find the slot, so it has to happen here, before the members are
    // destroyed.
    mCache->mEntries.erase(this);
    // The list's length picks the allocator, the same way GetOrCreate picked it, so the block
    // returns to where it came from.
    GuardedCpuDescriptorAllocator* allocator =
        mCache->mDevice->GetSamplerCpuAllocator(static_cast<uint32_t>(mSamplers.size()));
    allocator->Use([&](CpuDescriptorAllocator* cpu) { cpu->ReleaseDescriptors(&mCpuAllocation); });
}

bool SamplerHeapCacheEntry::CopyToShaderVisibleHeap(Device* device, GuardedDescriptorRing* ring) {
    const uint32_t count = static_cast<uint32_t>(mSamplers.size());
    const ExecutionSerial pending = device->GetD3D12Queue()->GetNextSubmitSerial();
    // One lock for the check and the copy: nothing else can take the range
    // in between.
    return ring->Use([&](ShaderVisibleDescriptorRing* visible) {
        if (visible->IsStillValid(mGpuAllocation)) {
            return true;
        }
        D3D12_CPU_DESCRIPTOR_HANDLE destination = {0};
        if (!visible->AllocateDescriptors(count, pending, &destination, &mGpuAllocation)) {
            return false;
        }
        device->GetD3D12Device()->CopyDescriptorsSimple(
            count, destination, mCpuAllocation.GetBaseHandle(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
        return true;
    });
}

size_t SamplerHeapCacheEntry::HashFunc::operator()(const SamplerHeapCacheEntry* entry) const {
    uint64_t hash = 0;
    for (const Sampler* sampler : entry->mSamplers) {
        // The running hash is shifted into each step, so the order of the samplers counts: {A, B}
        // and {B, A} normally hash differently.
        hash ^= HashSamplerPointer(sampler) + 0x9E3779B97F4A7C16ull + (hash << 6) + (hash >> 2);
    }
    return static_cast<size_t>(hash);
}

bool SamplerHeapCacheEntry::EqualityFunc::operator()(const SamplerHeapCacheEntry* a,
                                                     const SamplerHeapCacheEntry* b) const {
    return a->mSamplers == b->mSamplers;
}

SamplerHeapCache::SamplerHeapCache(Device* device) : mDevice(device) {}

SamplerHeapCache::~SamplerHeapCache() = default;

ResultOrError<Ref<SamplerHeapCacheEntry>> SamplerHeapCache::GetOrCreate(
    const BindGroupBase* bindGroup) {
    const BindGroupLayoutInternalBase* layout = bindGroup->GetLayout();
    std::vector<Sampler*> samplers;
    // Indices below the dynamic buffer count belong to dynamic buffers and cannot be samplers.
    for (BindingIndex index = layout->GetDynamicBufferCount(); index < layout->GetBindingCount();
         ++index) {
        if (GetBindingInfoType(layout->GetBindingInfo(index)) == BindingInfoType::Sampler) {
            samplers.push_back(static_cast<Sampler*>(bindGroup->GetBindingAsSampler(index)));
        }
    }

    // The probe gets its own copy of the list, because a miss still needs `samplers` to write the
    // descriptors and build the entry.
    SamplerHeapCacheEntry probe(samplers);
    auto found = mEntries.find(&probe);
    if (found != mEntries.end()) {
        return Ref<SamplerHeapCacheEntry>(*found);
    }

    const uint32_t count = static_cast<uint32_t>(samplers.size());
    GuardedCpuDescriptorAllocator* allocator = mDevice->GetSamplerCpuAllocator(count);
    if (allocator == nullptr) {
        // Only with validation skipped can a group hold this many.
        return VELT_INTERNAL_ERROR(
            "A bind group of %u samplers is larger than a bind group can be.", count);
    }
    CpuDescriptorRange allocation;
    uint32_t increment = 0;
    VELT_TRY(allocator->Use([&](CpuDescriptorAllocator* cpu) -> MaybeError {
        VELT_TRY_ASSIGN(allocation, cpu->AllocateDescriptors());
        increment = cpu->GetSizeIncrement();
        return {};
    }));
    ID3D12Device* d3d12Device = mDevice->GetD3D12Device();
    for (uint32_t j = 0; j < count; ++j) {
        d3d12Device->CreateSampler(&samplers[j]->GetSamplerDescriptor(),
                                   allocation.OffsetFrom(increment, j));
    }
    Ref<SamplerHeapCacheEntry> entry =
        AcquireRef(new SamplerHeapCacheEntry(this, std::move(samplers), allocation));
    // The set stores a bare pointer and adds no reference; the returned Ref is the only owner.
    mEntries.insert(entry.Get());
    return entry;
}

}  // namespace velt::native::d3d12
