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

Constant* State::FloatScalar(const core::type::Type* element, float value) {
    if (element->Is<core::type::F16>()) {
        return b.Constant(core::f16(value));
    }
    LUMO_ASSERT(element->Is<core::type::F32>());
    return b.Constant(core::f32(value));
}

Constant* State::FloatOf(const core::type::Type* type, float value) {
    Constant* scalar = FloatScalar(type->DeepestElement(), value);
    if (type->Is<core::type::Vector>()) {
        return b.Constant(ir.constant_values.Splat(type, scalar->Value()));
    }
    return scalar;
}

void State::ReplaceUses(CoreBuiltinCall* call, Value* value) {
    call->Result()->ReplaceAllUsesWith(value);
    call->Destroy();
}

void State::Run() {
    Vector<CoreBuiltinCall*, 4> worklist;
    for (Instruction* inst : ir.InstructionsOf<CoreBuiltinCall>()) {
        auto* call = inst->As<CoreBuiltinCall>();
        if (call == nullptr) {
            continue;
        }
        bool collect = false;
        switch (call->Func()) {
            case core::BuiltinFn::kClamp:
                collect = config.clamp_int && call->Result()->Type()->IsIntegerScalarOrVector();
                break;
            case core::BuiltinFn::kCountLeadingZeros:
                collect = config.count_leading_zeros;
                break;
            case core::BuiltinFn::kCountTrailingZeros:
                collect = config.count_trailing_zeros;
                break;
            case core::BuiltinFn::kDegrees:
                collect = config.degrees;
                break;
            case core::BuiltinFn::kDot4I8Packed:
            case core::BuiltinFn::kDot4U8Packed:
                collect = config.dot_4x8_packed;
                break;
            case core::BuiltinFn::kExtractBits:
                collect = config.extract_bits != BuiltinPolyfillLevel::kNone;
                break;
            case core::BuiltinFn::kFirstLeadingBit:
                collect = config.first_leading_bit;
                break;
            case core::BuiltinFn::kFirstTrailingBit:
                collect = config.first_trailing_bit;
                break;
            case core::BuiltinFn::kFwidthFine:
                collect = config.fwidth_fine;
                break;
            case core::BuiltinFn::kInsertBits:
                collect = config.insert_bits != BuiltinPolyfillLevel::kNone;
                break;
            case core::BuiltinFn::kPack4x8snorm:
            case core::BuiltinFn::kPack4x8unorm:
            case core::BuiltinFn::kUnpack4x8snorm:
            case core::BuiltinFn::kUnpack4x8unorm:
                collect = config.pack_unpack_4x8_norm;
                break;
            case core::BuiltinFn::kPack4xI8:
            case core::BuiltinFn::kPack4xU8:
            case core::BuiltinFn::kPack4xI8Clamp:
            case core::BuiltinFn::kUnpack4xI8:
            case core::BuiltinFn::kUnpack4xU8:
                collect = config.pack_unpack_4x8;
                break;
            case core::BuiltinFn::kPack4xU8Clamp:
                collect = config.pack_4xu8_clamp;
                break;
            case core::BuiltinFn::kRadians:
                collect = config.radians;
                break;
            case core::BuiltinFn::kReflect:
                if (config.reflect_vec2_f32) {
                    auto* vec = call->Result()->Type()->As<core::type::Vector>();
                    collect =
                        vec != nullptr && vec->Width() == 2 && vec->Type()->Is<core::type::F32>();
                }
                break;
            case core::BuiltinFn::kSaturate:
                collect = config.saturate;
                break;
            case core::BuiltinFn::kSmoothstep:
            case core::BuiltinFn::kTextureSampleBias:
                collect = true;
                break;
            case core::BuiltinFn::kTextureSampleBaseClampToEdge:
                if (config.texture_sample_base_clamp_to_edge_2d_f32) {
                    auto* tex = call->Args()[0]->Type()->As<core::type::SampledTexture>();
                    collect = tex != nullptr && tex->Dim() == core::type::TextureDimension::k2d &&
                              tex->Type()->Is<core::type::F32>();
                }
                break;
            default:
                break;
        }
        if (collect) {
            worklist.Push(call);
        }
    }

    for (CoreBuiltinCall* call : worklist) {
        b.InsertBefore(call, [&] {
            switch (call->Func()) {
                case core::BuiltinFn::kClamp:
                    ClampInt(call);
                    break;
                case core::BuiltinFn::kCountLeadingZeros:
                    CountLeadingZeros(call);
                    break;
                case core::BuiltinFn::kCountTrailingZeros:
                    CountTrailingZeros(call);
                    break;
                case core::BuiltinFn::kDegrees:
                    // The f32 nearest to 180 / pi.
                    Scale(call, 57.29578f);
                    break;
                case core::BuiltinFn::kDot4I8Packed:
                    Dot4I8Packed(call);
                    break;
                case core::BuiltinFn::kDot4U8Packed:
                    Dot4U8Packed(call);
                    break;
                case core::BuiltinFn::kExtractBits:
                    ExtractBits(call);
                    break;
                case core::BuiltinFn::kFirstLeadingBit:
                    FirstLeadingBit(call);
                    break;
                case core::BuiltinFn::kFirstTrailingBit:
                    FirstTrailingBit(call);
                    break;
                case core::BuiltinFn::kFwidthFine:
                    FwidthFine(call);
                    break;
                case core::BuiltinFn::kInsertBits:
                    InsertBits(call);
                    break;
                case core::BuiltinFn::kPack4x8snorm:
                    Pack4x8Snorm(call);
                    break;
                case core::BuiltinFn::kPack4x8unorm:
                    Pack4x8Unorm(call);
                    break;
                case core::BuiltinFn::kUnpack4x8snorm:
                    Unpack4x8Snorm(call);
                    break;
                case core::BuiltinFn::kUnpack4x8unorm:
                    Unpack4x8Unorm(call);
                    break;
                case core::BuiltinFn::kPack4xI8:
                    Pack4xI8(call);
                    break;
                case core::BuiltinFn::kPack4xU8:
                    Pack4xU8(call);
                    break;
                case core::BuiltinFn::kPack4xI8Clamp:
                    Pack4xI8Clamp(call);
                    break;
                case core::BuiltinFn::kPack4xU8Clamp:
                    Pack4xU8Clamp(call);
                    break;
                case core::BuiltinFn::kUnpack4xI8:
                    Unpack4xI8(call);
                    break;
                case core::BuiltinFn::kUnpack4xU8:
                    Unpack4xU8(call);
                    break;
                case core::BuiltinFn::kRadians:
                    // The f32 nearest to pi / 180.
                    Scale(call, 0.017453292f);
                    break;
                case core::BuiltinFn::kReflect:
                    ReflectVec2F32(call);
                    break;
                case core::BuiltinFn::kSaturate:
                    Saturate(call);
                    break;
                case core::BuiltinFn::kSmoothstep:
                    Smoothstep(call);
                    break;
                case core::BuiltinFn::kTextureSampleBias:
                    TextureSampleBias(call);
                    break;
                case core::BuiltinFn::kTextureSampleBaseClampToEdge:
                    TextureSampleBaseClampToEdge(call);
                    break;
                default:
                    LUMO_UNREACHABLE();
            }
        });
    }
}

void State::ClampInt(CoreBuiltinCall* call) {
    auto args = call->Args();
    const core::type::Type* type = call->Result()->Type();
    auto* m = b.Call(type, core::BuiltinFn::kMax, args[0], args[1]);
    b.Call(TakeResult(call), core::BuiltinFn::kMin, m, args[2]);
    call->Destroy();
}

void State::Scale(CoreBuiltinCall* call, float factor) {
    Value* e = call->Args()[0];
    Constant* k = FloatScalar(e->Type()->DeepestElement(), factor);
    b.Binary(BinaryOp::kMultiply, TakeResult(call), e, k);
    call->Destroy();
}

void State::Saturate(CoreBuiltinCall* call) {
    Value* e = call->Args()[0];
    const core::type::Type* type = e->Type();
    b.Call(TakeResult(call), core::BuiltinFn::kClamp, e, FloatOf(type, 0.0f), FloatOf(type, 1.0f));
    call->Destroy();
}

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
    auto* t = b.Call(type, core::BuiltinFn::kClamp, q, zero, one);
    auto* m = b.Binary(BinaryOp::kMultiply, type, two, t);
    auto* s = b.Binary(BinaryOp::kSubtract, type, three, m);
    auto* p = b.Binary(BinaryOp::kMultiply, type, t, s);
    b.Binary(BinaryOp::kMultiply, TakeResult(call), t, p);
    call->Destroy();
}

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

void State::TextureSampleBias(CoreBuiltinCall* call) {
    auto args = call->Args();
    auto* tex = args[0]->Type()->As<core::type::Texture>();
    LUMO_ASSERT(tex);
    // (t, s, coords, [array_index,] bias, [offset])
    const size_t bias_index = core::type::IsTextureArray(tex->Dim()) ? 4 : 3;
    Value* bias = args[bias_index];
    // The bias range every target accepts: [-16.0, 15.99].
    auto* clamped =
        b.Call(F32(), core::BuiltinFn::kClamp, bias, core::f32(-16.0f), core::f32(15.99f));
    call->SetOperand(call->FirstArgumentIndex() + bias_index, clamped->Result());
}

void State::TextureSampleBaseClampToEdge(CoreBuiltinCall* call) {
    auto args = call->Args();
    Value* t = args[0];
    Value* s = args[1];
    Value* coords = args[2];
    const core::type::Type* vec2f = ty.vec2(F32());
    auto* dims = b.Call(ty.vec2(U32()), core::BuiltinFn::kTextureDimensions, t);
    auto* fd = b.Convert(vec2f, dims);
    // Half a texel in from each edge, so that linear filtering never reads the opposite edge.
    auto* half = b.Binary(BinaryOp::kDivide, vec2f, b.Splat(vec2f, core::f32(0.5f)), fd);
    auto* upper = b.Binary(BinaryOp::kSubtract, vec2f, b.Splat(vec2f, core::f32(1.0f)), half);
    auto* cc = b.Call(vec2f, core::BuiltinFn::kClamp, coords, half, upper);
    b.Call(TakeResult(call), core::BuiltinFn::kTextureSampleLevel, t, s, cc, core::f32(0.0f));
    call->Destroy();
}

}  // namespace builtin_polyfill

Result<SuccessType> BuiltinPolyfill(Module& ir, const BuiltinPolyfillConfig& config) {
    auto valid = ValidateBeforePass(ir, "core.BuiltinPolyfill", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    builtin_polyfill::State(ir, config).Run();
    return Success;
}

}  // namespace lumo::core::ir::transform
