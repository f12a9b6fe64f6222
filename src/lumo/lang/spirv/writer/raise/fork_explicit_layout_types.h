// spirv.ForkExplicitLayoutTypes: separates the types of host-shareable memory from the others.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_RAISE_FORK_EXPLICIT_LAYOUT_TYPES_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_RAISE_FORK_EXPLICIT_LAYOUT_TYPES_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::spirv::writer::raise {

/// Gives every structure and array reachable from the store type of a push_constant, storage or
/// uniform variable an explicit-layout form, so that the printer decorates offsets and strides
/// on those types only: arrays become spirv::type::ExplicitLayoutArray; a structure is flagged
/// core::type::StructFlag::kExplicitLayout in place, or, when another address space also uses it
/// or a member's type changes, copied as "<name>_lumo_explicit_layout" (same layout, flagged).
/// The variables and every pointer derived from them are retyped; loads and stores of whole
/// forked values convert through generated functions "lumo_convert_explicit_layout", one per
/// source type. A use of such a pointer other than an access, let, load, store or the SPIR-V
/// array_length call is an internal compiler error.
/// @returns success, or the validation hook's failure unchanged.
Result<SuccessType> ForkExplicitLayoutTypes(core::ir::Module& ir);

}  // namespace lumo::spirv::writer::raise

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_RAISE_FORK_EXPLICIT_LAYOUT_TYPES_H_
