// The predeclared WGSL type names, including the reserved names of the builtin result
// structures.
#ifndef SRC_LUMO_LANG_CORE_BUILTIN_TYPE_H_
#define SRC_LUMO_LANG_CORE_BUILTIN_TYPE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::core {

/// Predeclared type names, in byte order of their names after the undefined value.
enum class BuiltinType : uint8_t {
    kUndefined,
    kAtomicCompareExchangeResultI32,
    kAtomicCompareExchangeResultU32,
    kFrexpResultAbstract,
    kFrexpResultF16,
    kFrexpResultF32,
    kFrexpResultVec2Abstract,
    kFrexpResultVec2F16,
    kFrexpResultVec2F32,
    kFrexpResultVec3Abstract,
    kFrexpResultVec3F16,
    kFrexpResultVec3F32,
    kFrexpResultVec4Abstract,
    kFrexpResultVec4F16,
    kFrexpResultVec4F32,
    kModfResultAbstract,
    kModfResultF16,
    kModfResultF32,
    kModfResultVec2Abstract,
    kModfResultVec2F16,
    kModfResultVec2F32,
    kModfResultVec3Abstract,
    kModfResultVec3F16,
    kModfResultVec3F32,
    kModfResultVec4Abstract,
    kModfResultVec4F16,
    kModfResultVec4F32,
    kArray,
    kAtomic,
    kBindingArray,
    kBool,
    kF16,
    kF32,
    kI32,
    kInputAttachment,
    kMat2x2,
    kMat2x2f,
    kMat2x2h,
    kMat2x3,
    kMat2x3f,
    kMat2x3h,
    kMat2x4,
    kMat2x4f,
    kMat2x4h,
    kMat3x2,
    kMat3x2f,
    kMat3x2h,
    kMat3x3,
    kMat3x3f,
    kMat3x3h,
    kMat3x4,
    kMat3x4f,
    kMat3x4h,
    kMat4x2,
    kMat4x2f,
    kMat4x2h,
    kMat4x3,
    kMat4x3f,
    kMat4x3h,
    kMat4x4,
    kMat4x4f,
    kMat4x4h,
    kPtr,
    kSampler,
    kSamplerComparison,
    kSubgroupMatrixLeft,
    kSubgroupMatrixResult,
    kSubgroupMatrixRight,
    kTexture1d,
    kTexture2d,
    kTexture2dArray,
    kTexture3d,
    kTextureCube,
    kTextureCubeArray,
    kTextureDepth2d,
    kTextureDepth2dArray,
    kTextureDepthCube,
    kTextureDepthCubeArray,
    kTextureDepthMultisampled2d,
    kTextureExternal,
    kTextureMultisampled2d,
    kTextureStorage1d,
    kTextureStorage2d,
    kTextureStorage2dArray,
    kTextureStorage3d,
    kU32,
    kVec2,
    kVec2f,
    kVec2h,
    kVec2i,
    kVec2u,
    kVec3,
    kVec3f,
    kVec3h,
    kVec3i,
    kVec3u,
    kVec4,
    kVec4f,
    kVec4h,
    kVec4i,
    kVec4u,
};

/// The builtin result structures: the BuiltinType values from kAtomicCompareExchangeResultI32 to
/// kModfResultVec4F32 (the names that start with "__"), in the same order.
enum class BuiltinStructure : uint8_t {
    kAtomicCompareExchangeResultI32,
    kAtomicCompareExchangeResultU32,
    kFrexpResultAbstract,
    kFrexpResultF16,
    kFrexpResultF32,
    kFrexpResultVec2Abstract,
    kFrexpResultVec2F16,
    kFrexpResultVec2F32,
    kFrexpResultVec3Abstract,
    kFrexpResultVec3F16,
    kFrexpResultVec3F32,
    kFrexpResultVec4Abstract,
    kFrexpResultVec4F16,
    kFrexpResultVec4F32,
    kModfResultAbstract,
    kModfResultF16,
    kModfResultF32,
    kModfResultVec2Abstract,
    kModfResultVec2F16,
    kModfResultVec2F32,
    kModfResultVec3Abstract,
    kModfResultVec3F16,
    kModfResultVec3F32,
    kModfResultVec4Abstract,
    kModfResultVec4F16,
    kModfResultVec4F32,
};

/// `type` as a BuiltinStructure, or nothing for the other predeclared types.
std::optional<BuiltinStructure> AsBuiltinStructure(BuiltinType type);

/// The BuiltinType of `structure`.
BuiltinType ToBuiltinType(BuiltinStructure structure);

/// The value whose name is exactly `str`, or kUndefined.
BuiltinType ParseBuiltinType(std::string_view str);

/// The name of `value`, or "<unknown>" outside the enum.
std::string_view ToString(BuiltinType value);

}  // namespace lumo::core

#endif  // SRC_LUMO_LANG_CORE_BUILTIN_TYPE_H_
