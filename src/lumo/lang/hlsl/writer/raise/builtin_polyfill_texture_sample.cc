// hlsl.BuiltinPolyfill: texture sampling and gather become methods of the texture object. The
// sampler comes first, an array index joins the coordinates as a float component, a gather
// component picks the method, a level is made a float, and a depth texture's four-component
// sample is reduced to its first component.
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill_state.h"

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/writer/raise/convert_if_needed.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer::raise::builtin_polyfill {

namespace {

using core::type::TextureDimension;

/// The dimensions a sampling builtin accepts; any other reaching it is unreachable.
enum class SampleDims : uint8_t {
    /// 1d, 2d, 2d_array, 3d, cube, cube_array.
    kAll,
    /// 2d, 2d_array, 3d, cube, cube_array.
    kNo1d,
    /// 2d, 2d_array, cube, cube_array.
    kNo1dOr3d,
};

/// The arguments of a sampling method after the sampler: the coordinates (packed with the array
/// index for arrayed textures), the @p fixed arguments that follow them in WGSL order (the last
/// one converted to f32 when @p level_to_f32), then the offset when the call has one.
Vector<core::ir::Value*, 4> SamplingArgs(State& s,
                                         core::ir::CoreBuiltinCall* call,
                                         const core::type::Texture* tex_type,
                                         SampleDims dims,
                                         uint32_t fixed,
                                         bool level_to_f32) {
    auto args = call->Args();
    Vector<core::ir::Value*, 4> out;
    out.Push(args[1]);
    size_t next = 3;
    switch (tex_type->Dim()) {
        case TextureDimension::k1d:
            if (dims != SampleDims::kAll) {
                LUMO_UNREACHABLE();
            }
            out.Push(args[2]);
            break;
        case TextureDimension::k3d:
            if (dims == SampleDims::kNo1dOr3d) {
                LUMO_UNREACHABLE();
            }
            out.Push(args[2]);
            break;
        case TextureDimension::k2d:
        case TextureDimension::kCube:
            out.Push(args[2]);
            break;
        case TextureDimension::k2dArray:
            out.Push(s.PackArrayCoords(args[2], args[3], 3));
            next = 4;
            break;
        case TextureDimension::kCubeArray:
            out.Push(s.PackArrayCoords(args[2], args[3], 4));
            next = 4;
            break;
        case TextureDimension::kNone:
            LUMO_UNREACHABLE();
    }
    for (uint32_t i = 0; i < fixed; i++) {
        core::ir::Value* arg = args[next++];
        if (level_to_f32 && i + 1 == fixed) {
            arg = ConvertIfNeeded(s.b, s.F32(), arg);
        }
        out.Push(arg);
    }
    if (next < args.Length()) {
        out.Push(args[next]);
    }
    return out;
}

}  // namespace

core::ir::Value* State::PackArrayCoords(core::ir::Value* coords,
                                        core::ir::Value* index,
                                        uint32_t width) {
    // HLSL's arrayed textures take the layer as the last float coordinate.
    auto* layer = b.Convert(F32(), index);
    return b.Construct(ty.vec(F32(), width), coords, layer)->Result();
}

void State::TextureSample(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    auto args = SamplingArgs(*this, call, tex_type, SampleDims::kAll, 0, /*level_to_f32=*/false);
    if (tex_type->Is<core::type::DepthTexture>()) {
        LUMO_ASSERT(call->Result()->Type()->Is<core::type::F32>());
        auto* sample = b.MemberCall<hlsl::ir::MemberBuiltinCall>(
            ty.vec4(F32()), hlsl::BuiltinFn::kSample, tex, std::move(args));
        b.Swizzle(call->DetachResult(), sample, {0u});
        return;
    }
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kSample, tex,
                                              std::move(args));
}

void State::TextureSampleBias(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    auto args = SamplingArgs(*this, call, tex_type, SampleDims::kNo1d, 1, /*level_to_f32=*/false);
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kSampleBias,
                                              tex, std::move(args));
}

void State::TextureSampleCompare(core::ir::CoreBuiltinCall* call, hlsl::BuiltinFn fn) {
    // textureSampleCompareLevel samples level 0 and has no level argument, like
    // SampleCmpLevelZero.
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    auto args =
        SamplingArgs(*this, call, tex_type, SampleDims::kNo1dOr3d, 1, /*level_to_f32=*/false);
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(call->DetachResult(), fn, tex, std::move(args));
}

void State::TextureSampleGrad(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    auto args = SamplingArgs(*this, call, tex_type, SampleDims::kNo1d, 2, /*level_to_f32=*/false);
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kSampleGrad,
                                              tex, std::move(args));
}

void State::TextureSampleLevel(core::ir::CoreBuiltinCall* call) {
    // SampleLevel takes a float level; a depth texture's level is an integer in WGSL.
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    auto args = SamplingArgs(*this, call, tex_type, SampleDims::kNo1d, 1, /*level_to_f32=*/true);
    if (tex_type->Is<core::type::DepthTexture>()) {
        LUMO_ASSERT(call->Result()->Type()->Is<core::type::F32>());
        auto* sample = b.MemberCall<hlsl::ir::MemberBuiltinCall>(
            ty.vec4(F32()), hlsl::BuiltinFn::kSampleLevel, tex, std::move(args));
        b.Swizzle(call->DetachResult(), sample, {0u});
        return;
    }
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kSampleLevel,
                                              tex, std::move(args));
}

void State::TextureGather(core::ir::CoreBuiltinCall* call) {
    auto args = call->Args();
    hlsl::BuiltinFn fn = hlsl::BuiltinFn::kGather;
    size_t tex_index = 0;
    if (!args[0]->Type()->Is<core::type::Texture>()) {
        // The component of a non-depth gather picks the method and is not passed on.
        auto* comp = args[0]->As<core::ir::Constant>();
        LUMO_ASSERT(comp);
        switch (comp->Value()->ValueAs<int64_t>()) {
            case 0:
                fn = hlsl::BuiltinFn::kGatherRed;
                break;
            case 1:
                fn = hlsl::BuiltinFn::kGatherGreen;
                break;
            case 2:
                fn = hlsl::BuiltinFn::kGatherBlue;
                break;
            case 3:
                fn = hlsl::BuiltinFn::kGatherAlpha;
                break;
            default:
                LUMO_UNREACHABLE();
        }
        tex_index = 1;
    }
    core::ir::Value* tex = args[tex_index];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    core::ir::Value* coords = args[tex_index + 2];
    bool is_depth = tex_type->Is<core::type::DepthTexture>();

    Vector<core::ir::Value*, 4> params;
    params.Push(args[tex_index + 1]);
    // The offset's place follows from the texture type: depth textures have no component.
    size_t offset_index = 0;
    switch (tex_type->Dim()) {
        case TextureDimension::k2d:
            params.Push(coords);
            offset_index = is_depth ? 3 : 4;
            break;
        case TextureDimension::k2dArray:
            params.Push(PackArrayCoords(coords, args[tex_index + 3], 3));
            offset_index = is_depth ? 4 : 5;
            break;
        case TextureDimension::kCube:
            params.Push(coords);
            break;
        case TextureDimension::kCubeArray:
            params.Push(PackArrayCoords(coords, args[tex_index + 3], 4));
            break;
        case TextureDimension::k1d:
        case TextureDimension::k3d:
        case TextureDimension::kNone:
            LUMO_UNREACHABLE();
    }
    if (offset_index != 0 && offset_index < args.Length()) {
        params.Push(args[offset_index]);
    }
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(call->DetachResult(), fn, tex, std::move(params));
}

void State::TextureGatherCompare(core::ir::CoreBuiltinCall* call) {
    core::ir::Value* tex = call->Args()[0];
    const core::type::Texture* tex_type = TextureTypeOf(tex);
    auto args =
        SamplingArgs(*this, call, tex_type, SampleDims::kNo1dOr3d, 1, /*level_to_f32=*/false);
    b.MemberCall<hlsl::ir::MemberBuiltinCall>(call->DetachResult(), hlsl::BuiltinFn::kGatherCmp,
                                              tex, std::move(args));
}

}  // namespace lumo::hlsl::writer::raise::builtin_polyfill
