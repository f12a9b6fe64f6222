// hlsl.BuiltinPolyfill: the subgroup inclusive scans and relative shuffles, which HLSL's wave
// intrinsics lack: an exclusive scan combined with the own value, a read at a computed lane.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/hlsl/ir/builtin_call.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

void State::SubgroupInclusive(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* x = call->Args()[0];
    const core::type::Type* type = call->Result()->Type();
    core::BuiltinFn exclusive = core::BuiltinFn::kNone;
    core::BinaryOp op = core::BinaryOp::kAdd;
    if (call->Func() == core::BuiltinFn::kSubgroupInclusiveAdd) {
        exclusive = core::BuiltinFn::kSubgroupExclusiveAdd;
        op = core::BinaryOp::kAdd;
    } else if (call->Func() == core::BuiltinFn::kSubgroupInclusiveMul) {
        exclusive = core::BuiltinFn::kSubgroupExclusiveMul;
        op = core::BinaryOp::kMultiply;
    } else {
        LUMO_UNREACHABLE();
    }
    auto* scan = b.Call(type, exclusive, x);
    auto* combined = b.Binary(op, type, scan, x);
    call->Result()->ReplaceAllUsesWith(combined->Result());
}

void State::SubgroupShuffle(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* value = call->Args()[0];
    core::ir::Value* delta = call->Args()[1];
    auto* lane_index = b.Call<hlsl::ir::BuiltinCall>(U32(), hlsl::BuiltinFn::kWaveGetLaneIndex);
    // u32 arithmetic without clamping: a lane outside the subgroup reads an undefined value, as
    // WGSL allows for a delta that leaves it.
    core::BinaryOp op = core::BinaryOp::kXor;
    if (call->Func() == core::BuiltinFn::kSubgroupShuffleXor) {
        op = core::BinaryOp::kXor;
    } else if (call->Func() == core::BuiltinFn::kSubgroupShuffleUp) {
        op = core::BinaryOp::kSubtract;
    } else if (call->Func() == core::BuiltinFn::kSubgroupShuffleDown) {
        op = core::BinaryOp::kAdd;
    } else {
        LUMO_UNREACHABLE();
    }
    auto* lane = b.Binary(op, U32(), lane_index, delta);
    b.Call<hlsl::ir::BuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kWaveReadLaneAt, value,
                                  lane);
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
