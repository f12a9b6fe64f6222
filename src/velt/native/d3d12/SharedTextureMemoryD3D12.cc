/*
 * Turns a shared D3D12 texture into memory that textures can be created on, and brackets their use
 * with begin and end access. An import opens the handle, optionally obtains a keyed mutex through
 * D3D11On12, validates the resource's own description and derives size, format and usage from it.
 * BeginAccessImpl and EndAccessImpl add D3D12 state handling around the shared D3D base class,
 * which does the remaining access work. On destruction the resource is handed to the device until
 * pending work completes.
 */
#include "velt/native/d3d12/SharedTextureMemoryD3D12.h"

#include <d3d11on12.h>

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Formatter.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/TextureD3D12.h"

namespace velt::native::d3d12 {

// Accepts a single-sample 2D texture with one layer and one mip level, created for simultaneous
// access. The size limits are inclusive: with a limit of 8192, a width of 8192 passes and 8193 is
// an error. CreateFromResource relies on the width check when it narrows the 64-bit Width to 32
// bits.
MaybeError ValidateSharedTextureResourceDesc(const D3D12_RESOURCE_DESC& desc,
                                             uint32_t maxTextureDimension2D) {
    VELT_INVALID_IF(desc.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                    "Resource dimension (%d) was not Texture2D", int(desc.Dimension));
    VELT_INVALID_IF(desc.DepthOrArraySize != 1, "Resource DepthOrArraySize (%d) was not 1",
                    int(desc.DepthOrArraySize));
    VELT_INVALID_IF(desc.MipLevels != 1, "Resource MipLevels (%d) was not 1", int(desc.MipLevels));
    VELT_INVALID_IF(desc.SampleDesc.Count != 1, "Resource SampleDesc.Count (%d) was not 1",
                    int(desc.SampleDesc.Count));
    VELT_INVALID_IF(desc.Width > maxTextureDimension2D,
                    "Resource Width (%u) exceeds maxTextureDimension2D (%u).", desc.Width,
                    maxTextureDimension2D);
    VELT_INVALID_IF(desc.Height > maxTextureDimension2D,
                    "Resource Height (%u) exceeds maxTextureDimension2D (%u).", desc.Height,
                    maxTextureDimension2D);
    VELT_INVALID_IF((desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS) == 0,
                    "Resource did not have D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS flag");
    return {};
}

// Copy and sampling usages are granted whatever the flags are; storage and render usages each need
// their resource flag. For example, ALLOW_RENDER_TARGET with ALLOW_SIMULTANEOUS_ACCESS gives
// CopySrc, CopyDst, TextureBinding and RenderAttachment, but not StorageBinding.
wgpu::TextureUsage SharedTextureUsageForFlags(D3D12_RESOURCE_FLAGS flags) {
    wgpu::TextureUsage usage = wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst |
                               wgpu::TextureUsage::TextureBinding;
    if ((flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) != 0) {
        usage |= wgpu::TextureUsage::StorageBinding;
    }
    if ((flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) != 0) {
        usage |= wgpu::TextureUsage::RenderAttachment;
    }
    return usage;
}

// static
ResultOrError<Ref<SharedTextureMemory>> SharedTextureMemory::Create(
    Device* device,
    StringView label,
    const SharedTextureMemoryDXGISharedHandleDescriptor* descriptor) {
    VELT_INVALID_IF(descriptor->handle == nullptr, "shared HANDLE is missing.");
    ComPtr<ID3D12Resource> resource;
    // Stays null unless the descriptor asks for a keyed mutex, and is passed on as null in that
    // case.
    Ref<d3d::KeyedMutex> keyedMutex;
    VELT_TRY(device->ImportSharedHandleResource(descriptor->handle, descriptor->useKeyedMutex != 0,
                                                &resource, &keyedMutex));
    return CreateFromResource(device, label, std::move(resource), std::move(keyedMutex));
}

// static
ResultOrError<Ref<SharedTextureMemory>> SharedTextureMemory::CreateFromResourceForTesting(
    Device* device,
    ComPtr<ID3D12Resource> resource) {
    return CreateFromResource(device, kNullStringView, std::move(resource), nullptr);
}

// static
ResultOrError<Ref<SharedTextureMemory>> SharedTextureMemory::CreateFromResource(
    Device* device,
    StringView label,
    ComPtr<ID3D12Resource> resource,
    Ref<d3d::KeyedMutex> keyedMutex) {
    // The properties come from the resource itself, not from anything the caller claims about it.
    // The description is read here, before the resource is moved into the new object.
    const D3D12_RESOURCE_DESC desc = ResourceDesc(resource.Get());
    VELT_TRY(ValidateSharedTextureResourceDesc(desc,
                                               device->GetLimits().standard.maxTextureDimension2D));
    wgpu::TextureFormat format;
    // A DXGI format with no matching uncompressed color format returns its error here, before any
    // object exists.
    VELT_TRY_ASSIGN(format, d3d::FromUncompressedColorDXGITextureFormat(desc.Format));

    SharedTextureMemoryProperties properties = {};
    properties.usage = static_cast<WGPUTextureUsage>(SharedTextureUsageForFlags(desc.Flags));
    // The cast cannot lose bits, since validation has bounded Width by a 32-bit limit. The depth
    // of 1 matches the single layer required there.
    properties.size = {static_cast<uint32_t>(desc.Width), desc.Height, 1};
    properties.format = static_cast<WGPUTextureFormat>(format);
    Ref<SharedTextureMemory> memory = AcquireRef(new SharedTextureMemory(
        device, label, properties, std::move(resource), std::move(keyedMutex)));
    // Runs only once a Ref holds the fully constructed object, and before any caller can see it.
    memory->Initialize();
    return memory;
}

SharedTextureMemory::SharedTextureMemory(Device* device,
                                         StringView label,
                                         const SharedTextureMemoryProperties& properties,
                                         ComPtr<ID3D12Resource> resource,
                                         Ref<d3d::KeyedMutex> keyedMutex)
    : d3d::SharedTextureMemory(device, label, properties),
      mResource(std::move(resource)),
      mKeyedMutex(std::move(keyedMutex)) {}

SharedTextureMemory::~SharedTextureMemory() = default;

// The resource may still be in use by submitted work, so the device takes it over until that work
// completes. The keyed mutex reference is simply dropped. The null test makes a second pass
// harmless for the resource.
void SharedTextureMemory::DestroyImpl() {
    d3d::SharedTextureMemory::DestroyImpl();
    if (mResource != nullptr) {
        static_cast<Device*>(GetDevice())->RetainUntilCompleted(std::move(mResource));
        mResource.Reset();
    }
    mKeyedMutex = nullptr;
}

MaybeError SharedTextureMemory::BeginAccessImpl(
    TextureBase* texture,
    const Unpacked<SharedTextureMemoryBeginAccessDescriptor>& descriptor) {
    // The base goes first: if it refuses the access, the texture's swapchain flag and tracked
    // states stay as they were.
    VELT_TRY(d3d::SharedTextureMemory::BeginAccessImpl(texture, descriptor));
    Texture* d3d12Texture = static_cast<Texture*>(texture);
    // The chained struct is optional. Without it the texture keeps the flag it already has, rather
    // than having it cleared.
    if (const auto* swapchainState = descriptor.Get<SharedTextureMemoryD3DSwapchainBeginState>()) {
        d3d12Texture->SetSwapChainFlag(swapchainState->isSwapchain != 0);
    }
    // Done at each successful begin, so states tracked during an earlier access do not carry over
    // into this one.
    d3d12Texture->ResetStateTracking();
    return {};
}

ResultOrError<PendingFence> SharedTextureMemory::EndAccessImpl(
    TextureBase* texture,
    ExecutionSerial lastUsageSerial,
    const Unpacked<SharedTextureMemoryEndAccessState>& state) {
    // The texture is notified before the base ends the access and yields the pending fence, so
    // keep this order when adding steps.
    static_cast<Texture*>(texture)->NotifyPresentToSharingContract();
    return d3d::SharedTextureMemory::EndAccessImpl(texture, lastUsageSerial, state);
}

ResultOrError<Ref<TextureBase>> SharedTextureMemory::CreateTextureImpl(
    const Unpacked<TextureDescriptor>& descriptor) {
    Ref<Texture> texture;
    // The texture is built on this memory object, which supplies the resource, instead of
    // allocating one of its own.
    VELT_TRY_ASSIGN(texture, Texture::CreateOnSharedMemory(this, descriptor));
    return Ref<TextureBase>(std::move(texture));
}

// The device's texture-memory import: a DXGI shared handle is the only kind.
ResultOrError<Ref<SharedTextureMemoryBase>> Device::ImportSharedTextureMemoryImpl(
    const SharedTextureMemoryDescriptor* descriptor) {
    Unpacked<SharedTextureMemoryDescriptor> unpacked;
    // Unpacking and branch validation precede the feature check, so chain errors are reported
    // first.
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(descriptor));
    // One branch only: which one matched needs no answer.
    [[maybe_unused]] wgpu::SType type;
    VELT_TRY_ASSIGN(
        type, ValidateBranches<Branch<SharedTextureMemoryDXGISharedHandleDescriptor>>(unpacked));
    VELT_INVALID_IF(!HasFeature(Feature::SharedTextureMemoryDXGISharedHandle), "%s is not enabled.",
                    wgpu::FeatureName::SharedTextureMemoryDXGISharedHandle);
    Ref<SharedTextureMemory> memory;
    VELT_TRY_ASSIGN(memory, SharedTextureMemory::Create(
                                this, descriptor->label,
                                unpacked.Get<SharedTextureMemoryDXGISharedHandleDescriptor>()));
    return Ref<SharedTextureMemoryBase>(std::move(memory));
}

// Opens the handle as a D3D12 resource and, on request, finds its keyed mutex. The resource is
// written first and stays written if a later mutex step fails, so callers must go by the returned
// error. Without useKeyedMutex the mutex output is left untouched.
MaybeError Device::ImportSharedHandleResource(HANDLE handle,
                                              bool useKeyedMutex,
                                              ComPtr<ID3D12Resource>* resource,
                                              Ref<d3d::KeyedMutex>* keyedMutex) {
    // ReleaseAndGetAddressOf drops whatever the output pointer held before, so reusing a filled
    // ComPtr does not leak a reference.
    VELT_TRY(
        d3d::CheckHRESULTImpl(mD3D12Device->OpenSharedHandle(
                                  handle, __uuidof(ID3D12Resource),
                                  reinterpret_cast<void**>(resource->ReleaseAndGetAddressOf())),
                              "D3D12 opening shared handle"));
    if (!useKeyedMutex) {
        return {};
    }
    // D3D12 resources do not expose IDXGIKeyedMutex, so the resource is wrapped as a D3D11
    // texture, through which the interface can be queried.
    ComPtr<ID3D11On12Device> d3d11On12Device;
    VELT_TRY_ASSIGN(d3d11On12Device, EnsureD3D11On12Device());
    D3D11_RESOURCE_FLAGS flags = {};
    // The wrapper exists only to reach the mutex, so no bind or CPU access is requested.
    flags.BindFlags = 0;
    flags.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    flags.CPUAccessFlags = 0;
    flags.StructureByteStride = 0;
    ComPtr<ID3D11Texture2D> wrapped;
    // COMMON is given as both the in and the out state, so the wrapper asks for no state change
    // between acquire and release.
    VELT_TRY(d3d::CheckHRESULTImpl(
        d3d11On12Device->CreateWrappedResource(resource->Get(), &flags, D3D12_RESOURCE_STATE_COMMON,
                                               D3D12_RESOURCE_STATE_COMMON,
                                               __uuidof(ID3D11Texture2D), &wrapped),
        "Failed to create wrapped D3D11on12 resource"));
    ComPtr<IDXGIKeyedMutex> dxgiKeyedMutex;
    // A failed query is reported as a validation error, not as an HRESULT error like the calls
    // above. The queried interface holds its own COM reference, so the mutex outlives the local
    // wrapper pointer.
    VELT_INVALID_IF(FAILED(wrapped.As(&dxgiKeyedMutex)),
                    "Failed to retrieve DXGI keyed mutex when expected");
    *keyedMutex = AcquireRef(new d3d::KeyedMutex(this, std::move(dxgiKeyedMutex)));
    return {};
}

}  // namespace velt::native::d3d12
