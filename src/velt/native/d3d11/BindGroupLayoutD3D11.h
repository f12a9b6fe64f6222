// Direct3D 11 bind group layouts. A Direct3D 11 bind group holds no native
// objects (the trackers look them up from the bound resources when they bind
// a group), so the layout adds only the storage of its bind groups: each one,
// with its binding data, lives in a block of the layout's slab allocator.
#ifndef VELT_NATIVE_D3D11_BINDGROUPLAYOUTD3D11_H_
#define VELT_NATIVE_D3D11_BINDGROUPLAYOUTD3D11_H_

#include <mutex>

#include "velt/foundation/SlabAllocator.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Error.h"

namespace velt::native::d3d11 {

class BindGroup;

class BindGroupLayout final : public BindGroupLayoutInternalBase {
  public:
    // `descriptor` was validated (or validation is off). Cannot fail.
    BindGroupLayout(DeviceBase* device, const BindGroupLayoutDescriptor* descriptor);

    // A bind group of this layout built in a new slab block, its binding data
    // zeroed right after the object; its bindings are not filled yet. An
    // out-of-memory error when no slab can be had.
    ResultOrError<Ref<BindGroup>> AllocateBindGroup(DeviceBase* device,
                                                    const BindGroupDescriptor* descriptor);
    // Returns the block of a bind group whose destructor ran.
    void DeallocateBindGroup(BindGroup* bindGroup);

    void ReduceMemoryUsage() override;

    SlabAllocator::SlabCounts GetSlabCountsForTesting();
    uint32_t GetBlockSizeForTesting();
    // The distance between neighbouring blocks of a slab.
    uint32_t GetBlockStrideForTesting();

  private:
    ~BindGroupLayout() override;

    std::mutex mMutex;
    SlabAllocator mBindGroupAllocator;
};

}  // namespace velt::native::d3d11

#endif  // VELT_NATIVE_D3D11_BINDGROUPLAYOUTD3D11_H_
