// core.BuiltinPolyfill: the entry, the collection and dispatch of calls, and the rewrites of the
// float and texture builtins.
#include "lumo/lang/core/ir/transform/builtin_polyfill.h"

#include "lumo/lang/core/ir/instruction_index.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/builtin_polyfill_state.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace builtin_polyfill {

// Chooses the constant's width from the element type, so that an operand built here can be
// combined with an f16 or an f32 value. Any other type fails the assertion, a vector included,
// which is why FloatOf and Scale go through DeepestElement before they call this.
Constant* State::FloatScalar(const core::type::Type* element, float value) {
    if (element->Is<core::type::F16>()) {
        return b.Constant(core::f16(value));
    }
    LUMO_ASSERT(element->Is<core::type::F32>());
    return b.Constant(core::f32(value));
}

// Gives a constant of exactly the shape of the type: the scalar itself for f16 or f32, a splat of
// it for a vector. For vec3<f32> and 1.0 it makes the f32 constant 1.0 first and then repeats its
// value over the three components. Saturate and Smoothstep need this because clamp takes three
// operands of one type.
Constant* State::FloatOf(const core::type::Type* type, float value) {
    Constant* scalar = FloatScalar(type->DeepestElement(), value);
    if (type->Is<core::type::Vector>()) {
        return b.Constant(ir.constant_values.Splat(type, scalar->Value()));
    }
    return scalar;
}

// Finishes a rewrite whose last instruction already has a result of its own. The uses must move to
// the new value before the call is destroyed, or they would be left with a dead result. The
// rewrites that use TakeResult give the call's own result to their last instruction instead and
// have no uses to redirect.
void State::ReplaceUses(CoreBuiltinCall* call, Value* value) {
    call->Result()->ReplaceAllUsesWith(value);
    call->Destroy();
}

// Works in two phases. The first walks the module's builtin calls, sorts them by family and then
// by function, and records each selected call with the member function that will expand it. The
// second runs those functions. Keeping the phases apart means that the walk does not see
// instructions being added or destroyed, and that builtins emitted by a rewrite, such as the clamp
// from Saturate or the min and max from ClampInt, are not picked up in turn.
void State::Run() {
    using Rewrite = void (State::*)(CoreBuiltinCall*);
    struct Selected {
        CoreBuiltinCall* call;
        Rewrite rewrite;
    };
    Vector<Selected, 4> worklist;
    for (Instruction* inst : ir.InstructionsOf<CoreBuiltinCall>()) {
        auto* call = inst->As<CoreBuiltinCall>();
        if (call == nullptr) {
            continue;
        }
        const core::BuiltinFn fn = call->Func();
        Rewrite rewrite = nullptr;
        // A call whose rewrite stays null is kept as it is. The switches name the kept builtins
        // one by one and have no default, so a compiler that warns about unhandled enum values
        // will point here when a builtin is added. The dereferences in the inner switches rely on
        // FamilyOf having put the function in that family.
        switch (core::FamilyOf(fn)) {
            case core::BuiltinFamily::kNumeric:
                switch (*core::AsNumeric(fn)) {
                    case core::NumericBuiltin::kClamp:
                        // clamp is defined for floats too, and those calls stay. The expansions of
                        // saturate and smoothstep depend on that, since they emit a float clamp.
                        if (config.clamp_int && call->Result()->Type()->IsIntegerScalarOrVector()) {
                            rewrite = &State::ClampInt;
                        }
                        break;
                    case core::NumericBuiltin::kSaturate:
                        rewrite = config.saturate ? &State::Saturate : nullptr;
                        break;
                    case core::NumericBuiltin::kSmoothstep:
                        rewrite = &State::Smoothstep;
                        break;
                    case core::NumericBuiltin::kAbs:
                    case core::NumericBuiltin::kCeil:
                    case core::NumericBuiltin::kFloor:
                    case core::NumericBuiltin::kFma:
                    case core::NumericBuiltin::kFract:
                    case core::NumericBuiltin::kFrexp:
                    case core::NumericBuiltin::kLdexp:
                    case core::NumericBuiltin::kMax:
                    case core::NumericBuiltin::kMin:
                    case core::NumericBuiltin::kMix:
                    case core::NumericBuiltin::kModf:
                    case core::NumericBuiltin::kQuantizeToF16:
                    case core::NumericBuiltin::kRound:
                    case core::NumericBuiltin::kSign:
                    case core::NumericBuiltin::kStep:
                    case core::NumericBuiltin::kTrunc:
                        break;
                }
                break;
            case core::BuiltinFamily::kTranscendental:
                switch (*core::AsTranscendental(fn)) {
                    case core::TranscendentalBuiltin::kDegrees:
                        rewrite = config.degrees ? &State::Degrees : nullptr;
                        break;
                    case core::TranscendentalBuiltin::kRadians:
                        rewrite = config.radians ? &State::Radians : nullptr;
                        break;
                    case core::TranscendentalBuiltin::kAcos:
                    case core::TranscendentalBuiltin::kAcosh:
                    case core::TranscendentalBuiltin::kAsin:
                    case core::TranscendentalBuiltin::kAsinh:
                    case core::TranscendentalBuiltin::kAtan:
                    case core::TranscendentalBuiltin::kAtan2:
                    case core::TranscendentalBuiltin::kAtanh:
                    case core::TranscendentalBuiltin::kCos:
                    case core::TranscendentalBuiltin::kCosh:
                    case core::TranscendentalBuiltin::kExp:
                    case core::TranscendentalBuiltin::kExp2:
                    case core::TranscendentalBuiltin::kInverseSqrt:
                    case core::TranscendentalBuiltin::kLog:
                    case core::TranscendentalBuiltin::kLog2:
                    case core::TranscendentalBuiltin::kPow:
                    case core::TranscendentalBuiltin::kSin:
                    case core::TranscendentalBuiltin::kSinh:
                    case core::TranscendentalBuiltin::kSqrt:
                    case core::TranscendentalBuiltin::kTan:
                    case core::TranscendentalBuiltin::kTanh:
                        break;
                }
                break;
            case core::BuiltinFamily::kBits:
                switch (*core::AsBits(fn)) {
                    case core::BitsBuiltin::kCountLeadingZeros:
                        rewrite = config.count_leading_zeros ? &State::CountLeadingZeros : nullptr;
                        break;
                    case core::BitsBuiltin::kCountTrailingZeros:
                        rewrite =
                            config.count_trailing_zeros ? &State::CountTrailingZeros : nullptr;
                        break;
                    case core::BitsBuiltin::kExtractBits:
                        // Both levels above kNone lead to the same function, which reads the level
                        // again to choose between clamped operands and the full expansion.
                        // Filtering out kNone here is a precondition of ExtractBits, which has no
                        // expansion for it.
                        if (config.extract_bits != BuiltinPolyfillLevel::kNone) {
                            rewrite = &State::ExtractBits;
                        }
                        break;
                    case core::BitsBuiltin::kFirstLeadingBit:
                        rewrite = config.first_leading_bit ? &State::FirstLeadingBit : nullptr;
                        break;
                    case core::BitsBuiltin::kFirstTrailingBit:
                        rewrite = config.first_trailing_bit ? &State::FirstTrailingBit : nullptr;
                        break;
                    case core::BitsBuiltin::kInsertBits:
                        // The level is separate from the one for extractBits, so one of the two
                        // can be expanded in full while the other is only clamped or left alone.
                        if (config.insert_bits != BuiltinPolyfillLevel::kNone) {
                            rewrite = &State::InsertBits;
                        }
                        break;
                    case core::BitsBuiltin::kCountOneBits:
                    case core::BitsBuiltin::kReverseBits:
                        break;
                }
                break;
            case core::BuiltinFamily::kGeometric:
                switch (*core::AsGeometric(fn)) {
                    case core::GeometricBuiltin::kReflect:
                        if (config.reflect_vec2_f32) {
                            // The cast gives null for anything but a vector, so the null test has
                            // to come first. A vec3<f32> or a vec2<f16> fails one of the later
                            // tests and keeps its call. ReflectVec2F32 asserts the same
                            // conditions, so the two places must change together.
                            auto* vec = call->Result()->Type()->As<core::type::Vector>();
                            if (vec != nullptr && vec->Width() == 2 &&
                                vec->Type()->Is<core::type::F32>()) {
                                rewrite = &State::ReflectVec2F32;
                            }
                        }
                        break;
                    case core::GeometricBuiltin::kCross:
                    case core::GeometricBuiltin::kDeterminant:
                    case core::GeometricBuiltin::kDistance:
                    case core::GeometricBuiltin::kDot:
                    case core::GeometricBuiltin::kFaceForward:
                    case core::GeometricBuiltin::kLength:
                    case core::GeometricBuiltin::kNormalize:
                    case core::GeometricBuiltin::kRefract:
                    case core::GeometricBuiltin::kTranspose:
                        break;
                }
                break;
            case core::BuiltinFamily::kPackedDot:
                switch (*core::AsPackedDot(fn)) {
                    case core::PackedDotBuiltin::kDot4I8Packed:
                        rewrite = config.dot_4x8_packed ? &State::Dot4I8Packed : nullptr;
                        break;
                    case core::PackedDotBuiltin::kDot4U8Packed:
                        rewrite = config.dot_4x8_packed ? &State::Dot4U8Packed : nullptr;
                        break;
                }
                break;
            case core::BuiltinFamily::kPack:
                switch (*core::AsPack(fn)) {
                    case core::PackBuiltin::kPack4x8snorm:
                        rewrite = config.pack_unpack_4x8_norm ? &State::Pack4x8Snorm : nullptr;
                        break;
                    case core::PackBuiltin::kPack4x8unorm:
                        rewrite = config.pack_unpack_4x8_norm ? &State::Pack4x8Unorm : nullptr;
                        break;
                    case core::PackBuiltin::kPack4xI8:
                        rewrite = config.pack_unpack_4x8 ? &State::Pack4xI8 : nullptr;
                        break;
                    case core::PackBuiltin::kPack4xU8:
                        rewrite = config.pack_unpack_4x8 ? &State::Pack4xU8 : nullptr;
                        break;
                    case core::PackBuiltin::kPack4xI8Clamp:
                        rewrite = config.pack_unpack_4x8 ? &State::Pack4xI8Clamp : nullptr;
                        break;
                    case core::PackBuiltin::kPack4xU8Clamp:
                        // Follows a switch of its own and not pack_unpack_4x8, so this builtin can
                        // be expanded while the other integer packs stay, or the other way round.
                        rewrite = config.pack_4xu8_clamp ? &State::Pack4xU8Clamp : nullptr;
                        break;
                    case core::PackBuiltin::kPack2x16float:
                    case core::PackBuiltin::kPack2x16snorm:
                    case core::PackBuiltin::kPack2x16unorm:
                        break;
                }
                break;
            case core::BuiltinFamily::kUnpack:
                switch (*core::AsUnpack(fn)) {
                    case core::UnpackBuiltin::kUnpack4x8snorm:
                        rewrite = config.pack_unpack_4x8_norm ? &State::Unpack4x8Snorm : nullptr;
                        break;
                    case core::UnpackBuiltin::kUnpack4x8unorm:
                        rewrite = config.pack_unpack_4x8_norm ? &State::Unpack4x8Unorm : nullptr;
                        break;
                    case core::UnpackBuiltin::kUnpack4xI8:
                        rewrite = config.pack_unpack_4x8 ? &State::Unpack4xI8 : nullptr;
                        break;
                    case core::UnpackBuiltin::kUnpack4xU8:
                        rewrite = config.pack_unpack_4x8 ? &State::Unpack4xU8 : nullptr;
                        break;
                    case core::UnpackBuiltin::kUnpack2x16float:
                    case core::UnpackBuiltin::kUnpack2x16snorm:
                    case core::UnpackBuiltin::kUnpack2x16unorm:
                        break;
                }
                break;
            case core::BuiltinFamily::kDerivative:
                switch (*core::AsDerivative(fn)) {
                    case core::DerivativeBuiltin::kFwidthFine:
                        rewrite = config.fwidth_fine ? &State::FwidthFine : nullptr;
                        break;
                    case core::DerivativeBuiltin::kDpdx:
                    case core::DerivativeBuiltin::kDpdxCoarse:
                    case core::DerivativeBuiltin::kDpdxFine:
                    case core::DerivativeBuiltin::kDpdy:
                    case core::DerivativeBuiltin::kDpdyCoarse:
                    case core::DerivativeBuiltin::kDpdyFine:
                    case core::DerivativeBuiltin::kFwidth:
                    case core::DerivativeBuiltin::kFwidthCoarse:
                        break;
                }
                break;
            case core::BuiltinFamily::kTexture:
                switch (*core::AsTexture(fn)) {
                    case core::TextureBuiltin::kTextureSampleBias:
                        rewrite = &State::TextureSampleBias;
                        break;
                    case core::TextureBuiltin::kTextureSampleBaseClampToEdge:
                        if (config.texture_sample_base_clamp_to_edge_2d_f32) {
                            // WGSL also accepts an external texture here. For that the cast to
                            // SampledTexture gives null and the call is kept, as the rewrite needs
                            // a texture it can sample at an explicit level.
                            auto* tex = call->Args()[0]->Type()->As<core::type::SampledTexture>();
                            if (tex != nullptr && tex->Dim() == core::type::TextureDimension::k2d &&
                                tex->Type()->Is<core::type::F32>()) {
                                rewrite = &State::TextureSampleBaseClampToEdge;
                            }
                        }
                        break;
                    case core::TextureBuiltin::kTextureDimensions:
                    case core::TextureBuiltin::kTextureGather:
                    case core::TextureBuiltin::kTextureGatherCompare:
                    case core::TextureBuiltin::kTextureNumLayers:
                    case core::TextureBuiltin::kTextureNumLevels:
                    case core::TextureBuiltin::kTextureNumSamples:
                    case core::TextureBuiltin::kTextureSample:
                    case core::TextureBuiltin::kTextureSampleCompare:
                    case core::TextureBuiltin::kTextureSampleCompareLevel:
                    case core::TextureBuiltin::kTextureSampleGrad:
                    case core::TextureBuiltin::kTextureSampleLevel:
                    case core::TextureBuiltin::kTextureStore:
                    case core::TextureBuiltin::kTextureLoad:
                    case core::TextureBuiltin::kInputAttachmentLoad:
                        break;
                }
                break;
            // No builtin of these families has a rewrite, so they are passed over without looking
            // at the function.
            case core::BuiltinFamily::kLogical:
            case core::BuiltinFamily::kArray:
            case core::BuiltinFamily::kSynchronization:
            case core::BuiltinFamily::kAtomic:
            case core::BuiltinFamily::kSubgroup:
            case core::BuiltinFamily::kSubgroupMatrix:
            case core::BuiltinFamily::kNone:
                break;
        }
        if (rewrite != nullptr) {
            worklist.Push(Selected{call, rewrite});
        }
    }

    for (const Selected& selected : worklist) {
        // Inserting in front of the call puts the new instructions after the definitions of its
        // arguments and before the users of its result. A rewrite reads the arguments only when it
        // runs, so for degrees(saturate(x)) the rewrite of the outer call works on whatever value
        // now stands for the inner one, in whichever order the two were collected.
        b.InsertBefore(selected.call, [&] { (this->*selected.rewrite)(selected.call); });
    }
}

// One multiplication by a rounded factor takes the place of a multiplication by 180 and a division
// by pi. An input of 2.0 gives about 114.59.
void State::Degrees(CoreBuiltinCall* call) {
    // The f32 nearest to 180 / pi.
    Scale(call, 57.29578f);
}

// The counterpart of Degrees, through the same helper: an input of 90.0 gives about 1.5708.
void State::Radians(CoreBuiltinCall* call) {
    // The f32 nearest to pi / 180.
    Scale(call, 0.017453292f);
}

// Builds min(max(e, low), high). The order of the two calls decides the result when low exceeds
// high: the upper bound is applied last and wins. For e = 5, low = 10 and high = 3, max gives 10
// and min then gives 3. Swapping them would give 10.
void State::ClampInt(CoreBuiltinCall* call) {
    auto args = call->Args();
    const core::type::Type* type = call->Result()->Type();
    auto* m = b.Call(type, core::BuiltinFn::kMax, args[0], args[1]);
    // The min is created with the result taken from the call, so the users of the call read the
    // min without being changed. The type had to be read before this point, while the call still
    // held its result.
    b.Call(TakeResult(call), core::BuiltinFn::kMin, m, args[2]);
    call->Destroy();
}

// Keeps the factor a scalar even for a vector operand, because WGSL's product of a vector and a
// scalar applies it to each component. The factor must still have the operand's element type, as
// f16 and f32 cannot be mixed in one multiplication.
void State::Scale(CoreBuiltinCall* call, float factor) {
    Value* e = call->Args()[0];
    Constant* k = FloatScalar(e->Type()->DeepestElement(), factor);
    b.Binary(BinaryOp::kMultiply, TakeResult(call), e, k);
    call->Destroy();
}

// Expands to clamp(e, 0.0, 1.0), with both bounds in the type of e. An input of 1.5 gives 1.0 and
// one of -0.25 gives 0.0.
void State::Saturate(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* type = e->Type();
    b.Call(TakeResult(call), core::BuiltinFn::kClamp, e, FloatOf(type, 0.0f), FloatOf(type, 1.0f));
    call->Destroy();
}

// Computes t * (t * (3 - 2 * t)), where t is the position of x between low and high. With low = 2,
// high = 6 and x = 3, t is 0.25, the bracket 3 - 2 * t is 2.5, and the result is 0.25 * 0.625 =
// 0.15625.
void State::Smoothstep(CoreBuiltinCall* call) {
    auto args = call->Args();
    Value* low = args[0];
    Value* high = args[1];
    Value* x = args[2];
    const core::type::Type* type = x->Type();
    Constant* zero = FloatOf(type, 0.0f);
    Constant* one = FloatOf(type, 1.0f);
    Constant* two = FloatOf(type, 2.0f);
    Constant* three = FloatOf(type, 3.0f);
    auto* d = b.Binary(BinaryOp::kSubtract, type, x, low);
    auto* r = b.Binary(BinaryOp::kSubtract, type, high, low);
    auto* q = b.Binary(BinaryOp::kDivide, type, d, r);
    // With low < high, an x below low is pinned to t = 0 and gives 0, and an x above high is
    // pinned to t = 1 and gives 1 * (1 * (3 - 2)) = 1. Without the clamp the cubic would go on
    // past both ends.
    auto* t = b.Call(type, core::BuiltinFn::kClamp, q, zero, one);
    auto* m = b.Binary(BinaryOp::kMultiply, type, two, t);
    auto* s = b.Binary(BinaryOp::kSubtract, type, three, m);
    auto* p = b.Binary(BinaryOp::kMultiply, type, t, s);
    b.Binary(BinaryOp::kMultiply, TakeResult(call), t, p);
    call->Destroy();
}

// Writes the reflection out as e1 + (-2 * dot(e1, e2)) * e2. With e1 = (1, -1) and e2 = (0, 1) the
// dot is -1, the factor is 2, and the result is (1, -1) + (0, 2) = (1, 1). As in the builtin, e2
// is not normalised here, so its length affects the result.
void State::ReflectVec2F32(CoreBuiltinCall* call) {
    auto* vec_ty = call->Result()->Type()->As<core::type::Vector>();
    LUMO_ASSERT(vec_ty && vec_ty->Width() == 2 && vec_ty->Type()->Is<core::type::F32>());
    auto args = call->Args();
    Value* e1 = args[0];
    Value* e2 = args[1];
    auto* d = b.Call(F32(), core::BuiltinFn::kDot, e1, e2);
    auto* f = b.Binary(BinaryOp::kMultiply, F32(), core::f32(-2.0f), d);
    auto* v = b.Construct(vec_ty, f);
    auto* w = b.Binary(BinaryOp::kMultiply, vec_ty, v, e2);
    b.Binary(BinaryOp::kAdd, TakeResult(call), e1, w);
    call->Destroy();
}

// Adds the absolute values of the two fine derivatives. They must be made absolute before the sum,
// or slopes of opposite sign would cancel: 0.5 and -0.5 give 1.0 here and not 0. The derivatives
// are emitted right in front of the call and so stay under the same control flow, which
// derivatives depend on.
void State::FwidthFine(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* type = e->Type();
    auto* x = b.Call(type, core::BuiltinFn::kDpdxFine, e);
    auto* y = b.Call(type, core::BuiltinFn::kDpdyFine, e);
    auto* ax = b.Call(type, core::BuiltinFn::kAbs, x);
    auto* ay = b.Call(type, core::BuiltinFn::kAbs, y);
    auto* sum = b.Binary(BinaryOp::kAdd, type, ax, ay);
    ReplaceUses(call, sum->Result());
}

// Changes one operand and keeps the call, so there is neither a TakeResult nor a Destroy here. A
// bias of 20.0 becomes 15.99, while one of -3.0 passes through unchanged.
void State::TextureSampleBias(CoreBuiltinCall* call) {
    auto args = call->Args();
    auto* tex = args[0]->Type()->As<core::type::Texture>();
    LUMO_ASSERT(tex);
    // (t, s, coords, [array_index,] bias, [offset])
    const size_t bias_index = core::type::IsTextureArray(tex->Dim()) ? 4 : 3;
    // For an array texture, argument 3 is the layer index. Reading the bias from there would clamp
    // the layer and leave the bias unlimited.
    Value* bias = args[bias_index];
    // The bias range every target accepts: [-16.0, 15.99].
    auto* clamped =
        b.Call(F32(), core::BuiltinFn::kClamp, bias, core::f32(-16.0f), core::f32(15.99f));
    // bias_index counts arguments, while SetOperand counts the operands of the instruction, so the
    // position of the first argument has to be added.
    call->SetOperand(call->FirstArgumentIndex() + bias_index, clamped->Result());
}

// Limits the coordinates to the span between the centres of the outermost texels and samples level
// 0 there. For a texture 4 texels wide and 2 high, half is (0.125, 0.25) and upper is (0.875,
// 0.75), so the coordinates (0.0, 0.9) become (0.125, 0.75).
void State::TextureSampleBaseClampToEdge(CoreBuiltinCall* call) {
    auto args = call->Args();
    Value* t = args[0];
    Value* s = args[1];
    Value* coords = args[2];
    const core::type::Type* vec2f = ty.vec2(F32());
    // Without a level argument textureDimensions gives the size of level 0. That is the level
    // sampled below, so half a texel is measured in the right size.
    auto* dims = b.Call(ty.vec2(U32()), core::BuiltinFn::kTextureDimensions, t);
    auto* fd = b.Convert(vec2f, dims);
    // Half a texel in from each edge, so that linear filtering never reads the opposite edge.
    auto* half = b.Binary(BinaryOp::kDivide, vec2f, b.Splat(vec2f, core::f32(0.5f)), fd);
    auto* upper = b.Binary(BinaryOp::kSubtract, vec2f, b.Splat(vec2f, core::f32(1.0f)), half);
    auto* cc = b.Call(vec2f, core::BuiltinFn::kClamp, coords, half, upper);
    // The explicit level means that no derivatives are needed, so the replacement can stand
    // wherever the builtin could, also outside fragment shaders and in non-uniform control flow.
    b.Call(TakeResult(call), core::BuiltinFn::kTextureSampleLevel, t, s, cc, core::f32(0.0f));
    call->Destroy();
}

}  // namespace builtin_polyfill

// Validates first and hands a failure back before anything has been changed, because the rewrites
// index arguments and assert types on the assumption that the calls are well formed. After that
// the module is changed in place, and the State lasts only for this one run.
Result<SuccessType> BuiltinPolyfill(Module& ir, const BuiltinPolyfillConfig& config) {
    auto valid = ValidateBeforePass(ir, "core.BuiltinPolyfill", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    builtin_polyfill::State(ir, config).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
