// lumo::ProgramBuilder: the mutable form of a WGSL program, the syntax-tree builder plus the
// semantic information the resolver attaches.

#ifndef LUMO_LANG_WGSL_PROGRAM_PROGRAM_BUILDER_H_
#define LUMO_LANG_WGSL_PROGRAM_PROGRAM_BUILDER_H_

#include <utility>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/sem/info.h"
#include "lumo/lang/wgsl/sem/node.h"
#include "lumo/utils/memory/castable_arena.h"

namespace lumo::ast {
class Expression;
}  // namespace lumo::ast

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo {

class Program;

/// A program under construction: filled by the parser or a transform, completed by the resolver,
/// then moved into a Program, after which every use is an internal compiler error.
class ProgramBuilder : public ast::Builder {
  public:
    ProgramBuilder();
    ProgramBuilder(ProgramBuilder&& other);
    ~ProgramBuilder() override;

    /// @returns a builder that continues @p program: same generation id, node ids after the
    /// program's highest, the program's types, symbols, semantic table and diagnostics, and a new
    /// module listing the program's declarations. @p program must outlive the builder and every
    /// program made from it. Such a builder is not resolvable (see lumo::resolver::Resolve).
    static ProgramBuilder Wrap(const Program& program);

    /// Internal compiler error "Attempting to use ProgramBuilder after it has been moved".
    /// Inline: every semantic node's creation checks it.
    void AssertNotMoved() const {
        if (moved) [[unlikely]] {
            ReportMoved();
        }
    }

    sem::Info& Sem();
    const sem::Info& Sem() const;
    CastableArena<sem::Node>& SemNodes();
    const CastableArena<sem::Node>& SemNodes() const;
    core::constant::Manager& Constants();
    const core::constant::Manager& Constants() const;
    core::type::Manager& Types();
    const core::type::Manager& Types() const;

    /// Places a new semantic node in the builder's semantic-node arena.
    template <typename T, typename... ARGS>
    T* create(ARGS&&... args) {
        AssertNotMoved();
        return sem_nodes.Create<T>(std::forward<ARGS>(args)...);
    }

    /// @returns the type of @p expr (a value's type, or the type a type expression names), or
    /// null.
    const core::type::Type* TypeOf(const ast::Expression* expr) const;

    /// True for a builder made by Wrap().
    bool IsWrapped() const { return wrapped_; }

    /// The program's types and constant values.
    core::constant::Manager constants;
    /// Owns the semantic nodes.
    CastableArena<sem::Node> sem_nodes;
    /// The semantic node of each syntax node.
    sem::Info sem;

  private:
    /// The internal compiler error of AssertNotMoved().
    void ReportMoved() const;

    struct WrapTag {};
    ProgramBuilder(WrapTag, const Program& program);

    bool wrapped_ = false;
};

/// @returns the type recorded for @p expr in @p sem, or null.
const core::type::Type* TypeOfExpression(const sem::Info& sem, const ast::Expression* expr);

}  // namespace lumo

#endif  // LUMO_LANG_WGSL_PROGRAM_PROGRAM_BUILDER_H_
