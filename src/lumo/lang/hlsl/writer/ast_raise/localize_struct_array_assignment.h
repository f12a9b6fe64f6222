// lumo::hlsl::writer::LocalizeStructArrayAssignment: assignments through a dynamically indexed
// array member of a function-scope or private structure go through a local copy of the array.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_LOCALIZE_STRUCT_ARRAY_ASSIGNMENT_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_LOCALIZE_STRUCT_ARRAY_ASSIGNMENT_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::hlsl::writer {

/// FXC miscompiles a store through a non-constant index into an array that is a member of a
/// structure held in a local or static variable. Each assignment whose left-hand side holds such
/// an index, on a structure variable in the function or private address space, becomes a block:
/// a `let` pointer to the array member, a `var` copy of the array, the assignment into the copy,
/// and the copy written back through the pointer (nested arrays: one pointer and copy each,
/// written back innermost first). Other assignments and the right-hand sides are cloned as they
/// are.
///
/// WGSL evaluates the left-hand side's reference, then the right-hand side, then stores. A
/// right-hand side with side effects (which may write the very array) is therefore evaluated into
/// a `let` at the top of the block, before the array is copied; run PromoteSideEffectsToDecl
/// first, so that indices of the left-hand side that such a side effect could change were already
/// saved. Runs after SimplifyPointers (an array member reached through a pointer is an internal
/// compiler error). Returns no program when no assignment needs the rewrite.
class LocalizeStructArrayAssignment final
    : public Castable<LocalizeStructArrayAssignment, ast::transform::Transform> {
  public:
    LocalizeStructArrayAssignment();
    ~LocalizeStructArrayAssignment() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;

  private:
    struct State;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_LOCALIZE_STRUCT_ARRAY_ASSIGNMENT_H_
