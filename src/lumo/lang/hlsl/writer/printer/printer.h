// lumo::hlsl::writer::Print: the last step of the HLSL writer, which prints a raised module (core
// IR in the HLSL dialect) as HLSL source text.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/hlsl/writer/common/options.h"
#include "lumo/lang/hlsl/writer/common/output.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer {

/// Prints @p module, which the raise pipeline has prepared, as HLSL text: the structure
/// declarations in first-use order, an empty line, the module-scope declarations and the
/// functions (each after the functions it calls). Fills the entry points, the workgroup size and
/// storage and the vertex and instance index flags of the output. @returns the output, or the
/// failure of the IR validation hook; IR the raise pipeline would not produce is an internal
/// compiler error. Fresh names come from the module's symbol table, which the printer extends.
Result<Output> Print(core::ir::Module& module, const Options& options);

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_H_
