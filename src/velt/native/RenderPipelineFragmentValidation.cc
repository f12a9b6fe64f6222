// Render pipeline descriptor validation of the fragment stage: its color
// targets with their formats, outputs, framebuffer inputs and blending
// (dual-source blending included), alpha-to-coverage, the rules of
// compatibility mode, and the matching of vertex outputs to fragment inputs.
#include <cstdint>
#include <string>
#include <vector>

#include "velt/native/Adapter.h"
#include "velt/native/AttachmentState.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/Pipeline.h"
#include "velt/native/RenderPipelineValidation.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

// Lists the factors whose value depends on the alpha the fragment stage outputs. SrcAlphaSaturated
// belongs here because it is min(source alpha, 1 - destination alpha), and the two Src1Alpha
// factors read the alpha of the second source. Src1 and OneMinusSrc1 are left out since they scale
// each color channel by its own counterpart. ValidateColorTargetState uses this to reject color
// blending that needs an alpha the shader does not write.
bool BlendFactorContainsSrcAlpha(wgpu::BlendFactor factor) {
    return factor == wgpu::BlendFactor::SrcAlpha || factor == wgpu::BlendFactor::OneMinusSrcAlpha ||
           factor == wgpu::BlendFactor::SrcAlphaSaturated ||
           factor == wgpu::BlendFactor::Src1Alpha || factor == wgpu::BlendFactor::OneMinusSrc1Alpha;
}

// Lists the factors that read the second fragment output, `blend_src(1)`. Src1Alpha and
// OneMinusSrc1Alpha appear both here and in BlendFactorContainsSrcAlpha, so a factor added to the
// enum may have to be entered in both lists.
bool IsDualSourceBlendFactor(wgpu::BlendFactor factor) {
    return factor == wgpu::BlendFactor::Src1 || factor == wgpu::BlendFactor::OneMinusSrc1 ||
           factor == wgpu::BlendFactor::Src1Alpha || factor == wgpu::BlendFactor::OneMinusSrc1Alpha;
}

namespace {

// One dual-source factor in any of the four positions is enough. The blend operation is not looked
// at. The descriptor holds C enums, hence the casts to the C++ ones.
bool UsesDualSourceFactor(const BlendState& blend) {
    return IsDualSourceBlendFactor(static_cast<wgpu::BlendFactor>(blend.color.srcFactor)) ||
           IsDualSourceBlendFactor(static_cast<wgpu::BlendFactor>(blend.color.dstFactor)) ||
           IsDualSourceBlendFactor(static_cast<wgpu::BlendFactor>(blend.alpha.srcFactor)) ||
           IsDualSourceBlendFactor(static_cast<wgpu::BlendFactor>(blend.alpha.dstFactor));
}

// The highest index set in `mask`; the mask is not empty.
template <size_t N>
uint32_t HighestSetIndex(const std::bitset<N>& mask) {
    // Bits are scanned upwards and each hit overwrites the last, so bits {1, 3} give 3. An empty
    // mask would also give 0, which can't be told apart from a mask with only bit 0 set; callers
    // therefore test any() first.
    uint32_t highest = 0;
    for (uint32_t i = 0; i < N; ++i) {
        if (mask[i]) {
            highest = i;
        }
    }
    return highest;
}

}  // namespace

// Checks the fragment stage as a whole and returns the resolved entry point, which
// ValidateInterStageMatching later takes to look up the same metadata. The order matters: the
// program comes first because the target checks compare against its reflected outputs and inputs,
// and the target count is bounded before a target is read. `depthStencil` may be null; `fragment`
// may not.
ResultOrError<ShaderModuleEntryPoint> ValidateFragmentState(DeviceBase* device,
                                                            const FragmentState* fragment,
                                                            const PipelineLayoutBase* layout,
                                                            const DepthStencilState* depthStencil,
                                                            const MultisampleState& multisample) {
    // No extension struct is accepted on the fragment state itself. The color targets differ:
    // ValidateColorTargetState unpacks their chains and accepts one there.
    VELT_INVALID_IF(fragment->nextInChain != nullptr, "nextInChain must be nullptr.");
    // The stage validation takes a 32-bit count.
    VELT_INVALID_IF(fragment->constantCount > UINT32_MAX, "The constant count (%u) is too large.",
                    fragment->constantCount);
    // A null module is passed on as null so that the stage validation deals with it. The code
    // after that call dereferences `module` and so depends on the call having returned an error
    // for null.
    ShaderModuleBase* module = fragment->module != nullptr ? FromAPI(fragment->module) : nullptr;
    ShaderModuleEntryPoint entryPoint;
    // The narrowing cast of the constant count loses nothing, because larger counts were rejected
    // just above.
    VELT_TRY_ASSIGN_CONTEXT(
        entryPoint,
        ValidateProgrammableStage(device, module, fragment->entryPoint,
                                  static_cast<uint32_t>(fragment->constantCount),
                                  fragment->constants, layout, SingleShaderStage::Fragment),
        "validating fragment stage (%s, entryPoint: %s).", module, fragment->entryPoint);
    // The metadata is looked up by the resolved name in `entryPoint`, not by the descriptor's own
    // entryPoint field. It holds what the shader really uses: output and input masks, builtins and
    // variable types.
    const EntryPointMetadata* metadata = nullptr;
    VELT_TRY_ASSIGN(metadata, module->GetEntryPoint(entryPoint.name));

    // Writing frag_depth needs a depth aspect to write to. A pipeline without depth-stencil state
    // fails, and so does one with a stencil-only format such as Stencil8. The null test must
    // precede the read of the format.
    if (metadata->usesFragDepth) {
        VELT_INVALID_IF(depthStencil == nullptr,
                        "Depth stencil state is not present when fragment stage (%s, %s) is "
                        "writing to frag_depth.",
                        module, entryPoint.name);
        const auto formatValue = static_cast<wgpu::TextureFormat>(depthStencil->format);
        const Format* format = nullptr;
        VELT_TRY_ASSIGN(format, device->GetInternalFormat(formatValue));
        VELT_INVALID_IF(!format->HasDepth(),
                        "Depth stencil state format (%s) has no depth aspect when fragment stage "
                        "(%s, %s) is writing to frag_depth.",
                        formatValue, module, entryPoint.name);
    }

    // The slots are also bounded by the internal cap, which no limit exceeds.
    const uint32_t maxColorAttachments = device->GetLimits().standard.maxColorAttachments;
    // This must stay ahead of the loops below: they index `targets` and the fixed-size masks by
    // slot, and setting a bit beyond the mask's size throws. Both bounds are tested, the device's
    // limit and the internal cap, while the message names the limit and hints at a higher one from
    // the adapter.
    VELT_INVALID_IF(
        fragment->targetCount > maxColorAttachments ||
            fragment->targetCount > kColorAttachmentSlotCount,
        "Number of targets (%u) exceeds the maximum (%u).%s", fragment->targetCount,
        maxColorAttachments,
        HigherLimitHint("maxColorAttachments", fragment->targetCount,
                        device->GetAdapter()->GetLimits().standard.maxColorAttachments));

    // Holds the slots that have a real target. An Undefined format marks a hole, which keeps its
    // index: targets {RGBA8Unorm, Undefined, R8Unorm} give bits 0 and 2, and the later slot is
    // still matched with shader location 2. The steps below go by this mask and not by
    // targetCount.
    ColorAttachmentMask targetMask;
    for (uint32_t i = 0; i < fragment->targetCount; ++i) {
        const ColorTargetState& target = fragment->targets[i];
        if (static_cast<wgpu::TextureFormat>(target.format) == wgpu::TextureFormat::Undefined) {
            // A hole has nothing to blend into, so a blend state on it is an error and not
            // silently ignored. Its other members, such as the write mask, are not checked.
            VELT_INVALID_IF(target.blend != nullptr,
                            "Color target[%u] blend state is set when the format is undefined.", i);
            continue;
        }
        targetMask.set(i);
    }

    // Collects the formats of the present targets in ascending slot order, without entries for
    // holes, for the bytes-per-sample check after the loop.
    std::vector<const Format*> colorFormats;
    // These two flags are gathered over all the targets and compared after the loop, since the use
    // of a dual-source factor and the output that feeds it are separate facts.
    bool targetsUseBlendSrc1 = false;
    bool shaderOutputsBlendSrc1 = false;
    // Walking all the slots is fine even when targetCount is smaller: bits at or above targetCount
    // are never set, so `fragment->targets[i]` is read only for entries that exist.
    for (uint32_t i = 0; i < kColorAttachmentSlotCount; ++i) {
        if (!targetMask[i]) {
            continue;
        }
        const ColorTargetState& target = fragment->targets[i];
        const Format* format = nullptr;
        VELT_TRY_ASSIGN(format,
                        device->GetInternalFormat(static_cast<wgpu::TextureFormat>(target.format)));
        // Runs before the target's blend factors are inspected below, so UsesDualSourceFactor sees
        // only enum values that passed validation.
        VELT_TRY_CONTEXT(
            ValidateColorTargetState(device, &target, *format, metadata->fragmentOutputMask[i],
                                     metadata->fragmentOutputVariables[i], multisample),
            "validating targets[%u] framebuffer output.", i);
        colorFormats.push_back(format);
        // A shader that reads the framebuffer at this location must agree with the format of the
        // target. Inputs at locations without a target are not caught here but by the mask test
        // after the loop.
        if (metadata->fragmentInputMask[i]) {
            VELT_TRY_CONTEXT(ValidateFramebufferInput(*format, metadata->fragmentInputVariables[i]),
                             "validating targets[%u]'s framebuffer input.", i);
        }
        if (target.blend != nullptr && UsesDualSourceFactor(*target.blend)) {
            targetsUseBlendSrc1 = true;
        }
        if (metadata->fragmentOutputVariables[i].blendSrc == 1) {
            shaderOutputsBlendSrc1 = true;
        }
    }
    // Dual-source blending needs both the second shader output and exactly one target. The count
    // includes holes, so {Undefined, RGBA8Unorm} is rejected as two targets. The reverse is
    // allowed: a shader may output `blend_src(1)` while no factor reads it.
    if (targetsUseBlendSrc1) {
        VELT_INVALID_IF(!shaderOutputsBlendSrc1,
                        "One of the blend factor uses `blend_src(1)` while `blend_src(1)` is "
                        "missing from the fragment shader outputs.");
        VELT_INVALID_IF(fragment->targetCount != 1,
                        "One of the blend factor uses `blend_src(1)` but the color targets count "
                        "is not 1.");
    }

    // Keeps the input locations that have no target. With inputs at 0, 1 and 3 and a target only
    // at 0, bits 1 and 3 remain and the message names 3, the highest. The any() test also meets
    // the non-empty precondition of HighestSetIndex.
    const ColorAttachmentMask inputsWithoutTarget = metadata->fragmentInputMask & ~targetMask;
    VELT_INVALID_IF(inputsWithoutTarget.any(),
                    "Framebuffer input at index %u is used without a corresponding color target "
                    "state.",
                    HighestSetIndex(inputsWithoutTarget));

    // The sum over all targets can exceed the device's limit even when each format is fine by
    // itself, so this runs once the list is complete.
    VELT_TRY(ValidateColorAttachmentBytesPerSample(device, colorFormats));

    // Alpha-to-coverage derives the sample mask from the alpha of target 0. A shader that writes
    // sample_mask itself would compete for the same result, so the two exclude each other.
    if (multisample.alphaToCoverageEnabled != 0) {
        VELT_INVALID_IF(metadata->usesSampleMaskOutput,
                        "alphaToCoverageEnabled is true when the sample_mask builtin is a "
                        "pipeline output of fragment stage of %s.",
                        module);
        // Guards the read of `targets[0]` below. It fails both for a pipeline with no targets at
        // all, where the array may be null, and for one whose slot 0 is a hole, even if later
        // slots are filled.
        VELT_INVALID_IF(!targetMask[0],
                        "alphaToCoverageEnabled is true when color target[0] is not present.");
        const auto formatValue = static_cast<wgpu::TextureFormat>(fragment->targets[0].format);
        const Format* format = nullptr;
        VELT_TRY_ASSIGN(format, device->GetInternalFormat(formatValue));
        VELT_INVALID_IF(!format->IsColorWithFourComponents(),
                        "alphaToCoverageEnabled is true when target[0].format (%s) has no alpha "
                        "channel.",
                        formatValue);
        // The coverage comes from the alpha the blend stage sees: formats that do not
        // blend (the integer ones, 32-bit floats without their feature) have none to give.
        VELT_INVALID_IF(!format->isBlendable,
                        "alphaToCoverageEnabled is true when target[0].format (%s) is not "
                        "blendable.",
                        formatValue);
    }

    // Compatibility mode adds rules on top of the ones above: no sample_mask output, no
    // sample_index, and the same blend state and write mask on every present target, as OpenGL ES
    // 3.1 has no per-target blend state.
    if (device->IsCompatibilityMode()) {
        VELT_INVALID_IF(metadata->usesSampleMaskOutput,
                        "sample_mask is not supported in compatibility mode in the fragment stage "
                        "(%s, %s)",
                        module, entryPoint.name);
        VELT_INVALID_IF(metadata->usesSampleIndex,
                        "sample_index is not supported in compatibility mode in the fragment stage "
                        "(%s, %s)",
                        module, entryPoint.name);
        // Each later target is compared only with the first one present. Equality is transitive,
        // so this covers every pair. With slots 1, 2 and 4 filled, the comparisons are 1 with 2
        // and 1 with 4. A single target has nothing to match.
        bool haveFirst = false;
        uint32_t first = 0;
        for (uint32_t i = 0; i < kColorAttachmentSlotCount; ++i) {
            if (!targetMask[i]) {
                continue;
            }
            if (!haveFirst) {
                haveFirst = true;
                first = i;
                continue;
            }
            VELT_TRY_CONTEXT(ValidateColorTargetStatesMatch(first, fragment->targets[first], i,
                                                            fragment->targets[i]),
                             "validating targets in compatibility mode.");
        }
    }
    return entryPoint;
}

// Checks one present target against its format and against the shader output at the same location.
// `output` is consulted only when `shaderWritesLocation` is true. The caller skips holes, so
// `format` is that of a real target.
MaybeError ValidateColorTargetState(const DeviceBase* device,
                                    const ColorTargetState* target,
                                    const Format& format,
                                    bool shaderWritesLocation,
                                    const FragmentRenderAttachmentInfo& output,
                                    const MultisampleState& multisample) {
    // Unpacking validates the extension chain and gives typed access to its members. The
    // resolve-expanding struct needs its feature and also a multisampled pipeline: a count of 1
    // fails, a count of 4 passes.
    Unpacked<ColorTargetState> unpacked;
    VELT_TRY_ASSIGN(unpacked, ValidateAndUnpack(target));
    if (unpacked.Get<ColorTargetStateExpandResolveTextureVelt>() != nullptr) {
        VELT_INVALID_IF(!device->HasFeature(Feature::VeltLoadResolveTexture),
                        "The ColorTargetStateExpandResolveTextureVelt struct is used while the %s "
                        "feature is not enabled.",
                        wgpu::FeatureName::VeltLoadResolveTexture);
        VELT_INVALID_IF(multisample.count < 2,
                        "The ColorTargetStateExpandResolveTextureVelt struct is used while "
                        "multisample count (%u) is not > 1.",
                        multisample.count);
    }
    if (target->blend != nullptr) {
        // The blend state is validated by itself first; whether the format can blend at all is
        // tested a few lines down, so a malformed blend state is reported ahead of an unsuitable
        // format.
        VELT_TRY_CONTEXT(ValidateBlendState(device, target->blend), "validating blend state.");
    }
    const auto writeMask = static_cast<wgpu::ColorWriteMask>(target->writeMask);
    VELT_TRY(ValidateColorWriteMask(writeMask));
    // A depth or stencil format fails here on IsColor(). This also has to come before the color
    // aspect is queried below for the base type.
    VELT_INVALID_IF(!format.IsColor() || !format.isRenderable,
                    "Color format (%s) is not color renderable.", format.format);
    VELT_INVALID_IF(target->blend != nullptr && !format.isBlendable,
                    "Blending is enabled but color format (%s) is not blendable.", format.format);

    // With an output, the types must agree and the shader must supply at least as many components
    // as the format stores. A vec4f output to R8Unorm passes and the extra components are dropped;
    // a vec3f output to RGBA8Unorm fails because 3 < 4.
    if (shaderWritesLocation) {
        const TextureComponentType baseType = format.GetAspectInfo(Aspect::Color).baseType;
        VELT_INVALID_IF(output.type != baseType,
                        "Color format (%s) base type (%s) doesn't match the fragment module output "
                        "type (%s).",
                        format.format, baseType, output.type);
        VELT_INVALID_IF(output.componentCount < format.componentCount,
                        "The fragment stage has fewer output components (%u) than the color format "
                        "(%s) component count (%u).",
                        output.componentCount, format.format, format.componentCount);
        // The component test above lets short outputs through for narrow formats: an f32 output to
        // R8Unorm passes with 1 component. Blending that with a SrcAlpha color factor would read
        // an alpha the shader never wrote, so it is rejected here.
        if (target->blend != nullptr && output.componentCount < 4) {
            // Only the color factors read the source alpha here; the alpha
            // factors blend the alpha channel, which is then absent anyway.
            const auto srcFactor = static_cast<wgpu::BlendFactor>(target->blend->color.srcFactor);
            const auto dstFactor = static_cast<wgpu::BlendFactor>(target->blend->color.dstFactor);
            VELT_INVALID_IF(
                BlendFactorContainsSrcAlpha(srcFactor) || BlendFactorContainsSrcAlpha(dstFactor),
                "Color blending srcFactor (%s) or dstFactor (%s) is reading alpha but it is "
                "missing from fragment output.",
                srcFactor, dstFactor);
        }
    } else {
        // Without a shader output the value written would be undefined, so the target is accepted
        // only if it writes nothing. This lets a pipeline keep a target for attachment
        // compatibility while its shader ignores it.
        VELT_INVALID_IF(writeMask != wgpu::ColorWriteMask::None,
                        "Color target has no corresponding fragment stage output but writeMask "
                        "(%s) is not zero.",
                        writeMask);
    }
    return {};
}

// Works in two passes: every enum value is checked first, then ValidateBlendComponent applies the
// rules between operation, factors and features, which compare against known enum values. Alpha
// goes before color in both passes, so alpha's error is the one reported when both are wrong.
MaybeError ValidateBlendState(const DeviceBase* device, const BlendState* blend) {
    VELT_TRY(ValidateBlendOperation(static_cast<wgpu::BlendOperation>(blend->alpha.operation)));
    VELT_TRY(ValidateBlendFactor(static_cast<wgpu::BlendFactor>(blend->alpha.srcFactor)));
    VELT_TRY(ValidateBlendFactor(static_cast<wgpu::BlendFactor>(blend->alpha.dstFactor)));
    VELT_TRY(ValidateBlendOperation(static_cast<wgpu::BlendOperation>(blend->color.operation)));
    VELT_TRY(ValidateBlendFactor(static_cast<wgpu::BlendFactor>(blend->color.srcFactor)));
    VELT_TRY(ValidateBlendFactor(static_cast<wgpu::BlendFactor>(blend->color.dstFactor)));
    // Queried once for both components; the feature only matters to the second pass, as the
    // dual-source factors are otherwise ordinary enum values.
    const bool dualSourceBlending = device->HasFeature(Feature::DualSourceBlending);
    VELT_TRY(ValidateBlendComponent(blend->alpha, dualSourceBlending));
    VELT_TRY(ValidateBlendComponent(blend->color, dualSourceBlending));
    return {};
}

// Applies the rules that tie a component's members together. It tests the factors only for being
// allowed; whether the shader supplies `blend_src(1)` and whether there is a single target is
// decided in ValidateFragmentState, which sees all the targets.
MaybeError ValidateBlendComponent(const BlendComponent& component, bool dualSourceBlendingEnabled) {
    const auto operation = static_cast<wgpu::BlendOperation>(component.operation);
    const auto srcFactor = static_cast<wgpu::BlendFactor>(component.srcFactor);
    const auto dstFactor = static_cast<wgpu::BlendFactor>(component.dstFactor);
    if (!dualSourceBlendingEnabled) {
        VELT_INVALID_IF(IsDualSourceBlendFactor(srcFactor),
                        "Source blend factor is %s while dualSourceBlending is not enabled.",
                        srcFactor);
        VELT_INVALID_IF(IsDualSourceBlendFactor(dstFactor),
                        "Destination blend factor is %s while dualSourceBlending is not enabled.",
                        dstFactor);
    }
    // Min and Max take the operands unscaled, so a factor would have no effect. Only One is
    // accepted, or Undefined for a factor left unset. For example, Max with SrcAlpha as source
    // factor is an error, while Add with the same factor passes.
    if (operation == wgpu::BlendOperation::Min || operation == wgpu::BlendOperation::Max) {
        VELT_INVALID_IF(
            srcFactor != wgpu::BlendFactor::Undefined && srcFactor != wgpu::BlendFactor::One,
            "Source blend factor (%s) is defined and not %s when blend operation is %s.", srcFactor,
            wgpu::BlendFactor::One, operation);
        VELT_INVALID_IF(
            dstFactor != wgpu::BlendFactor::Undefined && dstFactor != wgpu::BlendFactor::One,
            "Destination blend factor (%s) is defined and not %s when blend operation is %s.",
            dstFactor, wgpu::BlendFactor::One, operation);
    }
    return {};
}

// Requires equal write masks and equal blend states, for compatibility mode. Formats are not
// compared, so RGBA8Unorm and R8Unorm targets may be mixed. Both indices serve only the messages.
// Both targets must be present ones, as a hole would be compared like any other target.
MaybeError ValidateColorTargetStatesMatch(uint32_t firstIndex,
                                          const ColorTargetState& first,
                                          uint32_t index,
                                          const ColorTargetState& target) {
    VELT_INVALID_IF(first.writeMask != target.writeMask,
                    "targets[%u].writeMask (%s) does not match targets[%u].writeMask (%s).", index,
                    static_cast<wgpu::ColorWriteMask>(target.writeMask), firstIndex,
                    static_cast<wgpu::ColorWriteMask>(first.writeMask));
    // The two one-sided cases are separate so that each message names the target that has the
    // blend state first. Once both have passed, the blend pointers are either both null or both
    // set.
    VELT_INVALID_IF(first.blend == nullptr && target.blend != nullptr,
                    "targets[%u].blend has a blend state but targets[%u].blend does not.", index,
                    firstIndex);
    VELT_INVALID_IF(first.blend != nullptr && target.blend == nullptr,
                    "targets[%u].blend has a blend state but targets[%u].blend does not.",
                    firstIndex, index);
    // Testing one pointer suffices after the two checks above, and it makes both dereferences
    // below valid.
    if (first.blend == nullptr) {
        return {};
    }
    const BlendState& a = *first.blend;
    const BlendState& b = *target.blend;
    // These lambdas turn the C enums into the C++ ones for the messages; the comparisons
    // themselves are made on the C values.
    auto op = [](WGPUBlendOperation value) { return static_cast<wgpu::BlendOperation>(value); };
    auto factor = [](WGPUBlendFactor value) { return static_cast<wgpu::BlendFactor>(value); };
    VELT_INVALID_IF(a.color.operation != b.color.operation,
                    "targets[%u].color.operation (%s) does not match targets[%u].color.operation "
                    "(%s).",
                    firstIndex, op(a.color.operation), index, op(b.color.operation));
    VELT_INVALID_IF(a.color.srcFactor != b.color.srcFactor,
                    "targets[%u].color.srcFactor (%s) does not match targets[%u].color.srcFactor "
                    "(%s).",
                    firstIndex, factor(a.color.srcFactor), index, factor(b.color.srcFactor));
    VELT_INVALID_IF(a.color.dstFactor != b.color.dstFactor,
                    "targets[%u].color.dstFactor (%s) does not match targets[%u].color.dstFactor "
                    "(%s).",
                    firstIndex, factor(a.color.dstFactor), index, factor(b.color.dstFactor));
    VELT_INVALID_IF(a.alpha.operation != b.alpha.operation,
                    "targets[%u].alpha.operation (%s) does not match targets[%u].alpha.operation "
                    "(%s).",
                    firstIndex, op(a.alpha.operation), index, op(b.alpha.operation));
    VELT_INVALID_IF(a.alpha.srcFactor != b.alpha.srcFactor,
                    "targets[%u].alpha.srcFactor (%s) does not match targets[%u].alpha.srcFactor "
                    "(%s).",
                    firstIndex, factor(a.alpha.srcFactor), index, factor(b.alpha.srcFactor));
    VELT_INVALID_IF(a.alpha.dstFactor != b.alpha.dstFactor,
                    "targets[%u].alpha.dstFactor (%s) does not match targets[%u].alpha.dstFactor "
                    "(%s).",
                    firstIndex, factor(a.alpha.dstFactor), index, factor(b.alpha.dstFactor));
    return {};
}

// Checks a shader input that reads the current contents of a color target. The component count
// must match exactly, unlike an output, which may have more components than the format: a vec4f
// input on R8Unorm fails, though a vec4f output to it passes.
MaybeError ValidateFramebufferInput(const Format& format, const FragmentInputVariableInfo& input) {
    const TextureComponentType baseType = format.GetAspectInfo(Aspect::Color).baseType;
    VELT_INVALID_IF(input.type != baseType,
                    "Color format (%s) base type (%s) doesn't match the fragment module input type "
                    "(%s).",
                    format.format, baseType, input.type);
    VELT_INVALID_IF(input.componentCount != format.componentCount,
                    "The fragment stage number of input components (%u) doesn't match the color "
                    "format (%s) component count (%u).",
                    input.componentCount, format.format, format.componentCount);
    return {};
}

// Matches what the fragment stage reads with what the vertex stage writes, location by location.
// Both entry points must already have been validated and both modules set, as they are
// dereferenced without a test. ValidateFragmentState supplies the resolved fragment entry point.
MaybeError ValidateInterStageMatching(DeviceBase* device,
                                      const VertexState* vertex,
                                      const ShaderModuleEntryPoint& vertexEntryPoint,
                                      const FragmentState* fragment,
                                      const ShaderModuleEntryPoint& fragmentEntryPoint) {
    const EntryPointMetadata* vertexMetadata = nullptr;
    VELT_TRY_ASSIGN(vertexMetadata, FromAPI(vertex->module)->GetEntryPoint(vertexEntryPoint.name));
    const EntryPointMetadata* fragmentMetadata = nullptr;
    VELT_TRY_ASSIGN(fragmentMetadata,
                    FromAPI(fragment->module)->GetEntryPoint(fragmentEntryPoint.name));

    const uint32_t maxVariables = device->GetLimits().standard.maxInterStageShaderVariables;
    const bool compatibilityMode = device->IsCompatibilityMode();
    // The loop runs over the device's limit, which may exceed the size of either stage's list, so
    // each lookup tests the size before it indexes. A location beyond the list counts as unused.
    for (uint32_t i = 0; i < maxVariables; ++i) {
        const bool fragmentReads = i < fragmentMetadata->usedInterStageVariables.size() &&
                                   fragmentMetadata->usedInterStageVariables[i];
        if (!fragmentReads) {
            // A vertex output that the fragment stage does not read is fine.
            continue;
        }
        const bool vertexWrites = i < vertexMetadata->usedInterStageVariables.size() &&
                                  vertexMetadata->usedInterStageVariables[i];
        // From here on both stages use location i, so both variable records describe real
        // variables. Reading an input that nothing writes has no defined value and is therefore an
        // error.
        VELT_INVALID_IF(!vertexWrites,
                        "The fragment input at location %u doesn't have a corresponding vertex "
                        "output.",
                        i);
        const InterStageVariableInfo& out = vertexMetadata->interStageVariables[i];
        const InterStageVariableInfo& in = fragmentMetadata->interStageVariables[i];
        VELT_INVALID_IF(out.baseType != in.baseType,
                        "The base type (%s) of the vertex output at location %u is different from "
                        "the base type (%s) of the fragment input at location %u.",
                        out.baseType, i, in.baseType, i);
        // The counts must be equal; a vertex output of vec4f does not satisfy a fragment input of
        // vec3f at the same location.
        VELT_INVALID_IF(out.componentCount != in.componentCount,
                        "The component count (%u) of the vertex output at location %u is different "
                        "from the component count (%u) of the fragment input at location %u.",
                        out.componentCount, i, in.componentCount, i);
        // Interpolation type and sampling have to agree as well, since they are declared on both
        // sides and must describe one and the same interpolation.
        VELT_INVALID_IF(out.interpolationType != in.interpolationType,
                        "The interpolation type (%s) of the vertex output at location %u is "
                        "different from the interpolation type (%s) of the fragment input at "
                        "location %u.",
                        out.interpolationType, i, in.interpolationType, i);
        VELT_INVALID_IF(out.interpolationSampling != in.interpolationSampling,
                        "The interpolation sampling (%s) of the vertex output at location %u is "
                        "different from the interpolation sampling (%s) of the fragment input at "
                        "location %u.",
                        out.interpolationSampling, i, in.interpolationSampling, i);
        // Only the vertex output is inspected, because the checks above have established that the
        // fragment input has the same type and sampling. These limits apply to variables the
        // fragment stage reads; an unread linear output was skipped at the top of the loop.
        if (compatibilityMode) {
            VELT_INVALID_IF(out.interpolationType == InterpolationType::Linear,
                            "The interpolation type (%s) of the vertex output at location %u is "
                            "not supported in compatibility mode",
                            out.interpolationType, i);
            VELT_INVALID_IF(out.interpolationSampling == InterpolationSampling::Sample ||
                                out.interpolationSampling == InterpolationSampling::First,
                            "The interpolation sampling (%s) of the vertex output at location %u "
                            "is not supported in compatibility mode",
                            out.interpolationSampling, i);
            // Flat without a stated sampling means the first vertex in WGSL, which compatibility
            // mode refuses just like an explicit `first`. Flat shading there has to be declared
            // with `either`.
            VELT_INVALID_IF(out.interpolationType == InterpolationType::Flat &&
                                out.interpolationSampling == InterpolationSampling::None,
                            "The interpolation sampling (%s) of the vertex output at location %u "
                            "when interpolation type is (%s)not supported in compatibility mode",
                            out.interpolationSampling, i, out.interpolationType);
        }
    }
    return {};
}

}  // namespace velt::native
