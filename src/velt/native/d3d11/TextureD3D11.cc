// Direct3D 11 textures: native descriptions, view caches, clears, writes and
// the texture views.
#include "velt/native/d3d11/TextureD3D11.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "velt/native/CommandBuffer.h"
#include "velt/native/CopyValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/SharedResourceMemory.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/DeviceD3D11.h"
#include "velt/native/d3d11/QueueD3D11.h"
#include "velt/native/d3d11/SharedFenceD3D11.h"
#include "velt/native/d3d11/SharedTextureMemoryD3D11.h"

namespace velt::native::d3d11 {

namespace {

using Microsoft::WRL::ComPtr;

// Collects the device settings that influence format mapping. Format lookups in this code go
// through it, so that a resource and its views agree on which depth-stencil format is meant.
d3d::DXGIFormatOptions FormatOptionsOf(const DeviceBase* device) {
    d3d::DXGIFormatOptions options;
    options.usePackedDepth24UnormStencil8 =
        device->IsToggleEnabled(Toggle::UsePackedDepth24UnormStencil8Format);
    return options;
}

// True if at least one of the bits is set, not necessarily all of them.
bool HasTextureUsage(wgpu::TextureUsage usage, wgpu::TextureUsage bits) {
    return (usage & bits) != wgpu::TextureUsage::None;
}

Device* ToD3D11Device(DeviceBase* device) {
    return static_cast<Device*>(device);
}

}  // namespace

DXGI_FORMAT ToDXGIFormat(const DeviceBase* device, wgpu::TextureFormat format) {
    return d3d::ToDXGITextureFormat(FormatOptionsOf(device), format);
}

// static
ResultOrError<Ref<Texture>> Texture::Create(DeviceBase* device,
                                            const Unpacked<TextureDescriptor>& descriptor,
                                            Kind kind) {
    // The kind decides how the resource is made: Staging is CPU-mappable and cannot be bound, and
    // Normal is the one whose zero clears are recorded.
    Ref<Texture> texture = AcquireRef(new Texture(device, descriptor, kind));
    // Tracked first, so that device destruction releases what follows.
    texture->TrackInDevice();
    VELT_TRY(texture->InitializeWithNewResource());
    return texture;
}

// static
Ref<Texture> Texture::CreateOnSwapChainBuffer(DeviceBase* device,
                                              const Unpacked<TextureDescriptor>& descriptor,
                                              ComPtr<ID3D11Texture2D> buffer) {
    // Wraps a buffer that already exists, so nothing is created or cleared, and
    // InitializeWithNewResource with its added internal usage is not run.
    Ref<Texture> texture = AcquireRef(new Texture(device, descriptor, Kind::Normal));
    texture->TrackInDevice();
    texture->mD3D11Resource = std::move(buffer);
    AttachDebugName(device, texture->mD3D11Resource.Get(), "Velt_SwapChainTexture",
                    texture->GetLabel());
    return texture;
}

// static
ResultOrError<Ref<Texture>> Texture::CreateOnSharedMemory(
    SharedTextureMemory* memory,
    const Unpacked<TextureDescriptor>& descriptor,
    bool endAccessNeedsFence) {
    Ref<Texture> texture = AcquireRef(new Texture(memory->GetDevice(), descriptor, Kind::Normal));
    texture->TrackInDevice();
    // Read later by WaitForSharedAccess, which then asks the context for a fence whenever the
    // texture is used.
    texture->mEndAccessNeedsFence = endAccessNeedsFence;
    // The keyed mutex may be null; WaitForSharedAccess acquires it only if it is there. The memory
    // contents are attached after this has succeeded.
    VELT_TRY(texture->InitializeWithSharedResource(memory->GetD3DResource(),
                                                   memory->GetKeyedMutex()));
    texture->SetSharedResourceMemoryContents(memory->GetContents());
    return texture;
}

Texture::Texture(DeviceBase* device, const Unpacked<TextureDescriptor>& descriptor, Kind kind)
    : TextureBase(device, descriptor), mKind(kind) {}

Texture::~Texture() = default;

// The typed format, even where the resource was created typeless. Depth-stencil views and the
// texel layouts of staging copies depend on getting the typed one.
DXGI_FORMAT Texture::GetD3D11Format() const {
    return ToDXGIFormat(GetDevice(), GetFormat().format);
}

// Derives the native description from usage, format and kind, creates the resource for its
// dimension and names it. The steps build on each other: internal usage first, then the format,
// then the bind flags.
MaybeError Texture::InitializeWithNewResource() {
    DeviceBase* device = GetDevice();
    const Format& format = GetFormat();
    // Clears of renderable formats go through render-target or
    // depth-stencil views.
    if (format.isRenderable && mKind != Kind::Staging) {
        // Has to happen before GetInternalUsage is read below, as both the bind flags and the
        // choice of clear path in Clear depend on this bit.
        AddInternalUsage(wgpu::TextureUsage::RenderAttachment);
    }
    const wgpu::TextureUsage usage = GetInternalUsage();

    const d3d::DXGIFormatOptions options = FormatOptionsOf(device);
    const DXGI_FORMAT typed = d3d::ToDXGITextureFormat(options, format.format);
    // Views in other formats, and depth or stencil read through shader
    // resource views, need the typeless family; so does a staging copy of a
    // combined depth-stencil format, which Direct3D cannot map typed.
    const bool typeless =
        (d3d::IsCombinedDepthStencilDXGIFormat(typed) && mKind == Kind::Staging) ||
        GetViewFormats().any() ||
        (format.HasDepthOrStencil() && HasTextureUsage(usage, wgpu::TextureUsage::TextureBinding));
    // A typeless resource has no interpretation of its own, so each view on it must state a typed
    // format, as the view functions below do.
    const DXGI_FORMAT dxgiFormat =
        typeless ? d3d::ToDXGITypelessTextureFormat(options, format.format) : typed;

    UINT bindFlags = 0;
    // Direct3D 11 rejects staging resources with bind flags, so for them the flags stay 0 whatever
    // the usage says.
    if (mKind != Kind::Staging) {
        // Storage already brings the shader-resource flag with it, which is why TextureBinding is
        // examined only in the else branch.
        if (HasTextureUsage(usage, wgpu::TextureUsage::StorageBinding)) {
            bindFlags |= D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
        } else if (HasTextureUsage(usage, wgpu::TextureUsage::TextureBinding)) {
            bindFlags |= D3D11_BIND_SHADER_RESOURCE;
        }
        if (HasTextureUsage(usage, wgpu::TextureUsage::RenderAttachment)) {
            // The two flags exclude each other in Direct3D, so the format decides which one a
            // render attachment gets.
            bindFlags |=
                format.HasDepthOrStencil() ? D3D11_BIND_DEPTH_STENCIL : D3D11_BIND_RENDER_TARGET;
        }
        if (HasTextureUsage(usage, wgpu::TextureUsage::StorageAttachment)) {
            bindFlags |= D3D11_BIND_UNORDERED_ACCESS;
        }
    }
    const D3D11_USAGE d3dUsage = mKind == Kind::Staging ? D3D11_USAGE_STAGING : D3D11_USAGE_DEFAULT;
    // Both directions are requested because staging textures serve Read, which maps for reading,
    // and WriteDepthStencilStaged, which maps for reading and writing. Default-usage textures get
    // no CPU access.
    const UINT cpuAccess =
        mKind == Kind::Staging ? D3D11_CPU_ACCESS_WRITE | D3D11_CPU_ACCESS_READ : 0;

    ID3D11Device* d3d11Device = ToD3D11Device(device)->GetD3D11Device();
    const Extent3D& size = GetSize();
    switch (GetDimension()) {
        case wgpu::TextureDimension::e1D: {
            D3D11_TEXTURE1D_DESC desc = {};
            desc.Width = size.width;
            desc.MipLevels = GetNumMipLevels();
            // Layers have their own field here, while the 3D description below has a Depth and no
            // array size: a 3D texture is never an array in Direct3D 11.
            desc.ArraySize = GetArrayLayers();
            desc.Format = dxgiFormat;
            desc.Usage = d3dUsage;
            desc.BindFlags = bindFlags;
            desc.CPUAccessFlags = cpuAccess;
            ComPtr<ID3D11Texture1D> texture;
            VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
                d3d11Device->CreateTexture1D(&desc, nullptr, &texture), "D3D11 create texture1d"));
            mD3D11Resource = std::move(texture);
            break;
        }
        // An undefined dimension is treated as 2D, here and in GetOrCreateRenderTargetView.
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D: {
            D3D11_TEXTURE2D_DESC desc = {};
            desc.Width = size.width;
            desc.Height = size.height;
            desc.MipLevels = GetNumMipLevels();
            desc.ArraySize = GetArrayLayers();
            desc.Format = dxgiFormat;
            desc.SampleDesc = {GetSampleCount(), 0};
            desc.Usage = d3dUsage;
            desc.BindFlags = bindFlags;
            desc.CPUAccessFlags = cpuAccess;
            // Only square layers six at a time can be viewed as cubes.
            if (GetArrayLayers() >= 6 && size.width == size.height) {
                desc.MiscFlags = D3D11_RESOURCE_MISC_TEXTURECUBE;
            }
            ComPtr<ID3D11Texture2D> texture;
            VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
                d3d11Device->CreateTexture2D(&desc, nullptr, &texture), "D3D11 create texture2d"));
            mD3D11Resource = std::move(texture);
            break;
        }
        case wgpu::TextureDimension::e3D: {
            D3D11_TEXTURE3D_DESC desc = {};
            desc.Width = size.width;
            desc.Height = size.height;
            desc.Depth = size.depthOrArrayLayers;
            desc.MipLevels = GetNumMipLevels();
            desc.Format = dxgiFormat;
            desc.Usage = d3dUsage;
            desc.BindFlags = bindFlags;
            desc.CPUAccessFlags = cpuAccess;
            ComPtr<ID3D11Texture3D> texture;
            VELT_TRY(d3d::CheckOutOfMemoryHRESULTImpl(
                d3d11Device->CreateTexture3D(&desc, nullptr, &texture), "D3D11 create texture3d"));
            mD3D11Resource = std::move(texture);
            break;
        }
    }

    // Limited to Normal textures: the interim and staging ones are created by functions that
    // already hold a recording context, and are filled right afterwards. The non-zero clear does
    // not mark anything initialized, so a lazy zero clear can still follow on first use.
    if (device->IsToggleEnabled(Toggle::NonzeroClearResourcesOnCreationForTesting) &&
        mKind == Kind::Normal) {
        ScopedCommandRecordingContext context =
            ToD3D11Device(device)->GetD3D11Queue()->AcquireScopedPendingContext(SubmitMode::Normal);
        VELT_TRY(Clear(&context, GetAllSubresources(), ClearValue::NonZero));
    }
    SetLabelImpl();
    return {};
}

// Takes over an existing resource through its COM interface. A resource that cannot be seen as an
// ID3D11Resource fails here, before the mutex is stored.
MaybeError Texture::InitializeWithSharedResource(ComPtr<IUnknown> resource,
                                                 Ref<d3d::KeyedMutex> keyedMutex) {
    VELT_TRY(d3d::CheckHRESULTImpl(resource.As(&mD3D11Resource),
                                   "Query ID3D11Resource from IUnknown"));
    mKeyedMutex = std::move(keyedMutex);
    ComPtr<ID3D11DeviceChild> child;
    if (SUCCEEDED(mD3D11Resource.As(&child))) {
        AttachDebugName(GetDevice(), child.Get(), "Velt_ExternalTexture", GetLabel());
    }
    return {};
}

void Texture::SetLabelImpl() {
    ComPtr<ID3D11DeviceChild> child;
    // The resource is null once DestroyImpl has run, and a label can still be set on a destroyed
    // texture.
    if (mD3D11Resource != nullptr && SUCCEEDED(mD3D11Resource.As(&child))) {
        AttachDebugName(GetDevice(), child.Get(), "Velt_InternalTexture", GetLabel());
    }
}

// Drops the references this object holds. The cached views must go too, since a Direct3D view
// keeps a reference to its resource and would hold the memory after mD3D11Resource is reset.
void Texture::DestroyImpl() {
    TextureBase::DestroyImpl();
    mD3D11Resource.Reset();
    mKeyedMutex = nullptr;
    mInterimStencilTexture = nullptr;
    mRenderTargetViews.clear();
    mShaderResourceViews.clear();
}

// Direct3D 11 keeps depth and stencil of a level in one subresource, so stencil, alone or together
// with depth, is mapped to the index of depth. Direct3D counts levels first: with 4 levels, level
// 1 of layer 2 is 1 + 2 * 4 = 9.
UINT Texture::SubresourceIndex(uint32_t mipLevel, uint32_t arrayLayer, Aspect aspects) const {
    const Aspect aspect = HasAspect(aspects, Aspect::Stencil) ? Aspect::Depth : aspects;
    return GetSubresourceIndex(mipLevel, arrayLayer, aspect);
}

// To be called before contents are read or partly overwritten. If just some of the range is
// initialized, Clear is called for all of it and the clear paths skip the finished subresources
// one by one.
MaybeError Texture::InitializeSubresourcesIfNeeded(const ScopedCommandRecordingContext* ctx,
                                                   const SubresourceRange& range) {
    if (!GetDevice()->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse) ||
        IsSubresourceInitialized(range)) {
        return {};
    }
    return Clear(ctx, range, ClearValue::Zero);
}

// Must run before work on the texture is recorded. It queues waits for the fences handed over with
// shared memory, acquires the keyed mutex if there is one, and records the coming submit as the
// last use. A texture that is not shared gets only the last step.
MaybeError Texture::WaitForSharedAccess(const ScopedCommandRecordingContext* ctx) {
    Queue* queue = ToD3D11Device(GetDevice())->GetD3D11Queue();
    if (SharedResourceMemoryContents* contents = GetSharedResourceMemoryContents()) {
        PendingFenceList fences;
        // This takes the fences over from the contents, so each is waited for once and not again
        // on the next use.
        contents->AcquirePendingFences(&fences);
        const Ref<SharedFence> queueFence = queue->GetSharedFence();
        for (const PendingFence& pending : fences) {
            // The queue's own work is ordered on its context already.
            if (pending.fence == queueFence.Get()) {
                continue;
            }
            // Begin-access accepts only this device's fences, all DXGI ones.
            // One destroyed since, or a device without fences, has nothing
            // to wait on.
            ID3D11Fence* fence = static_cast<SharedFence*>(pending.fence.Get())->GetD3DFence();
            VELT_INVALID_IF(fence == nullptr ||
                                GetDevice()->IsToggleEnabled(Toggle::D3d11DisableFence),
                            "The shared fence to wait for before using %s was destroyed or "
                            "D3D11 fences are disabled.",
                            static_cast<const ApiObjectBase*>(this));
            // The wait is queued on the device context for the GPU; the CPU does not block here.
            VELT_TRY(d3d::CheckHRESULTImpl(ctx->Wait(fence, pending.signaledValue),
                                           "ID3D11DeviceContext4::Wait"));
        }
        // The fence is requested now because the work about to be recorded is what another user of
        // the memory will have to wait for.
        if (mEndAccessNeedsFence && !GetDevice()->IsToggleEnabled(Toggle::D3d11DisableFence)) {
            ctx->RequestFence();
        }
    }
    if (mKeyedMutex != nullptr) {
        VELT_TRY(ctx->AcquireKeyedMutex(mKeyedMutex));
    }
    // The work has not been submitted yet, so the serial is that of the next submit.
    SetLastUsageSerial(queue->GetNextSubmitSerial());
    return {};
}

// Picks one of three ways, in this order: views if the texture can be a render attachment, an
// interim copy for compressed formats, and an upload for the rest. Each path handles its own
// skipping of initialized subresources on a zero clear; the state is updated here, once, after the
// path has succeeded.
MaybeError Texture::Clear(const ScopedCommandRecordingContext* ctx,
                          const SubresourceRange& range,
                          ClearValue clearValue) {
    const float value = clearValue == ClearValue::NonZero ? 1.0f : 0.0f;
    if (HasTextureUsage(GetInternalUsage(), wgpu::TextureUsage::RenderAttachment)) {
        VELT_TRY(ClearByViews(ctx, range, clearValue, value, value,
                              clearValue == ClearValue::NonZero ? 1 : 0));
    } else if (GetFormat().isCompressed) {
        VELT_TRY(ClearViaInterim(ctx, range, clearValue));
    } else {
        VELT_TRY(ClearByUpload(ctx, range, clearValue));
    }
    // The backend's own textures keep no bookkeeping: their contents are
    // whatever the operation that made them writes.
    if (clearValue == ClearValue::Zero && mKind == Kind::Normal) {
        SetSubresourceInitialized(true, range);
        // Counts one per call, however many subresources the range has.
        GetDevice()->IncrementLazyClearCount();
    }
    return {};
}

// Clears level by level and layer by layer, through depth-stencil views or render-target views
// depending on the format. The caller supplies the values separately because ClearViaInterim needs
// a colour that differs from the depth value.
MaybeError Texture::ClearByViews(const ScopedCommandRecordingContext* ctx,
                                 const SubresourceRange& range,
                                 ClearValue clearValue,
                                 float colorValue,
                                 float depthValue,
                                 uint8_t stencilValue) {
    const Format& format = GetFormat();
    // The flags limit the clear to the aspects in the range. Clearing the stencil alone leaves the
    // depth in the same subresource as it was.
    UINT clearFlags = 0;
    if (format.HasDepth() && HasAspect(range.aspects, Aspect::Depth)) {
        clearFlags |= D3D11_CLEAR_DEPTH;
    }
    if (format.HasStencil() && HasAspect(range.aspects, Aspect::Stencil)) {
        clearFlags |= D3D11_CLEAR_STENCIL;
    }
    const float color[4] = {colorValue, colorValue, colorValue, colorValue};
    for (uint32_t layer = range.baseArrayLayer; layer < range.baseArrayLayer + range.layerCount;
         ++layer) {
        for (uint32_t level = range.baseMipLevel; level < range.baseMipLevel + range.levelCount;
             ++level) {
            const SubresourceRange single =
                SubresourceRange::MakeSingle(range.aspects, layer, level);
            // Checked per subresource because the range may be mixed; a zero clear must not wipe
            // levels or layers that already hold data.
            if (clearValue == ClearValue::Zero && IsSubresourceInitialized(single)) {
                continue;
            }
            if (format.HasDepthOrStencil()) {
                ComPtr<ID3D11DepthStencilView> view;
                // The view must be writable in both aspects, as a read-only flag would forbid the
                // clear. It is not cached and is released after this pass of the loop.
                VELT_TRY_ASSIGN(view, CreateDepthStencilView(single, /*depthReadOnly=*/false,
                                                             /*stencilReadOnly=*/false));
                ctx->ClearDepthStencilView(view.Get(), clearFlags, depthValue, stencilValue);
                continue;
            }
            // Tries each bit an Aspect can have, so that a multi-planar format is cleared plane by
            // plane, each through a view in the plane's own format. Ordinary colour formats pass
            // once.
            for (uint32_t bit = 0; bit < 8; ++bit) {
                const Aspect aspect = static_cast<Aspect>(1u << bit);
                if (!HasAspect(range.aspects, aspect)) {
                    continue;
                }
                const wgpu::TextureFormat viewFormat =
                    format.IsMultiPlanar() ? format.GetAspectInfo(aspect).format : format.format;
                // One layer of a 2D texture; every depth slice of the level
                // of a 3D one.
                const uint32_t sliceCount =
                    GetMipLevelVirtualSize(level, aspect).depthOrArrayLayers;
                ComPtr<ID3D11RenderTargetView> view;
                VELT_TRY_ASSIGN(view, GetOrCreateRenderTargetView(
                                          {viewFormat, level, layer, sliceCount,
                                           static_cast<uint32_t>(GetAspectIndex(aspect))}));
                ctx->ClearRenderTargetView(view.Get(), color);
            }
        }
    }
    return {};
}

// Writes a buffer of constant bytes over each subresource. The buffer is built per aspect, since
// block sizes can differ between aspects.
MaybeError Texture::ClearByUpload(const ScopedCommandRecordingContext* ctx,
                                  const SubresourceRange& range,
                                  ClearValue clearValue) {
    const Format& format = GetFormat();
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const Aspect aspect = static_cast<Aspect>(1u << bit);
        if (!HasAspect(range.aspects, aspect)) {
            continue;
        }
        const TexelBlockInfo& block = format.GetAspectInfo(aspect).block;
        // The base level is the largest of the range, so a buffer that fits it fits the others.
        // With 4-byte texels and a 64 by 64 base, it holds 256 * 64 = 16384 bytes, and level 1
        // uses the first 128 * 32 = 4096 of them.
        Extent3D largest = GetMipLevelVirtualSize(range.baseMipLevel, aspect);
        if (GetDimension() != wgpu::TextureDimension::e3D) {
            largest.depthOrArrayLayers = range.layerCount;
        }
        const uint32_t largestBytesPerRow = largest.width / block.width * block.byteSize;
        uint64_t byteCount = 0;
        VELT_TRY_ASSIGN(byteCount, ComputeRequiredBytesInCopy(block, largest, largestBytesPerRow,
                                                              largest.height / block.height));
        std::vector<uint8_t> bytes(byteCount, clearValue == ClearValue::NonZero ? 0x01 : 0x00);
        for (uint32_t layer = range.baseArrayLayer; layer < range.baseArrayLayer + range.layerCount;
             ++layer) {
            for (uint32_t level = range.baseMipLevel; level < range.baseMipLevel + range.levelCount;
                 ++level) {
                const SubresourceRange single = SubresourceRange::MakeSingle(aspect, layer, level);
                if (clearValue == ClearValue::Zero && IsSubresourceInitialized(single)) {
                    continue;
                }
                const Extent3D levelSize = GetMipLevelVirtualSize(level, aspect);
                // WriteInternal and not Write, because Write would mark the level as initialized
                // even when the fill is non-zero. The pitch is that of the level itself, not of
                // the base level.
                VELT_TRY(WriteInternal(
                    ctx, SubresourceRange::MakeSingle(range.aspects, layer, level), {0, 0, 0},
                    levelSize, bytes.data(), levelSize.width / block.width * block.byteSize,
                    levelSize.height / block.height));
            }
        }
    }
    return {};
}

// The counterpart of Copy for data from the CPU: settles the initialization state and leaves the
// transfer to WriteInternal.
MaybeError Texture::Write(const ScopedCommandRecordingContext* ctx,
                          const SubresourceRange& range,
                          const Origin3D& origin,
                          const Extent3D& size,
                          const uint8_t* data,
                          uint32_t bytesPerRow,
                          uint32_t rowsPerImage) {
    // A write that covers everything needs no clear first. For a partial one, the texels outside
    // it must become zero before the new data arrives, so the order matters.
    if (IsCompleteSubresourceCopiedTo(this, size, range.baseMipLevel, range.aspects)) {
        SetSubresourceInitialized(true, range);
    } else {
        VELT_TRY(InitializeSubresourcesIfNeeded(ctx, range));
    }
    return WriteInternal(ctx, range, origin, size, data, bytesPerRow, rowsPerImage);
}

// Transfers the data without looking at the initialization state, which callers such as
// ClearByUpload and GetStencilSRV rely on. Except for combined depth-stencil formats, layers are
// taken from the range, and origin.z matters for 3D textures alone.
MaybeError Texture::WriteInternal(const ScopedCommandRecordingContext* ctx,
                                  const SubresourceRange& range,
                                  const Origin3D& origin,
                                  const Extent3D& size,
                                  const uint8_t* data,
                                  uint32_t bytesPerRow,
                                  uint32_t rowsPerImage) {
    // UpdateSubresource1 cannot write one aspect of a combined texel and leave the other, so these
    // formats take the route through a staging texture.
    if (d3d::IsCombinedDepthStencilDXGIFormat(GetD3D11Format())) {
        return WriteDepthStencilStaged(ctx, range, origin, size, data, bytesPerRow, rowsPerImage);
    }
    D3D11_BOX box = {origin.x, origin.y, 0, origin.x + size.width, origin.y + size.height, 1};
    // Replacing the whole contents lets the driver drop the old ones.
    const bool discard =
        IsCompleteSubresourceCopiedTo(this, size, range.baseMipLevel, range.aspects) &&
        GetNumMipLevels() == 1 && GetArrayLayers() == range.layerCount;
    if (GetDimension() == wgpu::TextureDimension::e3D) {
        box.front = origin.z;
        box.back = origin.z + size.depthOrArrayLayers;
        // All slices go in one call, which is why the depth pitch, bytesPerRow * rowsPerImage, is
        // passed here; the calls per layer below pass 0 for it.
        ctx->UpdateSubresource1(
            mD3D11Resource.Get(), SubresourceIndex(range.baseMipLevel, 0, range.aspects), &box,
            data, bytesPerRow, bytesPerRow * rowsPerImage, discard ? D3D11_COPY_DISCARD : 0);
        return {};
    }
    // Direct3D takes no box for depth or stencil: such writes are whole
    // subresources.
    const D3D11_BOX* dstBox = GetFormat().HasDepthOrStencil() ? nullptr : &box;
    for (uint32_t i = 0; i < range.layerCount; ++i) {
        // Only the first layer may discard. The flag on a later layer would throw away the layers
        // this loop has just written.
        ctx->UpdateSubresource1(
            mD3D11Resource.Get(),
            SubresourceIndex(range.baseMipLevel, range.baseArrayLayer + i, range.aspects), dstBox,
            data, bytesPerRow, 0, discard && i == 0 ? D3D11_COPY_DISCARD : 0);
        // Advances by a full image including any unused rows, so rowsPerImage has to be right even
        // though it is not passed to Direct3D.
        data += uint64_t{bytesPerRow} * rowsPerImage;
    }
    return {};
}

// A small cache searched from front to back. The result holds its own reference, so a view stays
// valid for the caller after its entry is pushed out. A failed creation leaves the cache as it
// was.
ResultOrError<ComPtr<ID3D11RenderTargetView>> Texture::GetOrCreateRenderTargetView(
    const RenderTargetViewKey& key) {
    for (const RenderTargetViewEntry& entry : mRenderTargetViews) {
        if (entry.key == key) {
            return entry.view;
        }
    }
    D3D11_RENDER_TARGET_VIEW_DESC1 desc = {};
    desc.Format = ToDXGIFormat(GetDevice(), key.format);
    // Multisampled views have no level or slice fields to fill in, so the rest of the key has no
    // influence on the description.
    if (IsMultisampled()) {
        desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
    } else {
        switch (GetDimension()) {
            case wgpu::TextureDimension::e1D:
                desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE1D;
                desc.Texture1D.MipSlice = key.mipLevel;
                break;
            case wgpu::TextureDimension::Undefined:
            case wgpu::TextureDimension::e2D:
                // The array form also serves single layers, with ArraySize 1, so textures with and
                // without layers need no separate cases.
                desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                desc.Texture2DArray.MipSlice = key.mipLevel;
                desc.Texture2DArray.FirstArraySlice = key.firstSlice;
                desc.Texture2DArray.ArraySize = key.sliceCount;
                desc.Texture2DArray.PlaneSlice = key.planeSlice;
                break;
            case wgpu::TextureDimension::e3D:
                desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
                desc.Texture3D.MipSlice = key.mipLevel;
                // For 3D textures the key's slices are depth slices of the level, not array
                // layers.
                desc.Texture3D.FirstWSlice = key.firstSlice;
                desc.Texture3D.WSize = key.sliceCount;
                break;
        }
    }
    ComPtr<ID3D11RenderTargetView1> view;
    // The newer interface is needed for PlaneSlice, which the original description of a
    // render-target view lacks.
    VELT_TRY(
        d3d::CheckHRESULTImpl(ToD3D11Device(GetDevice())
                                  ->GetD3D11Device3()
                                  ->CreateRenderTargetView1(mD3D11Resource.Get(), &desc, &view),
                              "CreateRenderTargetView"));
    // At most three views are kept, and the oldest goes first. A hit does not move its entry, so
    // age counts from creation and not from last use.
    if (mRenderTargetViews.size() == 3) {
        mRenderTargetViews.erase(mRenderTargetViews.begin());
    }
    mRenderTargetViews.push_back({key, view});
    return ComPtr<ID3D11RenderTargetView>(view);
}

// Works like the render-target cache, with its own list and the same limit of three. The key
// includes the aspects, so views of depth and of stencil are separate entries.
ResultOrError<ComPtr<ID3D11ShaderResourceView>> Texture::GetOrCreateShaderResourceView(
    const ShaderResourceViewKey& key) {
    for (const ShaderResourceViewEntry& entry : mShaderResourceViews) {
        if (entry.key == key) {
            return entry.view;
        }
    }
    DeviceBase* device = GetDevice();
    D3D11_SHADER_RESOURCE_VIEW_DESC1 desc = {};
    // The format depends on the aspect as well as on the view: a depth-stencil format cannot be
    // used for a shader resource view directly and is read through a format that exposes one
    // aspect.
    desc.Format = d3d::ToDXGIAspectViewFormat(FormatOptionsOf(device), GetFormat(),
                                              device->LookUpFormat(key.format), key.aspects);
    if (IsMultisampled()) {
        desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    } else {
        switch (key.dimension) {
            case wgpu::TextureViewDimension::e1D:
                desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D;
                desc.Texture1D.MostDetailedMip = key.baseMipLevel;
                desc.Texture1D.MipLevels = key.mipLevelCount;
                break;
            case wgpu::TextureViewDimension::e2D:
            case wgpu::TextureViewDimension::e2DArray:
                desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
                desc.Texture2DArray.MostDetailedMip = key.baseMipLevel;
                desc.Texture2DArray.MipLevels = key.mipLevelCount;
                desc.Texture2DArray.FirstArraySlice = key.baseArrayLayer;
                desc.Texture2DArray.ArraySize = key.arrayLayerCount;
                desc.Texture2DArray.PlaneSlice =
                    std::popcount(static_cast<uint8_t>(key.aspects)) == 1
                        ? GetAspectIndex(key.aspects)
                        : 0;
                break;
            case wgpu::TextureViewDimension::Cube:
            case wgpu::TextureViewDimension::CubeArray:
                desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBEARRAY;
                desc.TextureCubeArray.MostDetailedMip = key.baseMipLevel;
                desc.TextureCubeArray.MipLevels = key.mipLevelCount;
                desc.TextureCubeArray.First2DArrayFace = key.baseArrayLayer;
                // Direct3D counts whole cubes where the key counts faces: 12 layers give 2 cubes.
                // A single cube is simply an array of one.
                desc.TextureCubeArray.NumCubes = key.arrayLayerCount / 6;
                break;
            case wgpu::TextureViewDimension::e3D:
                desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
                desc.Texture3D.MostDetailedMip = key.baseMipLevel;
                desc.Texture3D.MipLevels = key.mipLevelCount;
                break;
            case wgpu::TextureViewDimension::Undefined:
                return VELT_INTERNAL_ERROR("A shader-resource view of undefined dimension.");
        }
    }
    ComPtr<ID3D11ShaderResourceView1> view;
    VELT_TRY(
        d3d::CheckHRESULTImpl(ToD3D11Device(device)->GetD3D11Device3()->CreateShaderResourceView1(
                                  mD3D11Resource.Get(), &desc, &view),
                              "CreateShaderResourceView1"));
    if (mShaderResourceViews.size() == 3) {
        mShaderResourceViews.erase(mShaderResourceViews.begin());
    }
    mShaderResourceViews.push_back({key, view});
    return ComPtr<ID3D11ShaderResourceView>(view);
}

// Creates a new view on each call; keeping it is left to the caller, as ObtainDepthStencilView
// does. Mip level and layers come from the range, while a multisampled view needs neither.
ResultOrError<ComPtr<ID3D11DepthStencilView>> Texture::CreateDepthStencilView(
    const SubresourceRange& range,
    bool depthReadOnly,
    bool stencilReadOnly) {
    D3D11_DEPTH_STENCIL_VIEW_DESC desc = {};
    desc.Format = GetD3D11Format();
    if (IsMultisampled()) {
        desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
    } else {
        desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray.MipSlice = range.baseMipLevel;
        desc.Texture2DArray.FirstArraySlice = range.baseArrayLayer;
        desc.Texture2DArray.ArraySize = range.layerCount;
    }
    // Direct3D 11 lets an aspect be sampled while it is bound for depth-stencil testing only if
    // the view is read-only for it. Each flag is set only when the range contains that aspect.
    if (depthReadOnly && HasAspect(range.aspects, Aspect::Depth)) {
        desc.Flags |= D3D11_DSV_READ_ONLY_DEPTH;
    }
    if (stencilReadOnly && HasAspect(range.aspects, Aspect::Stencil)) {
        desc.Flags |= D3D11_DSV_READ_ONLY_STENCIL;
    }
    ComPtr<ID3D11DepthStencilView> view;
    VELT_TRY(d3d::CheckHRESULTImpl(ToD3D11Device(GetDevice())
                                       ->GetD3D11Device()
                                       ->CreateDepthStencilView(mD3D11Resource.Get(), &desc, &view),
                                   "CreateDepthStencilView"));
    return view;
}

// static
Ref<TextureView> TextureView::Create(TextureBase* texture,
                                     const Unpacked<TextureViewDescriptor>& descriptor) {
    Ref<TextureView> view = AcquireRef(new TextureView(texture, descriptor));
    view->TrackInDevice();
    return view;
}

TextureView::~TextureView() = default;

// Textures of this backend are all of the derived class, so the cast needs no check at run time.
Texture* TextureView::GetD3D11Texture() const {
    return static_cast<Texture*>(GetTexture());
}

// The native views each hold a reference to the texture's resource, so they are released here and
// not left until the object itself is deleted. Raw pointers handed out by the Obtain functions
// lose their backing reference at this point.
void TextureView::DestroyImpl() {
    TextureViewBase::DestroyImpl();
    mShaderResourceView.Reset();
    mRenderTargetViews.clear();
    mDepthStencilView.Reset();
    mUnorderedAccessView.Reset();
}

// Returns a borrowed pointer that this object keeps alive. Views are created one depth slice at a
// time, on demand.
ResultOrError<ID3D11RenderTargetView*> TextureView::ObtainRenderTargetView(uint32_t depthSlice) {
    if (mRenderTargetViews.empty()) {
        // One slot per depth slice. The slots start as null, which below means not created yet.
        mRenderTargetViews.resize(GetVirtualSize().depthOrArrayLayers);
    }
    if (depthSlice >= mRenderTargetViews.size()) {
        return VELT_INTERNAL_ERROR("Depth slice %u of a view of %u slices.", depthSlice,
                                   static_cast<uint32_t>(mRenderTargetViews.size()));
    }
    if (mRenderTargetViews[depthSlice] == nullptr) {
        const Aspect aspects = GetAspects();
        const uint32_t planeSlice = std::popcount(static_cast<uint8_t>(aspects)) == 1
                                        ? static_cast<uint32_t>(GetAspectIndex(aspects))
                                        : 0;
        VELT_TRY_ASSIGN(mRenderTargetViews[depthSlice],
                        GetD3D11Texture()->GetOrCreateRenderTargetView(
                            {GetFormat().format, GetBaseMipLevel(),
                             GetBaseArrayLayer() + depthSlice, GetLayerCount(), planeSlice}));
    }
    return mRenderTargetViews[depthSlice].Get();
}

// Keeps a single view, for the read-only flags last asked for. Asking with other flags releases
// the previous one, so a pointer from an earlier call must not be relied on after that.
ResultOrError<ID3D11DepthStencilView*> TextureView::ObtainDepthStencilView(bool depthReadOnly,
                                                                           bool stencilReadOnly) {
    if (mDepthStencilView != nullptr && mDepthReadOnly == depthReadOnly &&
        mStencilReadOnly == stencilReadOnly) {
        return mDepthStencilView.Get();
    }
    mDepthStencilView.Reset();
    VELT_TRY_ASSIGN(mDepthStencilView, GetD3D11Texture()->CreateDepthStencilView(
                                           GetSubresourceRange(), depthReadOnly, stencilReadOnly));
    // Stored only after creation has succeeded. If it fails, the view is null and the next call
    // tries again, whatever the old flags say.
    mDepthReadOnly = depthReadOnly;
    mStencilReadOnly = stencilReadOnly;
    return mDepthStencilView.Get();
}

// Keeps its own reference on top of the texture's cache. Views with equal keys can share one
// native view, and this one survives being pushed out of that cache.
ResultOrError<ID3D11ShaderResourceView*> TextureView::ObtainShaderResourceView() {
    if (mShaderResourceView == nullptr) {
        VELT_TRY_ASSIGN(mShaderResourceView,
                        GetD3D11Texture()->GetOrCreateShaderResourceView(
                            {GetDimension(), GetFormat().format, GetAspects(), GetBaseMipLevel(),
                             GetLevelCount(), GetBaseArrayLayer(), GetLayerCount()}));
    }
    return mShaderResourceView.Get();
}

// Unlike the other colour views, this one bypasses the texture's caches and is kept by the texture
// view alone.
ResultOrError<ID3D11UnorderedAccessView*> TextureView::ObtainUnorderedAccessView() {
    if (mUnorderedAccessView != nullptr) {
        return mUnorderedAccessView.Get();
    }
    Texture* texture = GetD3D11Texture();
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc = {};
    desc.Format = ToDXGIFormat(texture->GetDevice(), GetFormat().format);
    switch (GetDimension()) {
        case wgpu::TextureViewDimension::e1D:
            desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE1D;
            desc.Texture1D.MipSlice = GetBaseMipLevel();
            break;
        case wgpu::TextureViewDimension::e2D:
            desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
            desc.Texture2D.MipSlice = GetBaseMipLevel();
            break;
        case wgpu::TextureViewDimension::e2DArray:
            desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
            desc.Texture2DArray.MipSlice = GetBaseMipLevel();
            desc.Texture2DArray.FirstArraySlice = GetBaseArrayLayer();
            desc.Texture2DArray.ArraySize = GetLayerCount();
            break;
        case wgpu::TextureViewDimension::e3D:
            desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
            desc.Texture3D.MipSlice = GetBaseMipLevel();
            desc.Texture3D.FirstWSlice = 0;
            // Binds all slices of the level from slice 0. The lower limit of 1 keeps the size
            // valid, since Direct3D rejects a view without slices.
            desc.Texture3D.WSize = std::max(1u, GetVirtualSize().depthOrArrayLayers);
            break;
        case wgpu::TextureViewDimension::Cube:
        case wgpu::TextureViewDimension::CubeArray:
        case wgpu::TextureViewDimension::Undefined:
            // Storage bindings of these dimensions are refused by validation.
            return VELT_INTERNAL_ERROR(
                "An unordered-access view of a cube or undefined dimension.");
    }
    ComPtr<ID3D11UnorderedAccessView> view;
    VELT_TRY(d3d::CheckHRESULTImpl(
        ToD3D11Device(texture->GetDevice())
            ->GetD3D11Device()
            ->CreateUnorderedAccessView(texture->GetD3D11Resource(), &desc, &view),
        "CreateUnorderedAccessView"));
    AttachDebugName(texture->GetDevice(), view.Get(), "Velt_TextureView", GetLabel());
    // Stored last, so a failed creation leaves the member null and the next call starts over.
    mUnorderedAccessView = std::move(view);
    return mUnorderedAccessView.Get();
}

}  // namespace velt::native::d3d11
