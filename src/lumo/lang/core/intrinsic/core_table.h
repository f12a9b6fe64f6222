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
    kI32,
    kU32,
    kF32,
    kF16,
    kBool,
    kVec2,
    kVec3,
    kVec4,
    kMat2x2,
    kMat2x3,
    kMat2x4,
    kMat3x2,
    kMat3x3,
    kMat3x4,
    kMat4x2,
    kMat4x3,
    kMat4x4,
    kSubgroupMatrixLeft,
    kSubgroupMatrixRight,
    kSubgroupMatrixResult,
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
