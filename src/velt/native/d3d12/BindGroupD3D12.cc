// Direct3D 12 bind groups.
#include "velt/native/d3d12/BindGroupD3D12.h"

#include <utility>
#include <variant>

#include "velt/foundation/Math.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/SamplerHeapCacheD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {

namespace {

// D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT: a constant-buffer view's
// size is a multiple of it.
constexpr uint64_t kConstantBufferViewSizeAlignment = 256;

// A raw view counts in 32-bit words, so the byte offset and byte size are both divided by 4:
// offset 256 with size 40 becomes first element 64 and 10 elements. The division drops any
// remainder, so the view covers the bound range exactly only when both values are multiples of 4.
D3D12_UNORDERED_ACCESS_VIEW_DESC RawBufferUnorderedAccessViewDesc(uint64_t offset, uint64_t size) {
    D3D12_UNORDERED_ACCESS_VIEW_DESC desc = {};
    // D3D12 accepts the raw flag only together with the R32_TYPELESS format and a structure stride
    // of zero, so these fields have to change together.
    desc.Format = DXGI_FORMAT_R32_TYPELESS;
    desc.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    desc.Buffer.FirstElement = offset / 4;
    desc.Buffer.NumElements = static_cast<UINT>(size / 4);
    desc.Buffer.StructureByteStride = 0;
    desc.Buffer.CounterOffsetInBytes = 0;
    desc.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
    return desc;
}

// Uses the same word arithmetic as the unordered-access variant, so a buffer range has the same
// element numbering whether a shader binds it read-only or read-write.
D3D12_SHADER_RESOURCE_VIEW_DESC RawBufferShaderResourceViewDesc(uint64_t offset, uint64_t size) {
    D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = DXGI_FORMAT_R32_TYPELESS;
    desc.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    // The mapping has to be set explicitly: left at zero, it would route all four components to
    // the first one in memory.
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    desc.Buffer.FirstElement = offset / 4;
    desc.Buffer.NumElements = static_cast<UINT>(size / 4);
    desc.Buffer.StructureByteStride = 0;
    desc.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
    return desc;
}

}  // namespace

// Allocation comes first, then the bindings are filled in, and the sampler table comes last
// because the cache is handed the group itself and needs its bindings in place. A failure at a
// later step returns early and drops the only reference held here, which takes the half-built
// group down with it.
ResultOrError<Ref<BindGroup>> BindGroup::Create(Device* device,
                                                const BindGroupDescriptor* descriptor) {
    auto* layout =
        static_cast<BindGroupLayout*>(FromAPI(descriptor->layout)->GetInternalBindGroupLayout());
    Ref<BindGroup> bindGroup;
    VELT_TRY_ASSIGN(bindGroup, layout->AllocateBindGroup(device, descriptor));
    VELT_TRY(bindGroup->InitializeBindings(descriptor));
    // A group without sampler descriptors gets no cache entry; the sampler methods below treat the
    // null entry as nothing to copy.
    if (layout->GetSamplerDescriptorCount() > 0) {
        Ref<SamplerHeapCacheEntry> entry;
        VELT_TRY_ASSIGN(entry, device->GetSamplerHeapCache()->GetOrCreate(bindGroup.Get()));
        bindGroup->AttachSamplerTable(std::move(entry));
    }
    return bindGroup;
}

// The group takes charge of `viewAllocation`: it stays valid for the group's life and goes back to
// the layout in DestroyImpl.
BindGroup::BindGroup(Device* device,
                     const BindGroupDescriptor* descriptor,
                     CpuDescriptorRange viewAllocation,
                     void* bindingData)
    : BindGroupBase(device, descriptor, bindingData), mCpuViewAllocation(viewAllocation) {}

BindGroup::~BindGroup() = default;

BindGroupLayout* BindGroup::GetD3D12Layout() const {
    return static_cast<BindGroupLayout*>(GetLayout());
}

Device* BindGroup::ToBackend() const {
    return static_cast<Device*>(GetDevice());
}

// Reads the bound resources, so the bindings must already be filled in. It only builds
// descriptions and touches no heap; InitializeImpl turns them into descriptors. The view kind
// chosen here must match the range type the layout picked for the same binding, or the root
// signature would declare a different descriptor than the table holds.
std::vector<ViewDescriptorWrite> BindGroup::MakeViewDescriptorWrites() const {
    const BindGroupLayout* layout = GetD3D12Layout();
    const absl::Span<const uint32_t> offsets = layout->GetBindingTableOffsets();
    std::vector<ViewDescriptorWrite> writes;
    // Dynamic buffers occupy the lowest binding indices and have no place in the table, so the
    // walk starts after them.
    for (BindingIndex index = layout->GetDynamicBufferCount(); index < layout->GetBindingCount();
         ++index) {
        const BindingInfo& info = layout->GetBindingInfo(index);
        ViewDescriptorWrite write;
        // The table offset, not the position in `writes`, decides where the descriptor lands; the
        // two drift apart as soon as a binding is skipped.
        write.tableOffset = offsets[index];
        switch (GetBindingInfoType(info)) {
            case BindingInfoType::Buffer: {
                const BufferBinding binding = GetBindingAsBufferBinding(index);
                auto* buffer = static_cast<Buffer*>(binding.buffer);
                if (buffer->GetD3D12Resource() == nullptr) {
                    // Destroyed: a submission using the group fails before
                    // the descriptor could be read.
                    continue;
                }
                const wgpu::BufferBindingType type =
                    std::get<BufferBindingInfo>(info.bindingLayout).type;
                if (type == wgpu::BufferBindingType::Uniform) {
                    write.kind = ViewDescriptorWrite::ViewKind::ConstantBuffer;
                    write.constantBuffer.BufferLocation = buffer->GetGpuAddress() + binding.offset;
                    // Uniform buffers are allocated in multiples of 256 and
                    // bound at offsets of 256, so the rounded view stays
                    // inside the allocation.
                    write.constantBuffer.SizeInBytes =
                        static_cast<UINT>(Align(binding.size, kConstantBufferViewSizeAlignment));
                } else if (type == wgpu::BufferBindingType::ReadOnlyStorage ||
                           type == kInternalReadOnlyStorageBufferType) {
                    write.kind = ViewDescriptorWrite::ViewKind::ShaderResource;
                    write.resource = buffer->GetD3D12Resource();
                    write.shaderResource =
                        RawBufferShaderResourceViewDesc(binding.offset, binding.size);
                } else {
                    write.kind = ViewDescriptorWrite::ViewKind::UnorderedAccess;
                    write.resource = buffer->GetD3D12Resource();
                    write.unorderedAccess =
                        RawBufferUnorderedAccessViewDesc(binding.offset, binding.size);
                }
                break;
            }
            case BindingInfoType::Texture:
            case BindingInfoType::StorageTexture: {
                auto* view = static_cast<TextureView*>(GetBindingAsTextureView(index));
                auto* texture = static_cast<Texture*>(view->GetTexture());
                // A destroyed texture is skipped like a destroyed buffer, leaving a hole in the
                // table while later bindings keep their positions.
                if (texture->GetD3D12Resource() == nullptr) {
                    continue;
                }
                write.resource = texture->GetD3D12Resource();
                // The type test has to come first: it short-circuits the std::get, which would
                // throw for a sampled texture because the variant then holds another alternative.
                const bool readOnly =
                    GetBindingInfoType(info) == BindingInfoType::Texture ||
                    std::get<StorageTextureBindingInfo>(info.bindingLayout).access ==
                        wgpu::StorageTextureAccess::ReadOnly;
                if (readOnly) {
                    write.kind = ViewDescriptorWrite::ViewKind::ShaderResource;
                    write.shaderResource = view->GetShaderResourceViewDesc();
                } else {
                    write.kind = ViewDescriptorWrite::ViewKind::UnorderedAccess;
                    write.unorderedAccess = view->MakeUnorderedAccessViewDesc();
                }
                break;
            }
            case BindingInfoType::Sampler:
            case BindingInfoType::StaticSampler:
            case BindingInfoType::ExternalTexture:
            case BindingInfoType::InputAttachment:
                // Samplers come from the sampler heap cache, static samplers
                // from the root signature; the others never reach a layout
                // of this backend.
                continue;
        }
        writes.push_back(write);
    }
    return writes;
}

// Fills the CPU-only block from the descriptions, then records the dynamic storage lengths.
// Nothing here touches a shader-visible heap; that copy waits until CopyViewsToShaderVisibleHeap
// is called.
MaybeError BindGroup::InitializeImpl() {
    const BindGroupLayout* layout = GetD3D12Layout();
    ID3D12Device* d3d12Device = ToBackend()->GetD3D12Device();
    const uint32_t increment = layout->GetViewDescriptorSizeIncrement();
    for (const ViewDescriptorWrite& write : MakeViewDescriptorWrites()) {
        const D3D12_CPU_DESCRIPTOR_HANDLE handle =
            mCpuViewAllocation.OffsetFrom(increment, write.tableOffset);
        switch (write.kind) {
            case ViewDescriptorWrite::ViewKind::ConstantBuffer:
                d3d12Device->CreateConstantBufferView(&write.constantBuffer, handle);
                break;
            case ViewDescriptorWrite::ViewKind::ShaderResource:
                d3d12Device->CreateShaderResourceView(write.resource, &write.shaderResource,
                                                      handle);
                break;
            case ViewDescriptorWrite::ViewKind::UnorderedAccess:
                // The null argument is the counter resource: these views have no append or consume
                // counter, which agrees with the zero counter offset in the description.
                d3d12Device->CreateUnorderedAccessView(write.resource, nullptr,
                                                       &write.unorderedAccess, handle);
                break;
        }
    }

    // Root constants tell shaders the lengths of dynamic storage buffers,
    // which have no descriptor to carry them.
    for (BindingIndex index = 0; index < layout->GetDynamicBufferCount(); ++index) {
        const BindingInfo& info = layout->GetBindingInfo(index);
        if (std::get<BufferBindingInfo>(info.bindingLayout).type !=
            wgpu::BufferBindingType::Uniform) {
            // Uniform buffers are left out, so a position in this list is not a binding index.
            // With dynamic storage, uniform and read-only storage buffers of 52, 256 and 300
            // bytes, the list is 52, 300.
            mDynamicStorageBufferLengths.push_back(
                static_cast<uint32_t>(GetBindingAsBufferBinding(index).size));
        }
    }
    return {};
}

// Returning false leaves no copy behind, so the call can be repeated once the ring has moved to
// another heap. A group without views never reaches the ring, and its table start stays at the
// default handle.
bool BindGroup::CopyViewsToShaderVisibleHeap(GuardedDescriptorRing* ring) {
    const uint32_t count = GetD3D12Layout()->GetViewDescriptorCount();
    if (count == 0) {
        return true;
    }
    Device* device = ToBackend();
    const ExecutionSerial pending = device->GetD3D12Queue()->GetNextSubmitSerial();
    // One lock for the check and the copy: nothing else can take the range
    // in between.
    return ring->Use([&](ShaderVisibleDescriptorRing* visible) {
        // A copy made earlier is reused as long as the ring still vouches for it, so binding the
        // same group repeatedly costs one copy per heap rather than one per use.
        if (visible->IsStillValid(mGpuViewAllocation)) {
            return true;
        }
        D3D12_CPU_DESCRIPTOR_HANDLE destination = {0};
        if (!visible->AllocateDescriptors(count, pending, &destination, &mGpuViewAllocation)) {
            return false;
        }
        // The block is copied whole, in one contiguous run, so each table offset means the same in
        // both heaps. D3D12 requires the source to be in a heap that is not shader-visible, which
        // is why the CPU block exists.
        device->GetD3D12Device()->CopyDescriptorsSimple(count, destination,
                                                        mCpuViewAllocation.GetBaseHandle(),
                                                        D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
        return true;
    });
}

bool BindGroup::CopySamplersToShaderVisibleHeap(GuardedDescriptorRing* ring) {
    if (mSamplerHeapCacheEntry == nullptr) {
        return true;
    }
    return mSamplerHeapCacheEntry->CopyToShaderVisibleHeap(ToBackend(), ring);
}

// Zero stands for a group without samplers. Otherwise the handle belongs to the cache entry, so
// groups sharing an entry also share one table.
D3D12_GPU_DESCRIPTOR_HANDLE BindGroup::GetSamplerTableStart() const {
    return mSamplerHeapCacheEntry != nullptr ? mSamplerHeapCacheEntry->GetBaseDescriptor()
                                             : D3D12_GPU_DESCRIPTOR_HANDLE{0};
}

void BindGroup::AttachSamplerTable(Ref<SamplerHeapCacheEntry> entry) {
    mSamplerHeapCacheEntry = std::move(entry);
}

// The descriptors go back here and not in the destructor. A group without views holds an invalid
// range, which the layout ignores.
void BindGroup::DestroyImpl() {
    BindGroupBase::DestroyImpl();
    GetD3D12Layout()->ReleaseCPUDescriptors(&mCpuViewAllocation);
}

void BindGroup::DestroySelf() {
    // The layout owns the block, so it must outlive the destructor.
    Ref<BindGroupLayout> layout = GetD3D12Layout();
    // After this call the object is gone while its memory remains, since the class's operator
    // delete does nothing. The next line therefore uses `this` only as the address of the block.
    ApiObjectBase::DestroySelf();
    layout->DeallocateBindGroup(this);
}

}  // namespace velt::native::d3d12
