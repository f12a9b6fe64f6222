// lumo::ast::transform::Transform: the base of every WGSL syntax-tree transform, the per-run
// rewriting state, and the helpers that transforms share while they clone a program.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_TRANSFORM_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_TRANSFORM_H_

#include <optional>
#include <unordered_map>

#include "lumo/lang/wgsl/ast/transform/data_map.h"
#include "lumo/lang/wgsl/ast/type.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo::ast {
class Statement;
}  // namespace lumo::ast

namespace lumo::ast::transform {

/// A transform's result: the rewritten program (valid or carrying its errors), or nothing when
/// the transform had nothing to do and the caller keeps its input.
using ApplyResult = std::optional<Program>;

/// A map from a syntax-tree node, semantic node or type to a symbol, for the names a transform
/// gives the helpers and temporaries it makes per object. Every such map of the transforms has
/// this one type, keyed by the objects' common base, so that the hash table is compiled once for
/// all of them rather than once per key class. For lookups only: the keys come back as the base.
using ObjectSymbolMap = std::unordered_map<const CastableBase*, Symbol>;

/// The base of every AST transform. A transform keeps no state between runs: Apply() is const and
/// does its work in objects local to the call.
class Transform : public Castable<Transform> {
  public:
    Transform();
    ~Transform() override;

    /// Rewrites @p program, reading its configuration from @p inputs and leaving result records in
    /// @p outputs. A user-visible failure is an error diagnostic on the returned program, never an
    /// empty result. @p program is not changed and shares nothing with the result.
    virtual ApplyResult Apply(const Program& program,
                              const DataMap& inputs,
                              DataMap& outputs) const = 0;

    /// Builds, in @p ctx's destination, the type expression of @p ty (a type of @p ctx's source
    /// program); null for void. A reference is written as its store type. Types that no
    /// declaration can name (abstract numbers, the 8- and 64-bit integers) and arrays sized by an
    /// override expression that cannot be named are internal compiler errors.
    static ast::Type CreateASTTypeFor(ProgramCloneContext& ctx, const core::type::Type* ty);

    /// Registers on @p ctx that @p stmt (a statement of the source program) is left out when the
    /// program is cloned: dropped from its block, or removed from its for-loop header. A statement
    /// with any other parent is an internal compiler error.
    static void RemoveStatement(ProgramCloneContext& ctx, const ast::Statement* stmt);
};

/// The working set of one transform run: the source, a fresh builder and a clone context over
/// them that has already cloned every symbol of the source, so that the builder's fresh names
/// (SymbolTable::New) never collide with a name of the source. Destroyed context first.
struct ProgramRewriteState {
    explicit ProgramRewriteState(const Program& program);
    ~ProgramRewriteState();

    ProgramRewriteState(const ProgramRewriteState&) = delete;
    ProgramRewriteState& operator=(const ProgramRewriteState&) = delete;

    /// Clones the whole source through the registered rules and resolves the result.
    Program CloneAndResolve();
    /// Resolves what the builder holds (nothing cloned by this call).
    Program Resolve();

    const Program& src;
    ProgramBuilder b;
    ProgramCloneContext ctx;
};

/// Resolves @p b with every WGSL extension and language feature allowed, as every transform does
/// with its output.
Program ResolveTransformed(ProgramBuilder& b);

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_TRANSFORM_H_
