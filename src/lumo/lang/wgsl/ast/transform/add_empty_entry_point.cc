// lumo::ast::transform::AddEmptyEntryPoint.

#include "lumo/lang/wgsl/ast/transform/add_empty_entry_point.h"

#include "lumo/lang/core/number.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"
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
    // Made before the clone, so it is the first declaration; the symbol table already holds every
    // name of the source, so the fresh name cannot collide with one.
    Vector<const ast::Attribute*, 2> attrs{
        b.Create<ast::StageAttribute>(b.source, ast::PipelineStage::kCompute),
        b.Create<ast::WorkgroupAttribute>(b.source, b.Expr(b.source, core::i32(1)), nullptr,
                                          nullptr),
    };
    b.Func(b.source, b.Symbols().New("unused_entry_point"), VectorRef<const ast::Parameter*>{},
           ast::Type{}, VectorRef<const ast::Statement*>{}, std::move(attrs));
    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform
