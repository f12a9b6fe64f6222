// lumo::spirv::reader::PassWorkgroupIdAsArgument: the workgroup id travels as a function parameter
// instead of through the private variable the entry-point wrapper fills.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_PASS_WORKGROUP_ID_AS_ARGUMENT_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_PASS_WORKGROUP_ID_AS_ARGUMENT_H_

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::spirv::reader {

/// For each entry-point parameter carrying builtin(workgroup_id), which the reader's wrapper
/// copies (perhaps bitcast) into a private variable: removes the variable and the copy; every
/// function reading the variable gets a last parameter named from "lumo_wgid", and every call of
/// such a function passes its caller's one. A bitcast copy becomes a `let` named from
/// "lumo_wgid_bitcast". Nothing to do (no program) when no entry point has such a parameter.
class PassWorkgroupIdAsArgument final
    : public Castable<PassWorkgroupIdAsArgument, ast::transform::Transform> {
  public:
    PassWorkgroupIdAsArgument();
    ~PassWorkgroupIdAsArgument() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_PASS_WORKGROUP_ID_AS_ARGUMENT_H_
