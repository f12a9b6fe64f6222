// lumo::ast::transform::GetInsertionPoint.

#include "lumo/lang/wgsl/ast/transform/get_insertion_point.h"

#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/loop_statement.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/utils/rtti/switch.h"

namespace lumo::ast::transform {

InsertionPoint GetInsertionPoint(ProgramCloneContext& ctx, const ast::Statement* stmt) {
    auto* sem_stmt = ctx.src->Sem().Get<sem::Statement>(stmt);
    if (sem_stmt == nullptr) {
        return {};
    }
    const sem::CompoundStatement* parent = sem_stmt->Parent();
    return Switch(
        parent,
        [&](const sem::BlockStatement* block) -> InsertionPoint {
            return {block, stmt};
        },
        [&](const sem::ForLoopStatement* fl) -> InsertionPoint {
            // Statements for the initializer run before the whole loop; the continuing statement
            // runs after every iteration, so nothing can be placed before it alone.
            auto* decl = fl->Declaration()->As<ast::ForLoopStatement>();
            if (decl->initializer == stmt) {
                return {fl->NearestBlockStatement(), decl};
            }
            return {};
        },
        LUMO_ICE_ON_NO_MATCH);
}

}  // namespace lumo::ast::transform
