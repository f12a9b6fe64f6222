// lumo::ast::transform::AddEmptyEntryPoint.

#include "lumo/lang/wgsl/ast/transform/add_empty_entry_point.h"

#include "lumo/lang/core/number.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::AddEmptyEntryPoint);

namespace lumo::ast::transform {

AddEmptyEntryPoint::AddEmptyEntryPoint() = default;
AddEmptyEntryPoint::~AddEmptyEntryPoint() = default;

ApplyResult AddEmptyEntryPoint::Apply(const Program& src, const DataMap&, DataMap&) const {
    for (const ast::Function* f : src.AST().Functions()) {
        if (f->IsEntryPoint()) {
            return std::nullopt;
        }
    }
    ProgramRewriteState state(src);
    ProgramBuilder& b = state.b;
    // The symbol table already holds every name of the source, so the fresh name cannot collide
    // with one.
    Vector<const ast::Attribute*, 2> attrs{
        b.Create<ast::StageAttribute>(b.source, ast::PipelineStage::kCompute),
        b.Create<ast::WorkgroupAttribute>(b.source, b.Expr(b.source, core::i32(1)), nullptr,
                                          nullptr),
    };
    const ast::Function* entry_point =
        b.Func(b.source, b.Ident(b.Symbols().New("unused_entry_point")),
               VectorRef<const ast::Parameter*>{}, ast::Type{},
               b.Block(VectorRef<const ast::Statement*>{}), std::move(attrs),
               VectorRef<const ast::Attribute*>{});
    // First, but after the directives: WGSL wants `enable`, `requires` and `diagnostic` before
    // every declaration, and the output must stay expressible as WGSL text.
    const auto& decls = src.AST().GlobalDeclarations();
    for (const ast::Node* decl : decls) {
        if (!decl->IsAnyOf<ast::Enable, ast::Requires, ast::DiagnosticDirective>()) {
            state.ctx.ctx.InsertBefore(decls, decl, entry_point);
            return state.CloneAndResolve();
        }
    }
    state.ctx.ctx.InsertBack(decls, entry_point);
    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform
