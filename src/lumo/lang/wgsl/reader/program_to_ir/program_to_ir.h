// lumo::wgsl::reader::ProgramToIR: lowers a resolved WGSL program into a core IR module.
#ifndef LUMO_LANG_WGSL_READER_PROGRAM_TO_IR_PROGRAM_TO_IR_H_
#define LUMO_LANG_WGSL_READER_PROGRAM_TO_IR_PROGRAM_TO_IR_H_

#include <string>

#include "lumo/lang/core/ir/module.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/result/result.h"

namespace lumo {
class Program;
}  // namespace lumo

namespace lumo::wgsl::ir {
class BuiltinCall;
}  // namespace lumo::wgsl::ir

namespace lumo::wgsl::reader {

/// Lowers @p program into a core IR module. An invalid program gives its own diagnostics as the
/// failure text; a program the lowering cannot take gives the lowering's errors followed by a note
/// holding the program's printed text.
Result<core::ir::Module, std::string> ProgramToIR(const Program& program);

/// ProgramToIR(@p program), which also puts in @p builtin_calls (emptied first) the module's WGSL
/// builtin calls, in the order made: what Lower() takes instead of looking for them. On failure
/// the list is empty.
Result<core::ir::Module, std::string> ProgramToIR(const Program& program,
                                                  Vector<ir::BuiltinCall*, 16>& builtin_calls);

}  // namespace lumo::wgsl::reader

#endif  // LUMO_LANG_WGSL_READER_PROGRAM_TO_IR_PROGRAM_TO_IR_H_
