// The lazy checks of the draw and dispatch state.
#include "velt/native/CommandBufferStateTracker.h"

#include <bit>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupLayoutInternal.h"
#include "velt/native/BitSetIterator.h"
#include "velt/native/Buffer.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/Pipeline.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/RenderPipelineValidation.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// A writable storage buffer or texture binding, for the aliasing rule.
struct BufferRange {
    // Group and binding are carried along only so that the error message can name both sides of a
    // clash.
    uint32_t group;
    BindingIndex binding;
    BufferBase* buffer;
    // Already includes the dynamic offset, so two ranges can be compared directly.
    uint64_t offset;
    // Never 0, because CheckAliasing skips empty bindings; RangesOverlap depends on that.
    uint64_t size;
};
struct StorageView {
    uint32_t group;
    BindingIndex binding;
    // Not owned; it is used only while CheckAliasing runs and the bind group is still bound.
    const TextureViewBase* view;
};

// Compares the inclusive last elements, so both counts must be at least 1: a count of 0 at start 0
// would wrap round to the largest uint64_t. Ranges that merely touch do not overlap: for 0 to 255
// and 256 to 511 the second test asks whether 255 >= 256 and fails.
bool RangesOverlap(uint64_t aStart, uint64_t aCount, uint64_t bStart, uint64_t bCount) {
    return bStart + bCount - 1 >= aStart && aStart + aCount - 1 >= bStart;
}

}  // namespace

CommandBufferStateTracker::CommandBufferStateTracker() = default;
// A copy takes the valid bits together with the state they describe, so it need not repeat checks
// that have already passed.
CommandBufferStateTracker::CommandBufferStateTracker(const CommandBufferStateTracker&) = default;
CommandBufferStateTracker& CommandBufferStateTracker::operator=(const CommandBufferStateTracker&) =
    default;
CommandBufferStateTracker::CommandBufferStateTracker(CommandBufferStateTracker&&) = default;
CommandBufferStateTracker& CommandBufferStateTracker::operator=(CommandBufferStateTracker&&) =
    default;
CommandBufferStateTracker::~CommandBufferStateTracker() = default;

// Bound groups and buffers stay in place and may well suit the new pipeline; only the verdict on
// them is dropped. `layout` and `requiredSizes` are kept as pointers, so they must live until the
// next SetPipeline or End.
void CommandBufferStateTracker::SetPipeline(const ApiObjectBase* pipeline,
                                            const PipelineLayoutBase* layout,
                                            const PipelineRequiredBufferSizes* requiredSizes,
                                            const RenderPipelineVertexState* vertexState) {
    mPipeline = pipeline;
    mLayout = layout;
    mRequiredBufferSizes = requiredSizes;
    mHasVertexState = vertexState != nullptr;
    // Stored by value, since SetRenderPipeline passes a local variable. Without a vertex state, as
    // for a compute pipeline, the defaults replace whatever the previous pipeline left.
    mVertexState = vertexState != nullptr ? *vertexState : RenderPipelineVertexState();
    // The assignment also clears every other bit. Those verdicts depend on the old pipeline's
    // layout, vertex slots and strip format, so the next draw or dispatch has to work them out
    // again.
    mValidAspects = kPipeline;
}

void CommandBufferStateTracker::SetPipeline(const PipelineBase* pipeline,
                                            const RenderPipelineVertexState* vertexState) {
    // Takes the address of sizes held by the pipeline, so the pipeline has to stay alive while it
    // is set.
    SetPipeline(pipeline, pipeline->GetLayout(), &pipeline->GetMinimumBufferSizes(), vertexState);
}

// Gathers what the draw checks need from the pipeline into one plain struct, so that they read the
// tracker's own memory on each draw instead of calling the pipeline.
void CommandBufferStateTracker::SetRenderPipeline(const RenderPipelineBase* pipeline) {
    RenderPipelineVertexState vertexState;
    vertexState.vertexBuffersUsed = pipeline->GetVertexBuffersUsed();
    vertexState.vertexBuffersUsedAsVertexBuffer = pipeline->GetVertexBuffersUsedAsVertexBuffer();
    vertexState.vertexBuffersUsedAsInstanceBuffer =
        pipeline->GetVertexBuffersUsedAsInstanceBuffer();
    for (uint32_t slot = 0; slot < kMaxVertexBuffers; ++slot) {
        if (!vertexState.vertexBuffersUsed.test(slot)) {
            continue;
        }
        const VertexBufferInfo& info = pipeline->GetVertexBuffer(slot);
        // ValidateBufferInRange uses these three values: the distance between elements, the bytes
        // needed when that distance is 0, and the bytes needed by the last element.
        vertexState.buffers[slot] = {info.arrayStride, info.usedBytesInStride, info.lastStride};
    }
    vertexState.topology = pipeline->GetPrimitiveTopology();
    vertexState.stripIndexFormat = pipeline->GetStripIndexFormat();
    SetPipeline(pipeline, &vertexState);
}

// `group` must not be null; UnsetBindGroup is the way to empty a slot. The offsets are copied, so
// the caller's array need not outlive the call.
void CommandBufferStateTracker::SetBindGroup(uint32_t index,
                                             BindGroupBase* group,
                                             uint32_t dynamicOffsetCount,
                                             const uint32_t* dynamicOffsets) {
    // An index past the limit is dropped without an error, which keeps the fixed-size arrays from
    // being indexed out of bounds.
    if (index >= kMaxBindGroups) {
        return;
    }
    // Rebinding the bound group with other dynamic offsets keeps the groups
    // compatible with the pipeline; only the aliasing of writable storage
    // buffers can change with the offsets, so only a group with dynamic
    // storage buffers needs the groups checked again.
    if (mBindGroups[index] != group ||
        group->GetLayout()->GetBindingCounts().dynamicStorageBufferCount != 0) {
        mValidAspects &= ~kBindGroups;
    }
    mBindGroups[index] = group;
    std::vector<uint32_t>& offsets = mDynamicOffsets[index];
    // With an unchanged count the values are written over the old ones in place, so rebinding a
    // group with new offsets does not touch the vector's storage.
    if (offsets.size() == dynamicOffsetCount) {
        for (uint32_t i = 0; i < dynamicOffsetCount; ++i) {
            offsets[i] = dynamicOffsets[i];
        }
    } else {
        offsets.assign(dynamicOffsets, dynamicOffsets + dynamicOffsetCount);
    }
}

void CommandBufferStateTracker::UnsetBindGroup(uint32_t index) {
    if (index >= kMaxBindGroups) {
        return;
    }
    mBindGroups[index] = nullptr;
    mDynamicOffsets[index].clear();
    // Cleared even if the pipeline does not use this index; the next check then simply sets the
    // bit again.
    mValidAspects &= ~kBindGroups;
}

// Leaves the kVertexBuffers bit alone. Filling a slot cannot make a used slot go missing, so a
// valid verdict stays valid, and a missing one is worked out again at the next draw. The size is
// not part of that verdict: ValidateBufferInRange reads it afresh each time.
void CommandBufferStateTracker::SetVertexBuffer(uint32_t slot, uint64_t size) {
    if (slot >= kMaxVertexBuffers) {
        return;
    }
    mVertexSlotsSet.set(slot);
    mVertexBufferSizes[slot] = size;
}

void CommandBufferStateTracker::UnsetVertexBuffer(uint32_t slot) {
    if (slot >= kMaxVertexBuffers) {
        return;
    }
    mVertexSlotsSet.reset(slot);
    mVertexBufferSizes[slot] = 0;
    // Needed here, unlike in SetVertexBuffer, because the slot just emptied may be one the
    // pipeline uses.
    mValidAspects &= ~kVertexBuffers;
}

void CommandBufferStateTracker::SetIndexBuffer(BufferBase* buffer,
                                               wgpu::IndexFormat format,
                                               uint64_t offset,
                                               uint64_t size) {
    mIndexBuffer = buffer;
    mIndexFormat = format;
    mIndexBufferOffset = offset;
    mIndexBufferSize = size;
    // The new buffer may have another format, which a strip pipeline has to match. Offset and size
    // play no part in this bit; the size is checked for each draw by ValidateIndexBufferInRange.
    mValidAspects &= ~kIndexBuffer;
}

void CommandBufferStateTracker::End() {
    // Nothing is valid without a pipeline; a later check must not read the
    // forgotten one.
    mValidAspects = 0;
    // A null layout also makes ValidateNoDifferentTextureViewsOnSameTexture return at once.
    mLayout = nullptr;
    mPipeline = nullptr;
    mRequiredBufferSizes = nullptr;
    mHasVertexState = false;
    mBindGroups.fill(nullptr);
}

// The three ValidateCan methods differ only in the set of bits they require;
// ValidateRequiredAspects does the work for all of them.
MaybeError CommandBufferStateTracker::ValidateCanDispatch() {
    return ValidateRequiredAspects(kDispatchAspects);
}

MaybeError CommandBufferStateTracker::ValidateCanDraw() {
    return ValidateRequiredAspects(kDrawAspects);
}

MaybeError CommandBufferStateTracker::ValidateCanDrawIndexed() {
    return ValidateRequiredAspects(kDrawIndexedAspects);
}

// Checks are paid for only after a change. Once a draw has passed, another one with the same state
// costs a single mask test; if a different bind group was set in between, only kBindGroups is
// missing and only the groups are walked again.
MaybeError CommandBufferStateTracker::ValidateRequiredAspects(uint32_t required) {
    const uint32_t missing = required & ~mValidAspects;
    if (missing == 0) [[likely]] {
        return {};
    }
    // Has to come before RefreshAspects, which reads the layout through mLayout, and that is null
    // when no pipeline is set.
    if ((missing & kPipeline) != 0) {
        return CheckMissingAspects(kPipeline);
    }
    RefreshAspects(missing);
    // The mask is computed again because RefreshAspects has just set the bits that passed. What is
    // still missing has failed, and only then is the slower search for a precise message made.
    return CheckMissingAspects(required & ~mValidAspects);
}

// Only ever sets bits; an aspect that fails just stays missing. An aliasing error found here is
// thrown away, and CheckMissingAspects produces it again to report it.
void CommandBufferStateTracker::RefreshAspects(uint32_t aspects) {
    if ((aspects & kBindGroups) != 0 && BindGroupsAreCompatible() && !CheckAliasing().IsError()) {
        mValidAspects |= kBindGroups;
    }
    if ((aspects & kVertexBuffers) != 0) {
        // A compute pipeline uses no vertex buffer.
        const VertexBufferMask used =
            mHasVertexState ? mVertexState.vertexBuffersUsed : VertexBufferMask();
        // Removes the filled slots from the used ones. If slots 0 and 2 are used and only 0 is
        // set, slot 2 remains and the bit stays clear; extra slots that are set do no harm.
        if ((used & ~mVertexSlotsSet).none()) {
            mValidAspects |= kVertexBuffers;
        }
    }
    if ((aspects & kIndexBuffer) != 0 && mIndexBuffer != nullptr) {
        // The index format matters only for strips, where the value that restarts a strip depends
        // on it. A list topology accepts either format.
        if (!mHasVertexState || !IsStripPrimitiveTopology(mVertexState.topology) ||
            mIndexFormat == mVertexState.stripIndexFormat) {
            mValidAspects |= kIndexBuffer;
        }
    }
}

// The quick yes-or-no twin of CheckMissingBindGroups, without any message building. The two must
// accept exactly the same groups, so a rule changed in one has to change in the other. Only the
// indices in the layout's mask are visited: a group bound elsewhere is ignored.
bool CommandBufferStateTracker::BindGroupsAreCompatible() const {
    for (uint32_t g : IterateBitSet(mLayout->GetBindGroupLayoutsMask())) {
        const BindGroupBase* group = mBindGroups[g];
        if (group == nullptr) {
            return false;
        }
        const BindGroupLayoutBase* expected = mLayout->GetFrontendBindGroupLayout(g);
        const BindGroupLayoutBase* bound = group->GetFrontendLayout();
        // Both parts have to match: even with the same internal layout, a group is refused when
        // its token differs from the one the pipeline expects.
        if (expected->GetPipelineCompatibilityToken() != bound->GetPipelineCompatibilityToken() ||
            expected->GetInternalBindGroupLayout() != bound->GetInternalBindGroupLayout()) {
            return false;
        }
        if (mRequiredBufferSizes != nullptr) {
            const std::vector<uint64_t>& required = (*mRequiredBufferSizes)[g];
            const uint64_t* sizes = group->GetUnverifiedBufferSizes();
            const uint32_t count = group->GetUnverifiedBufferSizeCount();
            // Entry i of both lists stands for the same buffer, and the loop stops at the shorter
            // one. A size equal to the requirement is enough.
            for (size_t i = 0; i < required.size() && i < count; ++i) {
                if (sizes[i] < required[i]) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Reports one error at a time in a fixed order: pipeline, index buffer, vertex buffers, bind
// groups. With several aspects missing, the later ones surface only once the earlier ones are put
// right.
MaybeError CommandBufferStateTracker::CheckMissingAspects(uint32_t missing) {
    if (missing == 0) {
        return {};
    }
    if ((missing & kPipeline) != 0) {
        return VELT_VALIDATION_ERROR("No pipeline set.");
    }
    if ((missing & kIndexBuffer) != 0) {
        VELT_INVALID_IF(mIndexBuffer == nullptr, "Index buffer was not set.");
        // With an index buffer set, RefreshAspects withholds the bit only for a strip topology
        // whose format differs, so both messages below can take a strip pipeline for granted.
        const wgpu::IndexFormat stripFormat = mVertexState.stripIndexFormat;
        if (stripFormat == wgpu::IndexFormat::Undefined) {
            return VELT_VALIDATION_ERROR(
                "%s has a strip primitive topology (%s) but a strip index format of %s, which "
                "prevents it for being used for indexed draw calls.",
                AsObject(mPipeline), mVertexState.topology, stripFormat);
        }
        return VELT_VALIDATION_ERROR(
            "Strip index format (%s) of %s does not match index buffer format (%s).", stripFormat,
            AsObject(mPipeline), mIndexFormat);
    }
    if ((missing & kVertexBuffers) != 0) {
        // The bit is missing only if some used slot is empty, so this mask has at least one slot
        // in it. With slots 1 and 3 empty, the loop ends on 3 and that is the slot reported.
        const VertexBufferMask missingSlots = mVertexState.vertexBuffersUsed & ~mVertexSlotsSet;
        uint32_t highest = 0;
        for (uint32_t slot = 0; slot < kMaxVertexBuffers; ++slot) {
            if (missingSlots.test(slot)) {
                highest = slot;
            }
        }
        return VELT_VALIDATION_ERROR("Vertex buffer slot %u required by %s was not set.", highest,
                                     AsObject(mPipeline));
    }
    if ((missing & kBindGroups) != 0) {
        // Runs before the aliasing check, in the same order as RefreshAspects, so a missing or
        // mismatched group is named before any overlap between groups.
        VELT_TRY(CheckMissingBindGroups());
        VELT_TRY(CheckAliasing());
        // The quick walk and the detailed one agree; reaching here means a
        // group changed between them, which cannot happen.
        return VELT_VALIDATION_ERROR("Bind groups are not compatible with %s.",
                                     AsObject(mPipeline));
    }
    return {};
}

MaybeError CommandBufferStateTracker::CheckMissingBindGroups() const {
    for (uint32_t g : IterateBitSet(mLayout->GetBindGroupLayoutsMask())) {
        BindGroupBase* group = mBindGroups[g];
        // Also guards the calls on `group` that follow.
        VELT_INVALID_IF(group == nullptr, "No bind group set at group index %u.", g);
        const BindGroupLayoutBase* expected = mLayout->GetFrontendBindGroupLayout(g);
        const BindGroupLayoutBase* bound = group->GetFrontendLayout();
        const uint64_t expectedToken = expected->GetPipelineCompatibilityToken();
        const uint64_t boundToken = bound->GetPipelineCompatibilityToken();
        // A nonzero expected token belongs to a pipeline with a default layout. If 7 is expected,
        // a bound token of 0 or 9 fails here; if 0 is expected and 9 is bound, the next test
        // catches it. After both tests the tokens are equal.
        if (expectedToken != 0 && boundToken != expectedToken) {
            return VELT_VALIDATION_ERROR(
                "The current pipeline (%s) was created with a default layout, and is not "
                "compatible with the %s set at group index %u which uses a %s that was not "
                "created by the pipeline. Either use the bind group layout returned by calling "
                "getBindGroupLayout(%u) on the pipeline when creating the bind group, or provide "
                "an explicit pipeline layout when creating the pipeline.",
                AsObject(mPipeline), AsObject(group), g, AsObject(bound), g);
        }
        if (expectedToken == 0 && boundToken != 0) {
            return VELT_VALIDATION_ERROR(
                "%s set at group index %u uses a %s which was created as part of the default "
                "layout for a different pipeline than the current one (%s), and as a result is "
                "not compatible. Use an explicit bind group layout when creating bind groups and "
                "an explicit pipeline layout when creating pipelines to share bind groups between "
                "pipelines.",
                AsObject(group), g, AsObject(bound), AsObject(mPipeline));
        }
        // Compares the internal layouts, so two separate layout objects that share one internal
        // layout are compatible.
        VELT_INVALID_IF(
            expected->GetInternalBindGroupLayout() != bound->GetInternalBindGroupLayout(),
            "Bind group layout %s of pipeline layout %s does not match layout %s of bind group %s "
            "set at group index %u.",
            AsObject(expected), AsObject(mLayout), AsObject(bound), AsObject(group), g);

        if (mRequiredBufferSizes == nullptr) {
            continue;
        }
        const std::vector<uint64_t>& required = (*mRequiredBufferSizes)[g];
        const uint64_t* sizes = group->GetUnverifiedBufferSizes();
        const uint32_t count = group->GetUnverifiedBufferSizeCount();
        for (uint32_t i = 0; i < required.size() && i < count; ++i) {
            if (sizes[i] >= required[i]) {
                continue;
            }
            // The sizes are packed over the unverified buffers alone, so `i` is not a binding
            // index, and the callback looks for the binding whose packed position is `i`. If
            // bindings 1 and 4 are the unverified ones, in that order, position 1 leads to binding
            // 4.
            BindingIndex bindingIndex = 0;
            group->ForEachUnverifiedBufferBindingIndex([&](BindingIndex index, uint32_t packed) {
                if (packed == i) {
                    bindingIndex = index;
                }
            });
            const BindingInfo& info = group->GetLayout()->GetBindingInfo(bindingIndex);
            const bool isUniform = std::get<BufferBindingInfo>(info.bindingLayout).type ==
                                   wgpu::BufferBindingType::Uniform;
            return VELT_VALIDATION_ERROR(
                "%s bound with size %u at group %u, binding %u is too small. The pipeline (%s) "
                "requires a buffer binding which is at least %u bytes.%s",
                AsObject(group->GetBindingAsBufferBinding(bindingIndex).buffer), sizes[i], g,
                info.binding, AsObject(mPipeline), required[i],
                isUniform ? " This binding is a uniform buffer binding. It is padded to a "
                            "multiple of 16 bytes, and as a result may be larger than the "
                            "associated data in the shader source."
                          : "");
        }
    }
    return {};
}

// Collects the writable bindings of all groups first and compares them afterwards, because a clash
// can lie between two groups as well as inside one. It depends on the dynamic offsets as well as
// on the groups, which is why SetBindGroup can clear the bit for a group that is already bound.
MaybeError CommandBufferStateTracker::CheckAliasing() const {
    absl::InlinedVector<BufferRange, 8> buffers;
    absl::InlinedVector<StorageView, 8> views;
    for (uint32_t g : IterateBitSet(mLayout->GetBindGroupLayoutsMask())) {
        const BindGroupBase* group = mBindGroups[g];
        // Hides no missing group: both callers get here only after a walk that refuses empty slots
        // the layout needs.
        if (group == nullptr) {
            continue;
        }
        const BindGroupLayoutInternalBase* layout = group->GetLayout();
        const std::vector<uint32_t>& offsets = mDynamicOffsets[g];
        for (BindingIndex i = 0; i < layout->GetBindingCount(); ++i) {
            const BindingInfo& info = layout->GetBindingInfo(i);
            // Buffers take the lowest binding indices of a layout, so below this count the
            // std::get for buffer information fits the binding.
            if (i < layout->GetBufferCount()) {
                const auto& bufferInfo = std::get<BufferBindingInfo>(info.bindingLayout);
                // Only writable storage counts; uniform and read-only storage ranges may overlap
                // freely.
                if (bufferInfo.type != wgpu::BufferBindingType::Storage) {
                    continue;
                }
                const BufferBinding binding = group->GetBindingAsBufferBinding(i);
                // An empty range touches no byte, and its size of 0 would break the arithmetic in
                // RangesOverlap.
                if (binding.size == 0) {
                    continue;
                }
                uint64_t offset = binding.offset;
                // The binding index is used directly as the position in the offsets, which relies
                // on the dynamic buffers coming first in the layout. A binding at 256 with a
                // dynamic offset of 512 starts at 768, and with a size of 256 it ends at byte
                // 1023.
                if (bufferInfo.hasDynamicOffset && i < offsets.size()) {
                    offset += offsets[i];
                }
                buffers.push_back({g, i, binding.buffer, offset, binding.size});
            } else if (const auto* storage =
                           std::get_if<StorageTextureBindingInfo>(&info.bindingLayout)) {
                if (storage->access != wgpu::StorageTextureAccess::ReadOnly) {
                    views.push_back({g, i, group->GetBindingAsTextureView(i)});
                }
            }
        }
    }

    // Starting `b` after `a` visits each pair once and never compares a binding with itself.
    for (size_t a = 0; a < buffers.size(); ++a) {
        for (size_t b = a + 1; b < buffers.size(); ++b) {
            const BufferRange& x = buffers[a];
            const BufferRange& y = buffers[b];
            if (x.buffer != y.buffer || !RangesOverlap(x.offset, x.size, y.offset, y.size)) {
                continue;
            }
            return VELT_VALIDATION_ERROR(
                "Writable storage buffer binding aliasing found between %s set at bind group "
                "index %u, binding index %u, and %s set at bind group index %u, binding index %u, "
                "with overlapping ranges (offset: %u, size: %u) and (offset: %u, size: %u) in %s.",
                AsObject(mBindGroups[x.group]), x.group, x.binding, AsObject(mBindGroups[y.group]),
                y.group, y.binding, x.offset, x.size, y.offset, y.size, AsObject(x.buffer));
        }
    }
    for (size_t a = 0; a < views.size(); ++a) {
        for (size_t b = a + 1; b < views.size(); ++b) {
            const TextureViewBase* x = views[a].view;
            const TextureViewBase* y = views[b].view;
            // Two views clash only if they share both a mip level and an array layer. Views of mip
            // 0 and mip 1 of the same layer pass, as do views of the same mip on different layers.
            if (x->GetTexture() != y->GetTexture() ||
                !RangesOverlap(x->GetBaseMipLevel(), x->GetLevelCount(), y->GetBaseMipLevel(),
                               y->GetLevelCount()) ||
                !RangesOverlap(x->GetBaseArrayLayer(), x->GetLayerCount(), y->GetBaseArrayLayer(),
                               y->GetLayerCount())) {
                continue;
            }
            return VELT_VALIDATION_ERROR(
                "Writable storage texture binding aliasing found between %s set at bind group "
                "index %u, binding index %u, and %s set at bind group index %u, binding index %u, "
                "with subresources (base mipmap level: %u, mip level count: %u, base array layer: "
                "%u, array layer count: %u) and (base mipmap level: %u, mip level count: %u, base "
                "array layer: %u, array layer count: %u) in %s.",
                AsObject(mBindGroups[views[a].group]), views[a].group, views[a].binding,
                AsObject(mBindGroups[views[b].group]), views[b].group, views[b].binding,
                x->GetBaseMipLevel(), x->GetLevelCount(), x->GetBaseArrayLayer(),
                x->GetLayerCount(), y->GetBaseMipLevel(), y->GetLevelCount(),
                y->GetBaseArrayLayer(), y->GetLayerCount(), AsObject(x->GetTexture()));
        }
    }
    return {};
}

// Looks only at sizes and trusts that the slots are set, so it belongs after the draw's state
// check. `perInstance` does not change the arithmetic; it only picks the wording of the error.
MaybeError CommandBufferStateTracker::ValidateBufferInRange(const VertexBufferMask& slots,
                                                            uint32_t count,
                                                            uint32_t first,
                                                            bool perInstance) const {
    // One past the last element read, widened because first plus count can exceed 32 bits. It is 0
    // only when both are 0, and then `last - 1` below would wrap. A count of 0 with a nonzero
    // first is still checked: first 5 and count 0 give 5.
    const uint64_t last = uint64_t{first} + count;
    if (last == 0 || !mHasVertexState) {
        return {};
    }
    // `bits &= bits - 1` drops the lowest set bit, so only the slots in the mask are visited:
    // binary 1010 gives slot 1, then slot 3.
    for (uint32_t bits = static_cast<uint32_t>(slots.to_ulong()); bits != 0; bits &= bits - 1) {
        const uint32_t slot = static_cast<uint32_t>(std::countr_zero(bits));
        const RenderPipelineVertexState::Buffer& buffer = mVertexState.buffers[slot];
        const uint64_t bound = mVertexBufferSizes[slot];
        // With a stride of 0 every element reads the same bytes, so the count does not matter and
        // one set of attributes has to fit.
        if (buffer.arrayStride == 0) {
            VELT_INVALID_IF(buffer.usedBytesInStride > bound,
                            "Bound vertex buffer size (%u) at slot %u with an arrayStride of 0 is "
                            "smaller than the required size for all attributes (%u)",
                            bound, slot, buffer.usedBytesInStride);
            continue;
        }
        // The last element needs only lastStride bytes, not a full stride. With stride 16,
        // lastStride 12, first 2 and count 3, `last` is 5 and the need is 16 * 4 + 12 = 76 bytes,
        // so a buffer of 76 passes although five full strides would take 80.
        const uint64_t required = buffer.arrayStride * (last - 1) + buffer.lastStride;
        if (required <= bound) {
            continue;
        }
        if (perInstance) {
            return VELT_VALIDATION_ERROR(
                "Instance range (first: %u, count: %u) requires a larger buffer (%u) than the "
                "bound buffer size (%u) of the vertex buffer at slot %u with stride %u.",
                first, count, required, bound, slot, buffer.arrayStride);
        }
        return VELT_VALIDATION_ERROR(
            "Vertex range (first: %u, count: %u) requires a larger buffer (%u) than the bound "
            "buffer size (%u) of the vertex buffer at slot %u with stride %u.",
            first, count, required, bound, slot, buffer.arrayStride);
    }
    return {};
}

// Compares with the size given to SetIndexBuffer, so the offset is not added. The sum is made in
// 64 bits so that it cannot wrap: with 2-byte indices, first 10 and count 6 need 2 * 16 = 32
// bytes.
MaybeError CommandBufferStateTracker::ValidateIndexBufferInRange(uint32_t indexCount,
                                                                 uint32_t firstIndex) {
    const uint64_t required = IndexFormatSize(mIndexFormat) * (uint64_t{firstIndex} + indexCount);
    VELT_INVALID_IF(required > mIndexBufferSize,
                    "Index range (first: %u, count: %u, format: %s) does not fit in index buffer "
                    "size (%u).",
                    firstIndex, indexCount, mIndexFormat, mIndexBufferSize);
    return {};
}

// Groups all bound sampled and storage views by their texture, then requires the views of each
// texture to agree. It keeps no valid bit, so every call walks the bind groups again.
MaybeError CommandBufferStateTracker::ValidateNoDifferentTextureViewsOnSameTexture() {
    if (mLayout == nullptr) {
        return {};
    }
    absl::flat_hash_map<const TextureBase*, absl::InlinedVector<const TextureViewBase*, 8>> views;
    // The hash map has no dependable order. This list remembers the order in which textures were
    // first met, so the same bindings always report the same texture.
    std::vector<const TextureBase*> order;
    for (uint32_t g : IterateBitSet(mLayout->GetBindGroupLayoutsMask())) {
        const BindGroupBase* group = mBindGroups[g];
        if (group == nullptr) {
            continue;
        }
        const BindGroupLayoutInternalBase* layout = group->GetLayout();
        for (BindingIndex i = 0; i < layout->GetBindingCount(); ++i) {
            const BindingInfo& info = layout->GetBindingInfo(i);
            const BindingInfoType type = GetBindingInfoType(info);
            if (type != BindingInfoType::Texture && type != BindingInfoType::StorageTexture) {
                continue;
            }
            const TextureViewBase* view = group->GetBindingAsTextureView(i);
            // Adds an empty list for a texture not met before and otherwise finds the existing
            // one, so each list in the map ends up with at least one view and `list[0]` below is
            // valid.
            auto [it, inserted] = views.try_emplace(view->GetTexture());
            if (inserted) {
                order.push_back(view->GetTexture());
            }
            it->second.push_back(view);
        }
    }
    for (const TextureBase* texture : order) {
        const auto& list = views[texture];
        const TextureViewBase* first = list[0];
        // Comparing with the first view is enough: if all of them equal it, they equal each other.
        for (size_t i = 1; i < list.size(); ++i) {
            const TextureViewBase* other = list[i];
            // Views are compared by what they select, not by identity, so two view objects made
            // with the same settings are accepted.
            if (other->GetFormat().format == first->GetFormat().format &&
                other->GetDimension() == first->GetDimension() &&
                other->GetBaseMipLevel() == first->GetBaseMipLevel() &&
                other->GetLevelCount() == first->GetLevelCount() &&
                other->GetBaseArrayLayer() == first->GetBaseArrayLayer() &&
                other->GetLayerCount() == first->GetLayerCount()) {
                continue;
            }
            // Prints every view bound on this texture, including those that match the first, so
            // the whole set can be seen in one message.
            std::string printed = "[";
            for (size_t j = 0; j < list.size(); ++j) {
                absl::StrAppendFormat(&printed, "%s%s", j == 0 ? "" : ", ", AsObject(list[j]));
            }
            printed += "]";
            return VELT_VALIDATION_ERROR(
                "In compatibility mode, %s must not have different views in a single "
                "draw/dispatch command. texture views: %s",
                AsObject(texture), printed);
        }
    }
    return {};
}

}  // namespace velt::native
