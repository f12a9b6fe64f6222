// lumo::spirv::BuiltinFn: the builtin functions of the SPIR-V dialect, each mapping onto one
// SPIR-V instruction, with their names and memory effects.
#ifndef SRC_LUMO_LANG_SPIRV_IR_BUILTIN_FN_H_
#define SRC_LUMO_LANG_SPIRV_IR_BUILTIN_FN_H_

#include <cstdint>

#include "lumo/lang/core/ir/instruction.h"

namespace lumo::spirv {

/// A builtin function of the SPIR-V dialect; kNone is no function.
enum class BuiltinFn : uint8_t {
    kArrayLength = 0,
    kAtomicLoad = 1,
    kAtomicStore = 2,
    kAtomicExchange = 3,
    kAtomicCompareExchange = 4,
    kAtomicIAdd = 5,
    kAtomicISub = 6,
    kAtomicSMax = 7,
    kAtomicSMin = 8,
    kAtomicUMax = 9,
    kAtomicUMin = 10,
    kAtomicAnd = 11,
    kAtomicOr = 12,
    kAtomicXor = 13,
    kAtomicIIncrement = 14,
    kAtomicIDecrement = 15,
    kDot = 16,
    kImageDrefGather = 17,
    kImageFetch = 18,
    kImageGather = 19,
    kImageQuerySize = 20,
    kImageQuerySizeLod = 21,
    kImageQueryLevels = 22,
    kImageQuerySamples = 23,
    kImageRead = 24,
    kImageSampleImplicitLod = 25,
    kImageSampleExplicitLod = 26,
    kImageSampleDrefImplicitLod = 27,
    kImageSampleDrefExplicitLod = 28,
    kImageWrite = 29,
    kMatrixTimesMatrix = 30,
    kMatrixTimesScalar = 31,
    kMatrixTimesVector = 32,
    kSampledImage = 33,
    kSelect = 34,
    kVectorTimesMatrix = 35,
    kVectorTimesScalar = 36,
    kNormalize = 37,
    kInverse = 38,
    kSign = 39,
    kAbs = 40,
    kSMax = 41,
    kSMin = 42,
    kSClamp = 43,
    kUMax = 44,
    kUMin = 45,
    kUClamp = 46,
    kFindILsb = 47,
    kFindSMsb = 48,
    kFindUMsb = 49,
    kRefract = 50,
    kReflect = 51,
    kFaceForward = 52,
    kLdexp = 53,
    kModf = 54,
    kFrexp = 55,
    kBitCount = 56,
    kBitFieldInsert = 57,
    kBitFieldSExtract = 58,
    kBitFieldUExtract = 59,
    kAdd = 60,
    kSub = 61,
    kMul = 62,
    kSDiv = 63,
    kSMod = 64,
    kSGreaterThan = 65,
    kSGreaterThanEqual = 66,
    kSLessThan = 67,
    kSLessThanEqual = 68,
    kUGreaterThan = 69,
    kUGreaterThanEqual = 70,
    kULessThan = 71,
    kULessThanEqual = 72,
    kConvertFToS = 73,
    kConvertSToF = 74,
    kConvertUToF = 75,
    kBitwiseAnd = 76,
    kBitwiseOr = 77,
    kBitwiseXor = 78,
    kEqual = 79,
    kNotEqual = 80,
    kShiftLeftLogical = 81,
    kShiftRightLogical = 82,
    kShiftRightArithmetic = 83,
    kNot = 84,
    kSNegate = 85,
    kFMod = 86,
    kOuterProduct = 87,
    kSDot = 88,
    kUDot = 89,
    kCooperativeMatrixLoad = 90,
    kCooperativeMatrixStore = 91,
    kCooperativeMatrixMulAdd = 92,
    kNone = 93,
};

/// @returns the name of @p fn ("image_write"), "<none>" for kNone and "<unknown>" above it.
const char* ToString(BuiltinFn fn);

/// @returns the memory a call of @p fn may read (load) and write (store).
core::ir::Accesses MemoryAccessesOf(BuiltinFn fn);

}  // namespace lumo::spirv

#endif  // SRC_LUMO_LANG_SPIRV_IR_BUILTIN_FN_H_
