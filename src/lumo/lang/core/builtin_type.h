// The predeclared WGSL type names, including the reserved names of the builtin result
// structures.
#ifndef SRC_LUMO_LANG_CORE_BUILTIN_TYPE_H_
#define SRC_LUMO_LANG_CORE_BUILTIN_TYPE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::core {

/// The builtin result structures (the predeclared names that start with "__"), in byte order of
/// their names: one list for BuiltinType and BuiltinStructure.
#define LUMO_BUILTIN_STRUCTURES(X) \
    X(AtomicCompareExchangeResultI32) \
    X(AtomicCompareExchangeResultU32) \
    X(FrexpResultAbstract) \
    X(FrexpResultF16) \
    X(FrexpResultF32) \
    X(FrexpResultVec2Abstract) \
    X(FrexpResultVec2F16) \
    X(FrexpResultVec2F32) \
    X(FrexpResultVec3Abstract) \
    X(FrexpResultVec3F16) \
    X(FrexpResultVec3F32) \
    X(FrexpResultVec4Abstract) \
    X(FrexpResultVec4F16) \
    X(FrexpResultVec4F32) \
    X(ModfResultAbstract) \
    X(ModfResultF16) \
    X(ModfResultF32) \
    X(ModfResultVec2Abstract) \
    X(ModfResultVec2F16) \
    X(ModfResultVec2F32) \
    X(ModfResultVec3Abstract) \
    X(ModfResultVec3F16) \
    X(ModfResultVec3F32) \
    X(ModfResultVec4Abstract) \
    X(ModfResultVec4F16) \
    X(ModfResultVec4F32)

/// Predeclared type names, in byte order of their names after the undefined value.
enum class BuiltinType : uint8_t {
    kUndefined,
#define LUMO_BUILTIN_STRUCTURE_ENUMERATOR(name) k##name,
    LUMO_BUILTIN_STRUCTURES(LUMO_BUILTIN_STRUCTURE_ENUMERATOR)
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
    LUMO_BUILTIN_STRUCTURES(LUMO_BUILTIN_STRUCTURE_ENUMERATOR)
#undef LUMO_BUILTIN_STRUCTURE_ENUMERATOR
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
