// Private helper of the transforms that add declarations to the destination module before the
// source is cloned.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_DIRECTIVES_FIRST_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_DIRECTIVES_FIRST_H_

#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Clones the directives that lead @p state's source module into the destination now, and leaves
/// them out of the later whole-program clone, so that declarations the transform adds before
/// that clone still come after every `enable`, `requires` and `diagnostic` directive: WGSL
/// accepts directives only before all declarations, and the output must stay expressible as WGSL
/// text. Call it before adding anything to the destination module.
inline void CloneLeadingDirectives(ProgramRewriteState& state) {
    auto& ctx = state.ctx.ctx;
    const auto& decls = state.src.AST().GlobalDeclarations();
    for (const ast::Node* decl : decls) {
        if (auto* e = decl->As<ast::Enable>()) {
            state.b.AST().AddEnable(ctx.Clone(e));
        } else if (auto* r = decl->As<ast::Requires>()) {
            state.b.AST().AddRequires(ctx.Clone(r));
        } else if (auto* d = decl->As<ast::DiagnosticDirective>()) {
            state.b.AST().AddDiagnosticDirective(ctx.Clone(d));
        } else {
            return;
        }
        ctx.Remove(decls, decl);
    }
}

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_DIRECTIVES_FIRST_H_
