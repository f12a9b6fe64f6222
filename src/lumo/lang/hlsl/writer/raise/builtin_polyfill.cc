// hlsl.BuiltinPolyfill: the entry, the walk that collects the work and the dispatch.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise {

namespace builtin_polyfill {

// Rewrites core builtin calls and bitcasts into forms that suit HLSL. This function maps a builtin
// to a small forwarding lambda, or to null if the call is to stay. Process() asks it twice, once
// to choose which calls to collect and once to fetch the rewrite, so both steps follow the same
// table. Bitcasts are handled before calls; replacements are inserted in front of the old
// instruction, which is then destroyed unless a rewrite reports that it kept the call. The small
// helpers further down make constants, zeroed variables and texture type lookups, and the entry
// function validates the module before any of this starts.
State::CallRewrite State::RewriteFor(core::BuiltinFn fn) {
    // The family picks the inner switch, which is why the As... results are dereferenced without a
    // test. None of the switches has a default, so with switch warnings enabled a new enumerator
    // is pointed out by the compiler instead of quietly ending at the null below.
    switch (core::FamilyOf(fn)) {
        case core::BuiltinFamily::kLogical:
            switch (*core::AsLogical(fn)) {
                case core::LogicalBuiltin::kSelect:
                    // The lambda captures nothing and gets the state as an argument. Returning
                    // true tells Process() that the call has been replaced and can be destroyed;
                    // most entries below follow this pattern.
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Select(call);
                        return true;
                    };
                // HLSL has all and any of its own, so these calls remain. Null keeps them out of
                // the worklist.
                case core::LogicalBuiltin::kAll:
                case core::LogicalBuiltin::kAny:
                    return nullptr;
            }
            break;
        case core::BuiltinFamily::kNumeric:
            switch (*core::AsNumeric(fn)) {
                case core::NumericBuiltin::kQuantizeToF16:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.QuantizeToF16(call);
                        return true;
                    };
                case core::NumericBuiltin::kSign:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Sign(call);
                        return true;
                    };
                // Besides calls written in the shader, this catches the trunc calls that
                // hlsl.BinaryPolyfill emits for floating-point remainders, provided that pass has
                // run first.
                case core::NumericBuiltin::kTrunc:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Trunc(call);
                        return true;
                    };
                // WGSL's frexp returns a structure with both parts, while HLSL's returns one part
                // and writes the other through an out parameter. The same holds for modf below.
                case core::NumericBuiltin::kFrexp:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Frexp(call);
                        return true;
                    };
                case core::NumericBuiltin::kModf:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Modf(call);
                        return true;
                    };
                // Listed one by one instead of through a default, so that leaving a builtin alone
                // is a visible choice.
                case core::NumericBuiltin::kAbs:
                case core::NumericBuiltin::kCeil:
                case core::NumericBuiltin::kClamp:
                case core::NumericBuiltin::kFloor:
                case core::NumericBuiltin::kFma:
                case core::NumericBuiltin::kFract:
                case core::NumericBuiltin::kLdexp:
                case core::NumericBuiltin::kMax:
                case core::NumericBuiltin::kMin:
                case core::NumericBuiltin::kMix:
                case core::NumericBuiltin::kRound:
                case core::NumericBuiltin::kSaturate:
                case core::NumericBuiltin::kSmoothstep:
                case core::NumericBuiltin::kStep:
                    return nullptr;
            }
            break;
        case core::BuiltinFamily::kTranscendental:
            switch (*core::AsTranscendental(fn)) {
                // HLSL has no inverse hyperbolic functions, so these three need an expansion; the
                // other functions of the family keep their calls.
                case core::TranscendentalBuiltin::kAcosh:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Acosh(call);
                        return true;
                    };
                case core::TranscendentalBuiltin::kAsinh:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Asinh(call);
                        return true;
                    };
                case core::TranscendentalBuiltin::kAtanh:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Atanh(call);
                        return true;
                    };
                case core::TranscendentalBuiltin::kAcos:
                case core::TranscendentalBuiltin::kAsin:
                case core::TranscendentalBuiltin::kAtan:
                case core::TranscendentalBuiltin::kAtan2:
                case core::TranscendentalBuiltin::kCos:
                case core::TranscendentalBuiltin::kCosh:
                case core::TranscendentalBuiltin::kDegrees:
                case core::TranscendentalBuiltin::kExp:
                case core::TranscendentalBuiltin::kExp2:
                case core::TranscendentalBuiltin::kInverseSqrt:
                case core::TranscendentalBuiltin::kLog:
                case core::TranscendentalBuiltin::kLog2:
                case core::TranscendentalBuiltin::kPow:
                case core::TranscendentalBuiltin::kRadians:
                case core::TranscendentalBuiltin::kSin:
                case core::TranscendentalBuiltin::kSinh:
                case core::TranscendentalBuiltin::kSqrt:
                case core::TranscendentalBuiltin::kTan:
                case core::TranscendentalBuiltin::kTanh:
                    return nullptr;
            }
            break;
        case core::BuiltinFamily::kBits:
            switch (*core::AsBits(fn)) {
                // HLSL defines countbits and reversebits on unsigned integers. The method's own
                // answer is passed on here instead of a fixed true: on false the call stays in the
                // module, so being collected does not yet mean being replaced.
                case core::BitsBuiltin::kCountOneBits:
                case core::BitsBuiltin::kReverseBits:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        return s.SignedIntegerWrap(call);
                    };
                // These have no rewrite in this table, so a call that reaches this pass goes
                // through it unchanged.
                case core::BitsBuiltin::kCountLeadingZeros:
                case core::BitsBuiltin::kCountTrailingZeros:
                case core::BitsBuiltin::kExtractBits:
                case core::BitsBuiltin::kFirstLeadingBit:
                case core::BitsBuiltin::kFirstTrailingBit:
                case core::BitsBuiltin::kInsertBits:
                    return nullptr;
            }
            break;
        case core::BuiltinFamily::kPackedDot:
            switch (*core::AsPackedDot(fn)) {
                // The signed and unsigned dot products share one method and differ in the
                // intrinsic and the integer type handed to it. The two have to match: the I8
                // intrinsic goes with i32 and the U8 one with u32.
                case core::PackedDotBuiltin::kDot4I8Packed:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Dot4Packed(call, hlsl::BuiltinFn::kDot4addI8packed, s.I32());
                        return true;
                    };
                case core::PackedDotBuiltin::kDot4U8Packed:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Dot4Packed(call, hlsl::BuiltinFn::kDot4addU8packed, s.U32());
                        return true;
                    };
            }
            break;
        case core::BuiltinFamily::kPack:
            switch (*core::AsPack(fn)) {
                // The float, snorm and unorm packings each have their own method, while the
                // integer packings further down share one.
                case core::PackBuiltin::kPack2x16float:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Pack2x16Float(call);
                        return true;
                    };
                case core::PackBuiltin::kPack2x16snorm:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Pack2x16Snorm(call);
                        return true;
                    };
                case core::PackBuiltin::kPack2x16unorm:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Pack2x16Unorm(call);
                        return true;
                    };
                case core::PackBuiltin::kPack4x8snorm:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Pack4x8Snorm(call);
                        return true;
                    };
                case core::PackBuiltin::kPack4x8unorm:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Pack4x8Unorm(call);
                        return true;
                    };
                // The integer packings differ only in the intrinsic and the packed type, so one
                // method serves them all. The packed type's signedness has to agree with the
                // intrinsic's.
                case core::PackBuiltin::kPack4xI8:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Pack4x8Integer(call, hlsl::BuiltinFn::kPackS8, s.Int8T4Packed());
                        return true;
                    };
                case core::PackBuiltin::kPack4xU8:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Pack4x8Integer(call, hlsl::BuiltinFn::kPackU8, s.Uint8T4Packed());
                        return true;
                    };
                // Same packed type as the plain signed packing; only the intrinsic changes, to the
                // one that clamps components to the range -128 to 127 instead of dropping their
                // upper bits.
                case core::PackBuiltin::kPack4xI8Clamp:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Pack4x8Integer(call, hlsl::BuiltinFn::kPackClampS8, s.Int8T4Packed());
                        return true;
                    };
                // Null means that such a call would pass through untouched; the note at the
                // subgroup cases names the pass that deals with it earlier.
                case core::PackBuiltin::kPack4xU8Clamp:
                    return nullptr;
            }
            break;
        case core::BuiltinFamily::kUnpack:
            switch (*core::AsUnpack(fn)) {
                case core::UnpackBuiltin::kUnpack2x16float:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Unpack2x16Float(call);
                        return true;
                    };
                case core::UnpackBuiltin::kUnpack2x16snorm:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Unpack2x16Snorm(call);
                        return true;
                    };
                case core::UnpackBuiltin::kUnpack2x16unorm:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Unpack2x16Unorm(call);
                        return true;
                    };
                case core::UnpackBuiltin::kUnpack4x8snorm:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Unpack4x8Snorm(call);
                        return true;
                    };
                case core::UnpackBuiltin::kUnpack4x8unorm:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Unpack4x8Unorm(call);
                        return true;
                    };
                // The mirror image of the integer packings: the intrinsic widens four bytes to
                // 32-bit components, with sign extension for the signed form. The byte 0xFF
                // becomes -1 here and 255 in the unsigned case below.
                case core::UnpackBuiltin::kUnpack4xI8:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Unpack4x8Integer(call, hlsl::BuiltinFn::kUnpackS8s32, s.Int8T4Packed());
                        return true;
                    };
                case core::UnpackBuiltin::kUnpack4xU8:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Unpack4x8Integer(call, hlsl::BuiltinFn::kUnpackU8u32, s.Uint8T4Packed());
                        return true;
                    };
            }
            break;
        case core::BuiltinFamily::kTexture:
            switch (*core::AsTexture(fn)) {
                // WGSL passes the texture as an ordinary argument, while HLSL calls methods on the
                // texture object, so nearly the whole family needs a rewrite.
                case core::TextureBuiltin::kTextureDimensions:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureDimensions(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureGather:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureGather(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureGatherCompare:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureGatherCompare(call);
                        return true;
                    };
                // HLSL has no separate queries for layers, levels and samples; GetDimensions
                // reports them through out parameters together with the size.
                case core::TextureBuiltin::kTextureNumLayers:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureNumLayers(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureNumLevels:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureNumLevels(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureNumSamples:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureNumSamples(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureSample:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureSample(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureSampleBias:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureSampleBias(call);
                        return true;
                    };
                // Shares its method with the level variant below. SampleCmp chooses the mip level
                // from derivatives, whereas SampleCmpLevelZero reads level 0 and so needs none.
                case core::TextureBuiltin::kTextureSampleCompare:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureSampleCompare(call, hlsl::BuiltinFn::kSampleCmp);
                        return true;
                    };
                case core::TextureBuiltin::kTextureSampleCompareLevel:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureSampleCompare(call, hlsl::BuiltinFn::kSampleCmpLevelZero);
                        return true;
                    };
                case core::TextureBuiltin::kTextureSampleGrad:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureSampleGrad(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureSampleLevel:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureSampleLevel(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureStore:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureStore(call);
                        return true;
                    };
                case core::TextureBuiltin::kTextureLoad:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.TextureLoad(call);
                        return true;
                    };
                // Not rewritten here, so these two stay core calls.
                case core::TextureBuiltin::kTextureSampleBaseClampToEdge:
                case core::TextureBuiltin::kInputAttachmentLoad:
                    return nullptr;
            }
            break;
        case core::BuiltinFamily::kAtomic:
            switch (*core::AsAtomic(fn)) {
                // HLSL has no intrinsic for a plain atomic load or store, so both have methods of
                // their own instead of going through Interlocked().
                case core::AtomicBuiltin::kAtomicLoad:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.AtomicLoad(call);
                        return true;
                    };
                case core::AtomicBuiltin::kAtomicStore:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.AtomicStore(call);
                        return true;
                    };
                // Add, max, min, and, or, xor and exchange take the same route and differ only in
                // the intrinsic passed along.
                case core::AtomicBuiltin::kAtomicAdd:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Interlocked(call, hlsl::BuiltinFn::kInterlockedAdd);
                        return true;
                    };
                // Kept apart from the other arithmetic operations because HLSL offers
                // InterlockedAdd but no subtracting counterpart.
                case core::AtomicBuiltin::kAtomicSub:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.AtomicSub(call);
                        return true;
                    };
                case core::AtomicBuiltin::kAtomicMax:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Interlocked(call, hlsl::BuiltinFn::kInterlockedMax);
                        return true;
                    };
                case core::AtomicBuiltin::kAtomicMin:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Interlocked(call, hlsl::BuiltinFn::kInterlockedMin);
                        return true;
                    };
                case core::AtomicBuiltin::kAtomicAnd:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Interlocked(call, hlsl::BuiltinFn::kInterlockedAnd);
                        return true;
                    };
                case core::AtomicBuiltin::kAtomicOr:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Interlocked(call, hlsl::BuiltinFn::kInterlockedOr);
                        return true;
                    };
                case core::AtomicBuiltin::kAtomicXor:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Interlocked(call, hlsl::BuiltinFn::kInterlockedXor);
                        return true;
                    };
                case core::AtomicBuiltin::kAtomicExchange:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.Interlocked(call, hlsl::BuiltinFn::kInterlockedExchange);
                        return true;
                    };
                // WGSL's result is a structure with the old value and a flag for success, while
                // the HLSL intrinsic hands back only the old value, so this one cannot share
                // Interlocked().
                case core::AtomicBuiltin::kAtomicCompareExchangeWeak:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        s.AtomicCompareExchangeWeak(call);
                        return true;
                    };
            }
            break;
        case core::BuiltinFamily::kSubgroup:
            switch (*core::AsSubgroup(fn)) {
                // HLSL's bitwise wave operations are defined on unsigned integers. As with the bit
                // counting builtins, the method decides whether the call is replaced, and its
                // answer is passed on.
                case core::SubgroupBuiltin::kSubgroupAnd:
                case core::SubgroupBuiltin::kSubgroupOr:
                case core::SubgroupBuiltin::kSubgroupXor:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        return s.SignedIntegerWrap(call);
                    };
                // HLSL's prefix sum and product are exclusive: they leave out the invocation's own
                // value. For the values 3, 4, 5 an exclusive sum gives 0, 3, 7, but the inclusive
                // one asked for is 3, 7, 12.
                case core::SubgroupBuiltin::kSubgroupInclusiveAdd:
                case core::SubgroupBuiltin::kSubgroupInclusiveMul:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        LUMO_ASSERT(call->Args().Length() == 1);
                        s.SubgroupInclusive(call);
                        return true;
                    };
                // HLSL reads from an absolute lane, while these builtins give a mask or a
                // distance. From lane 5, xor with 1 means lane 4, up by 2 means lane 3 and down by
                // 2 means lane 7.
                case core::SubgroupBuiltin::kSubgroupShuffleXor:
                case core::SubgroupBuiltin::kSubgroupShuffleUp:
                case core::SubgroupBuiltin::kSubgroupShuffleDown:
                    return [](State& s, core::ir::CoreBuiltinCall* call) {
                        // The value to read, and the mask or distance.
                        LUMO_ASSERT(call->Args().Length() == 2);
                        s.SubgroupShuffle(call);
                        return true;
                    };
                // Every other builtin is left to the printer (pack4xU8Clamp to core.BuiltinPolyfill
                // before this pass).
                case core::SubgroupBuiltin::kSubgroupBallot:
                case core::SubgroupBuiltin::kSubgroupElect:
                case core::SubgroupBuiltin::kSubgroupBroadcast:
                case core::SubgroupBuiltin::kSubgroupBroadcastFirst:
                case core::SubgroupBuiltin::kSubgroupShuffle:
                case core::SubgroupBuiltin::kSubgroupAdd:
                case core::SubgroupBuiltin::kSubgroupExclusiveAdd:
                case core::SubgroupBuiltin::kSubgroupMul:
                case core::SubgroupBuiltin::kSubgroupExclusiveMul:
                case core::SubgroupBuiltin::kSubgroupMin:
                case core::SubgroupBuiltin::kSubgroupMax:
                case core::SubgroupBuiltin::kSubgroupAll:
                case core::SubgroupBuiltin::kSubgroupAny:
                case core::SubgroupBuiltin::kQuadBroadcast:
                case core::SubgroupBuiltin::kQuadSwapX:
                case core::SubgroupBuiltin::kQuadSwapY:
                case core::SubgroupBuiltin::kQuadSwapDiagonal:
                    return nullptr;
            }
            break;
        // Families without a rewrite go straight to the final null.
        case core::BuiltinFamily::kArray:
        case core::BuiltinFamily::kGeometric:
        case core::BuiltinFamily::kDerivative:
        case core::BuiltinFamily::kSynchronization:
        case core::BuiltinFamily::kSubgroupMatrix:
        case core::BuiltinFamily::kNone:
            break;
    }
    // Also reached through the breaks that follow the inner switches, so a value matching none of
    // their cases counts as having no rewrite.
    return nullptr;
}

// Collects bitcasts and calls into two lists, then works through the bitcasts and after them the
// calls. A rewrite may therefore emit core builtins or bitcasts of its own without having them
// rewritten again; anything it emits must already be in a form that can stay.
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
            // The same lookup that later supplies the rewrite serves as the filter, so calls that
            // are to stay never enter the list.
            if (RewriteFor(call->Func()) != nullptr) {
                call_worklist.Push(call);
            }
        }
    }

    for (core::ir::Bitcast* bitcast : bitcast_worklist) {
        core::ir::Value* arg = bitcast->Args()[0];
        const core::type::Type* src_type = arg->Type();
        const core::type::Type* dst_type = bitcast->Result()->Type();
        // Types are compared by pointer. A cast to the same type changes nothing, so its users
        // take the argument directly, and the loop moves on because the bitcast no longer exists.
        if (src_type == dst_type) {
            bitcast->Result()->ReplaceAllUsesWith(arg);
            bitcast->Destroy();
            continue;
        }
        b.InsertBefore(bitcast, [&] {
            // DeepestElement() looks through vectors, so vec2<f16> counts as f16. A cast from
            // vec2<f16> to f32 takes this branch, one from u32 to vec2<f16> the next, and one from
            // f32 to u32 the last.
            if (src_type->DeepestElement()->Is<core::type::F16>()) {
                BitcastFromF16(bitcast);
            } else if (dst_type->DeepestElement()->Is<core::type::F16>()) {
                BitcastToF16(bitcast);
            } else {
                // Calls the state's method of that name, not the IR class that the worklist holds.
                Bitcast(bitcast);
            }
        });
        // There is no answer to check, unlike for calls: the three helpers must have replaced the
        // uses of the result, and must not destroy the bitcast themselves, since it is still the
        // insertion point.
        bitcast->Destroy();
    }

    for (core::ir::CoreBuiltinCall* call : call_worklist) {
        // Looked up again because the list stores only the calls.
        CallRewrite rewrite = RewriteFor(call->Func());
        // Cannot happen as long as the lookup depends on nothing but the builtin, since the same
        // test let the call into the list.
        if (rewrite == nullptr) {
            LUMO_UNREACHABLE();
        }
        bool replaced = false;
        // The answer is carried out of the callback through a local, and the call is destroyed
        // only after insertion in front of it has ended.
        b.InsertBefore(call, [&] { replaced = rewrite(*this, call); });
        // A rewrite that returns true must already have given the call's users their new value. On
        // false the call stays where it was.
        if (replaced) {
            call->Destroy();
        }
    }
}

// Makes a constant of a float scalar type, or a vector with the value in all components. For
// vec3<f16> and 0.5 that is three half-precision 0.5s. Pass scalars or vectors only, as no other
// shape is built here.
core::ir::Constant* State::FloatConstant(const core::type::Type* type, float value) {
    // For a vector this is the component type, for a scalar the type itself, so one test covers
    // both.
    const core::type::Type* element = type->DeepestElement();
    const core::constant::Value* scalar = nullptr;
    if (element->Is<core::type::F16>()) {
        // core::f16's construction rounds to half precision.
        scalar = ir.constant_values.Get(core::f16(value));
    } else if (element->Is<core::type::F32>()) {
        scalar = ir.constant_values.Get(core::f32(value));
    } else {
        // An integer or boolean element type is a mistake in the calling rewrite, not in the
        // user's shader, hence an internal error.
        LUMO_ICE() << "Switch() matched no cases. Type: " << element->TypeInfo().name;
    }
    // Splat needs the vector type to know the component count; a scalar is wrapped as it is.
    if (type->Is<core::type::Vector>()) {
        return b.Constant(ir.constant_values.Splat(type, scalar));
    }
    return b.Constant(scalar);
}

// Unlike FloatConstant() this has no scalar branch and makes an i32 component, so the type has to
// be a vector of i32.
core::ir::Constant* State::IntSplat(const core::type::Type* type, int32_t value) {
    return b.Constant(ir.constant_values.Splat(type, ir.constant_values.Get(core::i32(value))));
}

// Makes a read-write variable in function space with an explicit zero initializer, so that reading
// it is defined even before anything is stored. It is emitted at the builder's current position,
// which during a rewrite is just in front of the instruction being replaced.
core::ir::Var* State::ZeroedVar(const core::type::Type* type) {
    auto* var = b.Var(ty.ptr(core::AddressSpace::kFunction, type, core::Access::kReadWrite));
    var->SetInitializer(b.Zero(type));
    return var;
}

// Expects the texture value itself: for a pointer to a texture the cast gives null and the
// assertion fires. Callers can therefore use the result without a null check.
const core::type::Texture* State::TextureTypeOf(core::ir::Value* value) {
    auto* tex_type = value->Type()->As<core::type::Texture>();
    LUMO_ASSERT(tex_type);
    return tex_type;
}

}  // namespace builtin_polyfill

// A validation failure is returned as it is, before anything has been rewritten. Once validation
// has passed, the rewrite itself has no failure result; broken assumptions inside it end in an
// internal error instead.
Result<SuccessType> BuiltinPolyfill(core::ir::Module& module) {
    auto valid = core::ir::ValidateBeforePass(
        module, "hlsl.BuiltinPolyfill",
        core::ir::Capabilities{core::ir::Capability::kAllowPointersAndHandlesInStructures});
    if (valid != Success) {
        return valid;
    }
    // The state lives for this one run, so nothing is carried over from one module to the next.
    builtin_polyfill::State{module}.Process();
    return Success;
}

}  // namespace lumo::hlsl::writer::raise
