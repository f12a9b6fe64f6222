// hlsl.BuiltinPolyfill: the entry, the walk that collects the work and the dispatch.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"

#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace builtin_polyfill {

State::CallRewrite State::RewriteFor(core::BuiltinFn fn) {
    switch (fn) {
        case core::BuiltinFn::kCountOneBits:
        case core::BuiltinFn::kReverseBits:
        case core::BuiltinFn::kSubgroupAnd:
        case core::BuiltinFn::kSubgroupOr:
        case core::BuiltinFn::kSubgroupXor:
            return
                [](State& s, core::ir::CoreBuiltinCall* call) { return s.SignedIntegerWrap(call); };
        case core::BuiltinFn::kQuantizeToF16:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.QuantizeToF16(call);
                return true;
            };
        case core::BuiltinFn::kSelect:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.Select(call);
                return true;
            };
        case core::BuiltinFn::kSign:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.Sign(call);
                return true;
            };
        case core::BuiltinFn::kTrunc:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.Trunc(call);
                return true;
            };
        case core::BuiltinFn::kTextureDimensions:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureDimensions(call);
                return true;
            };
        case core::BuiltinFn::kTextureGather:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureGather(call);
                return true;
            };
        case core::BuiltinFn::kTextureGatherCompare:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureGatherCompare(call);
                return true;
            };
        case core::BuiltinFn::kTextureNumLayers:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureNumLayers(call);
                return true;
            };
        case core::BuiltinFn::kTextureNumLevels:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureNumLevels(call);
                return true;
            };
        case core::BuiltinFn::kTextureNumSamples:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureNumSamples(call);
                return true;
            };
        case core::BuiltinFn::kTextureSample:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureSample(call);
                return true;
            };
        case core::BuiltinFn::kTextureSampleBias:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureSampleBias(call);
                return true;
            };
        case core::BuiltinFn::kTextureSampleCompare:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureSampleCompare(call, hlsl::BuiltinFn::kSampleCmp);
                return true;
            };
        case core::BuiltinFn::kTextureSampleCompareLevel:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureSampleCompare(call, hlsl::BuiltinFn::kSampleCmpLevelZero);
                return true;
            };
        case core::BuiltinFn::kTextureSampleGrad:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureSampleGrad(call);
                return true;
            };
        case core::BuiltinFn::kTextureSampleLevel:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureSampleLevel(call);
                return true;
            };
        case core::BuiltinFn::kTextureStore:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureStore(call);
                return true;
            };
        case core::BuiltinFn::kTextureLoad:
            return [](State& s, core::ir::CoreBuiltinCall* call) {
                s.TextureLoad(call);
                return true;
            };
        // The atomics, packing and unpacking, frexp and modf, the inverse hyperbolic functions
        // and the subgroup scans and shuffles join here with their handlers. Every other builtin
        // is left to the printer.
        default:
            return nullptr;
    }
}

void State::Process() {
    // One walk in creation order (destroyed instructions are skipped), nothing rewritten during
    // it, so no instruction a rewrite makes is ever visited. Both classes are final: As<> tests
    // the exact class.
    Vector<core::ir::Bitcast*, 4> bitcast_worklist;
    Vector<core::ir::CoreBuiltinCall*, 4> call_worklist;
    for (core::ir::Instruction* inst : ir.Instructions()) {
        if (auto* bitcast = inst->As<core::ir::Bitcast>()) {
            bitcast_worklist.Push(bitcast);
        } else if (auto* call = inst->As<core::ir::CoreBuiltinCall>()) {
            if (RewriteFor(call->Func()) != nullptr) {
                call_worklist.Push(call);
            }
        }
    }

    for (core::ir::Bitcast* bitcast : bitcast_worklist) {
        core::ir::Value* arg = bitcast->Args()[0];
        const core::type::Type* src_type = arg->Type();
        const core::type::Type* dst_type = bitcast->Result()->Type();
        if (src_type == dst_type) {
            bitcast->Result()->ReplaceAllUsesWith(arg);
            bitcast->Destroy();
            continue;
        }
        b.InsertBefore(bitcast, [&] {
            if (src_type->DeepestElement()->Is<core::type::F16>()) {
                BitcastFromF16(bitcast);
            } else if (dst_type->DeepestElement()->Is<core::type::F16>()) {
                BitcastToF16(bitcast);
            } else {
                Bitcast(bitcast);
            }
        });
        bitcast->Destroy();
    }

    for (core::ir::CoreBuiltinCall* call : call_worklist) {
        CallRewrite rewrite = RewriteFor(call->Func());
        if (rewrite == nullptr) {
            LUMO_UNREACHABLE();
        }
        bool replaced = false;
        b.InsertBefore(call, [&] { replaced = rewrite(*this, call); });
        if (replaced) {
            call->Destroy();
        }
    }
}

const core::type::Texture* State::TextureTypeOf(core::ir::Value* value) {
    auto* tex_type = value->Type()->As<core::type::Texture>();
    LUMO_ASSERT(tex_type);
    return tex_type;
}

}  // namespace builtin_polyfill

Result<SuccessType> BuiltinPolyfill(core::ir::Module& module) {
    auto valid = core::ir::ValidateBeforePass(
        module, "hlsl.BuiltinPolyfill",
        core::ir::Capabilities{core::ir::Capability::kAllowPointersAndHandlesInStructures});
    if (valid != Success) {
        return valid;
    }
    builtin_polyfill::State{module}.Process();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
