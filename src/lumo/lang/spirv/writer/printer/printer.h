// lumo::spirv::writer::Print: the last step of the SPIR-V writer, which prints a raised core IR
// module as a SPIR-V binary.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_H_

#include <cstdint>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/spirv/writer/common/options.h"
#include "lumo/lang/spirv/writer/common/output.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer {

/// Prints @p module, which the raise pipeline has prepared, as SPIR-V 1.3 words with the
/// workgroup facts of its compute entry point. @returns the output, or a failure for what the
/// printer cannot express (a function with more than 255 parameters). IR the raise pipeline
/// would not produce is an internal compiler error.
Result<Output> Print(core::ir::Module& module, const Options& options);

/// Print() of a module the caller has no further use for: afterwards @p module may only be
/// assigned or destroyed. A module that made kFreedModuleInstructions instructions or more is
/// freed, left
/// an empty module, once the SPIR-V is made and before the words are encoded: nothing past that
/// point reads the IR, and a large module's objects would otherwise stay beside the output as it
/// fills.
Result<Output> Print(core::ir::Module&& module, const Options& options);

/// The size from which Print(Module&&) frees the module early. A smaller module's memory matters
/// little, and making the empty module that replaces it costs about 10,000 processor instructions
/// (0.6% of the road over the benchmarks' corpus of typical shaders).
inline constexpr uint32_t kFreedModuleInstructions = 65536;

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_H_
