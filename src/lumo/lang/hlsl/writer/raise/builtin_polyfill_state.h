// The working state of hlsl.BuiltinPolyfill, shared by its source files: the entry and dispatch,
// the bitcast and numeric rewrites, the f16 bitcast helpers, the texture sampling rewrites, the
// texture query, load and store rewrites, the atomics, packing and unpacking, the packed 4x8
// integers, frexp and modf, the inverse hyperbolic functions and the subgroup rewrites.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_STATE_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_STATE_H_

#include <cstdint>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/builtin_fn.h"
#include "lumo/lang/hlsl/type/packed_4x8.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

/// The key of an f16 bitcast helper: the bitcast's source and result types.
struct BitcastTypePair {
    const core::type::Type* source = nullptr;
    const core::type::Type* result = nullptr;

    bool operator==(const BitcastTypePair& other) const {
        return source == other.source && result == other.result;
    }
    lumo::HashCode HashCode() const { return Hash(source, result); }
};

/// One run of the pass. Every rewrite creates its instructions at the builder's insertion
/// point, which the dispatch sets right before the instruction being rewritten and restores
/// afterwards; the rewrite hands the old result over (take-over or replace-uses) and the dispatch
/// destroys the old instruction.
class State {
  public:
    explicit State(core::ir::Module& module) : ir(module), b(module), ty(module.Types()) {}

    /// A rewrite of a core builtin call. @returns false when it left the call as it was (so it
    /// is neither moved nor destroyed), true when the call is to be destroyed.
    using CallRewrite = bool (*)(State& state, core::ir::CoreBuiltinCall* call);

    /// @returns the rewrite of @p fn, or null for a builtin the pass leaves alone. The one switch
    /// both the collection and the dispatch read, so the two always agree.
    static CallRewrite RewriteFor(core::BuiltinFn fn);

    /// Collects the worklists in one walk, then rewrites every bitcast, then every call.
    void Process();

    // Bitcasts (builtin_polyfill_numeric.cc and builtin_polyfill_f16.cc).

    /// asint, asuint or asfloat by the result's element type; take-over.
    void Bitcast(core::ir::Bitcast* bitcast);
    /// A call of the helper of (source, result), built on first use; take-over.
    void BitcastFromF16(core::ir::Bitcast* bitcast);
    void BitcastToF16(core::ir::Bitcast* bitcast);
    core::ir::Function* BuildBitcastFromF16(const core::type::Type* src_type,
                                            const core::type::Type* dst_type);
    core::ir::Function* BuildBitcastToF16(const core::type::Type* src_type,
                                          const core::type::Type* dst_type);

    // Numeric rewrites (builtin_polyfill_numeric.cc).

    /// countOneBits, reverseBits, subgroupAnd, subgroupOr, subgroupXor. @returns false, having
    /// built nothing, for an argument that is not a signed integer scalar or vector.
    bool SignedIntegerWrap(core::ir::CoreBuiltinCall* call);
    void QuantizeToF16(core::ir::CoreBuiltinCall* call);
    void Select(core::ir::CoreBuiltinCall* call);
    void Sign(core::ir::CoreBuiltinCall* call);
    void Trunc(core::ir::CoreBuiltinCall* call);

    // Texture sampling and gather (builtin_polyfill_texture_sample.cc).

    void TextureSample(core::ir::CoreBuiltinCall* call);
    void TextureSampleBias(core::ir::CoreBuiltinCall* call);
    /// textureSampleCompare with @p fn SampleCmp, textureSampleCompareLevel with
    /// SampleCmpLevelZero.
    void TextureSampleCompare(core::ir::CoreBuiltinCall* call, hlsl::BuiltinFn fn);
    void TextureSampleGrad(core::ir::CoreBuiltinCall* call);
    void TextureSampleLevel(core::ir::CoreBuiltinCall* call);
    void TextureGather(core::ir::CoreBuiltinCall* call);
    void TextureGatherCompare(core::ir::CoreBuiltinCall* call);

    // Texture queries, loads and stores (builtin_polyfill_texture_query.cc).

    void TextureDimensions(core::ir::CoreBuiltinCall* call);
    void TextureNumLayers(core::ir::CoreBuiltinCall* call);
    void TextureNumLevels(core::ir::CoreBuiltinCall* call);
    void TextureNumSamples(core::ir::CoreBuiltinCall* call);
    void TextureLoad(core::ir::CoreBuiltinCall* call);
    void TextureStore(core::ir::CoreBuiltinCall* call);

    // Atomics as Interlocked calls (builtin_polyfill_atomic.cc). Each passes a zero-initialised
    // function-scope temporary as the out-argument of the previous value.

    /// InterlockedOr of zero; the load of the temporary takes over the result.
    void AtomicLoad(core::ir::CoreBuiltinCall* call);
    /// InterlockedExchange; the temporary is never read.
    void AtomicStore(core::ir::CoreBuiltinCall* call);
    /// InterlockedAdd of (0 - value); the load of the temporary takes over the result.
    void AtomicSub(core::ir::CoreBuiltinCall* call);
    /// atomicAdd, Max, Min, And, Or, Xor and Exchange as @p fn; the load of the temporary takes
    /// over the result.
    void Interlocked(core::ir::CoreBuiltinCall* call, hlsl::BuiltinFn fn);
    /// InterlockedCompareExchange; the result structure (old, old == compare) takes over.
    void AtomicCompareExchangeWeak(core::ir::CoreBuiltinCall* call);

    // Data packing (builtin_polyfill_pack.cc). The float and unorm forms replace the uses of the
    // result with their last `|`; the snorm forms' final asuint takes over the result.

    void Pack2x16Float(core::ir::CoreBuiltinCall* call);
    void Pack2x16Snorm(core::ir::CoreBuiltinCall* call);
    void Pack2x16Unorm(core::ir::CoreBuiltinCall* call);
    void Pack4x8Snorm(core::ir::CoreBuiltinCall* call);
    void Pack4x8Unorm(core::ir::CoreBuiltinCall* call);

    // Data unpacking (builtin_polyfill_unpack.cc). The unorm forms replace the uses of the
    // result with their division; the float and snorm forms' last call takes over the result.

    void Unpack2x16Float(core::ir::CoreBuiltinCall* call);
    void Unpack2x16Snorm(core::ir::CoreBuiltinCall* call);
    void Unpack2x16Unorm(core::ir::CoreBuiltinCall* call);
    void Unpack4x8Snorm(core::ir::CoreBuiltinCall* call);
    void Unpack4x8Unorm(core::ir::CoreBuiltinCall* call);

    // Packed 4x8 integers (builtin_polyfill_packed_4x8.cc).

    /// dot4I8Packed and dot4U8Packed: @p fn (dot4add_i8packed or dot4add_u8packed) adds the dot
    /// product to a zero-initialised function-scope "accumulator" of @p type (i32 or u32) and
    /// takes over the result.
    void Dot4Packed(core::ir::CoreBuiltinCall* call,
                    hlsl::BuiltinFn fn,
                    const core::type::Type* type);
    /// pack4xI8, pack4xU8, pack4xI8Clamp: @p fn (pack_s8, pack_u8, pack_clamp_s8) to
    /// @p packed_type, then `convert` to u32 (no template type), which replaces the uses.
    void Pack4x8Integer(core::ir::CoreBuiltinCall* call,
                        hlsl::BuiltinFn fn,
                        const core::type::Type* packed_type);
    /// unpack4xI8, unpack4xU8: `convert` to @p packed_type, which is also its one explicit
    /// template type, then @p fn (unpack_s8s32, unpack_u8u32), which takes over the result.
    void Unpack4x8Integer(core::ir::CoreBuiltinCall* call,
                          hlsl::BuiltinFn fn,
                          const core::type::Type* packed_type);

    // frexp and modf (builtin_polyfill_frexp_modf.cc): the HLSL call writes its second part
    // through an uninitialised function-scope temporary; the result structure takes over.

    void Frexp(core::ir::CoreBuiltinCall* call);
    void Modf(core::ir::CoreBuiltinCall* call);

    // The inverse hyperbolic functions in their logarithmic forms
    // (builtin_polyfill_hyperbolic.cc). acosh and asinh end in a log call that takes over the
    // result; atanh's final product replaces the uses.

    void Acosh(core::ir::CoreBuiltinCall* call);
    void Asinh(core::ir::CoreBuiltinCall* call);
    void Atanh(core::ir::CoreBuiltinCall* call);

    // Subgroup inclusive scans and relative shuffles (builtin_polyfill_subgroup.cc). The
    // dispatch asserts the argument counts (one for the scans, two for the shuffles) first.

    /// subgroupInclusiveAdd and Mul: the exclusive scan combined with the own value, which
    /// replaces the uses.
    void SubgroupInclusive(core::ir::CoreBuiltinCall* call);
    /// subgroupShuffleXor, Up and Down: WaveReadLaneAt at WaveGetLaneIndex() ^, - or + delta,
    /// taking over the result.
    void SubgroupShuffle(core::ir::CoreBuiltinCall* call);

    // Helpers.

    const core::type::Type* U32() { return ty.Get<core::type::U32>(); }
    const core::type::Type* I32() { return ty.Get<core::type::I32>(); }
    const core::type::Type* F32() { return ty.Get<core::type::F32>(); }
    const core::type::Type* Bool() { return ty.Get<core::type::Bool>(); }
    const core::type::Type* Void() { return ty.Get<core::type::Void>(); }
    const core::type::Type* Int8T4Packed() { return ty.Get<hlsl::type::Int8T4Packed>(); }
    const core::type::Type* Uint8T4Packed() { return ty.Get<hlsl::type::Uint8T4Packed>(); }

    /// The float constant @p value in the element type of @p type (f32, or f16 rounded to half
    /// precision), splatted when @p type is a vector.
    core::ir::Constant* FloatConstant(const core::type::Type* type, float value);
    /// The i32 vector @p type with every component @p value.
    core::ir::Constant* IntSplat(const core::type::Type* type, int32_t value);
    /// A zero-initialised function-scope variable of @p type (access read_write).
    core::ir::Var* ZeroedVar(const core::type::Type* type);

    /// The texture type of @p value ("LUMO_ASSERT(tex_type)" when it is none).
    static const core::type::Texture* TextureTypeOf(core::ir::Value* value);
    /// The array coordinates of a sampling call: `vecN<f32>(coords, f32(index))` of
    /// @p width components (3 for 2d arrays, 4 for cube arrays).
    core::ir::Value* PackArrayCoords(core::ir::Value* coords,
                                     core::ir::Value* index,
                                     uint32_t width);
    /// The GetDimensions query into a fresh function-scope variable of @p count u32 components:
    /// @p level (when not null) first, then a pointer per output. @returns the loaded variable,
    /// swizzled to @p selection when that is not empty.
    core::ir::Value* QueryDimensions(core::ir::Value* texture,
                                     core::ir::Value* level,
                                     uint32_t count,
                                     VectorRef<uint32_t> selection);

    core::ir::Module& ir;
    core::ir::Builder b;
    core::type::Manager& ty;
    /// The f16 bitcast helpers made so far, one per type pair.
    Hashmap<BitcastTypePair, core::ir::Function*, 8> bitcast_funcs;
};

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_STATE_H_
