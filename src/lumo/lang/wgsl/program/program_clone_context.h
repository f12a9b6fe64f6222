// lumo::ProgramCloneContext: clones a whole program's declarations into a program builder.

#ifndef LUMO_LANG_WGSL_PROGRAM_PROGRAM_CLONE_CONTEXT_H_
#define LUMO_LANG_WGSL_PROGRAM_PROGRAM_CLONE_CONTEXT_H_

#include "lumo/lang/wgsl/ast/clone_context.h"

namespace lumo {

class Program;
class ProgramBuilder;

/// Pairs a destination builder and a source program with a clone context on which the user
/// registers edits before calling Clone().
class ProgramCloneContext {
  public:
    /// @param auto_clone_symbols when set, every symbol of @p from is cloned first, in the
    /// source symbol table's iteration order
    ProgramCloneContext(ProgramBuilder* to, const Program* from, bool auto_clone_symbols);
    ~ProgramCloneContext();

    ProgramCloneContext(const ProgramCloneContext&) = delete;
    ProgramCloneContext& operator=(const ProgramCloneContext&) = delete;

    /// Clones the source's global declarations after those already in the destination module.
    void Clone();

    ProgramBuilder* const dst;
    const Program* const src;
    ast::CloneContext ctx;
};

}  // namespace lumo

#endif  // LUMO_LANG_WGSL_PROGRAM_PROGRAM_CLONE_CONTEXT_H_
