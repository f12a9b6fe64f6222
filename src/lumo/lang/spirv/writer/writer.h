// lumo::spirv::writer::Generate: the SPIR-V writer's one entry, from a core IR module to SPIR-V
// words.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_WRITER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_WRITER_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/spirv/writer/common/options.h"
#include "lumo/lang/spirv/writer/common/output.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer {

/// Makes SPIR-V of @p module, which holds one entry point with its overrides substituted: checks
/// the binding tables of @p options (before the module is touched), runs the raise pipeline over
/// the module in place and prints it. The module must not be generated again afterwards.
/// @returns the words and the workgroup facts, or the failure of the step that failed, with its
/// text unchanged: callers add their own context.
Result<Output> Generate(core::ir::Module& module, const Options& options);

/// Generate() of a module the caller has no further use for: afterwards @p module may only be
/// assigned or destroyed. A large one (Print(Module&&)) is freed, left an empty module, once its
/// SPIR-V is made and before the words are encoded, so that its objects and the encoded words are
/// never held at once.
Result<Output> Generate(core::ir::Module&& module, const Options& options);

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_WRITER_H_
