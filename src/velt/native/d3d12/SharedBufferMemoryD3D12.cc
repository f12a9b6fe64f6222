/*
 * Wraps a Direct3D 12 buffer resource that the application supplies as memory on which the device
 * creates its own buffers. An import first has its chain and the device feature checked in
 * Device::ImportSharedBufferMemoryImpl, then Create checks the resource and derives usage and size
 * from its heap and description. Beginning an access validates the fences passed in; ending one
 * returns the queue's shared fence paired with the serial to wait for. All of this rests on
 * mResource, which is set at construction and given up to the device in DestroyImpl.
 */
#include "velt/native/d3d12/SharedBufferMemoryD3D12.h"

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/QueueD3D.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"

namespace velt::native::d3d12 {

wgpu::BufferUsage SharedBufferUsageForHeap(D3D12_HEAP_TYPE heapType,
                                           uint64_t width,
                                           D3D12_RESOURCE_FLAGS flags) {
    // For upload and readback heaps the heap type alone decides: width and flags are not looked
    // at, so neither Uniform nor Storage is offered there.
    if (heapType == D3D12_HEAP_TYPE_UPLOAD) {
        return wgpu::BufferUsage::MapWrite | wgpu::BufferUsage::CopySrc;
    }
    if (heapType == D3D12_HEAP_TYPE_READBACK) {
        return wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst;
    }
    // None doubles as the refusal signal: Create turns it into a validation error, so a new heap
    // type must get its own branch above to be importable.
    if (heapType != D3D12_HEAP_TYPE_DEFAULT) {
        return wgpu::BufferUsage::None;
    }
    wgpu::BufferUsage usage = wgpu::BufferUsage::CopySrc | wgpu::BufferUsage::CopyDst |
                              wgpu::BufferUsage::Index | wgpu::BufferUsage::Vertex |
                              wgpu::BufferUsage::Indirect | wgpu::BufferUsage::QueryResolve;
    if ((flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) != 0) {
        usage |= wgpu::BufferUsage::Storage;
    }
    // A width of 1024 is 4 * 256 and gains Uniform; 1000 leaves a remainder of 232 and does not.
    if (width % D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT == 0) {
        usage |= wgpu::BufferUsage::Uniform;
    }
    return usage;
}

// static
ResultOrError<Ref<SharedBufferMemory>> SharedBufferMemory::Create(
    Device* device,
    StringView label,
    const SharedBufferMemoryD3D12ResourceDescriptor* descriptor) {
    // Must come first, since the calls below dereference the pointer.
    VELT_INVALID_IF(descriptor->resource == nullptr, "D3D12 resource is missing.");
    ComPtr<ID3D12Resource> resource = static_cast<ID3D12Resource*>(descriptor->resource);

    ComPtr<ID3D12Device> resourceDevice;
    VELT_TRY(d3d::CheckHRESULTImpl(resource->GetDevice(__uuidof(ID3D12Device), &resourceDevice),
                                   "ID3D12Resource::GetDevice"));
    // Device identity is a plain pointer comparison, so a second ID3D12Device on the same adapter
    // is refused too.
    VELT_INVALID_IF(resourceDevice.Get() != device->GetD3D12Device(),
                    "The D3D12 device of the resource and the D3D12 device of %s must be same.",
                    static_cast<const DeviceBase*>(device));

    const D3D12_RESOURCE_DESC desc = ResourceDesc(resource.Get());
    // Has to precede the usage and size steps: Width counts bytes only for a buffer, while for a
    // texture it counts texels.
    VELT_INVALID_IF(desc.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER,
                    "Resource dimension (%d) was not Buffer", int(desc.Dimension));

    D3D12_HEAP_PROPERTIES heapProperties = {};
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    VELT_TRY(d3d::CheckHRESULTImpl(resource->GetHeapProperties(&heapProperties, &heapFlags),
                                   "ID3D12Resource::GetHeapProperties"));
    const wgpu::BufferUsage usage =
        SharedBufferUsageForHeap(heapProperties.Type, desc.Width, desc.Flags);
    VELT_INVALID_IF(usage == wgpu::BufferUsage::None,
                    "ID3D12Resources allocated on D3D12_HEAP_TYPE_CUSTOM heaps are not supported "
                    "by SharedBufferMemory.");

    SharedBufferMemoryProperties properties = {};
    properties.usage = static_cast<WGPUBufferUsage>(usage);
    properties.size = desc.Width;
    Ref<SharedBufferMemory> memory =
        AcquireRef(new SharedBufferMemory(device, label, properties, std::move(resource)));
    memory->Initialize();
    return memory;
}

SharedBufferMemory::SharedBufferMemory(Device* device,
                                       StringView label,
                                       const SharedBufferMemoryProperties& properties,
                                       ComPtr<ID3D12Resource> resource)
    : SharedBufferMemoryBase(device, label, properties), mResource(std::move(resource)) {}

SharedBufferMemory::~SharedBufferMemory() = default;

void SharedBufferMemory::DestroyImpl() {
    SharedBufferMemoryBase::DestroyImpl();
    // A resource already handed over is not handed over twice.
    if (mResource != nullptr) {
        static_cast<Device*>(GetDevice())->RetainUntilCompleted(std::move(mResource));
        // Leaves the member null whether or not the call above emptied it, which GetD3D12Resource
        // relies on.
        mResource.Reset();
    }
}

MaybeError SharedBufferMemory::BeginAccessImpl(
    BufferBase* buffer,
    const Unpacked<SharedBufferMemoryBeginAccessDescriptor>& descriptor) {
    VELT_TRY(ValidateNoExtensions(descriptor));
    // Only validates; nothing is waited for here. With no fences the loop does not run, so the
    // access may begin even without the fence feature.
    for (size_t i = 0; i < descriptor->fenceCount; ++i) {
        SharedFenceExportInfo exportInfo = {};
        VELT_TRY(FromAPI(descriptor->fences[i])->ExportInfo(&exportInfo));
        const auto type = static_cast<wgpu::SharedFenceType>(exportInfo.type);
        // The type is checked before the feature, so an unsupported fence reports its type even on
        // a device that also lacks the feature.
        VELT_INVALID_IF(type != wgpu::SharedFenceType::DXGISharedHandle,
                        "Unsupported fence type %s.", type);
        VELT_INVALID_IF(!GetDevice()->HasFeature(Feature::SharedFenceDXGISharedHandle),
                        "Required feature (%s) is missing.",
                        wgpu::FeatureName::SharedFenceDXGISharedHandle);
    }
    return {};
}

ResultOrError<PendingFence> SharedBufferMemory::EndAccessImpl(
    BufferBase* buffer,
    ExecutionSerial lastUsageSerial,
    const Unpacked<SharedBufferMemoryEndAccessState>& state) {
    VELT_TRY(ValidateNoExtensions(state));
    VELT_INVALID_IF(!GetDevice()->HasFeature(Feature::SharedFenceDXGISharedHandle),
                    "Required feature (%s) is missing.",
                    wgpu::FeatureName::SharedFenceDXGISharedHandle);
    Ref<SharedFenceBase> fence;
    // Can fail although the feature is enabled, when the queue cannot produce a shareable fence;
    // that error is passed on to the caller.
    VELT_TRY_ASSIGN(fence,
                    static_cast<d3d::Queue*>(GetDevice()->GetQueue())->GetOrCreateSharedFence());
    // The serial doubles as the fence value: the other user waits until the fence reaches it.
    return PendingFence{std::move(fence), uint64_t(lastUsageSerial)};
}

ResultOrError<Ref<BufferBase>> SharedBufferMemory::CreateBufferImpl(
    const Unpacked<BufferDescriptor>& descriptor) {
    Ref<Buffer> buffer;
    VELT_TRY_ASSIGN(buffer, Buffer::CreateForSharedMemory(this, descriptor));
    return Ref<BufferBase>(std::move(buffer));
}

// The device's buffer-memory import: an ID3D12Resource is the only kind.
ResultOrError<Ref<SharedBufferMemoryBase>> Device::ImportSharedBufferMemoryImpl(
    const SharedBufferMemoryDescriptor* descriptor) {
    Unpacked<SharedBufferMemoryDescriptor> unpacked;
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(descriptor));
    // One branch only: which one matched needs no answer.
    [[maybe_unused]] wgpu::SType type;
    VELT_TRY_ASSIGN(type,
                    ValidateBranches<Branch<SharedBufferMemoryD3D12ResourceDescriptor>>(unpacked));
    // Checked after the chain, so a malformed chain is reported first, whether or not the feature
    // is enabled.
    VELT_INVALID_IF(!HasFeature(Feature::SharedBufferMemoryD3D12Resource), "%s is not enabled.",
                    wgpu::FeatureName::SharedBufferMemoryD3D12Resource);
    Ref<SharedBufferMemory> memory;
    // The branch validated above is the resource struct, so Get finds it in the chain.
    VELT_TRY_ASSIGN(memory, SharedBufferMemory::Create(
                                this, descriptor->label,
                                unpacked.Get<SharedBufferMemoryD3D12ResourceDescriptor>()));
    return Ref<SharedBufferMemoryBase>(std::move(memory));
}

}  // namespace velt::native::d3d12
