// hlsl.BuiltinPolyfill: bitcasts from and to f16 data, which HLSL cannot reinterpret, through
// helper functions that pack and unpack the halves with f32tof16 and f16tof32. Element 2k of the
// f16 vector is bits 0-15 of 32-bit word k and element 2k+1 bits 16-31.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

// Finds or builds the helper for this pair of types, then calls it in place of the bitcast. Two
// bitcasts from vec2<f16> to u32 share one helper, while one from vec2<f16> to i32 gets its own,
// since the result type is part of the key. The call takes over the bitcast's result value, so its
// users need no change.
void State::BitcastFromF16(core::ir::Bitcast* bitcast) {
    const core::type::Type* src_type = bitcast->Args()[0]->Type();
    const core::type::Type* dst_type = bitcast->Result()->Type();
    core::ir::Function* fn = bitcast_funcs.GetOrAdd(BitcastTypePair{src_type, dst_type}, [&] {
        return BuildBitcastFromF16(src_type, dst_type);
    });
    b.Call(bitcast->DetachResult(), fn, bitcast->Args()[0]);
}

// Mirrors BitcastFromF16 and shares its map. The two directions cannot collide there, because the
// key is ordered: source type first, result type second.
void State::BitcastToF16(core::ir::Bitcast* bitcast) {
    const core::type::Type* src_type = bitcast->Args()[0]->Type();
    const core::type::Type* dst_type = bitcast->Result()->Type();
    core::ir::Function* fn = bitcast_funcs.GetOrAdd(
        BitcastTypePair{src_type, dst_type}, [&] { return BuildBitcastToF16(src_type, dst_type); });
    b.Call(bitcast->DetachResult(), fn, bitcast->Args()[0]);
}

// Builds the helper that packs each pair of halves into one 32-bit word and then reinterprets the
// words as the result type. For vec2<f16>(1.0, 2.0) the halves are 0x3c00 and 0x4000, and the
// packed word is 0x40003c00.
core::ir::Function* State::BuildBitcastFromF16(const core::type::Type* src_type,
                                               const core::type::Type* dst_type) {
    LUMO_ASSERT(src_type->Is<core::type::Vector>());
    uint32_t width = src_type->As<core::type::Vector>()->Width();
    core::ir::Function* fn = b.Function(dst_type);
    ir.SetName(fn, ir.symbols.New("lumo_bitcast_from_f16"));
    auto* src = b.FunctionParam("src", src_type);
    fn->SetParams({src});
    b.Append(fn->Block(), [&] {
        // F32tof16 takes 32-bit floats, so the halves are widened first; f32 represents every
        // finite f16 value exactly, so widening does not round them.
        auto* as_f32 = b.Convert(ty.vec(F32(), width), src);
        auto* halves =
            b.Call<hlsl::ir::BuiltinCall>(ty.vec(U32(), width), hlsl::BuiltinFn::kF32tof16, as_f32);
        core::ir::Value* r = b.Let("r", halves)->Result();
        // (r[lo] & 0xffff) | ((r[hi] & 0xffff) << 16)
        auto word = [&](uint32_t lo, uint32_t hi) -> core::ir::Value* {
            // The mask keeps anything above bit 15 of the low element out of the bits that the
            // high element fills.
            auto* lo_bits = b.Binary(core::BinaryOp::kAnd, U32(), b.Swizzle(U32(), r, {lo}),
                                     b.Constant(core::u32(0xffff)));
            auto* hi_bits = b.Binary(core::BinaryOp::kAnd, U32(), b.Swizzle(U32(), r, {hi}),
                                     b.Constant(core::u32(0xffff)));
            auto* shifted =
                b.Binary(core::BinaryOp::kShiftLeft, U32(), hi_bits, b.Constant(core::u32(16)));
            return b.Binary(core::BinaryOp::kOr, U32(), lo_bits, shifted)->Result();
        };
        core::ir::Value* packed = nullptr;
        switch (width) {
            case 2:
                packed = word(0, 1);
                break;
            case 4: {
                // Separate statements fix the order in which the two words' instructions are
                // appended; as nested call arguments their order would be unspecified.
                core::ir::Value* lo = word(0, 1);
                core::ir::Value* hi = word(2, 3);
                packed = b.Construct(ty.vec2(U32()), lo, hi)->Result();
                break;
            }
            // Only whole words can be formed: three halves would be 48 bits.
            default:
                LUMO_UNREACHABLE();
        }
        // The element type alone picks the reinterpretation, because packed already has the
        // result's shape: u32 for two halves, vec2<u32> for four.
        const core::type::Type* element = dst_type->DeepestElement();
        core::ir::Value* result = nullptr;
        if (element->Is<core::type::F32>()) {
            result = b.Call<hlsl::ir::BuiltinCall>(dst_type, hlsl::BuiltinFn::kAsfloat, packed)
                         ->Result();
        } else if (element->Is<core::type::I32>()) {
            result =
                b.Call<hlsl::ir::BuiltinCall>(dst_type, hlsl::BuiltinFn::kAsint, packed)->Result();
        } else if (element->Is<core::type::U32>()) {
            result = packed;
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << element->TypeInfo().name;
        }
        b.Return(fn, result);
    });
    return fn;
}

// Builds the inverse helper: each 32-bit word is split into its low and high 16 bits, F16tof32
// decodes both, and the values are narrowed to the result's element type. The word 0x40003c00
// gives 0x3c00 and 0x4000, hence vec2<f16>(1.0, 2.0).
core::ir::Function* State::BuildBitcastToF16(const core::type::Type* src_type,
                                             const core::type::Type* dst_type) {
    LUMO_ASSERT(dst_type->Is<core::type::Vector>());
    auto* dst_vec = dst_type->As<core::type::Vector>();
    const core::type::Type* half = dst_vec->Type();
    // Both types follow the source's width, so one sequence of operations handles a single word or
    // a vector of words component by component.
    const core::type::Type* uint_type = ty.MatchWidth(U32(), src_type);
    const core::type::Type* float_type = ty.MatchWidth(F32(), src_type);
    bool src_is_vector = src_type->Is<core::type::Vector>();

    core::ir::Function* fn = b.Function(dst_type);
    ir.SetName(fn, ir.symbols.New("lumo_bitcast_to_f16"));
    auto* src = b.FunctionParam("src", src_type);
    fn->SetParams({src});
    b.Append(fn->Block(), [&] {
        const core::type::Type* element = src_type->DeepestElement();
        core::ir::Value* v = nullptr;
        if (element->Is<core::type::U32>()) {
            v = b.Let("v", src)->Result();
        } else if (element->IsAnyOf<core::type::I32, core::type::F32>()) {
            // The mask and shift below need the raw bits as unsigned integers; a float has no
            // bitwise operators.
            v = b.Let("v", b.Call<hlsl::ir::BuiltinCall>(uint_type, hlsl::BuiltinFn::kAsuint, src))
                    ->Result();
        } else {
            LUMO_ICE() << "Switch() matched no cases. Type: " << element->TypeInfo().name;
        }
        core::ir::Value* mask = nullptr;
        core::ir::Value* shift = nullptr;
        // Mask and shift amount must have the same shape as v, so a vector source needs them
        // splatted.
        if (src_is_vector) {
            mask = b.Let("mask", b.Splat(uint_type, core::u32(0xffff)))->Result();
            shift = b.Let("shift", b.Splat(uint_type, core::u32(16)))->Result();
        } else {
            mask = b.Constant(core::u32(0xffff));
            shift = b.Constant(core::u32(16));
        }
        auto* low_bits = b.Binary(core::BinaryOp::kAnd, uint_type, v, mask);
        core::ir::Value* t_low =
            b.Let("t_low",
                  b.Call<hlsl::ir::BuiltinCall>(float_type, hlsl::BuiltinFn::kF16tof32, low_bits))
                ->Result();
        // Shifting first brings bits 16-31 down to where F16tof32 reads its input.
        auto* high_shifted = b.Binary(core::BinaryOp::kShiftRight, uint_type, v, shift);
        auto* high_bits = b.Binary(core::BinaryOp::kAnd, uint_type, high_shifted, mask);
        core::ir::Value* t_high =
            b.Let("t_high",
                  b.Call<hlsl::ir::BuiltinCall>(float_type, hlsl::BuiltinFn::kF16tof32, high_bits))
                ->Result();
        core::ir::Value* result = nullptr;
        if (!src_is_vector) {
            // Built one by one: the order of evaluation of call arguments is unspecified.
            auto* low = b.Convert(half, t_low);
            auto* high = b.Convert(half, t_high);
            result = b.Construct(dst_type, low, high)->Result();
        } else {
            // The vectors t_low and t_high hold one half of every word, so their components must
            // be interleaved to restore element order. From vec2<u32>(0x40003c00, 0x44004200),
            // t_low is (1.0, 3.0) and t_high is (2.0, 4.0), giving (1.0, 2.0, 3.0, 4.0).
            auto* low_x = b.Convert(half, b.Swizzle(F32(), t_low, {0u}));
            auto* high_x = b.Convert(half, b.Swizzle(F32(), t_high, {0u}));
            uint32_t dst_width = dst_vec->Width();
            LUMO_ASSERT(dst_width == 2 || dst_width == 4);
            auto* low_y = b.Convert(half, b.Swizzle(F32(), t_low, {1u}));
            auto* high_y = b.Convert(half, b.Swizzle(F32(), t_high, {1u}));
            result = b.Construct(dst_type, low_x, high_x, low_y, high_y)->Result();
        }
        b.Return(fn, result);
    });
    return fn;
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
