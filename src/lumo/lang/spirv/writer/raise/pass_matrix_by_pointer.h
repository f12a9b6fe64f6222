// spirv.PassMatrixByPointer: functions take matrices through pointers to function-scope copies.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_PASS_MATRIX_BY_POINTER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_PASS_MATRIX_BY_POINTER_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// Rewrites every function of @p ir with a parameter that holds a matrix (directly, or in an
/// array or structure at any depth) so that the parameter is a function-space pointer to that
/// type, loaded at the start of the body; every call passes the pointer of a new function-scope
/// variable initialised with the argument and placed right before the call. Other parameters,
/// pointers included, keep their type and position.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> PassMatrixByPointer(core::ir::Module& ir);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_PASS_MATRIX_BY_POINTER_H_
