// hlsl.BuiltinPolyfill: acosh, asinh and atanh, which HLSL lacks, in their logarithmic forms,
// inline at the call.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

// For x = 1.25 the root is sqrt(0.5625) = 0.75, and log(2.0) is about 0.693. At the lower end of
// the domain, x = 1, the root is 0 and the result log(1) = 0.
void State::Acosh(core::ir::CoreBuiltinCall* call) {
    // log(x + sqrt(x * x - 1))
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* type = call->Result()->Type();
    core::ir::Constant* one = FloatConstant(type, 1.0f);
    auto* sq = b.Binary(core::BinaryOp::kMultiply, type, x, x);
    auto* sub = b.Binary(core::BinaryOp::kSubtract, type, sq, one);
    auto* root = b.Call(type, core::BuiltinFn::kSqrt, sub);
    auto* sum = b.Binary(core::BinaryOp::kAdd, type, x, root);
    // The new log takes over the call's own result value, so its users need no change. This comes
    // last, after the type has been read from that result.
    b.Call(call->DetachResult(), core::BuiltinFn::kLog, sum);
}

// The radicand is at least 1, so the root is defined for negative x too. For x = 0.75 it is 1.25,
// giving log(2.0).
void State::Asinh(core::ir::CoreBuiltinCall* call) {
    // log(x + sqrt(x * x + 1))
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* type = call->Result()->Type();
    core::ir::Constant* one = FloatConstant(type, 1.0f);
    auto* sq = b.Binary(core::BinaryOp::kMultiply, type, x, x);
    auto* add = b.Binary(core::BinaryOp::kAdd, type, sq, one);
    auto* root = b.Call(type, core::BuiltinFn::kSqrt, add);
    auto* sum = b.Binary(core::BinaryOp::kAdd, type, x, root);
    b.Call(call->DetachResult(), core::BuiltinFn::kLog, sum);
}

// For x = 0.6 the quotient is 1.6 / 0.4 = 4, and log(4) * 0.5 is about 0.693.
void State::Atanh(core::ir::CoreBuiltinCall* call) {
    // log((1 + x) / (1 - x)) * 0.5
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* type = call->Result()->Type();
    core::ir::Constant* one = FloatConstant(type, 1.0f);
    core::ir::Constant* half = FloatConstant(type, 0.5f);
    auto* num = b.Binary(core::BinaryOp::kAdd, type, one, x);
    auto* den = b.Binary(core::BinaryOp::kSubtract, type, one, x);
    auto* quotient = b.Binary(core::BinaryOp::kDivide, type, num, den);
    auto* l = b.Call(type, core::BuiltinFn::kLog, quotient);
    auto* product = b.Binary(core::BinaryOp::kMultiply, type, l, half);
    // Here the last step is a multiplication with a result of its own, so the users are redirected
    // to it instead.
    call->Result()->ReplaceAllUsesWith(product->Result());
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
