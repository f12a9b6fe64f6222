// lumo::ast::transform::SimplifyPointers: removes pointer `let`s and pointer composite accesses,
// so that every memory access names its root variable.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_SIMPLIFY_POINTERS_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_SIMPLIFY_POINTERS_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Replaces each use of a pointer `let` by its initializer, drops `&`/`*` pairs that cancel, and
/// writes an access through a pointer (`p.x`, `p[i]`) as an explicit dereference (`(*p).x`). A
/// non-literal index in a pointer `let`'s initializer is evaluated once, where the `let` stood,
/// into a `let <name>_save`, so that it keeps the value it had when the pointer was formed; that
/// saved `let` is itself written with every pointer `let` reduced, so an index read through
/// another pointer `let` still resolves. Every pointer `let` is removed. Nothing to do when the
/// program has no pointer type and no address-of expression.
class SimplifyPointers final : public Castable<SimplifyPointers, Transform> {
  public:
    SimplifyPointers();
    ~SimplifyPointers() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_SIMPLIFY_POINTERS_H_
