// The working state of core.BuiltinPolyfill, shared by its three source files: the dispatcher
// and float rewrites, the integer bit operations and the packing rewrites.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_BUILTIN_POLYFILL_STATE_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_BUILTIN_POLYFILL_STATE_H_

#include <cstdint>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/transform/builtin_polyfill.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"

namespace lumo::core::ir::transform::builtin_polyfill {

/// One run of the pass. Every rewrite inserts its instructions right before the call it
/// replaces (the dispatcher sets the builder's insertion point around each rewrite).
class State {
  public:
    State(Module& module, const BuiltinPolyfillConfig& cfg)
        : config(cfg), ir(module), b(module), ty(module.Types()) {}

    /// Collects every selected call, then rewrites them in collection order.
    void Run();

    // Float and texture rewrites (builtin_polyfill.cc).
    void ClampInt(CoreBuiltinCall* call);
    /// degrees and radians: e * factor, with the factor in e's element type.
    void Scale(CoreBuiltinCall* call, float factor);
    void Degrees(CoreBuiltinCall* call);
    void Radians(CoreBuiltinCall* call);
    void Saturate(CoreBuiltinCall* call);
    void Smoothstep(CoreBuiltinCall* call);
    void ReflectVec2F32(CoreBuiltinCall* call);
    void FwidthFine(CoreBuiltinCall* call);
    void TextureSampleBias(CoreBuiltinCall* call);
    void TextureSampleBaseClampToEdge(CoreBuiltinCall* call);

    // Integer bit operations (builtin_polyfill_bits.cc).
    void CountLeadingZeros(CoreBuiltinCall* call);
    void CountTrailingZeros(CoreBuiltinCall* call);
    void FirstLeadingBit(CoreBuiltinCall* call);
    void FirstTrailingBit(CoreBuiltinCall* call);
    // The tails the bit-counting expansions share: the call's result becomes r + b0 (or, for
    // the first-bit builtins, 0xffffffff where z holds, else r), bitcast back for signed types.
    void FinishWithAdd(CoreBuiltinCall* call,
                       const core::type::Type* u,
                       Value* r,
                       Value* b0,
                       bool is_signed);
    void FinishWithAllOnesWhen(CoreBuiltinCall* call,
                               const core::type::Type* u,
                               Value* r,
                               Value* z,
                               bool is_signed);
    void ExtractBits(CoreBuiltinCall* call);
    void InsertBits(CoreBuiltinCall* call);

    // Packing (builtin_polyfill_pack.cc).
    void Pack4x8Snorm(CoreBuiltinCall* call);
    void Pack4x8Unorm(CoreBuiltinCall* call);
    void Unpack4x8Snorm(CoreBuiltinCall* call);
    void Unpack4x8Unorm(CoreBuiltinCall* call);
    void Pack4xI8(CoreBuiltinCall* call);
    void Pack4xI8Clamp(CoreBuiltinCall* call);
    void Pack4xU8(CoreBuiltinCall* call);
    void Pack4xU8Clamp(CoreBuiltinCall* call);
    void Unpack4xI8(CoreBuiltinCall* call);
    void Unpack4xU8(CoreBuiltinCall* call);
    void Dot4I8Packed(CoreBuiltinCall* call);
    void Dot4U8Packed(CoreBuiltinCall* call);

    // Helpers.

    const core::type::Type* U32() { return ty.Get<core::type::U32>(); }
    const core::type::Type* I32() { return ty.Get<core::type::I32>(); }
    const core::type::Type* F32() { return ty.Get<core::type::F32>(); }
    const core::type::Type* Bool() { return ty.Get<core::type::Bool>(); }
    /// u32, or the u32 vector of @p like's width.
    const core::type::Type* UFor(const core::type::Type* like) {
        return ty.MatchWidth(U32(), like);
    }
    /// bool, or the bool vector of @p like's width.
    const core::type::Type* BFor(const core::type::Type* like) {
        return ty.MatchWidth(Bool(), like);
    }
    /// The u32 constant @p n, splatted to @p like's width when it is a vector.
    Constant* V(uint32_t n, const core::type::Type* like) {
        const core::type::Type* u = UFor(like);
        return u == U32() ? b.Constant(core::u32(n)) : b.Splat(u, core::u32(n));
    }
    /// The constant @p value of the float scalar type @p element (f16 values are quantized).
    Constant* FloatScalar(const core::type::Type* element, float value);
    /// The constant @p value of @p type's float element type, splatted when @p type is a vector.
    Constant* FloatOf(const core::type::Type* type, float value);
    /// Detaches the call's result, for the last instruction of a rewrite to adopt.
    static InstructionResult* TakeResult(CoreBuiltinCall* call) { return call->DetachResult(); }
    /// Points every use of @p call's result at @p value and destroys the call.
    static void ReplaceUses(CoreBuiltinCall* call, Value* value);

    const BuiltinPolyfillConfig& config;
    Module& ir;
    Builder b;
    core::type::Manager& ty;
};

}  // namespace lumo::core::ir::transform::builtin_polyfill

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_BUILTIN_POLYFILL_STATE_H_
