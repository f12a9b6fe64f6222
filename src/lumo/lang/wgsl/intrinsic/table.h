// The WGSL dialect's intrinsic table and its constructor-and-conversion enumeration.
#ifndef SRC_LUMO_LANG_WGSL_INTRINSIC_TABLE_H_
#define SRC_LUMO_LANG_WGSL_INTRINSIC_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lumo/lang/core/intrinsic/table_data.h"

namespace lumo::wgsl::intrinsic {

/// The value constructors and conversions of WGSL, indexing the table's ctor_conv entries.
enum class CtorConv : uint8_t {
#define LUMO_CTOR_CONV(enumerator, spelling) enumerator,
#include "lumo/lang/wgsl/intrinsic/ctor_conv_autogen.inc"
#undef LUMO_CTOR_CONV
    kNone,
};

/// The name of @p value: "<none>" for kNone, "<unknown>" beyond it.
std::string_view ToString(CtorConv value);

/// The generated table; its builtins are indexed by lumo::wgsl::BuiltinFn.
extern const core::intrinsic::TableData kData;

/// The name of each builtins entry, in table order (for checks against the enumeration).
extern const char* const kIntrinsicNames[];
extern const size_t kIntrinsicNameCount;

}  // namespace lumo::wgsl::intrinsic

#endif  // SRC_LUMO_LANG_WGSL_INTRINSIC_TABLE_H_
