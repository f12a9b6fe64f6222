// Names both HLSL printers give to texel formats and builtin values.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_COMMON_SEMANTICS_H_
#define SRC_LUMO_LANG_HLSL_WRITER_COMMON_SEMANTICS_H_

#include "lumo/lang/core/enums.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {

/// The HLSL element type of a storage or rasterizer-ordered texture of @p format.
inline const char* StorageTexelType(core::TexelFormat format) {
    // The result depends only on the kind of value a texel holds, not on its channel count or
    // width: kR32Float and kRgba32Float both give "float4". Callers therefore deal with four
    // components for every format.
    switch (format) {
        case core::TexelFormat::kR32Sint:
        case core::TexelFormat::kRg32Sint:
        case core::TexelFormat::kRgba16Sint:
        case core::TexelFormat::kRgba32Sint:
        case core::TexelFormat::kRgba8Sint:
            return "int4";
        case core::TexelFormat::kR32Uint:
        case core::TexelFormat::kRg32Uint:
        case core::TexelFormat::kRgba16Uint:
        case core::TexelFormat::kRgba32Uint:
        case core::TexelFormat::kRgba8Uint:
            return "uint4";
        // Normalised formats belong here because a shader reads and writes them as floating-point
        // values, whatever integers are stored.
        case core::TexelFormat::kBgra8Unorm:
        case core::TexelFormat::kR32Float:
        case core::TexelFormat::kR8Unorm:
        case core::TexelFormat::kRg32Float:
        case core::TexelFormat::kRgba16Float:
        case core::TexelFormat::kRgba32Float:
        case core::TexelFormat::kRgba8Snorm:
        case core::TexelFormat::kRgba8Unorm:
            return "float4";
        // Leaves the switch for the internal error below. With no default label, a value outside
        // the enumeration ends up there as well.
        case core::TexelFormat::kUndefined:
            break;
    }
    LUMO_ICE() << "Unsupported StorageTexture TexelFormat: " << static_cast<int>(format);
    return "";
}

/// The system-value semantic of @p builtin; "" for clip distances (numbered by the caller) and
/// for the builtins HLSL has no semantic for.
inline const char* SystemValueSemantic(core::BuiltinValue builtin) {
    switch (builtin) {
        case core::BuiltinValue::kFragDepth:
            return "SV_Depth";
        case core::BuiltinValue::kFrontFacing:
            return "SV_IsFrontFace";
        // The three compute ids are easily swapped. With a workgroup size of 4, the invocation at
        // local position 1 of group 2 has SV_GroupThreadID 1, SV_GroupID 2 and SV_DispatchThreadID
        // 2 * 4 + 1 = 9.
        case core::BuiltinValue::kGlobalInvocationId:
            return "SV_DispatchThreadID";
        case core::BuiltinValue::kInstanceIndex:
            return "SV_InstanceID";
        case core::BuiltinValue::kLocalInvocationId:
            return "SV_GroupThreadID";
        case core::BuiltinValue::kLocalInvocationIndex:
            return "SV_GroupIndex";
        case core::BuiltinValue::kPosition:
            return "SV_Position";
        case core::BuiltinValue::kSampleIndex:
            return "SV_SampleIndex";
        case core::BuiltinValue::kSampleMask:
            return "SV_Coverage";
        case core::BuiltinValue::kVertexIndex:
            return "SV_VertexID";
        case core::BuiltinValue::kWorkgroupId:
            return "SV_GroupID";
        // Spelled out instead of a default label, so a compiler that checks switches over
        // enumerations can report a builtin added later.
        case core::BuiltinValue::kUndefined:
        case core::BuiltinValue::kCullDistance:
        case core::BuiltinValue::kPointSize:
        case core::BuiltinValue::kClipDistances:
        case core::BuiltinValue::kNumWorkgroups:
        case core::BuiltinValue::kSubgroupInvocationId:
        case core::BuiltinValue::kSubgroupSize:
            break;
    }
    // No internal error is raised here, unlike for an unsupported texel format, so a caller has to
    // test for "" before writing a semantic. The workgroup count, for one, has to be supplied
    // another way, such as through a constant buffer.
    return "";
}

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_COMMON_SEMANTICS_H_
