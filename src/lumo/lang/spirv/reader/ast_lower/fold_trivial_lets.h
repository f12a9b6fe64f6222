// lumo::spirv::reader::FoldTrivialLets: substitutes the reader's single-use and copying `let`
// declarations into the statements that follow them.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_FOLD_TRIVIAL_LETS_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_FOLD_TRIVIAL_LETS_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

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

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_FOLD_TRIVIAL_LETS_H_
