// The root-signature shapes of one bind group layout: the descriptor ranges
// of its view and sampler tables, its static samplers and the register of
// each binding, computed from the frontend's layout.
#ifndef VELT_NATIVE_D3D12_BINDGROUPLAYOUTRANGESD3D12_H_
#define VELT_NATIVE_D3D12_BINDGROUPLAYOUTRANGESD3D12_H_

#include <windows.h>

#include <cstdint>
#include <vector>

#include "velt/native/d3d12/D3D12Platform.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
class BindGroupLayoutInternalBase;
}  // namespace velt::native

namespace velt::native::d3d12 {

// The register space that ranges and static samplers carry until a pipeline
// layout places their group (bind group g uses space g).
inline constexpr uint32_t kUnplacedRegisterSpace = 0xFFFFFFF0;

struct BindGroupLayoutRanges {
    // Per binding index: the binding's HLSL register, its binding number.
    std::vector<uint32_t> shaderRegisters;
    // Per binding index: the position of the binding's descriptor in its
    // table; meaningful only for bindings that take a descriptor (not the
    // dynamic buffers, not static samplers).
    std::vector<uint32_t> descriptorHeapOffsets;
    uint32_t viewDescriptorCount = 0;
    uint32_t samplerDescriptorCount = 0;
    // Ranges and static samplers in kUnplacedRegisterSpace.
    std::vector<D3D12_DESCRIPTOR_RANGE1> viewRanges;
    std::vector<D3D12_DESCRIPTOR_RANGE1> samplerRanges;
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
};

// The shapes of `layout`, in binding-index order. Dynamic-offset buffers
// (the first binding indices) take no descriptor: pipeline layouts bind them
// as root descriptors. Consecutive registers of one range type share a range
// once the list holds two ranges. Buffer ranges keep their bounds checks
// (DESCRIPTORS_STATIC_KEEPING_BUFFER_BOUNDS_CHECKS) when `robustness` is on.
// An input-attachment binding cannot reach a Direct3D 12 layout and gets
// nothing.
BindGroupLayoutRanges ComputeBindGroupLayoutRanges(const BindGroupLayoutInternalBase& layout,
                                                   bool robustness);

}  // namespace velt::native::d3d12

#endif  // VELT_NATIVE_D3D12_BINDGROUPLAYOUTRANGESD3D12_H_
