// Direct3D 11 shared texture memory: the checks of an imported texture, its
// properties, and the textures made on it.
#include "velt/native/d3d11/SharedTextureMemoryD3D11.h"

#include <utility>

#include "velt/native/ChainUtils.h"
#include "velt/native/DeviceFormat.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {

using Microsoft::WRL::ComPtr;

// Reads the description once, refuses what cannot be imported, then maps the rest to WebGPU terms.
// Both Create overloads call it before they construct the memory, so a refused texture leaves no
// object behind. A 16x8 single-layer RGBA8 texture with the shader-resource and render-target
// flags comes out as {16, 8, 1} with both copy usages, TextureBinding and RenderAttachment.
ResultOrError<SharedTextureMemoryProperties> PropertiesFromD3D11Texture(Device* device,
                                                                        ID3D11Texture2D* texture,
                                                                        bool isSharedWithHandle) {
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    // Layers of a texture of the device's own can be viewed one at a time;
    // another process's handle must stand for one image.
    VELT_INVALID_IF(isSharedWithHandle && desc.ArraySize != 1,
                    "Resource shared with HANDLE, the ArraySize (%d) was not 1",
                    int(desc.ArraySize));
    VELT_INVALID_IF(desc.MipLevels != 1, "Resource MipLevels (%d) was not 1", int(desc.MipLevels));
    VELT_INVALID_IF(desc.SampleDesc.Count != 1, "Resource SampleDesc.Count (%d) was not 1",
                    int(desc.SampleDesc.Count));
    // The bound is the limit of this WebGPU device and is inclusive: with a limit of 8192, a width
    // of 8192 passes and 8193 is refused.
    const uint32_t maxDimension = device->GetLimits().standard.maxTextureDimension2D;
    VELT_INVALID_IF(desc.Width > maxDimension,
                    "Resource Width (%u) exceeds maxTextureDimension2D (%u).", desc.Width,
                    maxDimension);
    VELT_INVALID_IF(desc.Height > maxDimension,
                    "Resource Height (%u) exceeds maxTextureDimension2D (%u).", desc.Height,
                    maxDimension);
    // Left unset here because a failed conversion returns at once: BC1 (DXGI format 47), being
    // compressed, ends the function on the next line.
    wgpu::TextureFormat format;
    VELT_TRY_ASSIGN(format, d3d::FromUncompressedColorDXGITextureFormat(desc.Format));

    if (isSharedWithHandle) {
        const Format* internalFormat = nullptr;
        // The lookup has to come first: it supplies the pointer dereferenced below, and it refuses
        // a format this device has not enabled. NV12 without the multi-planar feature therefore
        // fails here even where tier 2 is supported.
        VELT_TRY_ASSIGN(internalFormat, device->GetInternalFormat(format));
        VELT_INVALID_IF(internalFormat->IsMultiPlanar() &&
                            !device->GetDeviceInfo().supportsSharedResourceCapabilityTier2,
                        "Resource Format (%s) with HANDLE is only supported if the D3D11 device "
                        "supports D3D11_SHARED_RESOURCE_TIER_2",
                        format);
        // Without fences the other user's writes are ordered by the keyed
        // mutex alone.
        ComPtr<IDXGIKeyedMutex> keyedMutex;
        // The query runs only when the toggle is on, since && stops at a false left side. The
        // interface it yields is just proof and is dropped at the end of the block; the
        // constructor queries again for the one it keeps.
        VELT_INVALID_IF(device->IsToggleEnabled(Toggle::D3d11DisableFence) &&
                            FAILED(texture->QueryInterface(__uuidof(IDXGIKeyedMutex), &keyedMutex)),
                        "Shared Resource must be created with a keyed mutex when D3D11 Fences are "
                        "disabled.");
    }

    // Direct3D 11 has no bind flag for copies, so both copy usages are granted unconditionally. A
    // texture with BindFlags 0 ends up with exactly these two.
    wgpu::TextureUsage usage = wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst;
    if ((desc.BindFlags & D3D11_BIND_SHADER_RESOURCE) != 0) {
        usage |= wgpu::TextureUsage::TextureBinding;
    }
    if ((desc.BindFlags & D3D11_BIND_RENDER_TARGET) != 0) {
        usage |= wgpu::TextureUsage::RenderAttachment;
    }
    if ((desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) != 0) {
        usage |= wgpu::TextureUsage::StorageBinding;
    }
    SharedTextureMemoryProperties properties = {};
    properties.usage = static_cast<WGPUTextureUsage>(usage);
    // The array size becomes depthOrArrayLayers: six layers of 16x8 give {16, 8, 6}. For a handle
    // it is 1 by now.
    properties.size = {desc.Width, desc.Height, desc.ArraySize};
    properties.format = static_cast<WGPUTextureFormat>(format);
    return properties;
}

// static
ResultOrError<Ref<SharedTextureMemory>> SharedTextureMemory::Create(
    Device* device,
    StringView label,
    const SharedTextureMemoryD3D11Texture2DDescriptor* descriptor) {
    VELT_INVALID_IF(descriptor->texture == nullptr, "D3D11 texture is missing.");
    // The cast checks nothing at run time, so the caller must pass a real ID3D11Texture2D pointer.
    ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(descriptor->texture);
    ComPtr<ID3D11Resource> resource;
    // The query adds a reference, which later moves into the memory and keeps the texture alive
    // after the application releases its own.
    VELT_TRY(d3d::CheckHRESULTImpl(texture->QueryInterface(__uuidof(ID3D11Resource), &resource),
                                   "Cannot get ID3D11Resource from texture"));
    ComPtr<ID3D11Device> resourceDevice;
    resource->GetDevice(&resourceDevice);
    // A Direct3D 11 resource can be used only with the device that created it, so the two device
    // pointers are compared directly.
    VELT_INVALID_IF(resourceDevice.Get() != device->GetD3D11Device(),
                    "The D3D11 device of the texture and the D3D11 device of %s must be same.",
                    static_cast<const DeviceBase*>(device));
    SharedTextureMemoryProperties properties;
    VELT_TRY_ASSIGN(properties,
                    PropertiesFromD3D11Texture(device, texture, /*isSharedWithHandle=*/false));
    // The move empties `resource`, so anything that needs it has to run before this point.
    Ref<SharedTextureMemory> memory = AcquireRef(new SharedTextureMemory(
        device, label, properties, std::move(resource), descriptor->requiresEndAccessFence != 0));
    memory->Initialize();
    return memory;
}

// static
ResultOrError<Ref<SharedTextureMemory>> SharedTextureMemory::Create(
    Device* device,
    StringView label,
    const SharedTextureMemoryDXGISharedHandleDescriptor* descriptor) {
    VELT_INVALID_IF(descriptor->handle == nullptr, "shared HANDLE is missing.");
    ComPtr<ID3D11Resource> resource;
    // Opened as ID3D11Resource rather than as a texture, so that a handle to a buffer gets past
    // this call and is refused below with its actual dimension. The handle is not closed here; it
    // stays the caller's to close.
    VELT_TRY(d3d::CheckHRESULTImpl(
        device->GetD3D11Device3()->OpenSharedResource1(descriptor->handle, __uuidof(ID3D11Resource),
                                                       &resource),
        "D3D11 open shared handle"));
    D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
    resource->GetType(&dimension);
    VELT_INVALID_IF(dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D,
                    "Resource type (%d) was not Texture2D", int(dimension));
    ComPtr<ID3D11Texture2D> texture;
    VELT_TRY(d3d::CheckHRESULTImpl(resource.As(&texture),
                                   "Cannot get ID3D11Texture2D from texture"));
    // No device comparison is needed as in the other overload: the resource was opened on this
    // device and so belongs to it.
    SharedTextureMemoryProperties properties;
    VELT_TRY_ASSIGN(properties, PropertiesFromD3D11Texture(device, texture.Get(),
                                                           /*isSharedWithHandle=*/true));
    Ref<SharedTextureMemory> memory = AcquireRef(new SharedTextureMemory(
        device, label, properties, std::move(resource), /*endAccessNeedsFence=*/true));
    memory->Initialize();
    return memory;
}

// The body must query mResource, because the `resource` parameter has already been moved from by
// then.
SharedTextureMemory::SharedTextureMemory(Device* device,
                                         StringView label,
                                         const SharedTextureMemoryProperties& properties,
                                         ComPtr<IUnknown> resource,
                                         bool endAccessNeedsFence)
    : d3d::SharedTextureMemory(device, label, properties),
      mResource(std::move(resource)),
      mEndAccessNeedsFence(endAccessNeedsFence) {
    ComPtr<IDXGIKeyedMutex> keyedMutex;
    // A failed query is not an error: it leaves mKeyedMutex null, which is how users of
    // GetKeyedMutex learn that there is no mutex to take.
    if (SUCCEEDED(mResource.As(&keyedMutex))) {
        mKeyedMutex = AcquireRef(new d3d::KeyedMutex(device, std::move(keyedMutex)));
    }
}

SharedTextureMemory::~SharedTextureMemory() = default;

// The base teardown runs while the mutex and resource are still held. References handed out
// earlier by the getters keep their objects alive past this point.
void SharedTextureMemory::DestroyImpl() {
    d3d::SharedTextureMemory::DestroyImpl();
    mKeyedMutex = nullptr;
    mResource.Reset();
}

// The memory's fence requirement is handed to the texture, whose uses go through the recording
// context.
ResultOrError<Ref<TextureBase>> SharedTextureMemory::CreateTextureImpl(
    const Unpacked<TextureDescriptor>& descriptor) {
    Ref<Texture> texture;
    VELT_TRY_ASSIGN(texture,
                    Texture::CreateOnSharedMemory(this, descriptor, mEndAccessNeedsFence));
    return Ref<TextureBase>(std::move(texture));
}

// The device's texture-memory import: an ID3D11Texture2D or a DXGI shared
// handle, each behind its own feature.
ResultOrError<Ref<SharedTextureMemoryBase>> Device::ImportSharedTextureMemoryImpl(
    const SharedTextureMemoryDescriptor* descriptor) {
    Unpacked<SharedTextureMemoryDescriptor> unpacked;
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(descriptor));
    wgpu::SType type;
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // two template arguments.
    VELT_TRY_ASSIGN(
        type, (ValidateBranches<Branch<SharedTextureMemoryDXGISharedHandleDescriptor>,
                                Branch<SharedTextureMemoryD3D11Texture2DDescriptor>>(unpacked)));
    Ref<SharedTextureMemory> memory;
    // The else branch below takes any other type to be the texture descriptor, so a third import
    // kind needs its own branch as well as an entry in the list above.
    if (type == wgpu::SType::SharedTextureMemoryDXGISharedHandleDescriptor) {
        // The feature is checked before Create looks at the descriptor, so a null handle on a
        // device without the feature is reported as the missing feature, not as a missing handle.
        VELT_INVALID_IF(!HasFeature(Feature::SharedTextureMemoryDXGISharedHandle),
                        "%s is not enabled.",
                        wgpu::FeatureName::SharedTextureMemoryDXGISharedHandle);
        VELT_TRY_ASSIGN(memory,
                        SharedTextureMemory::Create(
                            this, descriptor->label,
                            unpacked.Get<SharedTextureMemoryDXGISharedHandleDescriptor>()));
    } else {
        VELT_INVALID_IF(!HasFeature(Feature::SharedTextureMemoryD3D11Texture2D),
                        "%s is not enabled.", wgpu::FeatureName::SharedTextureMemoryD3D11Texture2D);
        VELT_TRY_ASSIGN(memory, SharedTextureMemory::Create(
                                    this, descriptor->label,
                                    unpacked.Get<SharedTextureMemoryD3D11Texture2DDescriptor>()));
    }
    return Ref<SharedTextureMemoryBase>(std::move(memory));
}

}  // namespace velt::native::d3d11
