// The HLSL dialect's intrinsic table: the overloads of every lumo::hlsl::BuiltinFn.
#ifndef SRC_LUMO_LANG_HLSL_INTRINSIC_TABLE_H_
#define SRC_LUMO_LANG_HLSL_INTRINSIC_TABLE_H_

#include <cstddef>

#include "lumo/lang/core/intrinsic/table_data.h"
#include "lumo/lang/hlsl/intrinsic/type_matchers.h"

namespace lumo::hlsl::intrinsic {

/// The generated table; its builtins are indexed by lumo::hlsl::BuiltinFn. It has no operators,
/// constructors or folding functions: every operator refers to one entry without overloads.
extern const core::intrinsic::TableData kTableData;

/// The name of each builtins entry, in table order (for checks against the enumeration).
extern const char* const kIntrinsicNames[];
extern const size_t kIntrinsicNameCount;

}  // namespace lumo::hlsl::intrinsic

#endif  // SRC_LUMO_LANG_HLSL_INTRINSIC_TABLE_H_
