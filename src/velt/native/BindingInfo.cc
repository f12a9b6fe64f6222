// Binding records, binding counts and the binding limits.
#include "velt/native/BindingInfo.h"

#include <string>
#include <utility>

#include "velt/native/Adapter.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/Limits.h"
#include "velt/native/Sampler.h"

namespace velt::native {

// Gives binding records their kind and checks how many bindings of each kind a layout uses.
// IncrementBindingCounts sorts one layout entry into a BindingCounts, AddBindingCounts merges two
// tallies, and ValidateBindingCounts then compares the result with the device's limits. Dynamic
// buffers are counted once per binding, while most other limits are held per shader stage, so a
// binding visible to two stages counts in both. External textures are tallied as one item and
// weighed as several resources only during validation. The static sampler record is also defined
// here, with a flag derived from its texture binding.
StaticSamplerBindingInfo::StaticSamplerBindingInfo() = default;
// The flag is worked out from the number passed in: anything below kNoSampledTextureBinding names
// a real texture binding and sets it, while the sentinel itself leaves it false. It reads the
// parameter and not the member, so it doesn't depend on the order in which the members are
// declared.
StaticSamplerBindingInfo::StaticSamplerBindingInfo(Ref<SamplerBase> samplerIn,
                                                   BindingNumber sampledTextureBindingIn)
    : sampler(std::move(samplerIn)),
      sampledTextureBinding(sampledTextureBindingIn),
      isUsedForSingleTextureBinding(sampledTextureBindingIn < kNoSampledTextureBinding) {}
// The copy, move and destroy operations are defaulted here, where Sampler.h makes SamplerBase a
// complete type, which handling a Ref to it may need.
StaticSamplerBindingInfo::StaticSamplerBindingInfo(const StaticSamplerBindingInfo& other) = default;
StaticSamplerBindingInfo::StaticSamplerBindingInfo(StaticSamplerBindingInfo&& other) = default;
StaticSamplerBindingInfo& StaticSamplerBindingInfo::operator=(
    const StaticSamplerBindingInfo& other) = default;
StaticSamplerBindingInfo& StaticSamplerBindingInfo::operator=(StaticSamplerBindingInfo&& other) =
    default;
StaticSamplerBindingInfo::~StaticSamplerBindingInfo() = default;

BindingInfoType GetBindingInfoType(const BindingInfo& info) {
    // Indexed by the alternative that bindingLayout holds, so the table must list the kinds in the
    // same order as the alternatives: index 2 gives Texture. A new alternative needs its entry at
    // the matching place. External textures have no kind here.
    constexpr BindingInfoType kTypes[] = {
        BindingInfoType::Buffer,        BindingInfoType::Sampler,
        BindingInfoType::Texture,       BindingInfoType::StorageTexture,
        BindingInfoType::StaticSampler, BindingInfoType::InputAttachment,
    };
    return kTypes[info.bindingLayout.index()];
}

namespace {

// The two internal storage types count as storage too, so bindings that use them take up the same
// storage buffer limits as the public ones.
bool IsStorageBufferType(wgpu::BufferBindingType type) {
    return type == wgpu::BufferBindingType::Storage ||
           type == wgpu::BufferBindingType::ReadOnlyStorage || type == kInternalStorageBufferType ||
           type == kInternalReadOnlyStorageBufferType;
}

// Adds one to the chosen counter in each stage that can see the binding. Vertex | Fragment raises
// two counters, and None raises none, so a binding with no visibility uses up no per-stage limit.
// The member pointer lets one loop serve all the per-stage counters.
template <typename Member>
void IncrementPerStage(BindingCounts* counts, wgpu::ShaderStage visibility, Member member) {
    // The position in this array is the index into perStage. ValidateBindingCounts casts that same
    // index to SingleShaderStage, so the two orders must agree or counts would be held against the
    // wrong stage.
    constexpr wgpu::ShaderStage kStages[kNumStages] = {
        wgpu::ShaderStage::Vertex, wgpu::ShaderStage::Fragment, wgpu::ShaderStage::Compute};
    for (uint32_t stage = 0; stage < kNumStages; ++stage) {
        if ((visibility & kStages[stage]) != wgpu::ShaderStage::None) {
            ++(counts->perStage[stage].*member);
        }
    }
}

// " This adapter supports a higher ..." when the adapter's own value of the
// limit would allow `count`, else nothing.
std::string FormatIncreaseLimitHint(const AdapterBase* adapter,
                                    const char* limitName,
                                    uint32_t WGPULimits::*limit,
                                    uint32_t count) {
    // Without an adapter the limits are still checked, and the message just ends without a hint.
    if (adapter == nullptr) {
        return {};
    }
    const uint32_t adapterValue = adapter->GetLimits().standard.*limit;
    // If the adapter itself can't reach the count, asking for a higher limit would not help, so no
    // hint is given. With an adapter value of 16, a count of 14 gets the hint and a count of 17
    // does not.
    if (count > adapterValue) {
        return {};
    }
    return absl::StrFormat(
        " This adapter supports a higher %s of %u, which can be specified in requiredLimits when "
        "calling requestDevice(). Limits differ by hardware, so always check the adapter limits "
        "prior to requesting a higher limit.",
        limitName, adapterValue);
}

}  // namespace

// Looks for the entry's kind in a fixed order and returns at the first one that is set, so an
// entry is tallied under one kind only. It reports no errors: an entry with nothing set raises
// totalCount and no other counter.
void IncrementBindingCounts(BindingCounts* counts, const Unpacked<BindGroupLayoutEntry>& entry) {
    ++counts->totalCount;
    const auto visibility = static_cast<wgpu::ShaderStage>(entry->visibility);
    const auto bufferType = ReadEnumBits<wgpu::BufferBindingType>(entry->buffer.type);
    if (bufferType != wgpu::BufferBindingType::BindingNotUsed) {
        ++counts->bufferCount;
        // With no minimum in the layout, a bound size can't be judged when the group is made, so
        // the binding counts as unverified. Bind groups keep the actual sizes of such buffers.
        if (entry->buffer.minBindingSize == 0) {
            ++counts->unverifiedBufferCount;
        }
        if (bufferType == wgpu::BufferBindingType::Uniform) {
            // Dynamic offsets are limited for the whole pipeline layout, so this counter goes up
            // once however many stages see the buffer. The per-stage counter below goes up as
            // well: a dynamic uniform buffer visible to vertex and fragment adds 1 here and 1 in
            // each of the two stages.
            if (entry->buffer.hasDynamicOffset) {
                ++counts->dynamicUniformBufferCount;
            }
            IncrementPerStage(counts, visibility, &PerStageBindingCounts::uniformBufferCount);
        } else if (IsStorageBufferType(bufferType)) {
            // Read-only and internal storage buffers share this counter with writable ones, as the
            // limit makes no difference between them.
            if (entry->buffer.hasDynamicOffset) {
                ++counts->dynamicStorageBufferCount;
            }
            IncrementPerStage(counts, visibility, &PerStageBindingCounts::storageBufferCount);
        }
        // Leaves before the other kinds are looked at, as do the returns below.
        return;
    }
    if (ReadEnumBits<wgpu::SamplerBindingType>(entry->sampler.type) !=
        wgpu::SamplerBindingType::BindingNotUsed) {
        IncrementPerStage(counts, visibility, &PerStageBindingCounts::samplerCount);
        return;
    }
    if (ReadEnumBits<wgpu::TextureSampleType>(entry->texture.sampleType) !=
        wgpu::TextureSampleType::BindingNotUsed) {
        // Input attachments are not limited per stage.
        if (ReadEnumBits<wgpu::TextureViewDimension>(entry->texture.viewDimension) !=
            kInternalInputAttachmentViewDimension) {
            IncrementPerStage(counts, visibility, &PerStageBindingCounts::sampledTextureCount);
        }
        return;
    }
    if (ReadEnumBits<wgpu::StorageTextureAccess>(entry->storageTexture.access) !=
        wgpu::StorageTextureAccess::BindingNotUsed) {
        IncrementPerStage(counts, visibility, &PerStageBindingCounts::storageTextureCount);
        return;
    }
    // External textures and static samplers come as chained structs, so they are looked up by type
    // once the entry's plain members are found unused.
    if (entry.Get<ExternalTextureBindingLayout>() != nullptr) {
        // Counted as one item, although it takes several resources; ValidateBindingCounts applies
        // the weights. Adding them here as well would count them twice.
        IncrementPerStage(counts, visibility, &PerStageBindingCounts::externalTextureCount);
        return;
    }
    if (entry.Get<StaticSamplerBindingLayout>() != nullptr) {
        // Kept apart from samplerCount, so static samplers do not use up
        // maxSamplersPerShaderStage.
        ++counts->staticSamplerCount;
        IncrementPerStage(counts, visibility, &PerStageBindingCounts::staticSamplerCount);
    }
}

// Adds source into counts and leaves source unchanged. Sums matter because the limits apply to a
// whole pipeline layout: two groups with 9 fragment samplers each would fit a limit of 16 alone,
// but make 18 together.
void AddBindingCounts(BindingCounts* counts, const BindingCounts& source) {
    counts->totalCount += source.totalCount;
    counts->bufferCount += source.bufferCount;
    counts->unverifiedBufferCount += source.unverifiedBufferCount;
    counts->dynamicUniformBufferCount += source.dynamicUniformBufferCount;
    counts->dynamicStorageBufferCount += source.dynamicStorageBufferCount;
    // Stages are added index by index and never mixed, since 10 samplers in vertex and 10 in
    // fragment must stay two separate counts of 10.
    for (uint32_t stage = 0; stage < kNumStages; ++stage) {
        PerStageBindingCounts& to = counts->perStage[stage];
        const PerStageBindingCounts& from = source.perStage[stage];
        to.sampledTextureCount += from.sampledTextureCount;
        to.samplerCount += from.samplerCount;
        to.storageBufferCount += from.storageBufferCount;
        to.storageTextureCount += from.storageTextureCount;
        to.uniformBufferCount += from.uniformBufferCount;
        to.externalTextureCount += from.externalTextureCount;
        to.staticSamplerCount += from.staticSamplerCount;
    }
}

// Returns the first limit that is exceeded: dynamic buffers first, then the stages in index order,
// so counts that break several limits report only one. A count equal to its limit passes. The
// adapter serves only to word the hint and may be null; it has no say in whether the counts are
// valid.
MaybeError ValidateBindingCounts(const CombinedLimits& combinedLimits,
                                 const BindingCounts& counts,
                                 const AdapterBase* adapter) {
    const WGPULimits& limits = combinedLimits.standard;
    VELT_INVALID_IF(
        counts.dynamicUniformBufferCount > limits.maxDynamicUniformBuffersPerPipelineLayout,
        "The number of dynamic uniform buffers (%u) exceeds the maximum per-pipeline-layout "
        "limit (%u).%s",
        counts.dynamicUniformBufferCount, limits.maxDynamicUniformBuffersPerPipelineLayout,
        FormatIncreaseLimitHint(adapter, "maxDynamicUniformBuffersPerPipelineLayout",
                                &WGPULimits::maxDynamicUniformBuffersPerPipelineLayout,
                                counts.dynamicUniformBufferCount));
    VELT_INVALID_IF(
        counts.dynamicStorageBufferCount > limits.maxDynamicStorageBuffersPerPipelineLayout,
        "The number of dynamic storage buffers (%u) exceeds the maximum per-pipeline-layout "
        "limit (%u).%s",
        counts.dynamicStorageBufferCount, limits.maxDynamicStorageBuffersPerPipelineLayout,
        FormatIncreaseLimitHint(adapter, "maxDynamicStorageBuffersPerPipelineLayout",
                                &WGPULimits::maxDynamicStorageBuffersPerPipelineLayout,
                                counts.dynamicStorageBufferCount));

    for (uint32_t stageIndex = 0; stageIndex < kNumStages; ++stageIndex) {
        // Relies on perStage being filled in SingleShaderStage order, as IncrementPerStage does.
        // The stage is used to name it in messages and to pick the extra limits at the end of the
        // loop.
        const auto stage = static_cast<SingleShaderStage>(stageIndex);
        const PerStageBindingCounts& perStage = counts.perStage[stageIndex];
        const uint32_t sampled = perStage.sampledTextureCount;
        const uint32_t external = perStage.externalTextureCount;
        // Sampled textures are checked alone first, so that a layout over the limit by them alone
        // gets a message that doesn't bring up external textures.
        VELT_INVALID_IF(
            sampled > limits.maxSampledTexturesPerShaderStage,
            "The number of sampled textures (%u) in the %s stage exceeds the maximum "
            "per-stage limit (%u).%s",
            sampled, stage, limits.maxSampledTexturesPerShaderStage,
            FormatIncreaseLimitHint(adapter, "maxSampledTexturesPerShaderStage",
                                    &WGPULimits::maxSampledTexturesPerShaderStage, sampled));
        // Each external texture weighs as four sampled textures. With a limit of 16, 10 sampled
        // and 2 external textures make 10 + 4 * 2 = 18 and fail, while 8 and 2 make exactly 16 and
        // pass. Having passed the check above, a stage without external textures can't fail here.
        VELT_INVALID_IF(
            sampled + 4 * external > limits.maxSampledTexturesPerShaderStage,
            "The combination of sampled textures (%u) and external textures (%u × "
            "%u) in the %s stage exceeds the maximum per-stage limit (%u).%s",
            sampled, external, 4u, stage, limits.maxSampledTexturesPerShaderStage,
            FormatIncreaseLimitHint(adapter, "maxSampledTexturesPerShaderStage",
                                    &WGPULimits::maxSampledTexturesPerShaderStage, sampled));
        const uint32_t samplers = perStage.samplerCount;
        VELT_INVALID_IF(samplers > limits.maxSamplersPerShaderStage,
                        "The number of samplers (%u) in the %s stage exceeds the maximum "
                        "per-stage limit (%u).%s",
                        samplers, stage, limits.maxSamplersPerShaderStage,
                        FormatIncreaseLimitHint(adapter, "maxSamplersPerShaderStage",
                                                &WGPULimits::maxSamplersPerShaderStage, samplers));
        // An external texture also takes one sampler, so 16 samplers fill a limit of 16 and a
        // single external texture on top fails with 17.
        VELT_INVALID_IF(
            samplers + external > limits.maxSamplersPerShaderStage,
            "The combination of samplers (%u) and external textures (%u × %u) in the "
            "%s stage exceeds the maximum per-stage limit (%u).%s",
            samplers, external, 1u, stage, limits.maxSamplersPerShaderStage,
            FormatIncreaseLimitHint(adapter, "maxSamplersPerShaderStage",
                                    &WGPULimits::maxSamplersPerShaderStage, samplers + external));
        // External textures take no share of storage buffers or storage textures, so these two
        // kinds need one check each and no combined one.
        const uint32_t storageBuffers = perStage.storageBufferCount;
        VELT_INVALID_IF(
            storageBuffers > limits.maxStorageBuffersPerShaderStage,
            "The number of storage buffers (%u) in the %s stage exceeds the maximum "
            "per-stage limit (%u).%s",
            storageBuffers, stage, limits.maxStorageBuffersPerShaderStage,
            FormatIncreaseLimitHint(adapter, "maxStorageBuffersPerShaderStage",
                                    &WGPULimits::maxStorageBuffersPerShaderStage, storageBuffers));
        const uint32_t storageTextures = perStage.storageTextureCount;
        VELT_INVALID_IF(storageTextures > limits.maxStorageTexturesPerShaderStage,
                        "The number of storage textures (%u) in the %s stage exceeds the maximum "
                        "per-stage limit (%u).%s",
                        storageTextures, stage, limits.maxStorageTexturesPerShaderStage,
                        FormatIncreaseLimitHint(adapter, "maxStorageTexturesPerShaderStage",
                                                &WGPULimits::maxStorageTexturesPerShaderStage,
                                                storageTextures));
        const uint32_t uniforms = perStage.uniformBufferCount;
        VELT_INVALID_IF(
            uniforms > limits.maxUniformBuffersPerShaderStage,
            "The number of uniform buffers (%u) in the %s stage exceeds the maximum "
            "per-stage limit (%u).%s",
            uniforms, stage, limits.maxUniformBuffersPerShaderStage,
            FormatIncreaseLimitHint(adapter, "maxUniformBuffersPerShaderStage",
                                    &WGPULimits::maxUniformBuffersPerShaderStage, uniforms));
        // The third share of an external texture is one uniform buffer, which holds its
        // parameters. A single external texture is thus charged as 4 sampled textures, 1 sampler
        // and 1 uniform buffer in each stage that sees it.
        VELT_INVALID_IF(uniforms + external > limits.maxUniformBuffersPerShaderStage,
                        "The combination of uniform buffers (%u) and external textures (%u × %u) "
                        "in the %s stage exceeds the maximum per-stage limit (%u).%s",
                        uniforms, external, 1u, stage, limits.maxUniformBuffersPerShaderStage,
                        FormatIncreaseLimitHint(adapter, "maxUniformBuffersPerShaderStage",
                                                &WGPULimits::maxUniformBuffersPerShaderStage,
                                                uniforms + external));
        // Vertex and fragment have storage limits of their own on top of the general per-stage
        // ones. Both must hold, so the lower of the two decides: with a general limit of 8 and a
        // vertex limit of 0, one storage buffer visible to the vertex stage is refused. Compute
        // has only the general limits.
        if (stage == SingleShaderStage::Vertex) {
            VELT_INVALID_IF(storageBuffers > limits.maxStorageBuffersInVertexStage,
                            "number of storage buffers used in vertex stage (%u) exceeds "
                            "maxStorageBuffersInVertexStage (%u).%s",
                            storageBuffers, limits.maxStorageBuffersInVertexStage,
                            FormatIncreaseLimitHint(adapter, "maxStorageBuffersInVertexStage",
                                                    &WGPULimits::maxStorageBuffersInVertexStage,
                                                    storageBuffers));
            // The general storage texture limit has already been passed here, so a failure means
            // the vertex limit is the tighter one.
            VELT_INVALID_IF(storageTextures > limits.maxStorageTexturesInVertexStage,
                            "number of storage textures used in vertex stage (%u) exceeds "
                            "maxStorageTexturesInVertexStage (%u).%s",
                            storageTextures, limits.maxStorageTexturesInVertexStage,
                            FormatIncreaseLimitHint(adapter, "maxStorageTexturesInVertexStage",
                                                    &WGPULimits::maxStorageTexturesInVertexStage,
                                                    storageTextures));
        } else if (stage == SingleShaderStage::Fragment) {
            // Same rule for the fragment stage. A buffer visible to both vertex and fragment is
            // counted in each and has to fit both limits.
            VELT_INVALID_IF(storageBuffers > limits.maxStorageBuffersInFragmentStage,
                            "number of storage buffers used in fragment stage (%u) exceeds "
                            "maxStorageBuffersInFragmentStage (%u).%s",
                            storageBuffers, limits.maxStorageBuffersInFragmentStage,
                            FormatIncreaseLimitHint(adapter, "maxStorageBuffersInFragmentStage",
                                                    &WGPULimits::maxStorageBuffersInFragmentStage,
                                                    storageBuffers));
            VELT_INVALID_IF(storageTextures > limits.maxStorageTexturesInFragmentStage,
                            "number of storage textures used in fragment stage (%u) exceeds "
                            "maxStorageTexturesInFragmentStage (%u).%s",
                            storageTextures, limits.maxStorageTexturesInFragmentStage,
                            FormatIncreaseLimitHint(adapter, "maxStorageTexturesInFragmentStage",
                                                    &WGPULimits::maxStorageTexturesInFragmentStage,
                                                    storageTextures));
        }
    }
    return {};
}

}  // namespace velt::native
