// lumo::ast::transform::HoistToDeclBefore: moves expressions into declarations, and inserts or
// replaces statements, just before a statement, also where WGSL has no place for a statement
// (before a loop condition, a for-loop header statement or an else-if condition).

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_HOIST_TO_DECL_BEFORE_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_HOIST_TO_DECL_BEFORE_H_

#include <functional>
#include <memory>

namespace lumo {
class ProgramCloneContext;
}  // namespace lumo

namespace lumo::ast {
class Expression;
class Statement;
}  // namespace lumo::ast

namespace lumo::sem {
class Statement;
class ValueExpression;
}  // namespace lumo::sem

namespace lumo::ast::transform {

/// Registers its edits on a clone context before the program is cloned. Where a statement must go
/// before a for-loop's or while-loop's condition, the loop is rewritten as a `loop` whose body
/// starts with the new statements and `if !(condition) { break; }`; an else-if whose condition
/// needs them becomes an `else` block holding them and a plain `if`. Each of the three rewrites is
/// registered once on the clone context (ReplaceAll), so a transform that itself handles
/// for-loops, while-loops or if statements with ReplaceAll cannot use the matching rewrite. A
/// for-loop, while-loop or else-if given as the anchor always means the place before its
/// condition. Every operation returns true; misuse is an internal compiler error.
class HoistToDeclBefore {
  public:
    /// The kind of declaration Add() makes.
    enum class VariableKind {
        /// A function-scope `var` with an explicit type.
        kVar,
        /// A `let` with an explicit type.
        kLet,
        /// A `const` without a type.
        kConst,
    };

    /// Makes a statement in the destination; called while the program is cloned.
    using StmtBuilder = std::function<const ast::Statement*()>;

    explicit HoistToDeclBefore(ProgramCloneContext& ctx);
    ~HoistToDeclBefore();

    HoistToDeclBefore(const HoistToDeclBefore&) = delete;
    HoistToDeclBefore& operator=(const HoistToDeclBefore&) = delete;

    /// Declares a fresh name (from @p name_hint) of @p kind, initialised with the clone of @p expr,
    /// just before the statement of @p anchor_expr, and replaces @p expr by that name. The
    /// initialiser is cloned when the declaration is made during cloning, so edits registered for
    /// nodes inside @p expr apply to it. A `var` or `let` of an abstract type is an internal
    /// compiler error.
    bool Add(const sem::ValueExpression* anchor_expr,
             const ast::Expression* expr,
             VariableKind kind,
             const char* name_hint = "");

    /// Inserts @p stmt (built in the destination) so that it runs just before @p anchor_stmt; a
    /// null @p stmt only prepares the place, as Prepare() does.
    bool InsertBefore(const sem::Statement* anchor_stmt, const ast::Statement* stmt);

    /// Inserts the statement that @p builder makes during cloning just before @p anchor_stmt.
    bool InsertBefore(const sem::Statement* anchor_stmt, const StmtBuilder& builder);

    /// Prepares @p what as for an insertion, then replaces it by @p with.
    bool Replace(const sem::Statement* what, const ast::Statement* with);

    /// Makes the statement of @p anchor_expr ready to take statements before it (rewrites its
    /// loop or else-if) without inserting anything.
    bool Prepare(const sem::ValueExpression* anchor_expr);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_HOIST_TO_DECL_BEFORE_H_
