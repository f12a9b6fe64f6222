// hlsl.ReplaceNonIndexableMatVecStores: stores that pick a matrix column or a vector element with
// a run-time index, which FXC miscompiles, become switches and selects.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_REPLACE_NON_INDEXABLE_MAT_VEC_STORES_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_REPLACE_NON_INDEXABLE_MAT_VEC_STORES_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::hlsl::writer::raise {

/// In the function and private address spaces: a store through a matrix column picked by a
/// run-time index (a whole column, or one element of it) becomes a switch on that index with one
/// case per column (selectors of the index's type) storing through a constant column index, and
/// an empty default; a vector-element store with a run-time index becomes a load of the vector,
/// `select(old, vecN(value), vecN(index) == vecN(0, 1, ...))` with the index and lane vectors of
/// the index's integer type, and a store of the whole vector. Pointer lets are removed first.
/// Other stores are unchanged.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> ReplaceNonIndexableMatVecStores(core::ir::Module& ir);

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_REPLACE_NON_INDEXABLE_MAT_VEC_STORES_H_
