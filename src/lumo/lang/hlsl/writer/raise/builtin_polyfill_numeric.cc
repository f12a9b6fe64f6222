// hlsl.BuiltinPolyfill: bitcasts without f16 data and the numeric builtins whose HLSL forms
// differ in type or semantics.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/core/constant/splat.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/lang/hlsl/ir/ternary.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

void State::Bitcast(core::ir::Bitcast* bitcast) {
    const core::type::Type* element = bitcast->Result()->Type()->DeepestElement();
    if (element == nullptr) {
        LUMO_ICE() << "Switch() passed nullptr";
    }
    hlsl::BuiltinFn fn = hlsl::BuiltinFn::kNone;
    if (element->Is<core::type::I32>()) {
        fn = hlsl::BuiltinFn::kAsint;
    } else if (element->Is<core::type::U32>()) {
        fn = hlsl::BuiltinFn::kAsuint;
    } else if (element->Is<core::type::F32>()) {
        fn = hlsl::BuiltinFn::kAsfloat;
    } else {
        LUMO_ICE() << "Switch() matched no cases. Type: " << element->TypeInfo().name;
    }
    core::ir::Value* arg = bitcast->Args()[0];
    // A splat constant prints as a swizzle of a scalar ("(1u).xxx"); the reinterpreting
    // intrinsics get the vector built in full instead.
    if (arg->Type()->IsIntegerVector()) {
        if (auto* c = arg->As<core::ir::Constant>(); c && c->Value()->Is<core::constant::Splat>()) {
            arg = b.Construct(arg->Type(), arg)->Result();
        }
    }
    b.Call<hlsl::ir::BuiltinCall>(bitcast->DetachResult(), fn, arg);
}

bool State::SignedIntegerWrap(core::ir::CoreBuiltinCall* call) {
    LUMO_ASSERT(call->Args().Length() == 1);
    core::ir::Value* arg = call->Args()[0];
    const core::type::Type* arg_type = arg->Type()->UnwrapRef();
    if (!arg_type->IsSignedIntegerScalarOrVector()) {
        return false;
    }
    // HLSL's countbits, reversebits and WaveActiveBit* are defined on uint only.
    const core::type::Type* uint_type = ty.MatchWidth(U32(), call->Result()->Type());
    if (arg_type->IsSignedIntegerVector() && arg->Is<core::ir::Constant>()) {
        arg = b.Let("arg", arg)->Result();
    }
    auto* as_uint = b.Call<hlsl::ir::BuiltinCall>(uint_type, hlsl::BuiltinFn::kAsuint, arg);
    auto* inner = b.Call(uint_type, call->Func(), as_uint);
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kAsint, inner);
    return true;
}

void State::QuantizeToF16(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* uint_type = ty.MatchWidth(U32(), call->Result()->Type());
    auto* half_bits = b.Call<hlsl::ir::BuiltinCall>(uint_type, hlsl::BuiltinFn::kF32tof16, x);
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kF16tof32, half_bits);
}

void State::Select(core::ir::CoreBuiltinCall* call) {
    // The ternary keeps select()'s operand order: false value, true value, condition.
    Vector<core::ir::Value*, 3> args{call->Args()[0], call->Args()[1], call->Args()[2]};
    b.Append(ir.CreateInstruction<hlsl::ir::Ternary>(call->DetachResult(), args));
}

void State::Sign(core::ir::CoreBuiltinCall* call) {
    // HLSL's sign returns int whatever its argument's type.
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* int_type = ty.MatchWidth(I32(), x->Type());
    if (int_type == x->Type()) {
        b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kSign, x);
        return;
    }
    auto* s = b.Call<hlsl::ir::BuiltinCall>(int_type, hlsl::BuiltinFn::kSign, x);
    b.Convert(call->DetachResult(), s);
}

void State::Trunc(core::ir::CoreBuiltinCall* call) {
    // Rounding toward zero: the ceiling of a negative value, the floor of any other (-0.0 and
    // NaN included, whose floor is themselves).
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* type = call->Result()->Type();
    auto* lo = b.Call(type, core::BuiltinFn::kFloor, x);
    auto* hi = b.Call(type, core::BuiltinFn::kCeil, x);
    auto* neg = b.Binary(core::BinaryOp::kLessThan, ty.MatchWidth(Bool(), type), x, b.Zero(type));
    Vector<core::ir::Value*, 3> args{lo->Result(), hi->Result(), neg->Result()};
    b.Append(ir.CreateInstruction<hlsl::ir::Ternary>(call->DetachResult(), args));
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
