// hlsl.BuiltinPolyfill: WGSL's unpack2x16float, unpack2x16snorm, unpack2x16unorm, unpack4x8snorm
// and unpack4x8unorm, which HLSL lacks, expanded inline into masks, shifts, conversions and one
// division (the half-float form ends in f16tof32).
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/hlsl/ir/builtin_call.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

namespace {

/// vec2<u32>(x & 0xffff, x >> 16): the halves of the u32 @p x, low half first.
core::ir::Value* PolyfillUnpack2x16Halves(core::ir::Builder& b,
                                          core::type::Manager& ty,
                                          core::ir::Value* x) {
    const core::type::Type* u32 = ty.Get<core::type::U32>();
    // Keeps the low half only. The high half needs no mask, because a right shift of a u32 fills
    // with zeros: 0xc0003c00 splits into (0x3c00, 0xc000).
    auto* lo = b.Binary(core::BinaryOp::kAnd, u32, x, b.Constant(core::u32(0xffff)));
    auto* hi = b.Binary(core::BinaryOp::kShiftRight, u32, x, b.Constant(core::u32(16)));
    return b.Construct(ty.vec2(u32), lo, hi)->Result();
}

}  // namespace

// f16tof32 takes one half-float bit pattern per u32 component, so the split halves are its operand
// as they stand. The new call takes over the result detached from the old one, which keeps
// existing uses valid. Input 0xc0003c00 yields (1.0, -2.0).
void State::Unpack2x16Float(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* v = PolyfillUnpack2x16Halves(b, ty, call->Args()[0]);
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kF16tof32, v);
}

// Dividing by 65535 maps halves of 0 to 0xffff onto 0 to 1, so no clamp is needed. The division
// makes a result of its own, so uses are redirected to it instead of handing over the old result
// as Unpack2x16Float does.
void State::Unpack2x16Unorm(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* v = PolyfillUnpack2x16Halves(b, ty, call->Args()[0]);
    const core::type::Type* float_type = ty.vec2(F32());
    auto* f = b.Convert(float_type, v);
    auto* r = b.Binary(core::BinaryOp::kDivide, float_type, f, b.Constant(core::f32(65535.0f)));
    call->Result()->ReplaceAllUsesWith(r->Result());
}

void State::Unpack4x8Unorm(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* x = call->Args()[0];
    // Emits the instructions that zero-extend one byte of x into a u32. Shift 0 works on x
    // directly, which keeps a shift by nothing out of the printed HLSL.
    auto byte = [&](uint32_t shift) -> core::ir::Value* {
        core::ir::Value* shifted = x;
        if (shift != 0) {
            shifted = b.Binary(core::BinaryOp::kShiftRight, U32(), x, b.Constant(core::u32(shift)))
                          ->Result();
        }
        // The shift by 24 leaves only the top byte: it needs no mask.
        if (shift == 24) {
            return shifted;
        }
        return b.Binary(core::BinaryOp::kAnd, U32(), shifted, b.Constant(core::u32(255)))->Result();
    };
    // Separate statements fix the order in which instructions are emitted, since C++ leaves the
    // evaluation order of function arguments open. Input 0xff000000 gives (0, 0, 0, 255), then (0,
    // 0, 0, 1).
    core::ir::Value* c0 = byte(0);
    core::ir::Value* c1 = byte(8);
    core::ir::Value* c2 = byte(16);
    core::ir::Value* c3 = byte(24);
    auto* v = b.Construct(ty.vec4(U32()), c0, c1, c2, c3);
    const core::type::Type* float_type = ty.vec4(F32());
    auto* f = b.Convert(float_type, v);
    auto* r = b.Binary(core::BinaryOp::kDivide, float_type, f, b.Constant(core::f32(255.0f)));
    call->Result()->ReplaceAllUsesWith(r->Result());
}

void State::Unpack2x16Snorm(core::ir::CoreBuiltinCall* call) {
    // The signed type makes the later right shift arithmetic; on u32 it would fill with zeros and
    // turn negative halves into large positive values.
    auto* xi = b.Convert(I32(), call->Args()[0]);
    auto* s = b.Binary(core::BinaryOp::kShiftLeft, I32(), xi, b.Constant(core::u32(16)));
    const core::type::Type* int_type = ty.vec2(I32());
    // xi goes in unshifted because its high half is already at the top; the right shift drops the
    // low half beneath it. For 0x80008000 both components become -32768.
    auto* v = b.Construct(int_type, s, xi);
    // The arithmetic shift sign-extends each half: component 0 from bits 0-15, 1 from 16-31.
    auto* e =
        b.Binary(core::BinaryOp::kShiftRight, int_type, v, b.Splat(ty.vec2(U32()), core::u32(16)));
    const core::type::Type* float_type = ty.vec2(F32());
    auto* f = b.Convert(float_type, e);
    auto* d = b.Binary(core::BinaryOp::kDivide, float_type, f, b.Constant(core::f32(32767.0f)));
    // -32768 / 32767 lies below -1.
    b.Call(call->DetachResult(), core::BuiltinFn::kClamp, d, FloatConstant(float_type, -1.0f),
           FloatConstant(float_type, 1.0f));
}

// Same scheme as Unpack2x16Snorm: each byte is moved to the top of its own i32, then a shift by 24
// brings it down with its sign. For 0x00000080 component 0 goes from 0x80000000 to -128 to about
// -1.008 and is clamped to -1; the others are 0.
void State::Unpack4x8Snorm(core::ir::CoreBuiltinCall* call) {
    auto* xi = b.Convert(I32(), call->Args()[0]);
    auto* s24 = b.Binary(core::BinaryOp::kShiftLeft, I32(), xi, b.Constant(core::u32(24)));
    auto* s16 = b.Binary(core::BinaryOp::kShiftLeft, I32(), xi, b.Constant(core::u32(16)));
    auto* s8 = b.Binary(core::BinaryOp::kShiftLeft, I32(), xi, b.Constant(core::u32(8)));
    const core::type::Type* int_type = ty.vec4(I32());
    auto* v = b.Construct(int_type, s24, s16, s8, xi);
    // The arithmetic shift sign-extends each byte: component 0 from bits 0-7 up to component 3
    // from bits 24-31.
    auto* e =
        b.Binary(core::BinaryOp::kShiftRight, int_type, v, b.Splat(ty.vec4(U32()), core::u32(24)));
    const core::type::Type* float_type = ty.vec4(F32());
    auto* f = b.Convert(float_type, e);
    auto* d = b.Binary(core::BinaryOp::kDivide, float_type, f, b.Constant(core::f32(127.0f)));
    // -128 / 127 lies below -1.
    b.Call(call->DetachResult(), core::BuiltinFn::kClamp, d, FloatConstant(float_type, -1.0f),
           FloatConstant(float_type, 1.0f));
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
