// The Direct3D 12 texture and texture view.
#include "velt/native/d3d12/TextureD3D12.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "velt/native/CommandBuffer.h"
#include "velt/native/Commands.h"
#include "velt/native/DynamicUploader.h"
#include "velt/native/Error.h"
#include "velt/native/SharedResourceMemory.h"
#include "velt/native/Toggles.h"
#include "velt/native/d3d/D3DError.h"
#include "velt/native/d3d/KeyedMutex.h"
#include "velt/native/d3d/UtilsD3D.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/BufferTextureCopyD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/QueueD3D12.h"
#include "velt/native/d3d12/SharedFenceD3D12.h"
#include "velt/native/d3d12/SharedTextureMemoryD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Handed to the presentation engine: the swap chain's internal usage.
constexpr wgpu::TextureUsage kTexturePresentUsage = static_cast<wgpu::TextureUsage>(0x20000000);
// The states a resource in COMMON enters by implicit promotion, and decays
// from when its command list ends.
// COPY_SOURCE | NON_PIXEL_SHADER_RESOURCE | PIXEL_SHADER_RESOURCE.
constexpr UINT kPromotableReadStates = 0x8C0;

// Tests for an overlap: one shared bit is enough, so passing several bits asks whether at least
// one of them is set, not whether all are.
bool HasTextureUsageBits(wgpu::TextureUsage usage, wgpu::TextureUsage bits) {
    return (usage & bits) != wgpu::TextureUsage::None;
}

// Textures and views both build their format options here, so a Depth24PlusStencil8 style format
// maps to the same DXGI format for the resource and for the views made on it.
d3d::DXGIFormatOptions TextureFormatOptions(const DeviceBase* device) {
    d3d::DXGIFormatOptions options;
    options.usePackedDepth24UnormStencil8 =
        device->IsToggleEnabled(Toggle::UsePackedDepth24UnormStencil8Format);
    return options;
}

// The calling convention for a COM method that returns a struct differs by toolchain. On Windows
// with a compiler other than MSVC, the headers expose GetDesc with a pointer to the result, so the
// two branches must stay split.
D3D12_RESOURCE_DESC ResourceDescOf(ID3D12Resource* resource) {
#if defined(_MSC_VER) || !defined(_WIN32)
    return resource->GetDesc();
#else
    D3D12_RESOURCE_DESC desc = {};
    resource->GetDesc(&desc);
    return desc;
#endif
}

// Each aspect bit counts as its own plane. A range with depth and stencil, 3 layers and 4 levels
// gives 2 * 3 * 4 = 24 subresources. FinishTransitionBatch relies on this to tell whether a batch
// covers the whole texture.
uint32_t SubresourceCount(const SubresourceRange& range) {
    return static_cast<uint32_t>(std::popcount(static_cast<uint8_t>(range.aspects))) *
           range.layerCount * range.levelCount;
}

// The aspect bits of `aspects`, lowest first.
template <typename F>
void ForEachAspectBit(Aspect aspects, F&& f) {
    // Aspect is treated as an 8-bit mask, as in SubresourceCount. An aspect with a value above
    // 0x80 would be missed by both.
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const Aspect aspect = static_cast<Aspect>(1u << bit);
        if (HasAspect(aspects, aspect)) {
            f(aspect);
        }
    }
}

}  // namespace

// Builds the state by OR-ing one contribution per usage bit. CopySrc with TextureBinding gives
// 0x800 | 0x40 | 0x80 = 0x8C0, which is exactly kPromotableReadStates. D3D12 lets read states
// combine in this way, but a write state must stand alone, so callers have to pass usages that are
// valid together.
D3D12_RESOURCE_STATES TextureUsageToState(wgpu::TextureUsage usage, const Format& format) {
    // Present wins over the other bits: D3D12 defines the PRESENT state with the same value as
    // COMMON, and a back buffer must be in it when it is presented.
    if (HasTextureUsageBits(usage, kTexturePresentUsage)) {
        return D3D12_RESOURCE_STATE_COMMON;
    }
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    if (HasTextureUsageBits(usage, wgpu::TextureUsage::CopySrc)) {
        state |= D3D12_RESOURCE_STATE_COPY_SOURCE;
    }
    if (HasTextureUsageBits(usage, wgpu::TextureUsage::CopyDst)) {
        state |= D3D12_RESOURCE_STATE_COPY_DEST;
    }
    // The usage does not tell which shader stage reads the texture, so both the pixel and the
    // non-pixel read states are requested.
    if (HasTextureUsageBits(usage,
                            wgpu::TextureUsage::TextureBinding | kReadOnlyStorageTextureUsage)) {
        state |= D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                 D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    if (HasTextureUsageBits(usage,
                            wgpu::TextureUsage::StorageBinding | kWriteOnlyStorageTextureUsage)) {
        state |= D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    }
    if (HasTextureUsageBits(usage, wgpu::TextureUsage::RenderAttachment)) {
        // The same WebGPU usage needs a different write state depending on the format, because
        // D3D12 keeps depth-stencil writes apart from render target writes.
        state |= format.HasDepthOrStencil() ? D3D12_RESOURCE_STATE_DEPTH_WRITE
                                            : D3D12_RESOURCE_STATE_RENDER_TARGET;
    }
    if (HasTextureUsageBits(usage, kReadOnlyRenderAttachmentUsage)) {
        state |= D3D12_RESOURCE_STATE_DEPTH_READ;
    }
    return state;
}

// A view names a single plane, so the index matters only when one aspect is selected. For depth
// and stencil together the popcount is 2 and the result is plane 0.
uint32_t GetPlaneSlice(Aspect aspects) {
    return std::popcount(static_cast<uint8_t>(aspects)) == 1
               ? static_cast<uint32_t>(GetAspectIndex(aspects))
               : 0;
}

// One transition of a stored entry: the range the entry stands for and the
// states of its barrier.
struct Texture::TransitionBatch {
    // The range is kept whole here and is split into single subresources only in
    // FinishTransitionBatch, if one barrier for the entire resource turns out not to be possible.
    struct Entry {
        SubresourceRange range;
        D3D12_RESOURCE_STATES before;
        D3D12_RESOURCE_STATES after;
    };
    // Serial of the submission these commands will go out with. ApplyStateTransition compares it
    // with the serial of an earlier promotion to see whether a submission boundary lies between
    // the two.
    uint64_t pendingSerial = 0;
    // A single flag is enough for the whole batch, since a UAV barrier names the resource and not
    // a subresource.
    bool needsUavBarrier = false;
    std::vector<Entry> entries;
};

// static
ResultOrError<Ref<Texture>> Texture::Create(Device* device,
                                            const Unpacked<TextureDescriptor>& descriptor) {
    const Format& format =
        device->LookUpFormat(static_cast<wgpu::TextureFormat>(descriptor->format));
    // Only this path, which allocates its own resource, makes this check. Textures made on swap
    // chain buffers or shared memory do not pass through it.
    VELT_INVALID_IF(format.IsMultiPlanar(),
                    "Cannot create a multi-planar formatted texture directly");
    Ref<Texture> texture = AcquireRef(new Texture(device, descriptor));
    // Tracked first, so that device destruction releases what follows.
    texture->TrackInDevice();
    VELT_TRY(texture->InitializeWithNewResource());
    return texture;
}

// static
ResultOrError<Ref<Texture>> Texture::CreateOnSwapChainBuffer(
    Device* device,
    const Unpacked<TextureDescriptor>& descriptor,
    ComPtr<ID3D12Resource> resource,
    D3D12_RESOURCE_STATES initialState) {
    // The resource already exists, so nothing is allocated or cleared on this path and it has no
    // failing step of its own. The caller must pass the state the buffer is really in, because the
    // first barrier will use it as its StateBefore.
    Ref<Texture> texture = AcquireRef(new Texture(device, descriptor));
    texture->TrackInDevice();
    texture->InitializeWithSwapChainResource(std::move(resource), initialState);
    return texture;
}

// static
ResultOrError<Ref<Texture>> Texture::CreateOnSharedMemory(
    SharedTextureMemory* memory,
    const Unpacked<TextureDescriptor>& descriptor) {
    Device* device = static_cast<Device*>(memory->GetDevice());
    Ref<Texture> texture = AcquireRef(new Texture(device, descriptor));
    texture->TrackInDevice();
    texture->InitializeWithSharedResource(memory->GetD3D12Resource(), memory->GetKeyedMutex());
    // WaitForSharedAccess later takes its pending fences from these contents. The keyed mutex
    // handed over just before is the second, separate way of synchronizing.
    texture->SetSharedResourceMemoryContents(memory->GetContents());
    return texture;
}

Texture::Texture(Device* device, const Unpacked<TextureDescriptor>& descriptor)
    : TextureBase(device, descriptor),
      mSubresourceStates(GetFormat().aspects, GetArrayLayers(), GetNumMipLevels()) {}

Texture::~Texture() = default;

Device* Texture::GetD3D12Device() const {
    return static_cast<Device*>(GetDevice());
}

DXGI_FORMAT Texture::GetDXGIFormat() const {
    return d3d::ToDXGITextureFormat(TextureFormatOptions(GetDevice()), GetFormat().format);
}

// Gives the format to name in a copy of one aspect. For formats with stencil, an aspect other than
// Depth is taken to be the stencil plane. Color and depth-only formats are copied in their own
// format.
DXGI_FORMAT Texture::GetCopyFormat(Aspect aspect) const {
    // Stencil8, Depth24PlusStencil8 and Depth32FloatStencil8: copied one plane at a time.
    if (GetFormat().HasStencil()) {
        return aspect == Aspect::Depth ? DXGI_FORMAT_R32_FLOAT : DXGI_FORMAT_R8_UINT;
    }
    return GetDXGIFormat();
}

// Fills in the resource description, picks a heap category, allocates, and then records a clear if
// one is needed. The order matters: the forced-clear decision can add a usage, and the format,
// flags and placement are all derived from the usage after that.
MaybeError Texture::InitializeWithNewResource() {
    Device* device = GetD3D12Device();
    const Format& format = GetFormat();
    const Extent3D& size = GetSize();

    D3D12_RESOURCE_DESC desc = {};
    switch (GetDimension()) {
        case wgpu::TextureDimension::e1D:
            desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D;
            break;
        case wgpu::TextureDimension::Undefined:
        case wgpu::TextureDimension::e2D:
            desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            break;
        case wgpu::TextureDimension::e3D:
            desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
            break;
    }
    desc.Alignment = 0;
    desc.Width = size.width;
    desc.Height = size.height;
    // D3D12 uses one 16-bit field for the depth of a 3D texture and for the layer count of the
    // others, which matches the double meaning of depthOrArrayLayers.
    desc.DepthOrArraySize = static_cast<UINT16>(size.depthOrArrayLayers);

    // Some drivers read garbage from depth-stencil textures that were never
    // written through a depth-stencil view: clear them through one first.
    bool clearOnCreation = false;
    // The workaround applies to depth-stencil textures that can be a copy destination. With both
    // testing toggles on it applies to all depth-stencil textures.
    if (device->IsToggleEnabled(Toggle::D3d12ForceClearCopyableDepthStencilTextureOnCreation) &&
        format.HasDepthOrStencil() &&
        (HasTextureUsageBits(GetInternalUsage(), wgpu::TextureUsage::CopyDst) ||
         (device->IsToggleEnabled(Toggle::NonzeroClearResourcesOnCreationForTesting) &&
          device->IsToggleEnabled(Toggle::D3d12CreateNotZeroedHeap)))) {
        // Must come before the usage is read below, or the added attachment usage would not take
        // part in the choices that follow.
        AddInternalUsage(wgpu::TextureUsage::RenderAttachment);
        clearOnCreation = true;
    }
    const wgpu::TextureUsage usage = GetInternalUsage();

    // Views in other formats of the family, and depth or stencil read by
    // shaders (whose SRV formats are the R* forms of the planes), need the
    // typeless family.
    const d3d::DXGIFormatOptions options = TextureFormatOptions(device);
    // The view format condition depends on its toggle, while the one for sampled depth or stencil
    // does not. A typeless resource leaves it to each view to name a concrete format.
    const bool typeless =
        (device->IsToggleEnabled(Toggle::D3d12AlwaysUseTypelessFormatsForCastableTexture) &&
         GetViewFormats().any()) ||
        (format.HasDepthOrStencil() &&
         HasTextureUsageBits(usage, wgpu::TextureUsage::TextureBinding));
    desc.Format = typeless ? d3d::ToDXGITypelessTextureFormat(options, format.format)
                           : d3d::ToDXGITextureFormat(options, format.format);
    desc.MipLevels = static_cast<UINT16>(GetNumMipLevels());
    desc.SampleDesc.Count = GetSampleCount();
    desc.SampleDesc.Quality = 0;
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    // Every depth or stencil texture may be cleared or copied through a
    // depth-stencil view, whatever its usage.
    if (format.HasDepthOrStencil()) {
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    } else {
        desc.Flags = D3D12_RESOURCE_FLAG_NONE;
        // These flags are fixed for the life of the resource, and Clear picks its method from
        // them: a color texture without the render target flag is cleared by copies.
        if (HasTextureUsageBits(usage, wgpu::TextureUsage::RenderAttachment)) {
            desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        }
        if (HasTextureUsageBits(usage, wgpu::TextureUsage::StorageBinding)) {
            desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
        }
    }
    // Kept for later: Clear reads the flags to choose how to clear, and ApplyStateTransition reads
    // them to see whether simultaneous access widens implicit promotion.
    mResourceFlags = desc.Flags;

    // Depth-stencil formats have no Color aspect to ask for a block size, so they pass 0.
    const uint32_t bytesPerBlock =
        format.IsColor() ? format.GetAspectInfo(Aspect::Color).block.byteSize : 0;
    const bool forceCommitted =
        device->IsToggleEnabled(
            Toggle::DisableSubAllocationFor2dTextureWithCopyDstOrRenderAttachment) &&
        GetDimension() == wgpu::TextureDimension::e2D &&
        HasTextureUsageBits(usage,
                            wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::RenderAttachment);
    HeapCategory category;
    // Resource heap tier 2 hardware can mix all kinds of resources in one heap. Tier 1 cannot, so
    // textures that are render targets or depth-stencil targets must be kept in different heaps
    // from the other textures.
    if (device->GetResourceHeapTier() >= 2) {
        category = HeapCategory::DefaultAll;
    } else if ((desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                              D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0) {
        category = HeapCategory::DefaultAttachmentTextures;
    } else {
        category = HeapCategory::DefaultNonAttachmentTextures;
    }
    // COMMON is the state from which the first use can be promoted without a barrier, so a new
    // texture that is first sampled or copied into needs none.
    VELT_TRY_ASSIGN(mAllocation, device->AllocateMemory(category, desc, D3D12_RESOURCE_STATE_COMMON,
                                                        bytesPerBlock, forceCommitted));
    // There was no D3D12 resource to name until the allocation succeeded.
    SetLabelImpl();

    const bool nonZero = device->IsToggleEnabled(Toggle::NonzeroClearResourcesOnCreationForTesting);
    // The clear is recorded in the queue's pending commands, so it runs ahead of uses recorded
    // there later. When both reasons hold, the nonzero test value wins over zero.
    if (clearOnCreation || nonZero) {
        CommandRecordingContext* context =
            device->GetD3D12Queue()->AcquirePendingContext(SubmitMode::Normal);
        VELT_TRY(
            Clear(context, GetAllSubresources(), nonZero ? ClearValue::NonZero : ClearValue::Zero));
    }
    return {};
}

void Texture::InitializeWithSwapChainResource(ComPtr<ID3D12Resource> resource,
                                              D3D12_RESOURCE_STATES initialState) {
    // The resource was not described by this class, so its real flags are read back from it. Clear
    // and ApplyStateTransition depend on them.
    mResourceFlags = ResourceDescOf(resource.Get()).Flags;
    SubresourceState initial;
    initial.lastState = initialState;
    // Replaces the tracking set up by the constructor, so that every subresource starts in the
    // state the caller reported.
    mSubresourceStates = SubresourceStorage<SubresourceState>(GetFormat().aspects, GetArrayLayers(),
                                                              GetNumMipLevels(), initial);
    AllocationInfo info;
    // NotOwned is also what RecordUse checks to register the texture with the command context on
    // each use.
    info.kind = AllocationKind::NotOwned;
    mAllocation = ResourceHeapAllocation(info, 0, std::move(resource), nullptr, HeapCategory::None);
    AttachDebugName(GetD3D12Device(), GetD3D12Resource(), "Velt_SwapChainTexture", GetLabel());
}

// Differs from the swap chain case in two ways: the state tracking from the constructor is kept,
// and a keyed mutex may come along. The mutex may be null, in which case WaitForSharedAccess skips
// it.
void Texture::InitializeWithSharedResource(ComPtr<ID3D12Resource> resource,
                                           Ref<d3d::KeyedMutex> keyedMutex) {
    mResourceFlags = ResourceDescOf(resource.Get()).Flags;
    AllocationInfo info;
    info.kind = AllocationKind::NotOwned;
    mAllocation = ResourceHeapAllocation(info, 0, std::move(resource), nullptr, HeapCategory::None);
    mKeyedMutex = std::move(keyedMutex);
    AttachDebugName(GetD3D12Device(), GetD3D12Resource(), "Velt_ExternalTexture", GetLabel());
}

void Texture::DestroyImpl() {
    TextureBase::DestroyImpl();
    GetD3D12Device()->DeallocateMemory(mAllocation);
    // After this, NotifyPresentToSharingContract returns early and no longer passes the resource
    // on.
    mIsSwapChainTexture = false;
    mKeyedMutex = nullptr;
}

// Makes the queue wait for other users of a shared texture. ID3D12CommandQueue::Wait holds back
// work submitted after it on the GPU and does not block the CPU, so this must run before the
// command lists that use the texture are executed.
MaybeError Texture::WaitForSharedAccess(CommandRecordingContext* context) {
    Device* device = GetD3D12Device();
    if (SharedResourceMemoryContents* contents = GetSharedResourceMemoryContents()) {
        PendingFenceList fences;
        contents->AcquirePendingFences(&fences);
        ID3D12CommandQueue* queue = device->GetD3D12Queue()->GetCommandQueue();
        for (const PendingFence& pending : fences) {
            // Begin-access accepts only this device's valid fences.
            ID3D12Fence* fence = static_cast<SharedFence*>(pending.fence.Get())->GetD3D12Fence();
            // On the first failure the function returns, so later fences are not waited on, the
            // keyed mutex is not requested, and the last usage serial stays as it was.
            VELT_TRY(d3d::CheckHRESULTImpl(queue->Wait(fence, pending.signaledValue),
                                           "D3D12 fence wait"));
            // The GPU wait may still be pending when the local list of fences goes away, so a
            // reference is kept until the queue's work has completed.
            device->RetainUntilCompleted(ComPtr<IUnknown>(fence));
        }
    }
    if (mKeyedMutex != nullptr) {
        // The hold belongs to the command context and not to the texture, as the mutex has to stay
        // acquired while the commands recorded there run.
        VELT_TRY(context->HoldKeyedMutex(mKeyedMutex));
    }
    // The commands being recorded go out with the next submission, so that serial is the one which
    // marks the texture as last used.
    SetLastUsageSerial(device->GetD3D12Queue()->GetNextSubmitSerial());
    return {};
}

void Texture::NotifyPresentToSharingContract() {
    if (!mIsSwapChainTexture) {
        return;
    }
    // The sharing contract may be null, and then there is nobody to tell about the present.
    if (ID3D12SharingContract* contract = GetD3D12Device()->GetD3D12Queue()->GetSharingContract()) {
        contract->Present(GetD3D12Resource(), 0, nullptr);
    }
}

void Texture::SetLabelImpl() {
    AttachDebugName(GetD3D12Device(), GetD3D12Resource(), "Velt_InternalTexture", GetLabel());
}

// Registers the use itself, apart from state changes. Both barrier paths call it first, so a
// texture that needs no barrier is still recorded as used by the next submission.
void Texture::RecordUse(CommandRecordingContext* context) {
    if (mAllocation.GetInfo().kind == AllocationKind::NotOwned) {
        context->TrackSharedTexture(this);
    }
    // Not every allocation comes with a heap to track. When there is one, it is marked with the
    // serial of the submission that will need it.
    if (Heap* heap = static_cast<Heap*>(mAllocation.GetResourceHeap())) {
        context->RecordHeapUse(heap, GetD3D12Device()->GetD3D12Queue()->GetNextSubmitSerial());
    }
}

// Moves one stored entry to a new state and adds a transition to the batch only if D3D12 will not
// make the change implicitly. For example, a COMMON entry sampled at serial 7 is promoted with no
// barrier. If it becomes a render target at serial 8 it has decayed, so the barrier goes from
// COMMON. If that happens still within serial 7, the barrier goes from the shader read state.
void Texture::ApplyStateTransition(TransitionBatch* batch,
                                   const SubresourceRange& range,
                                   SubresourceState* state,
                                   D3D12_RESOURCE_STATES newState) {
    // A storage use after a storage use must see its writes.
    if (state->lastState == D3D12_RESOURCE_STATE_UNORDERED_ACCESS &&
        newState == D3D12_RESOURCE_STATE_UNORDERED_ACCESS) {
        // No state changes here, so a transition barrier would be invalid. A UAV barrier orders
        // the two accesses instead.
        batch->needsUavBarrier = true;
        return;
    }
    // Shader reads are widened to include COPY_SOURCE before the comparison below. The stored
    // state is then the widened one too, so a second shader read compares equal. Widening after
    // the comparison would make every repeat look like a change.
    if ((newState & (D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)) != 0 &&
        GetDevice()->IsToggleEnabled(
            Toggle::D3d12ExpandShaderResourceStateTransitionsToCopySource)) {
        newState |= D3D12_RESOURCE_STATE_COPY_SOURCE;
    }
    if (state->lastState == newState) {
        return;
    }
    // The old state is saved because the tracked state is updated at once, on all paths below,
    // including those that return without a barrier.
    D3D12_RESOURCE_STATES before = state->lastState;
    state->lastState = newState;

    // A resource in COMMON is promoted implicitly to read-only states and to
    // COPY_DEST on first use in a command list; read-only promotions decay
    // back to COMMON when the list finishes.
    const bool decayed = state->validToDecay && state->lastDecaySerial < batch->pendingSerial;
    if (before == D3D12_RESOURCE_STATE_COMMON || decayed) {
        // The mask test passes when newState has no bits outside the promotable reads, so 0x8C0
        // passes and 0x8C0 with DEPTH_READ does not. It passes for COMMON as well: an entry that
        // has decayed is already there. Resources with simultaneous access can also be promoted to
        // write states.
        if ((newState & ~kPromotableReadStates) == 0 ||
            (mResourceFlags & D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS) != 0) {
            state->validToDecay = true;
            state->lastDecaySerial = batch->pendingSerial;
            return;
        }
        if (newState == D3D12_RESOURCE_STATE_COPY_DEST) {
            // A promotion to COPY_DEST is a write and does not decay, so the next different use
            // needs an explicit barrier from COPY_DEST, even in a later submission.
            state->validToDecay = false;
            return;
        }
        // For a decayed entry the recorded read state is no longer the real one, and D3D12
        // requires StateBefore to match the actual state.
        before = D3D12_RESOURCE_STATE_COMMON;
    }
    batch->entries.push_back({range, before, newState});
    // A state reached by an explicit barrier persists across command lists, so it must not be
    // treated as decaying later.
    state->validToDecay = false;
}

// Turns the batch into D3D12 barriers and appends them to the caller's vector without issuing
// them. An empty batch that needs no UAV barrier appends nothing.
void Texture::FinishTransitionBatch(const TransitionBatch& batch,
                                    std::vector<D3D12_RESOURCE_BARRIER>* barriers) const {
    ID3D12Resource* resource = GetD3D12Resource();
    if (batch.needsUavBarrier) {
        D3D12_RESOURCE_BARRIER barrier = {};
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
        barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
        barrier.UAV.pResource = resource;
        barriers->push_back(barrier);
    }
    if (batch.entries.empty()) {
        return;
    }
    // The subresource argument is either a single index or the constant that stands for all
    // subresources.
    auto transition = [&](uint32_t subresource, D3D12_RESOURCE_STATES before,
                          D3D12_RESOURCE_STATES after) {
        D3D12_RESOURCE_BARRIER barrier = {};
        barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
        barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
        barrier.Transition.pResource = resource;
        barrier.Transition.StateBefore = before;
        barrier.Transition.StateAfter = after;
        barrier.Transition.Subresource = subresource;
        barriers->push_back(barrier);
    };

    // One barrier for the whole resource when every subresource goes the
    // same way. Stencil8 is stored with a depth plane the texture does not
    // track, so its barriers always name the stencil plane's subresources.
    uint32_t covered = 0;
    // Two checks must both hold for the single barrier: all entries share the same before and
    // after states, and their counts add up to the full texture. With 2 layers and 3 levels,
    // entries of 4 and 2 subresources reach 6 and collapse into one barrier. Entries adding up to
    // 5 are written out one by one.
    bool uniform = true;
    for (const TransitionBatch::Entry& entry : batch.entries) {
        covered += SubresourceCount(entry.range);
        uniform = uniform && entry.before == batch.entries[0].before &&
                  entry.after == batch.entries[0].after;
    }
    if (uniform && GetFormat().format != wgpu::TextureFormat::Stencil8 &&
        covered == SubresourceCount(GetAllSubresources())) {
        transition(D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, batch.entries[0].before,
                   batch.entries[0].after);
        return;
    }
    for (const TransitionBatch::Entry& entry : batch.entries) {
        const SubresourceRange& range = entry.range;
        ForEachAspectBit(range.aspects, [&](Aspect aspect) {
            for (uint32_t layer = range.baseArrayLayer;
                 layer < range.baseArrayLayer + range.layerCount; ++layer) {
                for (uint32_t level = range.baseMipLevel;
                     level < range.baseMipLevel + range.levelCount; ++level) {
                    // Each plane has its own subresource indices in D3D12, so depth and stencil of
                    // the same level and layer get separate barriers.
                    transition(GetSubresourceIndex(level, layer, aspect), entry.before,
                               entry.after);
                }
            }
        });
    }
}

// Collects the barriers for moving one range to one state. The tracked states are updated right
// away, so the caller has to issue the barriers before recording commands that depend on them.
void Texture::PrepareTransition(CommandRecordingContext* context,
                                std::vector<D3D12_RESOURCE_BARRIER>* barriers,
                                D3D12_RESOURCE_STATES state,
                                const SubresourceRange& range) {
    RecordUse(context);
    TransitionBatch batch;
    batch.pendingSerial = uint64_t(GetD3D12Device()->GetD3D12Queue()->GetNextSubmitSerial());
    // Parts of the range can be in different states, so the update runs per stored entry, and each
    // entry decides on its own whether it needs a barrier.
    mSubresourceStates.Update(range, [&](const SubresourceRange& updated, SubresourceState* entry) {
        ApplyStateTransition(&batch, updated, entry, state);
    });
    FinishTransitionBatch(batch, barriers);
}

// Issues the barriers on the command list straight away, for uses outside the batched pass
// transitions. ResourceBarrier is called only if there is something to pass.
void Texture::TransitionNow(CommandRecordingContext* context,
                            D3D12_RESOURCE_STATES state,
                            const SubresourceRange& range) {
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    barriers.reserve(SubresourceCount(range));
    PrepareTransition(context, &barriers, state, range);
    if (!barriers.empty()) {
        context->GetCommandList()->ResourceBarrier(static_cast<UINT>(barriers.size()),
                                                   barriers.data());
    }
}

void Texture::TransitionNow(CommandRecordingContext* context,
                            wgpu::TextureUsage usage,
                            const SubresourceRange& range) {
    TransitionNow(context, TextureUsageToState(usage, GetFormat()), range);
}

// Handles a whole pass at once, where parts of the texture may have different usages. All ranges
// feed a single batch, so if they end up making the same transition over the full texture, one
// barrier still covers them. The barriers are left to the caller, which can issue them together
// with those of other textures.
void Texture::CollectPassTransitions(CommandRecordingContext* context,
                                     std::vector<D3D12_RESOURCE_BARRIER>* barriers,
                                     const SubresourceStorage<TextureSyncState>& usages) {
    RecordUse(context);
    TransitionBatch batch;
    batch.pendingSerial = uint64_t(GetD3D12Device()->GetD3D12Queue()->GetNextSubmitSerial());
    const Format& format = GetFormat();
    usages.Iterate([&](const SubresourceRange& range, const TextureSyncState& usage) {
        // Subresources the pass does not touch keep their tracked state. Without this check, None
        // would map to COMMON and cause needless transitions.
        if (usage.usage == wgpu::TextureUsage::None) {
            return;
        }
        const D3D12_RESOURCE_STATES state = TextureUsageToState(usage.usage, format);
        mSubresourceStates.Update(range,
                                  [&](const SubresourceRange& updated, SubresourceState* entry) {
                                      ApplyStateTransition(&batch, updated, entry, state);
                                  });
    });
    FinishTransitionBatch(batch, barriers);
}

// Puts the tracking back to what the constructor set up and records no barrier, so it is only
// right when the resource itself is known to be in that starting state.
void Texture::ResetStateTracking() {
    mSubresourceStates = SubresourceStorage<SubresourceState>(GetFormat().aspects, GetArrayLayers(),
                                                              GetNumMipLevels());
}

D3D12_RESOURCE_STATES Texture::GetFirstSubresourceState() const {
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    Aspect first = Aspect::None;
    // ForEachAspectBit runs from the lowest bit up, so the first call gives the lowest aspect of
    // the format and later calls leave it alone.
    ForEachAspectBit(GetFormat().aspects, [&](Aspect aspect) {
        if (first == Aspect::None) {
            first = aspect;
        }
    });
    mSubresourceStates.Iterate([&](const SubresourceRange& range, const SubresourceState& entry) {
        // Entries can span several layers and levels. The one that starts at layer 0 and level 0
        // is the one holding the first subresource.
        if (HasAspect(range.aspects, first) && range.baseArrayLayer == 0 &&
            range.baseMipLevel == 0) {
            state = entry.lastState;
        }
    });
    return state;
}

// Called before a use that reads or keeps old contents, so that memory never written shows up as
// zeros. It does nothing when lazy clearing is switched off or the range is already initialized.
MaybeError Texture::InitializeSubresourcesIfNeeded(CommandRecordingContext* context,
                                                   const SubresourceRange& range) {
    if (!GetDevice()->IsToggleEnabled(Toggle::LazyClearResourceOnFirstUse) ||
        IsSubresourceInitialized(range)) {
        return {};
    }
    return Clear(context, range, ClearValue::Zero);
}

// Clears with the first method the resource flags allow: a depth-stencil view, a render target
// view, or copies from an upload buffer. A Zero clear fills only subresources not yet initialized,
// while a NonZero clear overwrites the entire range.
MaybeError Texture::Clear(CommandRecordingContext* context,
                          const SubresourceRange& range,
                          ClearValue value) {
    Device* device = GetD3D12Device();
    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    // One value serves all three methods but does not give the same bits. For NonZero, an 8-bit
    // unorm color cleared as a render target gets 1.0, stored as 255, while the copy path writes
    // bytes of 1.
    const uint8_t clearByte = value == ClearValue::NonZero ? 1 : 0;
    const float clearFloat = static_cast<float>(clearByte);
    const uint32_t levelEnd = range.baseMipLevel + range.levelCount;
    const uint32_t layerEnd = range.baseArrayLayer + range.layerCount;
    auto isInitialized = [&](Aspect aspect, uint32_t layer, uint32_t level) {
        return IsSubresourceInitialized(SubresourceRange::MakeSingle(aspect, layer, level));
    };

    if ((mResourceFlags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) != 0) {
        TransitionNow(context, D3D12_RESOURCE_STATE_DEPTH_WRITE, range);
        for (uint32_t level = range.baseMipLevel; level < levelEnd; ++level) {
            for (uint32_t layer = range.baseArrayLayer; layer < layerEnd; ++layer) {
                D3D12_CLEAR_FLAGS flags = {};
                ForEachAspectBit(range.aspects, [&](Aspect aspect) {
                    // Depth and stencil are tracked separately. If depth already holds data and
                    // stencil does not, only the stencil flag is set, and the depth contents
                    // survive.
                    if (value == ClearValue::Zero && isInitialized(aspect, layer, level)) {
                        return;
                    }
                    flags |=
                        aspect == Aspect::Depth ? D3D12_CLEAR_FLAG_DEPTH : D3D12_CLEAR_FLAG_STENCIL;
                });
                // Both planes were skipped, so no descriptor is spent on this subresource.
                if (flags == 0) {
                    continue;
                }
                CpuDescriptorRange descriptor;
                VELT_TRY_ASSIGN(descriptor,
                                device->GetDsvCpuAllocator()->Use([](CpuDescriptorAllocator* a) {
                                    return a->AllocateDescriptorsForSubmit();
                                }));
                // The view covers one level and one layer, because the decision to clear is made
                // per subresource. It must be writable, as a clear through a read-only view is not
                // allowed.
                const D3D12_DEPTH_STENCIL_VIEW_DESC desc =
                    MakeDepthStencilViewDesc(level, layer, 1, range.aspects,
                                             /*depthReadOnly=*/false, /*stencilReadOnly=*/false);
                device->GetD3D12Device()->CreateDepthStencilView(GetD3D12Resource(), &desc,
                                                                 descriptor.GetBaseHandle());
                commandList->ClearDepthStencilView(descriptor.GetBaseHandle(), flags, clearFloat,
                                                   clearByte, 0, nullptr);
            }
        }
    } else if ((mResourceFlags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) != 0) {
        TransitionNow(context, D3D12_RESOURCE_STATE_RENDER_TARGET, range);
        const float color[4] = {clearFloat, clearFloat, clearFloat, clearFloat};
        for (uint32_t level = range.baseMipLevel; level < levelEnd; ++level) {
            for (uint32_t layer = range.baseArrayLayer; layer < layerEnd; ++layer) {
                // Unlike the depth-stencil branch, the aspects of the range are tested together
                // here, since one view clears them in one go.
                if (value == ClearValue::Zero && isInitialized(range.aspects, layer, level)) {
                    continue;
                }
                CpuDescriptorRange descriptor;
                VELT_TRY_ASSIGN(descriptor,
                                device->GetRtvCpuAllocator()->Use([](CpuDescriptorAllocator* a) {
                                    return a->AllocateDescriptorsForSubmit();
                                }));
                // A 3D texture has a single array layer, so its depth slices must be covered by
                // the view instead. Depth halves with each level: 16 slices at level 0 leave 4 at
                // level 2.
                const uint32_t depth =
                    GetMipLevelVirtualSize(level, range.aspects).depthOrArrayLayers;
                const D3D12_RENDER_TARGET_VIEW_DESC desc = MakeRenderTargetViewDesc(
                    GetDXGIFormat(), level, layer, depth, GetPlaneSlice(range.aspects));
                device->GetD3D12Device()->CreateRenderTargetView(GetD3D12Resource(), &desc,
                                                                 descriptor.GetBaseHandle());
                commandList->ClearRenderTargetView(descriptor.GetBaseHandle(), color, 0, nullptr);
            }
        }
    } else {
        TransitionNow(context, D3D12_RESOURCE_STATE_COPY_DEST, range);
        // A plain loop is used here in place of ForEachAspectBit because VELT_TRY has to return
        // from Clear itself, which it could not do from inside a lambda.
        for (uint32_t bit = 0; bit < 8; ++bit) {
            const Aspect aspect = static_cast<Aspect>(1u << bit);
            if (HasAspect(range.aspects, aspect)) {
                VELT_TRY(ClearAspectByCopy(context, range, aspect, value));
            }
        }
    }

    // A NonZero clear is only filler and leaves the initialized flags alone, so a later first use
    // can still clear the texture to zero. The count goes up once per call, not once per
    // subresource.
    if (value == ClearValue::Zero) {
        SetSubresourceInitialized(true, range);
        GetDevice()->IncrementLazyClearCount();
    }
    return {};
}

// Textures that cannot be render targets are cleared by copies from one
// upload of the base level's size filled with the clear byte.
MaybeError Texture::ClearAspectByCopy(CommandRecordingContext* context,
                                      const SubresourceRange& range,
                                      Aspect aspect,
                                      ClearValue value) {
    Device* device = GetD3D12Device();
    const TexelBlockInfo& block = GetFormat().GetAspectInfo(aspect).block;
    // The base level of the range is the largest, so an upload sized for it has enough data for
    // every smaller level. All copies read from the same start of the slice.
    const Extent3D base = GetMipLevelPhysicalSize(range.baseMipLevel, aspect);
    // Counts whole blocks first, then bytes, then rounds up to the 256-byte row pitch that D3D12
    // copies need. A 100 texel wide format with 4 bytes per texel has 400 bytes per row, which
    // becomes 512. The 64-bit type keeps the product from overflowing before the check below.
    uint64_t bytesPerRow = uint64_t{base.width} / block.width * block.byteSize;
    bytesPerRow = (bytesPerRow + D3D12_TEXTURE_DATA_PITCH_ALIGNMENT - 1) /
                  D3D12_TEXTURE_DATA_PITCH_ALIGNMENT * D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
    // The row pitch is passed on as a 32-bit value, so a larger one would be cut off by the cast
    // at the copy.
    if (bytesPerRow > UINT32_MAX) {
        return VELT_OUT_OF_MEMORY_ERROR("The clear of %s needs rows that are too large.",
                                        static_cast<const TextureBase*>(this));
    }
    const uint32_t rowsPerImage = base.height / block.height;
    // The upload holds one layer, or the full depth of a 3D level, and not the whole array.
    // Following the example above, 100 rows of 512 bytes take 51,200 bytes.
    const uint64_t bufferSize = bytesPerRow * rowsPerImage * base.depthOrArrayLayers;
    StagingSlice slice;
    VELT_TRY_ASSIGN(slice, device->GetDynamicUploader()->Allocate(bufferSize, block.byteSize));
    // The padding at the end of each row is filled too, which is harmless and saves a loop over
    // the rows.
    std::memset(slice.mappedBytes, value == ClearValue::NonZero ? 1 : 0, bufferSize);
    Buffer* upload = static_cast<Buffer*>(slice.uploadBuffer.Get());
    // One transition before the loop is enough, because the copies only read from the buffer. The
    // texture itself was already moved to COPY_DEST by Clear.
    upload->TransitionNow(context, wgpu::BufferUsage::CopySrc);

    for (uint32_t level = range.baseMipLevel; level < range.baseMipLevel + range.levelCount;
         ++level) {
        for (uint32_t layer = range.baseArrayLayer; layer < range.baseArrayLayer + range.layerCount;
             ++layer) {
            if (value == ClearValue::Zero &&
                IsSubresourceInitialized(SubresourceRange::MakeSingle(aspect, layer, level))) {
                continue;
            }
            TextureCopy copy;
            copy.texture = this;
            copy.mipLevel = level;
            // The array layer goes into the z origin. For a 3D texture the layer is 0, and the
            // copy extent carries the depth.
            copy.origin = {0, 0, layer};
            copy.aspect = aspect;
            // The extent is the size of the current level, while the row pitch and the row count
            // stay those of the base level, since they describe the layout of the upload.
            VELT_TRY(EncodeBufferTextureCopyWithResource(
                CopyDirection::BufferToTexture, context->GetCommandList(),
                upload->GetD3D12Resource(), slice.bufferOffset, static_cast<uint32_t>(bytesPerRow),
                rowsPerImage, copy, GetMipLevelPhysicalSize(level, aspect)));
        }
    }
    return {};
}

// Used both by Clear, with the texture's own format, and by TextureView, with the view's format.
// The meaning of firstSlice and sliceCount depends on the dimension: depth slices for 3D, array
// layers otherwise.
D3D12_RENDER_TARGET_VIEW_DESC Texture::MakeRenderTargetViewDesc(DXGI_FORMAT format,
                                                                uint32_t mipLevel,
                                                                uint32_t firstSlice,
                                                                uint32_t sliceCount,
                                                                uint32_t planeSlice) const {
    D3D12_RENDER_TARGET_VIEW_DESC desc = {};
    desc.Format = format;
    // The multisampled form has no fields for level or slice, so those arguments are ignored.
    // WebGPU allows only one level and one layer for such textures.
    if (IsMultisampled()) {
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS;
        return desc;
    }
    if (GetDimension() == wgpu::TextureDimension::e3D) {
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        desc.Texture3D.MipSlice = mipLevel;
        desc.Texture3D.FirstWSlice = firstSlice;
        desc.Texture3D.WSize = sliceCount;
        return desc;
    }
    // The array form is used for a single layer as well, with ArraySize 1, as it can name a first
    // layer and a plane.
    desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
    desc.Texture2DArray.MipSlice = mipLevel;
    desc.Texture2DArray.FirstArraySlice = firstSlice;
    desc.Texture2DArray.ArraySize = sliceCount;
    desc.Texture2DArray.PlaneSlice = planeSlice;
    return desc;
}

// Clear asks for a writable view, while TextureView passes on the read-only choices of the pass.
D3D12_DEPTH_STENCIL_VIEW_DESC Texture::MakeDepthStencilViewDesc(uint32_t mipLevel,
                                                                uint32_t firstSlice,
                                                                uint32_t sliceCount,
                                                                Aspect aspects,
                                                                bool depthReadOnly,
                                                                bool stencilReadOnly) const {
    D3D12_DEPTH_STENCIL_VIEW_DESC desc = {};
    // The resource itself may be typeless, so the view has to name the concrete depth-stencil
    // format.
    desc.Format = GetDXGIFormat();
    desc.Flags = D3D12_DSV_FLAG_NONE;
    // A read-only flag is set only for an aspect the view contains. It goes together with the
    // DEPTH_READ state, in which D3D12 does not accept a view that could write that plane.
    if (depthReadOnly && HasAspect(aspects, Aspect::Depth)) {
        desc.Flags |= D3D12_DSV_FLAG_READ_ONLY_DEPTH;
    }
    if (stencilReadOnly && HasAspect(aspects, Aspect::Stencil)) {
        desc.Flags |= D3D12_DSV_FLAG_READ_ONLY_STENCIL;
    }
    if (IsMultisampled()) {
        desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS;
        return desc;
    }
    desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
    desc.Texture2DArray.MipSlice = mipLevel;
    desc.Texture2DArray.FirstArraySlice = firstSlice;
    desc.Texture2DArray.ArraySize = sliceCount;
    return desc;
}

// static
Ref<TextureView> TextureView::Create(TextureBase* texture,
                                     const Unpacked<TextureViewDescriptor>& descriptor) {
    Ref<TextureView> view = AcquireRef(new TextureView(texture, descriptor));
    view->TrackInDevice();
    return view;
}

// Prepares the shader resource view description once, so it can be reused whenever a descriptor is
// written. The steps are format, then component mapping, then the fields for the dimension.
TextureView::TextureView(TextureBase* texture, const Unpacked<TextureViewDescriptor>& descriptor)
    : TextureViewBase(texture, descriptor) {
    const DeviceBase* device = texture->GetDevice();
    const d3d::DXGIFormatOptions options = TextureFormatOptions(device);
    mSrvDesc.Format =
        d3d::ToDXGIAspectViewFormat(options, texture->GetFormat(), GetFormat(), GetAspects());
    // UNKNOWN means these aspects have no format a shader can read. The constructor stops there,
    // with no mapping or dimension filled in, and the view can still serve as an attachment.
    if (mSrvDesc.Format == DXGI_FORMAT_UNKNOWN) {
        return;
    }

    mSrvDesc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    // The stencil plane of a combined format is read from the second
    // component; WebGPU wants it in the first, with (0, 0, 1) after it.
    const DXGI_FORMAT textureFormat =
        d3d::ToDXGITextureFormat(options, texture->GetFormat().format);
    if (d3d::IsCombinedDepthStencilDXGIFormat(textureFormat) && GetAspects() == Aspect::Stencil) {
        // The toggle applies only to the packed 24-bit depth format. It puts the stencil value in
        // all four components, so the first one, which WebGPU reads, is the same with either
        // mapping.
        if (device->IsToggleEnabled(Toggle::D3d12ForceStencilComponentReplicateSwizzle) &&
            textureFormat == DXGI_FORMAT_D24_UNORM_S8_UINT) {
            mSrvDesc.Shader4ComponentMapping = D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(
                D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_1,
                D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_1,
                D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_1,
                D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_1);
        } else {
            mSrvDesc.Shader4ComponentMapping = D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(
                D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_1,
                D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0,
                D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0,
                D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1);
        }
    }

    // Comes after the component mapping, so that a multisampled stencil view gets it as well. This
    // form has no level or layer fields to fill in.
    if (texture->IsMultisampled()) {
        mSrvDesc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
        return;
    }
    switch (GetDimension()) {
        case wgpu::TextureViewDimension::e1D:
            mSrvDesc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
            mSrvDesc.Texture1D.MostDetailedMip = GetBaseMipLevel();
            mSrvDesc.Texture1D.MipLevels = GetLevelCount();
            mSrvDesc.Texture1D.ResourceMinLODClamp = 0;
            break;
        case wgpu::TextureViewDimension::Undefined:
        case wgpu::TextureViewDimension::e2D:
        case wgpu::TextureViewDimension::e2DArray:
            // Plain 2D views also take the array form, with one layer, because it can start at a
            // chosen layer. PlaneSlice selects the stencil plane when only that aspect is viewed.
            mSrvDesc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
            mSrvDesc.Texture2DArray.MostDetailedMip = GetBaseMipLevel();
            mSrvDesc.Texture2DArray.MipLevels = GetLevelCount();
            mSrvDesc.Texture2DArray.FirstArraySlice = GetBaseArrayLayer();
            mSrvDesc.Texture2DArray.ArraySize = GetLayerCount();
            mSrvDesc.Texture2DArray.PlaneSlice = GetPlaneSlice(GetAspects());
            mSrvDesc.Texture2DArray.ResourceMinLODClamp = 0;
            break;
        case wgpu::TextureViewDimension::Cube:
        case wgpu::TextureViewDimension::CubeArray:
            mSrvDesc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
            mSrvDesc.TextureCubeArray.MostDetailedMip = GetBaseMipLevel();
            mSrvDesc.TextureCubeArray.MipLevels = GetLevelCount();
            mSrvDesc.TextureCubeArray.First2DArrayFace = GetBaseArrayLayer();
            // D3D12 counts whole cubes where WebGPU counts faces: 12 layers give 2 cubes. A Cube
            // view has 6 layers, so it is a cube array with one element.
            mSrvDesc.TextureCubeArray.NumCubes = GetLayerCount() / 6;
            mSrvDesc.TextureCubeArray.ResourceMinLODClamp = 0;
            break;
        case wgpu::TextureViewDimension::e3D:
            mSrvDesc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
            mSrvDesc.Texture3D.MostDetailedMip = GetBaseMipLevel();
            mSrvDesc.Texture3D.MipLevels = GetLevelCount();
            mSrvDesc.Texture3D.ResourceMinLODClamp = 0;
            break;
    }
}

TextureView::~TextureView() = default;

Texture* TextureView::GetD3D12Texture() const {
    return static_cast<Texture*>(GetTexture());
}

// Uses the view's format, which may differ from the texture's when the texture was created with
// other view formats. Render target and unordered access views are built from it.
DXGI_FORMAT TextureView::GetDXGIFormat() const {
    return d3d::ToDXGITextureFormat(TextureFormatOptions(GetTexture()->GetDevice()),
                                    GetFormat().format);
}

// For a 3D texture the base array layer is 0, so depthSlice alone becomes the first depth slice.
// For array textures depthSlice should be 0, or the view would shift to other layers.
D3D12_RENDER_TARGET_VIEW_DESC TextureView::MakeRenderTargetViewDesc(uint32_t depthSlice) const {
    return GetD3D12Texture()->MakeRenderTargetViewDesc(
        GetDXGIFormat(), GetBaseMipLevel(), GetBaseArrayLayer() + depthSlice, GetLayerCount(),
        GetPlaneSlice(GetAspects()));
}

D3D12_DEPTH_STENCIL_VIEW_DESC TextureView::MakeDepthStencilViewDesc(bool depthReadOnly,
                                                                    bool stencilReadOnly) const {
    return GetD3D12Texture()->MakeDepthStencilViewDesc(GetBaseMipLevel(), GetBaseArrayLayer(),
                                                       GetLayerCount(), GetAspects(), depthReadOnly,
                                                       stencilReadOnly);
}

// An unordered access view reaches a single mip level, so only the base level of the view is
// named.
D3D12_UNORDERED_ACCESS_VIEW_DESC TextureView::MakeUnorderedAccessViewDesc() const {
    D3D12_UNORDERED_ACCESS_VIEW_DESC desc = {};
    desc.Format = GetDXGIFormat();
    switch (GetDimension()) {
        case wgpu::TextureViewDimension::e1D:
            desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
            desc.Texture1D.MipSlice = GetBaseMipLevel();
            break;
        case wgpu::TextureViewDimension::Undefined:
        case wgpu::TextureViewDimension::e2D:
        case wgpu::TextureViewDimension::e2DArray:
        // D3D12 has no cube form for unordered access, so the faces are exposed as layers of a 2D
        // array.
        case wgpu::TextureViewDimension::Cube:
        case wgpu::TextureViewDimension::CubeArray:
            desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
            desc.Texture2DArray.MipSlice = GetBaseMipLevel();
            desc.Texture2DArray.FirstArraySlice = GetBaseArrayLayer();
            desc.Texture2DArray.ArraySize = GetLayerCount();
            desc.Texture2DArray.PlaneSlice = 0;
            break;
        case wgpu::TextureViewDimension::e3D:
            desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
            desc.Texture3D.MipSlice = GetBaseMipLevel();
            desc.Texture3D.FirstWSlice = 0;
            // The view starts at depth slice 0 and spans the depth given by the virtual size, with
            // a lower bound of one slice so that WSize is never 0.
            desc.Texture3D.WSize = std::max(GetVirtualSize().depthOrArrayLayers, 1u);
            break;
    }
    return desc;
}

}  // namespace velt::native::d3d12
