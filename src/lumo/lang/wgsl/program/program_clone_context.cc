// lumo::ProgramCloneContext.

#include "lumo/lang/wgsl/program/program_clone_context.h"

#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"

namespace lumo {

// Copies one program's declarations into a builder: the constructor pairs the two, the caller
// registers edits on ctx, and Clone() copies the module with those edits applied.
ProgramCloneContext::ProgramCloneContext(ProgramBuilder* to,
                                         const Program* from,
                                         bool auto_clone_symbols)
    : dst(to), src(from), ctx(to, from->ID()) {
    if (auto_clone_symbols) {
        src->AssertNotMoved();
        // Done at construction, so the source's names reach the destination before any that edits
        // add.
        src->Symbols().Foreach([&](Symbol symbol) { ctx.CloneSymbol(symbol); });
    }
}

ProgramCloneContext::~ProgramCloneContext() = default;

void ProgramCloneContext::Clone() {
    dst->AssertNotMoved();
    src->AssertNotMoved();
    dst->AST().Copy(ctx, &src->AST());
}

}  // namespace lumo
