// spirv.ExpandImplicitSplats: makes WGSL's implicit scalar-to-vector broadcasts explicit.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_EXPAND_IMPLICIT_SPLATS_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_EXPAND_IMPLICIT_SPLATS_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// SPIR-V operations want every operand of the result's vector type. This pass rewrites, in
/// @p ir: a vector construct from one scalar (the scalar is repeated once per component); a
/// binary between a vector and a scalar (a float multiply becomes the dialect call
/// `vector_times_scalar` with the vector first, any other operator gets the scalar splatted by a
/// construct placed before it); and `mix` with a scalar factor over vectors (the factor is
/// splatted). Everything else is left alone.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> ExpandImplicitSplats(core::ir::Module& ir);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_EXPAND_IMPLICIT_SPLATS_H_
