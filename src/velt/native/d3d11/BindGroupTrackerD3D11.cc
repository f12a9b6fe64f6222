/*
 * Turns the bind groups set during a pass into Direct3D 11 register bindings. When a pass applies
 * its state, the groups that changed are walked binding by binding, each is resolved to a native
 * buffer, view or sampler, and the setters compare it with a cache of what each register holds, so
 * that an unchanged register costs no native call. Writable views of the pixel stage take another
 * path: they are gathered and set as one range together with the render targets. The destructor
 * relies on the same caches and register ranges to unbind what the pass bound, so a native bind
 * that bypassed them would outlive the tracker.
 */
#include "velt/native/d3d11/BindGroupTrackerD3D11.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/TextureView.h"
#include "velt/native/d3d11/BufferD3D11.h"
#include "velt/native/d3d11/CommandRecordingContextD3D11.h"
#include "velt/native/d3d11/PipelineLayoutD3D11.h"
#include "velt/native/d3d11/SamplerD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {

using Microsoft::WRL::ComPtr;

namespace {

// The constant window of a uniform binding. VSSetConstantBuffers1 and its
// kin take the first constant and the count in 16-byte constants, each a
// multiple of 16 constants (256 bytes); WebGPU's uniform offsets are 256-byte
// aligned, and the count is rounded up here.
void ConstantWindowOf(uint64_t offset, uint64_t size, UINT* first, UINT* count) {
    *first = static_cast<UINT>(offset / 16);
    // Both steps round up: 20 bytes are 2 constants and give a count of 16, while 300 bytes are 19
    // constants and give 32. The window may thus reach past the end of the binding.
    const uint64_t constants = (size + 15) / 16;
    *count = static_cast<UINT>((constants + 15) / 16 * 16);
}

// Tests the one visibility bit that belongs to `stage`; a binding may be visible to several stages
// and is then bound once for each.
bool IsVisibleTo(wgpu::ShaderStage visibility, SingleShaderStage stage) {
    switch (stage) {
        case SingleShaderStage::Vertex:
            return (visibility & wgpu::ShaderStage::Vertex) != wgpu::ShaderStage::None;
        case SingleShaderStage::Fragment:
            return (visibility & wgpu::ShaderStage::Fragment) != wgpu::ShaderStage::None;
        case SingleShaderStage::Compute:
            return (visibility & wgpu::ShaderStage::Compute) != wgpu::ShaderStage::None;
    }
    return false;
}

// Whether two cache entries hold the same binding. COM pointers compare by
// object: mingw-w64's ComPtr has no operator==, and `a == b` would compile
// through its conversion to bool, making any two bound views equal.
template <typename T>
bool SameBinding(const T& a, const T& b) {
    return a == b;
}
// Overload resolution prefers this more specialized template for ComPtr entries; other entry
// types, such as the constant buffer bindings, use their own operator== through the one above.
template <typename T>
bool SameBinding(const ComPtr<T>& a, const ComPtr<T>& b) {
    return a.Get() == b.Get();
}

// Sets entry `reg` of `cache` to `value`; answers whether it changed (the
// caller then makes the native call). A register never bound holds nothing:
// clearing it changes nothing and does not grow the cache.
template <typename T>
bool UpdateCacheEntry(absl::InlinedVector<T, 4>* cache, uint32_t reg, T value) {
    // Setting register 5 in a cache of 2 entries grows it to 6, and entries 2 to 4 stay empty. The
    // cache size is therefore one past the highest register ever bound, which the destructor uses
    // as its count.
    if (reg >= cache->size()) {
        if (SameBinding(value, T())) {
            return false;
        }
        // Widened before adding, so that the largest 32-bit register cannot wrap the new size to
        // 0.
        cache->resize(size_t{reg} + 1);
    }
    // A freshly grown entry is empty and `value` is not, so a first bind always gets past this
    // test.
    if (SameBinding((*cache)[reg], value)) {
        return false;
    }
    (*cache)[reg] = std::move(value);
    return true;
}

// The buffer binding `bindingIndex` of `group` with the group's dynamic offset
// added: dynamic buffers come first in binding order, so the binding index is
// the index of its dynamic offset.
BufferBinding ResolveBufferBinding(const BindGroupBase* group,
                                   BindingIndex bindingIndex,
                                   const BufferBindingInfo& layout,
                                   const std::vector<uint64_t>& dynamicOffsets) {
    BufferBinding binding = group->GetBindingAsBufferBinding(bindingIndex);
    // A binding at offset 256 with a dynamic offset of 512 starts at 768; its size stays the same.
    // When the group was set with too few dynamic offsets, the binding keeps its own offset
    // instead of reading past the vector.
    if (layout.hasDynamicOffset && bindingIndex < dynamicOffsets.size()) {
        binding.offset += dynamicOffsets[bindingIndex];
    }
    return binding;
}

// Bound buffers carry Uniform or Storage usage, which only GPU-usable buffers
// have; anything else is an internal error rather than a bad cast.
ResultOrError<GPUUsableBuffer*> AsGPUUsable(BufferBase* buffer) {
    auto* d3d11Buffer = static_cast<Buffer*>(buffer);
    // The null test comes first, so an empty binding gives the same error instead of a read
    // through a null pointer. The kind test is what makes the downcast below valid.
    if (d3d11Buffer == nullptr || d3d11Buffer->GetKind() != BufferKind::GPUUsable) {
        return VELT_INTERNAL_ERROR("A bound buffer has no GPU-usable storage.");
    }
    return static_cast<GPUUsableBuffer*>(d3d11Buffer);
}

}  // namespace

// Starting from the empty layout gives the first Apply a previous layout to work with: the compute
// tracker dereferences it without a null check.
BindGroupTracker::BindGroupTracker(const ScopedSwapStateCommandRecordingContext* commandContext)
    : mCommandContext(commandContext) {
    mLastAppliedPipelineLayout = commandContext->GetDevice()->GetEmptyPipelineLayout();
}

// Unbinds what the pass left in the registers, so that later work on the context starts without
// its resources. Each cache reaches from register 0 to the highest one bound, so one call per
// stage and register kind covers them, including the gaps that were never bound.
BindGroupTracker::~BindGroupTracker() {
    const ScopedCommandRecordingContext* ctx = mCommandContext;
    for (SingleShaderStage stage :
         {SingleShaderStage::Vertex, SingleShaderStage::Fragment, SingleShaderStage::Compute}) {
        const size_t i = Index(stage);
        if (!mConstantBuffers[i].empty()) {
            std::vector<ID3D11Buffer*> nulls(mConstantBuffers[i].size(), nullptr);
            // The arrays of first constants and counts may be null here, as no buffer is bound
            // that would need a window.
            ctx->SetConstantBuffers1(stage, 0, static_cast<UINT>(nulls.size()), nulls.data(),
                                     nullptr, nullptr);
        }
        if (!mShaderResources[i].empty()) {
            std::vector<ID3D11ShaderResourceView*> nulls(mShaderResources[i].size(), nullptr);
            ctx->SetShaderResources(stage, 0, static_cast<UINT>(nulls.size()), nulls.data());
        }
        if (!mSamplers[i].empty()) {
            std::vector<ID3D11SamplerState*> nulls(mSamplers[i].size(), nullptr);
            ctx->SetSamplers(stage, 0, static_cast<UINT>(nulls.size()), nulls.data());
        }
    }
    const uint32_t computeUavEnd = static_cast<uint32_t>(mComputeUnorderedAccessViews.size());
    // Unordered access registers need not start at 0, so only the used range is cleared: with
    // views bound at 3 and 5 the cache has 6 entries and 3 nulls go to registers 3 to 5. The test
    // fails when no view was bound.
    if (mLowestComputeUavRegister < computeUavEnd) {
        std::vector<ID3D11UnorderedAccessView*> nulls(computeUavEnd - mLowestComputeUavRegister,
                                                      nullptr);
        ctx->CSSetUnorderedAccessViews(mLowestComputeUavRegister, static_cast<UINT>(nulls.size()),
                                       nulls.data(), nullptr);
    }
    // The pixel stage has no cache, only the range of registers its calls have covered, with an
    // exclusive end: a lowest register of 2 and an end of 6 clear registers 2 to 5.
    if (mLowestPixelUavRegister < mPixelUavRegisterEnd) {
        std::vector<ID3D11UnorderedAccessView*> nulls(
            mPixelUavRegisterEnd - mLowestPixelUavRegister, nullptr);
        // Pixel unordered access views share the output merger with the render targets. The keep
        // flag leaves the targets and the depth-stencil view bound while the views are cleared.
        ctx->OMSetRenderTargetsAndUnorderedAccessViews(
            D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL, nullptr, nullptr, mLowestPixelUavRegister,
            static_cast<UINT>(nulls.size()), nulls.data(), nullptr);
    }
}

// Both Apply methods return early while no pipeline layout is set, so the helpers they call can
// use the result without a null check.
const PipelineLayout* BindGroupTracker::GetD3D11PipelineLayout() const {
    return static_cast<const PipelineLayout*>(mPipelineLayout);
}

void BindGroupTracker::SetConstantBuffer(SingleShaderStage stage,
                                         uint32_t reg,
                                         ConstantBufferBinding binding) {
    // The binding is copied into the cache, not moved, because its buffer and window are still
    // needed for the native call. The same buffer with another window counts as a change, as
    // happens when only a dynamic offset moves.
    if (!UpdateCacheEntry(&mConstantBuffers[Index(stage)], reg, binding)) {
        return;
    }
    ID3D11Buffer* buffer = binding.buffer.Get();
    // Unbinding passes no window, since the first constant and the count describe a range of a
    // buffer that is not there.
    if (buffer == nullptr) {
        mCommandContext->SetConstantBuffers1(stage, reg, 1, &buffer, nullptr, nullptr);
        return;
    }
    mCommandContext->SetConstantBuffers1(stage, reg, 1, &buffer, &binding.firstConstant,
                                         &binding.constantCount);
}

void BindGroupTracker::SetShaderResource(SingleShaderStage stage,
                                         uint32_t reg,
                                         ComPtr<ID3D11ShaderResourceView> view) {
    // Read before the move, which leaves `view` empty. The cache entry then holds the reference
    // that keeps the raw pointer valid for the call.
    ID3D11ShaderResourceView* raw = view.Get();
    if (UpdateCacheEntry(&mShaderResources[Index(stage)], reg, std::move(view))) {
        mCommandContext->SetShaderResources(stage, reg, 1, &raw);
    }
}

void BindGroupTracker::SetSampler(SingleShaderStage stage,
                                  uint32_t reg,
                                  ID3D11SamplerState* sampler) {
    // Wrapping the pointer takes a reference, so a cached sampler stays alive and its address
    // cannot be reused by another sampler that would then compare as equal.
    if (UpdateCacheEntry(&mSamplers[Index(stage)], reg, ComPtr<ID3D11SamplerState>(sampler))) {
        mCommandContext->SetSamplers(stage, reg, 1, &sampler);
    }
}

void BindGroupTracker::SetComputeUnorderedAccessView(uint32_t reg,
                                                     ComPtr<ID3D11UnorderedAccessView> view) {
    ID3D11UnorderedAccessView* raw = view.Get();
    if (!UpdateCacheEntry(&mComputeUnorderedAccessViews, reg, std::move(view))) {
        return;
    }
    mCommandContext->CSSetUnorderedAccessViews(reg, 1, &raw, nullptr);
    // Only real views lower the bound, and unbinding does not raise it again, so the range the
    // destructor clears can include registers that are already empty but misses none that hold a
    // view.
    if (raw != nullptr) {
        mLowestComputeUavRegister = std::min(mLowestComputeUavRegister, reg);
    }
}

// Decides between the two kinds of view a storage binding can have. Bindings the shader may write
// need an unordered access view; read-only storage buffers and read-only storage textures answer
// false and are bound as shader resources.
bool BindGroupTracker::IsUnorderedAccessBinding(const BindingInfo& info) {
    if (const auto* buffer = std::get_if<BufferBindingInfo>(&info.bindingLayout)) {
        return buffer->type == wgpu::BufferBindingType::Storage ||
               buffer->type == kInternalStorageBufferType;
    }
    if (const auto* texture = std::get_if<StorageTextureBindingInfo>(&info.bindingLayout)) {
        return texture->access == wgpu::StorageTextureAccess::WriteOnly ||
               texture->access == wgpu::StorageTextureAccess::ReadWrite;
    }
    return false;
}

// Callers check IsUnorderedAccessBinding first, so a binding that is not a buffer can only be a
// writable storage texture. Buffer views are requested for the range after the dynamic offset was
// added, so a new offset leads to a different range.
ResultOrError<ComPtr<ID3D11UnorderedAccessView>> BindGroupTracker::GetUnorderedAccessView(
    uint32_t group,
    BindingIndex bindingIndex) {
    BindGroupBase* bindGroup = mBindGroups[group];
    const BindingInfo& info = bindGroup->GetLayout()->GetBindingInfo(bindingIndex);
    if (const auto* layout = std::get_if<BufferBindingInfo>(&info.bindingLayout)) {
        const BufferBinding binding =
            ResolveBufferBinding(bindGroup, bindingIndex, *layout, mDynamicOffsets[group]);
        GPUUsableBuffer* buffer = nullptr;
        VELT_TRY_ASSIGN(buffer, AsGPUUsable(binding.buffer));
        ComPtr<ID3D11UnorderedAccessView1> view;
        VELT_TRY_ASSIGN(view, buffer->GetD3D11UnorderedAccessView1(mCommandContext, binding.offset,
                                                                   binding.size));
        // The buffer hands out the derived interface, while the caches and calls use the base one.
        // The new ComPtr takes its own reference before `view` drops its reference on return.
        return ComPtr<ID3D11UnorderedAccessView>(view.Get());
    }
    auto* view = static_cast<TextureView*>(bindGroup->GetBindingAsTextureView(bindingIndex));
    ID3D11UnorderedAccessView* uav = nullptr;
    VELT_TRY_ASSIGN(uav, view->ObtainUnorderedAccessView());
    return ComPtr<ID3D11UnorderedAccessView>(uav);
}

// Binds one group of the current layout for the given stages. A group that is not set is skipped
// without an error. On a failure the registers already set stay bound and recorded in the caches,
// so the destructor still clears them.
MaybeError BindGroupTracker::BindGroupResources(uint32_t group,
                                                const std::vector<SingleShaderStage>& stages) {
    BindGroupBase* bindGroup = mBindGroups[group];
    if (bindGroup == nullptr || bindGroup->GetLayout() == nullptr) {
        return {};
    }
    const BindGroupLayoutInternalBase* layout = bindGroup->GetLayout();
    // Indexed by binding, then by stage: the same binding can sit in different registers for the
    // vertex and the fragment stage.
    const std::vector<StageRegisters>& registers =
        GetD3D11PipelineLayout()->GetRegisterSlots()[group];
    // The layouts agree once the pass validated; a mismatch must not read
    // beyond the registers.
    const BindingIndex bindingCount = std::min<BindingIndex>(
        layout->GetBindingCount(), static_cast<BindingIndex>(registers.size()));
    for (BindingIndex bindingIndex = 0; bindingIndex < bindingCount; ++bindingIndex) {
        const BindingInfo& info = layout->GetBindingInfo(bindingIndex);
        for (SingleShaderStage stage : stages) {
            const uint32_t reg = registers[bindingIndex][Index(stage)];
            // Both tests are needed: visibility comes from the bind group layout, while the
            // register comes from the pipeline layout, which may have assigned none.
            if (!IsVisibleTo(info.visibility, stage) || reg == kNoRegister) {
                continue;
            }
            // Tested before the buffer and texture branches below, which can then assume that a
            // storage binding is read-only.
            if (IsUnorderedAccessBinding(info)) {
                // The pixel stage's views go through the render targets'
                // call; no other stage may write.
                if (stage == SingleShaderStage::Compute) {
                    ComPtr<ID3D11UnorderedAccessView> view;
                    VELT_TRY_ASSIGN(view, GetUnorderedAccessView(group, bindingIndex));
                    SetComputeUnorderedAccessView(reg, std::move(view));
                }
                continue;
            }
            if (const auto* buffer = std::get_if<BufferBindingInfo>(&info.bindingLayout)) {
                const BufferBinding binding =
                    ResolveBufferBinding(bindGroup, bindingIndex, *buffer, mDynamicOffsets[group]);
                GPUUsableBuffer* gpuBuffer = nullptr;
                VELT_TRY_ASSIGN(gpuBuffer, AsGPUUsable(binding.buffer));
                // Uniform buffers are bound as a buffer plus a window of constants, read-only
                // storage as a view that already covers the range. A large uniform buffer can
                // therefore serve many bindings without a view for each.
                if (buffer->type == wgpu::BufferBindingType::Uniform) {
                    ConstantBufferBinding constants;
                    ID3D11Buffer* d3dBuffer = nullptr;
                    VELT_TRY_ASSIGN(d3dBuffer, gpuBuffer->GetD3D11UniformBuffer(mCommandContext));
                    constants.buffer = d3dBuffer;
                    ConstantWindowOf(binding.offset, binding.size, &constants.firstConstant,
                                     &constants.constantCount);
                    SetConstantBuffer(stage, reg, std::move(constants));
                } else if (buffer->type == wgpu::BufferBindingType::ReadOnlyStorage ||
                           buffer->type == kInternalReadOnlyStorageBufferType) {
                    ComPtr<ID3D11ShaderResourceView> view;
                    VELT_TRY_ASSIGN(view, gpuBuffer->GetD3D11ShaderResourceView(
                                              mCommandContext, binding.offset, binding.size));
                    SetShaderResource(stage, reg, std::move(view));
                }
            } else if (std::holds_alternative<SamplerBindingInfo>(info.bindingLayout)) {
                // Samplers and texture views have no offsets, so dynamic offsets play no part from
                // here on.
                auto* sampler = static_cast<Sampler*>(bindGroup->GetBindingAsSampler(bindingIndex));
                SetSampler(stage, reg, sampler->GetD3D11SamplerState());
            } else if (std::holds_alternative<TextureBindingInfo>(info.bindingLayout)) {
                TextureViewBase* view = bindGroup->GetBindingAsTextureView(bindingIndex);
                ComPtr<ID3D11ShaderResourceView> srv;
                // Only a view of the stencil aspect alone comes here; one that also includes depth
                // takes the ordinary view. The recording context is passed along because the
                // texture may need it to supply a readable copy.
                if (view->GetAspects() == Aspect::Stencil) {
                    // Direct3D 11 cannot read the stencil plane of a
                    // depth-stencil texture through a view of its own.
                    auto* texture = static_cast<Texture*>(view->GetTexture());
                    VELT_TRY_ASSIGN(srv, texture->GetStencilSRV(mCommandContext, view));
                } else {
                    ID3D11ShaderResourceView* raw = nullptr;
                    VELT_TRY_ASSIGN(raw,
                                    static_cast<TextureView*>(view)->ObtainShaderResourceView());
                    srv = raw;
                }
                SetShaderResource(stage, reg, std::move(srv));
            } else if (std::holds_alternative<StorageTextureBindingInfo>(info.bindingLayout)) {
                // Read-only: writable ones were handled above.
                ID3D11ShaderResourceView* raw = nullptr;
                // Uses the same kind of view and the same register cache as a sampled texture, so
                // the two are told apart only by their registers.
                VELT_TRY_ASSIGN(
                    raw, static_cast<TextureView*>(bindGroup->GetBindingAsTextureView(bindingIndex))
                             ->ObtainShaderResourceView());
                SetShaderResource(stage, reg, ComPtr<ID3D11ShaderResourceView>(raw));
            }
            // Static samplers and input attachments take no register here.
        }
    }
    return {};
}

ComputePassBindGroupTracker::ComputePassBindGroupTracker(
    const ScopedSwapStateCommandRecordingContext* commandContext)
    : BindGroupTracker(commandContext) {}

ComputePassBindGroupTracker::~ComputePassBindGroupTracker() = default;

// Works in two passes over the groups: first it empties the registers of the groups being
// replaced, then it binds the changed ones. Doing both group by group would let a later group's
// unbinding wipe a register that an earlier group had just filled.
MaybeError ComputePassBindGroupTracker::Apply() {
    if (mPipelineLayout == nullptr) {
        return {};
    }
    BeforeApply();

    // Unbind first what the groups being replaced bound under the last
    // applied layout, so that none of it lingers beside the new bindings.
    const auto* lastLayout = static_cast<const PipelineLayout*>(mLastAppliedPipelineLayout);
    // A group is unbound if it is dirty or not inherited, provided the last layout had it. With
    // groups 0 to 2 in the last layout, only group 0 inherited and group 2 dirty, the result is
    // groups 1 and 2.
    const BindGroupMask replaced = (mDirtyBindGroups | ~InheritedGroups()) &
                                   mLastAppliedPipelineLayout->GetBindGroupLayoutsMask();
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        if (!replaced[group]) {
            continue;
        }
        // The registers must come from the last layout: the current one may place the same group
        // elsewhere, and clearing by its numbers would leave the old bindings in place.
        const BindGroupLayoutInternalBase* layout = lastLayout->GetBindGroupLayout(group);
        const std::vector<StageRegisters>& registers = lastLayout->GetRegisterSlots()[group];
        const BindingIndex bindingCount = std::min<BindingIndex>(
            layout->GetBindingCount(), static_cast<BindingIndex>(registers.size()));
        for (BindingIndex bindingIndex = 0; bindingIndex < bindingCount; ++bindingIndex) {
            const BindingInfo& info = layout->GetBindingInfo(bindingIndex);
            const uint32_t reg = registers[bindingIndex][Index(SingleShaderStage::Compute)];
            if (!IsVisibleTo(info.visibility, SingleShaderStage::Compute) || reg == kNoRegister) {
                continue;
            }
            // Direct3D 11 does not keep a resource bound for reading and writing at once: a shader
            // resource view set while the resource is still bound for writing becomes null.
            // Clearing old writable views first prevents that, and keeps the cache in step with
            // the context.
            if (IsUnorderedAccessBinding(info)) {
                SetComputeUnorderedAccessView(reg, nullptr);
            } else if (const auto* buffer = std::get_if<BufferBindingInfo>(&info.bindingLayout);
                       buffer != nullptr && buffer->type == wgpu::BufferBindingType::Uniform) {
                SetConstantBuffer(SingleShaderStage::Compute, reg, {});
            } else if (std::holds_alternative<SamplerBindingInfo>(info.bindingLayout)) {
                SetSampler(SingleShaderStage::Compute, reg, nullptr);
            } else {
                // What remains is read through shader resource views: sampled textures, read-only
                // storage textures and read-only storage buffers. A register that is already empty
                // costs no native call.
                SetShaderResource(SingleShaderStage::Compute, reg, nullptr);
            }
        }
    }

    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        // Besides groups whose object changed, this includes those with dynamic offsets, whose
        // object can stay the same while the bound range moves.
        if (mDirtyBindGroupsObjectChangedOrIsDynamic[group]) {
            VELT_TRY(BindGroupResources(group, {SingleShaderStage::Compute}));
        }
    }
    AfterApply();
    return {};
}

// The tracker keeps its references to the storage attachment views for its whole life, because
// each update of the pixel stage's writable views has to set them again.
RenderPassBindGroupTracker::RenderPassBindGroupTracker(
    const ScopedSwapStateCommandRecordingContext* commandContext,
    std::vector<ComPtr<ID3D11UnorderedAccessView>> pixelLocalStorageViews)
    : BindGroupTracker(commandContext),
      mPixelLocalStorageViews(std::move(pixelLocalStorageViews)) {}

RenderPassBindGroupTracker::~RenderPassBindGroupTracker() = default;

// Rebuilds the whole range of the pixel stage's writable views, from all groups and not just the
// changed ones, because a single call sets them together. With a start of 2, a count of 3 and one
// storage attachment, the groups own registers 2 and 3 and the attachment gets 4.
MaybeError RenderPassBindGroupTracker::ApplyPixelUnorderedAccessViews() {
    const PipelineLayout* layout = GetD3D11PipelineLayout();
    const uint32_t start = layout->GetUavStartIndex(SingleShaderStage::Fragment);
    const uint32_t slotCount = static_cast<uint32_t>(layout->GetStorageAttachmentSlots().size());
    const uint32_t uavCount = layout->GetUavCount(SingleShaderStage::Fragment);
    // Guards the unsigned subtraction: with fewer views than attachment slots the difference would
    // wrap to a huge vector size.
    const uint32_t groupUavCount = uavCount > slotCount ? uavCount - slotCount : 0;

    // Indexed by register minus `start`. Entries that no binding fills stay null, which unbinds
    // their register in the call below.
    std::vector<ComPtr<ID3D11UnorderedAccessView>> views(groupUavCount);
    const BindGroupMask uavGroups = layout->GetUavGroupMask() & mBindGroupLayoutsMask;
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        BindGroupBase* bindGroup = mBindGroups[group];
        if (!uavGroups[group] || bindGroup == nullptr || bindGroup->GetLayout() == nullptr) {
            continue;
        }
        const BindGroupLayoutInternalBase* bgl = bindGroup->GetLayout();
        const std::vector<StageRegisters>& registers = layout->GetRegisterSlots()[group];
        const BindingIndex bindingCount = std::min<BindingIndex>(
            bgl->GetBindingCount(), static_cast<BindingIndex>(registers.size()));
        for (BindingIndex bindingIndex = 0; bindingIndex < bindingCount; ++bindingIndex) {
            const BindingInfo& info = bgl->GetBindingInfo(bindingIndex);
            const uint32_t reg = registers[bindingIndex][Index(SingleShaderStage::Fragment)];
            // The order matters: `reg < start` is tested before the subtraction, which would
            // otherwise wrap. The upper bound keeps the bindings out of the attachments' registers
            // and the index inside `views`.
            if (!IsVisibleTo(info.visibility, SingleShaderStage::Fragment) ||
                !IsUnorderedAccessBinding(info) || reg == kNoRegister || reg < start ||
                reg - start >= groupUavCount) {
                continue;
            }
            VELT_TRY_ASSIGN(views[reg - start], GetUnorderedAccessView(group, bindingIndex));
        }
    }
    // The storage attachments take the top of the range.
    views.insert(views.end(), mPixelLocalStorageViews.begin(), mPixelLocalStorageViews.end());
    if (views.empty()) {
        return {};
    }

    // The native call wants plain pointers; `views` keeps the references that hold them valid
    // until it returns.
    std::vector<ID3D11UnorderedAccessView*> raw;
    raw.reserve(views.size());
    for (const ComPtr<ID3D11UnorderedAccessView>& view : views) {
        raw.push_back(view.Get());
    }
    const uint32_t count = static_cast<uint32_t>(raw.size());
    // The range only grows over the pass. Calls covering registers 4 to 5 and then 2 to 3 leave a
    // lowest register of 2 and an end of 6, so the destructor clears both.
    mLowestPixelUavRegister = std::min(mLowestPixelUavRegister, start);
    mPixelUavRegisterEnd = std::max(mPixelUavRegisterEnd, start + count);
    mCommandContext->OMSetRenderTargetsAndUnorderedAccessViews(
        D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL, nullptr, nullptr, start, count, raw.data(),
        nullptr);
    return {};
}

MaybeError RenderPassBindGroupTracker::Apply() {
    if (mPipelineLayout == nullptr) {
        return {};
    }
    BeforeApply();
    // A changed layout alone is reason to go on, even with no changed group, since the writable
    // views may have to move to other registers.
    if (mDirtyBindGroupsObjectChangedOrIsDynamic.none() &&
        mPipelineLayout == mLastAppliedPipelineLayout) {
        AfterApply();
        return {};
    }

    // Set before the shader resources: a resource that a register in this range held for writing
    // is released first, so that it can then be bound for reading.
    VELT_TRY(ApplyPixelUnorderedAccessViews());
    for (uint32_t group = 0; group < kMaxBindGroups; ++group) {
        if (mDirtyBindGroupsObjectChangedOrIsDynamic[group]) {
            // The fragment stage's writable bindings are skipped inside this call, as they were
            // set just above.
            VELT_TRY(BindGroupResources(group,
                                        {SingleShaderStage::Vertex, SingleShaderStage::Fragment}));
        }
    }
    AfterApply();
    return {};
}

}  // namespace velt::native::d3d11
