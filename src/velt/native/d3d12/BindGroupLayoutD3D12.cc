// Direct3D 12 bind group layouts.
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "velt/foundation/Math.h"
#include "velt/native/Device.h"
#include "velt/native/Sampler.h"
#include "velt/native/d3d12/BindGroupD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/SamplerD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Slabs of about a page; a larger block gets a slab of its own.
constexpr uint32_t kBindGroupLayoutSlabSize = 4096;

// The table a binding's descriptor goes into, if any.
enum class DescriptorTableKind { None, View, Sampler };

// The defaults describe a binding that takes no descriptor. `rangeType` and `isBuffer` mean
// something only when `table` is not None.
struct BindingRangeInfo {
    DescriptorTableKind table = DescriptorTableKind::None;
    D3D12_DESCRIPTOR_RANGE_TYPE rangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    bool isBuffer = false;
};

// Decides the table and range type a binding is declared with. It has to stay in step with
// BindGroup::MakeViewDescriptorWrites: CBV goes with a constant-buffer view, SRV with a
// shader-resource view and UAV with an unordered-access view.
BindingRangeInfo RangeInfoOf(const BindingInfo& info) {
    switch (GetBindingInfoType(info)) {
        case BindingInfoType::Buffer: {
            const wgpu::BufferBindingType type =
                std::get<BufferBindingInfo>(info.bindingLayout).type;
            if (type == wgpu::BufferBindingType::Uniform) {
                return {DescriptorTableKind::View, D3D12_DESCRIPTOR_RANGE_TYPE_CBV, true};
            }
            if (type == wgpu::BufferBindingType::ReadOnlyStorage ||
                type == kInternalReadOnlyStorageBufferType) {
                return {DescriptorTableKind::View, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, true};
            }
            // Storage and the internal storage type.
            return {DescriptorTableKind::View, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, true};
        }
        case BindingInfoType::Texture:
            return {DescriptorTableKind::View, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, false};
        case BindingInfoType::StorageTexture: {
            const wgpu::StorageTextureAccess access =
                std::get<StorageTextureBindingInfo>(info.bindingLayout).access;
            // A read-only storage texture is read like a sampled one.
            if (access == wgpu::StorageTextureAccess::ReadOnly) {
                return {DescriptorTableKind::View, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, false};
            }
            return {DescriptorTableKind::View, D3D12_DESCRIPTOR_RANGE_TYPE_UAV, false};
        }
        case BindingInfoType::Sampler:
            return {DescriptorTableKind::Sampler, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, false};
        case BindingInfoType::StaticSampler:
        case BindingInfoType::ExternalTexture:
        case BindingInfoType::InputAttachment:
            // Static samplers live in the root signature. External textures
            // were expanded into their planes and parameters; input
            // attachments need a feature this backend does not offer.
            return {};
    }
    return {};
}

// Appends a one-descriptor range at `shaderRegister`, or grows the last
// range over it. The last range grows only once the list holds two ranges,
// so the first binding of a table keeps a range of its own.
void AddDescriptorRange(std::vector<D3D12_DESCRIPTOR_RANGE1>* ranges,
                        D3D12_DESCRIPTOR_RANGE_TYPE rangeType,
                        uint32_t shaderRegister,
                        D3D12_DESCRIPTOR_RANGE_FLAGS flags) {
    if (ranges->size() >= 2) {
        D3D12_DESCRIPTOR_RANGE1& last = ranges->back();
        // Growing needs the same type and the next register in line: a range covering registers 1
        // to 3 takes in register 4, while register 5 starts a new range because a range cannot
        // skip registers.
        if (last.RangeType == rangeType &&
            last.BaseShaderRegister + last.NumDescriptors == shaderRegister) {
            ++last.NumDescriptors;
            return;
        }
    }
    D3D12_DESCRIPTOR_RANGE1 range = {};
    range.RangeType = rangeType;
    range.NumDescriptors = 1;
    range.BaseShaderRegister = shaderRegister;
    range.RegisterSpace = kPlaceholderRegisterSpace;
    range.Flags = flags;
    // Appending places each range right after the one before it, so the running counters in the
    // constructor give the true table positions only while ranges are added in the same order as
    // offsets are handed out.
    range.OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;
    ranges->push_back(range);
}

// Static samplers are part of the root signature and use no heap descriptor. Their description
// lacks the free-form border color of a normal sampler and takes one of a few fixed colors, so
// that field is set here and the others are copied.
D3D12_STATIC_SAMPLER_DESC MakeStaticSamplerDesc(const D3D12_SAMPLER_DESC& sampler,
                                                uint32_t shaderRegister,
                                                wgpu::ShaderStage visibility) {
    D3D12_STATIC_SAMPLER_DESC desc = {};
    desc.Filter = sampler.Filter;
    desc.AddressU = sampler.AddressU;
    desc.AddressV = sampler.AddressV;
    desc.AddressW = sampler.AddressW;
    desc.MipLODBias = sampler.MipLODBias;
    desc.MaxAnisotropy = sampler.MaxAnisotropy;
    desc.ComparisonFunc = sampler.ComparisonFunc;
    desc.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
    desc.MinLOD = sampler.MinLOD;
    desc.MaxLOD = sampler.MaxLOD;
    desc.ShaderRegister = shaderRegister;
    desc.RegisterSpace = kPlaceholderRegisterSpace;
    desc.ShaderVisibility = ToD3D12ShaderVisibility(visibility);
    return desc;
}

// A block holds the object, padding up to a multiple of 8, then the binding data: an object of 204
// bytes would put the data at 208. AllocateBindGroup computes the same offset, so the two must
// change together.
uint32_t BindGroupBlockSize(size_t bindingDataSize) {
    return static_cast<uint32_t>(Align(sizeof(BindGroup), 8) + bindingDataSize);
}

}  // namespace

// D3D12 can name one stage or all of them, so a combination such as vertex and fragment becomes
// ALL. Compute and an empty visibility end there too.
D3D12_SHADER_VISIBILITY ToD3D12ShaderVisibility(wgpu::ShaderStage visibility) {
    if (visibility == wgpu::ShaderStage::Vertex) {
        return D3D12_SHADER_VISIBILITY_VERTEX;
    }
    if (visibility == wgpu::ShaderStage::Fragment) {
        return D3D12_SHADER_VISIBILITY_PIXEL;
    }
    return D3D12_SHADER_VISIBILITY_ALL;
}

Ref<BindGroupLayout> BindGroupLayout::Create(Device* device,
                                             const BindGroupLayoutDescriptor* descriptor) {
    return AcquireRef(new BindGroupLayout(device, descriptor));
}

// Gives each binding its register and, where it has one, its place in the view or sampler table.
// The block size can be computed in the initializer list because the base class, which knows the
// binding data size, is already constructed. The division gives the blocks per slab: 600-byte
// blocks fit 6 times into 4096, while a 5000-byte block gives 0 and is raised to 1.
BindGroupLayout::BindGroupLayout(Device* device, const BindGroupLayoutDescriptor* descriptor)
    : BindGroupLayoutInternalBase(device, descriptor),
      mBindGroupAllocator(static_cast<uint16_t>(std::clamp<size_t>(
                              kBindGroupLayoutSlabSize / BindGroupBlockSize(GetBindingDataSize()),
                              1,
                              UINT16_MAX)),
                          BindGroupBlockSize(GetBindingDataSize()),
                          8) {
    const BindingIndex bindingCount = GetBindingCount();
    const uint32_t dynamicBufferCount = GetDynamicBufferCount();
    // Bindings outside both tables, such as dynamic buffers and static samplers, keep the 0 set
    // here. It is not a position, so an offset means something only for a binding that has a
    // descriptor.
    mDescriptorHeapOffsets.resize(bindingCount, 0);
    mShaderRegisters.resize(bindingCount, 0);
    // Robust buffer access needs the descriptors' bounds to stay as they
    // were when a table was set.
    const D3D12_DESCRIPTOR_RANGE_FLAGS bufferFlags =
        device->IsRobustnessEnabled()
            ? D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE |
                  D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_STATIC_KEEPING_BUFFER_BOUNDS_CHECKS
            : D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE;

    for (BindingIndex index = 0; index < bindingCount; ++index) {
        const BindingInfo& info = GetBindingInfo(index);
        // The register is the binding number and not the index, so reordering the bindings inside
        // the layout does not change the registers. It is set before the early exits because
        // bindings without a table entry have a register too.
        mShaderRegisters[index] = info.binding;

        if (GetBindingInfoType(info) == BindingInfoType::StaticSampler) {
            const auto& staticSampler = std::get<StaticSamplerBindingInfo>(info.bindingLayout);
            const auto* sampler = static_cast<const Sampler*>(staticSampler.sampler.Get());
            mStaticSamplers.push_back(MakeStaticSamplerDesc(sampler->GetSamplerDescriptor(),
                                                            info.binding, info.visibility));
            continue;
        }
        // Dynamic buffers come first in index order and are left out of the tables, so they add
        // neither a range nor to the descriptor count.
        if (index < dynamicBufferCount) {
            continue;
        }
        const BindingRangeInfo range = RangeInfoOf(info);
        switch (range.table) {
            case DescriptorTableKind::None:
                break;
            case DescriptorTableKind::Sampler:
                // Samplers are counted apart from views because D3D12 keeps them in a heap type of
                // their own; both tables therefore start at offset 0.
                mDescriptorHeapOffsets[index] = mSamplerDescriptorCount++;
                AddDescriptorRange(&mSamplerDescriptorRanges, range.rangeType, info.binding,
                                   D3D12_DESCRIPTOR_RANGE_FLAG_NONE);
                break;
            case DescriptorTableKind::View:
                mDescriptorHeapOffsets[index] = mViewDescriptorCount++;
                AddDescriptorRange(
                    &mViewDescriptorRanges, range.rangeType, info.binding,
                    range.isBuffer ? bufferFlags : D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE);
                break;
        }
    }

    // Validation keeps a group within 1000 bindings; with validation
    // skipped a larger one finds no allocator, and its bind groups fail.
    GuardedCpuDescriptorAllocator* allocator =
        mViewDescriptorCount > 0 ? device->GetViewCpuAllocator(mViewDescriptorCount) : nullptr;
    // The increment is kept so that writing descriptors needs no allocator lock. Without an
    // allocator it is never used, since AllocateBindGroup fails before a group exists.
    if (allocator != nullptr) {
        mViewDescriptorSizeIncrement =
            allocator->Use([](CpuDescriptorAllocator* cpu) { return cpu->GetSizeIncrement(); });
    }
}

BindGroupLayout::~BindGroupLayout() = default;

Device* BindGroupLayout::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

// Takes the CPU descriptors first and the block second, and undoes the first when the second
// fails. The group returned has no bindings yet; BindGroup::Create fills them in.
ResultOrError<Ref<BindGroup>> BindGroupLayout::AllocateBindGroup(
    Device* device,
    const BindGroupDescriptor* descriptor) {
    // Stays invalid when the layout has no views, which later tells ReleaseCPUDescriptors that
    // there is nothing to return.
    CpuDescriptorRange viewAllocation;
    if (mViewDescriptorCount > 0) {
        GuardedCpuDescriptorAllocator* allocator =
            device->GetViewCpuAllocator(mViewDescriptorCount);
        if (allocator == nullptr) {
            return VELT_INTERNAL_ERROR(
                "A bind group of %u view descriptors is larger than a bind group can be.",
                mViewDescriptorCount);
        }
        VELT_TRY_ASSIGN(viewAllocation, allocator->Use([](CpuDescriptorAllocator* cpu) {
            return cpu->AllocateDescriptors();
        }));
    }
    void* block = nullptr;
    {
        // The lock covers the slab allocator alone. Clearing and constructing happen outside it,
        // because the block already belongs to this call.
        std::lock_guard<std::mutex> lock(mBindGroupAllocatorMutex);
        block = mBindGroupAllocator.Allocate();
    }
    if (block == nullptr) {
        ReleaseCPUDescriptors(&viewAllocation);
        return VELT_OUT_OF_MEMORY_ERROR("Out of memory allocating a bind group.");
    }
    // Every reference slot of the binding data must read as empty until the
    // frontend fills it.
    void* bindingData = static_cast<char*>(block) + Align(sizeof(BindGroup), 8);
    std::memset(bindingData, 0, GetBindingDataSize());
    // Constructed in place, so the object begins at the block's own address, and
    // DeallocateBindGroup can pass the group pointer back as the block.
    return AcquireRef(new (block) BindGroup(device, descriptor, viewAllocation, bindingData));
}

// Runs after the destructor, so the pointer serves as an address and the object behind it must not
// be read.
void BindGroupLayout::DeallocateBindGroup(BindGroup* bindGroup) {
    std::lock_guard<std::mutex> lock(mBindGroupAllocatorMutex);
    mBindGroupAllocator.Deallocate(bindGroup);
}

// Looks the allocator up by the same view count that AllocateBindGroup used, so the range returns
// to where it came from. The check comes first because an invalid range may belong to a layout for
// which no allocator exists.
void BindGroupLayout::ReleaseCPUDescriptors(CpuDescriptorRange* range) {
    if (!range->IsValid()) {
        return;
    }
    ToBackend()
        ->GetViewCpuAllocator(mViewDescriptorCount)
        ->Use([&](CpuDescriptorAllocator* allocator) { allocator->ReleaseDescriptors(range); });
}

// Takes the same mutex as allocation and deallocation, so slabs are not given up while another
// thread is taking or returning a block.
void BindGroupLayout::ReduceMemoryUsage() {
    std::lock_guard<std::mutex> lock(mBindGroupAllocatorMutex);
    mBindGroupAllocator.ReleaseEmptySlabs();
}

}  // namespace velt::native::d3d12
