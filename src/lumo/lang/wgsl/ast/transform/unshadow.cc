// lumo::ast::transform::Unshadow.

#include "lumo/lang/wgsl/ast/transform/unshadow.h"

#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/sem/module.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/ice/ice.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::Unshadow);

namespace lumo::ast::transform {

struct Unshadow::State {
    explicit State(const Program& program) : rewrite(program), src(program) {}

    ProgramRewriteState rewrite;
    const Program& src;
    Hashmap<const sem::Variable*, Symbol, 8> new_names;

    /// The declaration of @p v under a fresh name; runs when the declaration is cloned, so before
    /// any use of @p v is.
    const ast::Variable* Rename(const sem::Variable* v) {
        ProgramBuilder& b = rewrite.b;
        ast::CloneContext& ctx = rewrite.ctx.ctx;
        const ast::Variable* decl = v->Declaration();
        const Symbol name = b.Symbols().New(decl->name->symbol.Name());
        new_names.Add(v, name);
        auto* type = ctx.Clone(decl->type);
        auto* init = ctx.Clone(decl->initializer);
        auto attrs = ctx.Clone(decl->attributes);
        const ast::Identifier* ident = b.Ident(name);
        if (auto* var = decl->As<ast::Var>()) {
            // Only function-scope `var`s are renamed: their address space is `function` whether
            // it is written or not, so it is cloned as written.
            return b.Create<ast::Var>(decl->source, ident, type,
                                      ctx.Clone(var->declared_address_space),
                                      ctx.Clone(var->declared_access), init, std::move(attrs));
        }
        if (decl->Is<ast::Let>()) {
            return b.Create<ast::Let>(decl->source, ident, type, init, std::move(attrs));
        }
        if (decl->Is<ast::Const>()) {
            return b.Create<ast::Const>(decl->source, ident, type, init, std::move(attrs));
        }
        if (decl->Is<ast::Parameter>()) {
            return b.Create<ast::Parameter>(decl->source, ident, type, std::move(attrs));
        }
        LUMO_ICE() << "Switch() matched no cases. Type: " << decl->TypeInfo().name;
        return nullptr;
    }

    ApplyResult Run() {
        bool changed = false;
        const sem::Module* module = src.Sem().Module();
        for (const sem::Node* node : src.SemNodes().Objects()) {
            auto* shadowing = node->As<sem::Variable>();
            if (shadowing == nullptr || module->Shadowed(shadowing) == nullptr) {
                continue;
            }
            rewrite.ctx.ctx.Replace(shadowing->Declaration(),
                                    [this, shadowing] { return Rename(shadowing); });
            changed = true;
        }
        if (!changed) {
            return std::nullopt;
        }
        rewrite.ctx.ctx.ReplaceAll(
            [this](const ast::IdentifierExpression* ident) -> const ast::IdentifierExpression* {
                auto* value = src.Sem().Get<sem::ValueExpression>(ident);
                auto* user =
                    value ? lumo::As<sem::VariableUser>(value->StripLoadOrMaterialize()) : nullptr;
                if (user == nullptr) {
                    return nullptr;
                }
                if (const Symbol* name = new_names.Get(user->Variable())) {
                    return rewrite.b.Expr(*name);
                }
                return nullptr;
            });
        return rewrite.CloneAndResolve();
    }
};

Unshadow::Unshadow() = default;
Unshadow::~Unshadow() = default;

ApplyResult Unshadow::Apply(const Program& src, const DataMap&, DataMap&) const {
    // Only a declaration that hides another is renamed: without one, no rewrite state (a builder
    // holding a copy of every symbol) is made, and no semantic node is visited.
    const sem::Module* module = src.Sem().Module();
    if (module == nullptr || !module->HasShadowed()) {
        return std::nullopt;
    }
    State state(src);
    return state.Run();
}

}  // namespace lumo::ast::transform
