// The roles of intrinsic parameters, printed in overload candidate lists.
#ifndef SRC_LUMO_LANG_CORE_PARAMETER_USAGE_H_
#define SRC_LUMO_LANG_CORE_PARAMETER_USAGE_H_

#include <cstdint>
#include <string_view>

namespace lumo::core {

/// Parameter roles, in byte order of their names; kNone last.
enum class ParameterUsage : uint8_t {
    kArrayIndex,
    kBase,
    kBias,
    kBits,
    kCompareValue,
    kComponent,
    kCoords,
    kCount,
    kDdx,
    kDdy,
    kDelta,
    kDepth,
    kDepthRef,
    kDref,
    kE,
    kElements,
    kExp,
    kHeight,
    kI,
    kId,
    kImageOperands,
    kInputAttachment,
    kInsert,
    kLevel,
    kLocation,
    kMask,
    kNumLevels,
    kOffset,
    kOriginalValue,
    kRefz,
    kResult,
    kSampleIndex,
    kSampler,
    kSamples,
    kSourceLaneIndex,
    kTexture,
    kValue,
    kW,
    kWidth,
    kX,
    kXy,
    kXyz,
    kY,
    kYz,
    kZ,
    kZw,
    kZyw,
    kNone,
};

/// The name of `value`, or "<unknown>" outside the enum.
std::string_view ToString(ParameterUsage value);

}  // namespace lumo::core

#endif  // SRC_LUMO_LANG_CORE_PARAMETER_USAGE_H_
