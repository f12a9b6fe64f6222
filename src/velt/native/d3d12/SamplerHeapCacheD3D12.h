// The device's sampler heap cache: bind groups that bind the same samplers
// in the same order share one block of CPU sampler descriptors and its copy
// in the shader-visible sampler heap. The frontend deduplicates equal
// samplers, so equal descriptors give equal keys.
#ifndef VELT_NATIVE_D3D12_SAMPLERHEAPCACHED3D12_H_
#define VELT_NATIVE_D3D12_SAMPLERHEAPCACHED3D12_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/Error.h"
#include "velt/native/d3d12/CPUDescriptorAllocatorD3D12.h"
#include "velt/native/d3d12/ShaderVisibleDescriptorRingD3D12.h"

namespace velt::native {
class BindGroupBase;
}  // namespace velt::native

namespace velt::native::d3d12 {

class Device;
class Sampler;
class SamplerHeapCache;

// The sampler descriptors of one ordered list of samplers. The samplers are
// not referenced: the bind groups holding the entry keep them alive.
class SamplerHeapCacheEntry final : public RefCounted {
  public:
    // A lookup probe: no allocation, no cache.
    explicit SamplerHeapCacheEntry(std::vector<Sampler*> samplers);
    SamplerHeapCacheEntry(SamplerHeapCache* cache,
                          std::vector<Sampler*> samplers,
                          CpuDescriptorRange allocation);

    // Makes sure the descriptors are in `ring`'s current heap, copying them
    // when they are not; false when that heap is full (the caller switches
    // heaps and calls again).
    bool CopyToShaderVisibleHeap(Device* device, GuardedDescriptorRing* ring);
    // Where the descriptors were last copied.
    D3D12_GPU_DESCRIPTOR_HANDLE GetBaseDescriptor() const { return mGpuAllocation.baseHandle; }
    const CpuDescriptorRange& GetCpuAllocation() const { return mCpuAllocation; }
    const std::vector<Sampler*>& GetSamplers() const { return mSamplers; }

    // FNV-1a of each pointer's bytes, combined in list order.
    struct HashFunc {
        size_t operator()(const SamplerHeapCacheEntry* entry) const;
    };
    // The same pointers in the same order.
    struct EqualityFunc {
        bool operator()(const SamplerHeapCacheEntry* a, const SamplerHeapCacheEntry* b) const;
    };

    // Public for the probe on the stack; a cached entry is deleted only by
    // its last Release. A cached entry leaves the cache and gives its block
    // back.
    ~SamplerHeapCacheEntry() override;

  private:
    CpuDescriptorRange mCpuAllocation;
    GpuDescriptorRange mGpuAllocation;
    std::vector<Sampler*> mSamplers;
    SamplerHeapCache* mCache = nullptr;
};

// Holds no references: an entry removes itself when its last bind group
// lets it go. Its users (bind group creation and deletion) are serialised by
// the device lock, so the set has no lock of its own.
class SamplerHeapCache {
  public:
    explicit SamplerHeapCache(Device* device);
    ~SamplerHeapCache();

    // The entry of `bindGroup`'s samplers (its sampler bindings in binding
    // order, static samplers left out): the existing one with a new
    // reference, or a new one whose descriptors are written now. The sampler
    // allocator's error is returned and nothing is inserted.
    ResultOrError<Ref<SamplerHeapCacheEntry>> GetOrCreate(const BindGroupBase* bindGroup);

    Device* GetDevice() const { return mDevice; }
    size_t GetEntryCountForTesting() const { return mEntries.size(); }

  private:
    friend class SamplerHeapCacheEntry;

    Device* mDevice;
    absl::flat_hash_set<SamplerHeapCacheEntry*,
                        SamplerHeapCacheEntry::HashFunc,
                        SamplerHeapCacheEntry::EqualityFunc>
        mEntries;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_SAMPLERHEAPCACHED3D12_H_
