// Direct3D 12 bind group state trackers: before each dispatch or draw they
// record what changed since the last one among the root signature, the
// shader-visible descriptor heaps, the descriptor tables of each bind group,
// the root descriptors of dynamic buffers and the root constants holding the
// lengths of dynamic storage buffers.
#ifndef VELT_NATIVE_D3D12_BINDGROUPSTATETRACKERD3D12_H_
#define VELT_NATIVE_D3D12_BINDGROUPSTATETRACKERD3D12_H_

#include <windows.h>

#include <array>
#include <cstdint>

#include "velt/native/BindGroupTracker.h"
#include "velt/native/Error.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native {
class PipelineBase;
}  // namespace velt::native

namespace velt::native::d3d12 {

class BindGroup;
class BindGroupStateTracker;
class CommandRecordingContext;
class Device;
class PipelineLayout;

// Which root arguments a tracker sets: those of dispatches or those of
// draws (render passes and the bundles they execute).
enum class BindPointKind { Compute, Graphics };

// The device's two shader-visible heaps as bound on one command list, and
// the trackers whose descriptor tables point into them. One per recorded
// command buffer, beside its two trackers.
class DescriptorHeapBinding {
  public:
    explicit DescriptorHeapBinding(Device* device);
    DescriptorHeapBinding(const DescriptorHeapBinding&) = delete;
    DescriptorHeapBinding& operator=(const DescriptorHeapBinding&) = delete;

    // Binds the current CBV/SRV/UAV and sampler heaps with one
    // SetDescriptorHeaps. Every tables a tracker set before pointed into the
    // heaps bound then, so each tracker forgets its sampler tables and binds
    // every group of its layout again at its next apply.
    void BindDescriptorHeaps(ID3D12GraphicsCommandList* commandList);
    // Whether BindDescriptorHeaps ran on this binding.
    bool AreHeapsBound() const { return mHeapsBound; }

  private:
    friend class BindGroupStateTracker;

    Device* mDevice;
    std::array<BindGroupStateTracker*, 2> mTrackers = {};
    bool mHeapsBound = false;
};

// The tracker reads the pipeline layouts it is given as d3d12::PipelineLayout
// and the groups as d3d12::BindGroup. It keeps no reference: the command
// buffer being recorded keeps them alive. Attached to `heaps` for its
// lifetime, which must end before that of `heaps`.
class BindGroupStateTracker final : public BindGroupTrackerBase<false, uint64_t> {
  public:
    BindGroupStateTracker(Device* device, DescriptorHeapBinding* heaps, BindPointKind kind);
    ~BindGroupStateTracker() override;

    // The pipeline's layout becomes the current one; nothing is recorded
    // before the next ApplyBindings.
    void SetPipeline(const PipelineBase* pipeline);
    void SetPipelineLayout(const PipelineLayout* layout);
    // Stores `group` and its offsets at `index`; see TrackBindGroup.
    void SetGroup(uint32_t index,
                  BindGroupBase* group,
                  uint32_t dynamicOffsetCount,
                  const uint32_t* dynamicOffsets);

    // Records what changed since the last application, before a dispatch or
    // draw. Groups that no longer fit in the current shader-visible heaps
    // switch both trackers to fresh heaps. Errors: a failed heap switch, and
    // groups of the layout that do not fit together even in a fresh heap.
    // After an error nothing more of the command buffer may be recorded.
    MaybeError ApplyBindings(CommandRecordingContext* context);

  private:
    friend class DescriptorHeapBinding;

    // The heaps bound on the list changed: every group of the layout must
    // be copied and its tables set again.
    void OnDescriptorHeapsBound();
    void ForgetSamplerTables();
    // Copies the views and samplers of every group of `groups` into the
    // current heaps; false when one does not fit.
    bool CopyGroupsToShaderVisibleHeaps(BindGroupMask groups, bool* viewsFit, bool* samplersFit);
    MaybeError SwitchHeapsAndCopyAgain(ID3D12GraphicsCommandList* commandList,
                                       bool switchViews,
                                       bool switchSamplers);
    void BindGroupRoots(ID3D12GraphicsCommandList* commandList,
                        const PipelineLayout* layout,
                        uint32_t group);
    const PipelineLayout* GetD3D12Layout() const;

    void SetRootSignature(ID3D12GraphicsCommandList* list, ID3D12RootSignature* signature) const;
    void SetRootDescriptorTable(ID3D12GraphicsCommandList* list,
                                uint32_t parameter,
                                D3D12_GPU_DESCRIPTOR_HANDLE base) const;
    void SetRootConstants(ID3D12GraphicsCommandList* list,
                          uint32_t parameter,
                          uint32_t count,
                          const void* values,
                          uint32_t offset) const;

    Device* mDevice;
    DescriptorHeapBinding* mHeaps;
    BindPointKind mKind;
    // The sampler table last set for each group index, 0 for none: sampler
    // tables are shared between groups, so a new group often needs none.
    std::array<D3D12_GPU_DESCRIPTOR_HANDLE, kMaxBindGroups> mBoundSamplerTables = {};
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_BINDGROUPSTATETRACKERD3D12_H_
