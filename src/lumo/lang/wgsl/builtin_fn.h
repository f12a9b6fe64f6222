// The builtin functions that WGSL source can call, with their spellings and the
// classifications that the resolver and the writers ask about.

#ifndef LUMO_LANG_WGSL_BUILTIN_FN_H_
#define LUMO_LANG_WGSL_BUILTIN_FN_H_

#include <cstdint>
#include <string_view>

namespace lumo::wgsl {

/// A WGSL builtin function. The values are fixed: the classification predicates below are range
/// tests on them, so the order is not alphabetical.
enum class BuiltinFn : uint8_t {
    kAbs,
    kAcos,
    kAcosh,
    kAll,
    kAny,
    kArrayLength,
    kAsin,
    kAsinh,
    kAtan,
    kAtan2,
    kAtanh,
    kBitcast,
    kCeil,
    kClamp,
    kCos,
    kCosh,
    kCountLeadingZeros,
    kCountOneBits,
    kCountTrailingZeros,
    kCross,
    kDegrees,
    kDeterminant,
    kDistance,
    kDot,
    kDot4I8Packed,
    kDot4U8Packed,
    kDpdx,
    kDpdxCoarse,
    kDpdxFine,
    kDpdy,
    kDpdyCoarse,
    kDpdyFine,
    kExp,
    kExp2,
    kExtractBits,
    kFaceForward,
    kFirstLeadingBit,
    kFirstTrailingBit,
    kFloor,
    kFma,
    kFract,
    kFrexp,
    kFwidth,
    kFwidthCoarse,
    kFwidthFine,
    kInsertBits,
    kInverseSqrt,
    kLdexp,
    kLength,
    kLog,
    kLog2,
    kMax,
    kMin,
    kMix,
    kModf,
    kNormalize,
    kPack2X16Float,
    kPack2X16Snorm,
    kPack2X16Unorm,
    kPack4X8Snorm,
    kPack4X8Unorm,
    kPack4XI8,
    kPack4XU8,
    kPack4XI8Clamp,
    kPack4XU8Clamp,
    kPow,
    kQuantizeToF16,
    kRadians,
    kReflect,
    kRefract,
    kReverseBits,
    kRound,
    kSaturate,
    kSelect,
    kSign,
    kSin,
    kSinh,
    kSmoothstep,
    kSqrt,
    kStep,
    kStorageBarrier,
    kTan,
    kTanh,
    kTranspose,
    kTrunc,
    kUnpack2X16Float,
    kUnpack2X16Snorm,
    kUnpack2X16Unorm,
    kUnpack4X8Snorm,
    kUnpack4X8Unorm,
    kUnpack4XI8,
    kUnpack4XU8,
    kWorkgroupBarrier,
    kWorkgroupUniformLoad,
    kTextureBarrier,
    kTextureDimensions,
    kTextureGather,
    kTextureGatherCompare,
    kTextureNumLayers,
    kTextureNumLevels,
    kTextureNumSamples,
    kTextureSample,
    kTextureSampleBias,
    kTextureSampleCompare,
    kTextureSampleCompareLevel,
    kTextureSampleGrad,
    kTextureSampleLevel,
    kTextureSampleBaseClampToEdge,
    kTextureStore,
    kTextureLoad,
    kInputAttachmentLoad,
    kAtomicLoad,
    kAtomicStore,
    kAtomicAdd,
    kAtomicSub,
    kAtomicMax,
    kAtomicMin,
    kAtomicAnd,
    kAtomicOr,
    kAtomicXor,
    kAtomicExchange,
    kAtomicCompareExchangeWeak,
    kSubgroupBallot,
    kSubgroupElect,
    kSubgroupBroadcast,
    kSubgroupBroadcastFirst,
    kSubgroupShuffle,
    kSubgroupShuffleXor,
    kSubgroupShuffleUp,
    kSubgroupShuffleDown,
    kSubgroupAdd,
    kSubgroupInclusiveAdd,
    kSubgroupExclusiveAdd,
    kSubgroupMul,
    kSubgroupInclusiveMul,
    kSubgroupExclusiveMul,
    kSubgroupAnd,
    kSubgroupOr,
    kSubgroupXor,
    kSubgroupMin,
    kSubgroupMax,
    kSubgroupAll,
    kSubgroupAny,
    kQuadBroadcast,
    kQuadSwapX,
    kQuadSwapY,
    kQuadSwapDiagonal,
    kSubgroupMatrixLoad,
    kSubgroupMatrixStore,
    kSubgroupMatrixMultiply,
    kSubgroupMatrixMultiplyAccumulate,
    /// Internal builtin that forces materialization of an abstract value.
    kLumoMaterialize,
    /// No builtin at all.
    kNone,
};

/// Returns the builtin spelled exactly `name`, or BuiltinFn::kNone when no builtin has that
/// spelling ("<none>" included).
BuiltinFn ParseBuiltinFn(std::string_view name);

/// Returns the spelling of `fn`: "<none>" for kNone and "<unknown>" for a value beyond it.
const char* BuiltinFnName(BuiltinFn fn);

/// True for the texture builtins from textureDimensions to inputAttachmentLoad (not
/// textureBarrier).
bool IsTexture(BuiltinFn fn);
/// True for atomicLoad to atomicCompareExchangeWeak.
bool IsAtomic(BuiltinFn fn);
/// True for the builtins of the packed_4x8_integer_dot_product language feature.
bool IsPacked4x8IntegerBuiltin(BuiltinFn fn);
/// True for storageBarrier, workgroupBarrier and textureBarrier.
bool IsBarrier(BuiltinFn fn);
/// True for pack2x16float to pack4x8unorm.
bool IsDataPacking(BuiltinFn fn);
/// True for unpack2x16float to unpack4x8unorm.
bool IsDataUnpacking(BuiltinFn fn);
/// True for the dpdx, dpdy and fwidth families.
bool IsDerivative(BuiltinFn fn);
/// True for subgroupBallot to quadSwapDiagonal.
bool IsSubgroup(BuiltinFn fn);
/// True for the subgroup matrix builtins.
bool IsSubgroupMatrix(BuiltinFn fn);
/// True for the builtins whose call has an effect beyond its result (derivatives, which imply
/// uniform control flow, workgroupUniformLoad, the implicit-derivative texture samples,
/// textureStore and every atomic but atomicLoad).
bool HasSideEffects(BuiltinFn fn);

}  // namespace lumo::wgsl

#endif  // LUMO_LANG_WGSL_BUILTIN_FN_H_
