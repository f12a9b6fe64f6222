// lumo::spirv::reader::FoldTrivialLets: substitutes the reader's single-use and copying `let`
// declarations into the statements that follow them.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_FOLD_TRIVIAL_LETS_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_FOLD_TRIVIAL_LETS_H_

#include <vector>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast {
class CloneContext;
class Enable;
class Expression;
}  // namespace lumo::ast

namespace lumo::spirv::reader {

/// Within each block, a `let` whose initializer has no side effects is substituted into the
/// initializers of the side-effect-free lets that directly follow it, and into the right side of
/// the first other statement when that is an assignment (or the condition when it is an `if`);
/// any other statement ends the window. A let with a non-name initializer is substituted only
/// when it has exactly one use in the program; a let copying a name at every use the window
/// reaches. A declaration goes when all its uses were substituted. Always returns a program.
class FoldTrivialLets final : public Castable<FoldTrivialLets, ast::transform::Transform> {
  public:
    /// @param drop_uniformity_opt_out for the last rewrite of the reader's lowering: the output
    /// also loses each enable directive that names only the reader's uniformity-analysis opt-out
    /// (quorvex_disable_uniformity_analysis), so that its resolve runs the analysis, as the
    /// chain's final ReenableUniformityAnalysis would.
    explicit FoldTrivialLets(bool drop_uniformity_opt_out = false);
    ~FoldTrivialLets() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;

  private:
    const bool drop_uniformity_opt_out_;
};

/// Registers on @p ctx, a clone context from @p program, the substitutions and removals
/// FoldTrivialLets makes, decided from the syntax of a program that is not resolved yet: a use
/// of a let is an identifier expression of its name, and an expression has side effects when it
/// calls a function of the module or a builtin function with side effects. That is what the
/// resolver would find when each let is the only declaration of its name in the module and its
/// name never stands as a call target or inside a template argument, and when no node of a
/// function body is met twice: otherwise returns false, and what it registered is of no use.
/// Each substituted copy, made in the destination, is appended to @p copies, in the order made.
bool FoldTrivialLetsBySyntax(const Program& program,
                             ast::CloneContext& ctx,
                             std::vector<const ast::Expression*>* copies);

/// Whether @p enable names only the reader's uniformity-analysis opt-out, which the final resolve
/// must not see.
bool IsLoneUniformityOptOut(const ast::Enable* enable);

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_FOLD_TRIVIAL_LETS_H_
