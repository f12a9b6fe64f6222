// lumo::ast::transform::MultiplanarExternalTexture, with the declarations it generates: the
// parameter-buffer structures, the gamma-correction function and the load and sample helpers.

#include "lumo/lang/wgsl/ast/transform/multiplanar_external_texture.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "lumo/lang/core/number.h"
#include "lumo/lang/core/parameter_usage.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/transform/directives_first.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

// Rewrites a program in two phases, so that one external texture is carried by three bindings.
// Process first adds the extra globals, queues replacements for the texture variables and
// parameters, and records the new names in expanded_symbols. The callback it registers then
// rewrites calls while Apply clones the program, looking those names up by semantic variable.
// Helper functions are generated on demand from that callback and shared through the symbols kept
// in State, where an invalid symbol means not declared yet. The gamma function has to exist before
// a load or sample helper, because the helper bodies call it by name.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::MultiplanarExternalTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::MultiplanarExternalTexture::NewBindingPoints);

namespace lumo::ast::transform {

MultiplanarExternalTexture::NewBindingPoints::NewBindingPoints(BindingsMap map, bool permit)
    : expansions(std::move(map)), permit_collisions(permit) {}
MultiplanarExternalTexture::NewBindingPoints::~NewBindingPoints() = default;

// Working data of one Apply run. It holds references to the clone context, the builder and the
// configuration, and the callbacks it registers capture its address, so it must stay alive until
// the clone has finished.
struct MultiplanarExternalTexture::State {
    struct ExpandedSymbols {
        Symbol params_name;
        Symbol plane0_name;
        Symbol plane1_name;
    };

    using Exprs = Vector<const ast::Expression*, 4>;

    // The source program is read through src, while new nodes are made in b and replacements are
    // queued on ctx.
    ProgramCloneContext& ctx;
    ProgramBuilder& b;
    const NewBindingPoints& new_binding_points;
    // Invalid until DeclareParamsStructures runs. Process tests only params_struct_name, since
    // both structure names are set together.
    Symbol gamma_params_struct_name;
    Symbol params_struct_name;
    /// sem::BuiltinFn of a texture load -> the name of its helper.
    ObjectSymbolMap load_fn_names;
    Symbol sample_fn_name;
    Symbol gamma_fn_name;
    // Filled for module-scope variables and for function parameters alike, so ExpandedFor needs no
    // case for where a texture came from. Process completes it before registering the call
    // callback that reads it.
    std::unordered_map<const sem::Variable*, ExpandedSymbols> expanded_symbols;

    // Small factories for the helper bodies.
    ast::Type F32() { return b.types.TypeF32(); }
    ast::Type Vec(ast::Type el, uint32_t n) { return b.types.VectorType(el, n); }
    ast::Type Plane() {
        return b.types.SampledTextureType(b.source, core::type::TextureDimension::k2d, F32());
    }
    const ast::Expression* E(std::string_view name) { return b.Expr(name); }
    const ast::Expression* E(Symbol name) { return b.Expr(name); }
    // Makes an abstract integer literal, which takes its type from the context. The same Int(1)
    // therefore works as an f32 component in `vec3<f32>(coord, 1)` and as a u32 in
    // `params.numPlanes == 1`.
    const ast::Expression* Int(int64_t v) { return b.Expr(b.source, core::AInt(v)); }
    const ast::Expression* M(const ast::Expression* obj, std::string_view member) {
        return b.MemberAccessor(obj, member);
    }
    // Refers to a parameter by the literal name "params", so it is only usable in a generated
    // function that declares one. The gamma function and the two kinds of helper do, though with
    // different structure types.
    const ast::Expression* P(std::string_view member) { return M(E("params"), member); }
    const ast::Expression* Bin(core::BinaryOp op,
                               const ast::Expression* l,
                               const ast::Expression* r) {
        return b.Create<ast::BinaryExpression>(b.source, op, l, r);
    }
    const ast::Expression* Mul(const ast::Expression* l, const ast::Expression* r) {
        return Bin(core::BinaryOp::kMultiply, l, r);
    }
    const ast::Expression* Add(const ast::Expression* l, const ast::Expression* r) {
        return Bin(core::BinaryOp::kAdd, l, r);
    }
    const ast::Expression* Call(std::string_view fn, Exprs args) {
        return b.Call(fn, std::move(args));
    }
    const ast::Expression* Call(Symbol fn, Exprs args) { return b.Call(fn, std::move(args)); }
    const ast::Expression* Call(ast::Type ty, Exprs args) {
        return b.Call(ty.expr, std::move(args));
    }
    const ast::Statement* Let(std::string_view name, const ast::Expression* init) {
        return b.Decl(b.Let(name, init));
    }
    const ast::Statement* Assign(const ast::Expression* l, const ast::Expression* r) {
        return b.Create<ast::AssignmentStatement>(b.source, l, r);
    }
    // Makes an attribute that turns off the binding collision check for the variable carrying it.
    // It is made anew for each variable, and used only when the configuration permits collisions.
    const ast::Attribute* Collision() {
        return b.DisableValidation(DisabledValidation::kBindingPointCollision);
    }

    // Handles the variables, then the parameters, then registers the call rewrite. The order
    // matters to the callback: a texture missing from expanded_symbols when its call is cloned
    // would leave that call unchanged.
    void Process(const Program& src) {
        for (const ast::Variable* var : src.AST().GlobalVariables()) {
            auto* sem_var = src.Sem().Get<sem::GlobalVariable>(var);
            // A variable without attributes has no binding to expand and is passed over.
            if (!sem_var->Type()->UnwrapRef()->Is<core::type::ExternalTexture>() ||
                var->attributes.IsEmpty()) {
                continue;
            }
            // Declared at the first external texture found, here or in the parameter loop below,
            // so that the structures exist once and before a variable or parameter names their
            // type.
            if (!params_struct_name.IsValid()) {
                DeclareParamsStructures();
            }
            // A variable with no resolved binding point is looked up under a default-constructed
            // BindingPoint.
            const BindingPoint bp = sem_var->BindingPointValue().value_or(BindingPoint{});
            auto it = new_binding_points.expansions.find(bp);
            if (it == new_binding_points.expansions.end()) {
                b.Diagnostics().AddError(Source{})
                    << "missing new binding points for texture_external at binding {" << bp.group
                    << "," << bp.binding << "}";
                // The loop goes on after the error, so several missing entries are reported in one
                // run. The variable gets no entry in expanded_symbols, and calls that use it are
                // left as they are.
                continue;
            }
            const ExpandedBindings& bindings = it->second;
            // The reference stays usable while other entries are added, because std::unordered_map
            // keeps its elements in place when it rehashes.
            ExpandedSymbols& syms = expanded_symbols[sem_var];
            // Plane 0 takes over the cloned source name, so identifiers that already refer to the
            // texture resolve to the plane without being rewritten one by one.
            syms.plane0_name = ctx.ctx.CloneSymbol(var->name->symbol);
            syms.plane1_name = b.Symbols().New("ext_tex_plane_1");
            const bool permit = new_binding_points.permit_collisions;

            Vector<const ast::Attribute*, 3> plane1_attrs;
            if (permit) {
                plane1_attrs.Push(Collision());
            }
            plane1_attrs.Push(b.Group(bindings.second_plane.group));
            plane1_attrs.Push(b.Binding(bindings.second_plane.binding));
            b.AST().AddGlobalVariable(b.Create<ast::Var>(b.source, b.Ident(syms.plane1_name),
                                                         Plane().expr, nullptr, nullptr, nullptr,
                                                         std::move(plane1_attrs)));

            syms.params_name = b.Symbols().New("ext_tex_params");
            Vector<const ast::Attribute*, 3> params_attrs;
            if (permit) {
                params_attrs.Push(Collision());
            }
            params_attrs.Push(b.Group(bindings.params_buffer.group));
            params_attrs.Push(b.Binding(bindings.params_buffer.binding));
            // The uniform address space is given explicitly here. The planes pass none, since WGSL
            // texture variables are declared without one.
            b.AST().AddGlobalVariable(b.Create<ast::Var>(
                b.source, b.Ident(syms.params_name), b.types.NamedType(params_struct_name).expr,
                b.Expr(core::AddressSpace::kUniform), nullptr, nullptr, std::move(params_attrs)));

            const Symbol plane0 = syms.plane0_name;
            // The replacement is built when the clone reaches the variable. The lambda copies
            // plane0 and permit, which are locals of this loop pass, instead of referring to them.
            ctx.ctx.Replace(var, [this, var, plane0, permit]() -> const ast::Node* {
                // The cloned attributes carry the original group and binding, which is why the
                // configuration lists only the second plane and the parameter buffer.
                auto attrs = ctx.ctx.Clone(var->attributes);
                if (permit) {
                    attrs.Push(Collision());
                }
                return b.Create<ast::Var>(b.source, b.Ident(plane0), Plane().expr, nullptr, nullptr,
                                          ctx.ctx.Clone(var->initializer), std::move(attrs));
            });
        }

        for (const ast::Function* fn : src.AST().Functions()) {
            for (const ast::Parameter* param : fn->params) {
                auto* sem_param = src.Sem().Get<sem::Parameter>(param);
                if (!sem_param->Type()->UnwrapRef()->Is<core::type::ExternalTexture>()) {
                    continue;
                }
                if (!params_struct_name.IsValid()) {
                    DeclareParamsStructures();
                }
                // Parameters have no binding point, so nothing is looked up for them. The caller
                // supplies the three values, as arranged at the end of HandleCall.
                ExpandedSymbols& syms = expanded_symbols[sem_param];
                syms.plane0_name = ctx.ctx.CloneSymbol(param->name->symbol);
                syms.plane1_name = b.Symbols().New("ext_tex_plane_1");
                syms.params_name = b.Symbols().New("ext_tex_params");
                ctx.ctx.Replace(param, b.Param(syms.plane0_name, Plane()));
                // Both insertions are anchored on the original parameter, plane 1 first and the
                // parameter structure second. HandleCall inserts the call arguments in the same
                // sequence, so a change here must be made there too.
                ctx.ctx.InsertAfter(fn->params, param, b.Param(syms.plane1_name, Plane()));
                ctx.ctx.InsertAfter(
                    fn->params, param,
                    b.Param(syms.params_name, b.types.NamedType(params_struct_name)));
            }
        }

        // A null result means no replacement, and the call is cloned in the ordinary way, which
        // still applies replacements queued for its arguments.
        ctx.ctx.ReplaceAll([this, &src](const ast::CallExpression* expr) -> const ast::Expression* {
            return HandleCall(src, expr);
        });
    }

    // Finds the new names for a call argument. It looks through a load to the variable behind it,
    // and returns null for a null argument, for an expression that is not a plain variable use,
    // and for a variable that was not expanded.
    const ExpandedSymbols* ExpandedFor(const sem::ValueExpression* arg) {
        auto* user = arg ? arg->StripLoad()->As<sem::VariableUser>() : nullptr;
        if (user == nullptr) {
            return nullptr;
        }
        auto it = expanded_symbols.find(user->Variable());
        return it == expanded_symbols.end() ? nullptr : &it->second;
    }

    // Chooses the replacement for one call. Built-in texture calls yield a new expression, whereas
    // calls of user functions only have their argument list edited and return null.
    const ast::Expression* HandleCall(const Program& src, const ast::CallExpression* expr) {
        auto* sem_expr = src.Sem().Get<sem::Expression>(expr);
        // A call with a constant abstract result may be wrapped in a materialization, which has to
        // be removed before the call itself can be seen.
        auto* call = sem_expr ? sem_expr->StripMaterialize()->As<sem::Call>() : nullptr;
        if (call == nullptr) {
            return nullptr;
        }
        if (auto* builtin = call->Target()->As<sem::BuiltinFn>()) {
            // Most built-ins leave here: only those whose first parameter is an external texture
            // need rewriting.
            if (builtin->Parameters().IsEmpty() ||
                !builtin->Parameters()[0]->Type()->Is<core::type::ExternalTexture>()) {
                return nullptr;
            }
            const ExpandedSymbols* syms = ExpandedFor(call->Arguments()[0]);
            if (syms == nullptr) {
                return nullptr;
            }
            const size_t n = expr->args.Length();
            const std::optional<wgsl::TextureBuiltin> texture_builtin =
                wgsl::AsTexture(builtin->Fn());
            if (!texture_builtin) {
                return nullptr;
            }
            switch (*texture_builtin) {
                case wgsl::TextureBuiltin::kTextureDimensions:
                    if (n != 1) {
                        LUMO_ICE() << "expected textureDimensions call with a texture_external "
                                      "to have 1 arguments, found "
                                   << n << " arguments";
                    }
                    // The buffer holds the visible size minus one in each dimension.
                    return Add(M(E(syms->params_name), "apparentSize"),
                               Call(Vec(b.types.TypeU32(), 2), Exprs{Int(1)}));
                case wgsl::TextureBuiltin::kTextureLoad: {
                    if (n != 2) {
                        LUMO_ICE() << "expected textureLoad call with a texture_external to have "
                                      "2 arguments, found "
                                   << n << " arguments";
                    }
                    // Must come before DeclareLoadHelper, whose body embeds gamma_fn_name as it
                    // stands at that moment.
                    if (!gamma_fn_name.IsValid()) {
                        DeclareGammaCorrection();
                    }
                    // The key is the overload, not the function name. Loads with `vec2<i32>` and
                    // with `vec2<u32>` coordinates thus get one helper each, and further calls of
                    // the same overload reuse it.
                    auto it = load_fn_names.find(builtin);
                    if (it == load_fn_names.end()) {
                        it = load_fn_names.emplace(builtin, DeclareLoadHelper(builtin)).first;
                    }
                    // The arguments are cloned rather than reused, so calls nested in the
                    // coordinates are rewritten as well. Cloning the texture argument gives the
                    // name that now belongs to plane 0.
                    return Call(it->second,
                                Exprs{ctx.ctx.Clone(expr->args[0]), E(syms->plane1_name),
                                      ctx.ctx.Clone(expr->args[1]), E(syms->params_name)});
                }
                case wgsl::TextureBuiltin::kTextureSampleBaseClampToEdge:
                    if (n != 3) {
                        LUMO_ICE() << "expected textureSampleBaseClampToEdge call with a "
                                      "texture_external to have 3 parameters, found "
                                   << n << " parameters";
                    }
                    if (!gamma_fn_name.IsValid()) {
                        DeclareGammaCorrection();
                    }
                    // One helper is enough for the program, because its coordinate parameter is
                    // always `vec2<f32>`.
                    if (!sample_fn_name.IsValid()) {
                        DeclareSampleHelper();
                    }
                    return Call(sample_fn_name,
                                Exprs{ctx.ctx.Clone(expr->args[0]), E(syms->plane1_name),
                                      ctx.ctx.Clone(expr->args[1]), ctx.ctx.Clone(expr->args[2]),
                                      E(syms->params_name)});
                // These are listed instead of covered by a default. An enumerator not listed would
                // leave the switch, fail the user-function test below and also return null.
                case wgsl::TextureBuiltin::kTextureGather:
                case wgsl::TextureBuiltin::kTextureGatherCompare:
                case wgsl::TextureBuiltin::kTextureNumLayers:
                case wgsl::TextureBuiltin::kTextureNumLevels:
                case wgsl::TextureBuiltin::kTextureNumSamples:
                case wgsl::TextureBuiltin::kTextureSample:
                case wgsl::TextureBuiltin::kTextureSampleBias:
                case wgsl::TextureBuiltin::kTextureSampleCompare:
                case wgsl::TextureBuiltin::kTextureSampleCompareLevel:
                case wgsl::TextureBuiltin::kTextureSampleGrad:
                case wgsl::TextureBuiltin::kTextureSampleLevel:
                case wgsl::TextureBuiltin::kTextureStore:
                case wgsl::TextureBuiltin::kInputAttachmentLoad:
                    return nullptr;
            }
        }
        // With one external texture, `f(t, uv)` grows from two arguments to four, the three for
        // the texture standing ahead of `uv`. Several textures in one call are each expanded at
        // their own position.
        if (call->Target()->Is<sem::Function>()) {
            for (size_t i = 0; i < expr->args.Length(); ++i) {
                const ExpandedSymbols* syms = ExpandedFor(call->Arguments()[i]);
                if (syms == nullptr) {
                    continue;
                }
                const ast::Expression* arg = expr->args[i];
                ctx.ctx.Replace(arg, b.Expr(syms->plane0_name));
                ctx.ctx.InsertAfter(expr->args, arg, b.Expr(syms->plane1_name));
                ctx.ctx.InsertAfter(expr->args, arg, b.Expr(syms->params_name));
            }
        }
        return nullptr;
    }

    // Declares the two uniform structures. The gamma structure comes first because the outer one
    // uses its name as a member type.
    void DeclareParamsStructures() {
        auto member = [&](const char* name, ast::Type ty) {
            return b.Member(b.source, b.Ident(name), ty);
        };
        gamma_params_struct_name = b.Symbols().New("GammaTransferParams");
        // Seven f32 members take 28 bytes and the padding makes 32. Without it the member after a
        // GammaTransferParams at byte 64 would start at byte 92, but the uniform address space
        // requires the next member to lie at least 32 bytes on.
        b.Structure(gamma_params_struct_name,
                    Vector<const ast::StructMember*, 8>{
                        member("G", F32()), member("A", F32()), member("B", F32()),
                        member("C", F32()), member("D", F32()), member("E", F32()),
                        member("F", F32()), member("padding", b.types.TypeU32())});
        params_struct_name = b.Symbols().New("ExternalTextureParams");
        auto mat = [&](uint32_t c, uint32_t r) {
            return b.types.MatrixType(b.source, F32(), c, r);
        };
        // Member order fixes the buffer layout, so whatever fills the buffer has to match it.
        // Under WGSL layout rules numPlanes is at byte 0, doYuvToRgbConversionOnly at 4, the
        // 16-byte aligned conversion matrix at 16, the gamma structures at 64 and 96, and
        // gamutConversionMatrix at 128. The whole structure takes 272 bytes.
        b.Structure(
            params_struct_name,
            Vector<const ast::StructMember*, 14>{
                member("numPlanes", b.types.TypeU32()),
                member("doYuvToRgbConversionOnly", b.types.TypeU32()),
                member("yuvToRgbConversionMatrix", mat(3, 4)),
                member("gammaDecodeParams", b.types.NamedType(gamma_params_struct_name)),
                member("gammaEncodeParams", b.types.NamedType(gamma_params_struct_name)),
                member("gamutConversionMatrix", mat(3, 3)), member("sampleTransform", mat(3, 2)),
                member("loadTransform", mat(3, 2)), member("samplePlane0RectMin", Vec(F32(), 2)),
                member("samplePlane0RectMax", Vec(F32(), 2)),
                member("samplePlane1RectMin", Vec(F32(), 2)),
                member("samplePlane1RectMax", Vec(F32(), 2)),
                member("apparentSize", Vec(b.types.TypeU32(), 2)),
                member("plane1CoordFactor", Vec(F32(), 2))});
    }

    // Generates a transfer curve applied to each component: linear below D, a power function from
    // D upwards. It works on the magnitude and puts the sign back, so negative input mirrors
    // positive input. With D = 0.04, C = 0.5 and F = 0, the input -0.02 takes the linear part and
    // gives -(0.5 * 0.02 + 0) = -0.01.
    void DeclareGammaCorrection() {
        gamma_fn_name = b.Symbols().New("gammaCorrection");
        // A lambda, so that each use gets its own expression node instead of sharing one in
        // several places of the tree.
        auto abs_v = [&] { return Call("abs", Exprs{E("v")}); };
        Vector<const ast::Statement*, 4> body{
            Let("cond",
                Bin(core::BinaryOp::kLessThan, abs_v(), Call(Vec(F32(), 3), Exprs{P("D")}))),
            Let("t", Mul(Call("sign", Exprs{E("v")}), Add(Mul(P("C"), abs_v()), P("F")))),
            Let("f", Mul(Call("sign", Exprs{E("v")}),
                         Add(Call("pow", Exprs{Add(Mul(P("A"), abs_v()), P("B")),
                                               Call(Vec(F32(), 3), Exprs{P("G")})}),
                             P("E")))),
            b.Return(Call("select", Exprs{E("f"), E("t"), E("cond")})),
        };
        b.Func(gamma_fn_name,
               Vector<const ast::Parameter*, 2>{
                   b.Param("v", Vec(F32(), 3)),
                   b.Param("params", b.types.NamedType(gamma_params_struct_name))},
               Vec(F32(), 3), std::move(body));
    }

    Symbol DeclareLoadHelper(const sem::BuiltinFn* builtin) {
        const int32_t idx = builtin->Signature().IndexOf(core::ParameterUsage::kCoords);
        // The helper's coordinate type is copied from the overload, so the call can pass its
        // coordinates on without a conversion.
        ast::Type coord_type = CreateASTTypeFor(ctx, builtin->Parameters()[idx]->Type());
        const Symbol name = b.Symbols().New("textureLoadExternal");
        b.Func(name,
               Vector<const ast::Parameter*, 4>{
                   b.Param("plane0", Plane()), b.Param("plane1", Plane()),
                   b.Param("coord", coord_type),
                   b.Param("params", b.types.NamedType(params_struct_name))},
               Vec(F32(), 4), BuildHelperBody(wgsl::BuiltinFn::kTextureLoad));
        return name;
    }

    void DeclareSampleHelper() {
        sample_fn_name = b.Symbols().New("textureSampleExternal");
        b.Func(sample_fn_name,
               Vector<const ast::Parameter*, 5>{
                   b.Param("plane0", Plane()), b.Param("plane1", Plane()),
                   b.Param("smp", b.types.SamplerType(b.source, core::type::SamplerKind::kSampler)),
                   b.Param("coord", Vec(F32(), 2)),
                   b.Param("params", b.types.NamedType(params_struct_name))},
               Vec(F32(), 4), BuildHelperBody(wgsl::BuiltinFn::kTextureSampleBaseClampToEdge));
    }

    /// `vec4<f32>(vec4<f32>(y, uv, 1) * params.yuvToRgbConversionMatrix, 1)`: the row vector
    /// (Y, U, V, 1) times the 3-column, 4-row matrix gives RGB.
    const ast::Expression* YuvToRgb(const ast::Expression* y, const ast::Expression* uv) {
        // The constant 1 in the row vector makes the matrix's fourth row an offset: a first column
        // of (1, 0, 0, -0.5) turns Y = 0.75 into R = 0.25. The outer 1 is the alpha, since the two
        // planes supply only Y, U and V.
        return Call(Vec(F32(), 4), Exprs{Mul(Call(Vec(F32(), 4), Exprs{y, uv, Int(1)}),
                                             P("yuvToRgbConversionMatrix")),
                                         Int(1)});
    }

    // Builds the statements shared by both kinds of helper: fetch the colour from one or two
    // planes, then convert it. The body refers to `plane0`, `plane1`, `coord`, `params` and, for
    // sampling, `smp` by name, so these must match the parameters declared by the callers.
    // gamma_fn_name must already be valid.
    Vector<const ast::Statement*, 8> BuildHelperBody(wgsl::BuiltinFn fn) {
        Vector<const ast::Statement*, 8> body;
        const ast::Statement* single = nullptr;
        Vector<const ast::Statement*, 2> multi;
        if (fn == wgsl::BuiltinFn::kTextureLoad) {
            auto u2 = [&] { return Vec(b.types.TypeU32(), 2); };
            auto load = [&](const char* plane, const char* coords) {
                // External textures have no mip level argument, but a `texture_2d` load needs one,
                // so level 0 is passed.
                return Call("textureLoad", Exprs{E(plane), E(coords), Int(0)});
            };
            // Limits the coordinate to the last visible texel, as apparentSize is the size minus
            // one. For a width of 640 it holds 639, so x = 700 becomes 639. A signed x = -1
            // converts to 4294967295 and also ends at 639.
            body.Push(Let("clampedCoords",
                          Call("min", Exprs{Call(u2(), Exprs{E("coord")}), P("apparentSize")})));
            // The matrix takes a third component of 1 so that its last column acts as a
            // translation. Rounding precedes the conversion to u32 because that conversion
            // truncates: a result of 638.9999 would otherwise select texel 638 instead of 639.
            body.Push(Let(
                "plane0_clamped",
                Call(u2(),
                     Exprs{Call("round",
                                Exprs{Mul(P("loadTransform"),
                                          Call(Vec(F32(), 3),
                                               Exprs{Call(Vec(F32(), 2), Exprs{E("clampedCoords")}),
                                                     Int(1)}))})})));
            body.Push(b.Decl(b.Var("color", Vec(F32(), 4))));
            single = Assign(E("color"), M(load("plane0", "plane0_clamped"), "rgba"));
            // Scales the texel already chosen in plane 0 to the size of plane 1. With a factor of
            // 0.5, x = 5 gives 2.5, which truncates to 2.
            multi.Push(Let("plane1_clamped",
                           Call(u2(), Exprs{Mul(Call(Vec(F32(), 2), Exprs{E("plane0_clamped")}),
                                                P("plane1CoordFactor"))})));
            multi.Push(Assign(E("color"), YuvToRgb(M(load("plane0", "plane0_clamped"), "r"),
                                                   M(load("plane1", "plane1_clamped"), "rg"))));
        } else if (fn == wgsl::BuiltinFn::kTextureSampleBaseClampToEdge) {
            auto sample = [&](const char* plane, const char* coords) {
                // The explicit level avoids implicit derivatives, so the helper can also be called
                // outside fragment shaders.
                return Call("textureSampleLevel", Exprs{E(plane), E("smp"), E(coords), Int(0)});
            };
            // The third matrix column is a translation here too: a scale of 0.5 with an offset of
            // 0.25 maps the coordinate 1 to 0.75.
            body.Push(Let("modifiedCoords", Mul(P("sampleTransform"),
                                                Call(Vec(F32(), 3), Exprs{E("coord"), Int(1)}))));
            // The clamp follows the transform, so its limits are in the plane's own coordinates.
            // With a maximum of 0.75, a transformed 0.9 is sampled at 0.75.
            body.Push(Let("plane0_clamped",
                          Call("clamp", Exprs{E("modifiedCoords"), P("samplePlane0RectMin"),
                                              P("samplePlane0RectMax")})));
            body.Push(b.Decl(b.Var("color", Vec(F32(), 4))));
            single = Assign(E("color"), M(sample("plane0", "plane0_clamped"), "rgba"));
            // Starts again from modifiedCoords, not from the plane 0 result, since each plane has
            // its own rectangle.
            multi.Push(Let("plane1_clamped",
                           Call("clamp", Exprs{E("modifiedCoords"), P("samplePlane1RectMin"),
                                               P("samplePlane1RectMax")})));
            multi.Push(Assign(E("color"), YuvToRgb(M(sample("plane0", "plane0_clamped"), "r"),
                                                   M(sample("plane1", "plane1_clamped"), "rg"))));
        } else {
            LUMO_ICE() << "unhandled builtin: " << wgsl::BuiltinFnName(fn);
        }
        // Exactly 1 selects the single-plane read. Other values, 0 included, take the two-plane
        // path.
        body.Push(b.If(Bin(core::BinaryOp::kEqual, P("numPlanes"), Int(1)), b.Block(single),
                       b.Block(std::move(multi))));

        // Writes new RGB into `color` and carries its current alpha along, so the conversion steps
        // change the colour channels only.
        auto rgb_with_alpha = [&](const ast::Expression* rgb) {
            return Assign(E("color"), Call(Vec(F32(), 4), Exprs{rgb, M(E("color"), "a")}));
        };
        // The order is essential, as each statement reads the `color` left by the one before:
        // decode the transfer curve, convert the gamut, then encode again. The gamut matrix is
        // thus applied to decoded values.
        Vector<const ast::Statement*, 3> convert{
            rgb_with_alpha(
                Call(gamma_fn_name, Exprs{M(E("color"), "rgb"), P("gammaDecodeParams")})),
            rgb_with_alpha(Mul(P("gamutConversionMatrix"), M(E("color"), "rgb"))),
            rgb_with_alpha(
                Call(gamma_fn_name, Exprs{M(E("color"), "rgb"), P("gammaEncodeParams")})),
        };
        // A nonzero flag skips the three steps together. The YUV conversion is not affected,
        // because it belongs to the two-plane branch above.
        body.Push(b.If(Bin(core::BinaryOp::kEqual, P("doYuvToRgbConversionOnly"), Int(0)),
                       b.Block(std::move(convert))));
        body.Push(b.Return(E("color")));
        return body;
    }
};

MultiplanarExternalTexture::MultiplanarExternalTexture() = default;
MultiplanarExternalTexture::~MultiplanarExternalTexture() = default;

ApplyResult MultiplanarExternalTexture::Apply(const Program& src,
                                              const DataMap& inputs,
                                              DataMap&) const {
    const NewBindingPoints* cfg = inputs.Get<NewBindingPoints>();
    // Tested before the configuration, so a program without external textures needs no
    // NewBindingPoints record.
    if (src.Types().Find<core::type::ExternalTexture>() == nullptr) {
        return std::nullopt;
    }
    ProgramRewriteState state(src);
    if (cfg == nullptr) {
        state.b.Diagnostics().AddError(Source{}) << "missing new binding point data for "
                                                 << TypeInfo::Of<MultiplanarExternalTexture>().name;
        // Resolves without cloning the source: the result carries the error and none of the
        // program's declarations.
        return state.Resolve();
    }
    // Has to precede Process, which adds structures and variables to the output at once. WGSL
    // requires directives to stand before other declarations.
    CloneLeadingDirectives(state);
    State worker{state.ctx, state.b, *cfg};
    worker.Process(src);
    // Cloning runs the callbacks that Process registered, so the helpers are generated during this
    // call, while `worker` is still in scope.
    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform
