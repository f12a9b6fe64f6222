// lumo::ast::transform::Manager: runs an ordered list of AST transforms over a program.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_MANAGER_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_MANAGER_H_

#include <memory>
#include <utility>
#include <vector>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Owns transforms and runs them in the order they were added, each on the program the one before
/// it produced. It takes no locks: a Manager and its maps belong to one thread while it runs.
class Manager {
  public:
    Manager();
    ~Manager();

    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    /// Appends a new T made from @p args.
    template <typename T, typename... ARGS>
    void Add(ARGS&&... args) {
        transforms_.push_back(std::make_unique<T>(std::forward<ARGS>(args)...));
    }

    /// Runs the transforms over @p program with the same @p inputs and @p outputs for each; a
    /// record one transform puts in @p outputs is not visible to later ones through @p inputs.
    /// Stops at the first invalid program and returns it. When no transform produced a program,
    /// returns a re-resolved copy of @p program (every extension and language feature allowed).
    /// An invalid @p program is returned as a new invalid program carrying its diagnostics, and
    /// no transform runs: transforms read the semantic model, which an invalid program lacks.
    /// Never returns an empty result.
    Program Run(const Program& program, const DataMap& inputs, DataMap& outputs) const;

    /// The transforms in the order they run.
    const std::vector<std::unique_ptr<Transform>>& Transforms() const { return transforms_; }

  private:
    std::vector<std::unique_ptr<Transform>> transforms_;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_MANAGER_H_
