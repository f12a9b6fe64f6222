// hlsl.BuiltinPolyfill: frexp and modf, whose WGSL forms return a structure of two parts while
// HLSL's return one part and write the other through an out-parameter.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

void State::Modf(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* type = x->Type();
    core::ir::Var* whole =
        b.Var(ty.ptr(core::AddressSpace::kFunction, type, core::Access::kReadWrite));
    // The load stands in the out-parameter position: HLSL writes the whole part there.
    auto* out = b.Load(whole);
    auto* fract = b.Call<hlsl::ir::BuiltinCall>(type, hlsl::BuiltinFn::kModf, x, out);
    auto* whole_value = b.Load(whole);
    b.Construct(call->DetachResult(), fract, whole_value);
}

void State::Frexp(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* type = x->Type();
    core::ir::Var* exp =
        b.Var(ty.ptr(core::AddressSpace::kFunction, type, core::Access::kReadWrite));
    // The load stands in the out-parameter position: HLSL writes the exponent there, as a float.
    auto* out = b.Load(exp);
    auto* mantissa = b.Call<hlsl::ir::BuiltinCall>(type, hlsl::BuiltinFn::kFrexp, x, out);
    // HLSL's frexp may return the mantissa's magnitude (FXC does); WGSL's carries x's sign.
    const core::type::Type* int_type = ty.MatchWidth(I32(), type);
    core::ir::Value* sign =
        b.Call<hlsl::ir::BuiltinCall>(int_type, hlsl::BuiltinFn::kSign, x)->Result();
    if (int_type != type) {
        sign = b.Convert(type, sign)->Result();
    }
    auto* fract = b.Binary(core::BinaryOp::kMultiply, type, sign, mantissa);
    auto* exp_value = b.Load(exp);
    auto* exp_int = b.Convert(int_type, exp_value);
    b.Construct(call->DetachResult(), fract, exp_int);
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
