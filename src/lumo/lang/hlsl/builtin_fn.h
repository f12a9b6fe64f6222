// lumo::hlsl::BuiltinFn: the builtin functions of the HLSL dialect of the IR (HLSL intrinsics and
// object methods, plus convert and textureStore, which the printer writes in forms of their own).
#ifndef SRC_LUMO_LANG_HLSL_BUILTIN_FN_H_
#define SRC_LUMO_LANG_HLSL_BUILTIN_FN_H_

#include <cstdint>

#include "lumo/lang/core/ir/instruction.h"

namespace lumo::hlsl {

/// A builtin function of the HLSL dialect; the intrinsic table's entries are indexed by it.
/// kNone is no function and is never carried by a finished call.
enum class BuiltinFn : uint8_t {
    kAsint = 0,
    kAsuint = 1,
    kAsfloat = 2,
    kDot4addI8packed = 3,
    kDot4addU8packed = 4,
    kF32tof16 = 5,
    kF16tof32 = 6,
    kInterlockedCompareExchange = 7,
    kInterlockedExchange = 8,
    kInterlockedAdd = 9,
    kInterlockedMax = 10,
    kInterlockedMin = 11,
    kInterlockedAnd = 12,
    kInterlockedOr = 13,
    kInterlockedXor = 14,
    kMul = 15,
    kPackU8 = 16,
    kPackS8 = 17,
    kPackClampS8 = 18,
    kConvert = 19,
    kSign = 20,
    kTextureStore = 21,
    kUnpackS8s32 = 22,
    kUnpackU8u32 = 23,
    kWaveGetLaneIndex = 24,
    kWaveGetLaneCount = 25,
    kWaveReadLaneAt = 26,
    kModf = 27,
    kFrexp = 28,
    kLoad = 29,
    kLoad2 = 30,
    kLoad3 = 31,
    kLoad4 = 32,
    kLoadF16 = 33,
    kLoad2F16 = 34,
    kLoad3F16 = 35,
    kLoad4F16 = 36,
    kStore = 37,
    kStore2 = 38,
    kStore3 = 39,
    kStore4 = 40,
    kStoreF16 = 41,
    kStore2F16 = 42,
    kStore3F16 = 43,
    kStore4F16 = 44,
    kGatherCmp = 45,
    kGather = 46,
    kGatherAlpha = 47,
    kGatherBlue = 48,
    kGatherGreen = 49,
    kGatherRed = 50,
    kGetDimensions = 51,
    kSample = 52,
    kSampleBias = 53,
    kSampleCmp = 54,
    kSampleCmpLevelZero = 55,
    kSampleGrad = 56,
    kSampleLevel = 57,
    kNone = 58,
};

/// @returns the name exactly as HLSL spells the intrinsic or method ("mul", "InterlockedAdd",
/// "Load2F16"), "<none>" for kNone and "<unknown>" for a value outside the enumeration.
const char* ToString(BuiltinFn fn);

/// @returns the memory a call of @p fn touches: load and store for the Interlocked functions and
/// WaveReadLaneAt, store for textureStore and the Store methods, load for the Load, Gather and
/// Sample methods, nothing for the others (kNone included).
core::ir::Accesses MemoryAccesses(BuiltinFn fn);

}  // namespace lumo::hlsl

#endif  // SRC_LUMO_LANG_HLSL_BUILTIN_FN_H_
