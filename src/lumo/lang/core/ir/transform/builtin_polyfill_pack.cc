// core.BuiltinPolyfill: packing four 8-bit values into a u32, unpacking them, and the packed dot
// products. Byte i of a packed word (bits 8i to 8i + 7) always holds component i.
#include <cstdint>

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/builtin_polyfill_state.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::ir::transform::builtin_polyfill {

namespace {

/// Builds the unpacking of four signed or unsigned bytes of @p e before the call @p s is
/// rewriting. @returns the last instruction (a vec4<i32> or vec4<u32>), created with @p result
/// when that is not null.
Instruction* UnpackBytes(State& s, Value* e, bool is_signed, InstructionResult* result) {
    Builder& b = s.b;
    const core::type::Type* vec4u = s.ty.vec4(s.U32());
    // Component 1 of 0x000080FF: 0x000080FF << 16 is 0x80FF0000, which read as i32 and shifted
    // right by 24 gives -128. Component 0 becomes 0xFF000000 and then -1.
    if (is_signed) {
        const core::type::Type* vec4i = s.ty.vec4(s.I32());
        // Each byte moves to the top of its component, then an arithmetic shift brings it back
        // down sign-extended.
        auto* sv = b.Construct(vec4u, 24u, 16u, 8u, 0u);
        auto* v = b.Construct(vec4u, e);
        auto* sh = b.Binary(BinaryOp::kShiftLeft, vec4u, v, sv);
        // The bitcast has to sit between the two shifts: on u32 the right shift would fill with
        // zeros, and byte 0xFF would come out as 255 instead of -1.
        auto* i = b.Bitcast(vec4i, sh);
        auto* s24 = b.Construct(vec4u, 24u);
        // With a result passed in, this shift becomes its new owner, so the uses of the replaced
        // call need no update; otherwise the shift gets a fresh vec4<i32> value.
        return b.Binary(
            BinaryOp::kShiftRight,
            result != nullptr ? Builder::ResultOrType(result) : Builder::ResultOrType(vec4i), i,
            s24);
    }
    auto* sv = b.Construct(vec4u, 0u, 8u, 16u, 24u);
    auto* v = b.Construct(vec4u, e);
    auto* sh = b.Binary(BinaryOp::kShiftRight, vec4u, v, sv);
    // The mask drops the components above the wanted one: 0x04030201 >> 8 is 0x00040302, and & 255
    // leaves 2.
    auto* m = b.Construct(vec4u, 255u);
    return b.Binary(
        BinaryOp::kAnd,
        result != nullptr ? Builder::ResultOrType(result) : Builder::ResultOrType(vec4u), sh, m);
}

/// OR of the four components of the u32 vector @p sh: r = e2 | e3; r = e1 | r; r = e0 | r.
Value* OrComponents(State& s, Value* sh) {
    Builder& b = s.b;
    const core::type::Type* u32 = s.U32();
    Value* e[4];
    for (uint32_t i = 0; i < 4; i++) {
        e[i] = b.Access(u32, sh, core::u32(i))->Result();
    }
    // The callers pass components whose bits do not overlap, so OR joins them without carries.
    Value* r = b.Binary(BinaryOp::kOr, u32, e[2], e[3])->Result();
    r = b.Binary(BinaryOp::kOr, u32, e[1], r)->Result();
    return b.Binary(BinaryOp::kOr, u32, e[0], r)->Result();
}

}  // namespace

// Emits floor(0.5 + 127 * clamp(e, -1, 1)) for each component and joins the low bytes. For example
// 0.5 gives 63.5 + 0.5 = 64, byte 0x40, and -1 gives floor(-126.5) = -127, byte 0x81.
void State::Pack4x8Snorm(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* vec4f = ty.vec4(F32());
    const core::type::Type* vec4i = ty.vec4(I32());
    const core::type::Type* vec4u = ty.vec4(U32());
    auto* c = b.Call(vec4f, core::BuiltinFn::kClamp, e, b.Splat(vec4f, core::f32(-1.0f)),
                     b.Splat(vec4f, core::f32(1.0f)));
    auto* m = b.Binary(BinaryOp::kMultiply, vec4f, c, b.Splat(vec4f, core::f32(127.0f)));
    auto* a = b.Binary(BinaryOp::kAdd, vec4f, m, b.Splat(vec4f, core::f32(0.5f)));
    auto* f = b.Call(vec4f, core::BuiltinFn::kFloor, a);
    auto* i = b.Convert(vec4i, f);
    auto* u = b.Bitcast(vec4u, i);
    // A negative component has its upper bits set; without the mask they would spill into the
    // bytes of higher components once shifted and ORed.
    auto* k = b.Binary(BinaryOp::kAnd, vec4u, u, b.Splat(vec4u, core::u32(255)));
    auto* sv = b.Construct(vec4u, 0u, 8u, 16u, 24u);
    auto* sh = b.Binary(BinaryOp::kShiftLeft, vec4u, k, sv);
    // ReplaceUses also destroys the call, hence no Destroy here, unlike the rewrites that use
    // TakeResult.
    ReplaceUses(call, OrComponents(*this, sh->Result()));
}

// Same scheme as Pack4x8Snorm with the range 0 to 1 and the factor 255: 0.5 gives floor(127.5 +
// 0.5) = 128, byte 0x80. With no negative values, the conversion goes straight to u32.
void State::Pack4x8Unorm(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* vec4f = ty.vec4(F32());
    const core::type::Type* vec4u = ty.vec4(U32());
    auto* c =
        b.Call(vec4f, core::BuiltinFn::kClamp, e, b.Zero(vec4f), b.Splat(vec4f, core::f32(1.0f)));
    auto* m = b.Binary(BinaryOp::kMultiply, vec4f, c, b.Splat(vec4f, core::f32(255.0f)));
    auto* a = b.Binary(BinaryOp::kAdd, vec4f, m, b.Splat(vec4f, core::f32(0.5f)));
    auto* f = b.Call(vec4f, core::BuiltinFn::kFloor, a);
    auto* u = b.Convert(vec4u, f);
    auto* k = b.Binary(BinaryOp::kAnd, vec4u, u, b.Splat(vec4u, core::u32(255)));
    auto* sv = b.Construct(vec4u, 0u, 8u, 16u, 24u);
    auto* sh = b.Binary(BinaryOp::kShiftLeft, vec4u, k, sv);
    ReplaceUses(call, OrComponents(*this, sh->Result()));
}

// Sign-extends each byte as UnpackBytes does, then divides by 127: byte 0x7F gives 1.0, 0x81 gives
// -127 / 127 = -1.0, and 0x80 ends at -1.0 through the max.
void State::Unpack4x8Snorm(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* vec4f = ty.vec4(F32());
    const core::type::Type* vec4i = ty.vec4(I32());
    const core::type::Type* vec4u = ty.vec4(U32());
    auto* v = b.Construct(vec4u, e);
    auto* sv = b.Construct(vec4u, 24u, 16u, 8u, 0u);
    auto* sh = b.Binary(BinaryOp::kShiftLeft, vec4u, v, sv);
    auto* i = b.Bitcast(vec4i, sh);
    auto* s = b.Binary(BinaryOp::kShiftRight, vec4i, i, b.Splat(vec4u, core::u32(24)));
    auto* f = b.Convert(vec4f, s);
    auto* d = b.Binary(BinaryOp::kDivide, vec4f, f, b.Splat(vec4f, core::f32(127.0f)));
    // -128 / 127 lies below -1; WGSL clamps it.
    auto* r = b.Call(vec4f, core::BuiltinFn::kMax, d, b.Splat(vec4f, core::f32(-1.0f)));
    ReplaceUses(call, r->Result());
}

// Byte 0xFF gives 255 / 255 = 1.0 and byte 0x80 gives 128 / 255, about 0.502. The masked values
// lie in 0 to 255, so no clamp is needed.
void State::Unpack4x8Unorm(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* vec4f = ty.vec4(F32());
    const core::type::Type* vec4u = ty.vec4(U32());
    auto* v = b.Construct(vec4u, e);
    auto* sv = b.Construct(vec4u, 0u, 8u, 16u, 24u);
    auto* sh = b.Binary(BinaryOp::kShiftRight, vec4u, v, sv);
    auto* k = b.Binary(BinaryOp::kAnd, vec4u, sh, b.Splat(vec4u, core::u32(255)));
    auto* f = b.Convert(vec4f, k);
    auto* r = b.Binary(BinaryOp::kDivide, vec4f, f, b.Splat(vec4f, core::f32(255.0f)));
    ReplaceUses(call, r->Result());
}

// Keeps the low 8 bits of each component without saturating: 300 (0x12C) packs as 0x2C and -1 as
// 0xFF.
void State::Pack4xI8(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* vec4u = ty.vec4(U32());
    auto* sv = b.Construct(vec4u, 0u, 8u, 16u, 24u);
    auto* u = b.Bitcast(vec4u, e);
    auto* m = b.Construct(vec4u, 255u);
    auto* k = b.Binary(BinaryOp::kAnd, vec4u, u, m);
    auto* sh = b.Binary(BinaryOp::kShiftLeft, vec4u, k, sv);
    auto* ones = b.Construct(vec4u, 1u);
    // The four shifted bytes do not overlap, so their sum is the packed word.
    b.Call(TakeResult(call), core::BuiltinFn::kDot, sh, ones);
    // The result was detached above and now belongs to the dot, so destroying the call leaves its
    // uses intact.
    call->Destroy();
}

// Saturates before packing: 300 becomes 127, byte 0x7F, and -200 becomes -128, byte 0x80.
void State::Pack4xI8Clamp(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* vec4i = ty.vec4(I32());
    const core::type::Type* vec4u = ty.vec4(U32());
    auto* sv = b.Construct(vec4u, 0u, 8u, 16u, 24u);
    auto* lo = b.Construct(vec4i, core::i32(-128));
    auto* hi = b.Construct(vec4i, core::i32(127));
    auto* c = b.Call(vec4i, core::BuiltinFn::kClamp, e, lo, hi);
    auto* u = b.Bitcast(vec4u, c);
    auto* m = b.Construct(vec4u, 255u);
    // The mask is still needed after the clamp, because -128 as u32 is 0xFFFFFF80 and its upper
    // bits would corrupt the sum.
    auto* k = b.Binary(BinaryOp::kAnd, vec4u, u, m);
    auto* sh = b.Binary(BinaryOp::kShiftLeft, vec4u, k, sv);
    auto* ones = b.Construct(vec4u, 1u);
    b.Call(TakeResult(call), core::BuiltinFn::kDot, sh, ones);
    call->Destroy();
}

// Wraps like Pack4xI8, so 300 packs as 0x2C, but e is already unsigned and needs no bitcast.
void State::Pack4xU8(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* vec4u = ty.vec4(U32());
    auto* sv = b.Construct(vec4u, 0u, 8u, 16u, 24u);
    auto* m = b.Construct(vec4u, 255u);
    auto* k = b.Binary(BinaryOp::kAnd, vec4u, e, m);
    auto* sh = b.Binary(BinaryOp::kShiftLeft, vec4u, k, sv);
    auto* ones = b.Construct(vec4u, 1u);
    b.Call(TakeResult(call), core::BuiltinFn::kDot, sh, ones);
    call->Destroy();
}

// Saturates at 255, so 300 packs as 0xFF where Pack4xU8 gives 0x2C.
void State::Pack4xU8Clamp(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* vec4u = ty.vec4(U32());
    auto* sv = b.Construct(vec4u, 0u, 8u, 16u, 24u);
    auto* lo = b.Construct(vec4u, 0u);
    auto* hi = b.Construct(vec4u, 255u);
    auto* c = b.Call(vec4u, core::BuiltinFn::kClamp, e, lo, hi);
    // No mask: the clamp already bounds each component to a byte.
    auto* sh = b.Binary(BinaryOp::kShiftLeft, vec4u, c, sv);
    auto* ones = b.Construct(vec4u, 1u);
    b.Call(TakeResult(call), core::BuiltinFn::kDot, sh, ones);
    call->Destroy();
}

void State::Unpack4xI8(CoreBuiltinCall* call) {
    UnpackBytes(*this, call->Args()[0], /*is_signed=*/true, TakeResult(call));
    call->Destroy();
}

void State::Unpack4xU8(CoreBuiltinCall* call) {
    UnpackBytes(*this, call->Args()[0], /*is_signed=*/false, TakeResult(call));
    call->Destroy();
}

// The unpacked vectors are intermediate values, so they get results of their own (nullptr) and
// only the dot adopts the call's. Bytes 0xFF and 0x02 contribute -1 * 2 = -2; the sum is at most 4
// * 128 * 128 = 65536, well inside i32.
void State::Dot4I8Packed(CoreBuiltinCall* call) {
    auto args = call->Args();
    auto* ua = UnpackBytes(*this, args[0], /*is_signed=*/true, nullptr);
    auto* ub = UnpackBytes(*this, args[1], /*is_signed=*/true, nullptr);
    b.Call(TakeResult(call), core::BuiltinFn::kDot, ua, ub);
    call->Destroy();
}

// Bytes count as 0 to 255 here: 0xFF and 0x02 contribute 510, and the sum stays at or below 4 *
// 255 * 255 = 260100.
void State::Dot4U8Packed(CoreBuiltinCall* call) {
    auto args = call->Args();
    auto* ua = UnpackBytes(*this, args[0], /*is_signed=*/false, nullptr);
    auto* ub = UnpackBytes(*this, args[1], /*is_signed=*/false, nullptr);
    b.Call(TakeResult(call), core::BuiltinFn::kDot, ua, ub);
    call->Destroy();
}

}  // namespace lumo::core::ir::transform::builtin_polyfill
