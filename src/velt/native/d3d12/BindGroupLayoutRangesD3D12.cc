// Descriptor ranges, static samplers and registers of a bind group layout.
#include "velt/native/d3d12/BindGroupLayoutRangesD3D12.h"

#include <variant>

#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Sampler.h"
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"
#include "velt/native/d3d12/SamplerD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Buffer ranges may promise the driver that their descriptors stay put while
// the bounds checks that robust buffer access needs remain.
constexpr D3D12_DESCRIPTOR_RANGE_FLAGS kRobustBufferRangeFlags = D3D12_DESCRIPTOR_RANGE_FLAGS(
    int(D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE) |
    int(D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_STATIC_KEEPING_BUFFER_BOUNDS_CHECKS));

// What one binding asks of the descriptor tables. The type also picks the table: SAMPLER goes to
// the sampler table and anything else to the view table, since Direct3D does not let samplers
// share a table with views. When takesDescriptor is false, the loop below ignores the type and
// flags.
struct RangeChoice {
    D3D12_DESCRIPTOR_RANGE_TYPE type;
    D3D12_DESCRIPTOR_RANGE_FLAGS flags;
    bool takesDescriptor;
};

// Maps a buffer binding to its view type: uniform to CBV, writable storage to UAV, read-only
// storage to SRV.
D3D12_DESCRIPTOR_RANGE_TYPE BufferRangeType(wgpu::BufferBindingType type) {
    // The internal storage types are compared ahead of the switch, which has cases only for the
    // public values.
    if (type == kInternalStorageBufferType) {
        return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    }
    if (type == kInternalReadOnlyStorageBufferType) {
        return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    }
    switch (type) {
        case wgpu::BufferBindingType::Uniform:
            return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
        case wgpu::BufferBindingType::Storage:
            return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
        // Read-only storage leaves the switch for the SRV return below, and the two values after
        // it share that result.
        case wgpu::BufferBindingType::ReadOnlyStorage:
        case wgpu::BufferBindingType::BindingNotUsed:
        case wgpu::BufferBindingType::Undefined:
            break;
    }
    return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
}

// Looks at the binding's kind only. It does not know whether a buffer is dynamic, so such a buffer
// still reports takesDescriptor as true and the caller filters it out by index.
RangeChoice ChooseRange(const BindingInfo& info, bool robustness) {
    const D3D12_DESCRIPTOR_RANGE_FLAGS bufferFlags =
        robustness ? kRobustBufferRangeFlags : D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE;
    // The branch is picked at compile time for each alternative of the variant. The final
    // static_assert stops the build if an alternative is added without a branch of its own.
    return std::visit(
        [&](const auto& layout) -> RangeChoice {
            using T = std::decay_t<decltype(layout)>;
            if constexpr (std::is_same_v<T, BufferBindingInfo>) {
                return {BufferRangeType(layout.type), bufferFlags, true};
            } else if constexpr (std::is_same_v<T, SamplerBindingInfo> ||
                                 std::is_same_v<T, StaticSamplerBindingInfo>) {
                // Static samplers get this answer too, but the caller handles them and moves on
                // before it reads the choice.
                return {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, D3D12_DESCRIPTOR_RANGE_FLAG_NONE,
                        true};
            } else if constexpr (std::is_same_v<T, TextureBindingInfo>) {
                return {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE,
                        true};
            } else if constexpr (std::is_same_v<T, StorageTextureBindingInfo>) {
                const D3D12_DESCRIPTOR_RANGE_TYPE type =
                    layout.access == wgpu::StorageTextureAccess::ReadOnly
                        ? D3D12_DESCRIPTOR_RANGE_TYPE_SRV
                        : D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
                return {type, D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE, true};
            } else {
                // Input attachments exist only for the Vulkan backend's
                // internal pipelines.
                static_assert(std::is_same_v<T, InputAttachmentBindingInfo>);
                // The false keeps this binding out of both tables; the type and flags are only
                // fillers.
                return {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, false};
            }
        },
        info.bindingLayout);
}

}  // namespace

// Makes one pass in binding-index order, handing out table positions from two running counters and
// growing the range lists in step with them. That shared order is what makes a stored position
// agree with where Direct3D places the descriptor.
BindGroupLayoutRanges ComputeBindGroupLayoutRanges(const BindGroupLayoutInternalBase& layout,
                                                   bool robustness) {
    BindGroupLayoutRanges ranges;
    const uint32_t bindingCount = layout.GetBindingCount();
    const uint32_t dynamicBufferCount = layout.GetDynamicBufferCount();
    // Both vectors are sized up front and zero-filled, so a binding skipped below keeps position
    // 0, which is not a real table position.
    ranges.shaderRegisters.resize(bindingCount);
    ranges.descriptorHeapOffsets.resize(bindingCount);
    for (BindingIndex i = 0; i < bindingCount; ++i) {
        const BindingInfo& info = layout.GetBindingInfo(i);
        ranges.shaderRegisters[i] = info.binding;
        const RangeChoice choice = ChooseRange(info, robustness);
        if (const auto* staticSampler =
                std::get_if<StaticSamplerBindingInfo>(&info.bindingLayout)) {
            // Static samplers live in the root signature: no descriptor, no
            // table position.
            const D3D12_SAMPLER_DESC samplerDesc = MakeSamplerDesc(*staticSampler->sampler);
            // Copied field by field because the two structs differ: the static one takes its
            // border color from an enumeration instead of four floats, and adds a register, space
            // and visibility.
            D3D12_STATIC_SAMPLER_DESC desc = {};
            desc.Filter = samplerDesc.Filter;
            desc.AddressU = samplerDesc.AddressU;
            desc.AddressV = samplerDesc.AddressV;
            desc.AddressW = samplerDesc.AddressW;
            desc.MipLODBias = samplerDesc.MipLODBias;
            desc.MaxAnisotropy = samplerDesc.MaxAnisotropy;
            desc.ComparisonFunc = samplerDesc.ComparisonFunc;
            desc.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
            desc.MinLOD = samplerDesc.MinLOD;
            desc.MaxLOD = samplerDesc.MaxLOD;
            desc.ShaderRegister = ranges.shaderRegisters[i];
            desc.RegisterSpace = kUnplacedRegisterSpace;
            desc.ShaderVisibility = ToD3D12ShaderVisibility(info.visibility);
            ranges.staticSamplers.push_back(desc);
            continue;
        }
        // Dynamic buffers hold the lowest binding indices, so comparing with their count is
        // enough: with three of them, indices 0 to 2 are skipped and index 3 gets the first
        // position. Their registers were already recorded above.
        if (i < dynamicBufferCount || !choice.takesDescriptor) {
            continue;
        }
        std::vector<D3D12_DESCRIPTOR_RANGE1>* list;
        if (choice.type == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER) {
            // The post-increment stores the count before this binding, which is its zero-based
            // position, and leaves the counter as the table's total after the loop.
            ranges.descriptorHeapOffsets[i] = ranges.samplerDescriptorCount++;
            list = &ranges.samplerRanges;
        } else {
            ranges.descriptorHeapOffsets[i] = ranges.viewDescriptorCount++;
            list = &ranges.viewRanges;
        }
        // Descriptors take consecutive table positions, so a register that
        // continues the last range of its type can extend it.
        if (list->size() >= 2) {
            // Only the last range may grow. Extending an earlier one would shift the descriptors
            // of the ranges after it away from the positions already stored.
            D3D12_DESCRIPTOR_RANGE1& last = list->back();
            // Base plus count is the next register the range would cover. For uniforms at 0, 1, 2
            // and 4, the range starting at 1 with count 1 accepts register 2, then expects 3, so 4
            // starts a new range.
            if (last.RangeType == choice.type &&
                last.BaseShaderRegister + last.NumDescriptors == ranges.shaderRegisters[i]) {
                ++last.NumDescriptors;
                continue;
            }
        }
        D3D12_DESCRIPTOR_RANGE1 range = {};
        range.RangeType = choice.type;
        range.NumDescriptors = 1;
        range.BaseShaderRegister = ranges.shaderRegisters[i];
        range.RegisterSpace = kUnplacedRegisterSpace;
        range.Flags = choice.flags;
        // APPEND places the range directly after the one before it in the table, matching the
        // running counter, so no explicit offset has to be kept up to date when a range grows.
        range.OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;
        list->push_back(range);
    }
    return ranges;
}

}  // namespace velt::native::d3d12
