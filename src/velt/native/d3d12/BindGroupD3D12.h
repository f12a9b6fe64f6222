// The Direct3D 12 bind group: its view descriptors (constant-buffer,
// shader-resource and unordered-access views) written once into a CPU-only
// block when it is created, its sampler descriptors shared through the
// device's sampler heap cache, and their copies in the shader-visible heaps,
// made again whenever recording finds them gone from the current heap. The
// object and its binding data live in a block of the layout's slab.
#ifndef VELT_NATIVE_D3D12_BINDGROUPD3D12_H_
#define VELT_NATIVE_D3D12_BINDGROUPD3D12_H_

#include <windows.h>

#include <cstdint>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "velt/native/BindGroup.h"
#include "velt/native/d3d12/CPUDescriptorAllocatorD3D12.h"
#include "velt/native/d3d12/D3D12Platform.h"
#include "velt/native/d3d12/ShaderVisibleDescriptorRingD3D12.h"

namespace velt::native::d3d12 {

class BindGroupLayout;
class Device;
class SamplerHeapCacheEntry;

// One view descriptor of a bind group as it is written: which view, its
// description and the resource, at position `tableOffset` of the group's
// view table. Only the description of `kind` is meaningful.
struct ViewDescriptorWrite {
    enum class ViewKind { ConstantBuffer, ShaderResource, UnorderedAccess };

    ViewKind kind = ViewKind::ShaderResource;
    uint32_t tableOffset = 0;
    // Null for a constant-buffer view, which names a GPU address instead.
    ID3D12Resource* resource = nullptr;
    D3D12_CONSTANT_BUFFER_VIEW_DESC constantBuffer = {};
    D3D12_SHADER_RESOURCE_VIEW_DESC shaderResource = {};
    D3D12_UNORDERED_ACCESS_VIEW_DESC unorderedAccess = {};
};

class BindGroup final : public BindGroupBase {
  public:
    // `descriptor` was validated (or validation is off). The errors of the
    // descriptor allocators are returned with no bind group left behind.
    static ResultOrError<Ref<BindGroup>> Create(Device* device,
                                                const BindGroupDescriptor* descriptor);

    // Built by the layout in one of its blocks, `bindingData` right after
    // the object; `viewAllocation` holds the layout's view count of
    // descriptors (invalid for none).
    BindGroup(Device* device,
              const BindGroupDescriptor* descriptor,
              CpuDescriptorRange viewAllocation,
              void* bindingData);

    // The block belongs to the layout's slab: deleting runs the destructor
    // only, and DestroySelf hands the block back.
    static void operator delete(void* ptr) {}

    // The view descriptors of the bound resources, in binding-index order.
    // A resource destroyed before (buffer or texture without its native
    // resource) gets none: its descriptor stays unwritten.
    std::vector<ViewDescriptorWrite> MakeViewDescriptorWrites() const;

    // Make sure the group's views (samplers) are in `ring`'s current heap,
    // copying them when they are not; false when that heap is full (the
    // caller switches heaps and calls again). True at once without any.
    bool CopyViewsToShaderVisibleHeap(GuardedDescriptorRing* ring);
    bool CopySamplersToShaderVisibleHeap(GuardedDescriptorRing* ring);
    D3D12_GPU_DESCRIPTOR_HANDLE GetViewTableStart() const { return mGpuViewAllocation.baseHandle; }
    D3D12_GPU_DESCRIPTOR_HANDLE GetSamplerTableStart() const;

    // The bound size of each dynamic storage buffer (read-write or
    // read-only), in binding-index order.
    const absl::InlinedVector<uint32_t, 4>& GetDynamicStorageBufferLengths() const {
        return mDynamicStorageBufferLengths;
    }
    // Takes the reference, releasing any previous entry.
    void AttachSamplerTable(Ref<SamplerHeapCacheEntry> entry);
    SamplerHeapCacheEntry* GetSamplerHeapCacheEntry() const { return mSamplerHeapCacheEntry.Get(); }
    const CpuDescriptorRange& GetCpuViewAllocation() const { return mCpuViewAllocation; }

  private:
    ~BindGroup() override;

    BindGroupLayout* GetD3D12Layout() const;
    Device* ToBackend() const;

    MaybeError InitializeImpl() override;
    void DestroyImpl() override;
    void DestroySelf() override;

    Ref<SamplerHeapCacheEntry> mSamplerHeapCacheEntry;
    GpuDescriptorRange mGpuViewAllocation;
    CpuDescriptorRange mCpuViewAllocation;
    absl::InlinedVector<uint32_t, 4> mDynamicStorageBufferLengths;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_BINDGROUPD3D12_H_
