// The core dialect's intrinsic table and its constructor-and-conversion enumeration.
#ifndef SRC_LUMO_LANG_CORE_INTRINSIC_CORE_TABLE_H_
#define SRC_LUMO_LANG_CORE_INTRINSIC_CORE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lumo/lang/core/intrinsic/table_data.h"

namespace lumo::core::intrinsic {

/// The value constructors and conversions of the core IR, indexing the table's ctor_conv.
enum class CtorConv : uint8_t {
#define LUMO_CTOR_CONV(enumerator, spelling) enumerator,
#include "lumo/lang/core/intrinsic/core_ctor_conv_autogen.inc"
#undef LUMO_CTOR_CONV
    kNone,
};

/// The name of @p value: "<none>" for kNone, "<unknown>" beyond it.
std::string_view ToString(CtorConv value);

namespace dialect {

/// The generated table; its builtins are indexed by lumo::core::BuiltinFn.
extern const TableData kData;

/// The name of each builtins entry, in table order.
extern const char* const kIntrinsicNames[];
extern const size_t kIntrinsicNameCount;

}  // namespace dialect

}  // namespace lumo::core::intrinsic

#endif  // SRC_LUMO_LANG_CORE_INTRINSIC_CORE_TABLE_H_
