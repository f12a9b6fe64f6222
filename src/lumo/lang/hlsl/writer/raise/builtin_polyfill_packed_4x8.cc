// hlsl.BuiltinPolyfill: the packed 4x8 integer builtins on HLSL's int8_t4_packed and
// uint8_t4_packed and their intrinsics (dot4add_*8packed of shader model 6.4, pack_* and unpack_*
// of shader model 6.6). pack4xU8Clamp has no HLSL intrinsic; core.BuiltinPolyfill replaces it
// before this pass.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/hlsl/ir/builtin_call.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

void State::Dot4Packed(core::ir::CoreBuiltinCall* call,
                       hlsl::BuiltinFn fn,
                       const core::type::Type* type) {
    // dot4add_*8packed adds the dot product to its third argument: start from zero. Each call gets
    // its own variable; two in one function share the name until core.RenameConflicts.
    core::ir::Var* accumulator = ZeroedVar(type);
    ir.SetName(accumulator->Result(), "accumulator");
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), fn, call->Args()[0], call->Args()[1],
                                  accumulator->Result());
}

void State::Pack4x8Integer(core::ir::CoreBuiltinCall* call,
                           hlsl::BuiltinFn fn,
                           const core::type::Type* packed_type) {
    auto* p = b.Call<hlsl::ir::BuiltinCall>(packed_type, fn, call->Args()[0]);
    auto* c = b.Call<hlsl::ir::BuiltinCall>(U32(), hlsl::BuiltinFn::kConvert, p);
    call->Result()->ReplaceAllUsesWith(c->Result());
}

void State::Unpack4x8Integer(core::ir::CoreBuiltinCall* call,
                             hlsl::BuiltinFn fn,
                             const core::type::Type* packed_type) {
    auto* c =
        b.Call<hlsl::ir::BuiltinCall>(packed_type, hlsl::BuiltinFn::kConvert, call->Args()[0]);
    c->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{packed_type});
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), fn, c);
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
