// lumo::spirv::reader::ast_parser::ReenableUniformityAnalysis: the last transform of the reader's
// chain, which lets the final resolve run the uniformity analysis.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_REENABLE_UNIFORMITY_ANALYSIS_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_REENABLE_UNIFORMITY_ANALYSIS_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::spirv::reader::ast_parser {

/// Removes every enable directive that names only "quorvex_disable_uniformity_analysis" (one
/// that names other extensions too stays) and resolves with every feature allowed. Always returns
/// a program.
class ReenableUniformityAnalysis final
    : public Castable<ReenableUniformityAnalysis, ast::transform::Transform> {
  public:
    ReenableUniformityAnalysis();
    ~ReenableUniformityAnalysis() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_REENABLE_UNIFORMITY_ANALYSIS_H_
