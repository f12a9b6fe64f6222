// lumo::hlsl::writer::Generate: the HLSL writer's two entries, from a core IR module (raised and
// printed here) and from a resolved WGSL program (the AST road).
#ifndef SRC_LUMO_LANG_HLSL_WRITER_WRITER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_WRITER_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/hlsl/writer/common/options.h"
#include "lumo/lang/hlsl/writer/common/output.h"
#include "lumo/utils/result/result.h"

namespace lumo {
class Program;
}  // namespace lumo

namespace lumo::hlsl::writer {

/// Makes HLSL of @p module, which holds one entry point with its overrides substituted: runs the
/// raise pipeline over the module in place and prints it. The module must not be generated again
/// afterwards. @returns the text with its entry points, workgroup facts and vertex and instance
/// index flags, or the failure of the step that failed with its text unchanged (after a raise
/// failure the module stays as the failing pass left it and nothing is printed).
Result<Output> Generate(core::ir::Module& module, const Options& options);

/// Makes HLSL of @p program on the AST road (the sanitizer's transforms, then the AST printer),
/// leaving the program untouched. An invalid program fails with its own diagnostics, a sanitized
/// program a transform made invalid with that program's diagnostics, a printer failure with the
/// printer's. @returns the text, the entry points of the sanitized program in module order and
/// the array-length indices it reads; the workgroup facts and index flags stay unset.
Result<Output> Generate(const Program& program, const Options& options);

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_WRITER_H_
