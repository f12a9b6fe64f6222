// The small enumerations shared by the WGSL front end, the core IR and the writers, with their
// WGSL names.
#ifndef SRC_LUMO_LANG_CORE_ENUMS_H_
#define SRC_LUMO_LANG_CORE_ENUMS_H_

#include <cstdint>
#include <string_view>

namespace lumo::core {

/// WGSL address spaces, plus the internal ones ("__in", "__out", "handle") that only the
/// compiler itself creates.
enum class AddressSpace : uint8_t {
    kUndefined,
    kIn,
    kOut,
    kFunction,
    kHandle,
    kPixelLocal,
    kPrivate,
    kPushConstant,
    kStorage,
    kUniform,
    kWorkgroup,
};

/// WGSL access modes.
enum class Access : uint8_t {
    kUndefined,
    kRead,
    kReadWrite,
    kWrite,
};

/// Texel formats of WGSL storage textures.
enum class TexelFormat : uint8_t {
    kUndefined,
    kBgra8Unorm,
    kR32Float,
    kR32Sint,
    kR32Uint,
    kR8Unorm,
    kRg32Float,
    kRg32Sint,
    kRg32Uint,
    kRgba16Float,
    kRgba16Sint,
    kRgba16Uint,
    kRgba32Float,
    kRgba32Sint,
    kRgba32Uint,
    kRgba8Sint,
    kRgba8Snorm,
    kRgba8Uint,
    kRgba8Unorm,
};

/// Builtin values of shader interfaces. The two names with leading underscores are internal.
enum class BuiltinValue : uint8_t {
    kUndefined,
    kCullDistance,
    kPointSize,
    kClipDistances,
    kFragDepth,
    kFrontFacing,
    kGlobalInvocationId,
    kInstanceIndex,
    kLocalInvocationId,
    kLocalInvocationIndex,
    kNumWorkgroups,
    kPosition,
    kSampleIndex,
    kSampleMask,
    kSubgroupInvocationId,
    kSubgroupSize,
    kVertexIndex,
    kWorkgroupId,
};

/// The type argument of WGSL's @interpolate.
enum class InterpolationType : uint8_t {
    kUndefined,
    kFlat,
    kLinear,
    kPerspective,
};

/// The sampling argument of WGSL's @interpolate.
enum class InterpolationSampling : uint8_t {
    kUndefined,
    kCenter,
    kCentroid,
    kEither,
    kFirst,
    kSample,
};

/// WGSL attribute names (without the '@').
enum class Attribute : uint8_t {
    kUndefined,
    kAlign,
    kBinding,
    kBlendSrc,
    kBuiltin,
    kColor,
    kCompute,
    kDiagnostic,
    kFragment,
    kGroup,
    kId,
    kInputAttachmentIndex,
    kInterpolate,
    kInvariant,
    kLocation,
    kMustUse,
    kSize,
    kVertex,
    kWorkgroupSize,
};

/// Unary operators.
enum class UnaryOp : int32_t {
    kAddressOf,
    kComplement,
    kIndirection,
    kNegation,
    kNot,
};

/// Binary operators.
enum class BinaryOp : int32_t {
    kAnd,
    kOr,
    kXor,
    kLogicalAnd,
    kLogicalOr,
    kEqual,
    kNotEqual,
    kLessThan,
    kGreaterThan,
    kLessThanEqual,
    kGreaterThanEqual,
    kShiftLeft,
    kShiftRight,
    kAdd,
    kSubtract,
    kMultiply,
    kDivide,
    kModulo,
};

/// The kind of a subgroup matrix: which operand of a multiply it is.
enum class SubgroupMatrixKind : uint8_t {
    kUndefined,
    kLeft,
    kResult,
    kRight,
};

// The parseable names of each enum, in value order. Callers hand them to SuggestAlternatives
// when a name does not parse.
inline constexpr std::string_view kAddressSpaceStrings[] = {
    "function", "pixel_local", "private", "push_constant", "storage", "uniform", "workgroup",
};
inline constexpr std::string_view kAccessStrings[] = {"read", "read_write", "write"};
inline constexpr std::string_view kTexelFormatStrings[] = {
    "bgra8unorm", "r32float",   "r32sint",     "r32uint",    "r8unorm",    "rg32float",
    "rg32sint",   "rg32uint",   "rgba16float", "rgba16sint", "rgba16uint", "rgba32float",
    "rgba32sint", "rgba32uint", "rgba8sint",   "rgba8snorm", "rgba8uint",  "rgba8unorm",
};
inline constexpr std::string_view kBuiltinValueStrings[] = {
    "clip_distances",         "frag_depth",     "front_facing",
    "global_invocation_id",   "instance_index", "local_invocation_id",
    "local_invocation_index", "num_workgroups", "position",
    "sample_index",           "sample_mask",    "subgroup_invocation_id",
    "subgroup_size",          "vertex_index",   "workgroup_id",
};
inline constexpr std::string_view kInterpolationTypeStrings[] = {"flat", "linear", "perspective"};
inline constexpr std::string_view kInterpolationSamplingStrings[] = {
    "center", "centroid", "either", "first", "sample",
};
inline constexpr std::string_view kAttributeStrings[] = {
    "align",
    "binding",
    "blend_src",
    "builtin",
    "color",
    "compute",
    "diagnostic",
    "fragment",
    "group",
    "id",
    "input_attachment_index",
    "interpolate",
    "invariant",
    "location",
    "must_use",
    "size",
    "vertex",
    "workgroup_size",
};

// Parse functions match the whole, case-sensitive name and return the undefined value (0) when
// nothing matches. Internal names ("__in", "handle", "__point_size", ...) never parse.
AddressSpace ParseAddressSpace(std::string_view str);
Access ParseAccess(std::string_view str);
TexelFormat ParseTexelFormat(std::string_view str);
BuiltinValue ParseBuiltinValue(std::string_view str);
InterpolationType ParseInterpolationType(std::string_view str);
InterpolationSampling ParseInterpolationSampling(std::string_view str);
Attribute ParseAttribute(std::string_view str);

// Print functions return the name of the value (a view of a static string), or "<unknown>" for
// a value outside the enum.
std::string_view ToString(AddressSpace value);
std::string_view ToString(Access value);
std::string_view ToString(TexelFormat value);
std::string_view ToString(BuiltinValue value);
std::string_view ToString(UnaryOp value);
std::string_view ToString(BinaryOp value);

}  // namespace lumo::core

#endif  // SRC_LUMO_LANG_CORE_ENUMS_H_
