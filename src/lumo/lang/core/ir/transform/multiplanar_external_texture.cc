// core.MultiplanarExternalTexture.
#include "lumo/lang/core/ir/transform/multiplanar_external_texture.h"

#include <string>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/validator.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::ir::transform {

namespace {

/// True for a module-scope variable holding a texture_external.
bool IsExternalTextureVar(const Instruction* inst) {
    // The tests run in this order so that the result type is read only from a live variable. That
    // type is a pointer to the texture, hence the unwrapping.
    auto* var = inst->As<Var>();
    return var != nullptr && var->Alive() &&
           var->Result()->Type()->UnwrapPtr()->Is<core::type::ExternalTexture>();
}

// Splits each texture_external into two texture_2d<f32> planes and one parameter struct. Process
// handles module-scope variables first and function parameters second; both make the three
// replacements and hand them to ReplaceUses, which follows the old value through loads and calls.
// Builtin calls that reach it are turned into arithmetic or into calls of helper functions that
// are generated on first need and cached here. An instance serves one module and holds references
// to the module and the options, so both must outlive it.
class MultiplanarExternalTextureState {
  public:
    MultiplanarExternalTextureState(Module& module, const ExternalTextureOptions& opts)
        : ir(module), options(opts), b(module), ty(module.Types()) {}

    Result<SuccessType> Process() {
        // Every binding first, so that a missing one leaves the module untouched.
        for (Instruction* inst = ir.root_block->Front(); inst != nullptr; inst = inst->next()) {
            if (!IsExternalTextureVar(inst)) {
                continue;
            }
            const auto& bp = inst->As<Var>()->BindingPoint();
            // A texture variable without a binding point breaks a precondition of the pass and is
            // not reported as a Failure.
            LUMO_ASSERT(bp.has_value());
            // The key is the binding of the original texture. Its entry supplies the bindings of
            // the second plane and the parameter buffer, while the first plane keeps the original
            // one.
            if (options.bindings.find(*bp) == options.bindings.end()) {
                return Failure("ExternalTextureOptions missing binding entry for [group: " +
                               std::to_string(bp->group) +
                               ", binding: " + std::to_string(bp->binding) + "]");
            }
        }
        // Old variables are collected and destroyed after the loop, because the loop still needs
        // inst->next() once ReplaceVar has returned. The new variables go in before the old one,
        // so the loop does not visit them.
        Vector<Var*, 4> replaced;
        for (Instruction* inst = ir.root_block->Front(); inst != nullptr; inst = inst->next()) {
            if (IsExternalTextureVar(inst)) {
                ReplaceVar(inst->As<Var>());
                replaced.Push(inst->As<Var>());
            }
        }
        for (Var* var : replaced) {
            var->Destroy();
        }
        // Iterates over a copy, because replacing a builtin call can add helper functions to the
        // module during the loop. The helpers take planes and not texture_external, so they need
        // no visit.
        Vector<Function*, 8> functions(ir.functions);
        for (Function* fn : functions) {
            // The length and the list are read again on each step because ReplaceParameter grows
            // the list. For (a, tex, c), step 1 gives (a, plane0, plane1, params, c); the next
            // steps pass over the new entries, which have other types, and still reach c.
            for (uint32_t i = 0; i < fn->Params().Length(); ++i) {
                FunctionParam* param = fn->Params()[i];
                if (param->Type()->Is<core::type::ExternalTexture>()) {
                    // Calls were or will be widened by ReplaceUses on the caller's side, so
                    // signatures and argument lists agree again only when Process is done.
                    ReplaceParameter(fn, param, i);
                }
            }
        }
        return Success;
    }

  private:
    const core::type::Type* F32() { return ty.Get<core::type::F32>(); }
    const core::type::Type* U32() { return ty.Get<core::type::U32>(); }
    // The type of both planes, whether a plane carries colour, luma or chroma.
    const core::type::Type* Plane() {
        return ty.sampled_texture(core::type::TextureDimension::k2d, F32());
    }

    void ReplaceVar(Var* old) {
        Symbol name = ir.GetName(old->Result());
        // Both the name and the binding are taken from the old variable while it still exists; it
        // is destroyed later by Process.
        const BindingPoint bp = *old->BindingPoint();
        // The lookup cannot miss, since Process checked every such variable before changing the
        // module.
        const ExternalTextureBindingPoints& entry = options.bindings.at(bp);
        const core::type::Type* plane_ptr =
            ty.ptr(core::AddressSpace::kHandle, Plane(), core::Access::kRead);
        Var* plane_0 = nullptr;
        Var* plane_1 = nullptr;
        Var* params = nullptr;
        b.InsertBefore(old, [&] {
            plane_0 = b.Var(plane_ptr);
            // The first plane takes over the binding of the original texture; the other two
            // variables use the ones from the options.
            plane_0->SetBindingPoint(bp.group, bp.binding);
            plane_1 = b.Var(plane_ptr);
            plane_1->SetBindingPoint(entry.plane1.group, entry.plane1.binding);
            params = b.Var(
                ty.ptr(core::AddressSpace::kUniform, ExternalTextureParams(), core::Access::kRead));
            params->SetBindingPoint(entry.params.group, entry.params.binding);
        });
        // A variable "tex" yields "tex_plane0", "tex_plane1" and "tex_params"; an unnamed one
        // leaves the new variables unnamed.
        if (name.IsValid()) {
            ir.SetName(plane_0->Result(), name.Name() + "_plane0");
            ir.SetName(plane_1->Result(), name.Name() + "_plane1");
            ir.SetName(params->Result(), name.Name() + "_params");
        }
        // These three are pointers, so ReplaceUses has to load them where the old variable was
        // loaded.
        ReplaceUses(old->Result(), plane_0->Result(), plane_1->Result(), params->Result());
    }

    void ReplaceParameter(Function* fn, FunctionParam* old, uint32_t index) {
        Symbol name = ir.GetName(old);
        // Parameters take the planes and the struct by value, unlike the pointers made in
        // ReplaceVar, because a texture_external parameter is itself a value.
        auto* plane_0 = b.FunctionParam(Plane());
        auto* plane_1 = b.FunctionParam(Plane());
        auto* params = b.FunctionParam(ExternalTextureParams());
        if (name.IsValid()) {
            ir.SetName(plane_0, name.Name() + "_plane0");
            ir.SetName(plane_1, name.Name() + "_plane1");
            ir.SetName(params, name.Name() + "_params");
        }
        // The three replacements go in at the old position and in the same order as in
        // ReplaceUses, since arguments are matched to parameters by position.
        Vector<FunctionParam*, 8> list;
        for (uint32_t i = 0; i < fn->Params().Length(); ++i) {
            if (i == index) {
                list.Push(plane_0);
                list.Push(plane_1);
                list.Push(params);
            } else {
                list.Push(fn->Params()[i]);
            }
        }
        // From here the old parameter is no longer in the signature, but the body still refers to
        // it until ReplaceUses has run.
        fn->SetParams(list);
        ReplaceUses(old, plane_0, plane_1, params);
    }

    // The replacements must match the kind of the old value: three pointers when it is a variable,
    // three plain values when it is a parameter or the result of a load. Users are rewritten in
    // place, and each kind of user has its own branch.
    void ReplaceUses(Value* old, Value* plane_0, Value* plane_1, Value* params) {
        old->ForEachUseInOrder([&](Usage use) {
            Instruction* inst = use.instruction;
            // One load becomes three, placed at the same point, so the new values are available
            // wherever the old one was.
            if (auto* load = inst->As<Load>()) {
                Value* p0 = nullptr;
                Value* p1 = nullptr;
                Value* pa = nullptr;
                b.InsertBefore(load, [&] {
                    p0 = b.Load(plane_0)->Result();
                    p1 = b.Load(plane_1)->Result();
                    pa = b.Load(params)->Result();
                });
                // Recurses with the loaded values to rewrite the users of the load. The load may
                // go only after that, when its result has no users left to find.
                ReplaceUses(load->Result(), p0, p1, pa);
                load->Destroy();
            } else if (auto* call = inst->As<CoreBuiltinCall>()) {
                ReplaceBuiltin(call, plane_0, plane_1, params);
            } else if (auto* user = inst->As<UserCall>()) {
                // Widens the argument list in the way ReplaceParameter widens the callee's
                // signature. Every operand equal to the old value is expanded at once, so f(tex,
                // tex) gets six arguments on the first visit; another visit for the same call
                // would find no match and set the same list again.
                Vector<Value*, 8> operands;
                for (Value* operand : user->Operands()) {
                    if (operand == old) {
                        operands.Push(plane_0);
                        operands.Push(plane_1);
                        operands.Push(params);
                    } else {
                        operands.Push(operand);
                    }
                }
                user->SetOperands(operands);
            } else {
                // Any other kind of user, such as a let, is an internal error, because one value
                // cannot stand for the three replacements.
                LUMO_ICE() << "Switch() matched no cases. Type: " << inst->TypeInfo().name;
            }
        });
    }

    // The replacement takes over the result object of the old call through DetachResult, so users
    // of that result need no change. The old call, now without a result, is then destroyed.
    void ReplaceBuiltin(CoreBuiltinCall* call, Value* plane_0, Value* plane_1, Value* params) {
        const core::type::Type* vec2u = ty.vec2(U32());
        const std::optional<core::TextureBuiltin> texture_builtin = core::AsTexture(call->Func());
        // Empty for builtins that are not texture functions.
        if (!texture_builtin) {
            LUMO_ICE() << "unhandled texture_external builtin call: "
                       << core::ToString(call->Func());
            return;
        }
        switch (*texture_builtin) {
            case core::TextureBuiltin::kTextureDimensions:
                b.InsertBefore(call, [&] {
                    // Member 12, apparentSize, holds the size minus one, which is the largest
                    // valid coordinate. A stored (639, 479) gives (640, 480). The load helper
                    // relies on the same meaning when it clamps.
                    auto* size = b.Access(vec2u, params, core::u32(12));
                    b.Binary(BinaryOp::kAdd, call->DetachResult(), size,
                             b.Splat(vec2u, core::u32(1)));
                });
                break;
            case core::TextureBuiltin::kTextureLoad:
                b.InsertBefore(call, [&] {
                    // Argument 0 is the texture, which the three replacements stand in for. The
                    // helper has a single vec2<u32> signature, so signed coordinates are converted
                    // first.
                    Value* coords = call->Args()[1];
                    if (coords->Type()->IsSignedIntegerVector()) {
                        coords = b.Convert(vec2u, coords)->Result();
                    }
                    // The first such call builds the helper while this insertion scope is open;
                    // its body goes into its own block through a nested Append.
                    b.Call(call->DetachResult(), TextureLoadExternal(), plane_0, plane_1, params,
                           coords);
                });
                break;
            case core::TextureBuiltin::kTextureSampleBaseClampToEdge:
                b.InsertBefore(call, [&] {
                    // Arguments 1 and 2 are the sampler and the coordinates.
                    b.Call(call->DetachResult(), TextureSampleExternal(), plane_0, plane_1, params,
                           call->Args()[1], call->Args()[2]);
                });
                break;
            // These builtins have no rewrite for texture_external. They return early, so the
            // original call is not destroyed.
            case core::TextureBuiltin::kTextureGather:
            case core::TextureBuiltin::kTextureGatherCompare:
            case core::TextureBuiltin::kTextureNumLayers:
            case core::TextureBuiltin::kTextureNumLevels:
            case core::TextureBuiltin::kTextureNumSamples:
            case core::TextureBuiltin::kTextureSample:
            case core::TextureBuiltin::kTextureSampleBias:
            case core::TextureBuiltin::kTextureSampleCompare:
            case core::TextureBuiltin::kTextureSampleCompareLevel:
            case core::TextureBuiltin::kTextureSampleGrad:
            case core::TextureBuiltin::kTextureSampleLevel:
            case core::TextureBuiltin::kTextureStore:
            case core::TextureBuiltin::kInputAttachmentLoad:
                LUMO_ICE() << "unhandled texture_external builtin call: "
                           << core::ToString(call->Func());
                return;
        }
        // Reached only after a case above has moved the result to a new instruction.
        call->Destroy();
    }

    const core::type::Struct* GammaTransferParams() {
        if (gamma_params_ == nullptr) {
            Vector<core::type::Manager::StructMemberDesc, 8> members;
            // The order is the layout of the uniform data and also the index order used by
            // GammaCorrection, which reads members 0 to 6 by number.
            for (const char* name : {"G", "A", "B", "C", "D", "E", "F"}) {
                members.Push({ir.symbols.Register(name), F32()});
            }
            // Fills the struct from 28 to 32 bytes, a multiple of 16 as WGSL expects of structs
            // nested in uniform data. No generated code reads it.
            members.Push({ir.symbols.Register("padding"), U32()});
            gamma_params_ = ty.Struct(ir.symbols.Register("lumo_GammaTransferParams"), members,
                                      /*internal=*/false);
        }
        return gamma_params_;
    }

    const core::type::Struct* ExternalTextureParams() {
        if (params_ == nullptr) {
            const core::type::Type* gamma = GammaTransferParams();
            const core::type::Type* vec2f = ty.vec2(F32());
            // The position of a row is its member index, and the generated code addresses members
            // by literal index: 0 for numPlanes, 1 for the conversion flag, 6 and 7 for the
            // transforms, 12 for apparentSize, 13 for plane1CoordFactor. Moving or inserting a row
            // means changing those literals as well as the layout of the buffer that the
            // application fills.
            const std::pair<const char*, const core::type::Type*> rows[] = {
                {"numPlanes", U32()},
                {"doYuvToRgbConversionOnly", U32()},
                {"yuvToRgbConversionMatrix", ty.mat3x4(F32())},
                {"gammaDecodeParams", gamma},
                {"gammaEncodeParams", gamma},
                {"gamutConversionMatrix", ty.mat3x3(F32())},
                {"sampleTransform", ty.mat3x2(F32())},
                {"loadTransform", ty.mat3x2(F32())},
                {"samplePlane0RectMin", vec2f},
                {"samplePlane0RectMax", vec2f},
                {"samplePlane1RectMin", vec2f},
                {"samplePlane1RectMax", vec2f},
                {"apparentSize", ty.vec2(U32())},
                {"plane1CoordFactor", vec2f},
            };
            Vector<core::type::Manager::StructMemberDesc, 16> members;
            for (const auto& [name, type] : rows) {
                members.Push({ir.symbols.Register(name), type});
            }
            params_ = ty.Struct(ir.symbols.Register("lumo_ExternalTextureParams"), members,
                                /*internal=*/false);
        }
        return params_;
    }

    /// The colour-space block shared by both helpers: gamma decode, gamut conversion and gamma
    /// encode unless the parameters ask for the YUV-to-RGB conversion only.
    Value* ColourSpace(Value* p, Value* conversion_only, Value* rgb) {
        const core::type::Type* vec3f = ty.vec3(F32());
        // The flag is a u32 and not a bool, since bool cannot be stored in a uniform buffer. Zero
        // selects the full conversion; any other value skips it.
        auto* cond =
            b.Binary(BinaryOp::kEqual, ty.Get<core::type::Bool>(), conversion_only, core::u32(0));
        auto* if_ = b.If(cond);
        // The if yields one vec3 result, so both branches must exit with exactly one value of that
        // type.
        if_->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(vec3f)});
        b.Append(if_->True(), [&] {
            auto* decode = b.Access(GammaTransferParams(), p, core::u32(3));
            auto* encode = b.Access(GammaTransferParams(), p, core::u32(4));
            auto* gamut = b.Access(ty.mat3x3(F32()), p, core::u32(5));
            // The order matters: the gamut matrix applies to linear values, so the source curve is
            // undone before it and the destination curve applied after it. One function serves
            // both curves, with members 3 and 4 as its parameters.
            auto* linear = b.Call(vec3f, GammaCorrection(), rgb, decode);
            auto* converted = b.Binary(BinaryOp::kMultiply, vec3f, gamut, linear);
            auto* encoded = b.Call(vec3f, GammaCorrection(), converted, encode);
            b.ExitIf(if_, encoded);
        });
        // The colour passes through unchanged.
        b.Append(if_->False(), [&] { b.ExitIf(if_, rgb); });
        return if_->Results()[0];
    }

    // Builds a piecewise curve applied to each component: sign(v) * (C * |v| + F) where |v| < D,
    // and sign(v) * (pow(A * |v| + B, G) + E) elsewhere. With G = 2, A = 1, C = 0.5, D = 0.1 and
    // the rest 0, an input of (-0.5, 0.04, 0) gives (-0.25, 0.02, 0): the first component takes
    // the power part and the others the linear part.
    Function* GammaCorrection() {
        if (gamma_fn_ != nullptr) {
            return gamma_fn_;
        }
        const core::type::Type* f32 = F32();
        const core::type::Type* vec3f = ty.vec3(f32);
        gamma_fn_ = b.Function("lumo_GammaCorrection", vec3f);
        auto* v = b.FunctionParam("v", vec3f);
        auto* params = b.FunctionParam("params", GammaTransferParams());
        gamma_fn_->SetParams({v, params});
        b.Append(gamma_fn_->Block(), [&] {
            Value* k[7];
            for (uint32_t i = 0; i < 7; ++i) {
                k[i] = b.Access(f32, params, core::u32(i))->Result();
            }
            Value* G = k[0];
            Value* A = k[1];
            Value* B = k[2];
            Value* C = k[3];
            Value* D = k[4];
            Value* E = k[5];
            Value* F = k[6];
            // G and D are widened to vectors because pow and the comparison need operands of equal
            // type. The other scalars can be combined with a vector directly.
            auto* g3 = b.Construct(vec3f, G);
            auto* d3 = b.Construct(vec3f, D);
            // The curve works on the magnitude and restores the sign at the end, which mirrors it
            // for negative inputs and keeps them away from pow, where a negative base is
            // undefined.
            auto* abs_v = b.Call(vec3f, core::BuiltinFn::kAbs, v);
            auto* sign_v = b.Call(vec3f, core::BuiltinFn::kSign, v);
            // The comparison is strict, so a component equal to D takes the power part.
            auto* cond =
                b.Binary(BinaryOp::kLessThan, ty.vec3(ty.Get<core::type::Bool>()), abs_v, d3);
            auto* lin = b.Binary(BinaryOp::kMultiply, vec3f, C, abs_v);
            lin = b.Binary(BinaryOp::kAdd, vec3f, lin, F);
            lin = b.Binary(BinaryOp::kMultiply, vec3f, sign_v, lin);
            auto* pow = b.Binary(BinaryOp::kMultiply, vec3f, A, abs_v);
            pow = b.Binary(BinaryOp::kAdd, vec3f, pow, B);
            auto* powed = b.Call(vec3f, core::BuiltinFn::kPow, pow, g3);
            pow = b.Binary(BinaryOp::kAdd, vec3f, powed, E);
            pow = b.Binary(BinaryOp::kMultiply, vec3f, sign_v, pow);
            // Both parts are computed for all components, and select picks per component. Its
            // second value, the linear part, is taken where the condition is true.
            auto* selected = b.Call(vec3f, core::BuiltinFn::kSelect, pow, lin, cond);
            b.Return(gamma_fn_, selected);
        });
        return gamma_fn_;
    }

    // Returns the helper behind textureLoad, building it on first use. The generated code clamps
    // and transforms the coordinates, reads one or two planes, converts YUV to RGB if there are
    // two, and finishes with the shared colour-space block.
    Function* TextureLoadExternal() {
        if (load_fn_ != nullptr) {
            return load_fn_;
        }
        const core::type::Type* f32 = F32();
        const core::type::Type* u32 = U32();
        const core::type::Type* vec2f = ty.vec2(f32);
        const core::type::Type* vec2u = ty.vec2(u32);
        const core::type::Type* vec3f = ty.vec3(f32);
        const core::type::Type* vec4f = ty.vec4(f32);
        load_fn_ = b.Function("lumo_TextureLoadExternal", vec4f);
        auto* plane_0 = b.FunctionParam("plane_0", Plane());
        auto* plane_1 = b.FunctionParam("plane_1", Plane());
        auto* p = b.FunctionParam("params", ExternalTextureParams());
        auto* coords = b.FunctionParam("coords", vec2u);
        load_fn_->SetParams({plane_0, plane_1, p, coords});
        b.Append(load_fn_->Block(), [&] {
            auto* conversion_only = b.Access(u32, p, core::u32(1));
            auto* yuv_to_rgb = b.Access(ty.mat3x4(f32), p, core::u32(2));
            auto* load_transform = b.Access(ty.mat3x2(f32), p, core::u32(7));
            auto* apparent_size = b.Access(vec2u, p, core::u32(12));
            auto* coord_factor = b.Access(vec2f, p, core::u32(13));
            // Limits the coordinates to apparentSize inclusive, as that member holds the last
            // valid coordinate. With (639, 479) stored, (700, 10) becomes (639, 10). A negative
            // signed coordinate arrives here as a very large u32 and so lands on the far edge.
            auto* clamped = b.Call(vec2u, core::BuiltinFn::kMin, coords, apparent_size);
            auto* as_float = b.Convert(vec2f, clamped);
            // The third component of 1 lets the 3x2 matrix add a translation to its rotation and
            // scale.
            auto* homogeneous = b.Construct(vec3f, as_float, core::f32(1.0f));
            auto* transformed = b.Binary(BinaryOp::kMultiply, vec2f, load_transform, homogeneous);
            // Converting to u32 drops the fraction, so a transformed value of 1.9999 would become
            // texel 1 without the rounding. The float result is kept because the second plane
            // scales it.
            auto* rounded = b.Call(vec2f, core::BuiltinFn::kRound, transformed);
            auto* plane_0_coords = b.Convert(vec2u, rounded);
            auto* num_planes = b.Access(u32, p, core::u32(0));
            // Exactly 1 selects the single-plane path; any other count is treated as two planes.
            auto* one_plane =
                b.Binary(BinaryOp::kEqual, ty.Get<core::type::Bool>(), num_planes, core::u32(1));
            auto* if_ = b.If(one_plane);
            // The results are the colour and the alpha, in the order in which both branches pass
            // them to ExitIf.
            if_->SetResults(Vector<InstructionResult*, 2>{b.InstructionResult(vec3f),
                                                          b.InstructionResult(f32)});
            b.Append(if_->True(), [&] {
                // A single plane already holds RGBA, so no matrix is applied and its alpha is
                // kept.
                auto* texel = b.Call(vec4f, core::BuiltinFn::kTextureLoad, plane_0, plane_0_coords,
                                     core::u32(0));
                auto* rgb = b.Swizzle(vec3f, texel, {0u, 1u, 2u});
                auto* alpha = b.Access(f32, texel, core::u32(3));
                b.ExitIf(if_, rgb, alpha);
            });
            b.Append(if_->False(), [&] {
                auto* texel = b.Call(vec4f, core::BuiltinFn::kTextureLoad, plane_0, plane_0_coords,
                                     core::u32(0));
                auto* luma = b.Access(f32, texel, core::u32(0));
                // Maps a first-plane texel to the second plane, which may have a lower resolution.
                // With a factor of (0.5, 0.5), (7, 4) becomes (3.5, 2), and the conversion
                // truncates that to texel (3, 2).
                auto* scaled = b.Binary(BinaryOp::kMultiply, vec2f, rounded, coord_factor);
                auto* plane_1_coords = b.Convert(vec2u, scaled);
                auto* chroma_texel = b.Call(vec4f, core::BuiltinFn::kTextureLoad, plane_1,
                                            plane_1_coords, core::u32(0));
                auto* chroma = b.Swizzle(vec2f, chroma_texel, {0u, 1u});
                // Luma comes from the first plane and two chroma values from the second. The
                // trailing 1 lets the fourth entry of each matrix column act as a constant offset.
                auto* yuv = b.Construct(vec4f, luma, chroma, core::f32(1.0f));
                // The vector stands on the left, so each output component is the dot product of
                // yuv with one column of the 3x4 matrix. Swapping the operands would not give a
                // vec3.
                auto* rgb = b.Binary(BinaryOp::kMultiply, vec3f, yuv, yuv_to_rgb);
                // The two-plane form carries no alpha, so the result is opaque.
                b.ExitIf(if_, rgb, core::f32(1.0f));
            });
            // Runs after the branches join, so it applies to one plane as well as two. The flag
            // skips only this block; the YUV matrix above has already been applied.
            Value* rgb = ColourSpace(p, conversion_only->Result(), if_->Results()[0]);
            b.Return(load_fn_, b.Construct(vec4f, rgb, if_->Results()[1]));
        });
        return load_fn_;
    }

    // Counterpart of TextureLoadExternal for textureSampleBaseClampToEdge. It works on normalized
    // float coordinates, so there is no rounding and no use of plane1CoordFactor; each plane has
    // its own clamping rectangle instead.
    Function* TextureSampleExternal() {
        if (sample_fn_ != nullptr) {
            return sample_fn_;
        }
        const core::type::Type* f32 = F32();
        const core::type::Type* u32 = U32();
        const core::type::Type* vec2f = ty.vec2(f32);
        const core::type::Type* vec3f = ty.vec3(f32);
        const core::type::Type* vec4f = ty.vec4(f32);
        sample_fn_ = b.Function("lumo_TextureSampleExternal", vec4f);
        auto* plane_0 = b.FunctionParam("plane_0", Plane());
        auto* plane_1 = b.FunctionParam("plane_1", Plane());
        auto* p = b.FunctionParam("params", ExternalTextureParams());
        auto* sampler = b.FunctionParam(
            "lumo_sampler", ty.Get<core::type::Sampler>(core::type::SamplerKind::kSampler));
        auto* coords = b.FunctionParam("coords", vec2f);
        sample_fn_->SetParams({plane_0, plane_1, p, sampler, coords});
        b.Append(sample_fn_->Block(), [&] {
            auto* conversion_only = b.Access(u32, p, core::u32(1));
            auto* yuv_to_rgb = b.Access(ty.mat3x4(f32), p, core::u32(2));
            // Member 6 is the transform for sampling; the load helper uses member 7, which works
            // on texel coordinates.
            auto* sample_transform = b.Access(ty.mat3x2(f32), p, core::u32(6));
            auto* plane_0_min = b.Access(vec2f, p, core::u32(8));
            auto* plane_0_max = b.Access(vec2f, p, core::u32(9));
            auto* plane_1_min = b.Access(vec2f, p, core::u32(10));
            auto* plane_1_max = b.Access(vec2f, p, core::u32(11));
            auto* homogeneous = b.Construct(vec3f, coords, core::f32(1.0f));
            auto* modified = b.Binary(BinaryOp::kMultiply, vec2f, sample_transform, homogeneous);
            // Clamping follows the transform because the rectangle is given in the coordinates of
            // the plane, not in those of the caller.
            auto* plane_0_coords =
                b.Call(vec2f, core::BuiltinFn::kClamp, modified, plane_0_min, plane_0_max);
            auto* num_planes = b.Access(u32, p, core::u32(0));
            auto* one_plane =
                b.Binary(BinaryOp::kEqual, ty.Get<core::type::Bool>(), num_planes, core::u32(1));
            auto* if_ = b.If(one_plane);
            if_->SetResults(Vector<InstructionResult*, 2>{b.InstructionResult(vec3f),
                                                          b.InstructionResult(f32)});
            b.Append(if_->True(), [&] {
                // An explicit level of 0 reads the base level and needs no derivatives, so the
                // helper can be called from any shader stage.
                auto* texel = b.Call(vec4f, core::BuiltinFn::kTextureSampleLevel, plane_0, sampler,
                                     plane_0_coords, core::f32(0.0f));
                auto* rgb = b.Swizzle(vec3f, texel, {0u, 1u, 2u});
                auto* alpha = b.Access(f32, texel, core::u32(3));
                b.ExitIf(if_, rgb, alpha);
            });
            b.Append(if_->False(), [&] {
                auto* texel = b.Call(vec4f, core::BuiltinFn::kTextureSampleLevel, plane_0, sampler,
                                     plane_0_coords, core::f32(0.0f));
                auto* luma = b.Access(f32, texel, core::u32(0));
                // Starts again from the transformed coordinates and not from plane_0_coords, so
                // that only the second plane's limits, members 10 and 11, apply to it.
                auto* plane_1_coords =
                    b.Call(vec2f, core::BuiltinFn::kClamp, modified, plane_1_min, plane_1_max);
                auto* chroma_texel = b.Call(vec4f, core::BuiltinFn::kTextureSampleLevel, plane_1,
                                            sampler, plane_1_coords, core::f32(0.0f));
                auto* chroma = b.Swizzle(vec2f, chroma_texel, {0u, 1u});
                auto* yuv = b.Construct(vec4f, luma, chroma, core::f32(1.0f));
                // Uses the same vector-times-matrix form and column offsets as the load helper.
                auto* rgb = b.Binary(BinaryOp::kMultiply, vec3f, yuv, yuv_to_rgb);
                b.ExitIf(if_, rgb, core::f32(1.0f));
            });
            Value* rgb = ColourSpace(p, conversion_only->Result(), if_->Results()[0]);
            b.Return(sample_fn_, b.Construct(vec4f, rgb, if_->Results()[1]));
        });
        return sample_fn_;
    }

    Module& ir;
    const ExternalTextureOptions& options;
    Builder b;
    core::type::Manager& ty;
    // These five are null until first needed, so one run makes each struct and helper at most
    // once. A module that uses just textureDimensions gets the structs but none of the helper
    // functions.
    const core::type::Struct* gamma_params_ = nullptr;
    const core::type::Struct* params_ = nullptr;
    Function* gamma_fn_ = nullptr;
    Function* load_fn_ = nullptr;
    Function* sample_fn_ = nullptr;
};

}  // namespace

// Fails on an invalid module or on a missing binding entry, in both cases before anything has been
// changed.
Result<SuccessType> MultiplanarExternalTexture(Module& ir, const ExternalTextureOptions& options) {
    auto valid = ValidateBeforePass(ir, "core.MultiplanarExternalTexture", Capabilities{});
    if (valid != Success) {
        return valid;
    }
    MultiplanarExternalTextureState state(ir, options);
    return state.Process();
}

}  // namespace lumo::core::ir::transform
