// spirv.VarForDynamicIndex: array and matrix values indexed at run time go through memory.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_VAR_FOR_DYNAMIC_INDEX_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_VAR_FOR_DYNAMIC_INDEX_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// SPIR-V extracts from composite values only with literal indices. For every access of @p ir
/// on a value (not through a pointer) whose first non-constant index selects from an array or a
/// matrix, this pass copies the indexed composite (the object, or the part of it the constant
/// indices before the dynamic one select) into a variable once, placed right after the
/// composite's definition, and replaces the access with an access through the variable and a
/// load (or a vector-element load when the access ends in a vector). A constant composite is
/// copied into a private module-scope variable. Accesses whose first dynamic index falls on a
/// vector are left alone.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> VarForDynamicIndex(core::ir::Module& ir);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_VAR_FOR_DYNAMIC_INDEX_H_
