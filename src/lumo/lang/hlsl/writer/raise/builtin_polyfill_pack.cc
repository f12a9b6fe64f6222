// hlsl.BuiltinPolyfill: WGSL's pack2x16float, pack2x16snorm, pack2x16unorm, pack4x8snorm and
// pack4x8unorm, which HLSL lacks, expanded inline into clamp, scale, round, mask, shift and or.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/hlsl/ir/builtin_call.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

namespace {

/// The u32 word of the 4x8 packing: b0 | (b1 << 8 | (b2 << 16 | b3 << 24)), each byte read from
/// @p v (a vec4 of @p type's element) and the `|` chain nesting to the right.
core::ir::Value* PolyfillPack4x8Bytes(core::ir::Builder& b,
                                      const core::type::Type* type,
                                      core::ir::Value* v) {
    auto* b0 = b.Swizzle(type, v, {0u});
    auto* b1 = b.Swizzle(type, v, {1u});
    auto* s1 = b.Binary(core::BinaryOp::kShiftLeft, type, b1, b.Constant(core::u32(8)));
    auto* b2 = b.Swizzle(type, v, {2u});
    auto* s2 = b.Binary(core::BinaryOp::kShiftLeft, type, b2, b.Constant(core::u32(16)));
    auto* b3 = b.Swizzle(type, v, {3u});
    auto* s3 = b.Binary(core::BinaryOp::kShiftLeft, type, b3, b.Constant(core::u32(24)));
    auto* r1 = b.Binary(core::BinaryOp::kOr, type, s2, s3);
    auto* r2 = b.Binary(core::BinaryOp::kOr, type, s1, r1);
    return b.Binary(core::BinaryOp::kOr, type, b0, r2)->Result();
}

/// lo | (hi << 16) of the two components of @p v, in @p type.
core::ir::Value* PolyfillPack2x16Halves(core::ir::Builder& b,
                                        const core::type::Type* type,
                                        core::ir::Value* v) {
    auto* lo = b.Swizzle(type, v, {0u});
    auto* hi = b.Swizzle(type, v, {1u});
    auto* s = b.Binary(core::BinaryOp::kShiftLeft, type, hi, b.Constant(core::u32(16)));
    return b.Binary(core::BinaryOp::kOr, type, lo, s)->Result();
}

}  // namespace

void State::Pack2x16Float(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* v = call->Args()[0];
    auto* h = b.Call<hlsl::ir::BuiltinCall>(ty.vec2(U32()), hlsl::BuiltinFn::kF32tof16, v);
    // f32tof16 leaves each half in the low 16 bits of its component: no mask is needed.
    call->Result()->ReplaceAllUsesWith(PolyfillPack2x16Halves(b, U32(), h->Result()));
}

void State::Pack2x16Snorm(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* v = call->Args()[0];
    const core::type::Type* type = v->Type();
    auto* c = b.Call(type, core::BuiltinFn::kClamp, v, FloatConstant(type, -1.0f),
                     FloatConstant(type, 1.0f));
    auto* m = b.Binary(core::BinaryOp::kMultiply, type, c, b.Constant(core::f32(32767.0f)));
    auto* rd = b.Call(type, core::BuiltinFn::kRound, m);
    const core::type::Type* int_type = ty.vec2(I32());
    auto* i = b.Convert(int_type, rd);
    // Negative halves are sign-extended in i32: the mask keeps each inside its 16 bits.
    auto* a = b.Binary(core::BinaryOp::kAnd, int_type, i, IntSplat(int_type, 0xffff));
    core::ir::Value* r = PolyfillPack2x16Halves(b, I32(), a->Result());
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kAsuint, r);
}

void State::Pack2x16Unorm(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* v = call->Args()[0];
    const core::type::Type* type = v->Type();
    auto* c = b.Call(type, core::BuiltinFn::kClamp, v, FloatConstant(type, 0.0f),
                     FloatConstant(type, 1.0f));
    auto* m = b.Binary(core::BinaryOp::kMultiply, type, c, b.Constant(core::f32(65535.0f)));
    auto* rd = b.Call(type, core::BuiltinFn::kRound, m);
    auto* u = b.Convert(ty.vec2(U32()), rd);
    call->Result()->ReplaceAllUsesWith(PolyfillPack2x16Halves(b, U32(), u->Result()));
}

void State::Pack4x8Snorm(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* v = call->Args()[0];
    const core::type::Type* type = v->Type();
    auto* c = b.Call(type, core::BuiltinFn::kClamp, v, FloatConstant(type, -1.0f),
                     FloatConstant(type, 1.0f));
    auto* m = b.Binary(core::BinaryOp::kMultiply, type, c, b.Constant(core::f32(127.0f)));
    auto* rd = b.Call(type, core::BuiltinFn::kRound, m);
    const core::type::Type* int_type = ty.vec4(I32());
    auto* i = b.Convert(int_type, rd);
    // Negative bytes are sign-extended in i32: the mask keeps each inside its 8 bits.
    auto* a = b.Binary(core::BinaryOp::kAnd, int_type, i, IntSplat(int_type, 255));
    core::ir::Value* r = PolyfillPack4x8Bytes(b, I32(), a->Result());
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kAsuint, r);
}

void State::Pack4x8Unorm(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* v = call->Args()[0];
    const core::type::Type* type = v->Type();
    auto* c = b.Call(type, core::BuiltinFn::kClamp, v, FloatConstant(type, 0.0f),
                     FloatConstant(type, 1.0f));
    auto* m = b.Binary(core::BinaryOp::kMultiply, type, c, b.Constant(core::f32(255.0f)));
    auto* rd = b.Call(type, core::BuiltinFn::kRound, m);
    auto* u = b.Convert(ty.vec4(U32()), rd);
    call->Result()->ReplaceAllUsesWith(PolyfillPack4x8Bytes(b, U32(), u->Result()));
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
