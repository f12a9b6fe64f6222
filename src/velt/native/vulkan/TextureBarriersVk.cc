// Texture usage tracking: the access masks, pipeline stages and layouts of
// texture usages, and the transitions that turn a change of usage into image
// memory barriers.
#include <vector>

#include "velt/native/Format.h"
#include "velt/native/vulkan/DeviceVk.h"
#include "velt/native/vulkan/QueueVk.h"
#include "velt/native/vulkan/TextureVk.h"
#include "velt/native/vulkan/UtilsVulkan.h"

namespace velt::native::vulkan {

namespace {

// ToVkAccessFlags and ToVkPipelineStages clear these three bits together once kDepthStencilMixed
// is set. In such a usage the two swap chain bits belong to the mixed state and must not be read
// as an acquire or a present.
constexpr uint64_t kMixedMarkers = texture_usage::kDepthStencilMixed |
                                   texture_usage::kSwapChainAcquired |
                                   texture_usage::kSwapChainPresent;

// Usages and stages are handled as plain integers here so that they can be masked, compared and
// joined with the constants in texture_usage.
constexpr uint64_t Bits(wgpu::TextureUsage usage) {
    return static_cast<uint64_t>(usage);
}
constexpr uint64_t Bits(wgpu::ShaderStage stages) {
    return static_cast<uint64_t>(stages);
}
constexpr wgpu::TextureUsage Usage(uint64_t bits) {
    return static_cast<wgpu::TextureUsage>(bits);
}

// True when `subset` has no bit outside `set`. An empty `subset` passes: 0b0101 in 0b0111 is true,
// 0b1001 in 0b0111 is false, 0 in anything is true.
bool IsSubset(uint64_t subset, uint64_t set) {
    return (subset & ~set) == 0;
}

// The usage of one combined depth-stencil state from its depth side `d` and
// its stencil side `s`.
uint64_t CombineDepthStencil(uint64_t d, uint64_t s) {
    // The writable side is tested for equality, so a depth side with further bits does not match
    // here. The read-only stencil side is tested by mask, because it may also carry other uses
    // such as sampling, and those survive in the result.
    if (d == texture_usage::kRenderAttachment) {
        if ((s & texture_usage::kRenderAttachmentReadOnly) != 0) {
            return (s & ~texture_usage::kRenderAttachmentReadOnly) |
                   texture_usage::kDepthWritableStencilReadOnly;
        }
        // Both sides writable, or stencil not used at all (s == 0): the ordinary attachment bit
        // describes the pair, and no mixed state is needed.
        return s | texture_usage::kRenderAttachment;
    }
    // Mirror case: stencil is written while depth is only read. A depth side of
    // kRenderAttachmentReadOnly | kTextureBinding gives kTextureBinding |
    // kDepthReadOnlyStencilWritable, so the sampling still reaches the access mask and the stages.
    if ((d & texture_usage::kRenderAttachmentReadOnly) != 0 &&
        s == texture_usage::kRenderAttachment) {
        return (d & ~texture_usage::kRenderAttachmentReadOnly) |
               texture_usage::kDepthReadOnlyStencilWritable;
    }
    // Without a split between a written and a read-only side a plain union is enough. It also
    // makes 0 neutral, which lets AddPassTransitions fold in one aspect before the other has been
    // seen.
    return s | d;
}

}  // namespace

VkAccessFlags ToVkAccessFlags(wgpu::TextureUsage usage, const Format& format) {
    uint64_t bits = Bits(usage);
    // One side of a mixed state is written and the other read, so both attachment accesses apply.
    // The recursive call adds the accesses of the remaining bits, and it goes one level deep at
    // most because kMixedMarkers includes the bit tested here.
    if ((bits & texture_usage::kDepthStencilMixed) != 0) {
        return ToVkAccessFlags(Usage(bits & ~kMixedMarkers), format) |
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    }
    // Each usage bit adds its accesses independently, so a union of usages gives a union of masks.
    // Usages without a branch below, such as kSwapChainPresent, add nothing, and usage 0 gives an
    // access mask of 0.
    VkAccessFlags flags = 0;
    if ((bits & texture_usage::kCopySrc) != 0) {
        flags |= VK_ACCESS_TRANSFER_READ_BIT;
    }
    if ((bits & texture_usage::kCopyDst) != 0) {
        flags |= VK_ACCESS_TRANSFER_WRITE_BIT;
    }
    if ((bits & (texture_usage::kTextureBinding | texture_usage::kStorageReadOnly)) != 0) {
        flags |= VK_ACCESS_SHADER_READ_BIT;
    }
    if ((bits & texture_usage::kStorageWriteOnly) != 0) {
        flags |= VK_ACCESS_SHADER_WRITE_BIT;
    }
    if ((bits & texture_usage::kStorageBinding) != 0) {
        flags |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    }
    if ((bits & texture_usage::kRenderAttachment) != 0) {
        if (format.HasDepthOrStencil()) {
            flags |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        } else {
            flags |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        }
    }
    // Leaves out the write bit, in contrast to a writable attachment, so read-only depth can be
    // combined with sampling without declaring a write.
    if ((bits & texture_usage::kRenderAttachmentReadOnly) != 0) {
        flags |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    }
    if ((bits & texture_usage::kInputAttachment) != 0) {
        flags |= VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
    }
    return flags;
}

// Maps a usage, or the union of usages over several barriers, to the stages to wait on or to
// block. `stages` matters just for shader usages; the other usages have fixed stages.
VkPipelineStageFlags ToVkPipelineStages(wgpu::TextureUsage usage,
                                        wgpu::ShaderStage stages,
                                        const Format& format) {
    uint64_t bits = Bits(usage);
    if ((bits & texture_usage::kDepthStencilMixed) != 0) {
        // The mixed state is treated as an ordinary attachment, which for a depth-stencil format
        // leads to the early and late fragment test stages. Uses next to it, such as sampling,
        // stay in `bits`.
        bits = (bits & ~kMixedMarkers) | texture_usage::kRenderAttachment;
    }
    // With no earlier use there is nothing to wait for. In a union, an unused subresource adds no
    // bit: 0 | kCopyDst gives the transfer stage alone.
    if (bits == 0) {
        return VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    }
    VkPipelineStageFlags flags = 0;
    if ((bits & (texture_usage::kCopySrc | texture_usage::kCopyDst)) != 0) {
        flags |= VK_PIPELINE_STAGE_TRANSFER_BIT;
    }
    // A shader usage with no shader stage adds nothing to the mask. UpdateStates and
    // AddPassTransitions therefore strip shader usages when the stages are None, which keeps
    // state, access mask and stages in agreement.
    if ((bits & texture_usage::kShaderUsages) != 0) {
        const uint64_t stageBits = Bits(stages);
        if ((stageBits & Bits(wgpu::ShaderStage::Vertex)) != 0) {
            flags |= VK_PIPELINE_STAGE_VERTEX_SHADER_BIT;
        }
        if ((stageBits & Bits(wgpu::ShaderStage::Fragment)) != 0) {
            flags |= VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        }
        if ((stageBits & Bits(wgpu::ShaderStage::Compute)) != 0) {
            flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        }
    }
    // Both stages are needed to match the two accesses that ToVkAccessFlags gives this usage:
    // Vulkan accepts an access bit in a barrier only if one of the stages supports it.
    if ((bits & texture_usage::kInputAttachment) != 0) {
        flags |=
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    }
    if ((bits & (texture_usage::kRenderAttachment | texture_usage::kRenderAttachmentReadOnly)) !=
        0) {
        // Depth and stencil are accessed in the fragment tests, before and after shading, while
        // colour attachments are accessed in the output stage.
        if (format.HasDepthOrStencil()) {
            flags |= VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                     VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
        } else {
            flags |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        }
    }
    if ((bits & texture_usage::kSwapChainAcquired) != 0) {
        flags |= VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    }
    if ((bits & texture_usage::kSwapChainPresent) != 0) {
        flags |= VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    }
    return flags;
}

VkImageLayout ToVkImageLayout(const Format& format, wgpu::TextureUsage usage) {
    const uint64_t bits = Bits(usage);
    // Undefined as the old layout lets Vulkan discard the contents, which suits a subresource that
    // has not been used yet.
    if (bits == 0) {
        return VK_IMAGE_LAYOUT_UNDEFINED;
    }
    // Clearing the lowest set bit leaves something only if there were at least two: 0b0110 &
    // 0b0101 = 0b0100, but 0b0100 & 0b0011 = 0. Single usages go on to the switch.
    if ((bits & (bits - 1)) != 0) {
        // The mixed states are tested before the general read-only answer, and against the whole
        // mask, since sharing one bit with the mask is not enough to tell which side is writable.
        if ((bits & texture_usage::kDepthReadOnlyStencilWritable) ==
            texture_usage::kDepthReadOnlyStencilWritable) {
            return VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
        }
        if ((bits & texture_usage::kDepthWritableStencilReadOnly) ==
            texture_usage::kDepthWritableStencilReadOnly) {
            return VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL;
        }
        // Several read-only uses at once, such as a read-only depth
        // attachment that is also sampled.
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    }
    switch (bits) {
        case texture_usage::kCopySrc:
            // Copies read images in the general layout, which a texture can
            // keep while it is read by other copies too.
            return VK_IMAGE_LAYOUT_GENERAL;
        case texture_usage::kCopyDst:
            return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        case texture_usage::kTextureBinding:
        case texture_usage::kInputAttachment:
            // A renderable depth-stencil format gets the same layout as a read-only attachment, so
            // sampling and read-only attachment use agree on one layout.
            if (format.HasDepthOrStencil() && format.isRenderable) {
                return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
            }
            return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        case texture_usage::kStorageBinding:
        case texture_usage::kStorageWriteOnly:
        case texture_usage::kStorageReadOnly:
        case texture_usage::kTransientAttachment:
            return VK_IMAGE_LAYOUT_GENERAL;
        case texture_usage::kRenderAttachment:
            return format.HasDepthOrStencil() ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                              : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        case texture_usage::kRenderAttachmentReadOnly:
            return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
        case texture_usage::kSwapChainPresent:
            return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        // Contents undefined; DepthStencilMixed means nothing alone, and
        // StorageAttachment is never tracked.
        case texture_usage::kSwapChainAcquired:
        case texture_usage::kDepthStencilMixed:
        case texture_usage::kStorageAttachment:
            return VK_IMAGE_LAYOUT_UNDEFINED;
    }
    // A bit no usage has.
    return VK_IMAGE_LAYOUT_UNDEFINED;
}

// Gives the layout for an attachment whose two aspects may differ in being read-only. It builds
// the same mixed usages as CombineDepthStencil and sends them through ToVkImageLayout, so the
// result matches the layout that the tracked state leads to.
VkImageLayout DepthStencilAttachmentLayout(const Format& format,
                                           bool depthReadOnly,
                                           bool stencilReadOnly) {
    // An aspect the format lacks counts as 0 and its read-only flag is ignored. For a depth-only
    // format with depthReadOnly false, d | s is kRenderAttachment, whatever stencilReadOnly says.
    const uint64_t d = format.HasDepth() ? (depthReadOnly ? texture_usage::kRenderAttachmentReadOnly
                                                          : texture_usage::kRenderAttachment)
                                         : 0;
    const uint64_t s = format.HasStencil()
                           ? (stencilReadOnly ? texture_usage::kRenderAttachmentReadOnly
                                              : texture_usage::kRenderAttachment)
                           : 0;
    uint64_t usage = d | s;
    // A plain union would hold both attachment bits and end up in the all-read-only layout, so the
    // two unequal pairs are replaced by their mixed usages.
    if (d == texture_usage::kRenderAttachment && s == texture_usage::kRenderAttachmentReadOnly) {
        usage = texture_usage::kDepthWritableStencilReadOnly;
    } else if (d == texture_usage::kRenderAttachmentReadOnly &&
               s == texture_usage::kRenderAttachment) {
        usage = texture_usage::kDepthReadOnlyStencilWritable;
    }
    return ToVkImageLayout(format, Usage(usage));
}

// Collects what TransitionStep does over many subresources. One pipeline barrier command has a
// single source and a single destination stage mask, so usages and stages are joined here while
// each image barrier keeps its own access masks and layouts.
struct Texture::TransitionScope {
    // Not owned, and must be set before the first TransitionStep, which appends without a null
    // check. It may already hold barriers from earlier calls.
    std::vector<VkImageMemoryBarrier>* barriers = nullptr;
    uint64_t oldUsages = 0;
    uint64_t oldStages = 0;
    uint64_t newUsages = 0;
    uint64_t newStages = 0;
};

// A barrier is needless only when the old use is read-only, the usage is unchanged and no new
// shader stage joins in. Sampling in the fragment stage after vertex and fragment is skipped;
// sampling in fragment after vertex alone is not. A repeated write is not skipped either, since
// the second must wait for the first.
bool Texture::CanSkipBarrier(wgpu::TextureUsage oldUsage,
                             wgpu::TextureUsage newUsage,
                             wgpu::ShaderStage oldStages,
                             wgpu::ShaderStage newStages) const {
    return IsSubset(Bits(oldUsage), texture_usage::kReadOnlyUsages) && newUsage == oldUsage &&
           IsSubset(Bits(newStages), Bits(oldStages));
}

// Leaves the barriers as they are. Callers run this after the tracked states have been updated;
// the last argument is the index of the first barrier that belongs to this texture.
void Texture::AdjustTransitionBarriers(CommandRecordingContext*,
                                       std::vector<VkImageMemoryBarrier>*,
                                       size_t) {}

// With a combined aspect, mSubresourceStates keeps one state for the aspects together. Asking for
// depth alone therefore addresses the shared state, and the transition affects stencil too.
SubresourceRange Texture::ToStorageRange(const SubresourceRange& range) const {
    SubresourceRange storageRange = range;
    if (mCombinedAspect != Aspect::None) {
        storageRange.aspects = StorageAspects();
    }
    return storageRange;
}

// Moves one range with a uniform state to `next`: it appends the barrier, joins the usages into
// the scope and then stores the new state. Both UpdateStates and AddPassTransitions end up here.
void Texture::TransitionStep(const SubresourceRange& storageRange,
                             TextureUsageState* state,
                             const TextureUsageState& next,
                             TransitionScope* scope) {
    const TextureUsageState old = *state;
    // The stored state stays untouched on a skip, so its possibly wider set of stages is kept for
    // the next write to wait on.
    if (CanSkipBarrier(old.usage, next.usage, old.shaderStages, next.shaderStages)) {
        return;
    }
    const Format& format = GetFormat();
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = ToVkAccessFlags(old.usage, format);
    barrier.dstAccessMask = ToVkAccessFlags(next.usage, format);
    barrier.oldLayout = ToVkImageLayout(format, old.usage);
    barrier.newLayout = ToVkImageLayout(format, next.usage);
    // Ignored on both sides means that the barrier does not transfer queue family ownership.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = mHandle;
    // The storage aspects are only a key for the shared state. The barrier has to name the real
    // combined aspects, because the layout change covers them together.
    const Aspect aspects = mCombinedAspect != Aspect::None ? mCombinedAspect : storageRange.aspects;
    barrier.subresourceRange = {ToVkImageAspectFlags(aspects), storageRange.baseMipLevel,
                                storageRange.levelCount, storageRange.baseArrayLayer,
                                storageRange.layerCount};
    scope->barriers->push_back(barrier);

    scope->oldUsages |= Bits(old.usage);
    scope->oldStages |= Bits(old.shaderStages);
    scope->newUsages |= Bits(next.usage);
    scope->newStages |= Bits(next.shaderStages);

    state->usage = next.usage;
    // Read-only use in more stages keeps the earlier stages: the next write
    // waits on all of them.
    const bool sameReadOnly =
        next.usage == old.usage && IsSubset(Bits(old.usage), texture_usage::kReadOnlyUsages);
    // For sampling in vertex and then in fragment, the state becomes vertex | fragment, and later
    // sampling in either is skipped. After a change of usage the old stages can be dropped,
    // because the barrier just added already waits on them.
    state->shaderStages = sameReadOnly ? old.shaderStages | next.shaderStages : next.shaderStages;
}

// Applies one usage to a whole range. Subresources in different states are visited separately, so
// one call can append several barriers with different old layouts.
void Texture::UpdateStates(wgpu::TextureUsage usage,
                           wgpu::ShaderStage stages,
                           const SubresourceRange& range,
                           TransitionScope* scope) {
    if (stages == wgpu::ShaderStage::None) {
        usage = Usage(Bits(usage) & ~texture_usage::kShaderUsages);
    }
    const TextureUsageState next = {usage, stages};
    mSubresourceStates.Update(ToStorageRange(range),
                              [&](const SubresourceRange& storageRange, TextureUsageState* state) {
                                  TransitionStep(storageRange, state, next, scope);
                              });
}

// Updates the states and records the barriers at once in the current command buffer. Commands that
// use the texture in the new way must be recorded after this call.
void Texture::RecordUsageTransition(CommandRecordingContext* context,
                                    wgpu::TextureUsage usage,
                                    wgpu::ShaderStage stages,
                                    const SubresourceRange& range) {
    std::vector<VkImageMemoryBarrier> barriers;
    TransitionScope scope;
    scope.barriers = &barriers;
    UpdateStates(usage, stages, range, &scope);
    // UpdateStates stripped its own copy of `usage`, so the same step is repeated here to make the
    // destination stages match the stored state.
    if (stages == wgpu::ShaderStage::None) {
        usage = Usage(Bits(usage) & ~texture_usage::kShaderUsages);
    }
    const Format& format = GetFormat();
    // Used when each subresource was skipped but AdjustTransitionBarriers still supplies a
    // barrier. Otherwise the source covers every old usage: layers last used by a copy and by a
    // colour attachment give transfer | colour output.
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    if (!barriers.empty()) {
        srcStages = ToVkPipelineStages(Usage(scope.oldUsages),
                                       static_cast<wgpu::ShaderStage>(scope.oldStages), format);
    }
    const VkPipelineStageFlags dstStages = ToVkPipelineStages(usage, stages, format);
    AdjustTransitionBarriers(context, &barriers, 0);
    if (barriers.empty()) {
        return;
    }
    ToBackend()->GetFunctions().CmdPipelineBarrier(
        context->currentCommandBuffer, srcStages, dstStages, 0, 0, nullptr, 0, nullptr,
        static_cast<uint32_t>(barriers.size()), barriers.data());
}

// Moves the tracked state without recording a command; the barriers go into a local list that is
// dropped. Later transitions take this usage as their old state, so the image must really reach
// the matching layout by other means.
void Texture::RecordUsageWithoutBarrier(wgpu::TextureUsage usage,
                                        wgpu::ShaderStage stages,
                                        const SubresourceRange& range) {
    std::vector<VkImageMemoryBarrier> barriers;
    TransitionScope scope;
    scope.barriers = &barriers;
    UpdateStates(usage, stages, range, &scope);
}

// Appends to the caller's lists instead of recording, so that the transitions of several textures
// can share one pipeline barrier command. The caller has to record it before the pass.
void Texture::AddPassTransitions(CommandRecordingContext* context,
                                 const SubresourceStorage<TextureSyncState>& passUsage,
                                 std::vector<VkImageMemoryBarrier>* barriers,
                                 VkPipelineStageFlags* srcStages,
                                 VkPipelineStageFlags* dstStages) {
    // With a combined aspect the pass's per-aspect usage is folded into one
    // state per subresource first.
    const SubresourceStorage<TextureSyncState>* merged = &passUsage;
    SubresourceStorage<TextureSyncState> folded(StorageAspects(), GetArrayLayers(),
                                                GetNumMipLevels());
    if (mCombinedAspect != Aspect::None) {
        passUsage.Iterate([&](const SubresourceRange& range, const TextureSyncState& state) {
            SubresourceRange target = range;
            target.aspects = StorageAspects();
            folded.Update(target, [&](const SubresourceRange&, TextureSyncState* stored) {
                uint64_t usage = 0;
                if (mCombinedAspect == Aspect::CombinedDepthStencil) {
                    // The depth side must come first in either case. For writable depth and
                    // read-only stencil, depth first stores kRenderAttachment and stencil then
                    // turns it into the mixed state; in the reverse order the result is the same.
                    usage = range.aspects == Aspect::Depth
                                ? CombineDepthStencil(Bits(state.usage), Bits(stored->usage))
                                : CombineDepthStencil(Bits(stored->usage), Bits(state.usage));
                } else {
                    usage = Bits(stored->usage) | Bits(state.usage);
                }
                stored->usage = Usage(usage);
                // The shared state has to cover the shader stages of every aspect, or a later
                // write could miss a reader of one of them.
                stored->shaderStages = stored->shaderStages | state.shaderStages;
            });
        });
        merged = &folded;
    }

    // The list may already hold barriers of other textures; this index marks where those of this
    // one begin.
    const size_t firstNewBarrier = barriers->size();
    TransitionScope scope;
    scope.barriers = barriers;
    mSubresourceStates.Merge(*merged, [&](const SubresourceRange& range, TextureUsageState* state,
                                          const TextureSyncState& pass) {
        TextureUsageState next = pass;
        if (next.shaderStages == wgpu::ShaderStage::None) {
            next.usage = Usage(Bits(next.usage) & ~texture_usage::kShaderUsages);
        }
        if (next.usage == wgpu::TextureUsage::None) {
            // The pass does not use this subresource.
            return;
        }
        TransitionStep(range, state, next, &scope);
    });
    AdjustTransitionBarriers(context, barriers, firstNewBarrier);
    // Nothing was transitioned, so the caller's stage masks stay as they are and no needless wait
    // is added.
    if (scope.newUsages == 0) {
        return;
    }
    // The stages are joined with what the caller's masks already hold, and so widen with each
    // texture added.
    const Format& format = GetFormat();
    *srcStages |= ToVkPipelineStages(Usage(scope.oldUsages),
                                     static_cast<wgpu::ShaderStage>(scope.oldStages), format);
    *dstStages |= ToVkPipelineStages(Usage(scope.newUsages),
                                     static_cast<wgpu::ShaderStage>(scope.newStages), format);
}

// Derives the layout from the tracked usage, so it reflects the transitions recorded so far rather
// than what the GPU has executed.
VkImageLayout Texture::GetCurrentLayout(Aspect aspect,
                                        uint32_t arrayLayer,
                                        uint32_t mipLevel) const {
    // States of a combined texture are stored under the storage aspects, so searching for depth or
    // stencil itself could miss them.
    const Aspect storageAspect = mCombinedAspect != Aspect::None ? StorageAspects() : aspect;
    wgpu::TextureUsage usage = wgpu::TextureUsage::None;
    mSubresourceStates.Iterate([&](const SubresourceRange& range, const TextureUsageState& state) {
        // Ranges are half-open: base layer 2 with 3 layers matches layers 2 to 4. If no range
        // matches, the usage stays None and the layout is undefined.
        if (HasAspect(range.aspects, storageAspect) && arrayLayer >= range.baseArrayLayer &&
            arrayLayer < range.baseArrayLayer + range.layerCount &&
            mipLevel >= range.baseMipLevel && mipLevel < range.baseMipLevel + range.levelCount) {
            usage = state.usage;
        }
    });
    return ToVkImageLayout(GetFormat(), usage);
}

}  // namespace velt::native::vulkan
