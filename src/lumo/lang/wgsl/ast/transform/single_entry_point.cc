// lumo::ast::transform::SingleEntryPoint.

#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"

#include <utility>

#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/const_assert.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/traverse_expressions.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/rtti/switch.h"

// Builds a new program from the declarations that one entry point needs. Apply looks the function
// up by name, lets KeptGlobals work out the set of variables and overrides to keep, then walks the
// source's global declarations in order and clones those that pass. That set must be complete
// before the walk, because the alias, override and variable branches all test against it.
// Overrides go through CloneWithId so that dropping their neighbours does not renumber them.
// Errors are recorded on the builder, which is resolved and returned in those cases as well.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::SingleEntryPoint);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::SingleEntryPoint::Config);

namespace lumo::ast::transform {
namespace {

/// The clone of @p ovr with an `@id` holding the identifier the resolver gave it, so that the
/// override keeps its identifier when overrides declared before it are dropped.
const ast::Override* CloneWithId(ProgramCloneContext& ctx,
                                 const ast::Override* ovr,
                                 const sem::GlobalVariable* sem_ovr) {
    // An explicit `@id` already fixes the identifier, and a second one on the same override would
    // be invalid WGSL, so such an override is cloned as it stands.
    for (auto* attr : ovr->attributes) {
        if (attr->Is<ast::IdAttribute>()) {
            return ctx.ctx.Clone(ovr);
        }
    }
    ProgramBuilder& b = *ctx.dst;
    auto* name = ctx.ctx.Clone(ovr->name);
    auto* type = ctx.ctx.Clone(ovr->type);
    auto* init = ctx.ctx.Clone(ovr->initializer);
    auto attrs = ctx.ctx.Clone(ovr->attributes);
    // Reads the identifier from the source program, where the dropped overrides still count. With
    // `override x` before `override y`, y has 1; if x were dropped and y left bare, resolving the
    // output would number y afresh and a value supplied for identifier 1 would miss it. The
    // resolver must have set Id(), as it is dereferenced unchecked.
    const uint16_t id = sem_ovr->Id()->value;
    // The attribute is added to the cloned list, after any attributes already there, so the source
    // override is not changed.
    attrs.Push(b.Create<ast::IdAttribute>(b.source, b.Expr(b.source, core::AInt(id))));
    return b.Create<ast::Override>(ovr->source, name, type, init, std::move(attrs));
}

/// The global variable that @p expr names, through loads and materializations, or null.
const sem::GlobalVariable* GlobalNamedBy(const Program& src, const ast::Expression* expr) {
    const sem::Expression* sem_expr = src.Sem().Get<sem::Expression>(expr);
    // Peels one wrapper per pass, as loads and materializations can be nested. The strip function
    // handing back its own argument means that nothing is left to peel, which ends the loop.
    while (sem_expr != nullptr) {
        const sem::Expression* inner = sem::StripLoadOrMaterialize(sem_expr);
        if (inner == sem_expr) {
            break;
        }
        sem_expr = inner;
    }
    auto* user = lumo::As<sem::VariableUser>(sem_expr);
    // Anything but a use of a module-scope variable gives null, which the `keep` lambda in
    // KeptGlobals accepts, so callers need not filter.
    return user ? lumo::As<sem::GlobalVariable>(user->Variable()) : nullptr;
}

/// The module-scope variables and overrides that @p entry_point needs: those its body uses
/// transitively, the overrides its workgroup size names, and every override these depend on (in
/// their initializers or their array types).
Hashset<const sem::GlobalVariable*, 16> KeptGlobals(const Program& src,
                                                    const ast::Function* entry_point) {
    // `kept` is both the result and the visited set, while `pending` holds the members whose own
    // dependencies have not been looked at yet.
    Hashset<const sem::GlobalVariable*, 16> kept;
    Vector<const sem::GlobalVariable*, 16> pending;
    auto keep = [&](const sem::GlobalVariable* global) {
        // Add() reports whether the entry is new, so each global is queued at most once and the
        // loop below ends even when several globals share an override.
        if (global != nullptr && kept.Add(global)) {
            pending.Push(global);
        }
    };
    for (auto* global :
         src.Sem().Get<sem::Function>(entry_point)->TransitivelyReferencedGlobals()) {
        keep(global);
    }
    // The workgroup size sits in an attribute, outside the function body, so its overrides are
    // gathered separately.
    for (auto* attr : entry_point->attributes) {
        if (auto* wg = attr->As<ast::WorkgroupAttribute>()) {
            for (const ast::Expression* dim : {wg->x, wg->y, wg->z}) {
                // The y and z sizes are optional in WGSL, as in `@workgroup_size(1)`, and are null
                // when left out.
                if (dim == nullptr) {
                    continue;
                }
                TraverseExpressions(dim, [&](const ast::Expression* e) {
                    keep(GlobalNamedBy(src, e));
                    // Descending reaches names nested inside a larger size expression, not just a
                    // size that is a bare name.
                    return TraverseAction::kDescend;
                });
            }
        }
    }
    // Follows dependencies until no new ones appear. For `override width = base * 2` used as a
    // workgroup size, popping width adds base, and popping base adds nothing more.
    while (!pending.IsEmpty()) {
        const sem::GlobalVariable* global = pending.Pop();
        for (auto* ovr : global->TransitivelyReferencedOverrides()) {
            keep(ovr);
        }
        // A module-scope `var` has a reference type, so the reference is removed before testing
        // for an array. A variable of type `array<f32, n * 2>` thereby keeps n, which its cloned
        // type still names.
        if (auto* arr = lumo::As<sem::Array>(global->Type()->UnwrapRef())) {
            for (auto* ovr : arr->TransitivelyReferencedOverrides()) {
                keep(ovr);
            }
        }
    }
    return kept;
}

}  // namespace

SingleEntryPoint::Config::Config(std::string name) : entry_point_name(std::move(name)) {}
SingleEntryPoint::Config::Config(const Config&) = default;
SingleEntryPoint::Config& SingleEntryPoint::Config::operator=(const Config&) = default;
SingleEntryPoint::Config::~Config() = default;

SingleEntryPoint::SingleEntryPoint() = default;
SingleEntryPoint::~SingleEntryPoint() = default;

ApplyResult SingleEntryPoint::Apply(const Program& src, const DataMap& inputs, DataMap&) const {
    ProgramRewriteState state(src);
    ProgramBuilder& b = state.b;
    ProgramCloneContext& ctx = state.ctx;

    const Config* cfg = inputs.Get<Config>();
    if (cfg == nullptr) {
        b.Diagnostics().AddError(Source{})
            << "missing transform data for " << TypeInfo::Of<SingleEntryPoint>().name;
        // The error travels on the returned program. An empty ApplyResult would instead read as
        // "nothing to change" and hide the failure.
        return state.Resolve();
    }

    const ast::Function* entry_point = nullptr;
    for (const ast::Function* f : src.AST().Functions()) {
        // Both conditions matter: a plain helper function with the requested name is passed over
        // and ends in the "not found" error.
        if (f->IsEntryPoint() && f->name->symbol.NameView() == cfg->entry_point_name) {
            entry_point = f;
            break;
        }
    }
    if (entry_point == nullptr) {
        b.Diagnostics().AddError(Source{})
            << "entry point '" << cfg->entry_point_name << "' not found";
        return state.Resolve();
    }

    const Hashset<const sem::GlobalVariable*, 16> referenced = KeptGlobals(src, entry_point);
    const Symbol entry_symbol = entry_point->name->symbol;

    // Only the kept declarations are cloned, one by one, which is what drops the others.
    for (const ast::Node* decl : src.AST().GlobalDeclarations()) {
        Switch(
            decl,
            [&](const ast::TypeDecl* ty) {
                // Only an alias can name an array; structures are kept, used or not.
                auto* alias = ty->As<ast::Alias>();
                // For a structure the type stays null, so the array check is skipped and the
                // declaration is cloned.
                const core::type::Type* type = alias ? src.TypeOf(alias->type) : nullptr;
                if (auto* arr = lumo::As<sem::Array>(type)) {
                    for (auto* ovr : arr->TransitivelyReferencedOverrides()) {
                        if (!referenced.Contains(ovr)) {
                            // Leaves only this lambda, and the walk goes on with the next
                            // declaration. One dropped override is enough to drop the alias:
                            // `array<f32, m>` cannot stay once m is gone, since its count would
                            // name nothing.
                            return;
                        }
                    }
                }
                b.AST().AddTypeDecl(ctx.ctx.Clone(ty));
            },
            [&](const ast::Override* ovr) {
                auto* sem_ovr = src.Sem().Get<sem::GlobalVariable>(ovr);
                // An override reaches the set through the entry point's code, its workgroup size
                // or another kept global, so one used only by other entry points fails here.
                if (referenced.Contains(sem_ovr)) {
                    b.AST().AddGlobalVariable(CloneWithId(ctx, ovr, sem_ovr));
                }
            },
            [&](const ast::Var* var) {
                if (referenced.Contains(src.Sem().Get<sem::GlobalVariable>(var))) {
                    b.AST().AddGlobalVariable(ctx.ctx.Clone(var));
                }
            },
            [&](const ast::Const* c) { b.AST().AddGlobalVariable(ctx.ctx.Clone(c)); },
            [&](const ast::Function* f) {
                auto* sem_fn = src.Sem().Get<sem::Function>(f);
                // The first test admits the entry point itself, the second the functions called
                // from it, directly or through others. A helper shared with other entry points
                // stays as long as this one is among its ancestors.
                if (f == entry_point || sem_fn->HasAncestorEntryPoint(entry_symbol)) {
                    b.AST().AddFunction(ctx.ctx.Clone(f));
                }
            },
            [&](const ast::Enable* e) { b.AST().AddEnable(ctx.ctx.Clone(e)); },
            [&](const ast::Requires*) {
                // The output uses no more of the language than its input did; callers resolve it
                // with every feature allowed.
            },
            [&](const ast::ConstAssert* ca) { b.AST().AddConstAssert(ctx.ctx.Clone(ca)); },
            [&](const ast::DiagnosticDirective* d) {
                b.AST().AddDiagnosticDirective(ctx.ctx.Clone(d));
            },
            LUMO_ICE_ON_NO_MATCH);
    }
    // The kept clones are already in the builder, so it is only resolved here. SimplifyPointers
    // uses CloneAndResolve() instead, because it carries the whole module over.
    return state.Resolve();
}

}  // namespace lumo::ast::transform
