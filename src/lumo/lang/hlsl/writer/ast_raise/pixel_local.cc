// lumo::hlsl::writer::PixelLocal and its RasterizerOrderedView attribute.
#include "lumo/lang/hlsl/writer/ast_raise/pixel_local.h"

#include <string>
#include <utility>

#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/hlsl/writer/ast_raise/missing_transform_data.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Turns a fragment entry point that uses a pixel-local variable into a plain function wrapped by a
// new entry point, with the storage held in read-write storage textures, one per structure member.
// Apply fetches the Config and hands over to a State, whose Run makes the pixel-local variables
// private and calls WrapEntryPoint for the entry point that reaches one. The wrapper finds the
// fragment position, copies the texels into the private variable, calls the renamed function,
// copies the variable back and then returns the result. DeclareViews builds the textures and the
// two copying functions, so it runs before the wrapper's body refers to them. Replacements and
// removals are registered on the clone context and take effect when CloneAndResolve copies the
// program.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::PixelLocal);
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::PixelLocal::Config);
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::PixelLocal::RasterizerOrderedView);

namespace lumo::hlsl::writer {
namespace {

// The format whose texels hold values of the member type @p type.
core::TexelFormat NaturalFormat(const core::type::Type* type) {
    // The result is compared with the configured format in DeclareViews: when both agree the texel
    // value is used as it is, otherwise it goes through a bitcast. An i32 member gives kR32Sint,
    // so a configured kR32Uint would need the cast.
    if (type->Is<core::type::F32>()) {
        return core::TexelFormat::kR32Float;
    }
    if (type->Is<core::type::I32>()) {
        return core::TexelFormat::kR32Sint;
    }
    if (type->Is<core::type::U32>()) {
        return core::TexelFormat::kR32Uint;
    }
    // Members other than f32, i32 and u32 end here as an internal error, not as a diagnostic, so
    // they have to be ruled out before this transform runs.
    LUMO_ICE() << "unhandled pixel local member type: " << type->FriendlyName();
}

// The scalar a view of @p format holds, and the constructor of its four-component texel.
struct FormatTypes {
    // Serves as the bitcast target when a member's own type differs from what the view holds.
    const char* scalar;
    // Called with a single scalar, which WGSL spreads over the four components: vec4u(7) stores 7
    // in each of them, and the load function reads back just x.
    const char* vec4;
};

// Accepts the same three formats that NaturalFormat can return. A format added to one of these
// functions needs a matching case in the other, and a configured format outside the three is an
// internal error.
FormatTypes TypesOfFormat(core::TexelFormat format) {
    if (format == core::TexelFormat::kR32Float) {
        return {"f32", "vec4f"};
    }
    if (format == core::TexelFormat::kR32Sint) {
        return {"i32", "vec4i"};
    }
    if (format == core::TexelFormat::kR32Uint) {
        return {"u32", "vec4u"};
    }
    LUMO_ICE() << "unhandled pixel local texel format: " << static_cast<uint32_t>(format);
}

}  // namespace

PixelLocal::Config::Config() = default;
PixelLocal::Config::Config(const Config&) = default;
PixelLocal::Config::~Config() = default;

// The empty list passed to the base means that the attribute refers to no identifiers in the
// module.
PixelLocal::RasterizerOrderedView::RasterizerOrderedView(GenerationID pid, ast::NodeID nid)
    : Base(pid, nid, VectorRef<const ast::IdentifierExpression*>{}) {}
PixelLocal::RasterizerOrderedView::~RasterizerOrderedView() = default;

const PixelLocal::RasterizerOrderedView* PixelLocal::RasterizerOrderedView::Clone(
    ast::CloneContext& ctx) const {
    // The attribute has no fields of its own, so a new node in the destination program is a
    // complete copy.
    return ctx.dst->Create<RasterizerOrderedView>();
}

std::string PixelLocal::RasterizerOrderedView::InternalName() const {
    return "rov";
}

/// The working set of one Apply.
struct PixelLocal::State {
    State(const Program& program, const Config& config)
        : src(program), cfg(config), rewrite(program), b(rewrite.b), ctx(rewrite.ctx.ctx) {}

    ast::transform::ApplyResult Run() {
        // The extension is the cheap early exit: without it no declaration is looked at and the
        // caller gets no new program.
        if (!src.Sem().Module()->Extensions().Contains(
                wgsl::Extension::kQuorvexExperimentalPixelLocal)) {
            return std::nullopt;
        }

        // Every pixel-local variable becomes private, used or not: the views carry the storage.
        bool changed = false;
        for (const ast::Variable* global : src.AST().GlobalVariables()) {
            // Null for global declarations that are not a `var`, which is why the pointer is
            // tested below before its address space is replaced.
            auto* var = global->As<ast::Var>();
            auto* sem_var = src.Sem().Get<sem::Variable>(global);
            if (var != nullptr && sem_var != nullptr &&
                sem_var->AddressSpace() == core::AddressSpace::kPixelLocal) {
                // A private variable exists separately for each shader invocation, so by itself it
                // would lose what earlier fragments left at the pixel. The load and store calls
                // around the inner function supply that persistence, while the function's own
                // reads and writes of the variable stay as written.
                ctx.Replace(var->declared_address_space, b.Expr("private"));
                changed = true;
            }
        }

        const ast::Function* entry_point = nullptr;
        for (const ast::Function* func : src.AST().Functions()) {
            if (!func->IsEntryPoint()) {
                continue;
            }
            if (entry_point != nullptr) {
                LUMO_ICE() << "PixelLocal transform requires that the SingleEntryPoint transform "
                              "has already been run";
            }
            entry_point = func;
            auto* sem_func = src.Sem().Get<sem::Function>(func);
            // The transitive list also covers globals used by functions that the entry point
            // calls, so a shader that touches the variable just in a helper is wrapped too.
            for (const sem::GlobalVariable* global : sem_func->TransitivelyReferencedGlobals()) {
                if (global->AddressSpace() != core::AddressSpace::kPixelLocal) {
                    continue;
                }
                // The type of a global variable is a reference to its store type, so it has to be
                // unwrapped before the cast to a structure can succeed.
                auto* str = global->Type()->UnwrapRef()->As<sem::Struct>();
                LUMO_ASSERT(str != nullptr);
                WrapEntryPoint(func, sem_func, global->Declaration(), str);
                return rewrite.CloneAndResolve();
            }
        }
        // Reached when no entry point uses a pixel-local variable. If one was declared all the
        // same, its address space has been replaced above and the program still has to be cloned,
        // without a wrapper.
        if (!changed) {
            return std::nullopt;
        }
        return rewrite.CloneAndResolve();
    }

    /// Renames @p func to "<name>_inner" and declares the views and the fragment entry point
    /// that wraps it. On a configuration error the error is added to the output's diagnostics.
    void WrapEntryPoint(const ast::Function* func,
                        const sem::Function* sem_func,
                        const ast::Variable* pixel_local_var,
                        const sem::Struct* pixel_local_str) {
        const std::string name = func->name->symbol.Name();
        // Without its stage attribute the function becomes an ordinary one that the wrapper may
        // call; WGSL does not allow calls to entry points.
        ctx.Remove(func->attributes, ast::GetAttribute<ast::StageAttribute>(func->attributes));
        // New picks a name the program does not use yet, so a shader with its own `main_inner` is
        // no obstacle. The original name is thereby free for the wrapper, which keeps the name the
        // pipeline asks for.
        const Symbol inner_name = b.Symbols().New(name + "_inner");
        ctx.Replace(func->name, b.Ident(inner_name));

        // Cloned before the interface attributes are removed below, so the wrapper keeps them.
        Vector<const ast::Parameter*, 8> params = ctx.Clone(func->params);
        // Interface attributes are valid just on an entry point's parameters. `@builtin(position)
        // p : vec4f` becomes `p : vec4f` on the inner function, while the clone in params keeps
        // the builtin.
        for (const ast::Parameter* param : func->params) {
            for (const ast::Attribute* attr : param->attributes) {
                if (IsInterfaceAttribute(attr)) {
                    ctx.Remove(param->attributes, attr);
                }
            }
        }

        const Symbol load_name = b.Symbols().New("load_from_pixel_local_storage");
        const Symbol store_name = b.Symbols().New("store_into_pixel_local_storage");
        if (!DeclareViews(func, load_name, store_name, pixel_local_var->name->symbol.Name(),
                          pixel_local_str)) {
            return;
        }

        const Symbol position_name = b.Symbols().New("hlsl_sv_position");
        Vector<const ast::Statement*, 8> body;
        // May append a parameter to params, so it has to run before params is moved into the
        // wrapper's declaration. Binding the position to a `let` gives the load and store calls
        // one name, wherever the value came from.
        body.Push(PositionLet(params, position_name, sem_func));
        body.Push(b.CallStmt(
            b.Call(load_name, Vector<const ast::Expression*, 1>{b.Expr(position_name)})));

        Vector<const ast::Expression*, 8> args;
        // Walks the source parameters and not params, so a position parameter added by PositionLet
        // is not passed to the inner function, which does not declare it.
        for (const ast::Parameter* param : func->params) {
            args.Push(b.Expr(ctx.CloneSymbol(param->name->symbol)));
        }
        auto store_call = [&] {
            return b.CallStmt(
                b.Call(store_name, Vector<const ast::Expression*, 1>{b.Expr(position_name)}));
        };

        // Stays empty for a function that returns nothing, which makes the wrapper return nothing
        // as well.
        ast::Type return_type;
        if (func->return_type != nullptr) {
            const Symbol res_name = b.Symbols().New(name + "_res");
            const Symbol result_name = b.Symbols().New("result");
            Vector<const ast::StructMember*, 8> members;
            Vector<const ast::Expression*, 8> outputs;
            auto add_output = [&](const core::type::Type* type,
                                  Vector<const ast::Attribute*, 4> attrs,
                                  const ast::Expression* value) {
                // The index is the number of members so far, giving output_0, output_1 and so on.
                // Members and outputs grow together, which keeps the constructor's arguments in
                // the order of the structure's members.
                const std::string member_name = "output_" + std::to_string(members.Length());
                members.Push(
                    b.Member(b.source, b.Ident(b.Symbols().Register(member_name)),
                             ast::transform::Transform::CreateASTTypeFor(rewrite.ctx, type),
                             std::move(attrs)));
                outputs.Push(value);
            };
            // A returned structure is flattened. For `struct Out { @location(0) a : vec4f,
            // @builtin(frag_depth) d : f32 }` the result structure has output_0 with the location
            // and output_1 with the builtin, filled from result.a and result.d. The attributes are
            // cloned before the removal of the location is registered.
            if (auto* str = sem_func->ReturnType()->As<sem::Struct>()) {
                // The outputs now belong to the result structure: the returned structure, the
                // inner function's from now on, loses its locations.
                for (const core::type::StructMember* member : str->Members()) {
                    const ast::StructMember* decl = member->As<sem::StructMember>()->Declaration();
                    add_output(member->Type(), CloneAttributes(decl->attributes),
                               b.MemberAccessor(b.source, b.Expr(result_name),
                                                b.Ident(ctx.CloneSymbol(decl->name->symbol))));
                    if (auto* location =
                            ast::GetAttribute<ast::LocationAttribute>(decl->attributes)) {
                        ctx.Remove(decl->attributes, location);
                    }
                }
            } else {
                add_output(sem_func->ReturnType(), CloneAttributes(func->return_type_attributes),
                           b.Expr(result_name));
                // WGSL allows interface attributes on the return type of entry points only, so
                // the inner function loses a builtin (frag_depth) as well as a location.
                for (const ast::Attribute* attr : func->return_type_attributes) {
                    if (IsInterfaceAttribute(attr)) {
                        ctx.Remove(func->return_type_attributes, attr);
                    }
                }
            }
            // The call is bound to a `let` so that the inner function runs once, before the store,
            // however many outputs are then read from its result.
            body.Push(b.Decl(b.Let(result_name, b.Call(inner_name, std::move(args)))));
            // Placed ahead of the wrapper, which names the structure as its return type and calls
            // its constructor.
            InsertAfterEntryPoint(
                func, b.Create<ast::Struct>(b.source, b.Ident(res_name), std::move(members),
                                            VectorRef<const ast::Attribute*>{}));
            // Has to follow the inner call, whose writes it saves, and come before the return. For
            // a function `f` returning one value the body reads: position let, load, `let result =
            // f_inner(...)`, store, `return f_res(result)`.
            body.Push(store_call());
            body.Push(b.Return(b.Call(res_name, std::move(outputs))));
            return_type = b.types.NamedType(res_name);
        } else {
            body.Push(b.CallStmt(b.Call(inner_name, std::move(args))));
            body.Push(store_call());
        }

        // Inserted last, so it follows the renamed function, the load and store functions and the
        // result structure, which it uses.
        InsertAfterEntryPoint(
            func, b.Func(b.source, b.Ident(b.Symbols().Register(name)), std::move(params),
                         return_type, b.Block(std::move(body)),
                         Vector<const ast::Attribute*, 1>{b.Create<ast::StageAttribute>(
                             b.source, ast::PipelineStage::kFragment)},
                         VectorRef<const ast::Attribute*>{}));
    }

    /// The `let` of @p position_name holding the fragment position: a parameter (or a member of
    /// a structure parameter) with the position builtin, else a new parameter "my_pos" appended
    /// to @p params.
    const ast::Statement* PositionLet(Vector<const ast::Parameter*, 8>& params,
                                      Symbol position_name,
                                      const sem::Function* sem_func) {
        // params was cloned one for one from the source parameters, so index i means the same
        // parameter in both lists. Semantic data comes from the source and the name from the
        // clone.
        const auto& sem_params = sem_func->Parameters();
        for (size_t i = 0; i < sem_params.Length(); i++) {
            const sem::Parameter* param = sem_params[i];
            if (auto* str = param->Type()->As<sem::Struct>()) {
                for (const core::type::StructMember* member : str->Members()) {
                    if (member->Attributes().builtin == core::BuiltinValue::kPosition) {
                        return b.Decl(
                            b.Let(position_name,
                                  b.MemberAccessor(
                                      b.source, b.Expr(params[i]->name->symbol),
                                      b.Ident(b.Symbols().Register(member->Name().Name())))));
                    }
                }
                // A structure parameter carries its builtins on its members, so once those have
                // been searched there is nothing to look for on the parameter itself.
                continue;
            }
            // Reads the source declaration, which still has the attribute: the removals registered
            // in WrapEntryPoint affect the cloned function alone.
            auto* builtin =
                ast::GetAttribute<ast::BuiltinAttribute>(param->Declaration()->attributes);
            if (builtin != nullptr && builtin->builtin == core::BuiltinValue::kPosition) {
                return b.Decl(b.Let(position_name, b.Expr(params[i]->name->symbol)));
            }
        }
        // The shader never asked for its position, but the views are addressed by it, so the
        // wrapper requests the builtin itself.
        const Symbol my_pos = b.Symbols().New("my_pos");
        params.Push(b.Param(my_pos, b.types.TemplatedTypeExpr("vec4", b.types.TypeF32()),
                            Vector<const ast::Attribute*, 1>{b.Create<ast::BuiltinAttribute>(
                                b.source, core::BuiltinValue::kPosition)}));
        return b.Decl(b.Let(position_name, b.Expr(my_pos)));
    }

    /// Declares a view per member of @p str and the functions @p load_name and @p store_name that
    /// copy the members from and to them at the position "my_input". @returns false when a member
    /// has no texel format (the error is then in the output's diagnostics).
    bool DeclareViews(const ast::Function* func,
                      Symbol load_name,
                      Symbol store_name,
                      const std::string& var_name,
                      const sem::Struct* str) {
        // Both functions use the same name for their own local. The vec2u conversion drops the
        // fraction of the fragment position, which lies at the pixel centre by default: (3.5, 7.5)
        // addresses texel (3, 7).
        const Symbol coord = b.Symbols().New("rov_texcoord");
        auto coord_let = [&] {
            return b.Decl(
                b.Let(coord, b.Call("vec2u", Vector<const ast::Expression*, 1>{
                                                 b.MemberAccessor(b.Expr("my_input"), "xy")})));
        };
        Vector<const ast::Statement*, 8> load_body{coord_let()};
        Vector<const ast::Statement*, 8> store_body{coord_let()};
        // The private variable keeps its name in the output, so registering that name refers to
        // it, whereas New would make a different one.
        const Symbol pixel_local_name = b.Symbols().Register(var_name);

        auto bitcast = [&](ast::Type to, const ast::Expression* value) {
            return b.Call(b.Expr(b.TemplatedIdent(b.source, b.Sym("bitcast"),
                                                  Vector<const ast::Expression*, 1>{to.expr})),
                          Vector<const ast::Expression*, 1>{value});
        };

        for (const core::type::StructMember* member : str->Members()) {
            // The position of the member in the structure is the key for both Config maps, so
            // reordering the structure's members changes which format and attachment each one
            // gets.
            const uint32_t index = member->Index();
            const core::TexelFormat natural = NaturalFormat(member->Type());
            const core::TexelFormat* format = cfg.texel_formats.Get(index);
            if (format == nullptr) {
                b.Diagnostics().AddError(Source{})
                    << "PixelLocal::Config::attachments missing entry for field " << index;
                return false;
            }
            // Read-write access is needed because the load function reads the same texture that
            // the store function writes.
            const ast::Type view_type =
                b.types.TemplatedTypeExpr("texture_storage_2d", *format, core::Access::kReadWrite);
            const Symbol view = b.Symbols().New("pixel_local_" + member->Name().Name());
            uint32_t binding = 0;
            if (const uint32_t* attachment = cfg.attachments.Get(index)) {
                binding = *attachment;
            } else {
                b.Diagnostics().AddError(Source{})
                    << "PixelLocal::Config::attachments missing entry for field " << index;
            }
            // The views share the configured group and differ in their binding, the attachment
            // number. The RasterizerOrderedView attribute marks them as rasterizer ordered, which
            // in HLSL makes overlapping fragments access a pixel one after another, as pixel-local
            // storage requires.
            b.AST().AddGlobalVariable(
                b.Var(view, view_type, static_cast<const ast::Attribute*>(b.Binding(binding)),
                      static_cast<const ast::Attribute*>(b.Group(cfg.attachment_group)),
                      static_cast<const ast::Attribute*>(b.Create<RasterizerOrderedView>())));

            const Symbol member_name = ctx.CloneSymbol(member->Name());
            // Builds a new expression on each call, since one goes on the left of the assignment
            // in the load function and another into the value that the store function writes.
            auto member_access = [&] {
                return b.MemberAccessor(b.source, b.Expr(pixel_local_name), b.Ident(member_name));
            };
            const ast::Expression* loaded = b.MemberAccessor(
                b.Call("textureLoad",
                       Vector<const ast::Expression*, 2>{b.Expr(view), b.Expr(coord)}),
                "x");
            const ast::Expression* stored = member_access();
            const FormatTypes types = TypesOfFormat(*format);
            // A u32 member kept in a kR32Float view is loaded as `bitcast<u32>(textureLoad(view,
            // coord).x)` and stored as `vec4f(bitcast<f32>(variable.member))`. A bitcast keeps the
            // 32 bits unchanged, where a conversion would alter the value.
            if (*format != natural) {
                loaded = bitcast(
                    ast::transform::Transform::CreateASTTypeFor(rewrite.ctx, member->Type()),
                    loaded);
                stored = bitcast(b.types.NamedType(types.scalar), stored);
            }
            load_body.Push(b.Create<ast::AssignmentStatement>(b.source, member_access(), loaded));
            store_body.Push(b.CallStmt(
                b.Call("textureStore",
                       Vector<const ast::Expression*, 3>{
                           b.Expr(view), b.Expr(coord),
                           b.Call(types.vec4, Vector<const ast::Expression*, 1>{stored})})));
        }

        auto declare = [&](Symbol fn_name, Vector<const ast::Statement*, 8> fn_body) {
            InsertAfterEntryPoint(
                func,
                b.Func(b.source, b.Ident(fn_name),
                       Vector<const ast::Parameter*, 1>{
                           b.Param(b.Symbols().Register("my_input"),
                                   b.types.TemplatedTypeExpr("vec4", b.types.TypeF32()))},
                       ast::Type{}, b.Block(std::move(fn_body)), VectorRef<const ast::Attribute*>{},
                       VectorRef<const ast::Attribute*>{}));
        };
        // The bodies are moved here, after the loop has added one statement per member to each; a
        // member without a texel format returns earlier and leaves both functions undeclared.
        declare(load_name, std::move(load_body));
        declare(store_name, std::move(store_body));
        return true;
    }

    /// Whether @p attr describes an entry point's interface.
    static bool IsInterfaceAttribute(const ast::Attribute* attr) {
        // Interpolate and invariant belong with the other two: WGSL accepts them just beside a
        // location and the position builtin respectively, so they cannot stay behind when those
        // are removed.
        return attr->IsAnyOf<ast::BuiltinAttribute, ast::LocationAttribute,
                             ast::InterpolateAttribute, ast::InvariantAttribute>();
    }

    /// A clone of @p attrs made now, before any removal from the list registered later.
    template <size_t N>
    Vector<const ast::Attribute*, 4> CloneAttributes(
        const Vector<const ast::Attribute*, N>& attrs) {
        Vector<const ast::Attribute*, 4> out;
        for (const ast::Attribute* attr : attrs) {
            out.Push(ctx.Clone(attr));
        }
        return out;
    }

    /// Places @p decl after the entry point and the declarations placed there before it: HLSL
    /// needs the renamed entry point and the pixel-local variable declared before their use.
    void InsertAfterEntryPoint(const ast::Function* func, const ast::Node* decl) {
        // Repeated insertions after the same node keep their order, so the order of calls is the
        // order in the output: load function, store function, result structure if there is one,
        // wrapper.
        ctx.InsertAfter(src.AST().GlobalDeclarations(), func, decl);
    }

    // Held by reference like the configuration, so both have to outlive the State; Apply keeps it
    // as a local for the length of one call.
    const Program& src;
    const Config& cfg;
    // Has to stay declared ahead of b and ctx: members are initialised in declaration order, and
    // those two are references into this object.
    ast::transform::ProgramRewriteState rewrite;
    ProgramBuilder& b;
    ast::CloneContext& ctx;
};

PixelLocal::PixelLocal() = default;
PixelLocal::~PixelLocal() = default;

ast::transform::ApplyResult PixelLocal::Apply(const Program& src,
                                              const ast::transform::DataMap& inputs,
                                              ast::transform::DataMap&) const {
    const Config* cfg = inputs.Get<Config>();
    // Tested before the program is looked at, so a missing Config is reported even for a shader
    // that has no pixel-local storage.
    if (cfg == nullptr) {
        return MissingTransformData(TypeInfo::Of<PixelLocal>());
    }
    State state(src, *cfg);
    return state.Run();
}

}  // namespace lumo::hlsl::writer
