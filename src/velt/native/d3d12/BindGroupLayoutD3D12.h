// The Direct3D 12 bind group layout: the descriptor ranges of its two
// descriptor tables (views, and samplers), its static samplers, the shader
// register of every binding and the position of each binding's descriptor in
// its table, and the slab its bind groups are carved from. Dynamic-offset
// buffers get no descriptor: they are bound as root descriptors.
#ifndef VELT_NATIVE_D3D12_BINDGROUPLAYOUTD3D12_H_
#define VELT_NATIVE_D3D12_BINDGROUPLAYOUTD3D12_H_

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "velt/foundation/SlabAllocator.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Error.h"
#include "velt/native/d3d12/CPUDescriptorAllocatorD3D12.h"
#include "velt/native/d3d12/D3D12Platform.h"

namespace velt::native::d3d12 {

class BindGroup;
class Device;

// The register space of every range and static sampler of a layout; the
// root signature puts the bind group's index in its place. It is the first
// of the spaces Direct3D reserves for drivers, so it can never be a real
// group's.
inline constexpr uint32_t kPlaceholderRegisterSpace = 0xFFFFFFF0;

// Exactly vertex: VERTEX; exactly fragment: PIXEL; anything else (compute,
// several stages, none): ALL.
D3D12_SHADER_VISIBILITY ToD3D12ShaderVisibility(wgpu::ShaderStage visibility);

class BindGroupLayout final : public BindGroupLayoutInternalBase {
  public:
    // `descriptor` was validated (or validation is off); cannot fail.
    static Ref<BindGroupLayout> Create(Device* device, const BindGroupLayoutDescriptor* descriptor);

    // A bind group of this layout in a new slab block, holding a new block
    // of view-descriptor-count CPU descriptors (none for a count of 0); its
    // bindings are not filled yet. The allocators' errors are returned with
    // nothing left allocated.
    ResultOrError<Ref<BindGroup>> AllocateBindGroup(Device* device,
                                                    const BindGroupDescriptor* descriptor);
    // Returns the block of a bind group whose destructor ran.
    void DeallocateBindGroup(BindGroup* bindGroup);
    // Gives a bind group's view descriptors back and invalidates `range`;
    // an invalid range is ignored.
    void ReleaseCPUDescriptors(CpuDescriptorRange* range);

    uint32_t GetViewDescriptorCount() const { return mViewDescriptorCount; }
    uint32_t GetSamplerDescriptorCount() const { return mSamplerDescriptorCount; }
    const std::vector<D3D12_DESCRIPTOR_RANGE1>& GetViewDescriptorRanges() const {
        return mViewDescriptorRanges;
    }
    const std::vector<D3D12_DESCRIPTOR_RANGE1>& GetSamplerDescriptorRanges() const {
        return mSamplerDescriptorRanges;
    }
    const std::vector<D3D12_STATIC_SAMPLER_DESC>& GetStaticSamplers() const {
        return mStaticSamplers;
    }
    // Per binding index, the position of its descriptor in the view or
    // sampler table; meaningless for dynamic buffers and static samplers.
    absl::Span<const uint32_t> GetBindingTableOffsets() const { return mDescriptorHeapOffsets; }
    // The HLSL register of binding index `index`: its binding number.
    uint32_t GetBindingRegister(BindingIndex index) const { return mShaderRegisters[index]; }
    // The CBV/SRV/UAV handle increment; 0 for a layout without views.
    uint32_t GetViewDescriptorSizeIncrement() const { return mViewDescriptorSizeIncrement; }

    void ReduceMemoryUsage() override;

  private:
    BindGroupLayout(Device* device, const BindGroupLayoutDescriptor* descriptor);
    ~BindGroupLayout() override;

    Device* ToBackend() const;

    absl::InlinedVector<uint32_t, 32> mDescriptorHeapOffsets;
    absl::InlinedVector<uint32_t, 32> mShaderRegisters;
    uint32_t mViewDescriptorCount = 0;
    uint32_t mSamplerDescriptorCount = 0;
    uint32_t mViewDescriptorSizeIncrement = 0;
    std::vector<D3D12_DESCRIPTOR_RANGE1> mViewDescriptorRanges;
    std::vector<D3D12_DESCRIPTOR_RANGE1> mSamplerDescriptorRanges;
    std::vector<D3D12_STATIC_SAMPLER_DESC> mStaticSamplers;
    std::mutex mBindGroupAllocatorMutex;
    SlabAllocator mBindGroupAllocator;
};

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_BINDGROUPLAYOUTD3D12_H_
