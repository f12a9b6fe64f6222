// Applying bind groups and pipeline layouts to a Direct3D 12 command list.
#include "velt/native/d3d12/BindGroupStateTrackerD3D12.h"

#include <algorithm>
#include <variant>

#include "velt/native/BindingInfo.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/Pipeline.h"
#include "velt/native/d3d12/BindGroupD3D12.h"
#include "velt/native/d3d12/BindGroupLayoutD3D12.h"
#include "velt/native/d3d12/BufferD3D12.h"
#include "velt/native/d3d12/CommandRecordingContextD3D12.h"
#include "velt/native/d3d12/DeviceD3D12.h"
#include "velt/native/d3d12/PipelineLayoutD3D12.h"
#include "velt/native/d3d12/ShaderVisibleDescriptorRingD3D12.h"

namespace velt::native::d3d12 {

namespace {

// Records bind group state on a command list just before a dispatch or draw. The setters only
// store the layout, groups and offsets; ApplyBindings then sets the root signature if the layout
// changed, copies dirty groups into the shader-visible heaps and sets their root arguments. When a
// copy does not fit, it switches to a new heap and rebinds through DescriptorHeapBinding, which
// marks the groups of each attached tracker dirty. ApplyBindings binds heaps only on such a
// switch, so the caller must have called BindDescriptorHeaps on the list before.
BindGroup* AsD3D12BindGroup(BindGroupBase* group) {
    return static_cast<BindGroup*>(group);
}

// The cast is unchecked and the group is dereferenced, so callers test for null first and pass
// groups of this backend.
const BindGroupLayout* GroupD3D12LayoutOf(BindGroupBase* group) {
    return static_cast<const BindGroupLayout*>(group->GetLayout());
}

enum class RootDescriptorKind { None, ConstantBuffer, UnorderedAccess, ShaderResource };

// Chooses the kind of root descriptor for a dynamic buffer. The two internal types are compared
// before the switch, which lists just the public enumerators, and map like their public
// counterparts.
RootDescriptorKind RootDescriptorKindFor(wgpu::BufferBindingType type) {
    if (type == kInternalStorageBufferType) {
        return RootDescriptorKind::UnorderedAccess;
    }
    if (type == kInternalReadOnlyStorageBufferType) {
        return RootDescriptorKind::ShaderResource;
    }
    switch (type) {
        case wgpu::BufferBindingType::Uniform:
            return RootDescriptorKind::ConstantBuffer;
        case wgpu::BufferBindingType::Storage:
            return RootDescriptorKind::UnorderedAccess;
        case wgpu::BufferBindingType::ReadOnlyStorage:
            return RootDescriptorKind::ShaderResource;
        // These fall through to None, for which BindGroupRoots records nothing.
        case wgpu::BufferBindingType::BindingNotUsed:
        case wgpu::BufferBindingType::Undefined:
            break;
    }
    return RootDescriptorKind::None;
}

// Reads the count inside Use, so the pointer to the guarded ring does not leave the callback.
uint32_t RingDescriptorCount(GuardedDescriptorRing* ring) {
    return ring->Use(
        [](ShaderVisibleDescriptorRing* visible) { return visible->GetDescriptorCount(); });
}

}  // namespace

DescriptorHeapBinding::DescriptorHeapBinding(Device* device) : mDevice(device) {}

void DescriptorHeapBinding::BindDescriptorHeaps(ID3D12GraphicsCommandList* commandList) {
    // SetDescriptorHeaps replaces the whole set of bound heaps, so both are passed even when just
    // one was switched. The view heap comes first.
    ID3D12DescriptorHeap* heaps[2] = {
        mDevice->GetViewDescriptorRing()->Use(
            [](ShaderVisibleDescriptorRing* ring) { return ring->GetCurrentHeap(); }),
        mDevice->GetSamplerDescriptorRing()->Use(
            [](ShaderVisibleDescriptorRing* ring) { return ring->GetCurrentHeap(); }),
    };
    commandList->SetDescriptorHeaps(2, heaps);
    mHeapsBound = true;
    // Both trackers are told, not just the one that caused the switch, because their tables live
    // on the same command list. A slot is null before a tracker attaches and after it is
    // destroyed.
    for (BindGroupStateTracker* tracker : mTrackers) {
        if (tracker != nullptr) {
            tracker->OnDescriptorHeapsBound();
        }
    }
}

// Attaches to the first free slot of `heaps`. There are two slots, so at most two trackers can be
// attached at a time and hear of heap switches.
BindGroupStateTracker::BindGroupStateTracker(Device* device,
                                             DescriptorHeapBinding* heaps,
                                             BindPointKind kind)
    : mDevice(device), mHeaps(heaps), mKind(kind) {
    for (BindGroupStateTracker*& slot : mHeaps->mTrackers) {
        if (slot == nullptr) {
            slot = this;
            break;
        }
    }
}

// Empties the slot so that a later BindDescriptorHeaps does not call a destroyed tracker. This
// reads mHeaps, which must therefore still exist.
BindGroupStateTracker::~BindGroupStateTracker() {
    for (BindGroupStateTracker*& slot : mHeaps->mTrackers) {
        if (slot == this) {
            slot = nullptr;
        }
    }
}

// Takes nothing but the layout from the pipeline. Two pipelines that share a layout object thus
// cause no new root signature at the next apply.
void BindGroupStateTracker::SetPipeline(const PipelineBase* pipeline) {
    TrackPipelineLayout(pipeline->GetLayout());
}

void BindGroupStateTracker::SetPipelineLayout(const PipelineLayout* layout) {
    TrackPipelineLayout(layout);
}

// Offsets arrive as 32-bit values and are kept as 64-bit ones, the width of the GPU address they
// are added to.
void BindGroupStateTracker::SetGroup(uint32_t index,
                                     BindGroupBase* group,
                                     uint32_t dynamicOffsetCount,
                                     const uint32_t* dynamicOffsets) {
    TrackBindGroup(index, group, dynamicOffsetCount, dynamicOffsets);
}

const PipelineLayout* BindGroupStateTracker::GetD3D12Layout() const {
    return static_cast<const PipelineLayout*>(mPipelineLayout);
}

// A zero handle differs from the handle of a real table, so the comparison in BindGroupRoots sets
// the sampler table again.
void BindGroupStateTracker::ForgetSamplerTables() {
    mBoundSamplerTables.fill(D3D12_GPU_DESCRIPTOR_HANDLE{0});
}

void BindGroupStateTracker::OnDescriptorHeapsBound() {
    ForgetSamplerTables();
    // Root arguments persist on the list across passes: tables this tracker
    // set point into the heaps no longer bound, whichever tracker switched.
    mDirtyBindGroups |= mBindGroupLayoutsMask;
    // Both masks are needed: mDirtyBindGroups selects the groups to copy and lets their tables be
    // set, while this one selects the groups ApplyBindings visits at all.
    mDirtyBindGroupsObjectChangedOrIsDynamic |= mBindGroupLayoutsMask;
}

// Reports views and samplers separately so that the caller switches just the heap that is full.
// Groups without descriptors to spare for one kind still try the other.
bool BindGroupStateTracker::CopyGroupsToShaderVisibleHeaps(BindGroupMask groups,
                                                           bool* viewsFit,
                                                           bool* samplersFit) {
    *viewsFit = true;
    *samplersFit = true;
    for (uint32_t index : IterateBitSet(groups)) {
        BindGroup* group = AsD3D12BindGroup(mBindGroups[index]);
        // Only without validation can a draw find no group at an index of
        // its layout; there is nothing to copy then.
        if (group == nullptr) {
            continue;
        }
        if (!group->CopyViewsToShaderVisibleHeap(mDevice->GetViewDescriptorRing())) {
            *viewsFit = false;
        }
        if (!group->CopySamplersToShaderVisibleHeap(mDevice->GetSamplerDescriptorRing())) {
            *samplersFit = false;
        }
        // After one kind has failed the loop goes on, to learn whether the other kind fits. Once
        // both have failed there is nothing left to learn.
        if (!*viewsFit && !*samplersFit) {
            break;
        }
    }
    return *viewsFit && *samplersFit;
}

// Recovers from a full heap. The order matters: new heaps are taken first, then bound on the list,
// and then the groups are copied into them. A failed switch returns before anything is recorded.
MaybeError BindGroupStateTracker::SwitchHeapsAndCopyAgain(ID3D12GraphicsCommandList* commandList,
                                                          bool switchViews,
                                                          bool switchSamplers) {
    if (switchViews) {
        VELT_TRY(mDevice->GetViewDescriptorRing()->Use(
            [](ShaderVisibleDescriptorRing* ring) { return ring->SwitchToNewHeap(); }));
    }
    if (switchSamplers) {
        VELT_TRY(mDevice->GetSamplerDescriptorRing()->Use(
            [](ShaderVisibleDescriptorRing* ring) { return ring->SwitchToNewHeap(); }));
    }
    // Marks every group of this tracker's layout (and of the other
    // tracker's) for copying and binding again.
    mHeaps->BindDescriptorHeaps(commandList);

    bool viewsFit = true;
    bool samplersFit = true;
    // Copies the whole layout, not just the dirty groups: the descriptors of unchanged groups are
    // still in the old heap, which the list can no longer reach.
    if (CopyGroupsToShaderVisibleHeaps(mBindGroupLayoutsMask, &viewsFit, &samplersFit)) {
        return {};
    }
    // Not even a fresh heap holds the layout's groups together: binding the
    // tables anyway would point them at descriptors of other groups or at
    // stale ones.
    uint32_t viewCount = 0;
    uint32_t samplerCount = 0;
    // Adds up what the layout's groups ask for, for the message. Two groups of 20 views give 40,
    // against 32 in a small heap. The sampler sum is an upper bound, since groups can share a
    // sampler table.
    for (uint32_t index : IterateBitSet(mBindGroupLayoutsMask)) {
        if (mBindGroups[index] != nullptr) {
            viewCount += GroupD3D12LayoutOf(mBindGroups[index])->GetViewDescriptorCount();
            samplerCount += GroupD3D12LayoutOf(mBindGroups[index])->GetSamplerDescriptorCount();
        }
    }
    return VELT_INTERNAL_ERROR(
        "The bind groups of the pipeline layout need %u CBV/SRV/UAV descriptors and up to %u "
        "sampler descriptors, more than a fresh shader-visible heap holds (%u and %u).",
        viewCount, samplerCount, RingDescriptorCount(mDevice->GetViewDescriptorRing()),
        RingDescriptorCount(mDevice->GetSamplerDescriptorRing()));
}

// Works in a fixed order: root signature, descriptor copies, then root arguments. Setting a root
// signature drops the arguments, and table addresses are known only once a group has been copied.
MaybeError BindGroupStateTracker::ApplyBindings(CommandRecordingContext* context) {
    // Without a layout there are no root parameters to set. Groups stored so far wait for a later
    // apply.
    if (mPipelineLayout == nullptr) {
        return {};
    }
    ID3D12GraphicsCommandList* commandList = context->GetCommandList();
    BeforeApply();
    const PipelineLayout* layout = GetD3D12Layout();

    // Compares layout objects by address, so setting the same layout again records nothing.
    if (mPipelineLayout != mLastAppliedPipelineLayout) {
        SetRootSignature(commandList, layout->GetRootSignature());
        // A new root signature drops every root argument.
        ForgetSamplerTables();
    }

    bool viewsFit = true;
    bool samplersFit = true;
    // Must run before the loop below: a heap switch adds the layout's groups to the masks that the
    // loop and BindGroupRoots read.
    if (!CopyGroupsToShaderVisibleHeaps(mDirtyBindGroups, &viewsFit, &samplersFit)) {
        VELT_TRY(SwitchHeapsAndCopyAgain(commandList, !viewsFit, !samplersFit));
    }

    // This mask also holds groups that merely got new dynamic offsets. They need no copy, and
    // BindGroupRoots stops after their root descriptors.
    for (uint32_t index : IterateBitSet(mDirtyBindGroupsObjectChangedOrIsDynamic)) {
        BindGroupRoots(commandList, layout, index);
    }
    AfterApply();
    return {};
}

// Sets the root arguments of one group in two steps: root descriptors of dynamic buffers on each
// visit, then tables and buffer lengths if the group object or the heaps changed.
void BindGroupStateTracker::BindGroupRoots(ID3D12GraphicsCommandList* commandList,
                                           const PipelineLayout* layout,
                                           uint32_t index) {
    BindGroupBase* group = mBindGroups[index];
    if (group == nullptr) {
        return;
    }
    const BindGroupLayout* groupLayout = GroupD3D12LayoutOf(group);

    // Dynamic buffers come first in binding-index order, so the i-th
    // dynamic offset belongs to binding index i. Without validation the
    // group, its offsets and the pipeline layout may disagree on the count:
    // only what all three have is bound.
    const std::vector<uint64_t>& offsets = mDynamicOffsets[index];
    const BindGroupLayoutInternalBase* pipelineGroupLayout = layout->GetBindGroupLayout(index);
    // With 2 offsets, 2 dynamic buffers in the group and 1 in the pipeline layout, for example,
    // just binding index 0 is bound. This keeps both offsets[i] and the root index lookup in
    // range.
    const uint32_t dynamicCount =
        std::min({static_cast<uint32_t>(offsets.size()), groupLayout->GetDynamicBufferCount(),
                  pipelineGroupLayout->GetDynamicBufferCount()});
    for (BindingIndex i = 0; i < dynamicCount; ++i) {
        const BindingInfo& info = groupLayout->GetBindingInfo(i);
        const auto* bufferInfo = std::get_if<BufferBindingInfo>(&info.bindingLayout);
        if (bufferInfo == nullptr || !bufferInfo->hasDynamicOffset) {
            continue;
        }
        // A dynamic buffer that no stage sees has no root descriptor.
        const uint32_t parameter = layout->GetDynamicBufferRootIndex(index, i);
        // Skipping does not shift the others: offsets are indexed by i, so the next buffer still
        // reads its own offset.
        if (parameter == kNoRootParameter) {
            continue;
        }
        const BufferBinding binding = group->GetBindingAsBufferBinding(i);
        // A root descriptor is a plain GPU address. A binding at 256 with dynamic offset 512
        // points 768 bytes into the buffer, and a new offset needs no descriptor copy.
        const D3D12_GPU_VIRTUAL_ADDRESS address =
            static_cast<Buffer*>(binding.buffer)->GetGpuAddress() + binding.offset + offsets[i];
        const bool compute = mKind == BindPointKind::Compute;
        switch (RootDescriptorKindFor(bufferInfo->type)) {
            case RootDescriptorKind::ConstantBuffer:
                compute ? commandList->SetComputeRootConstantBufferView(parameter, address)
                        : commandList->SetGraphicsRootConstantBufferView(parameter, address);
                break;
            case RootDescriptorKind::UnorderedAccess:
                compute ? commandList->SetComputeRootUnorderedAccessView(parameter, address)
                        : commandList->SetGraphicsRootUnorderedAccessView(parameter, address);
                break;
            case RootDescriptorKind::ShaderResource:
                compute ? commandList->SetComputeRootShaderResourceView(parameter, address)
                        : commandList->SetGraphicsRootShaderResourceView(parameter, address);
                break;
            case RootDescriptorKind::None:
                break;
        }
    }

    // Tables and lengths change only with the group object or the heaps.
    if (!mDirtyBindGroups[index]) {
        return;
    }
    BindGroup* d3d12Group = AsD3D12BindGroup(group);
    const uint32_t viewTable = layout->GetViewTableRootIndex(index);
    // The count comes from the group's layout and the root index from the pipeline layout. Either
    // can say that there is no table, and then none is set.
    if (groupLayout->GetViewDescriptorCount() > 0 && viewTable != kNoRootParameter) {
        SetRootDescriptorTable(commandList, viewTable, d3d12Group->GetViewTableStart());
    }
    const uint32_t samplerTable = layout->GetSamplerTableRootIndex(index);
    if (groupLayout->GetSamplerDescriptorCount() > 0 && samplerTable != kNoRootParameter) {
        const D3D12_GPU_DESCRIPTOR_HANDLE handle = d3d12Group->GetSamplerTableStart();
        // Groups with the same samplers can share a table. If the handle equals the one already
        // bound at this index, the call is left out.
        if (handle.ptr != mBoundSamplerTables[index].ptr) {
            SetRootDescriptorTable(commandList, samplerTable, handle);
            mBoundSamplerTables[index] = handle;
        }
    }
    const auto& lengths = d3d12Group->GetDynamicStorageBufferLengths();
    const uint32_t lengthsParameter = layout->GetBufferLengthsRootIndex();
    const PipelineLayout::DynamicStorageBufferLengthInfo& lengthInfo =
        layout->GetBufferLengthLayout()[index];
    // Takes the smaller of what the group supplies and what the layout reserved, so the write
    // stays within the constants that belong to this group.
    const uint32_t lengthCount =
        std::min(static_cast<uint32_t>(lengths.size()),
                 static_cast<uint32_t>(lengthInfo.bindingAndRegisterOffsets.size()));
    if (lengthCount > 0 && lengthsParameter != kNoRootParameter) {
        // Groups share one root parameter for lengths. Each writes its part from
        // firstRegisterOffset on, leaving the constants of other groups as they are.
        SetRootConstants(commandList, lengthsParameter, lengthCount, lengths.data(),
                         lengthInfo.firstRegisterOffset);
    }
}

// A command list keeps separate compute and graphics root signatures and arguments, so the two
// trackers do not overwrite each other's state. The two setters below choose by kind in the same
// way.
void BindGroupStateTracker::SetRootSignature(ID3D12GraphicsCommandList* list,
                                             ID3D12RootSignature* signature) const {
    if (mKind == BindPointKind::Compute) {
        list->SetComputeRootSignature(signature);
    } else {
        list->SetGraphicsRootSignature(signature);
    }
}

void BindGroupStateTracker::SetRootDescriptorTable(ID3D12GraphicsCommandList* list,
                                                   uint32_t parameter,
                                                   D3D12_GPU_DESCRIPTOR_HANDLE base) const {
    if (mKind == BindPointKind::Compute) {
        list->SetComputeRootDescriptorTable(parameter, base);
    } else {
        list->SetGraphicsRootDescriptorTable(parameter, base);
    }
}

// `count` and `offset` are in 32-bit values, not bytes.
void BindGroupStateTracker::SetRootConstants(ID3D12GraphicsCommandList* list,
                                             uint32_t parameter,
                                             uint32_t count,
                                             const void* values,
                                             uint32_t offset) const {
    if (mKind == BindPointKind::Compute) {
        list->SetComputeRoot32BitConstants(parameter, count, values, offset);
    } else {
        list->SetGraphicsRoot32BitConstants(parameter, count, values, offset);
    }
}

}  // namespace velt::native::d3d12
