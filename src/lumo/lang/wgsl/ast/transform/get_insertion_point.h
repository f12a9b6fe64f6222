// lumo::ast::transform::GetInsertionPoint: where statements go so that they run just before a
// given statement.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_GET_INSERTION_POINT_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_GET_INSERTION_POINT_H_

namespace lumo {
class ProgramCloneContext;
}  // namespace lumo

namespace lumo::ast {
class Statement;
}  // namespace lumo::ast

namespace lumo::sem {
class BlockStatement;
}  // namespace lumo::sem

namespace lumo::ast::transform {

/// A block of the source program and the statement of that block before which new statements are
/// inserted; both null when there is no such place.
struct InsertionPoint {
    const sem::BlockStatement* block = nullptr;
    const ast::Statement* before = nullptr;
};

/// @returns the place for statements that must run just before @p stmt (a source statement): the
/// statement itself in its block; for a for-loop's initializer, the for-loop in its nearest block;
/// nothing for a for-loop's continuing statement or a node without semantic statement. A statement
/// without parent, or with another kind of parent, is an internal compiler error.
InsertionPoint GetInsertionPoint(ProgramCloneContext& ctx, const ast::Statement* stmt);

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_GET_INSERTION_POINT_H_
