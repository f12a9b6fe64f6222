// hlsl.BuiltinPolyfill: the atomic builtins on workgroup memory as HLSL Interlocked calls, which
// return nothing and write the previous value through their last argument.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

void State::AtomicLoad(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* ptr = call->Args()[0];
    const core::type::Type* type = call->Result()->Type();
    core::ir::Var* tmp = ZeroedVar(type);
    // An OR with zero reads the value without changing it.
    b.Call<hlsl::ir::BuiltinCall>(Void(), hlsl::BuiltinFn::kInterlockedOr, ptr, b.Zero(type),
                                  tmp->Result());
    b.Append(ir.CreateInstruction<core::ir::Load>(call->DetachResult(), tmp->Result()));
}

void State::AtomicStore(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* ptr = call->Args()[0];
    core::ir::Value* value = call->Args()[1];
    // The exchange's previous value is written to the temporary and never read.
    core::ir::Var* tmp = ZeroedVar(value->Type());
    b.Call<hlsl::ir::BuiltinCall>(Void(), hlsl::BuiltinFn::kInterlockedExchange, ptr, value,
                                  tmp->Result());
}

void State::AtomicSub(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* ptr = call->Args()[0];
    core::ir::Value* value = call->Args()[1];
    const core::type::Type* type = value->Type();
    core::ir::Var* tmp = ZeroedVar(type);
    // There is no InterlockedSub: add the negation, which wraps as the atomic does.
    auto* negated = b.Binary(core::BinaryOp::kSubtract, type, b.Zero(type), value);
    b.Call<hlsl::ir::BuiltinCall>(Void(), hlsl::BuiltinFn::kInterlockedAdd, ptr, negated,
                                  tmp->Result());
    b.Append(ir.CreateInstruction<core::ir::Load>(call->DetachResult(), tmp->Result()));
}

void State::Interlocked(core::ir::CoreBuiltinCall* call, hlsl::BuiltinFn fn) {
    core::ir::Value* ptr = call->Args()[0];
    core::ir::Value* value = call->Args()[1];
    core::ir::Var* tmp = ZeroedVar(value->Type());
    b.Call<hlsl::ir::BuiltinCall>(Void(), fn, ptr, value, tmp->Result());
    b.Append(ir.CreateInstruction<core::ir::Load>(call->DetachResult(), tmp->Result()));
}

void State::AtomicCompareExchangeWeak(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* ptr = call->Args()[0];
    core::ir::Value* cmp = call->Args()[1];
    core::ir::Value* value = call->Args()[2];
    const core::type::Type* type = cmp->Type();
    core::ir::Var* tmp = ZeroedVar(type);
    b.Call<hlsl::ir::BuiltinCall>(Void(), hlsl::BuiltinFn::kInterlockedCompareExchange, ptr, cmp,
                                  value, tmp->Result());
    // WGSL's result: the previous value and whether it matched (and so was exchanged).
    auto* old = b.Load(tmp);
    auto* exchanged = b.Binary(core::BinaryOp::kEqual, Bool(), old, cmp);
    b.Construct(call->DetachResult(), old, exchanged);
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
