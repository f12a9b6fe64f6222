/*
 * Flattens Vulkan create-info structures and render pass keys into a `Sink` as a plain sequence of
 * values, for use as key bytes. The public `StreamIn` overloads at the bottom walk a structure in
 * a fixed order and hand its nested states to the file-local helpers, which in turn reduce fields
 * to 32-bit words, float bits, presence flags and counted arrays. Pointers are followed or reduced
 * to a flag, and their addresses are not written. No state is kept between calls other than the
 * sink itself, so the order of the writes is the format: moving, adding or dropping one changes
 * the resulting bytes.
 */
#include "velt/native/vulkan/CacheKeyVk.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "velt/native/stream/Stream.h"
#include "velt/native/vulkan/RenderPassStoreVk.h"

namespace velt::native::stream {

namespace {

// 32-bit Vulkan fields: flags, enums, VkBool32, counts inside structures.
template <typename T>
void StreamInVk32(Sink* sink, T value) {
    // The size check stops a 64-bit field from being cut down silently by the cast below. It
    // doesn't stop a `float`, which is also four bytes and would be converted by value, turning
    // 0.5 into 0, so floats have to go through `StreamInVkFloat`. Signed values wrap without loss:
    // a scissor offset of -1 becomes 0xFFFFFFFF.
    static_assert(sizeof(T) == 4, "32-bit Vulkan fields only");
    StreamIn(sink, static_cast<uint32_t>(value));
}

// Writes the exact bit pattern, so 1.0f goes in as 0x3F800000 and no precision is lost. Equality
// is therefore bitwise: 0.0f and -0.0f give different bytes although they compare equal, while a
// NaN matches another with the same bits.
void StreamInVkFloat(Sink* sink, float value) {
    StreamIn(sink, std::bit_cast<uint32_t>(value));
}

// Only whether the pointer is set goes in. The address itself would differ between otherwise
// identical descriptions.
void StreamInVkPresence(Sink* sink, const void* pointer) {
    StreamIn(sink, pointer != nullptr);
}

// The element count, then each element through `writeElement`; no elements
// when `elements` is null.
template <typename T, typename F>
void StreamInVkArray(Sink* sink, uint32_t count, const T* elements, F writeElement) {
    // The count marks where one array ends and the next begins. Without it, four vertex bindings
    // of three words and no attributes would take up the same twelve words as no bindings and
    // three attributes of four words.
    StreamIn(sink, static_cast<uint64_t>(count));
    // Vulkan allows a null array with a nonzero count, for instance when viewports are dynamic
    // state: `viewportCount` 1 with null `pViewports` writes the 1 and no elements.
    if (elements == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        writeElement(elements[i]);
    }
}

// The last structure of type `sType` in a pNext chain, or null.
template <typename T>
const T* FindLastInVkChain(const void* next, VkStructureType sType) {
    // The walk doesn't stop at the first match, so a later structure of the same type replaces an
    // earlier one. The chain has to end in null.
    const T* found = nullptr;
    for (auto* link = static_cast<const VkBaseInStructure*>(next); link != nullptr;
         link = link->pNext) {
        if (link->sType == sType) {
            // Extensible Vulkan structures begin with `sType` and `pNext`, which is what lets the
            // chain be read as `VkBaseInStructure`. The cast isn't checked against `sType`, so the
            // caller must pass the `T` that belongs to that value.
            found = reinterpret_cast<const T*>(link);
        }
    }
    return found;
}

void StreamInVkStencilOpState(Sink* sink, const VkStencilOpState& state) {
    StreamInVk32(sink, state.failOp);
    StreamInVk32(sink, state.passOp);
    StreamInVk32(sink, state.depthFailOp);
    StreamInVk32(sink, state.compareOp);
    StreamInVk32(sink, state.compareMask);
    StreamInVk32(sink, state.writeMask);
    StreamInVk32(sink, state.reference);
}

// Bindings and attributes are written in array order without sorting, so the same attributes
// listed in another order produce different bytes.
void StreamInVkVertexInput(Sink* sink, const VkPipelineVertexInputStateCreateInfo& state) {
    StreamInVk32(sink, state.flags);
    StreamInVkArray(sink, state.vertexBindingDescriptionCount, state.pVertexBindingDescriptions,
                    [&](const VkVertexInputBindingDescription& binding) {
                        StreamInVk32(sink, binding.binding);
                        StreamInVk32(sink, binding.stride);
                        StreamInVk32(sink, binding.inputRate);
                    });
    StreamInVkArray(sink, state.vertexAttributeDescriptionCount, state.pVertexAttributeDescriptions,
                    [&](const VkVertexInputAttributeDescription& attribute) {
                        StreamInVk32(sink, attribute.location);
                        StreamInVk32(sink, attribute.binding);
                        StreamInVk32(sink, attribute.format);
                        StreamInVk32(sink, attribute.offset);
                    });
}

// Viewports and scissors carry separate counts, and either array may be null without affecting how
// the other is written.
void StreamInVkViewport(Sink* sink, const VkPipelineViewportStateCreateInfo& state) {
    StreamInVk32(sink, state.flags);
    StreamInVkArray(sink, state.viewportCount, state.pViewports, [&](const VkViewport& viewport) {
        StreamInVkFloat(sink, viewport.x);
        StreamInVkFloat(sink, viewport.y);
        StreamInVkFloat(sink, viewport.width);
        StreamInVkFloat(sink, viewport.height);
        StreamInVkFloat(sink, viewport.minDepth);
        StreamInVkFloat(sink, viewport.maxDepth);
    });
    StreamInVkArray(sink, state.scissorCount, state.pScissors, [&](const VkRect2D& scissor) {
        StreamInVk32(sink, scissor.offset.x);
        StreamInVk32(sink, scissor.offset.y);
        StreamInVk32(sink, scissor.extent.width);
        StreamInVk32(sink, scissor.extent.height);
    });
}

void StreamInVkRasterization(Sink* sink, const VkPipelineRasterizationStateCreateInfo& state) {
    StreamInVk32(sink, state.flags);
    StreamInVk32(sink, state.depthClampEnable);
    StreamInVk32(sink, state.rasterizerDiscardEnable);
    StreamInVk32(sink, state.polygonMode);
    StreamInVk32(sink, state.cullMode);
    StreamInVk32(sink, state.frontFace);
    // The bias values below are written even when this flag is off, so two states that differ only
    // in an ignored factor still produce different bytes.
    StreamInVk32(sink, state.depthBiasEnable);
    StreamInVkFloat(sink, state.depthBiasConstantFactor);
    StreamInVkFloat(sink, state.depthBiasClamp);
    StreamInVkFloat(sink, state.depthBiasSlopeFactor);
    StreamInVkFloat(sink, state.lineWidth);
    const auto* depthClip = FindLastInVkChain<VkPipelineRasterizationDepthClipStateCreateInfoEXT>(
        state.pNext, VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT);
    if (depthClip != nullptr) {
        StreamIn(sink, true);
        StreamInVk32(sink, depthClip->depthClipEnable);
        StreamInVk32(sink, depthClip->flags);
    }
}

void StreamInVkMultisample(Sink* sink, const VkPipelineMultisampleStateCreateInfo& state) {
    StreamInVk32(sink, state.flags);
    StreamInVk32(sink, state.rasterizationSamples);
    StreamInVk32(sink, state.sampleShadingEnable);
    StreamInVkFloat(sink, state.minSampleShading);
    // WebGPU's sample mask is one 32-bit word, and sample counts above 32
    // are never used, so the first word is the whole mask.
    StreamInVkPresence(sink, state.pSampleMask);
    // Vulkan treats a null mask as all samples enabled, yet null and an explicit 0xFFFFFFFF write
    // different bytes here, because the flag differs and only the second adds a word.
    if (state.pSampleMask != nullptr) {
        StreamInVk32(sink, state.pSampleMask[0]);
    }
    StreamInVk32(sink, state.alphaToCoverageEnable);
    StreamInVk32(sink, state.alphaToOneEnable);
}

void StreamInVkDepthStencil(Sink* sink, const VkPipelineDepthStencilStateCreateInfo& state) {
    StreamInVk32(sink, state.flags);
    StreamInVk32(sink, state.depthTestEnable);
    StreamInVk32(sink, state.depthWriteEnable);
    StreamInVk32(sink, state.depthCompareOp);
    StreamInVk32(sink, state.depthBoundsTestEnable);
    StreamInVk32(sink, state.stencilTestEnable);
    StreamInVkStencilOpState(sink, state.front);
    StreamInVkStencilOpState(sink, state.back);
    StreamInVkFloat(sink, state.minDepthBounds);
    StreamInVkFloat(sink, state.maxDepthBounds);
}

void StreamInVkColorBlend(Sink* sink, const VkPipelineColorBlendStateCreateInfo& state) {
    StreamInVk32(sink, state.flags);
    StreamInVk32(sink, state.logicOpEnable);
    StreamInVk32(sink, state.logicOp);
    StreamInVkArray(sink, state.attachmentCount, state.pAttachments,
                    [&](const VkPipelineColorBlendAttachmentState& attachment) {
                        StreamInVk32(sink, attachment.blendEnable);
                        StreamInVk32(sink, attachment.srcColorBlendFactor);
                        StreamInVk32(sink, attachment.dstColorBlendFactor);
                        StreamInVk32(sink, attachment.colorBlendOp);
                        StreamInVk32(sink, attachment.srcAlphaBlendFactor);
                        StreamInVk32(sink, attachment.dstAlphaBlendFactor);
                        StreamInVk32(sink, attachment.alphaBlendOp);
                        StreamInVk32(sink, attachment.colorWriteMask);
                    });
    // `blendConstants` is a fixed-size array inside the structure, so it needs neither a count nor
    // a null check.
    for (float constant : state.blendConstants) {
        StreamInVkFloat(sink, constant);
    }
}

void StreamInVkDynamicState(Sink* sink, const VkPipelineDynamicStateCreateInfo& state) {
    StreamInVk32(sink, state.flags);
    StreamInVkArray(sink, state.dynamicStateCount, state.pDynamicStates,
                    [&](VkDynamicState dynamicState) { StreamInVk32(sink, dynamicState); });
}

// The optional-structure byte, then the structure through `writeState`.
template <typename T, typename F>
void StreamInVkOptional(Sink* sink, const T* state, F writeState) {
    // The flag comes first so that an absent state can't be mistaken for a present one whose
    // fields are zero: absent writes just the flag, present writes the flag and then all that
    // `writeState` adds.
    StreamInVkPresence(sink, state);
    if (state != nullptr) {
        writeState(sink, *state);
    }
}

}  // namespace

// Bindings go in as the caller ordered them, not by binding number, so listing bindings 0 and 1 as
// 1 and 0 gives different bytes.
void StreamIn(Sink* sink, const VkDescriptorSetLayoutCreateInfo& createInfo) {
    StreamInVk32(sink, createInfo.flags);
    StreamInVkArray(sink, createInfo.bindingCount, createInfo.pBindings,
                    [&](const VkDescriptorSetLayoutBinding& binding) {
                        StreamInVk32(sink, binding.binding);
                        StreamInVk32(sink, binding.descriptorType);
                        StreamInVk32(sink, binding.descriptorCount);
                        StreamInVk32(sink, binding.stageFlags);
                    });
}

void StreamIn(Sink* sink, const VkPipelineShaderStageCreateInfo& createInfo) {
    StreamInVk32(sink, createInfo.flags);
    StreamInVk32(sink, createInfo.stage);
    // Building a `std::string_view` from a null pointer is undefined behaviour, so a null name is
    // replaced by an empty view.
    StreamIn(sink,
             createInfo.pName != nullptr ? std::string_view(createInfo.pName) : std::string_view());
    const VkSpecializationInfo* specialization = createInfo.pSpecializationInfo;
    StreamInVkPresence(sink, specialization);
    if (specialization != nullptr) {
        StreamInVkArray(sink, specialization->mapEntryCount, specialization->pMapEntries,
                        [&](const VkSpecializationMapEntry& entry) {
                            StreamInVk32(sink, entry.constantID);
                            StreamInVk32(sink, entry.offset);
                            // `size_t` varies with the platform; widening it keeps this field
                            // eight bytes wide on 32-bit and 64-bit builds alike.
                            StreamIn(sink, static_cast<uint64_t>(entry.size));
                        });
        // The size precedes the raw data so that the length of the block that follows is part of
        // the bytes.
        StreamIn(sink, static_cast<uint64_t>(specialization->dataSize));
        if (specialization->dataSize != 0 && specialization->pData != nullptr) {
            // `GetSpace` supplies the destination for exactly `dataSize` bytes, which are copied
            // unparsed. Any padding between constants counts too, so callers need to initialize it
            // for equal constants to give equal bytes.
            std::memcpy(sink->GetSpace(specialization->dataSize), specialization->pData,
                        specialization->dataSize);
        }
    }
    const auto* subgroupSize =
        FindLastInVkChain<VkPipelineShaderStageRequiredSubgroupSizeCreateInfo>(
            createInfo.pNext,
            VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO);
    if (subgroupSize != nullptr) {
        StreamIn(sink, true);
        StreamInVk32(sink, subgroupSize->requiredSubgroupSize);
    }
}

// The stage is nested through the overload above, so a change to how shader stages are written
// alters compute and graphics pipelines together.
void StreamIn(Sink* sink, const VkComputePipelineCreateInfo& createInfo) {
    StreamInVk32(sink, createInfo.flags);
    StreamIn(sink, createInfo.stage);
}

// Stages are written in array order, then each fixed-function state behind its own presence flag.
// A pipeline without, say, a tessellation state still writes that flag, which keeps the states
// after it distinguishable.
void StreamIn(Sink* sink, const VkGraphicsPipelineCreateInfo& createInfo) {
    StreamInVk32(sink, createInfo.flags);
    StreamInVkArray(sink, createInfo.stageCount, createInfo.pStages,
                    [&](const VkPipelineShaderStageCreateInfo& stage) { StreamIn(sink, stage); });
    StreamInVkOptional(sink, createInfo.pVertexInputState, StreamInVkVertexInput);
    StreamInVkOptional(sink, createInfo.pInputAssemblyState,
                       [](Sink* out, const VkPipelineInputAssemblyStateCreateInfo& state) {
                           StreamInVk32(out, state.flags);
                           StreamInVk32(out, state.topology);
                           StreamInVk32(out, state.primitiveRestartEnable);
                       });
    StreamInVkOptional(sink, createInfo.pTessellationState,
                       [](Sink* out, const VkPipelineTessellationStateCreateInfo& state) {
                           StreamInVk32(out, state.flags);
                           StreamInVk32(out, state.patchControlPoints);
                       });
    StreamInVkOptional(sink, createInfo.pViewportState, StreamInVkViewport);
    StreamInVkOptional(sink, createInfo.pRasterizationState, StreamInVkRasterization);
    StreamInVkOptional(sink, createInfo.pMultisampleState, StreamInVkMultisample);
    StreamInVkOptional(sink, createInfo.pDepthStencilState, StreamInVkDepthStencil);
    StreamInVkOptional(sink, createInfo.pColorBlendState, StreamInVkColorBlend);
    StreamInVkOptional(sink, createInfo.pDynamicState, StreamInVkDynamicState);
    StreamInVk32(sink, createInfo.subpass);
}

void StreamIn(Sink* sink, const vulkan::RenderPassKey& key) {
    // The mask has to precede the attachments, since it tells which slots the loop below writes.
    StreamIn(sink, key.colorMask);
    StreamIn(sink, key.resolveTargetMask);
    StreamIn(sink, key.sampleCount);
    for (uint32_t i = 0; i < vulkan::kMaxColorAttachments; ++i) {
        // Unused slots are skipped, so leftover values in them can't make equal passes differ.
        // With `colorMask` 0b101, slots 0 and 2 contribute three words each and slot 1 nothing.
        if ((key.colorMask & (1u << i)) != 0) {
            StreamInVk32(sink, key.colorFormats[i]);
            StreamInVk32(sink, key.colorLoadOps[i]);
            StreamInVk32(sink, key.colorStoreOps[i]);
        }
    }
    StreamIn(sink, key.hasDepthStencil);
    // As with the color slots, the depth-stencil fields count only when the flag just written is
    // true; otherwise their contents have no effect on the bytes.
    if (key.hasDepthStencil) {
        StreamInVk32(sink, key.depthStencilFormat);
        StreamInVk32(sink, key.depthLoadOp);
        StreamInVk32(sink, key.depthStoreOp);
        StreamIn(sink, key.depthReadOnly);
        StreamInVk32(sink, key.stencilLoadOp);
        StreamInVk32(sink, key.stencilStoreOp);
        StreamIn(sink, key.stencilReadOnly);
    }
}

}  // namespace velt::native::stream
