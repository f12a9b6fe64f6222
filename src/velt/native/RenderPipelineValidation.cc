// Render pipeline descriptor validation: the driver, the vertex stage with its
// buffers and attributes, and the primitive, depth-stencil and multisample
// state.
#include "velt/native/RenderPipelineValidation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "velt/native/Adapter.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/Error.h"
#include "velt/native/Features.h"
#include "velt/native/Format.h"
#include "velt/native/Formatter.h"
#include "velt/native/InternalFormatter.h"
#include "velt/native/Pipeline.h"
#include "velt/native/PipelineLayout.h"
#include "velt/native/ShaderModule.h"
#include "velt/native/TextureValidation.h"
#include "velt/native/ValidationUtils_autogen.h"

namespace velt::native {

namespace {

// Indexed by the vertex format's value; row 0 is Undefined.
constexpr VertexFormatInfo kVertexFormatInfos[] = {
    {0, 0, VertexFormatBaseType::Float},
    // Uint8, Sint8, Unorm8, Snorm8 and their vectors.
    {1, 1, VertexFormatBaseType::Uint},
    {2, 2, VertexFormatBaseType::Uint},
    {4, 4, VertexFormatBaseType::Uint},
    {1, 1, VertexFormatBaseType::Sint},
    {2, 2, VertexFormatBaseType::Sint},
    {4, 4, VertexFormatBaseType::Sint},
    {1, 1, VertexFormatBaseType::Float},
    {2, 2, VertexFormatBaseType::Float},
    {4, 4, VertexFormatBaseType::Float},
    {1, 1, VertexFormatBaseType::Float},
    {2, 2, VertexFormatBaseType::Float},
    {4, 4, VertexFormatBaseType::Float},
    // Uint16, Sint16, Unorm16, Snorm16, Float16 and their vectors.
    {2, 1, VertexFormatBaseType::Uint},
    {4, 2, VertexFormatBaseType::Uint},
    {8, 4, VertexFormatBaseType::Uint},
    {2, 1, VertexFormatBaseType::Sint},
    {4, 2, VertexFormatBaseType::Sint},
    {8, 4, VertexFormatBaseType::Sint},
    {2, 1, VertexFormatBaseType::Float},
    {4, 2, VertexFormatBaseType::Float},
    {8, 4, VertexFormatBaseType::Float},
    {2, 1, VertexFormatBaseType::Float},
    {4, 2, VertexFormatBaseType::Float},
    {8, 4, VertexFormatBaseType::Float},
    {2, 1, VertexFormatBaseType::Float},
    {4, 2, VertexFormatBaseType::Float},
    {8, 4, VertexFormatBaseType::Float},
    // Float32, Uint32, Sint32 and their vectors.
    {4, 1, VertexFormatBaseType::Float},
    {8, 2, VertexFormatBaseType::Float},
    {12, 3, VertexFormatBaseType::Float},
    {16, 4, VertexFormatBaseType::Float},
    {4, 1, VertexFormatBaseType::Uint},
    {8, 2, VertexFormatBaseType::Uint},
    {12, 3, VertexFormatBaseType::Uint},
    {16, 4, VertexFormatBaseType::Uint},
    {4, 1, VertexFormatBaseType::Sint},
    {8, 2, VertexFormatBaseType::Sint},
    {12, 3, VertexFormatBaseType::Sint},
    {16, 4, VertexFormatBaseType::Sint},
    // Unorm10_10_10_2, Unorm8x4BGRA.
    {4, 4, VertexFormatBaseType::Float},
    {4, 4, VertexFormatBaseType::Float},
};

// The hint that a higher value of the limit is available from the adapter.
template <typename Value>
std::string LimitHint(const DeviceBase* device,
                      const char* limitName,
                      uint32_t WGPULimits::*limit,
                      Value requested) {
    // The member pointer picks the same limit out of the adapter's limits, since the device's own
    // limit is the one the request went over. The request is widened so that callers may pass a
    // size_t or a uint32_t.
    return HigherLimitHint(limitName, static_cast<uint64_t>(requested),
                           device->GetAdapter()->GetLimits().standard.*limit);
}

// Undefined stands for the default operation, so callers pass that default as the value and accept
// either spelling of it.
bool IsUndefinedOr(wgpu::StencilOperation op, wgpu::StencilOperation value) {
    return op == wgpu::StencilOperation::Undefined || op == value;
}

}  // namespace

// Looks the format up by its numeric value, so the table's order must follow the enum. Float32x4
// has value 31, and row 31 is {16, 4, Float}: 16 bytes, 4 components. The reference is to a static
// table and stays valid.
const VertexFormatInfo& GetVertexFormatInfo(wgpu::VertexFormat format) {
    const auto index = static_cast<uint32_t>(format);
    // The table has 42 rows, so a value of 42 or more falls back to the Undefined row, whose size
    // is 0, instead of reading past the end.
    if (index >= std::size(kVertexFormatInfos)) {
        return kVertexFormatInfos[0];
    }
    return kVertexFormatInfos[index];
}

// Strips are the topologies for which ValidatePrimitiveState allows a strip index format, as only
// they can be cut by a restart index.
bool IsStripPrimitiveTopology(wgpu::PrimitiveTopology topology) {
    return topology == wgpu::PrimitiveTopology::LineStrip ||
           topology == wgpu::PrimitiveTopology::TriangleStrip;
}

// Checks each state in turn and returns the first error, with the name of the state as context.
// Rules that span two states are checked here, after the states they involve, because the helper
// for one state does not see the others.
MaybeError ValidateRenderPipelineDescriptor(DeviceBase* device,
                                            const RenderPipelineDescriptor* descriptor) {
    VELT_TRY(ValidateAndUnpack(descriptor));
    // Stays null when the descriptor names no layout. The stage checks are handed that null, and
    // the attachment rule below reads it as having no storage attachments.
    const PipelineLayoutBase* layout = nullptr;
    if (descriptor->layout != nullptr) {
        layout = FromAPI(descriptor->layout);
        VELT_TRY(device->ValidateObject(layout));
    }
    // Only a cast: the value is checked later, in ValidatePrimitiveState. The vertex stage runs
    // before that but merely compares it with PointList, so an unknown value gets through there
    // and is reported as a primitive state error. The depth-stencil check runs after it and sees a
    // checked value.
    const auto topology = static_cast<wgpu::PrimitiveTopology>(descriptor->primitive.topology);

    // Kept beyond the vertex check because inter-stage matching needs it together with the
    // fragment entry point.
    ShaderModuleEntryPoint vertexEntryPoint;
    VELT_TRY_ASSIGN_CONTEXT(vertexEntryPoint,
                            ValidateVertexState(device, &descriptor->vertex, layout, topology),
                            "validating vertex state.");
    VELT_TRY_CONTEXT(ValidatePrimitiveState(device, &descriptor->primitive),
                     "validating primitive state.");
    if (descriptor->depthStencil != nullptr) {
        VELT_TRY_CONTEXT(ValidateDepthStencilState(device, descriptor->depthStencil, topology),
                         "validating depthStencil state.");
    }
    VELT_TRY_CONTEXT(ValidateMultisampleState(device, descriptor->multisample),
                     "validating multisample state.");
    // The coverage comes from the alpha that the fragment stage writes, so without that stage
    // there is nothing to derive it from. ValidateMultisampleState cannot check this, as it sees
    // only the multisample state.
    VELT_INVALID_IF(
        descriptor->multisample.alphaToCoverageEnabled != 0 && descriptor->fragment == nullptr,
        "alphaToCoverageEnabled is true when fragment state is not present.");

    // Comes after the depth-stencil and multisample checks, since both states are passed on to the
    // fragment check. A pipeline without a fragment state skips the matching as well, because
    // there are no inputs to match.
    if (descriptor->fragment != nullptr) {
        ShaderModuleEntryPoint fragmentEntryPoint;
        VELT_TRY_ASSIGN_CONTEXT(
            fragmentEntryPoint,
            ValidateFragmentState(device, descriptor->fragment, layout, descriptor->depthStencil,
                                  descriptor->multisample),
            "validating fragment state.");
        VELT_TRY(ValidateInterStageMatching(device, &descriptor->vertex, vertexEntryPoint,
                                            descriptor->fragment, fragmentEntryPoint));
    }

    // Only the target count is looked at: targets that are all Undefined
    // still count as attachments.
    const bool hasColorTargets =
        descriptor->fragment != nullptr && descriptor->fragment->targetCount != 0;
    // Storage attachments are declared by the layout and not by the descriptor, so they can be
    // known only when a layout was given.
    const bool hasStorageAttachments = layout != nullptr && layout->HasAnyStorageAttachments();
    // Any one of the three kinds is enough. A depth-only pipeline with no fragment state passes,
    // while one with no targets, no depthStencil and no layout fails.
    VELT_INVALID_IF(
        !hasColorTargets && descriptor->depthStencil == nullptr && !hasStorageAttachments,
        "No attachment was specified.");
    return {};
}

// Validates the shader stage first, then uses its reflection data to check the buffers and
// attributes against what the shader reads. Returns the resolved entry point so that the caller
// can match it with the fragment stage.
ResultOrError<ShaderModuleEntryPoint> ValidateVertexState(DeviceBase* device,
                                                          const VertexState* vertex,
                                                          const PipelineLayoutBase* layout,
                                                          wgpu::PrimitiveTopology topology) {
    VELT_INVALID_IF(vertex->nextInChain != nullptr, "nextInChain must be nullptr.");
    const WGPULimits& limits = device->GetLimits().standard;
    // Bounds the loop over the buffers below. With a limit of 8, a count of 8 passes and 9 fails.
    VELT_INVALID_IF(
        vertex->bufferCount > limits.maxVertexBuffers,
        "Vertex buffer count (%u) exceeds the maximum number of vertex buffers "
        "(%u).%s",
        vertex->bufferCount, limits.maxVertexBuffers,
        LimitHint(device, "maxVertexBuffers", &WGPULimits::maxVertexBuffers, vertex->bufferCount));

    // The stage validation takes a 32-bit count.
    VELT_INVALID_IF(vertex->constantCount > UINT32_MAX, "The constant count (%u) is too large.",
                    vertex->constantCount);
    // A missing module is passed on as null for the stage validation to judge. The module is
    // dereferenced below only once that call has succeeded.
    ShaderModuleBase* module = vertex->module != nullptr ? FromAPI(vertex->module) : nullptr;
    ShaderModuleEntryPoint entryPoint;
    VELT_TRY_ASSIGN_CONTEXT(
        entryPoint,
        ValidateProgrammableStage(device, module, vertex->entryPoint,
                                  static_cast<uint32_t>(vertex->constantCount), vertex->constants,
                                  layout, SingleShaderStage::Vertex),
        "validating vertex stage (%s, entryPoint: %s).", module, vertex->entryPoint);
    // Looked up by the name the stage validation returned and not by the descriptor's, which may
    // have been left undefined.
    const EntryPointMetadata* metadata = nullptr;
    VELT_TRY_ASSIGN(metadata, module->GetEntryPoint(entryPoint.name));

    // Point lists use up one inter-stage variable. With a limit of 16, a shader with 15 outputs
    // passes (15 + 1 = 16) and one with 16 fails, and the message then gives the maximum as 15.
    // Other topologies skip this rule.
    VELT_INVALID_IF(
        topology == wgpu::PrimitiveTopology::PointList &&
            metadata->totalInterStageShaderVariables + 1 > limits.maxInterStageShaderVariables,
        "Total vertex output variables count (%u) exceeds the maximum (%u) when "
        "primitive topology is %s as another variable is implicitly used for the "
        "point size.",
        metadata->totalInterStageShaderVariables, limits.maxInterStageShaderVariables - 1,
        topology);

    // Collects the locations of all buffers in one mask. This is how a location used in two
    // different buffers is found, and how the check for missing inputs knows what was provided.
    VertexAttributeMask mask;
    uint64_t attributeTotal = 0;
    for (size_t i = 0; i < vertex->bufferCount; ++i) {
        VELT_TRY_CONTEXT(ValidateVertexBufferLayout(device, &vertex->buffers[i], *metadata, &mask),
                         "validating buffers[%u].", i);
        // Added only after the layout has passed. The total is needed for the compatibility rule
        // below.
        attributeTotal += vertex->buffers[i].attributeCount;
    }

    // Distinct locations below the limit already keep the attributes themselves within it, so a
    // count is needed only when builtins take slots too. With a limit of 16, 15 attributes and one
    // builtin pass (16), but 15 attributes and both builtins fail (17).
    if (device->IsCompatibilityMode() &&
        (metadata->usesVertexIndex || metadata->usesInstanceIndex)) {
        const uint64_t total = attributeTotal + (metadata->usesVertexIndex ? 1 : 0) +
                               (metadata->usesInstanceIndex ? 1 : 0);
        VELT_INVALID_IF(total > limits.maxVertexAttributes,
                        "Attribute count (%u) exceeds the maximum number of attributes (%u) as "
                        "@builtin(vertex_index) and @builtin(instance_index) each use an "
                        "attribute in compatibility mode.",
                        total, limits.maxVertexAttributes);
    }

    // Inputs that the shader uses and no buffer provides. The reverse is allowed: an attribute
    // that the shader does not read is no error.
    const VertexAttributeMask missing = metadata->usedVertexInputs & ~mask;
    if (missing.any()) {
        uint32_t highest = 0;
        // Runs through all locations without stopping, so the last hit wins. If 1 and 3 are
        // missing, the error names 3.
        for (uint32_t location = 0; location < missing.size(); ++location) {
            if (missing[location]) {
                highest = location;
            }
        }
        return VELT_VALIDATION_ERROR(
            "Vertex attribute slot %u used in (%s, %s) is not present in the VertexState.", highest,
            module, entryPoint.name);
    }
    return entryPoint;
}

// Checks the stride once, then each attribute against it. The mask is both input and output: it
// arrives with the locations of earlier buffers and leaves with this buffer's added. A buffer
// without attributes still has its step mode and stride checked.
MaybeError ValidateVertexBufferLayout(DeviceBase* device,
                                      const VertexBufferLayout* buffer,
                                      const EntryPointMetadata& metadata,
                                      VertexAttributeMask* mask) {
    VELT_TRY(ValidateVertexStepMode(static_cast<wgpu::VertexStepMode>(buffer->stepMode)));
    VELT_INVALID_IF(buffer->arrayStride > kMaxVertexBufferArrayStride,
                    "Vertex buffer arrayStride (%u) is larger than the maximum array stride (%u).",
                    buffer->arrayStride, kMaxVertexBufferArrayStride);
    // A stride of 0 passes, since 0 % 4 is 0, and has its own meaning in ValidateVertexAttribute.
    // A stride of 6 fails and 8 passes.
    VELT_INVALID_IF(buffer->arrayStride % 4 != 0,
                    "Vertex buffer arrayStride (%u) is not a multiple of 4.", buffer->arrayStride);
    for (size_t i = 0; i < buffer->attributeCount; ++i) {
        VELT_TRY_CONTEXT(ValidateVertexAttribute(device, &buffer->attributes[i], metadata,
                                                 buffer->arrayStride, mask),
                         "validating attributes[%u].", i);
    }
    return {};
}

// Checks one attribute for location, range, alignment and type, and then claims its location in
// the mask. With a stride of 16, a 12-byte Float32x3 fits at offset 4 (4 + 12 = 16) but not at
// offset 8 (20).
MaybeError ValidateVertexAttribute(DeviceBase* device,
                                   const VertexAttribute* attribute,
                                   const EntryPointMetadata& metadata,
                                   uint64_t arrayStride,
                                   VertexAttributeMask* mask) {
    const auto format = static_cast<wgpu::VertexFormat>(attribute->format);
    // Must come before the table lookup, which answers an out-of-range format with a row of size 0
    // instead of an error.
    VELT_TRY(ValidateVertexFormat(format));
    const VertexFormatInfo& info = GetVertexFormatInfo(format);

    const uint32_t maxVertexAttributes = device->GetLimits().standard.maxVertexAttributes;
    // The mask and the reflection hold 30 locations, which no limit exceeds.
    VELT_INVALID_IF(attribute->shaderLocation >= maxVertexAttributes ||
                        attribute->shaderLocation >= kReflectionMaxVertexAttributes,
                    "Attribute shader location (%u) exceeds the maximum number of vertex "
                    "attributes (%u).",
                    attribute->shaderLocation, maxVertexAttributes);
    // From here on the location is known to be in range, which the indexing into the reflection
    // data and the mask below depends on.
    const uint32_t location = attribute->shaderLocation;

    // The size is subtracted from the maximum, not added to the offset, because the offset is 64
    // bits wide and a huge one would wrap around to a small sum. Once this has passed, the
    // addition in the stride check below cannot overflow.
    VELT_INVALID_IF(attribute->offset > kMaxVertexBufferArrayStride - info.byteSize,
                    "Attribute offset (%u) + format size (%u for %s) must be <= the maximum "
                    "vertex buffer stride (%u). Offsets larger than the maximum vertex buffer "
                    "stride are accomodated by setting buffer offsets when calling "
                    "setVertexBuffer, which the attribute offset is added to.",
                    attribute->offset, info.byteSize, format, kMaxVertexBufferArrayStride);
    // A stride of 0 reads the same element for every vertex: only the
    // maximum above bounds it.
    VELT_INVALID_IF(arrayStride != 0 && attribute->offset + info.byteSize > arrayStride,
                    "Attribute offset (%u) + format size (%u for %s) must be <= the vertex buffer "
                    "stride (%u). Offsets larger than the vertex buffer stride are accomodated by "
                    "setting buffer offsets when calling setVertexBuffer, which the attribute "
                    "offset is added to.",
                    attribute->offset, info.byteSize, format, arrayStride);
    // Small formats align to their own size and larger ones to 4 bytes. A 1-byte format may sit at
    // any offset, a 2-byte one needs an even offset, and a 12-byte one needs a multiple of 4.
    const uint32_t alignment = std::min<uint32_t>(4, info.byteSize);
    VELT_INVALID_IF(attribute->offset % alignment != 0,
                    "Attribute offset (%u) in not a multiple of %u.", attribute->offset, alignment);
    // Applies only to locations the shader reads. Normalized formats count as Float, so Unorm8x4
    // can feed a vec4f while Uint8x4 cannot. The number of components is not compared.
    VELT_INVALID_IF(metadata.usedVertexInputs[location] &&
                        metadata.vertexInputBaseTypes[location] != info.baseType,
                    "Attribute base type (%s for %s) does not match the shader's base type (%s) "
                    "in location (%u).",
                    info.baseType, format, metadata.vertexInputBaseTypes[location], location);
    // The mask spans the whole vertex state, so this also catches a repeat of a location from an
    // earlier buffer.
    VELT_INVALID_IF((*mask)[location], "Attribute shader location (%u) is used more than once.",
                    location);
    // Set last, so a location counts as provided only when its attribute has passed each check.
    mask->set(location);
    return {};
}

// Checks the feature that unclippedDepth needs, then the enum values, then the rule that ties the
// strip index format to the topology.
MaybeError ValidatePrimitiveState(const DeviceBase* device, const PrimitiveState* primitive) {
    VELT_TRY(ValidateAndUnpack(primitive));
    VELT_INVALID_IF(
        primitive->unclippedDepth != 0 && !device->HasFeature(Feature::DepthClipControl),
        "%s is not supported", wgpu::FeatureName::DepthClipControl);
    const auto topology = static_cast<wgpu::PrimitiveTopology>(primitive->topology);
    const auto stripIndexFormat = static_cast<wgpu::IndexFormat>(primitive->stripIndexFormat);
    // The casts above accept any number, so the values are checked here before the strip rule
    // draws conclusions from them.
    VELT_TRY(ValidatePrimitiveTopology(topology));
    VELT_TRY(ValidateIndexFormat(stripIndexFormat));
    VELT_TRY(ValidateFrontFace(static_cast<wgpu::FrontFace>(primitive->frontFace)));
    VELT_TRY(ValidateCullMode(static_cast<wgpu::CullMode>(primitive->cullMode)));
    // TriangleList with Uint16 fails. A strip topology with an Undefined format passes, so a strip
    // pipeline need not name one here.
    VELT_INVALID_IF(
        !IsStripPrimitiveTopology(topology) && stripIndexFormat != wgpu::IndexFormat::Undefined,
        "StripIndexFormat (%s) is not undefined when using a non-strip primitive "
        "topology (%s).",
        stripIndexFormat, topology);
    return {};
}

// Goes from the enum values to the format and then to the rules that depend on which aspects the
// format has. The topology must already have been checked, as it is by ValidatePrimitiveState in
// the caller.
MaybeError ValidateDepthStencilState(DeviceBase* device,
                                     const DepthStencilState* depthStencil,
                                     wgpu::PrimitiveTopology topology) {
    const auto depthCompare = static_cast<wgpu::CompareFunction>(depthStencil->depthCompare);
    const auto depthWriteEnabled = static_cast<wgpu::OptionalBool>(depthStencil->depthWriteEnabled);
    const StencilFaceState& front = depthStencil->stencilFront;
    const StencilFaceState& back = depthStencil->stencilBack;
    // The enums are all checked first, so the rules below compare known values. Each check has its
    // own context because the two faces share the same field types, and the error alone would not
    // tell which field was wrong.
    VELT_TRY_CONTEXT(ValidateCompareFunction(depthCompare), "validating depth compare function");
    VELT_TRY_CONTEXT(ValidateCompareFunction(static_cast<wgpu::CompareFunction>(front.compare)),
                     "validating stencil front compare function");
    VELT_TRY_CONTEXT(ValidateStencilOperation(static_cast<wgpu::StencilOperation>(front.failOp)),
                     "validating stencil front fail operation");
    VELT_TRY_CONTEXT(
        ValidateStencilOperation(static_cast<wgpu::StencilOperation>(front.depthFailOp)),
        "validating stencil front depth fail operation");
    VELT_TRY_CONTEXT(ValidateStencilOperation(static_cast<wgpu::StencilOperation>(front.passOp)),
                     "validating stencil front pass operation");
    VELT_TRY_CONTEXT(ValidateCompareFunction(static_cast<wgpu::CompareFunction>(back.compare)),
                     "validating stencil back compare function");
    VELT_TRY_CONTEXT(ValidateStencilOperation(static_cast<wgpu::StencilOperation>(back.failOp)),
                     "validating stencil back fail operation");
    VELT_TRY_CONTEXT(
        ValidateStencilOperation(static_cast<wgpu::StencilOperation>(back.depthFailOp)),
        "validating stencil back depth fail operation");
    VELT_TRY_CONTEXT(ValidateStencilOperation(static_cast<wgpu::StencilOperation>(back.passOp)),
                     "validating stencil back pass operation");

    const auto formatValue = static_cast<wgpu::TextureFormat>(depthStencil->format);
    const Format* format = nullptr;
    // The lookup can fail, and its error is then returned before the format is dereferenced.
    VELT_TRY_ASSIGN(format, device->GetInternalFormat(formatValue));
    // Both conditions are needed: RGBA8Unorm is renderable but has neither aspect, so it is
    // rejected as a depth-stencil format.
    VELT_INVALID_IF(!format->HasDepthOrStencil() || !format->isRenderable,
                    "Depth stencil format (%s) is not depth-stencil renderable.", formatValue);

    // The bias values are checked for every format and topology, ahead of the compatibility rule
    // and the point and line rules that compare them with 0.
    VELT_TRY(ValidateFloat("depthBiasSlopeScale", depthStencil->depthBiasSlopeScale));
    VELT_TRY(ValidateFloat("depthBiasClamp", depthStencil->depthBiasClamp));
    VELT_INVALID_IF(device->IsCompatibilityMode() && depthStencil->depthBiasClamp != 0.0f,
                    "depthBiasClamp (%f) is not zero as required in compatibility mode.",
                    depthStencil->depthBiasClamp);

    // Of the three stencil operations only depthFailOp depends on the depth test's result, so it
    // is the only one that can make a missing depthCompare an error.
    const auto frontDepthFailOp = static_cast<wgpu::StencilOperation>(front.depthFailOp);
    const auto backDepthFailOp = static_cast<wgpu::StencilOperation>(back.depthFailOp);
    if (format->HasDepth()) {
        // A depthFailOp left Undefined is Keep, as the pipeline stores it.
        VELT_INVALID_IF(depthCompare == wgpu::CompareFunction::Undefined &&
                            (depthWriteEnabled == wgpu::OptionalBool::True ||
                             !IsUndefinedOr(frontDepthFailOp, wgpu::StencilOperation::Keep) ||
                             !IsUndefinedOr(backDepthFailOp, wgpu::StencilOperation::Keep)),
                        "Depth stencil format (%s) has a depth aspect and depthCompare is %s while "
                        "it's actually used by depthWriteEnabled (%s), or stencil front depth fail "
                        "operation (%s), or stencil back depth fail operation (%s).",
                        formatValue, depthCompare, depthWriteEnabled, frontDepthFailOp,
                        backDepthFailOp);
        // A depth format must say outright whether it writes depth. False is enough, and with the
        // depth fail operations left at Keep, depthCompare may then stay Undefined.
        VELT_INVALID_IF(depthWriteEnabled == wgpu::OptionalBool::Undefined,
                        "Depth stencil format (%s) has a depth aspect and depthWriteEnabled is "
                        "undefined.",
                        formatValue);
    } else {
        // Always lets everything pass, which is the same as no depth test, so it is accepted for a
        // stencil-only format just as Undefined is.
        VELT_INVALID_IF(depthCompare != wgpu::CompareFunction::Always &&
                            depthCompare != wgpu::CompareFunction::Undefined,
                        "Depth stencil format (%s) doesn't have depth aspect while depthCompare "
                        "(%s) is neither %s nor %s.",
                        formatValue, depthCompare, wgpu::CompareFunction::Always,
                        wgpu::CompareFunction::Undefined);
        // False and Undefined both pass, as neither asks for a write to the absent aspect.
        VELT_INVALID_IF(depthWriteEnabled == wgpu::OptionalBool::True,
                        "Depth stencil format (%s) doesn't have depth aspect while "
                        "depthWriteEnabled (%s) is true.",
                        formatValue, depthWriteEnabled);
    }
    // Separate from the depth branch, because a format can have both aspects. Depth32Float has
    // depth only and gets this check, while Depth24PlusStencil8 skips it.
    if (!format->HasStencil()) {
        VELT_TRY_CONTEXT(ValidateStencilFaceUnused(front),
                         "validating that stencilFront doesn't use stencil when the depth-stencil "
                         "format (%s) doesn't have a stencil aspect.",
                         formatValue);
        VELT_TRY_CONTEXT(ValidateStencilFaceUnused(back),
                         "validating that stencilBack doesn't use stencil when the depth-stencil "
                         "format (%s) doesn't have a stencil aspect.",
                         formatValue);
    }

    // Depth bias applies to triangles, so for points and lines all three bias values must be 0.
    // Triangle lists and strips skip these rules.
    if (topology == wgpu::PrimitiveTopology::PointList ||
        topology == wgpu::PrimitiveTopology::LineList ||
        topology == wgpu::PrimitiveTopology::LineStrip) {
        VELT_INVALID_IF(depthStencil->depthBias != 0, "depthBias must be 0 when using %s.",
                        topology);
        VELT_INVALID_IF(depthStencil->depthBiasSlopeScale != 0.0f,
                        "depthBiasSlopeScale must be 0 when using %s.", topology);
        VELT_INVALID_IF(depthStencil->depthBiasClamp != 0.0f,
                        "depthBiasClamp must be 0 when using using %s.", topology);
    }
    return {};
}

// Accepts a face only when it has no effect: a compare that always passes and operations that keep
// the stored value, each of which may also be Undefined. A zeroed face therefore passes. The read
// and write masks lie outside the face and are not looked at.
MaybeError ValidateStencilFaceUnused(const StencilFaceState& face) {
    const auto compare = static_cast<wgpu::CompareFunction>(face.compare);
    VELT_INVALID_IF(
        compare != wgpu::CompareFunction::Undefined && compare != wgpu::CompareFunction::Always,
        "compare (%s) is defined and not %s.", compare, wgpu::CompareFunction::Always);
    const auto failOp = static_cast<wgpu::StencilOperation>(face.failOp);
    VELT_INVALID_IF(!IsUndefinedOr(failOp, wgpu::StencilOperation::Keep),
                    "failOp (%s) is defined and not %s.", failOp, wgpu::StencilOperation::Keep);
    // Checked even though ValidateDepthStencilState has looked at it, since that rule only
    // concerns a missing depthCompare. With a depth-only format, a depthFailOp of Replace fails
    // here whatever the compare function is.
    const auto depthFailOp = static_cast<wgpu::StencilOperation>(face.depthFailOp);
    VELT_INVALID_IF(!IsUndefinedOr(depthFailOp, wgpu::StencilOperation::Keep),
                    "depthFailOp (%s) is defined and not %s.", depthFailOp,
                    wgpu::StencilOperation::Keep);
    const auto passOp = static_cast<wgpu::StencilOperation>(face.passOp);
    VELT_INVALID_IF(!IsUndefinedOr(passOp, wgpu::StencilOperation::Keep),
                    "passOp (%s) is defined and not %s.", passOp, wgpu::StencilOperation::Keep);
    return {};
}

// Checks the count, then its use with alpha to coverage. The sample mask is not restricted, so any
// value of it passes.
MaybeError ValidateMultisampleState(const DeviceBase* /*device*/,
                                    const MultisampleState& multisample) {
    VELT_INVALID_IF(!IsValidSampleCount(multisample.count),
                    "Multisample count (%u) is not supported.", multisample.count);
    // With a single sample there is no coverage for alpha to spread over, so a count of 1 passes
    // only while alphaToCoverageEnabled is 0.
    VELT_INVALID_IF(multisample.alphaToCoverageEnabled != 0 && multisample.count <= 1,
                    "Multisample count (%u) must be > 1 when alphaToCoverage is enabled.",
                    multisample.count);
    return {};
}

}  // namespace velt::native
