// The SPIR-V dialect's intrinsic table: the overloads of every lumo::spirv::BuiltinFn.
#ifndef SRC_LUMO_LANG_SPIRV_INTRINSIC_TABLE_H_
#define SRC_LUMO_LANG_SPIRV_INTRINSIC_TABLE_H_

#include <cstddef>

#include "lumo/lang/core/intrinsic/table_data.h"
#include "lumo/lang/spirv/intrinsic/type_matchers.h"

namespace lumo::spirv::intrinsic {

/// The generated table; its builtins are indexed by lumo::spirv::BuiltinFn. It has no operators,
/// constructors or folding functions: every operator refers to one entry without overloads.
extern const core::intrinsic::TableData DialectTable;

/// The name of each builtins entry, in table order (for checks against the enumeration).
extern const char* const kIntrinsicNames[];
extern const size_t kIntrinsicNameCount;

}  // namespace lumo::spirv::intrinsic

#endif  // SRC_LUMO_LANG_SPIRV_INTRINSIC_TABLE_H_
